#pragma once

// The empia fix: four gains that equalise the 2 x 2 pixel positions of a mono image read as an
// RGGB mosaic.

#include "vornix_img_filter/filter/auto_sample/auto_sample.h"
#include "vornix_img_lib/bayer_pattern.h"

namespace img_filter::empia_fix {

// "Y800" and "Y16 " only; anything else, an image without samples or a position averaging 0 gives
// `enabled` false and gains 1. `points` is the caller's working list.
img::whitebalance_params calc_empia_wb_values(img::img_descriptor const& image,
                                              auto_alg::impl::auto_sample_points& points) noexcept;

} // namespace img_filter::empia_fix
