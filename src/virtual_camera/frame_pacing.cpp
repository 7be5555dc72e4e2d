#include "virtual_camera/frame_pacing.h"

#include <limits>

namespace VirtualCamera {

int64_t add_period(int64_t time, int64_t period) noexcept
{
    int64_t sum = 0;
    if (__builtin_add_overflow(time, period, &sum))
        return period > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

pacing_step plan_pacing(int64_t deadline, int64_t period, int64_t now, bool triggered_cycle) noexcept
{
    using kind = pacing_step::wait_kind;
    if (triggered_cycle)
        return {kind::none, 0, add_period(now, period)};
    kind const wait = now >= deadline            ? kind::none
                      : period <= spin_period_limit_ns ? kind::spin
                                                       : kind::sleep;
    return {wait, wait == kind::none ? 0 : deadline, add_period(deadline, period)};
}

} // namespace VirtualCamera
