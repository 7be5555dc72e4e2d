#include "vornix_img_filter/transform/hsv/hsv_to_rgb.h"

#include "vornix_img_filter/transform/detail/colour_layouts.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <array>
#include <cstdint>

namespace img_filter::transform {
namespace {

using img::fourcc;
using namespace detail;

// A byte spread over 15 bits by repeating its top bits: 0 -> 0, 255 -> 32767.
constexpr std::uint32_t expand15(std::uint32_t x) noexcept { return (x << 7) | (x >> 1); }

// One HSV pixel (h, s, v in bytes 0 to 2) into "BGR4", in unsigned 32-bit integer arithmetic.
// The hue circle has six sectors of 5461 steps; 32767 itself falls into a seventh, which is red
// like sector 0. The channel at full value takes the raw byte v.
inline void hsv_to_bgra32_pixel(std::uint8_t* dst, std::uint8_t const* src) noexcept
{
    std::uint32_t const v = src[2];
    std::uint32_t const H = expand15(src[0]);
    std::uint32_t const S = expand15(src[1]);
    std::uint32_t const V = expand15(v);

    std::uint32_t const sector = H / 5461;
    std::uint32_t const f6 = 6 * (H % 5461);
    std::uint32_t const p = (V * (32767 - S)) >> 22;
    std::uint32_t const q = ((32767 - ((f6 * S) >> 15)) * V) >> 22;
    std::uint32_t const t = ((32767 - (((32767 - f6) * S) >> 15)) * V) >> 22;

    std::uint32_t b, g, r;
    switch (sector) {
    case 1: b = p, g = v, r = q; break;
    case 2: b = t, g = v, r = p; break;
    case 3: b = v, g = q, r = p; break;
    case 4: b = v, g = p, r = t; break;
    case 5: b = q, g = p, r = v; break;
    default: b = p, g = t, r = v; break; // sectors 0 and 6
    }
    dst[0] = std::uint8_t(b);
    dst[1] = std::uint8_t(g);
    dst[2] = std::uint8_t(r);
    dst[3] = 0xFF;
}

// "HSV3" is 3 bytes a pixel, "HSV4" 4; the fourth byte is never read.
template <int SrcBytes>
[[gnu::always_inline]] inline void hsv_to_bgra32_row(std::uint8_t* dst, std::uint8_t const* src, int width) noexcept
{
    for (int x = 0; x < width; ++x)
        hsv_to_bgra32_pixel(dst + 4 * std::ptrdiff_t(x), src + SrcBytes * std::ptrdiff_t(x));
}

QV9_KERNEL_CLONES void hsv32_to_rgb32_c(img::img_descriptor dst, img::img_descriptor src)
{
    for_each_row(dst, src, hsv_to_bgra32_row<4>);
}

QV9_KERNEL_CLONES void hsv24_to_rgb32_c(img::img_descriptor dst, img::img_descriptor src)
{
    for_each_row(dst, src, hsv_to_bgra32_row<3>);
}

constexpr std::array<dispatch::binary_function_info, 2> hsv_to_rgb_c{{
    {fourcc::BGR4, fourcc::HSV4, 1, 1, 1, 1, hsv32_to_rgb32_c},
    {fourcc::BGR4, fourcc::HSV3, 1, 1, 1, 1, hsv24_to_rgb32_c},
}};

} // namespace

dispatch::binary_table get_transform_hsv_to_rgb_c() { return hsv_to_rgb_c; }

} // namespace img_filter::transform
