#pragma once

// Gamma curves as lookup tables.

#include "vornix_img_filter/filter/lut/lut.h"

namespace img_filter::gamma {

// Fills both tables of `lut` for the exponent: lut8 from i x 0.003921569 scaled by 255, lut16 from
// i / 65536 scaled by 65280, single precision, truncated and clamped (NaN gives 0).
void fill_gamma_lut_table(img::single_channel_lut& lut, float gamma) noexcept;

} // namespace img_filter::gamma
