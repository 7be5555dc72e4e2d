#include "vornix_img_filter/transform/bayer/by_matrix.h"

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_filter/filter/by_matrix_factors/by_matrix_factors.h"
#include "vornix_img_filter/transform/bayer/demosaic_rows.h"
#include "vornix_img_filter/transform/bayer/demosaic_table.h"
#include "vornix_img_lib/bayer_pattern.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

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

// Columns of a row are computed in their natural order, Lanes at a time in generic vectors: the
// weights repeat every two columns, so a block starting at an even column holds the weights of
// both phases in alternate lanes, and every load and store runs at unit stride.
template <int Lanes>
struct vectors {
    typedef float f32 __attribute__((vector_size(4 * Lanes)));
    typedef std::int32_t i32 __attribute__((vector_size(4 * Lanes)));
    typedef std::int32_t i32_pairs __attribute__((vector_size(8 * Lanes)));
    typedef std::int16_t i16 __attribute__((vector_size(2 * Lanes)));
    typedef std::uint16_t u16 __attribute__((vector_size(2 * Lanes)));
    typedef std::uint8_t u8 __attribute__((vector_size(Lanes)));
    typedef std::uint8_t u8_pairs __attribute__((vector_size(2 * Lanes)));
};

template <int Lanes>
using f32v = typename vectors<Lanes>::f32;
template <int Lanes>
using i32v = typename vectors<Lanes>::i32;

using i32x4 = std::int32_t __attribute__((vector_size(16)));
using u8x16 = std::uint8_t __attribute__((vector_size(16)));

// The weights of a row: w0 ... w5 and the offset of each channel, lane j holding those of phase
// p XOR (j & 1); the two phases as they are for the columns computed one at a time.
template <int Lanes>
struct row_weights {
    f32v<Lanes> w[3][7];
    mul_factors_for_by phase[2];
    int limit;
    // Every value these weights can give is finite and below 2^31 in magnitude, so it converts to
    // an integer exactly by truncation and the clamp can follow in integers.
    bool in_int_range;
};

// Bounds the channel values over all samples up to `limit`: |o| + sum |wk| * (largest Sk), far
// enough below 2^31 to hold the rounding of the additions.
bool values_in_int_range(mul_factors_for_by_arr const& f, double limit) noexcept
{
    constexpr double samples_in_sum[6] = {1, 2, 2, 2, 4, 2};
    for (auto const& ph : f.phases)
        for (int ch = 0; ch < 3; ++ch) {
            double bound = std::fabs(double(ph.offset[ch]));
            for (int k = 0; k < 6; ++k)
                bound += std::fabs(double(ph.weight[ch][k])) * samples_in_sum[k] * limit;
            if (!(bound < 0x1p30)) // also false for a NaN
                return false;
        }
    return true;
}

template <int Lanes>
struct call_weights {
    row_weights<Lanes> even, odd;
};

template <int Lanes>
void make_row_weights(row_weights<Lanes>& rw, mul_factors_for_by_arr const& f, int phase, int limit,
                      bool in_int_range) noexcept
{
    for (int ch = 0; ch < 3; ++ch)
        for (int j = 0; j < Lanes; ++j) {
            mul_factors_for_by const& ph = f.phases[phase ^ (j & 1)];
            for (int k = 0; k < 6; ++k)
                rw.w[ch][k][j] = ph.weight[ch][k];
            rw.w[ch][6][j] = ph.offset[ch];
        }
    rw.phase[0] = f.phases[phase];
    rw.phase[1] = f.phases[phase ^ 1];
    rw.limit = limit;
    rw.in_int_range = in_int_range;
}

// The weights of the even and the odd rows of a call (the odd rows start with phase p XOR 2).
template <int Lanes>
void make_call_weights(call_weights<Lanes>& cw, img::img_descriptor const& dst, img::img_descriptor const& src,
                       transform_params const& params, int limit)
{
    auto const factors = by_matrix_impl::calc_by_mat_factors(params, dst.fourcc, float(limit));
    int const p = img::by_transform::convert_bayer_fcc_to_pattern(src.fourcc);
    bool const in_int_range = values_in_int_range(factors, limit);
    make_row_weights(cw.even, factors, p, limit, in_int_range);
    make_row_weights(cw.odd, factors, p ^ 2, limit, in_int_range);
}

// The samples of the Lanes columns from x, widened to 32 bits for their sums.
template <class Sample, int Lanes>
[[gnu::always_inline]] inline void load_lanes(i32v<Lanes>& v, std::uint8_t const* row, int x) noexcept
{
    using raw_vector = std::conditional_t<sizeof(Sample) == 1, typename vectors<Lanes>::u8, typename vectors<Lanes>::u16>;
    raw_vector raw;
    std::memcpy(&raw, row + std::ptrdiff_t(x) * std::ptrdiff_t(sizeof(Sample)), sizeof raw);
    for (int j = 0; j < Lanes; ++j) // g++ widens this in one step, a conversion builtin in several
        v[j] = raw[j];
}

