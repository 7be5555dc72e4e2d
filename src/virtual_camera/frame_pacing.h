#pragma once

// The frame schedule of the generator thread, as a pure function of the clock: after each frame
// the thread waits for the deadline and moves it one period on, so that late frames do not shift
// the later ones; a triggered frame starts a new schedule from its own time.

#include <cstdint>

namespace VirtualCamera {

// Periods up to this many nanoseconds (under 10 ms) are waited out by spinning on the clock.
inline constexpr int64_t spin_period_limit_ns = 9'999'999;

struct pacing_step {
    enum class wait_kind : uint8_t { none, spin, sleep };
    wait_kind wait = wait_kind::none;
    int64_t wait_until = 0; // steady-clock nanoseconds; meaningful when `wait` is not none
    int64_t next_deadline = 0;

    friend bool operator==(pacing_step const&, pacing_step const&) = default;
};

// The pacing after a frame. `deadline` is the current deadline, `period` the frame period (> 0)
// read for this frame, `now` the clock after the frame; `triggered_cycle` when the frame was
// released by a trigger or the cycle waited for one. Deadlines saturate instead of overflowing.
pacing_step plan_pacing(int64_t deadline, int64_t period, int64_t now, bool triggered_cycle) noexcept;

// `time` + `period` without overflow.
int64_t add_period(int64_t time, int64_t period) noexcept;

} // namespace VirtualCamera
