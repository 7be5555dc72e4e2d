#pragma once

// 2 x 2 smoothing of an 8-bit image in place: every pixel but those of the last row and column
// becomes the rounded mean of the unfiltered 2 x 2 block whose top-left pixel it is.

#include "vornix_img_filter/dll_export/dispatch_types.h"

#include <cstdint>

namespace img_filter::filter::smooth_2x2 {

// Plane 0, one byte a pixel; the parameters are not read. Nothing happens below 2 x 2.
void apply_y8_c(img::img_descriptor const& image, filter_params const& params) noexcept;
// The same from 32 pixels wide (narrower rows go to the portable kernel), with the mean taken by
// two rounded halvings, rh(rh(top left, bottom left), rh(top right, bottom right)), over the first
// 8 + 16 x ceil((w - 32) / 16) columns: one more than the exact mean for some blocks.
void apply_y8_neon(img::img_descriptor const& image, filter_params const& params) noexcept;

namespace detail {

// Columns `from` to width - 2 of one row: (sum + 2) >> 2 of the block, left to right, so that each
// mean reads only pixels not yet rewritten.
inline void exact_means(std::uint8_t* row, std::uint8_t const* below, int from, int width) noexcept
{
    for (int x = from; x + 1 < width; ++x)
        row[x] = std::uint8_t((row[x] + row[x + 1] + below[x] + below[x + 1] + 2) >> 2);
}

} // namespace detail
} // namespace img_filter::filter::smooth_2x2