template <int Lanes>
[[gnu::always_inline]] inline void lane_fma(f32v<Lanes>& r, f32v<Lanes> const& a, f32v<Lanes> const& b,
                                            f32v<Lanes> const& c) noexcept
{
    for (int j = 0; j < Lanes; ++j)
        r[j] = std::fma(a[j], b[j], c[j]);
}

// The channel values of the block of columns x ... x + Lanes - 1 (x even): the six sums formed in
// integers and converted once, then per channel the weighted sum in the stated order, truncated
// and clamped to 0 ... limit in integers (row_weights::in_int_range holds).
template <class Sample, int Lanes>
[[gnu::always_inline]] inline void block_values(i32v<Lanes> (&c)[3], source_window const& w,
                                                row_weights<Lanes> const& rw, int x) noexcept
{
    using F = f32v<Lanes>;
    i32v<Lanes> s0, l1, r1, l2, r2, up, down, ul, ur, dl, dr, up2, down2;
    load_lanes<Sample, Lanes>(s0, w.rows[2], x);
    load_lanes<Sample, Lanes>(l1, w.rows[2], x - 1);
    load_lanes<Sample, Lanes>(r1, w.rows[2], x + 1);
    load_lanes<Sample, Lanes>(l2, w.rows[2], x - 2);
    load_lanes<Sample, Lanes>(r2, w.rows[2], x + 2);
    load_lanes<Sample, Lanes>(up, w.rows[1], x);
    load_lanes<Sample, Lanes>(down, w.rows[3], x);
    load_lanes<Sample, Lanes>(ul, w.rows[1], x - 1);
    load_lanes<Sample, Lanes>(ur, w.rows[1], x + 1);
    load_lanes<Sample, Lanes>(dl, w.rows[3], x - 1);
    load_lanes<Sample, Lanes>(dr, w.rows[3], x + 1);
    load_lanes<Sample, Lanes>(up2, w.rows[0], x);
    load_lanes<Sample, Lanes>(down2, w.rows[4], x);
    F const S[6] = {__builtin_convertvector(s0, F),
                    __builtin_convertvector(l1 + r1, F),
                    __builtin_convertvector(l2 + r2, F),
                    __builtin_convertvector(up + down, F),
                    __builtin_convertvector((ul + ur) + (dl + dr), F),
                    __builtin_convertvector(up2 + down2, F)};
    int const limit = rw.limit; // 2^n - 1
#pragma GCC unroll 3
    for (int ch = 0; ch < 3; ++ch) {
        auto const& wt = rw.w[ch];
        F a, b;
        lane_fma<Lanes>(a, wt[4], S[4], (wt[0] * S[0] + wt[1] * S[1]) + (wt[2] * S[2] + wt[3] * S[3]));
        lane_fma<Lanes>(b, wt[5], S[5], wt[6]);
        i32v<Lanes> v = __builtin_convertvector(F(a + b), i32v<Lanes>);
        v &= ~(v >> 31);        // 0 below 0
        v |= (limit - v) >> 31; // all ones above the limit ...
        c[ch] = v & limit;      // ... which the mask makes the limit
    }
}

// v clamped to 0 ... limit.
template <int Lanes>
[[gnu::always_inline]] inline void clamp_values(i32v<Lanes>& out, i32v<Lanes> const& v, int limit) noexcept
{
    i32v<Lanes> const zero{}, top = zero + limit; // vectors on both sides, so that g++ finds max and min
    out = v < zero ? zero : v;
    out = out > top ? top : out;
}

// How a row's 8-bit columns go through the vectors: `lanes` in blocks of Lanes columns with the sums
// in 32-bit lanes; `sixteen` (8 lanes, the x86-64-v3 version only) in blocks of sixteen columns with
// the sums in 16-bit lanes, "BGR3" clamped and narrowed by the saturating packs of AVX2.
enum class block_form { lanes, sixteen };

// Sixteen 8-bit samples from column x in 16-bit lanes.
[[gnu::always_inline]] inline void load_lanes_16(typename vectors<16>::u16& v, std::uint8_t const* row, int x) noexcept
{
    u8x16 raw;
    std::memcpy(&raw, row + std::ptrdiff_t(x), sizeof raw);
    for (int j = 0; j < 16; ++j) // one widening load, as in load_lanes
        v[j] = raw[j];
}

