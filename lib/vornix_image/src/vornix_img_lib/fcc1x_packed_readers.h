#pragma once

// Single-sample readers of the 10- and 12-bit raw packings, over the layouts' group readers: pixel
// x of a row as its top 8 bits, as a 16-bit value with the sample in the most significant bits, or
// a 2 x 2 block of top bytes.

#include "vornix_img_lib/fcc1x_packed.h"
#include "vornix_img_lib/raw_packing.h"

#include <cstdint>

namespace fcc1x_packed_internal {

// Pixel x as its top 8 bits.
template <class Layout>
std::uint8_t sample_top8(void const* row, int x) noexcept
{
    return std::uint8_t(img::raw_packing::read_sample<Layout>(row, x) >> (Layout::bits - 8));
}
// Pixel x as 16 bits: the sample in the most significant bits, zeros below.
template <class Layout>
std::uint16_t sample_top16(void const* row, int x) noexcept
{
    return std::uint16_t(img::raw_packing::read_sample<Layout>(row, x) << (16 - Layout::bits));
}

namespace rp = img::raw_packing;
inline constexpr auto calc_fcc10_to_fcc8 = sample_top8<rp::raw10>;
inline constexpr auto calc_fcc10_mipi_to_fcc8 = sample_top8<rp::raw10_mipi>;
inline constexpr auto calc_fcc10_spacked_to_fcc8 = sample_top8<rp::raw10_spacked>;
inline constexpr auto calc_fcc12_to_fcc8 = sample_top8<rp::raw12>;
inline constexpr auto calc_fcc12_mipi_to_fcc8 = sample_top8<rp::raw12_mipi>;
inline constexpr auto calc_fcc12_packed_to_fcc8 = sample_top8<rp::raw12_packed>;
inline constexpr auto calc_fcc12_spacked_to_fcc8 = sample_top8<rp::raw12_spacked>;

inline constexpr auto calc_fcc10_to_fcc16 = sample_top16<rp::raw10>;
inline constexpr auto calc_fcc10_packed_mipi_to_fcc16 = sample_top16<rp::raw10_mipi>;
inline constexpr auto calc_fcc10_spacked_to_fcc16 = sample_top16<rp::raw10_spacked>;
inline constexpr auto calc_fcc12_to_fcc16 = sample_top16<rp::raw12>;
inline constexpr auto calc_fcc12_mipi_to_fcc16 = sample_top16<rp::raw12_mipi>;
inline constexpr auto calc_fcc12_packed_to_fcc16 = sample_top16<rp::raw12_packed>;
inline constexpr auto calc_fcc12_spacked_to_fcc16 = sample_top16<rp::raw12_spacked>;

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
