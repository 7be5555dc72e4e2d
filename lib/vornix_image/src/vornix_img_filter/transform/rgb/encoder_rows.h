#pragma once

// The row writer of the pixel-format encoders: every encoder row is this one writer over a
// per-pixel sample and a group layout (the raw layouts of vornix_img_lib/raw_packing.h or a packed
// YUV layout). A layout has `pixels` pixels per group, `bytes` bytes per group and a group writer
// `write(bytes, samples)` of its `sample` type; only whole groups are written, the bytes of a
// trailing partial group keep their content.
//
// A row goes in blocks of pixels: their samples are computed in one simple loop (layouts of one
// pixel per group are written in it) and then packed in a second one, so that the compiler can
// vectorise the per-pixel arithmetic whatever the packing. A sample knows its column parity at
// compile time (the Bayer encoders pick their site's colour by it); the loop keeps the sample of
// each pixel's own parity without a branch.

#include "vornix_img_filter/transform/detail/colour_layouts.h"
#include "vornix_img_lib/bayer_pattern.h"
#include "vornix_img_lib/image_types.h"
#include "vornix_img_lib/raw_packing.h"

#include <algorithm>
#include <concepts>
#include <cstring>
#include <utility>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// On a lambda of a kernel's row or sample: inlined into each clone of the kernel, so that every
// clone builds its own loops for its instruction set.
#define QV9_INLINE_LAMBDA __attribute__((always_inline))