// The truncated values of a block of sixteen columns x ... x + 15 (x even) of an 8-bit source in two
// halves of 8 lanes, for CPUs with 256-bit vectors: `lo` holds columns x ... x + 3 and x + 8 ... x + 11,
// `hi` the others (each sum, formed in 16-bit lanes, is interleaved with zeros within its 128-bit
// halves, one instruction there). Every lane keeps the parity of its column, so the row's weights
// serve as they are. The operations are those of block_values, in the same order for every value,
// but taken sum by sum for the three channels and both halves: each neighbour is one widening load
// and each weight one load for the sixteen columns (loads, not arithmetic, are what limits these
// rows on x86-64-v3 CPUs), and no more than twelve partial values wait in registers.
template <int Lanes>
[[gnu::always_inline]] inline void block_values_16(i32v<Lanes> (&lo)[3], i32v<Lanes> (&hi)[3], source_window const& w,
                                                   row_weights<Lanes> const& rw, int x) noexcept
{
    static_assert(Lanes == 8);
    using F = f32v<Lanes>;
    using u16x16 = typename vectors<16>::u16;
    auto const r0 = w.rows[0], r1 = w.rows[1], r2 = w.rows[2], r3 = w.rows[3], r4 = w.rows[4];
    auto halves = [&](F (&S)[2], u16x16 const& sum) __attribute__((always_inline)) {
        u16x16 const zero{};
        S[0] = __builtin_convertvector((i32v<Lanes>)__builtin_shufflevector(sum, zero, 0, 16, 1, 17, 2, 18, 3, 19, 8,
                                                                           24, 9, 25, 10, 26, 11, 27),
                                       F);
        S[1] = __builtin_convertvector((i32v<Lanes>)__builtin_shufflevector(sum, zero, 4, 20, 5, 21, 6, 22, 7, 23, 12,
                                                                           28, 13, 29, 14, 30, 15, 31),
                                       F);
    };
    F a[2][3];
    {
        u16x16 s0, l1, r1v;
        load_lanes_16(s0, r2, x);
        load_lanes_16(l1, r2, x - 1);
        load_lanes_16(r1v, r2, x + 1);
        F S0[2], S1[2];
        halves(S0, s0);
        halves(S1, l1 + r1v);
#pragma GCC unroll 3
        for (int ch = 0; ch < 3; ++ch) {
            F const w0 = rw.w[ch][0], w1 = rw.w[ch][1];
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h)
                a[h][ch] = w0 * S0[h] + w1 * S1[h];
        }
    }
    {
        u16x16 l2, r2v, up, down;
        load_lanes_16(l2, r2, x - 2);
        load_lanes_16(r2v, r2, x + 2);
        load_lanes_16(up, r1, x);
        load_lanes_16(down, r3, x);
        F S2[2], S3[2];
        halves(S2, l2 + r2v);
        halves(S3, up + down);
#pragma GCC unroll 3
        for (int ch = 0; ch < 3; ++ch) {
            F const w2 = rw.w[ch][2], w3 = rw.w[ch][3];
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h)
                a[h][ch] = a[h][ch] + (w2 * S2[h] + w3 * S3[h]);
        }
    }
    {
        u16x16 ul, ur, dl, dr;
        load_lanes_16(ul, r1, x - 1);
        load_lanes_16(ur, r1, x + 1);
        load_lanes_16(dl, r3, x - 1);
        load_lanes_16(dr, r3, x + 1);
        F S4[2];
        halves(S4, (ul + ur) + (dl + dr));
#pragma GCC unroll 3
        for (int ch = 0; ch < 3; ++ch) {
            F const w4 = rw.w[ch][4];
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h)
                lane_fma<Lanes>(a[h][ch], w4, S4[h], a[h][ch]);
        }
    }
    u16x16 up2, down2;
    load_lanes_16(up2, r0, x);
    load_lanes_16(down2, r4, x);
    F S5[2];
    halves(S5, up2 + down2);
#pragma GCC unroll 3
    for (int ch = 0; ch < 3; ++ch) {
        F const w5 = rw.w[ch][5], o = rw.w[ch][6];
        F b[2];
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h)
            lane_fma<Lanes>(b[h], w5, S5[h], o);
        lo[ch] = __builtin_convertvector(F(a[0][ch] + b[0]), i32v<Lanes>);
        hi[ch] = __builtin_convertvector(F(a[1][ch] + b[1]), i32v<Lanes>);
    }
}

// Saturating narrowings of AVX2 (vpackusdw, vpackuswb: within each 128-bit half, a's lanes of the
// half, then b's), written as instructions since the compiler's own names for them cannot be inlined
// through the generic functions between here and the x86-64-v3 version that runs them.
template <int Lanes>
[[gnu::always_inline]] inline void pack_words(typename vectors<2 * Lanes>::u16& out, i32v<Lanes> const& a,
                                              i32v<Lanes> const& b) noexcept
{
    static_assert(Lanes == 8);
    asm("vpackusdw %2, %1, %0" : "=x"(out) : "x"(a), "x"(b));
}

template <int Lanes>
[[gnu::always_inline]] inline void pack_bytes(typename vectors<4 * Lanes>::u8& out, typename vectors<2 * Lanes>::u16 const& a,
                                              typename vectors<2 * Lanes>::u16 const& b) noexcept
{
    static_assert(Lanes == 8);
    asm("vpackuswb %2, %1, %0" : "=x"(out) : "x"(a), "x"(b));
}

