// Portable decoders of the 8-bit YUV layouts to "BGR3", "BGR4" and "Y800", and "I420" from and to
// "Y800".

#include "vornix_img_filter/transform/yuv/yuv.h"
#include "vornix_img_filter/transform/yuv/yuv_layouts.h"
#include "vornix_img_filter/transform/yuv/yuv_planes.h"
#include "vornix_img_lib/image_copy.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <array>
#include <cstring>

namespace img_filter::transform::yuv {
namespace {

using img::fourcc;
using img::pixel_type;
using namespace detail;

// Decodes planar and packed 8-bit YUV rows through one shared row routine that applies the
// portable colour rule chunk by chunk. Each layout supplies a callback that returns pointers to
// the Y, U and V samples of a chunk, either straight into the source planes or into the chunk's
// own arrays after spreading the chroma. Mono output skips the rule and copies luma. The tables at
// the end bind each format pair to an instantiation and state the sizes it accepts.
template <pixel_type Dst>
QV9_KERNEL_CLONES void transform_YUV8p_to_BGR_c(img::img_descriptor dst, img::img_descriptor src)
{
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const* const Y = row_of(src, 0, y);
        std::uint8_t const* const U = row_of(src, 1, y);
        std::uint8_t const* const V = row_of(src, 2, y);
        // The planes already hold one sample per pixel, so the callback returns pointers into the
        // source and leaves the chunk buffer unused.
        decode_row<portable_rule, Dst>(row_of(dst, 0, y), dst.dim.width, [&](yuv_chunk&, int x, int) {
            return yuv_samples{Y + x, U + x, V + x};
        });
    }
}

void transform_YUV8p_to_MONO8_c(img::img_descriptor dst, img::img_descriptor src)
{
    // The luma plane already is a "Y800" image, so a view of that plane is copied and the chroma
    // is not read.
    img_lib::memcpy_image(dst, luma_plane_view(src));
}

// Packed 4:2:2 and 4:1:1: every whole group of a row, its chroma pair serving all its pixels.
template <pixel_type Src, pixel_type Dst>
QV9_KERNEL_CLONES void transform_YUV_packed_to_BGR_c(img::img_descriptor dst, img::img_descriptor src)
{
    using L = packed_layout<Src>;
    // Rounded down to whole groups, so a partial group at the row's end is neither read nor
    // written. With four pixels per group a width of 10 decodes 8.
    int const width = dst.dim.width / L::pixels * L::pixels;
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const* const s = row_of(src, 0, y);
        decode_row<portable_rule, Dst>(row_of(dst, 0, y), width, [&](yuv_chunk& c, int x, int n) {
            // Turns the pixel position into a byte position by groups. This relies on chunks
            // starting on a group border: in "YUY2", x = 6 is group 3, at byte 12. A chunk
            // starting inside a group would pair luma with the wrong pixels.
            std::uint8_t const* const row = s + std::ptrdiff_t(x / L::pixels) * L::bytes;
            for (int k = 0; k < n / L::pixels; ++k) {
                std::uint8_t const* const g = row + k * L::bytes;
                for (int i = 0; i < L::pixels; ++i) {
                    // The luma offsets differ per pixel, while the chroma offsets are the same for
                    // the whole group, which repeats one U and one V over its pixels.
                    c.y[k * L::pixels + i] = g[L::y[i]];
                    c.u[k * L::pixels + i] = g[L::u];
                    c.v[k * L::pixels + i] = g[L::v];
                }
            }
            return c.samples();
        });
    }
}

template <pixel_type Src>
QV9_KERNEL_CLONES void transform_YUV_packed_to_MONO8_c(img::img_descriptor dst, img::img_descriptor src)
{
    using L = packed_layout<Src>;
    // The division drops a partial group, as in the colour decoder.
    int const groups = dst.dim.width / L::pixels;
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const* const s = row_of(src, 0, y);
        std::uint8_t* const d = row_of(dst, 0, y);
        for (int k = 0; k < groups; ++k)
            for (int i = 0; i < L::pixels; ++i)
                d[k * L::pixels + i] = s[std::ptrdiff_t(k) * L::bytes + L::y[i]];
    }
}

