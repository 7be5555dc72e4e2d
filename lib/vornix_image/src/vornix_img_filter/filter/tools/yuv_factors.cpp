/*
 * Turns user settings into the linear coefficients of a YUV adjustment: brightness and contrast
 * become a gain and an offset, saturation and hue become a scaled rotation of the chroma pair. The
 * last function copies chroma rows between images of equal format. No state is shared and the
 * functions can be called in any order.
 */
#include "vornix_img_filter/filter/tools/yuv_factors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace img_filter::tools {

namespace {

// `v` limited to lo..hi, NaN giving 0.
float clamp_or_zero(float v, float lo, float hi) noexcept
{
    if (std::isnan(v))
        return 0.f;
    return v < lo ? lo : (v < hi ? v : hi);
}

} // namespace

y_factors calc_y_factors(float brightness, float contrast) noexcept
{
    float const c = clamp_or_zero(contrast, -2.f, 2.f);
    y_factors r;
    if (c > 0.f) {
        // With c = 1 the gain is 2 and the offset -0.5, so 0.5 maps to 1 - 0.5 = 0.5.
        r.gain = 1.f + c;
        r.offset = -0.5f * c;
    } else if (c < 0.f) {
        // Half slope for negative contrast: c = -2 gives gain 0 and offset 0.5, a flat grey, and
        // the gain never turns negative.
        r.gain = 1.f + 0.5f * c;
        r.offset = -0.25f * c;
    }
    r.offset += clamp_or_zero(brightness, -1.f, 1.f);
    return r;
}

uv_factors calc_uv_factors(float saturation, float hue) noexcept
{
    float const angle = hue * 3.1415927f;
    float const s = std::sin(angle), co = std::cos(angle);
    uv_factors r;
    r.k0 = co * saturation;
    r.k1 = s * saturation;
    // Solves k0 x 0.5 + k1 x 0.5 + offset = 0.5, so colourless pixels stay colourless.
    r.offset = std::fma(-(r.k0 + r.k1), 0.5f, 0.5f);
    return r;
}

void copy_yuv_uv_planes(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept
{
    bool const wide = dst.fourcc == img::fourcc::YUGp;
    if ((dst.fourcc != img::fourcc::YU8p && !wide) || src.fourcc != dst.fourcc)
        return;
    int const rows = std::min(dst.dim.height, src.dim.height);
    // A negative width becomes 0 here, before the conversion to an unsigned size could make it
    // huge.
    std::size_t const bytes = std::size_t(std::max(0, std::min(dst.dim.width, src.dim.width))) * (wide ? 2 : 1);
    for (int plane = 1; plane <= 2; ++plane) {
        auto const& d = dst.planes[std::size_t(plane)];
        auto const& s = src.planes[std::size_t(plane)];
        if (d.data == nullptr || s.data == nullptr || bytes == 0)
            continue;
        for (int y = 0; y < rows; ++y)
            std::memcpy(d.data + std::ptrdiff_t(y) * d.pitch, s.data + std::ptrdiff_t(y) * s.pitch, bytes);
    }
}

} // namespace img_filter::tools