// "BGR3" from the truncated values of a block (lo and hi as block_values_16 leaves them): the packs
// clamp them to 0 ... 255 and put the eight pixels x ... x + 7 in column order in the low 128-bit
// half of each result, x + 8 ... x + 15 in the high half; byte shuffles make the first 16 and the
// last 8 of each half's 24 bytes.
template <int Lanes>
[[gnu::always_inline]] inline void write_bgr3_packs(std::uint8_t* p, i32v<Lanes> const (&lo)[3],
                                                    i32v<Lanes> const (&hi)[3]) noexcept
{
    using u8x32 = typename vectors<4 * Lanes>::u8;
    typename vectors<2 * Lanes>::u16 r, g, b;
    pack_words<Lanes>(r, lo[0], hi[0]);
    pack_words<Lanes>(g, lo[1], hi[1]);
    pack_words<Lanes>(b, lo[2], hi[2]);
    u8x32 bg, rr;
    pack_bytes<Lanes>(bg, b, g); // per half: B of its eight pixels, then G
    pack_bytes<Lanes>(rr, r, r); // per half: R of its eight pixels, twice
    // Pixel i of a half (from 16h): B at bg[16h + i], G at bg[16h + 8 + i], R at rr[16h + i]
    // (indices into rr counted from 32).
#define QV9_BGR3_HEAD(h)                                                                                               \
    h, h + 8, h + 32, h + 1, h + 9, h + 33, h + 2, h + 10, h + 34, h + 3, h + 11, h + 35, h + 4, h + 12, h + 36, h + 5
#define QV9_BGR3_TAIL(h)                                                                                               \
    h + 13, h + 37, h + 6, h + 14, h + 38, h + 7, h + 15, h + 39, h + 13, h + 37, h + 6, h + 14, h + 38, h + 7,        \
        h + 15, h + 39
    u8x32 const head = __builtin_shufflevector(bg, rr, QV9_BGR3_HEAD(0), QV9_BGR3_HEAD(16));
    u8x32 const tail = __builtin_shufflevector(bg, rr, QV9_BGR3_TAIL(0), QV9_BGR3_TAIL(16));
#undef QV9_BGR3_HEAD
#undef QV9_BGR3_TAIL
    auto const* head_bytes = reinterpret_cast<std::uint8_t const*>(&head);
    auto const* tail_bytes = reinterpret_cast<std::uint8_t const*>(&tail);
    std::memcpy(p, head_bytes, 16);
    std::memcpy(p + 16, tail_bytes, 8);
    std::memcpy(p + 24, head_bytes + 16, 16);
    std::memcpy(p + 40, tail_bytes + 16, 8);
}

// As write_bgr3_packs, with fewer shuffles, but writing 52 bytes: the four bytes after the block's 48
// are left for the next block to overwrite. The R values go in with their two groups of four pixels
// swapped, so that each group of four pixels (12 bytes) finds its B, G and R in one dword blend.
template <int Lanes>
[[gnu::always_inline]] inline void write_bgr3_packs_over(std::uint8_t* p, i32v<Lanes> const (&lo)[3],
                                                         i32v<Lanes> const (&hi)[3]) noexcept
{
    using u8x32 = typename vectors<4 * Lanes>::u8;
    using i32x8 = i32v<Lanes>;
    typename vectors<2 * Lanes>::u16 r, g, b;
    pack_words<Lanes>(r, hi[0], lo[0]);
    pack_words<Lanes>(g, lo[1], hi[1]);
    pack_words<Lanes>(b, lo[2], hi[2]);
    u8x32 bg, rr;
    pack_bytes<Lanes>(bg, b, g); // dwords per half: B of pixels 0-3, 4-7, G of 0-3, 4-7
    pack_bytes<Lanes>(rr, r, r); // dwords per half: R of pixels 4-7, 0-3, 4-7, 0-3
    auto const bg32 = (i32x8)bg, rr32 = (i32x8)rr;
    // Per half: B0-3, R0-3, G0-3, R0-3 and R4-7, B4-7, R4-7, G4-7.
    auto const first = (u8x32)__builtin_shufflevector(bg32, rr32, 0, 9, 2, 11, 4, 13, 6, 15);
    auto const second = (u8x32)__builtin_shufflevector(bg32, rr32, 8, 1, 10, 3, 12, 5, 14, 7);
#define QV9_BGR3_QUAD(b, g, r, h)                                                                                     \
    h + b, h + g, h + r, h + b + 1, h + g + 1, h + r + 1, h + b + 2, h + g + 2, h + r + 2, h + b + 3, h + g + 3,       \
        h + r + 3, h + 15, h + 15, h + 15, h + 15
    u8x32 const q0 = __builtin_shufflevector(first, first, QV9_BGR3_QUAD(0, 8, 4, 0), QV9_BGR3_QUAD(0, 8, 4, 16));
    u8x32 const q1 = __builtin_shufflevector(second, second, QV9_BGR3_QUAD(4, 12, 0, 0), QV9_BGR3_QUAD(4, 12, 0, 16));
#undef QV9_BGR3_QUAD
    auto const* b0 = reinterpret_cast<std::uint8_t const*>(&q0);
    auto const* b1 = reinterpret_cast<std::uint8_t const*>(&q1);
    // In this order, each store's last four bytes are overwritten by the next.
    std::memcpy(p, b0, 16);
    std::memcpy(p + 12, b1, 16);
    std::memcpy(p + 24, b0 + 16, 16);
    std::memcpy(p + 36, b1 + 16, 16);
}

