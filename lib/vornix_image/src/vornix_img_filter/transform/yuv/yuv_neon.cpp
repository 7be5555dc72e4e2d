// NEON decoders and repacking of the 8-bit YUV layouts. Rows go in whole steps from column 0 and
// end with one step that ends at the row's last pixel (overlapping the one before), so the table
// minimum widths keep every step inside the row. Colour follows the NEON rule: U weight 22 in
// green and a rounding shift.

#include "vornix_img_filter/transform/yuv/yuv.h"
#include "vornix_img_filter/transform/yuv/yuv_layouts.h"
#include "vornix_img_filter/transform/yuv/yuv_neon_rule.h"
#include "vornix_img_filter/transform/yuv/yuv_planes.h"
#include "vornix_img_lib/image_copy.h"
#include "vornix_img_lib/neon.h"

#include <array>

namespace img_filter::transform::yuv {
namespace {

using img::fourcc;
using img::pixel_type;
using namespace detail;

// 8 colour pixels at d.
template <pixel_type Dst>
inline void store_bgr(std::uint8_t* d, bgr_lanes c)
{
    if constexpr (Dst == pixel_type::B8G8R8) {
        vst3_u8(d, (uint8x8x3_t{{c.b, c.g, c.r}}));
    } else {
        vst4_u8(d, (uint8x8x4_t{{c.b, c.g, c.r, vdup_n_u8(255)}}));
    }
}
template <pixel_type Dst>
constexpr int bgr_bytes = Dst == pixel_type::B8G8R8 ? 3 : 4;

// Each of the 8 lanes of c repeated: lanes 0..3 twice (low) or 4..7 twice (high).
inline uint8x16_t repeat_twice(uint8x8_t c) { return vcombine_u8(vzip1_u8(c, c), vzip2_u8(c, c)); }

// Luma of two interleaved halves (even and odd pixels) in pixel order.
inline uint8x16_t interleave(uint8x8_t even, uint8x8_t odd) { return vcombine_u8(vzip1_u8(even, odd), vzip2_u8(even, odd)); }

// --- Loads of one step of a packed row: 16 luma samples and their chroma pairs -------------------

// 8 pixels of 4:2:2 (16 bytes): luma and each pixel's chroma.
template <pixel_type Src>
struct yuv422_step8 {
    uint8x8_t y, u, v;
    explicit yuv422_step8(std::uint8_t const* s)
    {
        constexpr bool yuyv = Src == pixel_type::YUV422_8_YUYV;
        uint8x8x2_t const px = vld2_u8(s);
        y = px.val[yuyv ? 0 : 1];
        uint8x8_t const c = px.val[yuyv ? 1 : 0]; // U, V, U, V, ...
        u = vtbl1_u8(c, vcreate_u8(0x0606040402020000ULL));
        v = vtbl1_u8(c, vcreate_u8(0x0707050503030101ULL));
    }
};

// 16 pixels of 4:1:1 (24 bytes): luma in pixel order and the four groups' chroma (U, V, U, V, ...).
template <pixel_type Src>
struct yuv411_step16 {
    uint8x16_t y;
    uint8x8_t c;
    explicit yuv411_step16(std::uint8_t const* s)
    {
        using L = packed_layout<Src>;
        uint8x8x3_t const px = vld3_u8(s);
        // Byte positions 0..2 of each half group: chroma at L::u (and L::v, 3 further), luma in the rest.
        constexpr int chroma = L::u;
        constexpr int first = chroma == 0 ? 1 : 0, second = chroma == 2 ? 1 : 2;
        y = interleave(px.val[first], px.val[second]);
        c = px.val[chroma];
    }
    // The chroma of each of the 16 pixels: 8 lanes for pixels 0..7 (Half 0) or 8..15 (Half 1).
    template <int Half, int Which>
    uint8x8_t repeated() const
    {
        constexpr std::uint64_t lo = Which == 0 ? 0x0202020200000000ULL : 0x0303030301010101ULL;
        return vtbl1_u8(c, vcreate_u8(lo + (Half ? 0x0404040404040404ULL : 0)));
    }
};

// --- Decoders to colour and mono --------------------------------------------------------------------

template <pixel_type Dst>
void transform_YUV8p_to_BGR_neon(img::img_descriptor dst, img::img_descriptor src)
{
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const *Y = row_of(src, 0, y), *U = row_of(src, 1, y), *V = row_of(src, 2, y);
        std::uint8_t* const d = row_of(dst, 0, y);
        for_each_step<8>(dst.dim.width, [&](int x) {
            store_bgr<Dst>(d + x * bgr_bytes<Dst>, yuv_to_bgr(vld1_u8(Y + x), vld1_u8(U + x), vld1_u8(V + x)));
        });
    }
}

template <pixel_type Src, pixel_type Dst>
void transform_YUV422_8_to_BGR_neon(img::img_descriptor dst, img::img_descriptor src)
{
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const* const s = row_of(src, 0, y);
        std::uint8_t* const d = row_of(dst, 0, y);
        for_each_step<8>(dst.dim.width, [&](int x) {
            yuv422_step8<Src> const px(s + 2 * x);
            store_bgr<Dst>(d + x * bgr_bytes<Dst>, yuv_to_bgr(px.y, px.u, px.v));
        });
    }
}

