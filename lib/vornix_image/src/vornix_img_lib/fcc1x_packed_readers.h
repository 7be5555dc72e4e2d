#pragma once

// Single-sample readers of the 10- and 12-bit raw packings: pixel x of a row as its top 8 bits, as
// a 16-bit value with the sample in the most significant bits, or a 2 x 2 block of top bytes.

#include "vornix_img_lib/fcc1x_packed.h"

#include <cstdint>

namespace fcc1x_packed_internal {

namespace detail {
inline std::uint8_t byte_at(void const* row, int index) noexcept
{
    return static_cast<std::uint8_t const*>(row)[index];
}
inline unsigned word_at(void const* row, int x) noexcept
{
    return unsigned(byte_at(row, 2 * x)) | (unsigned(byte_at(row, 2 * x + 1)) << 8);
}
// The 10-bit sample of pixel x of a 4-in-5-byte MIPI group.
inline unsigned fcc10_mipi_sample(void const* row, int x) noexcept
{
    int const group = (x / 4) * 5;
    int const k = x % 4;
    return (unsigned(byte_at(row, group + k)) << 2) | ((unsigned(byte_at(row, group + 4)) >> (2 * k)) & 3u);
}
// The 10-bit sample of pixel x of a little-endian 4-in-5-byte bit stream.
inline unsigned fcc10_spacked_sample(void const* row, int x) noexcept
{
    int const bit = (x / 4) * 40 + (x % 4) * 10;
    unsigned const pair = unsigned(byte_at(row, bit / 8)) | (unsigned(byte_at(row, bit / 8 + 1)) << 8);
    return (pair >> (bit % 8)) & 0x3FFu;
}
inline unsigned fcc12_mipi_sample(void const* row, int x) noexcept
{
    int const group = (x / 2) * 3;
    int const k = x % 2;
    return (unsigned(byte_at(row, group + k)) << 4) | ((unsigned(byte_at(row, group + 2)) >> (4 * k)) & 0xFu);
}
inline unsigned fcc12_packed_sample(void const* row, int x) noexcept
{
    int const group = (x / 2) * 3;
    unsigned const nibbles = byte_at(row, group + 1);
    if (x % 2 == 0)
        return (unsigned(byte_at(row, group)) << 4) | (nibbles & 0xFu);
    return (unsigned(byte_at(row, group + 2)) << 4) | (nibbles >> 4);
}
inline unsigned fcc12_spacked_sample(void const* row, int x) noexcept
{
    int const group = (x / 2) * 3;
    unsigned const b0 = byte_at(row, group), b1 = byte_at(row, group + 1), b2 = byte_at(row, group + 2);
    if (x % 2 == 0)
        return b0 | ((b1 & 0xFu) << 8);
    return (b1 >> 4) | (b2 << 4);
}
} // namespace detail

// Top 8 bits of pixel x.
inline std::uint8_t calc_fcc10_to_fcc8(void const* row, int x) noexcept
{
    return std::uint8_t((detail::word_at(row, x) & 0x3FFu) >> 2);
}
inline std::uint8_t calc_fcc10_mipi_to_fcc8(void const* row, int x) noexcept
{
    return detail::byte_at(row, (x / 4) * 5 + x % 4);
}
inline std::uint8_t calc_fcc10_spacked_to_fcc8(void const* row, int x) noexcept
{
    return std::uint8_t(detail::fcc10_spacked_sample(row, x) >> 2);
}
inline std::uint8_t calc_fcc12_to_fcc8(void const* row, int x) noexcept
{
    return std::uint8_t((detail::word_at(row, x) & 0xFFFu) >> 4);
}
inline std::uint8_t calc_fcc12_mipi_to_fcc8(void const* row, int x) noexcept
{
    return detail::byte_at(row, (x / 2) * 3 + x % 2);
}
inline std::uint8_t calc_fcc12_packed_to_fcc8(void const* row, int x) noexcept
{
    return detail::byte_at(row, (x / 2) * 3 + 2 * (x % 2));
}
inline std::uint8_t calc_fcc12_spacked_to_fcc8(void const* row, int x) noexcept
{
    return std::uint8_t(detail::fcc12_spacked_sample(row, x) >> 4);
}

// Pixel x as 16 bits: 10-bit samples in bits 6..15, 12-bit samples in bits 4..15.
inline std::uint16_t calc_fcc10_to_fcc16(void const* row, int x) noexcept
{
    return std::uint16_t((detail::word_at(row, x) & 0x3FFu) << 6);
}
inline std::uint16_t calc_fcc10_packed_mipi_to_fcc16(void const* row, int x) noexcept
{
    return std::uint16_t(detail::fcc10_mipi_sample(row, x) << 6);
}
inline std::uint16_t calc_fcc10_spacked_to_fcc16(void const* row, int x) noexcept
{
    return std::uint16_t(detail::fcc10_spacked_sample(row, x) << 6);
}
inline std::uint16_t calc_fcc12_to_fcc16(void const* row, int x) noexcept
{
    return std::uint16_t((detail::word_at(row, x) & 0xFFFu) << 4);
}
inline std::uint16_t calc_fcc12_mipi_to_fcc16(void const* row, int x) noexcept
{
    return std::uint16_t(detail::fcc12_mipi_sample(row, x) << 4);
}
inline std::uint16_t calc_fcc12_packed_to_fcc16(void const* row, int x) noexcept
{
    return std::uint16_t(detail::fcc12_packed_sample(row, x) << 4);
}
inline std::uint16_t calc_fcc12_spacked_to_fcc16(void const* row, int x) noexcept
{
    return std::uint16_t(detail::fcc12_spacked_sample(row, x) << 4);
}

using fcc8_reader = std::uint8_t (*)(void const* row, int x) noexcept;
using fcc16_reader = std::uint16_t (*)(void const* row, int x) noexcept;

// Top bytes of pixels x and x + 1 of `row` and `next_row`: byte 0 (row, x), byte 1 (row, x + 1),
// byte 2 (next row, x), byte 3 (next row, x + 1).
template <fcc8_reader Reader>
std::uint32_t by10or12_to_sample_entries(void const* row, void const* next_row, int x) noexcept
{
    return std::uint32_t(Reader(row, x)) | (std::uint32_t(Reader(row, x + 1)) << 8) |
           (std::uint32_t(Reader(next_row, x)) << 16) | (std::uint32_t(Reader(next_row, x + 1)) << 24);
}

using sample_entries_reader = std::uint32_t (*)(void const* row, void const* next_row, int x) noexcept;

} // namespace fcc1x_packed_internal

namespace img::fcc1x_packed {

// The 8-bit reader of a packing; null for `none`.
fcc1x_packed_internal::fcc8_reader get_fccXX_to_fcc8_func(fccXX_pack_type type) noexcept;

// The 2 x 2 top-byte reader of a packing; null for `none`.
fcc1x_packed_internal::sample_entries_reader get_by10or12_sample_entries_func(fccXX_pack_type type) noexcept;

// The 16-bit sample reader of a 10- or 12-bit raw format; null for any other format.
fcc1x_packed_internal::fcc16_reader get_fccXX_to_fcc16_func(img::fourcc code) noexcept;

} // namespace img::fcc1x_packed
