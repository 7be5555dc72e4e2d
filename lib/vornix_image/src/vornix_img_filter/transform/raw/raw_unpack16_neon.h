#pragma once

// The byte picks of raw_unpack16.h's window rules with NEON table lookups.

#include "vornix_img_filter/transform/raw/raw_unpack16.h"
#include "vornix_img_lib/neon.h"

#include <cstdint>

namespace img_filter::transform::raw_depth {

// The 8-bit values of a step's 16 pixels where they are bytes of the groups as they are
// (`unpack16::high_byte_as_is`); `picks` is `high_byte_picks<Layout>()`.
template <class Layout>
inline uint8x16_t high_bytes16(std::uint8_t const* s, uint8x16_t picks) noexcept
{
    static_assert(unpack16<Layout>::high_byte_as_is);
    return vcombine_u8(vqtbl1_u8(vld1q_u8(s), vget_low_u8(picks)),
                       vqtbl1_u8(vld1q_u8(s + unpack16<Layout>::second_block), vget_high_u8(picks)));
}

template <class Layout>
inline uint8x16_t high_byte_picks() noexcept
{
    return vld1q_u8(unpack16<Layout>::high_bytes.data());
}

} // namespace img_filter::transform::raw_depth