template <pixel_type Src>
void transform_YUV422_8_to_MONO8_neon(img::img_descriptor dst, img::img_descriptor src)
{
    constexpr int luma = Src == pixel_type::YUV422_8_YUYV ? 0 : 1;
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const* const s = row_of(src, 0, y);
        std::uint8_t* const d = row_of(dst, 0, y);
        for_each_step<16>(dst.dim.width, [&](int x) { vst1q_u8(d + x, vld2q_u8(s + 2 * x).val[luma]); });
    }
}

template <pixel_type Src, pixel_type Dst>
void transform_YUV411_8_to_BGR_neon(img::img_descriptor dst, img::img_descriptor src)
{
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const* const s = row_of(src, 0, y);
        std::uint8_t* const d = row_of(dst, 0, y);
        for_each_step<16>(dst.dim.width, [&](int x) {
            yuv411_step16<Src> const px(s + x / 4 * 6);
            std::uint8_t* const out = d + x * bgr_bytes<Dst>;
            store_bgr<Dst>(out, yuv_to_bgr(vget_low_u8(px.y), px.template repeated<0, 0>(), px.template repeated<0, 1>()));
            store_bgr<Dst>(out + 8 * bgr_bytes<Dst>,
                           yuv_to_bgr(vget_high_u8(px.y), px.template repeated<1, 0>(), px.template repeated<1, 1>()));
        });
    }
}

template <pixel_type Src>
void transform_YCbCr411_8_XX_to_MONO8_neon(img::img_descriptor dst, img::img_descriptor src)
{
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const* const s = row_of(src, 0, y);
        std::uint8_t* const d = row_of(dst, 0, y);
        for_each_step<16>(dst.dim.width, [&](int x) { vst1q_u8(d + x, yuv411_step16<Src>(s + x / 4 * 6).y); });
    }
}

// "I420": row pairs, 16 pixels of both rows with 8 chroma samples per step.
template <pixel_type Dst>
void transform_YUV420_YUV_planar_to_RGB_neon(img::img_descriptor dst, img::img_descriptor src)
{
    for (int r = 0; 2 * r + 1 < dst.dim.height; ++r) {
        std::uint8_t const *U = row_of(src, 1, r), *V = row_of(src, 2, r);
        for_each_step<16>(dst.dim.width, [&](int x) {
            uint8x16_t const u = repeat_twice(vld1_u8(U + x / 2)), v = repeat_twice(vld1_u8(V + x / 2));
            for (int dy = 0; dy < 2; ++dy) {
                uint8x16_t const y = vld1q_u8(row_of(src, 0, 2 * r + dy) + x);
                std::uint8_t* const out = row_of(dst, 0, 2 * r + dy) + x * bgr_bytes<Dst>;
                store_bgr<Dst>(out, yuv_to_bgr(vget_low_u8(y), vget_low_u8(u), vget_low_u8(v)));
                store_bgr<Dst>(out + 8 * bgr_bytes<Dst>, yuv_to_bgr(vget_high_u8(y), vget_high_u8(u), vget_high_u8(v)));
            }
        });
    }
}

