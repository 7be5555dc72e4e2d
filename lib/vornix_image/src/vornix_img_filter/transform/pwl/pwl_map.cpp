/*
 * Builds the tables that take a PWL code straight to a white-balanced 8-bit sample. The effective
 * gains and the gain in dB serve as the key: if they match those stored in the map, the tables
 * stay. Otherwise each channel's factor scales the shared float curve, and the new key is stored
 * last.
 */
#include "vornix_img_filter/transform/pwl/pwl_map.h"

#include "vornix_img_filter/transform/pwl/pwl.h"

#include <cmath>

namespace img_filter::transform::pwl {

void update_pwl12_to_fcc8_wb_map_data(pwl12_to_fcc8_wb_map_data& map, img::pwl_transform_params const& pwl,
                                      img::whitebalance_params const& wb) noexcept
{
    std::uint8_t const enabled = wb.enabled ? 1 : 0;
    std::array<float, 4> gains{1.f, 1.f, 1.f, 1.f};
    if (enabled)
        for (std::size_t k = 0; k < 4; ++k)
            gains[k] = wb.gains[k] > 0.f ? std::fmin(wb.gains[k], 4.f) : 0.f; // NaN gives 0
    // A NaN gain in dB equals nothing, itself included, so it rebuilds on every call.
    if (map.gain_db == pwl.gain_db && map.wb_enabled == enabled && map.gains == gains)
        return;

    float const* curve = transform_pwl_internal::get_lut_for_transform_pwl_to_float();
    float const level = std::pow(10.f, pwl.gain_db * 0.05f);
    for (std::size_t k = 0; k < 4; ++k) {
        float const factor = gains[k] * 255.f * level;
        for (int i = 0; i < 4096; ++i) {
            // Clamped in float first: a NaN or huge factor must not reach the conversion.
            float const v = std::fma(factor, curve[i], 0.5f);
            map.tables[k][std::size_t(i)] = v > 0.f ? std::uint8_t(std::fmin(v, 255.f)) : std::uint8_t(0);
        }
    }
    map.wb_enabled = enabled;
    map.gains = gains;
    map.gain_db = pwl.gain_db;
}

} // namespace img_filter::transform::pwl
