#pragma once

// Gamma curves as lookup tables.

#include "vornix_img_filter/filter/lut/lut.h"

namespace img_filter::gamma {

// Fills both tables of `lut` for the exponent. (Stand-in until the table kernels land: leaves the
// table as it is.)
void fill_gamma_lut_table(img::single_channel_lut& lut, float gamma) noexcept;

} // namespace img_filter::gamma
