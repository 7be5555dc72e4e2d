#pragma once

// White balance in place on Bayer images of 8-bit, 16-bit and float samples. The 8- and 16-bit
// kernels work with 8-bit multipliers in 2.6 fixed point (64 = 1.0); the float kernel with the
// gains themselves.

#include "vornix_img_filter/dll_export/dispatch_types.h"

#include <array>
#include <cstdint>
#include <optional>

namespace img_filter::filter::whitebalance {

// "BA81", "GBRG", "GRBG", "RGGB" and their 16-bit partners; float Bayer on the portable set only.
dispatch::filter_kernel get_apply_img_c(img::img_type const& type) noexcept;
// Images at least 16 pixels wide, 8- and 16-bit Bayer.
dispatch::filter_kernel get_apply_img_neon(img::img_type const& type) noexcept;

namespace detail {

// The gains as multipliers in 2.6 fixed point, order R, Gr, B, Gb: all 64 unless white balance
// is enabled; otherwise trunc(gain x 64) within 0..255 (NaN gives 0).
struct wb_u8_params {
    std::array<std::uint8_t, 4> m{64, 64, 64, 64};

    static wb_u8_params create(filter_params const& params) noexcept;
    static wb_u8_params create(img::whitebalance_params const& wb) noexcept;
    bool neutral() const noexcept { return m == std::array<std::uint8_t, 4>{64, 64, 64, 64}; }
};

// One gain as a 2.6 fixed-point multiplier: trunc(gain x 64) clamped to 0..255, NaN giving 0.
std::uint8_t fixed_multiplier(float gain) noexcept;

// Index into (R, Gr, B, Gb) of the gain of each position of the 2 x 2 cell of a pattern, in the
// order even row even column, even row odd column, odd row even column, odd row odd column.
constexpr std::array<int, 4> cell_gain_order(img::by_transform::by_pattern pattern) noexcept
{
    switch (pattern) {
    case img::by_transform::BGGR: return {2, 3, 1, 0};
    case img::by_transform::GBRG: return {3, 2, 0, 1};
    case img::by_transform::GRBG: return {1, 0, 2, 3};
    case img::by_transform::RGGB: break;
    }
    return {0, 1, 3, 2};
}

// Four values (R, Gr, B, Gb order) arranged by cell position of a pattern.
template <class T>
constexpr std::array<T, 4> by_cell(std::array<T, 4> const& values, img::by_transform::by_pattern pattern) noexcept
{
    auto const order = cell_gain_order(pattern);
    return {values[std::size_t(order[0])], values[std::size_t(order[1])], values[std::size_t(order[2])],
            values[std::size_t(order[3])]};
}

// The cell order of the twelve Bayer codes these kernels know; none for any other code.
std::optional<img::by_transform::by_pattern> wb_pattern(img::fourcc code) noexcept;

void apply_wb_by8_c(img::img_descriptor const& image, filter_params const& params);
void apply_wb_by16_c(img::img_descriptor const& image, filter_params const& params);
void apply_wb_byfloat_c(img::img_descriptor const& image, filter_params const& params);
void apply_wb_by8_neon(img::img_descriptor const& image, filter_params const& params);
void apply_wb_by16_neon(img::img_descriptor const& image, filter_params const& params);

} // namespace detail
} // namespace img_filter::filter::whitebalance
