#pragma once

// Single-channel lookup tables applied in place to the first plane of mono and planar YUV images.

#include "vornix_img_lib/image_types.h"

#include <array>
#include <cstdint>

namespace img {

struct single_channel_lut {
    std::array<std::uint8_t, 256> lut8{};
    std::array<std::uint16_t, 65536> lut16{};
};

} // namespace img

namespace img_filter::lut {

// "Y800" and "YU8p" through the 8-bit table, "Y16 " and "YUGp" through the 16-bit table; other
// codes unchanged. Only plane 0 (the luma of the planar formats) changes.
void apply_lut(img::img_descriptor const& image, img::single_channel_lut const& lut) noexcept;

// Plane 0, one byte per pixel, through a 256-entry table.
void apply_RAW8(img::img_descriptor const& image, std::uint8_t const* table) noexcept;
// Plane 0, one 16-bit sample per pixel, through a 65536-entry table; every sample once.
void apply_RAW16(img::img_descriptor const& image, std::uint16_t const* table) noexcept;

} // namespace img_filter::lut