// The same values one column at a time with the clamp in floats (a NaN gives 0): lanes 0 ... n - 1
// of the block at x.
template <class Sample, int Lanes>
[[gnu::always_inline]] inline void block_values_by_column(i32v<Lanes> (&c)[3], source_window const& w,
                                                          row_weights<Lanes> const& rw, int x, int n) noexcept
{
    auto const r0 = w.rows[0], r1 = w.rows[1], r2 = w.rows[2], r3 = w.rows[3], r4 = w.rows[4];
    float const limit = float(rw.limit);
    for (int i = 0; i < n; ++i) {
        auto at = [&](std::uint8_t const* row, int dx) { return load<Sample>(row, x + i + dx); };
        float const S[6] = {float(at(r2, 0)),
                            float(at(r2, -1) + at(r2, 1)),
                            float(at(r2, -2) + at(r2, 2)),
                            float(at(r1, 0) + at(r3, 0)),
                            float(at(r1, -1) + at(r1, 1) + at(r3, -1) + at(r3, 1)),
                            float(at(r0, 0) + at(r4, 0))};
        mul_factors_for_by const& ph = rw.phase[i & 1];
        for (int ch = 0; ch < 3; ++ch) {
            float const* wt = ph.weight[ch];
            float const v = std::fma(wt[4], S[4], (wt[0] * S[0] + wt[1] * S[1]) + (wt[2] * S[2] + wt[3] * S[3])) +
                            std::fma(wt[5], S[5], ph.offset[ch]);
            c[ch][i] = int(std::min(std::max(0.f, v), limit)); // a NaN gives 0
        }
    }
}

// Columns x0 ... x1 - 1 of one row (x0 even) in blocks of Lanes (or of sixteen columns, Form),
// out(x, n, values) taking the values of the n columns from x (and out.sixteen(x, lo, hi), where the
// destination has it, the truncated values of a block of sixteen; out.sixteen_over(x, lo, hi), where
// it has that, for every block but the row's last, which may write a little past the block). A row
// of at least one block ends with a block placed to end at x1, overlapping the one before; a shorter
// row, or weights whose values could leave the integer range, go column by column.
template <class Sample, int Lanes, block_form Form, class Out>
[[gnu::always_inline]] inline void compute_columns(source_window const& w, row_weights<Lanes> const& rw, int x0, int x1,
                                                   Out&& out)
{
    i32v<Lanes> c[3];
    if constexpr (Form == block_form::sixteen && sizeof(Sample) == 1 && Lanes == 8) {
        if (rw.in_int_range && x1 - x0 >= 16) {
            constexpr bool over = requires(i32v<Lanes> const (&v)[3]) { out.sixteen_over(0, v, v); };
            auto block = [&]<bool Last>(int x, std::bool_constant<Last>) __attribute__((always_inline)) {
                i32v<Lanes> lo[3], hi[3];
                block_values_16<Lanes>(lo, hi, w, rw, x);
                if constexpr (over && !Last) {
                    out.sixteen_over(x, lo, hi);
                } else if constexpr (requires { out.sixteen(x, lo, hi); }) {
                    out.sixteen(x, lo, hi);
                } else {
                    for (int ch = 0; ch < 3; ++ch) {
                        clamp_values<Lanes>(lo[ch], lo[ch], rw.limit);
                        clamp_values<Lanes>(hi[ch], hi[ch], rw.limit);
                        c[ch] = __builtin_shufflevector(lo[ch], hi[ch], 0, 1, 2, 3, 8, 9, 10, 11);
                    }
                    out(x, Lanes, c);
                    for (int ch = 0; ch < 3; ++ch)
                        c[ch] = __builtin_shufflevector(lo[ch], hi[ch], 4, 5, 6, 7, 12, 13, 14, 15);
                    out(x + 8, Lanes, c);
                }
            };
            int x = x0;
            if constexpr (over) {
                // Blocks that write past their end (into column x + 17 at most, still before x1), and
                // a last one that does not.
                for (; x + 18 <= x1; x += 16)
                    block(x, std::false_type{});
                block(x1 - 16, std::true_type{});
            } else {
                for (; x + 16 <= x1; x += 16)
                    block(x, std::false_type{});
                if (x < x1)
                    block(x1 - 16, std::true_type{});
            }
            return;
        }
    } else if (rw.in_int_range && x1 - x0 >= Lanes) {
        int x = x0;
        for (; x + Lanes <= x1; x += Lanes) {
            block_values<Sample>(c, w, rw, x);
            out(x, Lanes, c);
        }
        if (x < x1) {
            block_values<Sample>(c, w, rw, x1 - Lanes);
            out(x1 - Lanes, Lanes, c);
        }
        return;
    }
    for (int x = x0; x < x1; x += Lanes) {
        int const n = std::min(Lanes, x1 - x);
        block_values_by_column<Sample>(c, w, rw, x, n);
        out(x, n, c);
    }
}

