// Portable decoders of the 16-bit planar "YUGp" to "RGB6", "BGR4" and "BGR3", in single-precision
// floating point with fused multiply-adds.

#include "vornix_img_filter/transform/detail/colour_layouts.h"
#include "vornix_img_filter/transform/yuv/yuv.h"
#include "vornix_img_filter/transform/yuv/yuv_layouts.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace img_filter::transform::yuv {
namespace {

using img::fourcc;
using img::pixel_type;
using namespace detail;
using transform::detail::bgra16;
using transform::detail::colour_layout;
using transform::detail::load_le16;
using transform::detail::narrow16;

// A channel in 0..1 (or beyond) as a 16-bit sample: below 0 gives 0, otherwise min(value, 1)
// scaled by 65535 and truncated. Clamped after the truncation, which gives the same values for
// every channel the rule yields (all within -2 .. 2) and lets the loops over a chunk vectorise.
inline std::uint16_t to_sample16(float v) noexcept { return std::uint16_t(std::clamp(int(v * 65535.f), 0, 65535)); }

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

// A row in chunks: the rule into B, G and R sample arrays, then the pixels interleaved ("RGB6" as
// 64-bit words with alpha 65535, the 8-bit destinations from the high bytes).
template <pixel_type Dst>
QV9_KERNEL_CLONES void transform_YUV16p_to_RGB_c(img::img_descriptor dst, img::img_descriptor src)
{
    constexpr int bytes = colour_layout<Dst>::bytes;
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const* const Y = row_of(src, 0, y);
        std::uint8_t const* const U = row_of(src, 1, y);
        std::uint8_t const* const V = row_of(src, 2, y);
        std::uint8_t* const d = row_of(dst, 0, y);
        for_each_chunk(dst.dim.width, [&](int x0, int n) {
            std::uint16_t b[chunk_pixels], g[chunk_pixels], r[chunk_pixels];
            for (int i = 0; i < n; ++i) {
                int const x = x0 + i;
                auto const c = yuv16_pixel(load_le16(Y + 2 * x), load_le16(U + 2 * x), load_le16(V + 2 * x));
                b[i] = c.b;
                g[i] = c.g;
                r[i] = c.r;
            }
            std::uint8_t* const out = d + std::ptrdiff_t(x0) * bytes;
            if constexpr (Dst == pixel_type::BGRA64_LE) {
                for (int i = 0; i < n; ++i) {
                    std::uint64_t const px = b[i] | std::uint64_t(g[i]) << 16 | std::uint64_t(r[i]) << 32 | 0xFFFFull << 48;
                    std::memcpy(out + 8 * i, &px, 8);
                }
            } else {
                std::uint8_t b8[chunk_pixels], g8[chunk_pixels], r8[chunk_pixels];
                for (int i = 0; i < n; ++i) {
                    b8[i] = narrow16(b[i]);
                    g8[i] = narrow16(g[i]);
                    r8[i] = narrow16(r[i]);
                }
                store_bgr_chunk<Dst>(out, b8, g8, r8, n);
            }
        });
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
