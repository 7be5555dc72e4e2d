#pragma once

// Sixteen pixels of a packed 10/12-bit layout at a time, for the vector kernels of both sets.
//
// Every sample of these layouts lies within two bytes of its group. A step takes the bytes of 16
// pixels (20 for the 10-bit layouts, 24 for the 12-bit ones) as two overlapping 16-byte blocks, the
// first at the step's start and the second ending at its last byte, so it reads nothing past them.
// Each pixel becomes one little-endian 16-bit window (low byte, high byte) picked from its block,
// and the window becomes the MSB-aligned sample by
//     ((w << shift1) & mask1) | ((w << shift2) & mask2)
// (the second term only where the low bits come from a byte of their own). Pixels 0 to 7 come from
// the first block, 8 to 15 from the second. The 8-bit result is the high byte of the 16-bit one.
//
// The tests hold every kernel built on these rules to the bit order of each layout.

#include "vornix_img_lib/raw_packing.h"

#include <array>
#include <cstdint>

namespace img_filter::transform::raw_depth {

// Pixel k of a group: the bytes of its window within the group and the rule above.
struct window_rule {
    int lo, hi;
    int shift1;
    unsigned mask1;
    int shift2 = 0;
    unsigned mask2 = 0;
};

template <class Layout>
struct window_rules;

// LSB first: pixel k is bits 10k..10k+9 of the group, in bytes k and k + 1 from bit 2k.
template <>
struct window_rules<img::raw_packing::raw10_spacked> {
    static constexpr std::array<window_rule, 4> pixel{{
        {0, 1, 6, 0xFFC0},
        {1, 2, 4, 0xFFC0},
        {2, 3, 2, 0xFFC0},
        {3, 4, 0, 0xFFC0},
    }};
};
// Four high bytes, then the low bit pairs in byte 4, pixel k's in bits 2k..2k+1.
template <>
struct window_rules<img::raw_packing::raw10_mipi> {
    static constexpr std::array<window_rule, 4> pixel{{
        {4, 0, 0, 0xFF00, 6, 0x00C0},
        {4, 1, 0, 0xFF00, 4, 0x00C0},
        {4, 2, 0, 0xFF00, 2, 0x00C0},
        {4, 3, 0, 0xFF00, 0, 0x00C0},
    }};
};
// LSB first: pixel 0 in byte 0 and the low nibble of byte 1, pixel 1 in the high nibble and byte 2.
template <>
struct window_rules<img::raw_packing::raw12_spacked> {
    static constexpr std::array<window_rule, 2> pixel{{
        {0, 1, 4, 0xFFF0},
        {1, 2, 0, 0xFFF0},
    }};
};
// Two high bytes and a byte of both low nibbles, pixel 0's in bits 3..0.
template <int NibbleByte>
struct window_rules<img::raw_packing::raw12_two_high_bytes<NibbleByte>> {
    static constexpr std::array<window_rule, 2> pixel{{
        {NibbleByte, 0, 0, 0xFF00, 4, 0x00F0},
        {NibbleByte, NibbleByte == 1 ? 2 : 1, 0, 0xFFF0},
    }};
};

template <class Layout>
struct unpack16 {
    static constexpr int pixels = 16;
    static constexpr int groups = pixels / Layout::pixels;
    static constexpr int bytes = groups * Layout::bytes;
    static constexpr int second_block = bytes - 16;
    static constexpr auto const& rule = window_rules<Layout>::pixel;

    // Byte 2x of the result is the index of pixel x's low byte within its block, 2x + 1 its high.
    static constexpr std::array<std::uint8_t, 32> window_bytes = [] {
        std::array<std::uint8_t, 32> t{};
        for (int x = 0; x < pixels; ++x) {
            int const base = (x / Layout::pixels) * Layout::bytes - (x < 8 ? 0 : second_block);
            t[std::size_t(2 * x)] = std::uint8_t(base + rule[std::size_t(x % Layout::pixels)].lo);
            t[std::size_t(2 * x + 1)] = std::uint8_t(base + rule[std::size_t(x % Layout::pixels)].hi);
        }
        return t;
    }();

    // The high bytes alone, pixel x's at x.
    static constexpr std::array<std::uint8_t, 16> high_bytes = [] {
        std::array<std::uint8_t, 16> t{};
        for (std::size_t x = 0; x < t.size(); ++x)
            t[x] = window_bytes[2 * x + 1];
        return t;
    }();

    template <class Field>
    static constexpr std::array<std::uint16_t, 16> per_pixel(Field field)
    {
        std::array<std::uint16_t, 16> t{};
        for (int x = 0; x < pixels; ++x)
            t[std::size_t(x)] = std::uint16_t(field(rule[std::size_t(x % Layout::pixels)]));
        return t;
    }
    static constexpr auto shift1 = per_pixel([](window_rule r) { return r.shift1; });
    static constexpr auto shift2 = per_pixel([](window_rule r) { return r.shift2; });
    static constexpr auto mask1 = per_pixel([](window_rule r) { return r.mask1; });
    static constexpr auto mask2 = per_pixel([](window_rule r) { return r.mask2; });
    static constexpr bool two_terms = [] {
        for (auto const& r : rule)
            if (r.mask2 != 0)
                return true;
        return false;
    }();

    // Whether the 8-bit result is the window's high byte as it is (no shift, no bits from elsewhere).
    static constexpr bool high_byte_as_is = [] {
        for (auto const& r : rule)
            if (r.shift1 != 0 || (r.mask1 & 0xFF00u) != 0xFF00u || (r.mask2 & 0xFF00u) != 0)
                return false;
        return true;
    }();

    static_assert(second_block > 0 && second_block <= 8, "the two blocks cover the step");
    static_assert([] {
        for (auto i : window_bytes)
            if (i > 15)
                return false;
        return true;
    }(), "every window lies within its block");
};

} // namespace img_filter::transform::raw_depth
