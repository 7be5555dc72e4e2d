#pragma once

// The raw sample layouts: how a line of 8-, 10-, 12- or 16-bit samples lies in memory. Each layout
// is one group writer and one group reader, and these are the only places that know where the bits
// of a sample go; encoders, decoders and the single-sample readers are built on them.
//
// A group is the smallest run of pixels whose samples fill whole bytes: 4 pixels in 5 bytes for the
// 10-bit packings, 2 in 3 for the 12-bit packings, 1 pixel for the others. Group g of a row holds
// pixels `pixels * g` to `pixels * g + pixels - 1` in bytes `bytes * g` onwards. Lines are written
// and read in whole groups only: the bytes of a trailing partial group are never touched.

#include "vornix_img_lib/fcc1x_packed.h"
#include "vornix_img_lib/pixel_type.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace img::raw_packing {

// Samples of a kernel's own type (8-, 16- or 32-bit words, floats) in native byte order at any
// address: rows may start at any address, since the image model allows any pitch and plane address.
// The access goes through the sample type with the alignment of a byte, which keeps the type's
// aliasing: a memcpy would be as defined, but the compiler gives it the aliasing of a byte copy, so
// that every load after such a store is redone and floats travel through integer registers (a tenth
// more instructions in the float tonemapping). On aligned rows the code is that of typed pointers.
namespace detail {
template <class Sample>
struct any_address;
template <>
struct any_address<std::uint8_t> {
    typedef std::uint8_t type __attribute__((aligned(1)));
};
template <>
struct any_address<std::uint16_t> {
    typedef std::uint16_t type __attribute__((aligned(1)));
};
template <>
struct any_address<std::int16_t> {
    typedef std::int16_t type __attribute__((aligned(1)));
};
template <>
struct any_address<std::uint32_t> {
    typedef std::uint32_t type __attribute__((aligned(1)));
};
template <>
struct any_address<float> {
    typedef float type __attribute__((aligned(1)));
};
} // namespace detail

template <class Sample>
[[gnu::always_inline]] inline Sample load_sample(std::uint8_t const* p) noexcept
{
    return *reinterpret_cast<typename detail::any_address<Sample>::type const*>(p);
}
template <class Sample>
[[gnu::always_inline]] inline void store_sample(std::uint8_t* p, Sample v) noexcept
{
    *reinterpret_cast<typename detail::any_address<Sample>::type*>(p) = v;
}
// Sample x of a row.
template <class Sample>
[[gnu::always_inline]] inline Sample load_sample(std::uint8_t const* row, std::ptrdiff_t x) noexcept
{
    return load_sample<Sample>(row + x * std::ptrdiff_t(sizeof(Sample)));
}
template <class Sample>
[[gnu::always_inline]] inline void store_sample(std::uint8_t* row, std::ptrdiff_t x, Sample v) noexcept
{
    store_sample(row + x * std::ptrdiff_t(sizeof(Sample)), v);
}

// Little-endian 16-bit words at any address.
inline std::uint16_t load_le16(std::uint8_t const* p) noexcept
{
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap16(v);
    return v;
}
inline void store_le16(std::uint8_t* p, std::uint16_t v) noexcept
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap16(v);
    std::memcpy(p, &v, sizeof v);
}

// Samples travel as 16-bit values holding the sample in their low `bits` bits. Writers keep only
// those bits, so a sample out of range never spills into its neighbours.
template <int Bits>
constexpr unsigned low_bits(unsigned v) noexcept
{
    return v & ((1u << Bits) - 1u);
}

// The first `Bytes` bytes of a little-endian number: how the packed layouts store a group.
template <int Bytes>
inline void store_group(std::uint8_t* b, std::uint64_t n) noexcept
{
    for (int i = 0; i < Bytes; ++i)
        b[i] = std::uint8_t(n >> (8 * i));
}

// One byte per pixel.
struct raw8 {
    using sample = std::uint16_t;
    static constexpr int bits = 8, pixels = 1, bytes = 1;
    static void write(std::uint8_t* b, std::uint16_t const* p) noexcept { b[0] = std::uint8_t(p[0]); }
    static void read(std::uint8_t const* b, std::uint16_t* p) noexcept { p[0] = b[0]; }
};

// One little-endian word per pixel, the sample in its low `Bits` bits and zeros above.
template <int Bits>
struct raw_word {
    using sample = std::uint16_t;
    static constexpr int bits = Bits, pixels = 1, bytes = 2;
    static void write(std::uint8_t* b, std::uint16_t const* p) noexcept
    {
        store_le16(b, std::uint16_t(low_bits<Bits>(p[0])));
    }
    static void read(std::uint8_t const* b, std::uint16_t* p) noexcept
    {
        p[0] = std::uint16_t(low_bits<Bits>(load_le16(b)));
    }
};
using raw10 = raw_word<10>;
using raw12 = raw_word<12>;
using raw16 = raw_word<16>;

