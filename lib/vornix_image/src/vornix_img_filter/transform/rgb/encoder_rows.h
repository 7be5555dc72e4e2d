#pragma once

// The row writer of the pixel-format encoders: every encoder row is this one writer over a
// per-pixel sample and a group layout (the raw layouts of vornix_img_lib/raw_packing.h or a packed
// YUV layout). A layout has `pixels` pixels per group, `bytes` bytes per group and a group writer
// `write(bytes, samples)` of its `sample` type; only whole groups are written, the bytes of a
// trailing partial group keep their content.
//
// The samples of a run of pixels are computed in one simple loop and then packed in a second one,
// so that the compiler can vectorise the per-pixel arithmetic whatever the packing. A sample knows
// its column parity at compile time (the Bayer encoders pick their site's colour by it).

#include "vornix_img_filter/transform/detail/colour_layouts.h"
#include "vornix_img_lib/bayer_pattern.h"
#include "vornix_img_lib/image_types.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// On a lambda of a kernel's row or sample: inlined into each clone of the kernel, so that every
// clone builds its own loops for its instruction set.
#define QV9_INLINE_LAMBDA __attribute__((always_inline))

namespace img_filter::transform::detail {

template <int Parity>
using parity = std::integral_constant<int, Parity>;

// Pixels per run: a multiple of every group size and of 2, so runs start on even columns.
inline constexpr int encoder_run = 256;

// How a row's source pixels reach the sample: split into channel arrays first (rules that weigh
// every channel vectorise best over them), or read where they lie (rules that pick one channel).
enum class source_pass { split_channels, direct };

// Writes the whole groups of a row `width` pixels wide from a row of Src pixels; sample(pixel,
// parity<x & 1>) gives pixel x. Runs of pixels are sampled in one simple loop (after a loop that
// splits their channels apart, if asked) and then packed in another.
template <class Layout, class Src, source_pass Pass, class Sample>
[[gnu::always_inline]] inline void encode_row(std::uint8_t* row, std::uint8_t const* src, int width,
                                              Sample const& sample)
{
    using value = typename Layout::sample;
    constexpr int n = Layout::pixels;
    int const covered = width - width % n;
    std::uint16_t b[encoder_run], g[encoder_run], r[encoder_run];
    value run[encoder_run];
    for (int x0 = 0; x0 < covered; x0 += encoder_run) {
        int const len = std::min(encoder_run, covered - x0);
        std::uint8_t const* const in = src + std::ptrdiff_t(x0) * Src::bytes;
        if constexpr (Pass == source_pass::split_channels)
            for (int i = 0; i < len; ++i) {
                bgra16 const px = Src::read(in + std::ptrdiff_t(i) * Src::bytes);
                b[i] = px.b, g[i] = px.g, r[i] = px.r;
            }
        auto pixel = [&](int i) QV9_INLINE_LAMBDA {
            if constexpr (Pass == source_pass::split_channels)
                return bgra16{b[i], g[i], r[i], 0};
            else
                return Src::read(in + std::ptrdiff_t(i) * Src::bytes);
        };
        int i = 0;
        for (; i + 1 < len; i += 2) {
            run[i] = sample(pixel(i), parity<0>{});
            run[i + 1] = sample(pixel(i + 1), parity<1>{});
        }
        if (i < len)
            run[i] = sample(pixel(i), parity<0>{});
        std::uint8_t* const out = row + std::ptrdiff_t(x0 / n) * Layout::bytes;
        for (int k = 0; k < len / n; ++k)
            Layout::write(out + std::ptrdiff_t(k) * Layout::bytes, run + k * n);
    }
}

// Calls row(dst row, src row, width, parity<y & 1>) for every row y of two images of the
// destination's size, rows stepped by each image's own pitch. A height or width of 0 or less calls
// nothing.
template <class RowFn>
[[gnu::always_inline]] inline void for_each_row_with_parity(img::img_descriptor const& dst,
                                                            img::img_descriptor const& src, RowFn&& row)
{
    int const width = dst.dim.width;
    int const height = dst.dim.height;
    if (width <= 0 || height <= 0)
        return;
    auto at = [](img::img_descriptor const& image, int y) {
        return image.planes[0].data + std::ptrdiff_t(y) * image.planes[0].pitch;
    };
    for (int y = 0; y < height; y += 2) {
        row(at(dst, y), static_cast<std::uint8_t const*>(at(src, y)), width, parity<0>{});
        if (y + 1 < height)
            row(at(dst, y + 1), static_cast<std::uint8_t const*>(at(src, y + 1)), width, parity<1>{});
    }
}

// Every row of Src encoded into Layout: pixel x of row y from sample(source pixel as bgra16,
// parity<x & 1>, parity<y & 1>). The alpha of the source is never read.
template <class Layout, class Src, source_pass Pass = source_pass::split_channels, class Sample>
[[gnu::always_inline]] inline void encode_rows(img::img_descriptor const& dst, img::img_descriptor const& src,
                                               Sample const& sample)
{
    for_each_row_with_parity(dst, src, [&](std::uint8_t* d, std::uint8_t const* s, int width, auto row_parity) QV9_INLINE_LAMBDA {
        encode_row<Layout, Src, Pass>(d, s, width, [&](bgra16 const& px, auto column_parity) QV9_INLINE_LAMBDA {
            return sample(px, column_parity, row_parity);
        });
    });
}

// The steps of a NEON row: Step pixels at x = 0, Step, 2 Step, ... while x < width - Step, then one
// last step at width - Step, which may overlap the one before it (writing its pixels again with the
// same values). The width must be at least Step.
template <int Step, class StepFn>
[[gnu::always_inline]] inline void for_each_overlapping_step(int width, StepFn&& step)
{
    for (int x = 0; x < width - Step; x += Step)
        step(x);
    step(width - Step);
}

// A raw sample of `Bits` bits from a channel value at 16-bit scale: its top bits, truncated. For
// an 8-bit channel (read as v << 8) that is v shifted left by Bits - 8.
template <int Bits>
constexpr std::uint16_t top_bits(std::uint16_t v16) noexcept
{
    return std::uint16_t(v16 >> (16 - Bits));
}

// The channel of a colour pixel that a Bayer site of the given colour keeps.
constexpr std::uint16_t channel(bgra16 const& px, img::by_transform::site_colour c) noexcept
{
    switch (c) {
    case img::by_transform::site_colour::blue: return px.b;
    case img::by_transform::site_colour::red: return px.r;
    case img::by_transform::site_colour::green: break;
    }
    return px.g;
}

// Every pixel of a colour image Src as a Bayer image of cell order Pattern in Layout: each site
// keeps the one channel its colour names, reduced to the layout's depth.
template <img::by_transform::by_pattern Pattern, class Layout, class Src>
[[gnu::always_inline]] inline void encode_bayer(img::img_descriptor const& dst, img::img_descriptor const& src)
{
    encode_rows<Layout, Src, source_pass::direct>(dst, src, [](bgra16 const& px, auto column_parity,
                                                               auto row_parity) QV9_INLINE_LAMBDA {
        constexpr auto colour =
            img::by_transform::colour_at(Pattern, decltype(column_parity)::value, decltype(row_parity)::value);
        return top_bits<Layout::bits>(channel(px, colour));
    });
}

} // namespace img_filter::transform::detail
