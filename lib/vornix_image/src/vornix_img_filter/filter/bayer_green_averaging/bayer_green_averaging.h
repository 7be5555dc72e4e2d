#pragma once

// Green averaging of 8- and 16-bit Bayer images: every inner green sample is smoothed with its
// four diagonal greens, (4 c + diagonals + 4) >> 3; all other samples are copied.

#include "vornix_img_lib/image_types.h"

namespace img_filter::filter::bayer_green_averaging {

using kernel = void (*)(img::img_descriptor const& dst, img::img_descriptor const& src);

// The kernel for a destination and source of one 8- or 16-bit Bayer code and one size of at least
// 4 x 4, else null.
kernel get_bayer_average_func_c(img::img_type const& dst, img::img_type const& src) noexcept;

// Out of place; the stripe flags are not read. Rows 0 and h - 1 and columns 0, w - 2 and w - 1
// are copies.
void apply_bayer8_c(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept;
void apply_bayer16_c(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept;

} // namespace img_filter::filter::bayer_green_averaging
