#pragma once

// Steps shared by the conversion paths: white balance, tonemapping, brightness and contrast,
// gamma, saturation and hue, sharpness and denoise, the mono fixes and the matrix demosaic with
// adjustments.

#include "vornix_img_lib/image_types.h"
#include "vornix_img_lib/transform_params.h"
#include "vornix_img_pipe/transform_state.h"

namespace img_pipe::impl::transform_helper {

// Whether a view has memory behind every plane its code uses; scratch images the block cannot
// hold have none, and no kernel is handed such a view.
bool has_planes(img::img_descriptor const& image) noexcept;

// The path's copy step: true when both sides have the same code and size (and memory).
bool copy_image(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept;

// A "YV12" view as "I420" with its second and third planes exchanged; other views unchanged.
img::img_descriptor as_i420(img::img_descriptor const& image) noexcept;

// The source, or a scratch copy of it when the caller marked it read-only; a view without planes
// when the copy does not fit.
img::img_descriptor writable_source(transform_state& state, img::img_descriptor const& src) noexcept;

bool is_sharpening(img::img_transform_params const& params) noexcept;
bool is_any_mono_adjustment(img::img_transform_params const& params) noexcept;

img::whitebalance_params normalize_wb_from_params(img::img_transform_params const& params) noexcept;
void apply_wb(transform_state& state, img::img_descriptor const& image, img::img_transform_params const& params);
void apply_wb(transform_state& state, img::img_descriptor const& image, img::whitebalance_params const& wb);
bool apply_bayer_average_dispatch_impl(transform_state& state, img::img_descriptor const& dst,
                                       img::img_descriptor const& src);

void apply_brightness_contrast(transform_state& state, img::img_descriptor const& image,
                               img::img_transform_params const& params);
void apply_gamma(transform_state& state, img::img_descriptor const& image, img::img_transform_params const& params);
void apply_img_yuvp_params(transform_state& state, img::img_descriptor const& image,
                           img::img_transform_params const& params);
void apply_img_mono_params(transform_state& state, img::img_descriptor const& image,
                           img::img_transform_params const& params);
bool apply_sharpness_denoise(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                             img::img_transform_params const& params);

// Mono and luma steps that keep history in the state's algorithm data.
void apply_tonemapping(transform_state& state, img::img_descriptor const& image, img::img_transform_params const& params,
                       img::transform_param_results& results);
void apply_yXX_mono_inplace_params(transform_state& state, img::img_descriptor const& image,
                                   img::img_transform_params const& params, img::transform_param_results& results);
bool transform_YUV8p_to_YUVXX_helper(transform_state& state, img::img_descriptor const& dst,
                                     img::img_descriptor const& image, img::img_transform_params const& params,
                                     img::transform_param_results& results);
bool transform_by_to_out(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                         img::img_transform_params const& params);

bool transform_MONO8_to_BGRx(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                             img::img_transform_params const& params, img::transform_param_results& results);
bool transform_MONO8_to_YUV411_planar(transform_state& state, img::img_descriptor const& dst,
                                      img::img_descriptor const& src, img::img_transform_params const& params,
                                      img::transform_param_results& results);
bool transform_MONOXX_to_YUV411_planar(transform_state& state, img::img_descriptor const& dst,
                                       img::img_descriptor const& src, img::img_transform_params const& params,
                                       img::transform_param_results& results);

} // namespace img_pipe::impl::transform_helper
