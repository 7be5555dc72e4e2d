// NEON matrix demosaic: blocks of eight pixels share the six sums (formed in integers, converted
// once) and compute each channel as one fused chain with the factors of the row's two phases
// interleaved in the lanes. Bayer 8 rows step by 16 pixels, Bayer 16 rows by 8, from column 2; the
// last step ends at column width - 3, overlapping the one before. The minimum widths (32, "I420"
// 36) keep every step inside the row.

#include "vornix_img_filter/transform/bayer/by_matrix.h"

#include "vornix_img_filter/filter/by_matrix_factors/by_matrix_factors.h"
#include "vornix_img_filter/transform/bayer/demosaic_rows.h"
#include "vornix_img_filter/transform/bayer/demosaic_table.h"
#include "vornix_img_filter/transform/yuv/yuv_layouts.h"
#include "vornix_img_lib/bayer_pattern.h"
#include "vornix_img_lib/neon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace img_filter::transform::by_matrix {
namespace {

using by_matrix_impl::mul_factors_for_by_arr;
using img::fourcc;
using namespace shared;

// One phase's factors, each vector holding the factor of phase p and of p XOR 1 in the lanes
// p, p XOR 1, p, p XOR 1: channel 0 w0 ... w5, channel 1 w0 ... w5, channel 2 w0 ... w5, then the
// offsets of channels 0, 1, 2.
struct by_matrix_factors_neon {
    float32x4_t v[21];
};
using neon_factor_records = std::array<by_matrix_factors_neon, 4>;

neon_factor_records make_neon_factors(mul_factors_for_by_arr const& f) noexcept
{
    neon_factor_records records;
    for (int p = 0; p < 4; ++p) {
        auto const& first = f.phases[p];
        auto const& second = f.phases[p ^ 1];
        auto interleave = [](float a, float b) {
            float const lanes[4] = {a, b, a, b};
            return vld1q_f32(lanes);
        };
        for (int ch = 0; ch < 3; ++ch) {
            for (int i = 0; i < 6; ++i)
                records[std::size_t(p)].v[6 * ch + i] = interleave(first.weight[ch][i], second.weight[ch][i]);
            records[std::size_t(p)].v[18 + ch] = interleave(first.offset[ch], second.offset[ch]);
        }
    }
    return records;
}

// acc + w * s in one rounding. SIMDe without FMA hardware would round twice: there each lane goes
// through std::fma, so the SIMDe build computes the bytes of the native one.
inline float32x4_t fused(float32x4_t acc, float32x4_t w, float32x4_t s) noexcept
{
#if defined(QV9_NEON_VIA_SIMDE) && !defined(__FMA__)
    float a[4], b[4], c[4];
    vst1q_f32(a, acc), vst1q_f32(b, w), vst1q_f32(c, s);
    for (int i = 0; i < 4; ++i)
        a[i] = std::fma(b[i], c[i], a[i]);
    return vld1q_f32(a);
#else
    return vfmaq_f32(acc, w, s);
#endif
}

// Eight samples from column x as 16-bit lanes.
template <class Sample>
inline uint16x8_t load8(std::uint8_t const* row, int x) noexcept
{
    if constexpr (sizeof(Sample) == 1)
        return vmovl_u8(vld1_u8(row + x));
    else
        return img::neon::load_u16x8(row + 2 * x);
}

struct pair_sum {
    uint32x4_t half[2];
};

inline pair_sum add_pair(uint16x8_t a, uint16x8_t b) noexcept
{
    return {{vaddl_u16(vget_low_u16(a), vget_low_u16(b)), vaddl_u16(vget_high_u16(a), vget_high_u16(b))}};
}

// The channel values of eight pixels from column x (x even), clamped to 0 ... limit.
struct block_values {
    uint16x8_t ch[3];
};

template <class Sample>
inline block_values compute_block(source_window const& w, int x, by_matrix_factors_neon const& f,
                                  int32x4_t limit) noexcept
{
    auto at = [&](int row, int dx) { return load8<Sample>(w.rows[row], x + dx); };
    uint16x8_t const centre = at(2, 0);
    pair_sum const diagonals_above = add_pair(at(1, -1), at(1, 1));
    pair_sum const diagonals_below = add_pair(at(3, -1), at(3, 1));
    pair_sum const sums[6] = {
        {{vmovl_u16(vget_low_u16(centre)), vmovl_u16(vget_high_u16(centre))}},
        add_pair(at(2, -1), at(2, 1)),
        add_pair(at(2, -2), at(2, 2)),
        add_pair(at(1, 0), at(3, 0)),
        {{vaddq_u32(diagonals_above.half[0], diagonals_below.half[0]),
          vaddq_u32(diagonals_above.half[1], diagonals_below.half[1])}},
        add_pair(at(0, 0), at(4, 0)),
    };
    int32x4_t const zero = vdupq_n_s32(0);
    block_values out;
    uint16x4_t halves[3][2];
    for (int h = 0; h < 2; ++h) {
        float32x4_t s[6];
        for (int i = 0; i < 6; ++i)
            s[i] = vcvtq_f32_u32(sums[i].half[h]);
        for (int ch = 0; ch < 3; ++ch) {
            float32x4_t const* wt = f.v + 6 * ch;
            float32x4_t v = f.v[18 + ch];
            v = fused(v, wt[0], s[0]);
            v = fused(v, wt[2], s[2]);
            v = fused(v, wt[1], s[1]);
            v = fused(v, wt[3], s[3]);
            v = fused(v, wt[4], s[4]);
            v = fused(v, wt[5], s[5]);
            int32x4_t const clamped = vminq_s32(vmaxq_s32(vcvtq_s32_f32(v), zero), limit);
            halves[ch][h] = vqmovun_s32(clamped);
        }
    }
    for (int ch = 0; ch < 3; ++ch)
        out.ch[ch] = vcombine_u16(halves[ch][0], halves[ch][1]);
    return out;
}

inline uint8x16_t bytes_of(uint16x8_t lo, uint16x8_t hi) noexcept { return vcombine_u8(vmovn_u16(lo), vmovn_u16(hi)); }

// Pixels 2 ... width - 3 of one row in steps, then the border columns.
template <class Sample, dst_kind K>
void transform_line(int width, source_window const& w, dst_rows const& d, by_matrix_factors_neon const& f)
{
    constexpr bool wide = sizeof(Sample) == 2;
    int32x4_t const limit = vdupq_n_s32(wide ? 65535 : 255);
    constexpr int step = wide ? 8 : 16;
    yuv::detail::for_each_step<step>(width - 4, [&](int offset) {
        int const x = 2 + offset;
        if constexpr (wide) {
            block_values const c = compute_block<Sample>(w, x, f, limit);
            if constexpr (K == dst_kind::yuv16p) {
                for (int p = 0; p < 3; ++p)
                    img::neon::store(d.planes[p] + 2 * x, c.ch[p]);
            } else if constexpr (K == dst_kind::rgb6) {
                img::neon::store(d.planes[0] + 8 * x, uint16x8x4_t{{c.ch[2], c.ch[1], c.ch[0], vdupq_n_u16(65535)}});
            } else if constexpr (K == dst_kind::bgr4_16) {
                vst4_u8(d.planes[0] + 4 * x, (uint8x8x4_t{{vshrn_n_u16(c.ch[2], 8), vshrn_n_u16(c.ch[1], 8),
                                                            vshrn_n_u16(c.ch[0], 8), vdup_n_u8(255)}}));
            } else {
                img::neon::store(d.planes[0] + 2 * x, c.ch[0]);
            }
        } else {
            block_values const lo = compute_block<Sample>(w, x, f, limit);
            block_values const hi = compute_block<Sample>(w, x + 8, f, limit);
            uint8x16_t const c0 = bytes_of(lo.ch[0], hi.ch[0]);
            uint8x16_t const c1 = bytes_of(lo.ch[1], hi.ch[1]);
            uint8x16_t const c2 = bytes_of(lo.ch[2], hi.ch[2]);
            if constexpr (K == dst_kind::yuv8p) {
                vst1q_u8(d.planes[0] + x, c0);
                vst1q_u8(d.planes[1] + x, c1);
                vst1q_u8(d.planes[2] + x, c2);
            } else if constexpr (K == dst_kind::bgr4_8) {
                vst4q_u8(d.planes[0] + 4 * x, (uint8x16x4_t{{c2, c1, c0, vdupq_n_u8(255)}}));
            } else {
                vst3q_u8(d.planes[0] + 3 * x, (uint8x16x3_t{{c2, c1, c0}}));
            }
        }
    });
    copy_border_columns<K>(d, width);
}

// The row walk with the factor records of the even rows' and the odd rows' first phases.
template <class Sample, dst_kind K>
void by_mat_image_loop(img::img_descriptor const& dst, img::img_descriptor const& src, neon_factor_records const& f)
{
    int const p = img::by_transform::convert_bayer_fcc_to_pattern(src.fourcc);
    int const width = src.dim.width;
    walk_row_pairs(src, [&](int y, source_window const& even, source_window const& odd) {
        transform_line<Sample, K>(width, even, dst_row(dst, y, plane_count<K>), f[std::size_t(p)]);
        transform_line<Sample, K>(width, odd, dst_row(dst, y + 1, plane_count<K>), f[std::size_t(p ^ 2)]);
    });
}

template <bool Wide>
void run_matrix(img::img_descriptor const& dst, img::img_descriptor const& src, transform_params const& params)
{
    using Sample = std::conditional_t<Wide, std::uint16_t, std::uint8_t>;
    auto const factors =
        make_neon_factors(by_matrix_impl::calc_by_mat_factors(params, dst.fourcc, Wide ? 65535.f : 255.f));
    with_dst_kind<Wide>(dst.fourcc, [&]<dst_kind K>(kind_constant<K>) {
        by_mat_image_loop<Sample, K>(dst, src, factors);
    });
}

void transform_by16_to_dst_by_mtx_neonv8_v0(img::img_descriptor const& dst, img::img_descriptor const& src,
                                            transform_params const& params)
{
    run_matrix<true>(dst, src, params);
}

void transform_by8_to_dst_by_mtx_neonv8_v0(img::img_descriptor const& dst, img::img_descriptor const& src,
                                           transform_params const& params)
{
    run_matrix<false>(dst, src, params);
}

// "I420": 16 pixels per step of a block. The even row stores Y and its chroma pair sums in the
// block's stack accumulators (a store, so an overlapping step rewrites the same sums); the odd row
// stores Y and the truncated mean of each 2 x 2 block. A block shorter than a step starts its steps
// before its first column: the accumulators are indexed from where the steps start.
void transform_by8_to_YUV420_planar_by_mtx_neon(img::img_descriptor const& dst, img::img_descriptor const& src,
                                                transform_params const& params)
{
    auto const f = make_neon_factors(by_matrix_impl::calc_by_mat_factors(params, fourcc::I420, 255.f));
    int const p = img::by_transform::convert_bayer_fcc_to_pattern(src.fourcc);
    int32x4_t const limit = vdupq_n_s32(255);
    std::uint16_t u_acc[yuv420_block_pairs];
    std::uint16_t v_acc[yuv420_block_pairs];
    walk_i420(dst, src, [&](source_window const& even, source_window const& odd, i420_rows const& rows, int x0, int x1) {
        int const first = std::min(x0, x1 - 16);
        auto steps = [&](auto&& step) { yuv::detail::for_each_step<16>(x1 - first, [&](int k) { step(first + k); }); };
        auto luma_and_pair_sums = [&](source_window const& w, by_matrix_factors_neon const& factors, std::uint8_t* y_row,
                                      int x, uint16x8_t& u, uint16x8_t& v) {
            block_values const lo = compute_block<std::uint8_t>(w, x, factors, limit);
            block_values const hi = compute_block<std::uint8_t>(w, x + 8, factors, limit);
            vst1q_u8(y_row + x, bytes_of(lo.ch[0], hi.ch[0]));
            u = vpaddlq_u8(bytes_of(lo.ch[1], hi.ch[1]));
            v = vpaddlq_u8(bytes_of(lo.ch[2], hi.ch[2]));
        };
        steps([&](int x) {
            uint16x8_t u, v;
            luma_and_pair_sums(even, f[std::size_t(p)], rows.y_even, x, u, v);
            vst1q_u16(u_acc + (x - first) / 2, u);
            vst1q_u16(v_acc + (x - first) / 2, v);
        });
        steps([&](int x) {
            uint16x8_t u, v;
            luma_and_pair_sums(odd, f[std::size_t(p ^ 2)], rows.y_odd, x, u, v);
            u = vaddq_u16(u, vld1q_u16(u_acc + (x - first) / 2));
            v = vaddq_u16(v, vld1q_u16(v_acc + (x - first) / 2));
            vst1_u8(rows.u + x / 2, vshrn_n_u16(u, 2));
            vst1_u8(rows.v + x / 2, vshrn_n_u16(v, 2));
        });
    });
}

constexpr auto bayer16_to_dst_neon =
    transform::detail::demosaic_table<4, 4>({fourcc::YUGp, fourcc::RGB6, fourcc::BGR4, fourcc::Y16},
                                            transform::detail::bayer16_codes, 32, 4,
                                            transform_by16_to_dst_by_mtx_neonv8_v0);
constexpr auto bayer8_to_dst_neon = transform::detail::demosaic_table<3, 4>(
    {fourcc::YU8p, fourcc::BGR4, fourcc::BGR3}, transform::detail::bayer8_codes, 32, 4,
    transform_by8_to_dst_by_mtx_neonv8_v0);
constexpr auto bayer8_to_i420_neon = transform::detail::demosaic_table<1, 4>(
    {fourcc::I420}, transform::detail::bayer8_codes, 36, 4, transform_by8_to_YUV420_planar_by_mtx_neon);

} // namespace

dispatch::param_table get_Bayer16_to_dst_neon() { return bayer16_to_dst_neon; }
dispatch::param_table get_Bayer8_to_dst_neon() { return bayer8_to_dst_neon; }
dispatch::param_table get_Bayer8_to_YUV420_planar_neon() { return bayer8_to_i420_neon; }

} // namespace img_filter::transform::by_matrix

namespace img_filter::transform {

dispatch::param_kernel get_mtx_bayer_to_dst_func_neon(img::img_type dst, img::img_type src)
{
    return detail::find_in_tables({by_matrix::get_Bayer16_to_dst_neon(), by_matrix::get_Bayer8_to_dst_neon(),
                                   by_matrix::get_Bayer8_to_YUV420_planar_neon()},
                                  dst, src);
}

} // namespace img_filter::transform