// Lanes holding values in [0, 255] as bytes.
template <int Lanes>
[[gnu::always_inline]] inline void narrow_to_bytes(typename vectors<Lanes>::u8& out, i32v<Lanes> const& v) noexcept
{
    using word_bytes = typename vectors<Lanes>::u8_pairs;
    auto const w = (word_bytes)__builtin_convertvector(v, typename vectors<Lanes>::i16);
    [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
        out = __builtin_shufflevector(w, w, (2 * I)...);
    }(std::make_index_sequence<Lanes>{});
}

// Bytes B, G, R of a block's pixels packed into one word each, as they lie in memory on a
// little-endian host; Shift takes the high bytes of 16-bit values.
template <int Shift, class V>
[[gnu::always_inline]] inline void pack_bgr(V& word, V const (&c)[3]) noexcept
{
    word = c[2] >> Shift | (c[1] >> Shift) << 8 | (c[0] >> Shift) << 16;
}

// A whole block into its destination pixels (little-endian hosts; the others take write_pixel).
template <dst_kind K, int Lanes>
[[gnu::always_inline]] inline void write_block(dst_rows const& d, int x, i32v<Lanes> const (&c)[3]) noexcept
{
    std::uint8_t* p = d.planes[0] + std::size_t(x) * pixel_bytes<K>;
    if constexpr (K == dst_kind::bgr3) {
        // Four pixels a step as 12 of 16 bytes; each step's last four bytes are overwritten by the
        // next, the last step's by the next block or, at the row's end, the border columns.
        i32v<Lanes> word;
        pack_bgr<0>(word, c);
        [&]<int... Q>(std::integer_sequence<int, Q...>) __attribute__((always_inline)) {
            auto step = [&]<int S>(std::integral_constant<int, S>) __attribute__((always_inline)) {
                i32x4 const part = __builtin_shufflevector(word, word, 4 * S, 4 * S + 1, 4 * S + 2, 4 * S + 3);
                u8x16 const bytes =
                    __builtin_shufflevector((u8x16)part, (u8x16)part, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15);
                std::memcpy(p + 12 * S, &bytes, sizeof bytes);
            };
            (step(std::integral_constant<int, Q>{}), ...);
        }(std::make_integer_sequence<int, Lanes / 4>{});
    } else if constexpr (K == dst_kind::bgr4_8 || K == dst_kind::bgr4_16) {
        i32v<Lanes> word;
        pack_bgr<K == dst_kind::bgr4_16 ? 8 : 0>(word, c);
        word |= std::int32_t(0xFF000000u);
        std::memcpy(p, &word, sizeof word);
    } else if constexpr (K == dst_kind::rgb6) {
        // Words B, G and R, 65535 of each pixel, as two 32-bit lanes.
        i32v<Lanes> const low = c[2] | c[1] << 16, high = c[0] | std::int32_t(0xFFFF0000u);
        typename vectors<Lanes>::i32_pairs pairs;
        [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
            pairs = __builtin_shufflevector(low, high, (I / 2 + (I % 2) * Lanes)...);
        }(std::make_index_sequence<2 * Lanes>{});
        std::memcpy(p, &pairs, sizeof pairs);
    } else if constexpr (K == dst_kind::yuv8p) {
        for (int i = 0; i < 3; ++i) {
            typename vectors<Lanes>::u8 bytes;
            narrow_to_bytes<Lanes>(bytes, c[i]);
            std::memcpy(d.planes[i] + x, &bytes, sizeof bytes);
        }
    } else {
        for (int i = 0; i < plane_count<K>; ++i) {
            auto const words = __builtin_convertvector(c[i], typename vectors<Lanes>::u16);
            std::memcpy(d.planes[i] + 2 * std::size_t(x), &words, sizeof words);
        }
    }
}

template <class Sample, dst_kind K, int Lanes, block_form Form>
[[gnu::always_inline]] inline void transform_line(int width, source_window const& w, dst_rows const& d,
                                                  row_weights<Lanes> const& rw)
{
    if (width < 6)
        return;
    // Pairs x < width - 3: the last computed column is width - 3.
    auto write = [&](int x, int n, i32v<Lanes> const (&c)[3]) __attribute__((always_inline)) {
        if (std::endian::native == std::endian::little && n == Lanes) {
            write_block<K, Lanes>(d, x, c);
            return;
        }
        for (int i = 0; i < n; ++i) {
            int const v[3] = {c[0][i], c[1][i], c[2][i]};
            write_pixel<K>(d, x + i, v);
        }
    };
    if constexpr (K == dst_kind::bgr3 && Form == block_form::sixteen) {
        // Blocks of sixteen columns go to write_bgr3_packs.
        struct {
            decltype(write)& block;
            std::uint8_t* row;
            [[gnu::always_inline]] void operator()(int x, int n, i32v<Lanes> const (&c)[3]) const { block(x, n, c); }
            [[gnu::always_inline]] void sixteen(int x, i32v<Lanes> const (&lo)[3], i32v<Lanes> const (&hi)[3]) const
            {
                write_bgr3_packs<Lanes>(row + 3 * std::size_t(x), lo, hi);
            }
            [[gnu::always_inline]] void sixteen_over(int x, i32v<Lanes> const (&lo)[3],
                                                     i32v<Lanes> const (&hi)[3]) const
            {
                write_bgr3_packs_over<Lanes>(row + 3 * std::size_t(x), lo, hi);
            }
        } out{write, d.planes[0]};
        compute_columns<Sample, Lanes, Form>(w, rw, 2, width - 2, out);
    } else {
        compute_columns<Sample, Lanes, Form>(w, rw, 2, width - 2, write);
    }
    copy_border_columns<K>(d, width);
}