// Where the bits of a packed group go: `count` bits of sample `sample`, from its bit `first`, at bit
// `at` of the group read as one little-endian number. A packed layout is its list of runs.
struct bit_run {
    int sample, first, count, at;
};

// The group writer and reader of a packed layout (Layout::runs, ::pixels, ::bytes of at most 8).
//
// A group's samples travel as one lane: sample k in bits 16k to 16k + 15 of a 32-bit (two samples)
// or 64-bit (four samples) number, which on a little-endian machine is the samples' array as it
// lies in memory. `pack_lane` moves every run of the lane to its place (or, where the samples
// follow each other, merges neighbouring fields); it is written once for a lane as a number and for
// a generic vector of lanes, which is how whole rows are packed.
template <class Layout>
struct packed_groups {
    using sample = std::uint16_t;

    // The group from its lane, in place; `Lane` is the lane's number type, `V` that type or a vector
    // of it.
    template <class Lane, class V>
    [[gnu::always_inline]] static void pack_lane(V& x) noexcept
    {
        if constexpr (requires { Layout::fields_in_order; }) {
            merge_pairs<Lane, Layout::bits, 16>(x);
        } else {
            V const lane = x;
            x = V{};
            [&]<std::size_t... M>(std::index_sequence<M...>) __attribute__((always_inline)) {
                (add_move<Lane, moves.shift[M], moves.mask[M]>(x, lane), ...);
            }(std::make_index_sequence<moves.count>{});
        }
    }
    // The group as one little-endian number (`write` stores its first `bytes` bytes).
    static std::uint64_t pack(std::uint16_t const* p) noexcept
    {
        using lane = std::conditional_t<Layout::pixels == 2, std::uint32_t, std::uint64_t>;
        lane x = 0;
        for (int k = 0; k < Layout::pixels; ++k)
            x |= lane(p[k]) << (16 * k);
        pack_lane<lane>(x);
        return x;
    }
    static void write(std::uint8_t* b, std::uint16_t const* p) noexcept { store_group<Layout::bytes>(b, pack(p)); }
    static void read(std::uint8_t const* b, std::uint16_t* p) noexcept
    {
        std::uint64_t n = 0;
        for (int i = 0; i < Layout::bytes; ++i)
            n |= std::uint64_t(b[i]) << (8 * i);
        for (int k = 0; k < Layout::pixels; ++k)
            p[k] = 0;
        for (bit_run const r : Layout::runs)
            p[r.sample] = std::uint16_t(p[r.sample] | ((n >> r.at) & ((1u << r.count) - 1u)) << r.first);
    }

private:
    // The runs as moves of the lane: runs shifted by the same count are moved by one shift and
    // one mask (shift > 0: towards higher bits).
    struct lane_moves {
        int count = 0;
        std::array<int, 8> shift{};
        std::array<std::uint64_t, 8> mask{};
    };
    static constexpr lane_moves moves = [] {
        lane_moves m;
        for (bit_run const r : Layout::runs) {
            int const shift = r.at - (16 * r.sample + r.first);
            int i = 0;
            while (i < m.count && m.shift[std::size_t(i)] != shift)
                ++i;
            m.count = i == m.count ? m.count + 1 : m.count;
            m.shift[std::size_t(i)] = shift;
            m.mask[std::size_t(i)] |= ((std::uint64_t(1) << r.count) - 1u) << r.at;
        }
        return m;
    }();

    // Layouts whose samples follow each other (Layout::fields_in_order: sample k at bits k * bits)
    // pack by merging neighbours: fields of `Width` bits every `Stride` bits become fields of twice
    // the width every twice the stride, until one is left; two masks and one shift per step.
    template <class Lane, int Width, int Stride, class V>
    [[gnu::always_inline]] static void merge_pairs(V& x) noexcept
    {
        if constexpr (Stride < 8 * int(sizeof(Lane))) {
            constexpr Lane even = [] {
                Lane m = 0;
                for (int at = 0; at < 8 * int(sizeof(Lane)); at += 2 * Stride)
                    m |= ((Lane(1) << Width) - 1u) << at;
                return m;
            }();
            x = (x & even) | ((x >> (Stride - Width)) & Lane(even << Width));
            merge_pairs<Lane, 2 * Width, 2 * Stride>(x);
        }
    }

