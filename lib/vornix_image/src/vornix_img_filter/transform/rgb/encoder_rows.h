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

// Samples `len` pixels (at most a block, a whole number of groups, starting on an even column) and
// writes their groups. Every pixel is sampled at both column parities and the one of its column is
// kept, so the loop has no branch; layouts of one pixel per group are written in the same loop. The
// packed raw layouts then pack the block's samples as whole vectors (`write_row`).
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
    if constexpr (packs_to_number<Layout>)
        img::raw_packing::write_row<Layout>(out, len, run.s);
    else if constexpr (n > 1)
        for (int k = 0; k < len / n; ++k)
            run.write_group(out + std::ptrdiff_t(k) * Layout::bytes, k);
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

// A row's start taken in vector steps by a rule of its own: steps(dst row, src row, width,
// parity<y & 1>) writes the row's first pixels and gives how many (a multiple of 16); `no_steps`
// leaves every pixel to the sample loop.
struct no_steps {
    template <class RowParity>
    int operator()(std::uint8_t*, std::uint8_t const*, int, RowParity) const noexcept
    {
        return 0;
    }
};

// Every row of Src encoded into Layout: pixel x of row y from sample(source pixel, parity<x & 1>,
// parity<y & 1>), the pixel as encode_row passes it, after the pixels `steps` writes. The alpha of
// the source is never read.
template <class Layout, class Src, source_pass Pass = source_pass::channels, class Sample, class Steps = no_steps>
[[gnu::always_inline]] inline void encode_rows(img::img_descriptor const& dst, img::img_descriptor const& src,
                                               Sample const& sample, Steps const& steps = {})
{
    for_each_row_with_parity(dst, src, [&](std::uint8_t* d, std::uint8_t const* s, int width, auto row_parity) QV9_INLINE_LAMBDA {
        int const x = steps(d, s, width, row_parity);
        static_assert(16 % Layout::pixels == 0);
        encode_row<Layout, Src, Pass>(d + std::ptrdiff_t(x / Layout::pixels) * Layout::bytes,
                                      s + std::ptrdiff_t(x) * Src::bytes, width - x,
                                      [&](auto const& px, auto column_parity) QV9_INLINE_LAMBDA {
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

#if defined(__GNUC__)
// The Bayer sites of 16 pixels of an 8-bit colour source from an even column, `Even` and `Odd` the
// channels of even and odd columns: pixel i's byte Src::bytes * i + its channel, picked out of the
// 16-byte blocks of the pixels by one byte shuffle each (zero where a block does not hold it) and
// widened to samples of `Bits` bits.
template <int Bits, class Src, int Even, int Odd>
struct bayer_step {
    static constexpr int blocks = Src::bytes; // 16 pixels of Src::bytes bytes

    static constexpr int site_byte(int i) noexcept { return Src::bytes * i + (i & 1 ? Odd : Even); }
    // Index of pixel i's byte in block B, 16 (a zero) where the block does not hold it.
    static constexpr int index_in(int block, int i) noexcept
    {
        return site_byte(i) / 16 == block ? site_byte(i) % 16 : 16;
    }

    template <int Block, std::size_t... I>
    [[gnu::always_inline]] static img::raw_packing::u8x16 sites_in(std::uint8_t const* in,
                                                                   std::index_sequence<I...>) noexcept
    {
        img::raw_packing::u8x16 block;
        std::memcpy(&block, in + 16 * Block, sizeof block);
        return __builtin_shufflevector(block, img::raw_packing::u8x16{}, index_in(Block, int(I))...);
    }

    [[gnu::always_inline]] static void samples(img::raw_packing::u16x16& v, std::uint8_t const* in) noexcept
    {
        img::raw_packing::u8x16 sites{};
        [&]<int... B>(std::integer_sequence<int, B...>) QV9_INLINE_LAMBDA {
            ((sites |= sites_in<B>(in, std::make_index_sequence<16>{})), ...);
        }(std::make_integer_sequence<int, blocks>{});
        v = __builtin_convertvector(sites, img::raw_packing::u16x16) << (Bits - 8);
    }
};
#endif

// Every pixel of a colour image Src as a Bayer image of cell order Pattern in Layout: each site
// keeps the one channel its colour names, reduced to the layout's depth. The cell order fixes the
// channel of even and odd columns of each row parity, so a row is two interleaved channel gathers;
// the packed layouts from 8-bit sources gather and pack them 16 pixels per step.
template <img::by_transform::by_pattern Pattern, class Layout, class Src>
[[gnu::always_inline]] inline void encode_bayer(img::img_descriptor const& dst, img::img_descriptor const& src)
{
    auto const sample = [](std::uint8_t const* px, auto column_parity, auto row_parity) QV9_INLINE_LAMBDA {
        constexpr auto colour =
            img::by_transform::colour_at(Pattern, decltype(column_parity)::value, decltype(row_parity)::value);
        return channel_sample<Layout::bits, Src>(px, int(colour));
    };
    if constexpr (img::raw_packing::packs_in_steps<Layout> && sizeof(channel_type<Src>) == 1) {
        encode_rows<Layout, Src, source_pass::direct>(
            dst, src, sample, [](std::uint8_t* d, std::uint8_t const* s, int width, auto row_parity) QV9_INLINE_LAMBDA {
                constexpr int y = decltype(row_parity)::value;
                using step = bayer_step<Layout::bits, Src, int(img::by_transform::colour_at(Pattern, 0, y)),
                                        int(img::by_transform::colour_at(Pattern, 1, y))>;
                return img::raw_packing::write_steps<Layout>(
                    d, width, [&](img::raw_packing::u16x16& v, int x) QV9_INLINE_LAMBDA {
                        step::samples(v, s + std::ptrdiff_t(x) * Src::bytes);
                    });
            });
    } else {
        encode_rows<Layout, Src, source_pass::direct>(dst, src, sample);
    }
}

} // namespace img_filter::transform::detail
