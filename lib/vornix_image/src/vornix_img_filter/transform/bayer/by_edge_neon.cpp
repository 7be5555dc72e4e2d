// NEON edge-directed demosaic: 16 pixels a step, both sites of every column pair computed lane by
// lane and chosen by the lanes' column parity; the averages round half up (rounding halving adds),
// the colour matrix rounds its result to nearest. The first step starts at column 0 and makes the
// column left of it from its own samples, the last ends at column width - 1 (overlapping the one
// before) and makes the column right of it likewise: only columns 0 ... width - 1 are read, and
// the two made-up columns reach only pixels 0 and width - 1, which then repeat their neighbours.

#include "vornix_img_filter/transform/bayer/by_matrix.h"

#include "vornix_img_filter/transform/bayer/demosaic_rows.h"
#include "vornix_img_filter/transform/bayer/demosaic_table.h"
#include "vornix_img_filter/transform/yuv/yuv_layouts.h"
#include "vornix_img_lib/bayer_pattern.h"
#include "vornix_img_lib/neon.h"
#include "vornix_img_lib/pixel_type.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace img_filter::transform::by_edge {
namespace {

using img::fourcc;
using img::pixel_type;
using shared::line_data;
namespace bt = img::by_transform;

// Per-call context: coefficient k of the integer colour matrix in the eight lanes of m[k].
struct alg_context_sse {
    int16x8_t m[9];
    bool color_matrix_enable;
    bool smoothing;
};

alg_context_sse fill_context(transform_params const& params) noexcept
{
    auto const matrix = color_matrix_int::from_color_matrix(params.color_matrix);
    alg_context_sse context{};
    for (std::size_t k = 0; k < 9; ++k)
        context.m[k] = vdupq_n_s16(matrix.m[k]);
    context.color_matrix_enable = params.color_matrix_enable;
    context.smoothing = params.empia_fix;
    return context;
}

// Sixteen samples from column x with their left and right neighbours.
struct row_samples {
    uint8x16_t left, centre, right;
};

inline row_samples load_samples(std::uint8_t const* row, int x, int width) noexcept
{
    uint8x16_t const centre = vld1q_u8(row + x);
    uint8x16_t const left = x > 0 ? vld1q_u8(row + x - 1) : vextq_u8(centre, centre, 15);
    uint8x16_t const right = x + 16 < width ? vld1q_u8(row + x + 1) : vextq_u8(centre, centre, 1);
    return {left, centre, right};
}

// One channel of the colour matrix for eight pixels: (m0 R + m1 G + m2 B + 32) >> 6 in 0 ... 255.
inline uint8x8_t matrix_row(int16x8_t const* m, int16x8_t r, int16x8_t g, int16x8_t b) noexcept
{
    int32x4_t lo = vmull_s16(vget_low_s16(m[0]), vget_low_s16(r));
    int32x4_t hi = vmull_s16(vget_high_s16(m[0]), vget_high_s16(r));
    lo = vmlal_s16(lo, vget_low_s16(m[1]), vget_low_s16(g));
    hi = vmlal_s16(hi, vget_high_s16(m[1]), vget_high_s16(g));
    lo = vmlal_s16(lo, vget_low_s16(m[2]), vget_low_s16(b));
    hi = vmlal_s16(hi, vget_high_s16(m[2]), vget_high_s16(b));
    return vqmovn_u16(vcombine_u16(vqrshrun_n_s32(lo, 6), vqrshrun_n_s32(hi, 6)));
}

inline int16x8_t widen(uint8x8_t v) noexcept { return vreinterpretq_s16_u16(vmovl_u8(v)); }

inline uint8x16x3_t apply_matrix(alg_context_sse const& context, uint8x16x3_t rgb) noexcept
{
    uint8x16x3_t out;
    for (int i = 0; i < 3; ++i) {
        int16x8_t const* m = context.m + 3 * i;
        uint8x8_t const lo = matrix_row(m, widen(vget_low_u8(rgb.val[0])), widen(vget_low_u8(rgb.val[1])),
                                        widen(vget_low_u8(rgb.val[2])));
        uint8x8_t const hi = matrix_row(m, widen(vget_high_u8(rgb.val[0])), widen(vget_high_u8(rgb.val[1])),
                                        widen(vget_high_u8(rgb.val[2])));
        out.val[i] = vcombine_u8(lo, hi);
    }
    return out;
}

template <pixel_type Dst>
constexpr int pixel_bytes = Dst == pixel_type::BGRA32 ? 4 : 3;

// One destination row of pattern `pattern`.
template <pixel_type Dst>
void transform_line(bt::by_pattern pattern, line_data const& rows, int width, alg_context_sse const& context)
{
    // Little-endian 16-bit lanes: the low byte is the even column.
    bool const even_not_green = pattern == bt::BGGR || pattern == bt::RGGB;
    uint8x16_t const not_green = vreinterpretq_u8_u16(vdupq_n_u16(even_not_green ? 0x00FF : 0xFF00));
    bool const red_row = pattern == bt::RGGB || pattern == bt::GRBG;
    uint8x16_t const smoothing = vdupq_n_u8(context.smoothing ? 0xFF : 0x00);
    uint8x16_t const six = vdupq_n_u8(6);
    yuv::detail::for_each_step<16>(width, [&](int x) {
        row_samples const above = load_samples(rows.above, x, width);
        row_samples const current = load_samples(rows.current, x, width);
        row_samples const below = load_samples(rows.below, x, width);
        uint8x16_t const c = current.centre;
        uint8x16_t const in_row = vrhaddq_u8(current.left, current.right);
        uint8x16_t const in_column = vrhaddq_u8(above.centre, below.centre);
        uint8x16_t const diagonal =
            vrhaddq_u8(vrhaddq_u8(above.left, above.right), vrhaddq_u8(below.left, below.right));
        // Red and blue sites: green along the smaller difference, both on a tie.
        uint8x16_t const dh = vabdq_u8(current.left, current.right);
        uint8x16_t const dv = vabdq_u8(above.centre, below.centre);
        uint8x16_t const directed = vbslq_u8(vcltq_u8(dh, dv), in_row,
                                             vbslq_u8(vcltq_u8(dv, dh), in_column, vrhaddq_u8(in_row, in_column)));
        // Green sites: smoothed where the two tested diagonal differences are at most 6.
        uint8x16_t const flat = vandq_u8(smoothing, vandq_u8(vcleq_u8(vabdq_u8(above.left, above.right), six),
                                                             vcleq_u8(vabdq_u8(above.left, below.left), six)));
        uint8x16_t const own_green = vbslq_u8(flat, vrhaddq_u8(diagonal, c), c);
        uint8x16_t const row_colour = vbslq_u8(not_green, c, in_row);
        uint8x16_t const other_colour = vbslq_u8(not_green, diagonal, in_column);
        uint8x16_t const green = vbslq_u8(not_green, directed, own_green);
        uint8x16x3_t rgb{{red_row ? row_colour : other_colour, green, red_row ? other_colour : row_colour}};
        if (context.color_matrix_enable)
            rgb = apply_matrix(context, rgb);
        if constexpr (Dst == pixel_type::BGRA32)
            vst4q_u8(rows.dst + 4 * x, (uint8x16x4_t{{rgb.val[2], rgb.val[1], rgb.val[0], vdupq_n_u8(255)}}));
        else
            vst3q_u8(rows.dst + 3 * x, (uint8x16x3_t{{rgb.val[2], rgb.val[1], rgb.val[0]}}));
    });
    shared::copy_end_pixels<pixel_bytes<Dst>>(rows.dst, width);
}

template <pixel_type Dst>
void by_edge_image_loop_neon(img::img_descriptor const& dst, img::img_descriptor const& src,
                             transform_params const& params)
{
    alg_context_sse const context = fill_context(params);
    auto const p = bt::convert_bayer_fcc_to_pattern(src.fourcc);
    auto const q = bt::next_row_pattern(p);
    int const w = src.dim.width;
    shared::walk_rows(dst, src, [&](line_data const& rows, bool odd) { transform_line<Dst>(odd ? q : p, rows, w, context); });
}

constexpr auto bayer8_to_dst_neon =
    transform::detail::edge_table(32, by_edge_image_loop_neon<pixel_type::BGRA32>, by_edge_image_loop_neon<pixel_type::B8G8R8>);

} // namespace

dispatch::param_table get_Bayer8_to_dst_neon() { return bayer8_to_dst_neon; }

} // namespace img_filter::transform::by_edge

namespace img_filter::transform {

dispatch::param_kernel get_edge_bayer_to_dst_func_neon(img::img_type dst, img::img_type src)
{
    return dispatch::find_kernel(by_edge::get_Bayer8_to_dst_neon(), dst, src);
}

} // namespace img_filter::transform
