/*
 * Does the arithmetic of frame deadlines in nanoseconds without reading a clock or waiting, so
 * callers pass in the time and act on the answer.
 */
#include "virtual_camera/frame_pacing.h"

#include <algorithm>
#include <limits>

namespace VirtualCamera {

int64_t add_period(int64_t time, int64_t period) noexcept
{
    int64_t sum = 0;
    // Only two values of the same sign can overflow, so the sign of the period tells which limit
    // to return.
    if (__builtin_add_overflow(time, period, &sum))
        return period > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

wait_kind pacing_wait(int64_t deadline, int64_t period, int64_t now) noexcept
{
    if (now >= deadline)
        return wait_kind::none;
    return period <= spin_period_limit_ns && deadline - now <= spin_period_limit_ns ? wait_kind::spin
                                                                                     : wait_kind::sleep;
}

void frame_schedule::rebase(int64_t now, int64_t period) noexcept
{
    slot = now;
    deadline = add_period(now, period);
}

bool frame_schedule::replan(int64_t period, int64_t now) noexcept
{
    if (period >= deadline - slot)
        return false;
    // With slot 0, a 20 ms period read at 25 ms gives 25 ms, not a deadline already past.
    deadline = std::max(add_period(slot, period), now);
    return true;
}

void frame_schedule::advance(int64_t period) noexcept
{
    slot = deadline;
    deadline = add_period(deadline, period);
}

} // namespace VirtualCamera