// --- Repacking ----------------------------------------------------------------------------------------

// "YU8p" <- "YUY2": 16 pixels (32 bytes) per step, chroma lanes repeated.
void transform_YUY2_to_YUV8p_neon(img::img_descriptor dst, img::img_descriptor src)
{
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const* const s = row_of(src, 0, y);
        std::uint8_t *Y = row_of(dst, 0, y), *U = row_of(dst, 1, y), *V = row_of(dst, 2, y);
        for_each_step<16>(dst.dim.width, [&](int x) {
            uint8x8x4_t const px = vld4_u8(s + 2 * x); // Y0, U, Y1, V of 8 groups
            vst1q_u8(Y + x, interleave(px.val[0], px.val[2]));
            vst1q_u8(U + x, repeat_twice(px.val[1]));
            vst1q_u8(V + x, repeat_twice(px.val[3]));
        });
    }
}

// Sums of pairs of the 8 lanes of a and of b, halved: a's 4 averages, then b's.
inline uint8x8_t pair_averages(uint8x8_t a, uint8x8_t b)
{
    return vshrn_n_u16(vcombine_u16(vpaddl_u8(a), vpaddl_u8(b)), 1);
}

// U0..U3, V0..V3 as U0, V0, U1, V1, ...
inline uint8x8_t zip_halves(uint8x8_t uv) { return vtbl1_u8(uv, vcreate_u8(0x0703060205010400ULL)); }

// "YUY2" <- "YU8p": 8 pixels per step, pairwise chroma sums halved.
void transform_YUV8p_to_YUY2_neon(img::img_descriptor dst, img::img_descriptor src)
{
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const *Y = row_of(src, 0, y), *U = row_of(src, 1, y), *V = row_of(src, 2, y);
        std::uint8_t* const d = row_of(dst, 0, y);
        for_each_step<8>(dst.dim.width, [&](int x) {
            uint8x8_t const uv = zip_halves(pair_averages(vld1_u8(U + x), vld1_u8(V + x)));
            vst2_u8(d + 2 * x, (uint8x8x2_t{{vld1_u8(Y + x), uv}}));
        });
    }
}

// "I420" <- "YUY2": row pairs, 16 pixels of both rows per step; the rows' chroma averaged.
void YUV422_YUYV_to_YUV420_planar_neon_impl(img::img_descriptor dst, img::img_descriptor src)
{
    for (int r = 0; 2 * r + 1 < dst.dim.height; ++r) {
        std::uint8_t const *s0 = row_of(src, 0, 2 * r), *s1 = row_of(src, 0, 2 * r + 1);
        std::uint8_t *Y0 = row_of(dst, 0, 2 * r), *Y1 = row_of(dst, 0, 2 * r + 1);
        std::uint8_t *U = row_of(dst, 1, r), *V = row_of(dst, 2, r);
        for_each_step<16>(dst.dim.width, [&](int x) {
            uint8x8x4_t const a = vld4_u8(s0 + 2 * x), b = vld4_u8(s1 + 2 * x);
            vst1q_u8(Y0 + x, interleave(a.val[0], a.val[2]));
            vst1q_u8(Y1 + x, interleave(b.val[0], b.val[2]));
            vst1_u8(U + x / 2, vhadd_u8(a.val[1], b.val[1]));
            vst1_u8(V + x / 2, vhadd_u8(a.val[3], b.val[3]));
        });
    }
}

