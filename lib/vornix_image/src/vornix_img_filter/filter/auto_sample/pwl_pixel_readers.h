#pragma once

// Linear values (0..1) of single pixels of the PWL formats: "PWL1" (12-bit codes, two pixels in
// three bytes), "PWL2" (one 16-bit word, code in the low 12 bits), "PWL3" (code in the top 12 bits).

namespace img_filter::transform::pwl {

float calc_pwl12_mipi_pixel_to_float(void const* row, int x) noexcept;
float calc_pwl12_pixel_to_float(void const* row, int x) noexcept;
float calc_pwl16H12_pixel_to_float(void const* row, int x) noexcept;

} // namespace img_filter::transform::pwl