    // Adds the bits of a lane under `Mask` after shifting them by `Shift` to the group n.
    template <class Lane, int Shift, std::uint64_t Mask, class V>
    [[gnu::always_inline]] static void add_move(V& n, V const& x) noexcept
    {
        if constexpr (Shift >= 0)
            n |= (x << Shift) & Lane(Mask);
        else
            n |= (x >> -Shift) & Lane(Mask);
    }
};

// LSB first: the group read as one little-endian number holds P0 in its lowest bits, then P1, ...
template <int Bits, int Pixels>
struct raw_spacked : packed_groups<raw_spacked<Bits, Pixels>> {
    static constexpr int bits = Bits, pixels = Pixels, bytes = Bits * Pixels / 8;
    static constexpr bool fields_in_order = true;
    static constexpr auto runs = [] {
        std::array<bit_run, Pixels> r{};
        for (int k = 0; k < Pixels; ++k)
            r[std::size_t(k)] = {k, 0, Bits, Bits * k};
        return r;
    }();
};
using raw10_spacked = raw_spacked<10, 4>;
using raw12_spacked = raw_spacked<12, 2>;

// MIPI CSI-2 RAW10: the four high bytes (bits 9..2), then one byte of the four low bit pairs, P0's
// in bits 1..0.
struct raw10_mipi : packed_groups<raw10_mipi> {
    static constexpr int bits = 10, pixels = 4, bytes = 5;
    static constexpr std::array<bit_run, 8> runs{{
        {0, 2, 8, 0}, {1, 2, 8, 8}, {2, 2, 8, 16}, {3, 2, 8, 24},
        {0, 0, 2, 32}, {1, 0, 2, 34}, {2, 0, 2, 36}, {3, 0, 2, 38},
    }};
};

// 12-bit groups of two high bytes (bits 11..4) and one byte of both low nibbles, P0's in bits 3..0.
// MIPI CSI-2 RAW12 puts the nibble byte last; the "12Packed" packing puts it between the high bytes.
template <int NibbleByte>
struct raw12_two_high_bytes : packed_groups<raw12_two_high_bytes<NibbleByte>> {
    static constexpr int bits = 12, pixels = 2, bytes = 3;
    static constexpr int second_high_byte = NibbleByte == 1 ? 2 : 1;
    static constexpr std::array<bit_run, 4> runs{{
        {0, 4, 8, 0},
        {1, 4, 8, 8 * second_high_byte},
        {0, 0, 4, 8 * NibbleByte},
        {1, 0, 4, 8 * NibbleByte + 4},
    }};
};
using raw12_packed = raw12_two_high_bytes<1>;
using raw12_mipi = raw12_two_high_bytes<2>;

// The layout of a kernel's `img::pixel_type` tag.
template <img::pixel_type Tag>
struct layout_of;
template <>
struct layout_of<img::pixel_type::RAW10> {
    using type = raw10;
};
template <>
struct layout_of<img::pixel_type::RAW10_SPACKED> {
    using type = raw10_spacked;
};
template <>
struct layout_of<img::pixel_type::RAW10_MIPI_PACKED> {
    using type = raw10_mipi;
};
template <>
struct layout_of<img::pixel_type::RAW12> {
    using type = raw12;
};
template <>
struct layout_of<img::pixel_type::RAW12_SPACKED> {
    using type = raw12_spacked;
};
template <>
struct layout_of<img::pixel_type::RAW12_PACKED> {
    using type = raw12_packed;
};
template <>
struct layout_of<img::pixel_type::RAW12_MIPI_PACKED> {
    using type = raw12_mipi;
};
template <>
struct layout_of<img::pixel_type::RAW16> {
    using type = raw16;
};
template <>
struct layout_of<img::pixel_type::Y16_LE> {
    using type = raw16;
};
template <img::pixel_type Tag>
using layout = typename layout_of<Tag>::type;

// Calls fn.template operator()<Layout>() with the layout of a 10/12-bit packing; `none` calls
// nothing and gives false.
template <class Fn>
constexpr bool visit_layout(img::fcc1x_packed::fccXX_pack_type type, Fn&& fn)
{
    using namespace img::fcc1x_packed;
    switch (type) {
    case fcc10: fn.template operator()<raw10>(); return true;
    case fcc10_mipi: fn.template operator()<raw10_mipi>(); return true;
    case fcc10_spacked: fn.template operator()<raw10_spacked>(); return true;
    case fcc12: fn.template operator()<raw12>(); return true;
    case fcc12_mipi: fn.template operator()<raw12_mipi>(); return true;
    case fcc12_packed: fn.template operator()<raw12_packed>(); return true;
    case fcc12_spacked: fn.template operator()<raw12_spacked>(); return true;
    case none: break;
    }
    return false;
}