template <class Sample, int Lanes, block_form Form>
[[gnu::always_inline]] inline void run_matrix(img::img_descriptor const& dst, img::img_descriptor const& src,
                                              transform_params const& params, int limit)
{
    call_weights<Lanes> weights;
    make_call_weights(weights, dst, src, params, limit);
    int const width = src.dim.width;
    with_dst_kind<sizeof(Sample) == 2>(dst.fourcc, [&]<dst_kind K>(kind_constant<K>) __attribute__((always_inline)) {
        walk_row_pairs(src, [&](int y, source_window const& even, source_window const& odd) __attribute__((always_inline)) {
            transform_line<Sample, K, Lanes, Form>(width, even, dst_row(dst, y, plane_count<K>), weights.even);
            transform_line<Sample, K, Lanes, Form>(width, odd, dst_row(dst, y + 1, plane_count<K>), weights.odd);
        });
    });
}

// The sums of a block's column pairs, v(2k) + v(2k + 1).
template <int Lanes>
[[gnu::always_inline]] inline void pair_sums(typename vectors<Lanes / 2>::i32& sums, i32v<Lanes> const& v) noexcept
{
    [&]<std::size_t... K>(std::index_sequence<K...>) __attribute__((always_inline)) {
        sums = __builtin_shufflevector(v, v, (2 * K)...) + __builtin_shufflevector(v, v, (2 * K + 1)...);
    }(std::make_index_sequence<Lanes / 2>{});
}

// "I420": Y of both rows of a pair at full resolution; chroma of the pair's 2 x 2 blocks as the
// rounded mean of the four clamped values. The even row's sums U(x) + U(x+1) wait in stack blocks
// for the odd row, block by block; the border columns follow once both rows are done.
template <int Lanes, block_form Form>
[[gnu::always_inline]] inline void run_i420(img::img_descriptor const& dst, img::img_descriptor const& src,
                                            transform_params const& params)
{
    call_weights<Lanes> weights;
    make_call_weights(weights, dst, src, params, 255);
    std::uint16_t u_acc[yuv420_block_pairs];
    std::uint16_t v_acc[yuv420_block_pairs];
    auto store_y = [](std::uint8_t* row, int x, int n, i32v<Lanes> const& y) __attribute__((always_inline)) {
        if (n == Lanes) {
            typename vectors<Lanes>::u8 bytes;
            narrow_to_bytes<Lanes>(bytes, y);
            std::memcpy(row + x, &bytes, sizeof bytes);
        } else {
            for (int i = 0; i < n; ++i)
                row[x + i] = std::uint8_t(y[i]);
        }
    };
    using pairs = vectors<Lanes / 2>;
    walk_i420(dst, src, [&](source_window const& even, source_window const& odd, i420_rows const& rows, int x0, int x1)
                            __attribute__((always_inline)) {
        compute_columns<std::uint8_t, Lanes, Form>(even, weights.even, x0, x1,
                                      [&](int x, int n, i32v<Lanes> const (&c)[3]) __attribute__((always_inline)) {
                                          store_y(rows.y_even, x, n, c[0]);
                                          int const k0 = (x - x0) / 2;
                                          if (n == Lanes) {
                                              typename pairs::i32 u, v;
                                              pair_sums<Lanes>(u, c[1]);
                                              pair_sums<Lanes>(v, c[2]);
                                              auto const u16 = __builtin_convertvector(u, typename pairs::u16);
                                              auto const v16 = __builtin_convertvector(v, typename pairs::u16);
                                              std::memcpy(u_acc + k0, &u16, sizeof u16);
                                              std::memcpy(v_acc + k0, &v16, sizeof v16);
                                              return;
                                          }
                                          for (int k = 0; k < n / 2; ++k) {
                                              u_acc[k0 + k] = std::uint16_t(c[1][2 * k] + c[1][2 * k + 1]);
                                              v_acc[k0 + k] = std::uint16_t(c[2][2 * k] + c[2][2 * k + 1]);
                                          }
                                      });
        compute_columns<std::uint8_t, Lanes, Form>(odd, weights.odd, x0, x1,
                                      [&](int x, int n, i32v<Lanes> const (&c)[3]) __attribute__((always_inline)) {
                                          store_y(rows.y_odd, x, n, c[0]);
                                          int const k0 = (x - x0) / 2;
                                          if (n == Lanes) {
                                              auto mean = [&](std::uint8_t* row, i32v<Lanes> const& values,
                                                              std::uint16_t const* acc) __attribute__((always_inline)) {
                                                  typename pairs::i32 sum;
                                                  pair_sums<Lanes>(sum, values);
                                                  typename pairs::u16 even_sums;
                                                  std::memcpy(&even_sums, acc + k0, sizeof even_sums);
                                                  for (int k = 0; k < Lanes / 2; ++k)
                                                      sum[k] += even_sums[k];
                                                  typename pairs::u8 bytes;
                                                  narrow_to_bytes<Lanes / 2>(bytes, (sum + 2) >> 2);
                                                  std::memcpy(row + x / 2, &bytes, sizeof bytes);
                                              };
                                              mean(rows.u, c[1], u_acc);
                                              mean(rows.v, c[2], v_acc);
                                              return;
                                          }
                                          for (int k = 0; k < n / 2; ++k) {
                                              rows.u[x / 2 + k] =
                                                  std::uint8_t((c[1][2 * k] + c[1][2 * k + 1] + u_acc[k0 + k] + 2) >> 2);
                                              rows.v[x / 2 + k] =
                                                  std::uint8_t((c[2][2 * k] + c[2][2 * k + 1] + v_acc[k0 + k] + 2) >> 2);
                                          }
                                      });
    });
}

