// Portable repacking of 8-bit YUV between packed and planar layouts and to "I420". Chroma is
// repeated where the destination has more samples and averaged with truncation where it has fewer.

#include "vornix_img_filter/transform/yuv/yuv.h"
#include "vornix_img_filter/transform/yuv/yuv_layouts.h"
#include "vornix_img_filter/transform/yuv/yuv_planes.h"
#include "vornix_img_lib/image_copy.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <array>

namespace img_filter::transform::yuv {
namespace {

using img::fourcc;
using img::pixel_type;
using namespace detail;

// Sum of a group's chroma samples divided by the group size (2 or 4), truncating.
template <int Pixels>
constexpr std::uint8_t group_average(std::uint8_t const* c) noexcept
{
    // The sum is built in int, so four samples of 255 (1020) do not wrap, and only the final
    // division loses anything: 10, 11, 11, 11 sum to 43 and give 10.
    int sum = 0;
    for (int i = 0; i < Pixels; ++i)
        sum += c[i];
    return std::uint8_t(sum / Pixels);
}

// "YU8p" <- packed: the group's chroma repeated over its pixels.
template <pixel_type Src>
QV9_KERNEL_CLONES void transform_packed_to_YUV8p_c(img::img_descriptor dst, img::img_descriptor src)
{
    using L = packed_layout<Src>;
    // Only whole groups are converted; columns past the last full group would stay unwritten.
    int const groups = dst.dim.width / L::pixels;
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const* const s = row_of(src, 0, y);
        std::uint8_t* const Y = row_of(dst, 0, y);
        std::uint8_t* const U = row_of(dst, 1, y);
        std::uint8_t* const V = row_of(dst, 2, y);
        for (int k = 0; k < groups; ++k) {
            // Groups are L::bytes apart in the packed row but L::pixels apart in the planes. In a
            // 4:1:1 row with 6 bytes for 4 pixels, pixel 9 is k = 2, i = 1, so its group starts at
            // byte 12.
            std::uint8_t const* const g = s + std::ptrdiff_t(k) * L::bytes;
            for (int i = 0; i < L::pixels; ++i) {
                int const x = k * L::pixels + i;
                Y[x] = g[L::y[i]];
                // Both chroma bytes are read again for each pixel of the group: the YUY2 bytes 10,
                // 100, 20, 150 become Y 10, 20, U 100, 100 and V 150, 150.
                U[x] = g[L::u];
                V[x] = g[L::v];
            }
        }
    }
}

// Packed <- "YU8p": the group's chroma is the average of its pixels' chroma.
template <pixel_type Dst>
QV9_KERNEL_CLONES void transform_YUV8p_to_packed_c(img::img_descriptor dst, img::img_descriptor src)
{
    using L = packed_layout<Dst>;
    int const groups = dst.dim.width / L::pixels;
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const* const Y = row_of(src, 0, y);
        std::uint8_t const* const U = row_of(src, 1, y);
        std::uint8_t const* const V = row_of(src, 2, y);
        std::uint8_t* const d = row_of(dst, 0, y);
        for (int k = 0; k < groups; ++k) {
            int const x = k * L::pixels;
            std::uint8_t* const g = d + std::ptrdiff_t(k) * L::bytes;
            for (int i = 0; i < L::pixels; ++i)
                g[L::y[i]] = Y[x + i];
            // Chroma that transform_packed_to_YUV8p_c repeated averages back to the same value, so
            // packed to "YU8p" and back is lossless. Chroma that differs within a group is not
            // kept: a 4:2:2 pair 101, 104 becomes 102.
            g[L::u] = group_average<L::pixels>(U + x);
            g[L::v] = group_average<L::pixels>(V + x);
        }
    }
}

// "I420" <- packed, over row pairs: luma copied, the two rows' chroma of a group averaged and
// written to the group's chroma columns (one for 4:2:2, two for 4:1:1).
template <pixel_type Src>
QV9_KERNEL_CLONES void transform_packed_to_YUV420_planar_c(img::img_descriptor dst, img::img_descriptor src)
{
    using L = packed_layout<Src>;
    int const groups = dst.dim.width / L::pixels;
    // The condition tests the second row of the pair, so s1 never passes the last row. With a
    // height of 5 the loop handles rows 0 to 3 and leaves row 4 unwritten.
    for (int r = 0; 2 * r + 1 < dst.dim.height; ++r) {
        std::uint8_t const* const s0 = row_of(src, 0, 2 * r);
        std::uint8_t const* const s1 = row_of(src, 0, 2 * r + 1);
        std::uint8_t* const Y0 = row_of(dst, 0, 2 * r);
        std::uint8_t* const Y1 = row_of(dst, 0, 2 * r + 1);
        std::uint8_t* const U = row_of(dst, 1, r);
        std::uint8_t* const V = row_of(dst, 2, r);
        for (int k = 0; k < groups; ++k) {
            std::uint8_t const* const g0 = s0 + std::ptrdiff_t(k) * L::bytes;
            std::uint8_t const* const g1 = s1 + std::ptrdiff_t(k) * L::bytes;
            for (int i = 0; i < L::pixels; ++i) {
                Y0[k * L::pixels + i] = g0[L::y[i]];
                Y1[k * L::pixels + i] = g1[L::y[i]];
            }
            // The operands promote to int, so 255 + 255 does not wrap before the shift. The
            // halving truncates like vhadd_u8 in the NEON kernel: 101 and 104 give 102.
            auto const u = std::uint8_t((g0[L::u] + g1[L::u]) >> 1);
            auto const v = std::uint8_t((g0[L::v] + g1[L::v]) >> 1);
            // The product is taken before the halving: group 3 fills chroma column 3 for 4:2:2 and
            // columns 6 and 7 for 4:1:1.
            for (int c = 0; c < L::pixels / 2; ++c) {
                U[k * L::pixels / 2 + c] = u;
                V[k * L::pixels / 2 + c] = v;
            }
        }
    }
}

