#pragma once

// The packed YUV rule on lanes (plain integers, or generic vectors of 16-bit lanes) and the
// vector step of the packed YUV encoders: 16 pixels of an 8-bit colour row become the 16 / n whole
// groups of a layout of n pixels per group by whole-vector work.
//
// A step takes its pixels four at a time with one 16-byte load and one byte shuffle each (blue,
// green, red bytes of the four), joins the four into one 16-byte vector per channel with dword and
// qword interleaves, and widens those to 16-bit lanes for the rule. The group sums are taken in
// lanes of a group's width (32 bits for two pixels, 64 for four) by shifts and adds, which leave
// the u sum in the group's first 16-bit lane and the v sum in its last; each pixel's lane then
// holds its Y in the low byte and that U or V (or nothing) in the high byte. For "YUY2" (Y0 U Y1 V)
// these are already the bytes of the groups; the other layouts place them with byte shuffles
// within 16-byte halves. g++ turns the shuffles into the target's byte permutes (pshufb on
// x86-64-v3, tbl on Arm); 16 bytes is the widest shuffle both targets have.

#include "vornix_img_filter/transform/rgb/encoder_rows.h"
#include "vornix_img_lib/raw_packing.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace img_filter::transform::detail {

// v limited to 0..255, for integers and vectors of signed lanes alike.
template <class T>
[[gnu::always_inline]] constexpr void limit_255(T& v) noexcept
{
    v = v < 0 ? T{} : v;
    v = v > 255 ? T{} + 255 : v;
}

// The weights of the rule that are not powers of two, as values of lane type S.
template <class S>
struct yuv_weights {
    S r_y, g_y, b_y, k33, r_u, g_u, b_v, g_v;
};
template <class S>
constexpr yuv_weights<S> yuv_weights_of() noexcept
{
    return {S{} + 76, S{} + 150, S{} + 29, S{} + 33, S{} + 11, S{} + 22, S{} + 5, S{} + 27};
}

// Full-range Y = (76 R + 150 G + 29 B) >> 8 (weights summing to 255: white 254) and
// u = (131 B - 44 R - 86 G + 32768) >> 8, v = (131 R - 21 B - 109 G + 32768) >> 8, arithmetic
// shifts, u and v limited to 0..255, from 8-bit channels in lanes U (unsigned) with their signed
// twin S: std::uint16_t and std::int16_t, or vectors of them. Every step fits a 16-bit lane: the
// Y sum is at most 65025 (unsigned), and u and v are taken as a quarter of their sums, rounded
// down, shifted by 6 (the same value), with
//   131 B - 44 R - 86 G + 32768 = 4 (33 B - 11 R - 22 G + 8192) + (2 G - B),
//   131 R - 21 B - 109 G + 32768 = 4 (33 R - 5 B - 27 G + 8192) - (R + G + B).
template <class S, class U>
[[gnu::always_inline]] constexpr void yuv_rule(U const& r, U const& g, U const& b, U& y, U& u, U& v,
                                               yuv_weights<S> const& w = yuv_weights_of<S>()) noexcept
{
    y = U(U((U)w.r_y * r + (U)w.g_y * g + (U)w.b_y * b) >> 8);
    S const rs = (S)r, gs = (S)g, bs = (S)b;
    S const quarter_u = S(w.k33 * bs - w.r_u * rs - w.g_u * gs + 8192 + S(S(2 * gs - bs) >> 2));
    S const quarter_v = S(w.k33 * rs - w.b_v * bs - w.g_v * gs + 8192 + S(S(-(rs + gs + bs)) >> 2));
    S su = S(quarter_u >> 6), sv = S(quarter_v >> 6);
    limit_255(su);
    limit_255(sv);
    u = (U)su;
    v = (U)sv;
}

#if defined(__GNUC__) && !defined(__clang__)