// "I420" <- "YU8p": luma plane copied whole; each 2 x 2 chroma block averaged, plane 1 then 2.
void transform_YUV8p_to_YUV411_planar_neon(img::img_descriptor dst, img::img_descriptor src)
{
    img_lib::memcpy_image(luma_plane_view(dst), luma_plane_view(src));
    for (int plane = 1; plane <= 2; ++plane)
        for (int r = 0; 2 * r + 1 < src.dim.height; ++r) {
            std::uint8_t const *a = row_of(src, plane, 2 * r), *b = row_of(src, plane, 2 * r + 1);
            std::uint8_t* const d = row_of(dst, plane, r);
            for_each_step<16>(src.dim.width, [&](int x) {
                uint16x8_t const sums = vaddq_u16(vpaddlq_u8(vld1q_u8(a + x)), vpaddlq_u8(vld1q_u8(b + x)));
                vst1_u8(d + x / 2, vshrn_n_u16(sums, 2));
            });
        }
}

// "YU8p" <- "Y411" or "Y412": 16 pixels (24 bytes) per step, each group's chroma over its 4 pixels.
template <pixel_type Src>
void transform_YUV411_packed_to_YUV8p_neon(img::img_descriptor dst, img::img_descriptor src)
{
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const* const s = row_of(src, 0, y);
        std::uint8_t *Y = row_of(dst, 0, y), *U = row_of(dst, 1, y), *V = row_of(dst, 2, y);
        for_each_step<16>(dst.dim.width, [&](int x) {
            yuv411_step16<Src> const px(s + x / 4 * 6);
            vst1q_u8(Y + x, px.y);
            vst1q_u8(U + x, vcombine_u8((px.template repeated<0, 0>()), (px.template repeated<1, 0>())));
            vst1q_u8(V + x, vcombine_u8((px.template repeated<0, 1>()), (px.template repeated<1, 1>())));
        });
    }
}

// "Y411" or "Y412" <- "YU8p": 16 pixels per step; sums of four chroma samples shifted right by 2.
template <pixel_type Dst>
void transform_YUV8p_to_YUV411_packed_neon(img::img_descriptor dst, img::img_descriptor src)
{
    using L = packed_layout<Dst>;
    constexpr int chroma = L::u;
    constexpr int first = chroma == 0 ? 1 : 0, second = chroma == 2 ? 1 : 2;
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const *Y = row_of(src, 0, y), *U = row_of(src, 1, y), *V = row_of(src, 2, y);
        std::uint8_t* const d = row_of(dst, 0, y);
        for_each_step<16>(dst.dim.width, [&](int x) {
            uint16x8_t const sums = vpaddq_u16(vpaddlq_u8(vld1q_u8(U + x)), vpaddlq_u8(vld1q_u8(V + x)));
            uint8x8x2_t const luma = vld2_u8(Y + x); // even and odd pixels
            uint8x8x3_t out;
            out.val[chroma] = zip_halves(vshrn_n_u16(sums, 2));
            out.val[first] = luma.val[0];
            out.val[second] = luma.val[1];
            vst3_u8(d + x / 4 * 6, out);
        });
    }
}

// "I420" <- "Y411" or "Y412": row pairs, 16 pixels (24 bytes) of both rows per step; each group's
// chroma averaged over the two rows and written to both of its chroma columns.
template <pixel_type Src>
void transform_YUV411_packed_to_YUV420_planar_neon(img::img_descriptor dst, img::img_descriptor src)
{
    for (int r = 0; 2 * r + 1 < dst.dim.height; ++r) {
        std::uint8_t const *s0 = row_of(src, 0, 2 * r), *s1 = row_of(src, 0, 2 * r + 1);
        std::uint8_t *Y0 = row_of(dst, 0, 2 * r), *Y1 = row_of(dst, 0, 2 * r + 1);
        std::uint8_t *U = row_of(dst, 1, r), *V = row_of(dst, 2, r);
        for_each_step<16>(dst.dim.width, [&](int x) {
            yuv411_step16<Src> const a(s0 + x / 4 * 6), b(s1 + x / 4 * 6);
            vst1q_u8(Y0 + x, a.y);
            vst1q_u8(Y1 + x, b.y);
            uint8x8_t const c = vhadd_u8(a.c, b.c); // U, V, U, V, ...
            vst1_u8(U + x / 2, vtbl1_u8(c, vcreate_u8(0x0606040402020000ULL)));
            vst1_u8(V + x / 2, vtbl1_u8(c, vcreate_u8(0x0707050503030101ULL)));
        });
    }
}

