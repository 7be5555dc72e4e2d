#pragma once

// The YUV byte layouts and the two 8-bit colour rules, shared by the portable kernels of the YUV
// family (and by the single-row helpers of the NEON ones).

#include "vornix_img_lib/image_types.h"
#include "vornix_img_lib/pixel_type.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace img_filter::transform::yuv::detail {

// One group of a packed layout: the byte positions of its luma samples and of its one chroma pair.
template <img::pixel_type Tag>
struct packed_layout;
template <>
struct packed_layout<img::pixel_type::YUV422_8_YUYV> {
    static constexpr int pixels = 2, bytes = 4, u = 1, v = 3;
    static constexpr int y[4] = {0, 2};
};
template <>
struct packed_layout<img::pixel_type::YUV422_8_UYVY> {
    static constexpr int pixels = 2, bytes = 4, u = 0, v = 2;
    static constexpr int y[4] = {1, 3};
};
template <>
struct packed_layout<img::pixel_type::YUV411_8_UYYVYY> {
    static constexpr int pixels = 4, bytes = 6, u = 0, v = 3;
    static constexpr int y[4] = {1, 2, 4, 5};
};
template <>
struct packed_layout<img::pixel_type::YUV411_8_YYUYYV> {
    static constexpr int pixels = 4, bytes = 6, u = 2, v = 5;
    static constexpr int y[4] = {0, 1, 3, 4};
};

struct bgr8 {
    std::uint8_t b, g, r;
};

constexpr std::uint8_t clamp8(int v) noexcept { return std::uint8_t(std::clamp(v, 0, 255)); }

// Full-range YUV to colour in 1/64 steps: Y unchanged, chroma centred on 128. The shift is a
// floor division; a negative numerator ends as 0 either way, so a division toward zero gives the
// same clamped values.
template <int UGreen, int Round>
struct colour_rule {
    static constexpr bgr8 pixel(int y, int u, int v) noexcept
    {
        int const y64 = 64 * y + Round, up = u - 128, vp = v - 128;
        return {clamp8((y64 + 111 * up) >> 6), clamp8((y64 - UGreen * up - 45 * vp) >> 6), clamp8((y64 + 88 * vp) >> 6)};
    }
    static constexpr std::uint8_t red(int y, int, int v) noexcept { return clamp8((64 * y + Round + 88 * (v - 128)) >> 6); }
    static constexpr std::uint8_t green(int y, int u, int v) noexcept
    {
        return clamp8((64 * y + Round - UGreen * (u - 128) - 45 * (v - 128)) >> 6);
    }
    static constexpr std::uint8_t blue(int y, int u, int) noexcept { return clamp8((64 * y + Round + 111 * (u - 128)) >> 6); }
};
// Portable kernels: U weight 21 in green, halves rounded down.
using portable_rule = colour_rule<21, 31>;
// NEON kernels: U weight 22 in green, halves rounded up (a rounding shift).
using neon_rule = colour_rule<22, 32>;

// The portable decoders work a row in chunks: the chunk's luma and per-pixel chroma gathered into
// byte arrays (or read in place where a plane already holds them so), the rule applied lane by
// lane into B, G and R arrays, then the pixels interleaved. Each step is a plain loop over
// contiguous arrays that the compiler vectorises.
inline constexpr int chunk_pixels = 64;

// A chunk's luma and per-pixel chroma: contiguous runs of its pixel count.
struct yuv_samples {
    std::uint8_t const *y, *u, *v;
};

struct yuv_chunk {
    std::uint8_t y[chunk_pixels], u[chunk_pixels], v[chunk_pixels];
    yuv_samples samples() const noexcept { return {y, u, v}; }
};

// B, G and R arrays of n pixels into "BGR4" (alpha 255) as little-endian words, or into "BGR3"
// interleaved byte by byte, which the compiler turns into byte shuffles of whole vectors.
template <img::pixel_type Dst>
inline void store_bgr_chunk(std::uint8_t* dst, std::uint8_t const* b, std::uint8_t const* g, std::uint8_t const* r,
                            int n) noexcept
{
    static_assert(Dst == img::pixel_type::B8G8R8 || Dst == img::pixel_type::BGRA32);
    if constexpr (Dst == img::pixel_type::BGRA32) {
        for (int i = 0; i < n; ++i) {
            std::uint32_t const px = b[i] | std::uint32_t(g[i]) << 8 | std::uint32_t(r[i]) << 16 | 0xFF000000u;
            std::memcpy(dst + 4 * i, &px, 4);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            dst[3 * i] = b[i];
            dst[3 * i + 1] = g[i];
            dst[3 * i + 2] = r[i];
        }
    }
}

template <class Rule, img::pixel_type Dst>
inline void decode_chunk(std::uint8_t* dst, yuv_samples in, int n) noexcept
{
    std::uint8_t b[chunk_pixels], g[chunk_pixels], r[chunk_pixels];
    for (int i = 0; i < n; ++i) {
        auto const c = Rule::pixel(in.y[i], in.u[i], in.v[i]);
        b[i] = c.b;
        g[i] = c.g;
        r[i] = c.r;
    }
    store_bgr_chunk<Dst>(dst, b, g, r, n);
}

// A row of `width` pixels in chunks: step(first pixel, count) for each chunk. The whole chunks
// pass their count as a constant, so their loops compile to straight vector code without
// remainder handling; only the row's last, shorter chunk runs the general loops.
template <class Step>
inline void for_each_chunk(int width, Step&& step) noexcept
{
    int x = 0;
    for (; x + chunk_pixels <= width; x += chunk_pixels)
        step(x, chunk_pixels);
    if (x < width)
        step(x, width - x);
}

// A row of `width` pixels in chunks: gather(chunk, first pixel, count) gives the chunk's samples
// (filling `chunk` where they must be gathered), then they are decoded into the row at that pixel.
// Chunks start at multiples of 64 pixels, so at group starts.
template <class Rule, img::pixel_type Dst, class Gather>
inline void decode_row(std::uint8_t* dst, int width, Gather&& gather) noexcept
{
    constexpr int bytes = Dst == img::pixel_type::B8G8R8 ? 3 : 4;
    yuv_chunk chunk;
    for_each_chunk(width, [&](int x, int n) {
        decode_chunk<Rule, Dst>(dst + std::ptrdiff_t(x) * bytes, gather(chunk, x, n), n);
    });
}

// Row y of plane p.
inline std::uint8_t* row_of(img::img_descriptor const& image, int plane, int y) noexcept
{
    auto const& pl = image.planes[std::size_t(plane)];
    return pl.data + std::ptrdiff_t(y) * pl.pitch;
}

// The steps of a NEON row walk: x = 0, N, 2N, ... while a whole step fits, then one step ending at
// the row's last pixel (overlapping the one before when the width is not a multiple of N). The
// width is at least N.
template <int N, class Step>
inline void for_each_step(int width, Step&& step)
{
    int x = 0;
    for (; x + N <= width; x += N)
        step(x);
    if (x < width)
        step(width - N);
}

} // namespace img_filter::transform::yuv::detail
