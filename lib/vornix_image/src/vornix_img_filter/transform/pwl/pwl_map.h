#pragma once

// The white-balanced PWL-to-8-bit map: four 4096-entry tables, one per Bayer cell channel.

#include "vornix_img_lib/bayer_pattern.h"

#include <array>
#include <cstdint>

namespace img {

struct pwl_transform_params {
    float gain_db = 0.f;
};

} // namespace img

namespace img_filter::transform {

struct pwl12_to_fcc8_wb_map_data {
    std::uint8_t wb_enabled = 1;
    std::array<float, 4> gains{-1.f, 1.f, 1.f, 1.f}; // values no update produces: the first one rebuilds
    float gain_db = 0.f;
    std::array<std::array<std::uint8_t, 4096>, 4> tables{};
};

} // namespace img_filter::transform

namespace img_filter::transform::pwl {

// Rebuilds the tables when the gain or the effective white balance changed; otherwise leaves the
// map as it is.
void update_pwl12_to_fcc8_wb_map_data(pwl12_to_fcc8_wb_map_data& map, img::pwl_transform_params const& pwl,
                                      img::whitebalance_params const& wb) noexcept;

} // namespace img_filter::transform::pwl
