/*
 * Turns the integer brightness and contrast settings into float factors, clamping before the
 * division, so the largest result is 255 / 256, just below 1.
 */
#include "vornix_img_lib/transform_params.h"

#include <algorithm>

namespace img {

float effective_brightness(img_transform_params const& params) noexcept
{
    return static_cast<float>(std::clamp(params.brightness, 0, 255)) / 256.f;
}

float effective_contrast(img_transform_params const& params) noexcept
{
    return static_cast<float>(std::clamp(params.contrast, -64, 255)) / 256.f;
}

} // namespace img