// "I420" <- "YU8p": luma plane copied whole, each 2 x 2 chroma block averaged (plane 1, then 2).
QV9_KERNEL_CLONES void transform_YUV8p_to_YUV420_planar_c(img::img_descriptor dst, img::img_descriptor src)
{
    // The views confine the copy to plane 0; the chroma planes change size and are left to the
    // loop below.
    img_lib::memcpy_image(luma_plane_view(dst), luma_plane_view(src));
    for (int plane = 1; plane <= 2; ++plane)
        for (int r = 0; 2 * r + 1 < src.dim.height; ++r) {
            std::uint8_t const* const a = row_of(src, plane, 2 * r);
            std::uint8_t const* const b = row_of(src, plane, 2 * r + 1);
            std::uint8_t* const d = row_of(dst, plane, r);
            // All four samples are summed before the single shift. 1, 2 over 3, 2 gives 8 >> 2 =
            // 2, while averaging each row first would truncate twice and give 1.
            for (int c = 0; 2 * c + 1 < src.dim.width; ++c)
                d[c] = std::uint8_t((a[2 * c] + a[2 * c + 1] + b[2 * c] + b[2 * c + 1]) >> 2);
        }
}

constexpr auto YUYV = pixel_type::YUV422_8_YUYV;
constexpr auto UYYVYY = pixel_type::YUV411_8_UYYVYY;
constexpr auto YYUYYV = pixel_type::YUV411_8_YYUYYV;

// Each entry names the destination code before the source code. The minimum width here is one
// group, 2 or 4 pixels, against 8 or 16 in the NEON tables.
constexpr std::array<dispatch::binary_function_info, 1> yuv8p_to_yuv420_planar_c{{
    {fourcc::I420, fourcc::YU8p, 2, 2, 2, 2, transform_YUV8p_to_YUV420_planar_c},
}};
// The template argument is the packed layout in both directions, whichever side of the entry it is
// on.
constexpr std::array<dispatch::binary_function_info, 2> yuv422_yuyv_to_yuv8p_c{{
    {fourcc::YU8p, fourcc::YUY2, 2, 1, 2, 1, transform_packed_to_YUV8p_c<YUYV>},
    {fourcc::YUY2, fourcc::YU8p, 2, 1, 2, 1, transform_YUV8p_to_packed_c<YUYV>},
}};
constexpr std::array<dispatch::binary_function_info, 1> yuv422_yuyv_to_yuv420_planar_c{{
    {fourcc::I420, fourcc::YUY2, 2, 2, 2, 2, transform_packed_to_YUV420_planar_c<YUYV>},
}};
// Code and layout must stay paired, Y412 with YYUYYV and Y411 with UYYVYY; a swap would still
// compile but mix luma and chroma bytes.
constexpr std::array<dispatch::binary_function_info, 2> yuv411_packed_to_yuv420_planar_c{{
    {fourcc::I420, fourcc::Y412, 4, 2, 4, 2, transform_packed_to_YUV420_planar_c<YYUYYV>},
    {fourcc::I420, fourcc::Y411, 4, 2, 4, 2, transform_packed_to_YUV420_planar_c<UYYVYY>},
}};
constexpr std::array<dispatch::binary_function_info, 4> yuv411_packed_and_yuv8p_c{{
    {fourcc::YU8p, fourcc::Y412, 4, 1, 4, 1, transform_packed_to_YUV8p_c<YYUYYV>},
    {fourcc::Y412, fourcc::YU8p, 4, 1, 4, 1, transform_YUV8p_to_packed_c<YYUYYV>},
    {fourcc::YU8p, fourcc::Y411, 4, 1, 4, 1, transform_packed_to_YUV8p_c<UYYVYY>},
    {fourcc::Y411, fourcc::YU8p, 4, 1, 4, 1, transform_YUV8p_to_packed_c<UYYVYY>},
}};

} // namespace

// The tables and kernels have internal linkage, so other translation units reach them through
// these getters.
dispatch::binary_table get_YUV8p_to_YUV420_planar_c() { return yuv8p_to_yuv420_planar_c; }
dispatch::binary_table get_YUV422_YUYV_to_YUV8p_c() { return yuv422_yuyv_to_yuv8p_c; }
dispatch::binary_table get_YUV422_YUYV_to_YUV420_planar_c() { return yuv422_yuyv_to_yuv420_planar_c; }
dispatch::binary_table get_YUV411_packed_to_YUV420_planar_c() { return yuv411_packed_to_yuv420_planar_c; }
dispatch::binary_table get_YUV411_packed_and_YUV8p_c() { return yuv411_packed_and_yuv8p_c; }

} // namespace img_filter::transform::yuv
