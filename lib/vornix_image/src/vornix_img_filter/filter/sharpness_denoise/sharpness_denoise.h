#pragma once

// Sharpness and denoise of the luma of "Y800", "Y16 ", "YU8p" and "YUGp" images: a 5 x 5 denoise
// toward the neighbourhood mean, weak at edges, then an unsharp mask, strong at edges. The planar
// YUV chroma is copied (denoise level 0) or replaced by its 5 x 5 mean.

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_filter/filter/sharpness_denoise/sharpness_denoise_params.h"

namespace img_filter::filter::sharpness_denoise {

// The portable kernel for a destination and source of one fourcc and size, else null.
dispatch::sharpness_kernel get_sharpness_denoise_c(img::img_type const& dst, img::img_type const& src) noexcept;
// The NEON kernels of the same codes, from 16 samples wide.
dispatch::sharpness_kernel get_sharpness_denoise_neon_v0(img::img_type const& dst, img::img_type const& src) noexcept;

} // namespace img_filter::filter::sharpness_denoise

namespace img_filter::filter::sharpness_denoise::detail {

// Stripes: the source's flags say whether the two rows above and below the image may be read.
// Rows 0, 1, h - 2 and h - 1 are copied where no such rows exist, as are columns 0, 1, w - 2 and
// w - 1 and rows narrower than five samples.
void apply_y8_c_v0(img::img_descriptor const& dst, img::img_descriptor const& src, filter_params const& params) noexcept;
void apply_y16_c_v0(img::img_descriptor const& dst, img::img_descriptor const& src, filter_params const& params) noexcept;
// NEON, 8 samples a step in 16-bit lanes: the mean as ((sum + 12) x 1310) >> 15 and every division
// by 255 a shift by 8 of each product on its own, so results lie up to a few levels below the
// portable ones. Chroma averages through apply_y8_plane_5x5_avg_neon_v0.
void apply_y8_neon_v0(img::img_descriptor const& dst, img::img_descriptor const& src, filter_params const& params) noexcept;
// NEON, the portable 16-bit rule four samples a step, the denoise weight formed as
// (C + Z) - (C x k) x g in one fused step.
void apply_y16_neon_v0(img::img_descriptor const& dst, img::img_descriptor const& src, filter_params const& params) noexcept;

// Plain 5 x 5 means: plane 0 of "Y800"/"RAW1" ("Y16 "/"RAW2"), planes 1 and 2 of "YU8p" ("YUGp").
void apply_y8_plane_5x5_avg_c(img::img_descriptor dst, img::img_descriptor src) noexcept;
void apply_y16_plane_5x5_avg_c(img::img_descriptor dst, img::img_descriptor src) noexcept;
// NEON 5 x 5 means of plane 0 of "Y800" and planes 1 and 2 of "YU8p": (sum x 1310) >> 15 on rows of
// at least 32 samples (one below sum / 25 for some sums), sum / 25 on narrower ones.
void apply_y8_plane_5x5_avg_neon_v0(img::img_descriptor dst, img::img_descriptor src) noexcept;
// NEON 5 x 5 means of plane 0 of "Y16 " and planes 1 and 2 of "YUGp": float(sum) x 0.04 truncated
// (sum / 25 for every sum) on rows of at least 8 samples, sum / 25 on narrower ones.
void apply_y16_plane_5x5_avg_neon_v0(img::img_descriptor dst, img::img_descriptor src) noexcept;

// The 8-bit per-sample rule, denoise then sharpen, before the final clamp to 0..255. `edge` is the
// edge weight 0..255 and `sum` the 5 x 5 sum around `value`.
int sharpness_denoise_y8_apply_c(int value, int edge, int sum, alg_params2 const& factors) noexcept;

} // namespace img_filter::filter::sharpness_denoise::detail
