#include "vornix_img_filter/transform/bayer/by_matrix.h"

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_filter/filter/by_matrix_factors/by_matrix_factors.h"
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

// Five source rows, y-2 ... y+2, of the row being computed.
struct source_window {
    std::uint8_t const* rows[5];
};

// The row walk shared by every matrix kernel: rows in pairs (y even, y + 1), each row with its
// five-row window; a row outside the image is the nearest row of the same phase unless the
// stripe flags say the rows above (1) or below (2) are valid.
template <class PairFn>
[[gnu::always_inline]] inline void walk_row_pairs(img::img_descriptor const& src, PairFn&& pair)
{
    int const h = src.dim.height;
    auto row = [&](int y) { return src.planes[0].data + std::ptrdiff_t(y) * src.planes[0].pitch; };
    auto window = [&](int a, int b, int c, int d, int e) { return source_window{{row(a), row(b), row(c), row(d), row(e)}}; };
    int start = 0;
    if (!(src.flags & img::img_descriptor::rows_above_valid)) {
        pair(0, window(0, 1, 0, 1, 2), window(1, 0, 1, 2, 3));
        start = 2;
    }
    bool const below = src.flags & img::img_descriptor::rows_below_valid;
    int const end = below ? h : h - 2;
    for (int y = start; y < end; y += 2)
        pair(y, window(y - 2, y - 1, y, y + 1, y + 2), window(y - 1, y, y + 1, y + 2, y + 3));
    if (!below)
        pair(h - 2, window(h - 4, h - 3, h - 2, h - 1, h - 2), window(h - 3, h - 2, h - 1, h - 2, h - 1));
}

template <class Sample>
[[gnu::always_inline]] inline int load(std::uint8_t const* row, int x) noexcept
{
    Sample v;
    std::memcpy(&v, row + std::size_t(x) * sizeof(Sample), sizeof(Sample));
    return v;
}

// Destination layouts of the matrix kernels.
enum class dst_kind { bgr3, bgr4_8, bgr4_16, rgb6, yuv8p, yuv16p, y16 };

// Destination row y: plane pointers (interleaved layouts use the first).
struct dst_rows {
    std::uint8_t* planes[3];
};

[[gnu::always_inline]] inline dst_rows dst_row(img::img_descriptor const& dst, int y, int plane_count) noexcept
{
    dst_rows r{};
    for (int p = 0; p < plane_count; ++p)
        r.planes[p] = dst.planes[std::size_t(p)].data + std::ptrdiff_t(y) * dst.planes[std::size_t(p)].pitch;
    return r;
}

template <dst_kind K>
constexpr int plane_count = (K == dst_kind::yuv8p || K == dst_kind::yuv16p) ? 3 : 1;

template <dst_kind K>
constexpr int pixel_bytes = K == dst_kind::bgr3 ? 3 : K == dst_kind::bgr4_8 || K == dst_kind::bgr4_16 ? 4
                            : K == dst_kind::rgb6                                                   ? 8
                            : K == dst_kind::yuv16p || K == dst_kind::y16                            ? 2
                                                                                                     : 1;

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

