#pragma once

// Limits for settings and table indices that are safe with NaN: std::min and std::max pass a NaN
// through, and converting a NaN or an out-of-range float to an integer is undefined.

#include <cmath>

namespace img_filter::filter {

// `v` limited to lo..hi, NaN giving `if_nan`.
inline float clamp_or(float v, float lo, float hi, float if_nan) noexcept
{
    if (std::isnan(v))
        return if_nan;
    return v < lo ? lo : (v < hi ? v : hi);
}

// A float as an integer toward zero, limited to 0..hi before the conversion (NaN giving 0).
inline int to_index(float v, int hi) noexcept
{
    if (!(v > 0.f))
        return 0;
    if (v >= float(hi))
        return hi;
    return int(v);
}

} // namespace img_filter::filter
