#pragma once

// The slow test command's duration in a test program built with test_command_duration.cpp (CMake:
// virtcam_test_sets_command_duration): the module, in process or loaded, gives each device it
// opens the duration set at that moment. Without a setting, a device's second.

#include <chrono>

namespace VirtualCamera::Testing {

// A command that would wait for hours: a close, stop or unload that waited it out hangs, and the
// test's watchdog ends it.
inline constexpr std::chrono::hours endless_command{6};

// Whether the module can find the setting: the program exports the function it asks (else its
// devices keep their second).
bool slow_command_duration_exported() noexcept;

// Sets the duration for the devices opened during its lifetime; the one before comes back after.
class slow_command_duration {
public:
    explicit slow_command_duration(std::chrono::milliseconds duration) noexcept;
    ~slow_command_duration();
    slow_command_duration(slow_command_duration const&) = delete;
    slow_command_duration& operator=(slow_command_duration const&) = delete;

private:
    long long previous_ms_;
};

} // namespace VirtualCamera::Testing
