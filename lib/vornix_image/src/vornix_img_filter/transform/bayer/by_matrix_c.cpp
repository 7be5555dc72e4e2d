#include "vornix_img_filter/transform/bayer/by_matrix.h"

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_filter/filter/by_matrix_factors/by_matrix_factors.h"
#include "vornix_img_filter/transform/bayer/demosaic_rows.h"
#include "vornix_img_filter/transform/bayer/demosaic_table.h"
#include "vornix_img_lib/bayer_pattern.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace img_filter::transform::by_matrix {
namespace {

using by_matrix_impl::mul_factors_for_by;
using by_matrix_impl::mul_factors_for_by_arr;
using img::fourcc;

using namespace shared;

template <class Sample>
[[gnu::always_inline]] inline int load(std::uint8_t const* row, int x) noexcept
{
    Sample v;
    std::memcpy(&v, row + std::size_t(x) * sizeof(Sample), sizeof(Sample));
    return v;
}

[[gnu::always_inline]] inline void store16(std::uint8_t* p, int v) noexcept
{
    auto const w = std::uint16_t(v);
    std::memcpy(p, &w, 2);
}

template <dst_kind K>
[[gnu::always_inline]] inline void write_pixel(dst_rows const& d, int x, int const c[3]) noexcept
{
    std::uint8_t* p = d.planes[0] + std::size_t(x) * pixel_bytes<K>;
    if constexpr (K == dst_kind::bgr3) {
        p[0] = std::uint8_t(c[2]), p[1] = std::uint8_t(c[1]), p[2] = std::uint8_t(c[0]);
    } else if constexpr (K == dst_kind::bgr4_8) {
        p[0] = std::uint8_t(c[2]), p[1] = std::uint8_t(c[1]), p[2] = std::uint8_t(c[0]), p[3] = 255;
    } else if constexpr (K == dst_kind::bgr4_16) {
        p[0] = std::uint8_t(c[2] >> 8), p[1] = std::uint8_t(c[1] >> 8), p[2] = std::uint8_t(c[0] >> 8), p[3] = 255;
    } else if constexpr (K == dst_kind::rgb6) {
        store16(p, c[2]), store16(p + 2, c[1]), store16(p + 4, c[0]), store16(p + 6, 65535);
    } else if constexpr (K == dst_kind::yuv8p) {
        for (int i = 0; i < 3; ++i)
            d.planes[i][x] = std::uint8_t(c[i]);
    } else if constexpr (K == dst_kind::yuv16p) {
        for (int i = 0; i < 3; ++i)
            store16(d.planes[i] + 2 * x, c[i]);
    } else {
        store16(p, c[0]);
    }
}

// Pixels x0, x0 + 1, ... of one row up to (not including) x1, x0 even, x1 even; the first of each
// pair has phase p. Calls out(x, c[3]) for every pixel. Even and odd columns run as separate
// contiguous passes over a chunk, each with its phase's weights: the sums first (integers,
// converted once), then the channels.
template <class Sample, class Out>
[[gnu::always_inline]] inline void compute_pairs(source_window const& w, int phase, mul_factors_for_by_arr const& f,
                                                 float limit, int x0, int x1, Out&& out)
{
    constexpr int chunk = 64;
    float sums[2][6][chunk];
    int values[2][3][chunk];
    for (int xc = x0; xc < x1; xc += 2 * chunk) {
        int const n = std::min(chunk, (x1 - xc) / 2);
        for (int odd = 0; odd < 2; ++odd) {
            auto const r0 = w.rows[0], r1 = w.rows[1], r2 = w.rows[2], r3 = w.rows[3], r4 = w.rows[4];
            for (int i = 0; i < n; ++i) {
                int const x = xc + 2 * i + odd;
                auto at = [&](std::uint8_t const* row, int dx) { return load<Sample>(row, x + dx); };
                sums[odd][0][i] = float(at(r2, 0));
                sums[odd][1][i] = float(at(r2, -1) + at(r2, 1));
                sums[odd][2][i] = float(at(r2, -2) + at(r2, 2));
                sums[odd][3][i] = float(at(r1, 0) + at(r3, 0));
                sums[odd][4][i] = float(at(r1, -1) + at(r1, 1) + at(r3, -1) + at(r3, 1));
                sums[odd][5][i] = float(at(r0, 0) + at(r4, 0));
            }
            mul_factors_for_by const& ph = f.phases[phase ^ odd];
            for (int ch = 0; ch < 3; ++ch) {
                float const w0 = ph.weight[ch][0], w1 = ph.weight[ch][1], w2 = ph.weight[ch][2];
                float const w3 = ph.weight[ch][3], w4 = ph.weight[ch][4], w5 = ph.weight[ch][5];
                float const o = ph.offset[ch];
                auto const& s = sums[odd];
                for (int i = 0; i < n; ++i) {
                    float const a = std::fma(w4, s[4][i], (w0 * s[0][i] + w1 * s[1][i]) + (w2 * s[2][i] + w3 * s[3][i]));
                    float const v = a + std::fma(w5, s[5][i], o);
                    values[odd][ch][i] = v > 0.f ? int(std::min(v, limit)) : 0;
                }
            }
        }
        for (int i = 0; i < n; ++i)
            for (int odd = 0; odd < 2; ++odd) {
                int const c[3] = {values[odd][0][i], values[odd][1][i], values[odd][2][i]};
                out(xc + 2 * i + odd, c);
            }
    }
}

template <class Sample, dst_kind K>
[[gnu::always_inline]] inline void transform_line(int phase, int width, source_window const& w, dst_rows const& d,
                                             mul_factors_for_by_arr const& f, float limit)
{
    if (width < 6)
        return;
    // Pairs x < width - 3: the last computed column is width - 3.
    compute_pairs<Sample>(w, phase, f, limit, 2, width - 2,
                          [&](int x, int const c[3]) __attribute__((always_inline)) { write_pixel<K>(d, x, c); });
    copy_border_columns<K>(d, width);
}

template <class Sample, dst_kind K>
[[gnu::always_inline]] inline void run_matrix(img::img_descriptor const& dst, img::img_descriptor const& src,
                transform_params const& params, float max_value)
{
    auto const factors = by_matrix_impl::calc_by_mat_factors(params, dst.fourcc, max_value);
    int const p = img::by_transform::convert_bayer_fcc_to_pattern(src.fourcc);
    int const width = src.dim.width;
    walk_row_pairs(src, [&](int y, source_window const& even, source_window const& odd) __attribute__((always_inline)) {
        transform_line<Sample, K>(p, width, even, dst_row(dst, y, plane_count<K>), factors, max_value);
        transform_line<Sample, K>(p ^ 2, width, odd, dst_row(dst, y + 1, plane_count<K>), factors, max_value);
    });
}

QV9_KERNEL_CLONES void transform_by16_to_dst_by_mtx_c(img::img_descriptor const& dst, img::img_descriptor const& src,
                                                      transform_params const& params)
{
    with_dst_kind<true>(dst.fourcc, [&]<dst_kind K>(kind_constant<K>) __attribute__((always_inline)) {
        run_matrix<std::uint16_t, K>(dst, src, params, 65535.f);
    });
}

QV9_KERNEL_CLONES void transform_by8_to_dst_by_mtx_c(img::img_descriptor const& dst, img::img_descriptor const& src,
                                                     transform_params const& params)
{
    with_dst_kind<false>(dst.fourcc, [&]<dst_kind K>(kind_constant<K>) __attribute__((always_inline)) {
        run_matrix<std::uint8_t, K>(dst, src, params, 255.f);
    });
}

// "I420": Y of both rows of a pair at full resolution; chroma of the pair's 2 x 2 blocks as the
// rounded mean of the four clamped values. The even row's sums U(x) + U(x+1) wait in stack blocks
// for the odd row, block by block; the border columns follow once both rows are done.
QV9_KERNEL_CLONES void transform_by8_to_YUV420_planar_by_mtx_c(img::img_descriptor const& dst,
                                                               img::img_descriptor const& src,
                                                               transform_params const& params)
{
    auto const factors = by_matrix_impl::calc_by_mat_factors(params, fourcc::I420, 255.f);
    int const p = img::by_transform::convert_bayer_fcc_to_pattern(src.fourcc);
    std::uint16_t u_acc[yuv420_block_pairs];
    std::uint16_t v_acc[yuv420_block_pairs];
    walk_i420(dst, src, [&](source_window const& even, source_window const& odd, i420_rows const& rows, int x0, int x1)
                            __attribute__((always_inline)) {
        compute_pairs<std::uint8_t>(even, p, factors, 255.f, x0, x1, [&](int x, int const c[3]) __attribute__((always_inline)) {
            rows.y_even[x] = std::uint8_t(c[0]);
            int const k = (x - x0) >> 1;
            if ((x & 1) == 0) {
                u_acc[k] = std::uint16_t(c[1]);
                v_acc[k] = std::uint16_t(c[2]);
            } else {
                u_acc[k] = std::uint16_t(u_acc[k] + c[1]);
                v_acc[k] = std::uint16_t(v_acc[k] + c[2]);
            }
        });
        int u_pair = 0, v_pair = 0;
        compute_pairs<std::uint8_t>(odd, p ^ 2, factors, 255.f, x0, x1, [&](int x, int const c[3]) __attribute__((always_inline)) {
            rows.y_odd[x] = std::uint8_t(c[0]);
            if ((x & 1) == 0) {
                u_pair = c[1];
                v_pair = c[2];
                return;
            }
            int const k = (x - x0) >> 1;
            rows.u[x >> 1] = std::uint8_t((u_pair + c[1] + u_acc[k] + 2) >> 2);
            rows.v[x >> 1] = std::uint8_t((v_pair + c[2] + v_acc[k] + 2) >> 2);
        });
    });
}

constexpr auto bayer16_to_dst_c = detail::demosaic_table<4, 4>(
    {fourcc::YUGp, fourcc::BGR4, fourcc::RGB6, fourcc::Y16}, detail::bayer16_codes, 8, 4, transform_by16_to_dst_by_mtx_c);
constexpr auto bayer8_to_dst_c = detail::demosaic_table<3, 4>({fourcc::YU8p, fourcc::BGR4, fourcc::BGR3},
                                                              detail::bayer8_codes, 8, 4, transform_by8_to_dst_by_mtx_c);
constexpr auto bayer8_to_i420_c = detail::demosaic_table<1, 4>({fourcc::I420}, detail::bayer8_codes, 8, 4,
                                                               transform_by8_to_YUV420_planar_by_mtx_c);

} // namespace

dispatch::param_table get_Bayer16_to_dst_c() { return bayer16_to_dst_c; }
dispatch::param_table get_Bayer8_to_dst_c() { return bayer8_to_dst_c; }
dispatch::param_table get_Bayer8_to_YUV420_planar_c() { return bayer8_to_i420_c; }

} // namespace img_filter::transform::by_matrix

namespace img_filter::transform {

dispatch::param_kernel get_mtx_bayer_to_dst_c_func(img::img_type dst, img::img_type src)
{
    return detail::find_in_tables({by_matrix::get_Bayer16_to_dst_c(), by_matrix::get_Bayer8_to_dst_c(),
                                   by_matrix::get_Bayer8_to_YUV420_planar_c()},
                                  dst, src);
}

} // namespace img_filter::transform
