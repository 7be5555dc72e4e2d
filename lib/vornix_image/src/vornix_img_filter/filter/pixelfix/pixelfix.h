#pragma once

// The pixel fix of "Y800" and "Y16 " images in place: gains per position of the repeating 2 x 4
// pixel block, learnt from the image itself by cell brightness.

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_filter/filter/pixelfix/pixelfix_params.h"

namespace img_filter::filter::q417_pixelfix {

// Needs an even width, a height that is a multiple of 4 and, in `params.scratch`, a working state
// block of get_scratch_space_size bytes for the image's type (aligned for the state); otherwise
// the image is left alone.
void apply_pixelfix_inplace_c(img::img_descriptor const& image, filter_params const& params) noexcept;

} // namespace img_filter::filter::q417_pixelfix