constexpr auto YUYV = pixel_type::YUV422_8_YUYV;
constexpr auto UYVY = pixel_type::YUV422_8_UYVY;
constexpr auto UYYVYY = pixel_type::YUV411_8_UYYVYY;
constexpr auto YYUYYV = pixel_type::YUV411_8_YYUYYV;
constexpr auto BGR24 = pixel_type::B8G8R8;
constexpr auto BGRA32 = pixel_type::BGRA32;

constexpr std::array<dispatch::binary_function_info, 2> yuv8p_to_bgr_neon{{
    {fourcc::BGR4, fourcc::YU8p, 8, 1, 1, 1, transform_YUV8p_to_BGR_neon<BGRA32>},
    {fourcc::BGR3, fourcc::YU8p, 8, 1, 1, 1, transform_YUV8p_to_BGR_neon<BGR24>},
}};
constexpr std::array<dispatch::binary_function_info, 2> yuv422_to_mono8_neon{{
    {fourcc::Y800, fourcc::YUY2, 16, 1, 2, 1, transform_YUV422_8_to_MONO8_neon<YUYV>},
    {fourcc::Y800, fourcc::UYVY, 16, 1, 2, 1, transform_YUV422_8_to_MONO8_neon<UYVY>},
}};
constexpr std::array<dispatch::binary_function_info, 4> yuv422_to_bgr_neon{{
    {fourcc::BGR4, fourcc::UYVY, 8, 1, 2, 1, transform_YUV422_8_to_BGR_neon<UYVY, BGRA32>},
    {fourcc::BGR4, fourcc::YUY2, 8, 1, 2, 1, transform_YUV422_8_to_BGR_neon<YUYV, BGRA32>},
    {fourcc::BGR3, fourcc::UYVY, 8, 1, 2, 1, transform_YUV422_8_to_BGR_neon<UYVY, BGR24>},
    {fourcc::BGR3, fourcc::YUY2, 8, 1, 2, 1, transform_YUV422_8_to_BGR_neon<YUYV, BGR24>},
}};
constexpr std::array<dispatch::binary_function_info, 2> yuv420_planar_to_bgr_neon{{
    {fourcc::BGR4, fourcc::I420, 16, 2, 2, 2, transform_YUV420_YUV_planar_to_RGB_neon<BGRA32>},
    {fourcc::BGR3, fourcc::I420, 16, 2, 2, 2, transform_YUV420_YUV_planar_to_RGB_neon<BGR24>},
}};
constexpr std::array<dispatch::binary_function_info, 2> yuv411_packed_to_mono8_neon{{
    {fourcc::Y800, fourcc::Y411, 16, 1, 4, 1, transform_YCbCr411_8_XX_to_MONO8_neon<UYYVYY>},
    {fourcc::Y800, fourcc::Y412, 16, 1, 4, 1, transform_YCbCr411_8_XX_to_MONO8_neon<YYUYYV>},
}};
constexpr std::array<dispatch::binary_function_info, 4> yuv411_packed_to_bgr_neon{{
    {fourcc::BGR4, fourcc::Y411, 16, 1, 4, 1, transform_YUV411_8_to_BGR_neon<UYYVYY, BGRA32>},
    {fourcc::BGR4, fourcc::Y412, 16, 1, 4, 1, transform_YUV411_8_to_BGR_neon<YYUYYV, BGRA32>},
    {fourcc::BGR3, fourcc::Y411, 16, 1, 4, 1, transform_YUV411_8_to_BGR_neon<UYYVYY, BGR24>},
    {fourcc::BGR3, fourcc::Y412, 16, 1, 4, 1, transform_YUV411_8_to_BGR_neon<YYUYYV, BGR24>},
}};

