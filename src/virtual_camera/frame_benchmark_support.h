#pragma once

// Shared by the frame benchmark programs. Its source replaces the global operator new with one
// that counts, and registers the baselines: memcpy of a 1920 x 1080 Mono8 and BGR8 frame, with
// frames per second beside bytes per second.

#include <cstdint>

namespace VirtualCamera::bench {

// Every operator new of the program so far; a loaded module's too, since its references bind to
// the program's definition (which the program exports for the C++ runtime).
std::uint64_t heap_allocations() noexcept;

} // namespace VirtualCamera::bench
