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
        store_bgra(p, std::uint32_t(c[2]), std::uint32_t(c[1]), std::uint32_t(c[0]));
    } else if constexpr (K == dst_kind::bgr4_16) {
        store_bgra(p, std::uint32_t(c[2] >> 8), std::uint32_t(c[1] >> 8), std::uint32_t(c[0] >> 8));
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

// Columns of a row are computed in their natural order: the weights repeat every two columns, so
// a block of `lanes` columns starting at an even column holds the weights of both phases in
// alternate lanes, and every loop over a row's columns runs at unit stride.
constexpr int lanes = 16;
constexpr int chunk = 128; // columns whose sums and values wait on the stack

// The weights w0 ... w5 and the offset of each channel, lane j holding those of phase p XOR (j & 1).
struct lane_weights {
    float w[3][7][lanes];
};

lane_weights make_lane_weights(mul_factors_for_by_arr const& f, int phase) noexcept
{
    lane_weights lw;
    for (int ch = 0; ch < 3; ++ch)
        for (int j = 0; j < lanes; ++j) {
            mul_factors_for_by const& ph = f.phases[phase ^ (j & 1)];
            for (int k = 0; k < 6; ++k)
                lw.w[ch][k][j] = ph.weight[ch][k];
            lw.w[ch][6][j] = ph.offset[ch];
        }
    return lw;
}

using block_values = int[3][chunk];

// Columns x0 ... x1 - 1 of one row (x0 even), `chunk` columns at a time: the six sums of every
// column (integers, converted once), then the three channels; out(x, n, values) takes the values
// of the n columns from x.
template <class Sample, class Out>
[[gnu::always_inline]] inline void compute_columns(source_window const& w, lane_weights const& lw, float limit, int x0,
                                                   int x1, Out&& out)
{
    alignas(64) float sums[6][chunk];
    alignas(64) block_values values;
    auto const r0 = w.rows[0], r1 = w.rows[1], r2 = w.rows[2], r3 = w.rows[3], r4 = w.rows[4];
    for (int xc = x0; xc < x1; xc += chunk) {
        int const n = std::min(chunk, x1 - xc);
        for (int i = 0; i < n; ++i) {
            int const x = xc + i;
            auto at = [&](std::uint8_t const* row, int dx) { return load<Sample>(row, x + dx); };
            sums[0][i] = float(at(r2, 0));
            sums[1][i] = float(at(r2, -1) + at(r2, 1));
            sums[2][i] = float(at(r2, -2) + at(r2, 2));
            sums[3][i] = float(at(r1, 0) + at(r3, 0));
            sums[4][i] = float(at(r1, -1) + at(r1, 1) + at(r3, -1) + at(r3, 1));
            sums[5][i] = float(at(r0, 0) + at(r4, 0));
        }
        int const blocks = (n + lanes - 1) / lanes;
        for (int i = n; i < blocks * lanes; ++i)
            for (auto& s : sums)
                s[i] = 0.f;
        for (int b = 0; b < blocks * lanes; b += lanes)
            for (int ch = 0; ch < 3; ++ch) {
                auto const& wt = lw.w[ch];
                for (int j = 0; j < lanes; ++j) {
                    int const i = b + j;
                    float const a = std::fma(wt[4][j], sums[4][i], (wt[0][j] * sums[0][i] + wt[1][j] * sums[1][i]) +
                                                                       (wt[2][j] * sums[2][i] + wt[3][j] * sums[3][i]));
                    float const v = a + std::fma(wt[5][j], sums[5][i], wt[6][j]);
                    values[ch][i] = int(std::min(std::max(0.f, v), limit)); // a NaN gives 0
                }
            }
        out(xc, n, values);
    }
}

template <class Sample, dst_kind K>
[[gnu::always_inline]] inline void transform_line(int width, source_window const& w, dst_rows const& d,
                                                  lane_weights const& lw, float limit)
{
    if (width < 6)
        return;
    // Pairs x < width - 3: the last computed column is width - 3.
    compute_columns<Sample>(w, lw, limit, 2, width - 2, [&](int x, int n, block_values const& v) __attribute__((always_inline)) {
        for (int i = 0; i < n; ++i) {
            int const c[3] = {v[0][i], v[1][i], v[2][i]};
            write_pixel<K>(d, x + i, c);
        }
    });
    copy_border_columns<K>(d, width);
}

template <class Sample, dst_kind K>
[[gnu::always_inline]] inline void run_matrix(img::img_descriptor const& dst, img::img_descriptor const& src,
                transform_params const& params, float max_value)
{
    auto const factors = by_matrix_impl::calc_by_mat_factors(params, dst.fourcc, max_value);
    int const p = img::by_transform::convert_bayer_fcc_to_pattern(src.fourcc);
    lane_weights const even_weights = make_lane_weights(factors, p), odd_weights = make_lane_weights(factors, p ^ 2);
    int const width = src.dim.width;
    walk_row_pairs(src, [&](int y, source_window const& even, source_window const& odd) __attribute__((always_inline)) {
        transform_line<Sample, K>(width, even, dst_row(dst, y, plane_count<K>), even_weights, max_value);
        transform_line<Sample, K>(width, odd, dst_row(dst, y + 1, plane_count<K>), odd_weights, max_value);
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
    lane_weights const even_weights = make_lane_weights(factors, p), odd_weights = make_lane_weights(factors, p ^ 2);
    std::uint16_t u_acc[yuv420_block_pairs];
    std::uint16_t v_acc[yuv420_block_pairs];
    walk_i420(dst, src, [&](source_window const& even, source_window const& odd, i420_rows const& rows, int x0, int x1)
                            __attribute__((always_inline)) {
        compute_columns<std::uint8_t>(even, even_weights, 255.f, x0, x1,
                                      [&](int x, int n, block_values const& v) __attribute__((always_inline)) {
                                          for (int i = 0; i < n; ++i)
                                              rows.y_even[x + i] = std::uint8_t(v[0][i]);
                                          int const k0 = (x - x0) / 2;
                                          for (int k = 0; k < n / 2; ++k) {
                                              u_acc[k0 + k] = std::uint16_t(v[1][2 * k] + v[1][2 * k + 1]);
                                              v_acc[k0 + k] = std::uint16_t(v[2][2 * k] + v[2][2 * k + 1]);
                                          }
                                      });
        compute_columns<std::uint8_t>(odd, odd_weights, 255.f, x0, x1,
                                      [&](int x, int n, block_values const& v) __attribute__((always_inline)) {
                                          for (int i = 0; i < n; ++i)
                                              rows.y_odd[x + i] = std::uint8_t(v[0][i]);
                                          int const k0 = (x - x0) / 2;
                                          for (int k = 0; k < n / 2; ++k) {
                                              rows.u[x / 2 + k] =
                                                  std::uint8_t((v[1][2 * k] + v[1][2 * k + 1] + u_acc[k0 + k] + 2) >> 2);
                                              rows.v[x / 2 + k] =
                                                  std::uint8_t((v[2][2 * k] + v[2][2 * k + 1] + v_acc[k0 + k] + 2) >> 2);
                                          }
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