// "I420": each chroma sample serves its 2 x 2 block.
template <pixel_type Dst>
QV9_KERNEL_CLONES void transform_YUV420_planar_to_BGR_c(img::img_descriptor dst, img::img_descriptor src)
{
    int const width = dst.dim.width / 2 * 2, height = dst.dim.height / 2 * 2; // whole blocks
    for (int y = 0; y < height; ++y) {
        std::uint8_t const* const Y = row_of(src, 0, y);
        // Two luma rows share a chroma row: rows 4 and 5 both read chroma row 2.
        std::uint8_t const* const U = row_of(src, 1, y / 2);
        std::uint8_t const* const V = row_of(src, 2, y / 2);
        decode_row<portable_rule, Dst>(row_of(dst, 0, y), width, [&](yuv_chunk& c, int x, int n) {
            for (int i = 0; i < n / 2; ++i) {
                // Writes each chroma sample to two neighbouring pixels. x and n have to be even:
                // with x = 6, pixels 6 and 7 take chroma sample 3. An odd start would shift the
                // chroma by one pixel.
                c.u[2 * i] = c.u[2 * i + 1] = U[x / 2 + i];
                c.v[2 * i] = c.v[2 * i + 1] = V[x / 2 + i];
            }
            // Luma is used in place; the chroma had to be widened into the chunk's arrays first.
            return yuv_samples{Y + x, c.u, c.v};
        });
    }
}

void transform_YUV420_planar_to_Mono8_c(img::img_descriptor dst, img::img_descriptor src)
{
    // Copied row by row, since the two images may have different pitches.
    for (int y = 0; y < dst.dim.height; ++y)
        std::memcpy(row_of(dst, 0, y), row_of(src, 0, y), std::size_t(dst.dim.width));
}

// Luma copied, chroma neutral: width / 2 bytes of 128 in each of height / 2 chroma rows.
void transform_Mono8_to_YUV420_planar_c(img::img_descriptor dst, img::img_descriptor src)
{
    for (int y = 0; y < dst.dim.height; ++y)
        std::memcpy(row_of(dst, 0, y), row_of(src, 0, y), std::size_t(dst.dim.width));
    // 128 is the zero point of the colour rule's chroma, so the result decodes to grey. At width 5
    // and height 2 each chroma plane gets 2 bytes, and the fifth column has luma without a chroma
    // sample of its own.
    for (int plane = 1; plane <= 2; ++plane)
        for (int r = 0; r < dst.dim.height / 2; ++r)
            std::memset(row_of(dst, plane, r), 128, std::size_t(dst.dim.width / 2));
}

constexpr auto YUYV = pixel_type::YUV422_8_YUYV;
constexpr auto UYVY = pixel_type::YUV422_8_UYVY;
constexpr auto UYYVYY = pixel_type::YUV411_8_UYYVYY;
constexpr auto YYUYYV = pixel_type::YUV411_8_YYUYYV;
constexpr auto BGR24 = pixel_type::B8G8R8;
constexpr auto BGRA32 = pixel_type::BGRA32;

