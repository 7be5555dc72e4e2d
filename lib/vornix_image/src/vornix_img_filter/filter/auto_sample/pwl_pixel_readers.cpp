/*
 * Reads one PWL pixel as a float: each reader extracts a 12-bit code from its row layout and looks
 * it up in the shared table.
 */
#include "vornix_img_filter/filter/auto_sample/pwl_pixel_readers.h"

#include "vornix_img_filter/transform/pwl/pwl.h"
#include "vornix_img_lib/raw_packing.h"

#include <algorithm>
#include <cstddef>

namespace img_filter::transform::pwl {

float calc_pwl12_mipi_pixel_to_float(void const* row, int x) noexcept
{
    auto const code = img::raw_packing::read_sample<img::raw_packing::raw12_mipi>(row, x);
    return transform_pwl_internal::get_lut_for_transform_pwl_to_float()[code];
}

// Words above 4095 read as 4095.
float calc_pwl12_pixel_to_float(void const* row, int x) noexcept
{
    auto const word = img::raw_packing::load_le16(static_cast<std::uint8_t const*>(row) + 2 * std::ptrdiff_t(x));
    return transform_pwl_internal::get_lut_for_transform_pwl_to_float()[std::min<unsigned>(word, 4095u)];
}

// The code sits in the top 12 bits, so 0x1230 reads as 0x123. The shift yields at most 4095, which
// makes a clamp unnecessary here.
float calc_pwl16H12_pixel_to_float(void const* row, int x) noexcept
{
    auto const word = img::raw_packing::load_le16(static_cast<std::uint8_t const*>(row) + 2 * std::ptrdiff_t(x));
    return transform_pwl_internal::get_lut_for_transform_pwl_to_float()[word >> 4];
}

} // namespace img_filter::transform::pwl