// The sample of pixel x of a row (the whole group that holds it is read).
template <class Layout>
inline unsigned read_sample(void const* row, int x) noexcept
{
    std::uint16_t group[Layout::pixels];
    auto const* bytes = static_cast<std::uint8_t const*>(row);
    Layout::read(bytes + std::ptrdiff_t(x / Layout::pixels) * Layout::bytes, group);
    return group[x % Layout::pixels];
}

// The samples of the whole groups of a row of `width` pixels.
template <class Layout>
inline void read_row(std::uint8_t const* row, int width, std::uint16_t* samples) noexcept
{
    int const groups = width / Layout::pixels;
    for (int g = 0; g < groups; ++g)
        Layout::read(row + std::ptrdiff_t(g) * Layout::bytes, samples + std::ptrdiff_t(g) * Layout::pixels);
}

#if defined(__GNUC__)
// Generic vectors of the packing steps.
using u8x4 = std::uint8_t __attribute__((vector_size(4)));
using u8x8 = std::uint8_t __attribute__((vector_size(8)));
using u8x16 = std::uint8_t __attribute__((vector_size(16)));
using u8x32 = std::uint8_t __attribute__((vector_size(32)));
using u16x16 = std::uint16_t __attribute__((vector_size(32)));
using u32x8 = std::uint32_t __attribute__((vector_size(32)));
using u64x4 = std::uint64_t __attribute__((vector_size(32)));

// Whether a layout's rows are packed sixteen samples at a time (write_steps).
template <class Layout>
concept packs_in_steps = std::endian::native == std::endian::little && requires { Layout::runs; };

// The 16-byte halves of a 32-byte vector, and the vector of two halves. On x86-64 g++ keeps these
// shuffles in registers; on Arm it would build them byte by byte, and keeps memory copies in
// register pairs instead.
[[gnu::always_inline]] inline void split(u8x32 const& v, u8x16& low, u8x16& high) noexcept
{
#if defined(__x86_64__)
    low = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    high = __builtin_shufflevector(v, v, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
#else
    std::memcpy(&low, &v, sizeof low);
    std::memcpy(&high, reinterpret_cast<std::uint8_t const*>(&v) + sizeof low, sizeof high);
#endif
}
[[gnu::always_inline]] inline void join(u8x16 const& low, u8x16 const& high, u8x32& v) noexcept
{
#if defined(__x86_64__)
    v = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
#else
    std::memcpy(&v, &low, sizeof low);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&v) + sizeof low, &high, sizeof high);
#endif
}

// Byte j of a 32-byte vector from byte Order[j] of the vector (in j's own 16-byte half), or zero
// where Order[j] is negative. x86-64-v3 has this as one in-half permute (pshufb) of the 32 bytes;
// elsewhere 16 bytes is the widest byte shuffle (tbl on Arm), so each half goes by itself.
template <auto const& Order>
[[gnu::always_inline]] inline void shuffle_in_halves(u8x32& v) noexcept
{
    static_assert([] {
        for (std::size_t j = 0; j < 32; ++j)
            if (Order[j] >= 0 && std::size_t(Order[j]) / 16 != j / 16)
                return false;
        return true;
    }(), "every byte comes from its own half");
#if defined(__x86_64__)
    [&]<std::size_t... J>(std::index_sequence<J...>) __attribute__((always_inline)) {
        v = __builtin_shufflevector(v, u8x32{}, (Order[J] < 0 ? 32 : Order[J])...);
    }(std::make_index_sequence<32>{});
#else
    [&]<std::size_t... K>(std::index_sequence<K...>) __attribute__((always_inline)) {
        u8x16 low, high;
        split(v, low, high);
        join(__builtin_shufflevector(low, u8x16{}, (Order[K] < 0 ? 16 : Order[K])...),
             __builtin_shufflevector(high, u8x16{}, (Order[16 + K] < 0 ? 16 : Order[16 + K] - 16)...), v);
    }(std::make_index_sequence<16>{});
#endif
}

