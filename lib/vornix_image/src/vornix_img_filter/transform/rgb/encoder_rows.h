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
// each pixel's own parity without a branch. The packed raw layouts from 8-bit colour sources start
// each row in vector steps of 16 pixels instead (channels picked by byte shuffles, samples packed
// as whole vectors: `vector_steps`), and the loop takes the pixels after them.

#include "vornix_img_filter/transform/detail/colour_layouts.h"
#include "vornix_img_lib/bayer_pattern.h"
#include "vornix_img_lib/image_types.h"
#include "vornix_img_lib/raw_packing.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// On a lambda of a kernel's row or sample: inlined into each clone of the kernel, so that every
// clone builds its own loops for its instruction set.
#define QV9_INLINE_LAMBDA __attribute__((always_inline))

namespace img_filter::transform::detail {

template <int Parity>
using parity = std::integral_constant<int, Parity>;

// On x86-64 the vector steps of the encoders need the byte shuffles of the kernels' x86-64-v3
// copy; a CPU without AVX2 runs the baseline copy, where g++ spells them out byte by byte, and its
// rows go through the per-pixel loops alone.
[[gnu::always_inline]] inline bool cpu_takes_vector_steps() noexcept
{
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return true;
#endif
}

// Weights of a vector step, made opaque: g++ would expand vector multiplies by constant weights
// into longer chains of shifts and adds; passed through an empty asm, the weights are values it
// cannot see into, and stay multiplies.
template <class Weights>
[[gnu::always_inline]] inline Weights opaque_weights(Weights w) noexcept
{
    __asm__("" : "+m"(w));
    return w;
}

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

// A channel value as 8 bits (the high byte of a word, truncated). The channels of a vector step
// (pixel_windows) are 8-bit values in 16-bit lanes already.
template <class T>
[[gnu::always_inline]] constexpr decltype(auto) high8(T const& v) noexcept
{
    if constexpr (sizeof(T) == 1 || std::is_same_v<T, img::raw_packing::u16x16>)
        return (v);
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

// A raw sample of `Bits` bits from a channel value at 16-bit scale (a word, or in place a vector of
// words): its top bits, truncated. For an 8-bit channel (read as v << 8) that is v shifted left by
// Bits - 8.
template <int Bits, class V>
[[gnu::always_inline]] constexpr void keep_top_bits(V& v16) noexcept
{
    v16 = V(v16 >> (16 - Bits));
}
template <int Bits>
[[gnu::always_inline]] constexpr std::uint16_t top_bits(std::uint16_t v16) noexcept
{
    keep_top_bits<Bits>(v16);
    return v16;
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

// The 16 pixels of a vector step of an 8-bit colour source: each half of the step (8 pixels: 24
// or 32 bytes) as two 16-byte windows, its first and its last 16 bytes, so that nothing past the
// step is read. `sites` picks the byte of one channel per pixel (`Even` for even columns, `Odd` for
// odd ones: 0 blue, 1 green, 2 red) into the low byte of the pixel's 16-bit lane, from the window
// that holds it: two in-half byte shuffles with zeros (pshufb on x86-64-v3, tbl on Arm) give the
// channel widened.
template <class Src>
struct pixel_windows {
    using u8x16 = img::raw_packing::u8x16;
    using u8x32 = img::raw_packing::u8x32;
    static constexpr int half_bytes = 8 * Src::bytes, second_window = half_bytes - 16;
    u8x32 first, second;

    [[gnu::always_inline]] explicit pixel_windows(std::uint8_t const* in) noexcept
    {
        load(first, in);
        load(second, in + second_window);
    }

    template <int Even, int Odd>
    [[gnu::always_inline]] void sites(img::raw_packing::u16x16& v) const noexcept
    {
        u8x32 a = first, b = second;
        img::raw_packing::shuffle_in_halves<order<Even, Odd, 0>>(a);
        img::raw_packing::shuffle_in_halves<order<Even, Odd, 1>>(b);
        v = (img::raw_packing::u16x16)(a | b);
    }

private:
    [[gnu::always_inline]] static void load(u8x32& w, std::uint8_t const* in) noexcept
    {
        u8x16 low, high;
        std::memcpy(&low, in, sizeof low);
        std::memcpy(&high, in + half_bytes, sizeof high);
        img::raw_packing::join(low, high, w);
    }

    // The byte of pixel i of a half (its offset in the half), and the window that holds it.
    template <int Even, int Odd>
    static constexpr int site(int i) noexcept
    {
        return Src::bytes * i + (i & 1 ? Odd : Even);
    }
    template <int Even, int Odd>
    static constexpr int window_of(int i) noexcept
    {
        return site<Even, Odd>(i) < 16 ? 0 : 1;
    }
    // Byte b of the result from window W of its half (-1: a zero).
    template <int Even, int Odd, int Window>
    static constexpr auto order = [] {
        std::array<int, 32> t{};
        for (int b = 0; b < 32; ++b) {
            int const i = b % 16 / 2;
            t[std::size_t(b)] = b % 2 == 0 && window_of<Even, Odd>(i) == Window
                                    ? b / 16 * 16 + site<Even, Odd>(i) - Window * second_window
                                    : -1;
        }
        return t;
    }();
};

// Whether rows of Src into Layout start in vector steps of 16 pixels: packed layouts from 8-bit
// colour sources.
template <class Layout, class Src>
concept vector_steps_for = img::raw_packing::packs_in_steps<Layout> && sizeof(channel_type<Src>) == 1 && Src::bytes >= 3;


// The row steps (see encode_rows) of a packed Layout from an 8-bit colour Src: the samples of 16
// pixels from their pixel_windows by step_samples(v, windows, parity<y & 1>).
template <class Layout, class Src, class StepSamples>
[[gnu::always_inline]] inline auto vector_steps(StepSamples const& step_samples) noexcept
{
    return [&step_samples](std::uint8_t* d, std::uint8_t const* s, int width, auto row_parity) QV9_INLINE_LAMBDA {
        if constexpr (vector_steps_for<Layout, Src>) {
            if (cpu_takes_vector_steps())
                return img::raw_packing::write_steps<Layout>(
                    d, width, [&](img::raw_packing::u16x16& v, int x) QV9_INLINE_LAMBDA {
                        step_samples(v, pixel_windows<Src>(s + std::ptrdiff_t(x) * Src::bytes), row_parity);
                    });
        }
        return 0;
    };
}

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
    encode_rows<Layout, Src, source_pass::direct>(
        dst, src, sample,
        vector_steps<Layout, Src>([](img::raw_packing::u16x16& v, auto const& pixels, auto row_parity) QV9_INLINE_LAMBDA {
            constexpr int y = decltype(row_parity)::value;
            pixels.template sites<int(img::by_transform::colour_at(Pattern, 0, y)),
                                  int(img::by_transform::colour_at(Pattern, 1, y))>(v);
            v <<= Layout::bits - 8;
        }));
}

} // namespace img_filter::transform::detail
