// Portable decoders of the 16-bit planar "YUGp" to "RGB6", "BGR4" and "BGR3", in single-precision
// floating point with fused multiply-adds.

#include "vornix_img_filter/transform/detail/colour_layouts.h"
#include "vornix_img_filter/transform/yuv/yuv.h"
#include "vornix_img_filter/transform/yuv/yuv_layouts.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <array>
#include <cmath>

namespace img_filter::transform::yuv {
namespace {

using img::fourcc;
using img::pixel_type;
using namespace detail;
using transform::detail::bgra16;
using transform::detail::colour_layout;
using transform::detail::load_le16;

// A channel in 0..1 (or beyond) as a 16-bit sample: below 0 gives 0, otherwise min(value, 1)
// scaled by 65535 and truncated.
inline std::uint16_t to_sample16(float v) noexcept
{
    return v < 0.f ? 0 : std::uint16_t(std::fmin(v, 1.f) * 65535.f);
}

inline bgra16 yuv16_pixel(std::uint16_t Y, std::uint16_t U, std::uint16_t V) noexcept
{
    constexpr float k = 1.f / 65535.f;
    float const y = float(Y) * k;
    float const u = std::fma(float(U), k, -0.5f);
    float const v = std::fma(float(V), k, -0.5f);
    float const r = std::fma(1.403f, v, y);
    float const g = std::fma(-0.714f, v, std::fma(-0.344f, u, y));
    float const b = std::fma(1.77f, u, y);
    return {to_sample16(b), to_sample16(g), to_sample16(r), 0xFFFF};
}

template <pixel_type Dst>
QV9_KERNEL_CLONES void transform_YUV16p_to_RGB_c(img::img_descriptor dst, img::img_descriptor src)
{
    using D = colour_layout<Dst>;
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const* const Y = row_of(src, 0, y);
        std::uint8_t const* const U = row_of(src, 1, y);
        std::uint8_t const* const V = row_of(src, 2, y);
        std::uint8_t* const d = row_of(dst, 0, y);
        for (int x = 0; x < dst.dim.width; ++x)
            D::write(d + std::ptrdiff_t(x) * D::bytes,
                     yuv16_pixel(load_le16(Y + 2 * x), load_le16(U + 2 * x), load_le16(V + 2 * x)));
    }
}

constexpr std::array<dispatch::binary_function_info, 3> yuv16p_to_bgr_c{{
    {fourcc::RGB6, fourcc::YUGp, 1, 1, 1, 1, transform_YUV16p_to_RGB_c<pixel_type::BGRA64_LE>},
    {fourcc::BGR4, fourcc::YUGp, 1, 1, 1, 1, transform_YUV16p_to_RGB_c<pixel_type::BGRA32>},
    {fourcc::BGR3, fourcc::YUGp, 1, 1, 1, 1, transform_YUV16p_to_RGB_c<pixel_type::B8G8R8>},
}};

} // namespace

dispatch::binary_table get_YUV16p_to_BGR_c() { return yuv16p_to_bgr_c; }

} // namespace img_filter::transform::yuv