// After the destination and source codes, the numbers are minimum width, minimum height, width
// multiple and height multiple.
constexpr std::array<dispatch::binary_function_info, 2> yuv8p_to_bgr_c{{
    {fourcc::BGR4, fourcc::YU8p, 1, 1, 1, 1, transform_YUV8p_to_BGR_c<BGRA32>},
    {fourcc::BGR3, fourcc::YU8p, 1, 1, 1, 1, transform_YUV8p_to_BGR_c<BGR24>},
}};
constexpr std::array<dispatch::binary_function_info, 1> yuv8p_to_mono8_c{{
    {fourcc::Y800, fourcc::YU8p, 1, 1, 1, 1, transform_YUV8p_to_MONO8_c},
}};
// A packed 4:2:2 group holds two pixels, hence minimum and multiple 2 in width; rows are
// independent, so the height is free.
constexpr std::array<dispatch::binary_function_info, 4> yuv422_to_bgr_c{{
    {fourcc::BGR4, fourcc::YUY2, 2, 1, 2, 1, transform_YUV_packed_to_BGR_c<YUYV, BGRA32>},
    {fourcc::BGR4, fourcc::UYVY, 2, 1, 2, 1, transform_YUV_packed_to_BGR_c<UYVY, BGRA32>},
    {fourcc::BGR3, fourcc::YUY2, 2, 1, 2, 1, transform_YUV_packed_to_BGR_c<YUYV, BGR24>},
    {fourcc::BGR3, fourcc::UYVY, 2, 1, 2, 1, transform_YUV_packed_to_BGR_c<UYVY, BGR24>},
}};
constexpr std::array<dispatch::binary_function_info, 2> yuv422_to_mono8_c{{
    {fourcc::Y800, fourcc::YUY2, 2, 1, 2, 1, transform_YUV_packed_to_MONO8_c<YUYV>},
    {fourcc::Y800, fourcc::UYVY, 2, 1, 2, 1, transform_YUV_packed_to_MONO8_c<UYVY>},
}};
// Chroma is shared by 2 x 2 blocks, so both dimensions must be even.
constexpr std::array<dispatch::binary_function_info, 2> yuv420_planar_to_bgr_c{{
    {fourcc::BGR4, fourcc::I420, 2, 2, 2, 2, transform_YUV420_planar_to_BGR_c<BGRA32>},
    {fourcc::BGR3, fourcc::I420, 2, 2, 2, 2, transform_YUV420_planar_to_BGR_c<BGR24>},
}};
// The width multiple is 1 although chroma is halved: neither direction needs chroma for an odd
// last column. The height still has to be even.
constexpr std::array<dispatch::binary_function_info, 2> yuv420_planar_tofrom_mono8_c{{
    {fourcc::I420, fourcc::Y800, 2, 2, 1, 2, transform_Mono8_to_YUV420_planar_c},
    {fourcc::Y800, fourcc::I420, 2, 2, 1, 2, transform_YUV420_planar_to_Mono8_c},
}};
// The 4:1:1 groups hold four pixels, so a width of 6 is refused although it is even.
constexpr std::array<dispatch::binary_function_info, 4> yuv411_packed_to_bgr_c{{
    {fourcc::BGR4, fourcc::Y411, 4, 1, 4, 1, transform_YUV_packed_to_BGR_c<UYYVYY, BGRA32>},
    {fourcc::BGR4, fourcc::Y412, 4, 1, 4, 1, transform_YUV_packed_to_BGR_c<YYUYYV, BGRA32>},
    {fourcc::BGR3, fourcc::Y411, 4, 1, 4, 1, transform_YUV_packed_to_BGR_c<UYYVYY, BGR24>},
    {fourcc::BGR3, fourcc::Y412, 4, 1, 4, 1, transform_YUV_packed_to_BGR_c<YYUYYV, BGR24>},
}};
constexpr std::array<dispatch::binary_function_info, 2> yuv411_packed_to_mono8_c{{
    {fourcc::Y800, fourcc::Y411, 4, 1, 4, 1, transform_YUV_packed_to_MONO8_c<UYYVYY>},
    {fourcc::Y800, fourcc::Y412, 4, 1, 4, 1, transform_YUV_packed_to_MONO8_c<YYUYYV>},
}};

} // namespace

dispatch::binary_table get_YUV8p_to_BGR_c() { return yuv8p_to_bgr_c; }
dispatch::binary_table get_YUV8p_to_MONO8_c() { return yuv8p_to_mono8_c; }
dispatch::binary_table get_YUV422_to_BGR_c() { return yuv422_to_bgr_c; }
dispatch::binary_table get_YUV422_to_MONO8_c() { return yuv422_to_mono8_c; }
dispatch::binary_table get_YUV420_planar_to_BGR_c() { return yuv420_planar_to_bgr_c; }
dispatch::binary_table get_YUV420_planar_tofrom_MONO8_c() { return yuv420_planar_tofrom_mono8_c; }
dispatch::binary_table get_YUV411_packed_to_BGR_c() { return yuv411_packed_to_bgr_c; }
dispatch::binary_table get_YUV411_packed_to_MONO8_c() { return yuv411_packed_to_mono8_c; }

} // namespace img_filter::transform::yuv
