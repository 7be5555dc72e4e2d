#include "virtual_camera/test_command_duration.h"

#include <dlfcn.h>

#include <atomic>

namespace {

// 0: the device's own second.
std::atomic<long long> g_duration_ms{0};

} // namespace

// Asked by the module as a device opens (AsyncCommand::duration_on_a_device).
extern "C" __attribute__((visibility("default"), used)) long long qv9_virtcam_test_command_duration_ms()
{
    return g_duration_ms.load();
}

namespace VirtualCamera::Testing {

bool slow_command_duration_exported() noexcept
{
    return ::dlsym(RTLD_DEFAULT, "qv9_virtcam_test_command_duration_ms") != nullptr;
}

slow_command_duration::slow_command_duration(std::chrono::milliseconds duration) noexcept
    : previous_ms_(g_duration_ms.exchange(duration.count()))
{
}

slow_command_duration::~slow_command_duration()
{
    g_duration_ms.store(previous_ms_);
}

} // namespace VirtualCamera::Testing