constexpr std::array<dispatch::binary_function_info, 1> yuv8p_to_yuv420_planar_neon{{
    {fourcc::I420, fourcc::YU8p, 16, 2, 2, 2, transform_YUV8p_to_YUV411_planar_neon},
}};
constexpr std::array<dispatch::binary_function_info, 2> yuv422_yuyv_to_yuv8p_neon{{
    {fourcc::YU8p, fourcc::YUY2, 16, 1, 2, 1, transform_YUY2_to_YUV8p_neon},
    {fourcc::YUY2, fourcc::YU8p, 8, 1, 2, 1, transform_YUV8p_to_YUY2_neon},
}};
constexpr std::array<dispatch::binary_function_info, 1> yuv422_yuyv_to_yuv420_planar_neon{{
    {fourcc::I420, fourcc::YUY2, 16, 2, 2, 2, YUV422_YUYV_to_YUV420_planar_neon_impl},
}};
constexpr std::array<dispatch::binary_function_info, 4> yuv411_packed_and_yuv8p_neon{{
    {fourcc::YU8p, fourcc::Y411, 16, 1, 4, 1, transform_YUV411_packed_to_YUV8p_neon<UYYVYY>},
    {fourcc::YU8p, fourcc::Y412, 16, 1, 4, 1, transform_YUV411_packed_to_YUV8p_neon<YYUYYV>},
    {fourcc::Y411, fourcc::YU8p, 16, 1, 4, 1, transform_YUV8p_to_YUV411_packed_neon<UYYVYY>},
    {fourcc::Y412, fourcc::YU8p, 16, 1, 4, 1, transform_YUV8p_to_YUV411_packed_neon<YYUYYV>},
}};
constexpr std::array<dispatch::binary_function_info, 2> yuv411_packed_to_yuv420_planar_neon{{
    {fourcc::I420, fourcc::Y412, 16, 2, 4, 2, transform_YUV411_packed_to_YUV420_planar_neon<YYUYYV>},
    {fourcc::I420, fourcc::Y411, 16, 2, 4, 2, transform_YUV411_packed_to_YUV420_planar_neon<UYYVYY>},
}};

} // namespace

dispatch::binary_table get_YUV8p_to_BGR_neon() { return yuv8p_to_bgr_neon; }
dispatch::binary_table get_YUV422_to_MONO8_neon() { return yuv422_to_mono8_neon; }
dispatch::binary_table get_YUV422_to_BGR_neon() { return yuv422_to_bgr_neon; }
dispatch::binary_table get_YUV420_planar_to_BGR_neon() { return yuv420_planar_to_bgr_neon; }
dispatch::binary_table get_YUV411_packed_to_MONO8_neon() { return yuv411_packed_to_mono8_neon; }
dispatch::binary_table get_YUV411_packed_to_BGR_neon() { return yuv411_packed_to_bgr_neon; }
dispatch::binary_table get_YUV8p_to_YUV420_planar_neon() { return yuv8p_to_yuv420_planar_neon; }
dispatch::binary_table get_YUV422_YUYV_to_YUV8p_neon() { return yuv422_yuyv_to_yuv8p_neon; }
dispatch::binary_table get_YUV422_YUYV_to_YUV420_planar_neon() { return yuv422_yuyv_to_yuv420_planar_neon; }
dispatch::binary_table get_YUV411_packed_and_YUV8p_neon() { return yuv411_packed_and_yuv8p_neon; }
dispatch::binary_table get_YUV411_packed_to_YUV420_planar_neon() { return yuv411_packed_to_yuv420_planar_neon; }

} // namespace img_filter::transform::yuv
