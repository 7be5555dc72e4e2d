#pragma once

// The 8-bit white-balance step of the NEON kernels: 2.6 fixed-point multipliers in alternating
// lanes (even column, odd column).

#include "vornix_img_lib/neon.h"

#include <cstdint>

namespace img_filter::filter::whitebalance::detail {

inline uint8x8_t alternate_multipliers8(std::uint8_t even, std::uint8_t odd) noexcept
{
    std::uint8_t const m[8] = {even, odd, even, odd, even, odd, even, odd};
    return vld1_u8(m);
}

// min(255, (s x m) >> 6) for 16 samples.
inline uint8x16_t apply_multipliers8(uint8x16_t s, uint8x8_t m) noexcept
{
    return vcombine_u8(vqshrn_n_u16(vmull_u8(vget_low_u8(s), m), 6), vqshrn_n_u16(vmull_u8(vget_high_u8(s), m), 6));
}

} // namespace img_filter::filter::whitebalance::detail
