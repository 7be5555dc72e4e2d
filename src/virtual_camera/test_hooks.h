#pragma once

// Where the module's test build lets a test program see, hold or set what the module does: the
// program exports the functions named below, which that build looks up once in the process's
// dynamic symbols. In the module users get these do nothing and look nothing up; its file does not
// even name those functions. A program that links the virtual camera gets the test build when its
// CMake property QV9_VIRTCAM_TEST_HOOKS is set (src/virtual_camera/CMakeLists.txt).

#include <chrono>
#include <cstddef>

namespace VirtualCamera::test_hooks {

// Calls `qv9_virtcam_test_decode_hook(what, detail)`, inside the decode's use of the codecs, where
// a decode is about to go on: "decode" with the file's path, "piece" with the offset of a piece of
// the file about to be read, "folder" with a folder just made for a copy of the file (not yet
// entered), "copy" with that folder once the copy's file is made in it, "read" with the name a
// decoder is given to open ("memory" for a decode from memory), and "prepare" with a step of the
// codecs' preparation ("<format> <step>").
void decode_event(char const* what, char const* detail) noexcept;
void decode_event(char const* what, std::size_t offset) noexcept;
void preparation_step(char const* format, char const* step) noexcept;

// The slow test command's duration for a device opened now, as
// `qv9_virtcam_test_command_duration_ms()` answers it (a test that holds the command for hours);
// zero where the program sets none.
std::chrono::milliseconds command_duration() noexcept;

} // namespace VirtualCamera::test_hooks