namespace img_filter::transform::detail {

template <int Parity>
using parity = std::integral_constant<int, Parity>;

// Pixels per block: a multiple of every group size and of 2, so blocks start on even columns. The
// loops over a whole block have a fixed trip count, which lets the compiler unroll them into vector
// code with the column parities as constant lane masks.
inline constexpr int encoder_block = 64;

// How a row's source pixels reach the sample: as their colour channels (rules that weigh every
// channel), or as the address of the pixel, for rules that pick one channel.
enum class source_pass { channels, direct };

// A pixel's colour channels at the source's own depth: the bytes of the 8-bit layouts, the words of
// the 16-bit ones. Narrow channels keep the vector lanes narrow; the rules scale them as they need.
template <class T>
struct channels {
    T b, g, r;
};

template <class Src>
struct source_channel {
    using type = std::uint8_t;
};
template <>
struct source_channel<layout_bgra64> {
    using type = std::uint16_t;
};
template <>
struct source_channel<layout_y16> {
    using type = std::uint16_t;
};
template <class Src>
using channel_type = typename source_channel<Src>::type;

template <class Src>
[[gnu::always_inline]] inline channels<channel_type<Src>> read_channels(std::uint8_t const* p) noexcept
{
    if constexpr (sizeof(channel_type<Src>) == 1) {
        return {p[0], p[1], p[2]};
    } else {
        bgra16 const px = Src::read(p);
        return {px.b, px.g, px.r};
    }
}

// A channel value as 8 bits (the high byte of a word, truncated).
template <class T>
constexpr std::uint8_t high8(T v) noexcept
{
    if constexpr (sizeof(T) == 1)
        return v;
    else
        return std::uint8_t(v >> 8);
}

// The samples of a block: an array the layout's group writer reads, or the layout's own `block`.
template <class Layout>
struct block_array {
    typename Layout::sample s[encoder_block];
    void set(int i, typename Layout::sample v) noexcept { s[i] = v; }
    void write_group(std::uint8_t* b, int k) const noexcept { Layout::write(b, s + k * Layout::pixels); }
};
template <class Layout>
struct block_storage {
    using type = block_array<Layout>;
};
template <class Layout>
    requires requires { typename Layout::block; }
struct block_storage<Layout> {
    using type = typename Layout::block;
};
template <class Layout>
using block_samples = typename block_storage<Layout>::type;

// A raw packing whose group is one little-endian number of at most 8 bytes (`pack`).
template <class Layout>
concept packs_to_number = requires(std::uint16_t const* p) {
    { Layout::pack(p) } -> std::same_as<std::uint64_t>;
};

// The samples of `Count` pixels from x0, an even column, so each pixel's parity is known at
// compile time.
template <int Count, class SampleAt>
[[gnu::always_inline]] inline void sample_pixels(std::uint16_t* s, int x0, SampleAt const& sample_at)
{
    [&]<int... J>(std::integer_sequence<int, J...>) QV9_INLINE_LAMBDA {
        ((s[J] = std::uint16_t(sample_at(x0 + J, parity<J & 1>{}))), ...);
    }(std::make_integer_sequence<int, Count>{});
}

// Writes the groups of `len` pixels (a whole number of groups, starting on an even column) of a
// packed raw layout as words of as many whole groups as fit 64 bits (two 12-bit groups, one 10-bit
// group), each word one store of 8 bytes that the next word's store partly overwrites; the last
// word of the run and the groups after it are stored byte-exact. sample_at(x, parity<x & 1>) gives
// pixel x's sample.
template <class Layout, class SampleAt>
[[gnu::always_inline]] inline void pack_words(std::uint8_t* out, int len, SampleAt const& sample_at)
{
    constexpr int n = Layout::pixels, groups = 8 / Layout::bytes, pixels = n * groups;
    constexpr int word_bytes = groups * Layout::bytes;
    auto word = [&](int x0) QV9_INLINE_LAMBDA {
        std::uint16_t s[pixels];
        sample_pixels<pixels>(s, x0, sample_at);
        std::uint64_t w = 0;
        for (int g = 0; g < groups; ++g)
            w |= Layout::pack(s + g * n) << (8 * Layout::bytes * g);
        return w;
    };
    int const words = len / pixels;
    for (int k = 0; k + 1 < words; ++k) {
        std::uint64_t const w = word(k * pixels);
        std::memcpy(out + std::ptrdiff_t(k) * word_bytes, &w, sizeof w);
    }
    if (words > 0)
        img::raw_packing::store_group<word_bytes>(out + std::ptrdiff_t(words - 1) * word_bytes,
                                                  word((words - 1) * pixels));
    for (int x = words * pixels; x < len; x += n) {
        std::uint16_t s[n];
        sample_pixels<n>(s, x, sample_at);
        Layout::write(out + std::ptrdiff_t(x / n) * Layout::bytes, s);
    }
}

// Samples `len` pixels (at most a block, a whole number of groups, starting on an even column) and
// writes their groups. Every pixel is sampled at both column parities and the one of its column is
// kept, so the loop has no branch; layouts of one pixel per group are written in the same loop.
// A packed raw layout fed by plain reads (the Bayer sites) samples each word's pixels where the
// word is packed: scalar words of whole groups beat a vector sample loop followed by a byte-wise
// packing loop. Weighted rules keep the vector loop.
template <class Layout, class Src, source_pass Pass, class Sample>
[[gnu::always_inline]] inline void encode_block(std::uint8_t* out, std::uint8_t const* in, int len,
                                                Sample const& sample)
{
    using value = typename Layout::sample;
    constexpr int n = Layout::pixels;
    auto pixel = [&](int i) QV9_INLINE_LAMBDA {
        if constexpr (Pass == source_pass::channels)
            return read_channels<Src>(in + std::ptrdiff_t(i) * Src::bytes);
        else
            return in + std::ptrdiff_t(i) * Src::bytes;
    };
    if constexpr (packs_to_number<Layout> && Pass == source_pass::direct) {
        pack_words<Layout>(out, len, [&](int x, auto column_parity) QV9_INLINE_LAMBDA {
            return sample(pixel(x), column_parity);
        });
    } else {
        [[maybe_unused]] block_samples<Layout> run;
        for (int i = 0; i < len; ++i) {
            auto const even = sample(pixel(i), parity<0>{});
            auto const odd = sample(pixel(i), parity<1>{});
            value v = (i & 1) ? odd : even;
            if constexpr (n == 1)
                Layout::write(out + std::ptrdiff_t(i) * Layout::bytes, &v);
            else
                run.set(i, v);
        }
        if constexpr (n > 1)
            for (int k = 0; k < len / n; ++k)
                run.write_group(out + std::ptrdiff_t(k) * Layout::bytes, k);
    }
}

// Writes the whole groups of a row `width` pixels wide from a row of Src pixels; sample(pixel,
// parity<x & 1>) gives pixel x, the pixel being its `channels` or its address (direct).
template <class Layout, class Src, source_pass Pass, class Sample>
[[gnu::always_inline]] inline void encode_row(std::uint8_t* row, std::uint8_t const* src, int width,
                                              Sample const& sample)
{
    constexpr int n = Layout::pixels;
    static_assert(encoder_block % n == 0 && encoder_block % 2 == 0);
    int const covered = width - width % n;
    auto block = [&](int x0, int len) QV9_INLINE_LAMBDA {
        encode_block<Layout, Src, Pass>(row + std::ptrdiff_t(x0 / n) * Layout::bytes,
                                        src + std::ptrdiff_t(x0) * Src::bytes, len, sample);
    };
    int x0 = 0;
    for (; x0 + encoder_block <= covered; x0 += encoder_block)
        block(x0, encoder_block);
    if (x0 < covered)
        block(x0, covered - x0);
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

// Every row of Src encoded into Layout: pixel x of row y from sample(source pixel, parity<x & 1>,
// parity<y & 1>), the pixel as encode_row passes it. The alpha of the source is never read.
template <class Layout, class Src, source_pass Pass = source_pass::channels, class Sample>
[[gnu::always_inline]] inline void encode_rows(img::img_descriptor const& dst, img::img_descriptor const& src,
                                               Sample const& sample)
{
    for_each_row_with_parity(dst, src, [&](std::uint8_t* d, std::uint8_t const* s, int width, auto row_parity) QV9_INLINE_LAMBDA {
        encode_row<Layout, Src, Pass>(d, s, width, [&](auto const& px, auto column_parity) QV9_INLINE_LAMBDA {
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

// The channel `c` (0 blue, 1 green, 2 red: its place in the pixel) of a colour pixel of Src as a
// raw sample of `Bits` bits, read at the source's own depth: the top bits of its 16-bit-scale value,
// which for an 8-bit channel v is v << (Bits - 8).
template <int Bits, class Src>
[[gnu::always_inline]] inline std::uint16_t channel_sample(std::uint8_t const* px, int c) noexcept
{
    static_assert(Bits >= 8);
    if constexpr (std::is_same_v<Src, layout_bgra64>)
        return top_bits<Bits>(load_le16(px + 2 * c));
    else
        return std::uint16_t(unsigned(px[c]) << (Bits - 8));
}

// Every pixel of a colour image Src as a Bayer image of cell order Pattern in Layout: each site
// keeps the one channel its colour names, reduced to the layout's depth. The cell order fixes the
// channel of even and odd columns of each row parity, so a row is two interleaved channel gathers.
template <img::by_transform::by_pattern Pattern, class Layout, class Src>
[[gnu::always_inline]] inline void encode_bayer(img::img_descriptor const& dst, img::img_descriptor const& src)
{
    encode_rows<Layout, Src, source_pass::direct>(dst, src, [](std::uint8_t const* px, auto column_parity,
                                                               auto row_parity) QV9_INLINE_LAMBDA {
        constexpr auto colour =
            img::by_transform::colour_at(Pattern, decltype(column_parity)::value, decltype(row_parity)::value);
        return channel_sample<Layout::bits, Src>(px, int(colour));
    });
}

} // namespace img_filter::transform::detail
