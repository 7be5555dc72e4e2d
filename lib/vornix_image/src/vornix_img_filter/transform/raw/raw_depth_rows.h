#pragma once

// The scalar rule of the raw depth conversions, shared by the portable kernels and the tails of
// the NEON ones: samples read through their packing's group reader, then MSB-aligned to 16 bits or
// cut to their high 8 bits.

#include "vornix_img_filter/transform/detail/colour_layouts.h"
#include "vornix_img_lib/raw_packing.h"

#include <cstddef>
#include <cstdint>

namespace img_filter::transform::raw_depth {

// Groups [first, last) of a row of `Layout` samples into 16-bit or 8-bit samples.
template <class Layout, int DstBits>
inline void depth_groups(std::uint8_t* dst, std::uint8_t const* src, int first, int last) noexcept
{
    constexpr int shift = DstBits - Layout::bits;
    std::uint16_t group[Layout::pixels];
    for (int g = first; g < last; ++g) {
        Layout::read(src + std::ptrdiff_t(g) * Layout::bytes, group);
        for (int k = 0; k < Layout::pixels; ++k) {
            unsigned out = group[k];
            if constexpr (shift >= 0)
                out <<= shift;
            else
                out >>= -shift;
            std::ptrdiff_t const x = std::ptrdiff_t(g) * Layout::pixels + k;
            if constexpr (DstBits == 16)
                img::raw_packing::store_le16(dst + 2 * x, std::uint16_t(out));
            else
                dst[x] = std::uint8_t(out);
        }
    }
}

// Every row, `StepGroups` groups at a time through step(dst, src) while whole steps fit, the rest
// of the row's whole groups by the scalar rule. A partial last group is left alone.
template <class Layout, int DstBits, int StepGroups, class Step>
inline void depth_rows(img::img_descriptor const& dst, img::img_descriptor const& src, Step&& step) noexcept
{
    constexpr int dst_bytes = DstBits / 8 * Layout::pixels;
    detail::for_each_row(dst, src, [&](std::uint8_t* d, std::uint8_t const* s, int width) {
        int const groups = width / Layout::pixels;
        int g = 0;
        for (; g + StepGroups <= groups; g += StepGroups)
            step(d + std::ptrdiff_t(g) * dst_bytes, s + std::ptrdiff_t(g) * Layout::bytes);
        depth_groups<Layout, DstBits>(d, s, g, groups);
    });
}

template <class Layout, int DstBits>
inline void depth_rows(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept
{
    detail::for_each_row(dst, src, [](std::uint8_t* d, std::uint8_t const* s, int width) {
        depth_groups<Layout, DstBits>(d, s, 0, width / Layout::pixels);
    });
}

} // namespace img_filter::transform::raw_depth
