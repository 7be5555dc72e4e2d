/*
 * Reports what a decode is doing to functions the running program may export, and asks one of them
 * for a duration. Each lookup result sits in a function-local static, so it is made at the first
 * call and a missing function stays missing for the process. Without QV9_VIRTCAM_TEST_HOOKS the
 * same signatures have empty bodies.
 */
#include "virtual_camera/test_hooks.h"

#ifdef QV9_VIRTCAM_TEST_HOOKS

#include <dlfcn.h>

#include <string>

namespace VirtualCamera::test_hooks {

namespace {

template <class Function>
Function look_up(char const* name) noexcept
{
    // The cast checks nothing: Function must match the exported signature exactly. A missing name
    // gives null, which both users test.
    return reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, name));
}

} // namespace

void decode_event(char const* what, char const* detail) noexcept
{
    using hook_function = void (*)(char const* what, char const* detail);
    static hook_function const hook = look_up<hook_function>("qv9_virtcam_test_decode_hook");
    if (hook)
        hook(what, detail);
}

void decode_event(char const* what, std::size_t offset) noexcept
{
    // Building the string can throw, which would end the process in a noexcept function; the event
    // is dropped instead.
    try {
        decode_event(what, std::to_string(offset).c_str());
    } catch (...) {
    }
}

void preparation_step(char const* format, char const* step) noexcept
{
    try {
        decode_event("prepare", (std::string(format) + " " + step).c_str());
    } catch (...) {
    }
}

std::chrono::milliseconds command_duration() noexcept
{
    using duration_function = long long (*)();
    static duration_function const duration = look_up<duration_function>("qv9_virtcam_test_command_duration_ms");
    return std::chrono::milliseconds(duration ? duration() : 0);
}

} // namespace VirtualCamera::test_hooks

#else

namespace VirtualCamera::test_hooks {

void decode_event(char const*, char const*) noexcept {}
void decode_event(char const*, std::size_t) noexcept {}
void preparation_step(char const*, char const*) noexcept {}
std::chrono::milliseconds command_duration() noexcept
{
    return {};
}

} // namespace VirtualCamera::test_hooks

#endif
