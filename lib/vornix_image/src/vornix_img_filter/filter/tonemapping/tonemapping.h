#pragma once

// Tonemapping in place: every sample v (on a 0..1 scale) through v / (v + P(m)) stretched by the
// factors' output scale and offset, P being the power curve of the pipeline's tonemapping context.
// Mono images use the sample itself as m and run as a lookup table; a Bayer mosaic uses the mean
// of the sample and two neighbours that complete red, green and blue.
//
// Bayer neighbours of the sample at (x, y): p at (x + 1, y), and q at (x, y + 1) on a green site,
// at (x + 1, y + 1) elsewhere. The last column takes the choice of its row's odd columns, mirrored
// to the left (an odd width included); the last row takes the row above as its row below. Every
// neighbour is read before the filter: the kernels rewrite rows from the top, each reading the
// next row that is not yet rewritten, and the last row reads a copy of row h - 2 kept in the
// scratch (get_scratch_space_size bytes; with less the image is left alone).

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_filter/filter/tonemapping/tonemapping_params.h"

#include <cstddef>
#include <cstdint>

namespace img_filter::filter::tonemapping {

// "Y800" and "Y16 " at any size; the 8-bit, 16-bit and float Bayer codes from 2 x 2.
dispatch::filter_kernel get_transform_function_c(img::img_type const& type) noexcept;
// 16-bit and float Bayer codes from 16 x 2.
dispatch::filter_kernel get_transform_function_neonv8_v0(img::img_type const& type) noexcept;

namespace detail {

// The workers the kernels hand the image, the record's factors and context table and its scratch.
using worker = void (*)(img::img_descriptor const& image, tonemapping_factors const& factors,
                        pow_lookup_table& table, void* scratch, std::size_t scratch_bytes);

void apply_pix_mono8_c_v0(img::img_descriptor const& image, tonemapping_factors const& factors,
                          pow_lookup_table& table, void* scratch, std::size_t scratch_bytes) noexcept;
void apply_pix_mono16_c_v0(img::img_descriptor const& image, tonemapping_factors const& factors,
                           pow_lookup_table& table, void* scratch, std::size_t scratch_bytes) noexcept;
void apply_pix8_c_v0(img::img_descriptor const& image, tonemapping_factors const& factors, pow_lookup_table& table,
                     void* scratch, std::size_t scratch_bytes) noexcept;
void apply_pix16_c_v0(img::img_descriptor const& image, tonemapping_factors const& factors,
                      pow_lookup_table& table, void* scratch, std::size_t scratch_bytes) noexcept;
void apply_byfloat_c_v0(img::img_descriptor const& image, tonemapping_factors const& factors,
                        pow_lookup_table& table, void* scratch, std::size_t scratch_bytes) noexcept;
void apply_pix16_neon_v0(img::img_descriptor const& image, tonemapping_factors const& factors,
                         pow_lookup_table& table, void* scratch, std::size_t scratch_bytes) noexcept;
void apply_byfloat_neon_v0(img::img_descriptor const& image, tonemapping_factors const& factors,
                           pow_lookup_table& table, void* scratch, std::size_t scratch_bytes) noexcept;

// One 16-bit row whose first sample is green (true) or not (false), its neighbours below in `next`:
// m = trunc((v + p + q) x 0.33333334f), out = s x v / (v x k + P[m]) + o with s = scale65535 x k,
// o = offset65535 and k = 65537 / 2^32, toward zero within 0..65535.
template <bool FirstGreen>
void apply_line_values_c(std::uint8_t* line, std::uint8_t const* next, int width, float scale65535,
                         float offset65535, pow_lookup_table const& table) noexcept;

// One float row: m = trunc((v + p + q) x 21845) within 0..65535 (NaN giving 0),
// out = scale x v / (P[m] + v) + offset within 0..1 (NaN giving 0).
void tonemapping_byf_line_c(std::uint8_t* line, std::uint8_t const* next, int width, float scale, float offset,
                            pow_lookup_table const& table, bool first_green) noexcept;

// Whether the even rows of a Bayer code start with green.
bool even_rows_start_green(img::fourcc code) noexcept;

} // namespace detail
} // namespace img_filter::filter::tonemapping
