#pragma once

// PWL decoding: 12-bit companded codes of high-dynamic-range sensors back to linear light, as
// float Bayer (optionally white-balanced), as white-balanced 8-bit Bayer through the cached map,
// and float Bayer or mono to 8 bits with a gain in dB.
//
// "PWL1" holds two codes in three bytes (12-bit MIPI packing), "PWL2" one code in the low 12 bits
// of a 16-bit word (words above 4095 read as 4095), "PWL3" one code in the high 12 bits.

#include "vornix_img_filter/dll_export/dispatch_types.h"

namespace img_filter::transform::pwl {

// "RGf0" from "PWL2", "PWL1" (even widths) and "PWL3".
dispatch::binary_table get_transform_pwl_to_fccfloat_c() noexcept;
// The same with white balance; "RGf0" only.
dispatch::param_kernel get_transform_pwl_to_fccfloat_wb_c(img::img_type const& dst, img::img_type const& src) noexcept;
// PWL to white-balanced "RGGB" through the map of the parameters.
dispatch::param_kernel get_transform_pwl12_to_fcc8_c(img::img_type const& dst, img::img_type const& src) noexcept;
// Float Bayer or mono to its 8-bit partner with the parameters' gain in dB: rounded half up on
// the portable set, truncated on the NEON set (which asks a width of at least 16).
dispatch::param_kernel get_transform_fccfloat_to_fcc8_c(img::img_type const& dst, img::img_type const& src) noexcept;
dispatch::param_kernel get_transform_fccfloat_to_fcc8_neon_v0(img::img_type const& dst, img::img_type const& src) noexcept;

namespace detail {
// Whether dst is the 8-bit partner of a float source of the same size.
bool is_float_to_8_pair(img::img_type const& dst, img::img_type const& src) noexcept;
// 10^(gain_dB / 20) x 255, single precision.
float float_to_8_factor(float gain_db) noexcept;
} // namespace detail

} // namespace img_filter::transform::pwl

namespace transform_pwl_internal {

// The curve for one code: the 24-bit linear value, and that value x 2^-24. Negative codes give 0,
// codes 4094 and above the top value.
unsigned transform_pwl_to_int_single_value(int code) noexcept;
float transform_pwl_to_float_single_value(int code) noexcept;

// The 4096 float values, built once.
float const* get_lut_for_transform_pwl_to_float() noexcept;

} // namespace transform_pwl_internal
