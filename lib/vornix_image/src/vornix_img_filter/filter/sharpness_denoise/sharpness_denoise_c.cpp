#include "vornix_img_filter/filter/sharpness_denoise/sharpness_denoise.h"

#include "vornix_img_filter/filter/sharpness_denoise/sharpness_denoise_frame.h"
#include "vornix_img_filter/filter/sharpness_denoise/sharpness_denoise_lanes.h"
#include "vornix_img_filter/filter/tools/yuv_factors.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace img_filter::filter::sharpness_denoise {

namespace detail {

namespace {

// |Dv| + |Dh| over the 3 x 3 ring around (x, centre row).
template <class T>
int gradient(window<T> const& win, int x) noexcept
{
    auto const a = [&win](int i) -> int { return win.at(1, i); };
    auto const c = [&win](int i) -> int { return win.at(2, i); };
    auto const b = [&win](int i) -> int { return win.at(3, i); };
    int const dv = (b(x - 1) + b(x) + b(x + 1)) - (a(x - 1) + a(x) + a(x + 1));
    int const dh = (a(x + 1) + c(x + 1) + b(x + 1)) - (a(x - 1) + c(x - 1) + b(x - 1));
    return std::abs(dv) + std::abs(dh);
}

// Multiplier of the 16-bit edge weight: 65537 / 2^32, a hair above 1 / 65535.
constexpr float edge_scale_y16 = 65537.f / 4294967296.f;

float edge_weight_y16(int grad) noexcept { return float(grad < 32768 ? 2 * grad : 65535) * edge_scale_y16; }

// 8-bit rows run in chunks through column terms, from which the 5 x 5 sum and the gradient of each
// sample are a few additions: the loops over them carry no dependence and vectorise, and the terms
// (8-bit samples: at most 1275, 765 and +-255) fit 16-bit lanes.
constexpr int chunk = 1024;
// Chunks are whole blocks of 64 columns (two 512-bit registers of 16-bit lanes), so that no vector
// loop ends in a scalar tail: a row's last block ends at column w - 3 and overlaps columns done
// before, which get the same bytes again (the destination is not the source). A scalar tail of up
// to 63 samples a row took a third of the time on 1920 x 1080.
constexpr int block = 64;

// fn(x0, n) over columns 2 to w - 3: n columns from x0 on.
template <class Fn>
void for_each_chunk(int w, Fn&& fn) noexcept
{
    int const end = w - 2;
    int x0 = 2;
    if (end - x0 < block) {
        if (end > x0)
            fn(x0, end - x0);
        return;
    }
    while (end - x0 >= block) {
        int const n = std::min(chunk, (end - x0) / block * block);
        fn(x0, n);
        x0 += n;
    }
    if (x0 < end)
        fn(end - block, block);
}

// Row i of a window from column x0 - 2 on: column term i belongs to column x0 - 2 + i.
inline std::uint8_t const* from(window<std::uint8_t> const& win, int row, int x0) noexcept
{
    return win.r[row] + x0 - 2;
}

// The 5 x 5 sum of sample k of a chunk (column term k + 2) from five-row sums.
inline std::uint16_t window_sum(std::uint16_t const* sum5, int k) noexcept
{
    return std::uint16_t(sum5[k] + sum5[k + 1] + sum5[k + 2] + sum5[k + 3] + sum5[k + 4]);
}

struct column_terms {
    std::uint16_t sum5[chunk + 4]; // five rows
    std::uint16_t sum3[chunk + 4]; // the three middle rows
    std::int16_t diff[chunk + 4];  // row below minus row above
};

// Columns x0 - 2 to x0 + n + 1.
void fill_column_terms(column_terms& c, window<std::uint8_t> const& win, int x0, int n) noexcept
{
    std::uint8_t const *r0 = from(win, 0, x0), *r1 = from(win, 1, x0), *r2 = from(win, 2, x0);
    std::uint8_t const *r3 = from(win, 3, x0), *r4 = from(win, 4, x0);
    for (int i = 0; i < n + 4; ++i) {
        auto const mid = std::uint16_t(r1[i] + r2[i] + r3[i]);
        c.sum3[i] = mid;
        c.sum5[i] = std::uint16_t(mid + r0[i] + r4[i]);
        c.diff[i] = std::int16_t(r3[i] - r1[i]);
    }
}

inline std::int16_t abs16(std::int16_t x) noexcept { return std::int16_t(std::abs(x)); }

// The luma rules are templates on the steps that run, so that each row loop is branch-free; the
// sum, the edge weight and the rule of a sample in one pass over the chunk, all in 16-bit lanes.
template <bool Denoise, bool Sharpen>
void luma_row_y8(std::uint8_t* d, window<std::uint8_t> const& win, int w, lane_factors const& f) noexcept
{
    column_terms c;
    for_each_chunk(w, [&](int x0, int n) {
        fill_column_terms(c, win, x0, n);
        std::uint8_t const* s = win.r[2] + x0;
        std::uint8_t* out = d + x0;
        for (int k = 0; k < n; ++k) {
            auto const dv = std::int16_t(c.diff[k + 1] + c.diff[k + 2] + c.diff[k + 3]);
            auto const dh = std::int16_t(c.sum3[k + 3] - c.sum3[k + 1]);
            // 2 x grad below 128, else 255.
            auto const grad = std::uint16_t(abs16(dv) + abs16(dh));
            auto const o = std::min(std::uint16_t(2 * grad), std::uint16_t(255));
            out[k] = std::uint8_t(apply_lanes<Denoise, Sharpen>(s[k], o, window_sum(c.sum5, k), f));
        }
    });
}

// Columns 2 to w - 3 of one row of the plain 5 x 5 mean of an 8-bit plane, sum / 25 truncated.
void average_row_y8(std::uint8_t* d, window<std::uint8_t> const& win, int w) noexcept
{
    std::uint16_t sum5[chunk + 4];
    for_each_chunk(w, [&](int x0, int n) {
        std::uint8_t const *r0 = from(win, 0, x0), *r1 = from(win, 1, x0), *r2 = from(win, 2, x0);
        std::uint8_t const *r3 = from(win, 3, x0), *r4 = from(win, 4, x0);
        for (int i = 0; i < n + 4; ++i)
            sum5[i] = std::uint16_t(r0[i] + r1[i] + r2[i] + r3[i] + r4[i]);
        std::uint8_t* out = d + x0;
        for (int k = 0; k < n; ++k)
            out[k] = std::uint8_t(div25(window_sum(sum5, k)));
    });
}

template <bool Denoise, bool Sharpen>
void luma_plane_y8(img::img_descriptor const& dst, img::img_descriptor const& src, lane_factors const& f) noexcept
{
    run_frame<std::uint8_t>(view_of(dst, 0), view_of(src, 0),
                            [&](std::uint8_t* d, window<std::uint8_t> const& win, int w) {
                                luma_row_y8<Denoise, Sharpen>(d, win, w, f);
                            });
}

// The 8-bit luma with every row loop inlined, so that the x86-64-v3 and -v4 copies vectorise them
// all (the v4 copy, 32 samples to a register, takes little more than half the time of the v3 one
// on 1920 x 1080).
[[gnu::flatten]] QV9_KERNEL_CLONES_WIDE void luma_y8(img::img_descriptor const& dst, img::img_descriptor const& src,
                                                     alg_params2 const& factors) noexcept
{
    bool const denoise = factors.denoise_gain != 0, sharpen = factors.sharpen_centre != 0;
    auto const f = lane_factors_of(factors);
    if (denoise && sharpen)
        luma_plane_y8<true, true>(dst, src, f);
    else if (denoise)
        luma_plane_y8<true, false>(dst, src, f);
    else if (sharpen)
        luma_plane_y8<false, true>(dst, src, f);
    else
        luma_plane_y8<false, false>(dst, src, f);
}

template <bool Denoise, bool Sharpen>
void luma_row_y16(std::uint8_t* d, window<std::uint16_t> const& win, int w, alg_params const& f) noexcept
{
    for (int x = 2; x < w - 2; ++x) {
        float const sum = float(sum_5x5(win, x));
        float const e = edge_weight_y16(gradient(win, x));
        float v = float(win.at(2, x));
        if constexpr (Denoise) {
            float wt = std::fma(1.f - e, f.denoise_gain, f.denoise_offset);
            wt = wt < 0.f ? 0.f : std::min(wt, 1.f);
            float const r = std::fma(-0.04f, sum, v);
            v = std::fma(-r, wt, v);
        }
        if constexpr (Sharpen) {
            float t = std::fma(f.sharpen_centre, v, -(f.sharpen_sum * sum));
            t = t < 0.f ? 0.f : std::min(t, 65535.f);
            v = std::fma(t - v, e, v);
        }
        // Clamped in float first: the conversion of an out-of-range value is undefined.
        img::raw_packing::store_sample(d, x, std::uint16_t(std::clamp(v, 0.f, 65535.f)));
    }
}

template <class T, class Row, class Factors>
void run_luma(img::img_descriptor const& dst, img::img_descriptor const& src, Factors const& f, bool denoise,
              bool sharpen, Row const (&rows)[2][2]) noexcept
{
    auto const row = rows[denoise][sharpen];
    run_frame<T>(view_of(dst, 0), view_of(src, 0),
                 [&](std::uint8_t* d, window<T> const& win, int w) { row(d, win, w, f); });
}

// Averages the planes the source fourcc names, a row at a time: plane 0 of a mono code, planes 1 and
// 2 of a planar YUV one.
template <class T, class Row>
void average_planes(img::img_descriptor const& dst, img::img_descriptor const& src, img::fourcc mono,
                    img::fourcc raw, img::fourcc yuv, Row row) noexcept
{
    if (apply_plane_5x5_avg_small_image(dst, src))
        return;
    if (src.fourcc == mono || src.fourcc == raw) {
        run_frame<T>(view_of(dst, 0), view_of(src, 0), row);
    } else if (src.fourcc == yuv) {
        for (int plane = 1; plane <= 2; ++plane)
            run_frame<T>(view_of(dst, plane), view_of(src, plane), row);
    }
}

} // namespace

int sharpness_denoise_y8_apply_c(int value, int edge, int sum, alg_params2 const& f) noexcept
{
    int v = value;
    if (f.denoise_gain != 0) {
        int const dn = std::clamp(f.denoise_offset + (255 - edge) * f.denoise_gain / 64, 0, 255);
        v = ((255 - dn) * v + dn * ((sum + 12) / 25)) / 255;
    }
    if (f.sharpen_centre != 0) {
        int t = f.sharpen_centre * v - f.sharpen_sum * sum;
        t = t < 0 ? 0 : std::min(t >> 12, 255);
        v = ((255 - edge) * v + edge * t) / 255;
    }
    return v;
}

void apply_y8_c_v0(img::img_descriptor const& dst, img::img_descriptor const& src, filter_params const& params) noexcept
{
    auto const f = calc_alg_params2_y8(params.denoise, params.sharpness);
    luma_y8(dst, src, f);
    finish_chroma(dst, src, params.denoise, apply_y8_plane_5x5_avg_c);
}

void apply_y16_c_v0(img::img_descriptor const& dst, img::img_descriptor const& src, filter_params const& params) noexcept
{
    using row_fn = void (*)(std::uint8_t*, window<std::uint16_t> const&, int, alg_params const&) noexcept;
    static constexpr row_fn rows[2][2] = {{luma_row_y16<false, false>, luma_row_y16<false, true>},
                                          {luma_row_y16<true, false>, luma_row_y16<true, true>}};
    auto const f = calc_alg_params(params.denoise, params.sharpness);
    run_luma<std::uint16_t>(dst, src, f, f.denoise_gain != 0.f, f.sharpen_centre != 0.f, rows);
    finish_chroma(dst, src, params.denoise, apply_y16_plane_5x5_avg_c);
}

[[gnu::flatten]] QV9_KERNEL_CLONES_WIDE void apply_y8_plane_5x5_avg_c(img::img_descriptor dst, img::img_descriptor src) noexcept
{
    average_planes<std::uint8_t>(dst, src, img::fourcc::Y800, img::fourcc::RAW1, img::fourcc::YU8p, average_row_y8);
}

void apply_y16_plane_5x5_avg_c(img::img_descriptor dst, img::img_descriptor src) noexcept
{
    average_planes<std::uint16_t>(dst, src, img::fourcc::Y16, img::fourcc::RAW2, img::fourcc::YUGp,
                                  average_row<std::uint16_t>);
}

} // namespace detail

dispatch::sharpness_kernel get_sharpness_denoise_c(img::img_type const& dst, img::img_type const& src) noexcept
{
    if (dst.fourcc != src.fourcc || dst.dim != src.dim)
        return nullptr;
    switch (src.fourcc) {
    case img::fourcc::Y800:
    case img::fourcc::YU8p:
        return detail::apply_y8_c_v0;
    case img::fourcc::Y16:
    case img::fourcc::YUGp:
        return detail::apply_y16_c_v0;
    default:
        return nullptr;
    }
}

} // namespace img_filter::filter::sharpness_denoise