// Sixteen samples of a packed layout at a time, as generic vectors: their lanes packed at once
// (`pack_lane`), then the groups' bytes picked out of the lanes by byte shuffles, which g++ turns
// into the target's byte permutes (tbl on Arm, pshufb on x86-64-v3). `write` stores the step's
// bytes exactly, picked from both 16-byte halves; `write_spilling` keeps each half's bytes in its
// half (shuffle_in_halves) and stores both halves' 16 bytes at their groups, writing `spill` bytes
// past the step's last group.
template <class Layout>
struct packed_step {
    using lane = std::conditional_t<Layout::pixels == 2, std::uint32_t, std::uint64_t>;
    using lanes = std::conditional_t<Layout::pixels == 2, u32x8, u64x4>;
    static constexpr int pixels = 16, groups = pixels / Layout::pixels, bytes = groups * Layout::bytes;
    static constexpr int half = bytes / 2, spill = half + 16 - bytes;
    static constexpr int spill_groups = (spill + Layout::bytes - 1) / Layout::bytes;
    using tail = std::conditional_t<bytes - 16 == 4, u8x4, u8x8>; // stored after the first 16 bytes
    static_assert(16 + sizeof(tail) == bytes);

    // Byte j of the step is byte j % bytes of lane j / bytes.
    static constexpr int source_byte(int j) noexcept
    {
        return j / Layout::bytes * int(sizeof(lane)) + j % Layout::bytes;
    }
    static constexpr auto exact_order = [] {
        std::array<int, bytes> t{};
        for (int j = 0; j < bytes; ++j)
            t[std::size_t(j)] = source_byte(j);
        return t;
    }();
    // Byte j of each half holds byte j of the half's groups (the rest: zeros, never stored).
    static constexpr auto half_order = [] {
        std::array<int, 32> t{};
        for (int j = 0; j < 32; ++j)
            t[std::size_t(j)] = j % 16 < half ? j / 16 * 16 + source_byte(j % 16) : -1;
        return t;
    }();

    template <std::size_t... J, std::size_t... T>
    [[gnu::always_inline]] static void write(std::uint8_t* out, u16x16 const& samples, std::index_sequence<J...>,
                                             std::index_sequence<T...>) noexcept
    {
        auto x = (lanes)samples;
        Layout::template pack_lane<lane>(x);
        u8x16 low, high;
        split((u8x32)x, low, high);
        u8x16 const head = __builtin_shufflevector(low, high, exact_order[J]...);
        tail const rest = __builtin_shufflevector(low, high, exact_order[16 + T]...);
        std::memcpy(out, &head, sizeof head);
        std::memcpy(out + 16, &rest, sizeof rest);
    }
    [[gnu::always_inline]] static void write_spilling(std::uint8_t* out, u16x16 const& samples) noexcept
    {
        auto x = (lanes)samples;
        Layout::template pack_lane<lane>(x);
        auto halves = (u8x32)x;
        shuffle_in_halves<half_order>(halves);
        u8x16 low, high;
        split(halves, low, high);
        std::memcpy(out, &low, sizeof low);
        std::memcpy(out + half, &high, sizeof high);
    }
};

// Writes the whole 16-pixel steps of a row of `width` pixels of a packed layout, from x = 0 while
// x + 16 <= width; samples(v, x) gives the samples of pixels x to x + 15 as the u16x16 `v`. A step
// spills past its groups where the row's later groups are still to be written, and is stored
// exactly where it is last. Gives the number of pixels written.
template <class Layout, class Samples>
    requires packs_in_steps<Layout>
[[gnu::always_inline]] inline int write_steps(std::uint8_t* row, int width, Samples const& samples) noexcept
{
    using step = packed_step<Layout>;
    int const groups = width / Layout::pixels;
    int g = 0;
    u16x16 v;
    auto at = [&](int group) __attribute__((always_inline)) {
        samples(v, group * Layout::pixels);
        return row + std::ptrdiff_t(group) * Layout::bytes;
    };
    for (; g + step::groups + step::spill_groups <= groups; g += step::groups)
        step::write_spilling(at(g), v);
    for (; g + step::groups <= groups; g += step::groups)
        step::write(at(g), v, std::make_index_sequence<16>{}, std::make_index_sequence<sizeof(typename step::tail)>{});
    return g * Layout::pixels;
}
#else
template <class Layout>
concept packs_in_steps = false;
#endif

// Writes the whole groups of a row of `width` pixels from their samples (the packed layouts
// sixteen samples at a time where the machine is little-endian).
template <class Layout>
[[gnu::always_inline]] inline void write_row(std::uint8_t* row, int width, std::uint16_t const* samples) noexcept
{
    int const groups = width / Layout::pixels;
    int g = 0;
    if constexpr (packs_in_steps<Layout>)
        g = write_steps<Layout>(row, width, [&](u16x16& v, int x) __attribute__((always_inline)) {
                std::memcpy(&v, samples + x, sizeof v);
            }) / Layout::pixels;
    for (; g < groups; ++g)
        Layout::write(row + std::ptrdiff_t(g) * Layout::bytes, samples + std::ptrdiff_t(g) * Layout::pixels);
}

} // namespace img::raw_packing
