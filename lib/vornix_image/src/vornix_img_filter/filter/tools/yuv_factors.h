#pragma once

// Brightness/contrast and saturation/hue factors on the 0..1 scale, and the chroma-plane copy.

#include "vornix_img_lib/image_types.h"

namespace img_filter::tools {

// Y' = gain x Y + offset.
struct y_factors {
    float gain = 1.f;
    float offset = 0.f;
};

// U' = k0 x U + k1 x V + offset, V' = k1 x U + k0 x V + offset.
struct uv_factors {
    float k0 = 1.f;
    float k1 = 0.f;
    float offset = 0.f;
};

// Contrast clamped to -2..2 and brightness to -1..1 (NaN giving 0); mid-grey stays put.
y_factors calc_y_factors(float brightness, float contrast) noexcept;
uv_factors calc_uv_factors(float saturation, float hue) noexcept;

// Copies planes 1 and 2 of a "YU8p" or "YUGp" image: dst's height rows of dst's width samples.
void copy_yuv_uv_planes(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept;

} // namespace img_filter::tools