// Columns 0 and 1 repeat column 2, columns w - 2 and w - 1 repeat column w - 3, in every plane.
template <int Bytes>
[[gnu::always_inline]] inline void copy_border_columns(std::uint8_t* row, int w) noexcept
{
    std::uint8_t* const px = row;
    std::memcpy(px, px + 2 * Bytes, Bytes);
    std::memcpy(px + Bytes, px + 2 * Bytes, Bytes);
    std::memcpy(px + std::size_t(w - 2) * Bytes, px + std::size_t(w - 3) * Bytes, Bytes);
    std::memcpy(px + std::size_t(w - 1) * Bytes, px + std::size_t(w - 3) * Bytes, Bytes);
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

// The last column a pair loop computes ends at width - 3 (pairs x < width - 3).
constexpr int pair_end(int width) noexcept { return width - 2; }

template <class Sample, dst_kind K>
[[gnu::always_inline]] inline void transform_line(int phase, int width, source_window const& w, dst_rows const& d,
                                             mul_factors_for_by_arr const& f, float limit)
{
    if (width < 6)
        return;
    compute_pairs<Sample>(w, phase, f, limit, 2, pair_end(width), [&](int x, int const c[3]) __attribute__((always_inline)) { write_pixel<K>(d, x, c); });
    for (int p = 0; p < plane_count<K>; ++p)
        copy_border_columns<pixel_bytes<K>>(d.planes[p], width);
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
    switch (dst.fourcc) {
    case fourcc::YUGp: return run_matrix<std::uint16_t, dst_kind::yuv16p>(dst, src, params, 65535.f);
    case fourcc::BGR4: return run_matrix<std::uint16_t, dst_kind::bgr4_16>(dst, src, params, 65535.f);
    case fourcc::RGB6: return run_matrix<std::uint16_t, dst_kind::rgb6>(dst, src, params, 65535.f);
    case fourcc::Y16: return run_matrix<std::uint16_t, dst_kind::y16>(dst, src, params, 65535.f);
    default: return;
    }
}

QV9_KERNEL_CLONES void transform_by8_to_dst_by_mtx_c(img::img_descriptor const& dst, img::img_descriptor const& src,
                                                     transform_params const& params)
{
    switch (dst.fourcc) {
    case fourcc::YU8p: return run_matrix<std::uint8_t, dst_kind::yuv8p>(dst, src, params, 255.f);
    case fourcc::BGR4: return run_matrix<std::uint8_t, dst_kind::bgr4_8>(dst, src, params, 255.f);
    case fourcc::BGR3: return run_matrix<std::uint8_t, dst_kind::bgr3>(dst, src, params, 255.f);
    default: return;
    }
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
    int const width = src.dim.width;
    int const cw = width / 2;
    auto plane_row = [&](int plane, int y) {
        auto const& pl = dst.planes[std::size_t(plane)];
        return pl.data + std::ptrdiff_t(y) * pl.pitch;
    };
    walk_row_pairs(src, [&](int y, source_window const& even, source_window const& odd) __attribute__((always_inline)) {
        std::uint8_t* const y_even = plane_row(0, y);
        std::uint8_t* const y_odd = plane_row(0, y + 1);
        std::uint8_t* const u_row = plane_row(1, y / 2);
        std::uint8_t* const v_row = plane_row(2, y / 2);
        std::uint16_t u_acc[yuv420_block_pairs];
        std::uint16_t v_acc[yuv420_block_pairs];
        for (int x0 = 2; x0 < pair_end(width); x0 += 2 * yuv420_block_pairs) {
            int const x1 = std::min(x0 + 2 * yuv420_block_pairs, pair_end(width));
            compute_pairs<std::uint8_t>(even, p, factors, 255.f, x0, x1, [&](int x, int const c[3]) __attribute__((always_inline)) {
                y_even[x] = std::uint8_t(c[0]);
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
                y_odd[x] = std::uint8_t(c[0]);
                if ((x & 1) == 0) {
                    u_pair = c[1];
                    v_pair = c[2];
                    return;
                }
                int const k = (x - x0) >> 1;
                u_row[x >> 1] = std::uint8_t((u_pair + c[1] + u_acc[k] + 2) >> 2);
                v_row[x >> 1] = std::uint8_t((v_pair + c[2] + v_acc[k] + 2) >> 2);
            });
        }
        copy_border_columns<1>(y_even, width);
        copy_border_columns<1>(y_odd, width);
        copy_border_columns<1>(u_row, cw);
        copy_border_columns<1>(v_row, cw);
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
    for (auto table : {by_matrix::get_Bayer16_to_dst_c(), by_matrix::get_Bayer8_to_dst_c(),
                       by_matrix::get_Bayer8_to_YUV420_planar_c()})
        if (auto kernel = dispatch::find_kernel(table, dst, src))
            return kernel;
    return nullptr;
}

} // namespace img_filter::transform