enum class matrix_family { bayer16, bayer8, bayer8_to_i420 };

template <matrix_family F, int Lanes, block_form Form = block_form::lanes>
[[gnu::always_inline]] inline void run_family(img::img_descriptor const& dst, img::img_descriptor const& src,
                                              transform_params const& params)
{
    if constexpr (F == matrix_family::bayer16)
        run_matrix<std::uint16_t, Lanes, Form>(dst, src, params, 65535);
    else if constexpr (F == matrix_family::bayer8)
        run_matrix<std::uint8_t, Lanes, Form>(dst, src, params, 255);
    else
        run_i420<Lanes, Form>(dst, src, params);
}

// Each family runs its rows in vectors of 16 lanes where the CPU holds them whole (AVX-512), of 8
// elsewhere: g++ splits a vector wider than the target's into pieces, and its lane loops into
// scalars. The x86-64-v3 version takes 8-bit rows in blocks of sixteen columns (block_values_16),
// "BGR3" through the AVX2 packs. Without the versions, one plain function: on x86-64 (the sanitizer
// builds) 8 lanes, elsewhere the 4 lanes a 128-bit vector register holds.
#if defined(QV9_KERNEL_WIDTH_VERSIONS)
#define QV9_MATRIX_FAMILY(name, family)                                                                        \
    QV9_KERNEL_VERSION_BASE void name(img::img_descriptor const& dst, img::img_descriptor const& src,          \
                                      transform_params const& params)                                         \
    {                                                                                                          \
        run_family<family, 8>(dst, src, params);                                                               \
    }                                                                                                          \
    QV9_KERNEL_VERSION_V3 void name(img::img_descriptor const& dst, img::img_descriptor const& src,            \
                                    transform_params const& params)                                           \
    {                                                                                                          \
        run_family<family, 8, block_form::sixteen>(dst, src, params);                                          \
    }                                                                                                          \
    QV9_KERNEL_VERSION_V4 void name(img::img_descriptor const& dst, img::img_descriptor const& src,            \
                                    transform_params const& params)                                           \
    {                                                                                                          \
        run_family<family, 16>(dst, src, params);                                                              \
    }
#else
#if defined(__x86_64__)
constexpr int plain_lanes = 8;
#else
constexpr int plain_lanes = 4;
#endif
#define QV9_MATRIX_FAMILY(name, family)                                                                        \
    void name(img::img_descriptor const& dst, img::img_descriptor const& src, transform_params const& params)  \
    {                                                                                                          \
        run_family<family, plain_lanes>(dst, src, params);                                                     \
    }
#endif

QV9_MATRIX_FAMILY(run_bayer16, matrix_family::bayer16)
QV9_MATRIX_FAMILY(run_bayer8, matrix_family::bayer8)
QV9_MATRIX_FAMILY(run_bayer8_to_i420, matrix_family::bayer8_to_i420)
#undef QV9_MATRIX_FAMILY

void transform_by16_to_dst_by_mtx_c(img::img_descriptor const& dst, img::img_descriptor const& src,
                                    transform_params const& params)
{
    run_bayer16(dst, src, params);
}

void transform_by8_to_dst_by_mtx_c(img::img_descriptor const& dst, img::img_descriptor const& src,
                                   transform_params const& params)
{
    run_bayer8(dst, src, params);
}

void transform_by8_to_YUV420_planar_by_mtx_c(img::img_descriptor const& dst, img::img_descriptor const& src,
                                             transform_params const& params)
{
    run_bayer8_to_i420(dst, src, params);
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
