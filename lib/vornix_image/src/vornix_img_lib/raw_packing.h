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

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace img::raw_packing {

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

// LSB first: the group read as one little-endian number holds P0 in its lowest bits, then P1, ...
template <int Bits, int Pixels>
struct raw_spacked {
    using sample = std::uint16_t;
    static constexpr int bits = Bits, pixels = Pixels, bytes = Bits * Pixels / 8;
    // The group as one little-endian number (the packed layouts' `pack`; `write` stores it).
    static std::uint64_t pack(std::uint16_t const* p) noexcept
    {
        std::uint64_t n = 0;
        for (int k = 0; k < Pixels; ++k)
            n |= std::uint64_t(low_bits<Bits>(p[k])) << (Bits * k);
        return n;
    }
    static void write(std::uint8_t* b, std::uint16_t const* p) noexcept { store_group<bytes>(b, pack(p)); }
    static void read(std::uint8_t const* b, std::uint16_t* p) noexcept
    {
        std::uint64_t n = 0;
        for (int i = 0; i < bytes; ++i)
            n |= std::uint64_t(b[i]) << (8 * i);
        for (int k = 0; k < Pixels; ++k)
            p[k] = std::uint16_t(low_bits<Bits>(unsigned(n >> (Bits * k))));
    }
};
using raw10_spacked = raw_spacked<10, 4>;
using raw12_spacked = raw_spacked<12, 2>;

// MIPI CSI-2 RAW10: the four high bytes (bits 9..2), then one byte of the four low bit pairs, P0's
// in bits 1..0.
struct raw10_mipi {
    using sample = std::uint16_t;
    static constexpr int bits = 10, pixels = 4, bytes = 5;
    static std::uint64_t pack(std::uint16_t const* p) noexcept
    {
        std::uint64_t n = 0, low = 0;
        for (int k = 0; k < 4; ++k) {
            unsigned const s = low_bits<10>(p[k]);
            n |= std::uint64_t(s >> 2) << (8 * k);
            low |= std::uint64_t(s & 3u) << (2 * k);
        }
        return n | low << 32;
    }
    static void write(std::uint8_t* b, std::uint16_t const* p) noexcept { store_group<bytes>(b, pack(p)); }
    static void read(std::uint8_t const* b, std::uint16_t* p) noexcept
    {
        for (int k = 0; k < 4; ++k)
            p[k] = std::uint16_t((unsigned(b[k]) << 2) | ((unsigned(b[4]) >> (2 * k)) & 3u));
    }
};

// 12-bit groups of two high bytes (bits 11..4) and one byte of both low nibbles, P0's in bits 3..0.
// MIPI CSI-2 RAW12 puts the nibble byte last; the "12Packed" packing puts it between the high bytes.
template <int NibbleByte>
struct raw12_two_high_bytes {
    using sample = std::uint16_t;
    static constexpr int bits = 12, pixels = 2, bytes = 3;
    static constexpr int high_byte[2] = {0, NibbleByte == 1 ? 2 : 1};
    static std::uint64_t pack(std::uint16_t const* p) noexcept
    {
        unsigned const p0 = low_bits<12>(p[0]), p1 = low_bits<12>(p[1]);
        return std::uint64_t(p0 >> 4) << (8 * high_byte[0]) | std::uint64_t(p1 >> 4) << (8 * high_byte[1]) |
               std::uint64_t((p0 & 0xFu) | ((p1 & 0xFu) << 4)) << (8 * NibbleByte);
    }
    static void write(std::uint8_t* b, std::uint16_t const* p) noexcept { store_group<bytes>(b, pack(p)); }
    static void read(std::uint8_t const* b, std::uint16_t* p) noexcept
    {
        p[0] = std::uint16_t((unsigned(b[high_byte[0]]) << 4) | (b[NibbleByte] & 0xFu));
        p[1] = std::uint16_t((unsigned(b[high_byte[1]]) << 4) | (b[NibbleByte] >> 4));
    }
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

// Writes the whole groups of a row of `width` pixels from their samples.
template <class Layout>
inline void write_row(std::uint8_t* row, int width, std::uint16_t const* samples) noexcept
{
    int const groups = width / Layout::pixels;
    for (int g = 0; g < groups; ++g)
        Layout::write(row + std::ptrdiff_t(g) * Layout::bytes, samples + std::ptrdiff_t(g) * Layout::pixels);
}

} // namespace img::raw_packing
