#pragma once

// 2 x 2 smoothing of an 8-bit image in place: every pixel but those of the last row and column
// becomes the rounded mean of the unfiltered 2 x 2 block whose top-left pixel it is.

#include "vornix_img_filter/dll_export/dispatch_types.h"

namespace img_filter::filter::smooth_2x2 {

// Plane 0, one byte a pixel; the parameters are not read. Nothing happens below 2 x 2.
void apply_y8_c(img::img_descriptor const& image, filter_params const& params) noexcept;

} // namespace img_filter::filter::smooth_2x2