namespace yuv_vectors {

using img::raw_packing::u16x16;
using img::raw_packing::u32x8;
using img::raw_packing::u64x4;
using img::raw_packing::u8x16;
using u32x4 = std::uint32_t __attribute__((vector_size(16)));
using u64x2 = std::uint64_t __attribute__((vector_size(16)));
using i16x16 = std::int16_t __attribute__((vector_size(32)));

inline constexpr int step_pixels = 16;

// 16 bytes widened to 16-bit lanes. g++ 12 widens by conversion well on Arm (two uxtl) but in four
// instructions on x86-64-v3, where a shuffle with a zero vector becomes one vpmovzxbw.
[[gnu::always_inline]] inline void widen(u16x16& out, u8x16 const& a) noexcept
{
#if defined(__x86_64__)
    u8x16 const zero{};
    out = (u16x16)__builtin_shufflevector(a, zero, 0, 16, 1, 16, 2, 16, 3, 16, 4, 16, 5, 16, 6, 16, 7, 16, 8, 16, 9, 16,
                                          10, 16, 11, 16, 12, 16, 13, 16, 14, 16, 15, 16);
#else
    out = __builtin_convertvector(a, u16x16);
#endif
}

// Pixels 4 q to 4 q + 3 of a step of pixels of Bytes bytes (3 or 4), from one 16-byte load that
// stays within the step's bytes, as blue 0-3, green 0-3, red 0-3 and four bytes of no use.
template <int Bytes, int Q>
[[gnu::always_inline]] inline void four_pixels(u8x16& out, std::uint8_t const* in) noexcept
{
    constexpr int load = std::min(4 * Q * Bytes, step_pixels * Bytes - 16), f = 4 * Q * Bytes - load;
    constexpr int b = Bytes;
    u8x16 v;
    std::memcpy(&v, in + load, sizeof v);
    out = __builtin_shufflevector(v, v, f, f + b, f + 2 * b, f + 3 * b, f + 1, f + b + 1, f + 2 * b + 1, f + 3 * b + 1,
                                  f + 2, f + b + 2, f + 2 * b + 2, f + 3 * b + 2, 0, 0, 0, 0);
}

// The blue, green and red channels of a step's pixels in 16-bit lanes.
template <int Bytes>
[[gnu::always_inline]] inline void channels16(u16x16& b, u16x16& g, u16x16& r, std::uint8_t const* in) noexcept
{
    u8x16 p0, p1, p2, p3;
    four_pixels<Bytes, 0>(p0, in);
    four_pixels<Bytes, 1>(p1, in);
    four_pixels<Bytes, 2>(p2, in);
    four_pixels<Bytes, 3>(p3, in);
    // Dwords: blue 0-3, blue 4-7, green 0-3, green 4-7 / red 0-3, red 4-7, no use.
    u64x2 const bg01 = (u64x2)__builtin_shufflevector((u32x4)p0, (u32x4)p1, 0, 4, 1, 5);
    u64x2 const r01 = (u64x2)__builtin_shufflevector((u32x4)p0, (u32x4)p1, 2, 6, 3, 7);
    u64x2 const bg23 = (u64x2)__builtin_shufflevector((u32x4)p2, (u32x4)p3, 0, 4, 1, 5);
    u64x2 const r23 = (u64x2)__builtin_shufflevector((u32x4)p2, (u32x4)p3, 2, 6, 3, 7);
    widen(b, (u8x16)__builtin_shufflevector(bg01, bg23, 0, 2));
    widen(g, (u8x16)__builtin_shufflevector(bg01, bg23, 1, 3));
    widen(r, (u8x16)__builtin_shufflevector(r01, r23, 0, 2));
}

// The U and V of every group of N pixels in the high byte of their 16-bit lanes: U in the group's
// first lane, V in its last (other lanes of a four-pixel group hold bytes of no use).
template <int N>
[[gnu::always_inline]] inline void group_averages(u16x16& out, u16x16 const& u, u16x16 const& v) noexcept
{
    using group = std::conditional_t<N == 2, u32x8, u64x4>;
    group su = (group)u, sv = (group)v;
    for (int shift = 16; shift < 16 * N; shift *= 2) {
        su += su >> shift; // towards the first lane
        sv += sv << shift; // towards the last
    }
    constexpr group first_lane = group{} + 0xFFFF;
    u16x16 const sums = (u16x16)((su & first_lane) | (sv & ~first_lane));
    out = u16x16(sums >> (N == 2 ? 1 : 2)) << 8;
}

// Byte j of a step's output: its place among the bytes of the combined lanes (the 2 N bytes of a
// group: pixel k's Y at 2 k, U at 1, V at 2 N - 1).
template <class Layout>
constexpr int combined_byte(int j) noexcept
{
    constexpr int n = Layout::pixels;
    if (j >= step_pixels / n * Layout::bytes)
        return 0; // past the step's groups: not stored
    int const group = j / Layout::bytes, at = j % Layout::bytes, base = 2 * n * group;
    if (at == Layout::u_byte)
        return base + 1;
    if (at == Layout::v_byte)
        return base + 2 * n - 1;
    int k = 0;
    while (Layout::y_byte[k] != at)
        ++k;
    return base + 2 * k;
}

// Output bytes 16 Q to 16 Q + 15 from the two 16-byte halves of the combined lanes.
template <class Layout, int Q, std::size_t... I>
[[gnu::always_inline]] inline void place(u8x16& out, u8x16 const& low, u8x16 const& high, std::index_sequence<I...>) noexcept
{
    out = __builtin_shufflevector(low, high, combined_byte<Layout>(16 * Q + int(I))...);
}

template <class Layout, int Q = 0>
[[gnu::always_inline]] inline void store_placed(std::uint8_t* out, u8x16 const& low, u8x16 const& high) noexcept
{
    constexpr int out_bytes = step_pixels / Layout::pixels * Layout::bytes;
    if constexpr (16 * Q < out_bytes) {
        u8x16 v;
        place<Layout, Q>(v, low, high, std::make_index_sequence<16>{});
        std::memcpy(out + 16 * Q, &v, std::min(16, out_bytes - 16 * Q));
        store_placed<Layout, Q + 1>(out, low, high);
    }
}

// One step: the 16 pixels of Src from `in` as the whole groups of Layout at `out`.
template <class Layout, class Src>
[[gnu::always_inline]] inline void step(std::uint8_t* out, std::uint8_t const* in, yuv_weights<i16x16> const& w) noexcept
{
    u16x16 b, g, r, y, u, v, uv;
    channels16<Src::bytes>(b, g, r, in);
    yuv_rule<i16x16>(r, g, b, y, u, v, w);
    group_averages<Layout::pixels>(uv, u, v);
    u16x16 const combined = y | uv;
    u8x16 low, high;
    std::memcpy(&low, &combined, sizeof low);
    std::memcpy(&high, reinterpret_cast<std::uint8_t const*>(&combined) + sizeof low, sizeof high);
    store_placed<Layout>(out, low, high);
}

} // namespace yuv_vectors

// Writes the groups of the first pixels of a row of Src `width` pixels wide in steps of 16 pixels
// and gives back the number of pixels done (a multiple of 16); the rest of the row is the caller's.
template <class Layout, class Src>
[[gnu::always_inline]] inline int yuv_vector_steps(std::uint8_t* out, std::uint8_t const* in, int width) noexcept
{
    if constexpr (std::endian::native != std::endian::little) {
        return 0;
    } else {
        constexpr int n = Layout::pixels, step = yuv_vectors::step_pixels;
        static_assert(step % n == 0 && (Src::bytes == 3 || Src::bytes == 4));
        if (!cpu_takes_vector_steps())
            return 0;
        auto const weights = opaque_weights(yuv_weights_of<yuv_vectors::i16x16>());
        int x = 0;
        for (; x + step <= width; x += step)
            yuv_vectors::step<Layout, Src>(out + std::ptrdiff_t(x / n) * Layout::bytes,
                                           in + std::ptrdiff_t(x) * Src::bytes, weights);
        return x;
    }
}

#else

template <class Layout, class Src>
inline int yuv_vector_steps(std::uint8_t*, std::uint8_t const*, int) noexcept
{
    return 0;
}

#endif

} // namespace img_filter::transform::detail
