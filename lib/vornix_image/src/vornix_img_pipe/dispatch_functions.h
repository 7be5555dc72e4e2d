/*
 * Declares the image operations that callers run through a transform_state, which carries the
 * kernel table, the pool and the tonemapping context from call to call. The calls are synchronous:
 * images, factors and scratch memory belong to the caller and need to stay valid until the
 * function returns. The descriptors are const, but the pixels they point to are what the kernels
 * write.
 */
#pragma once

// Dispatch operations: each finds the first kernel of the state's dispatch table that accepts the
// call's images and runs it, striped on the pool where the operation allows. Operations that
// write one image from another report whether a kernel ran; without one the destination keeps its
// content. In-place operations without a kernel change nothing.

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_filter/filter/lut/lut.h"
#include "vornix_img_filter/filter/tonemapping/tonemapping_params.h"
#include "vornix_img_filter/transform/pwl/pwl_map.h"
#include "vornix_img_lib/image_types.h"

#include <cstddef>
#include <span>

namespace img_pipe {
// A forward declaration is enough because the functions take the state by reference.
struct transform_state;
}

namespace img_pipe::functions {

// Both the source and the destination type, dimensions included, take part in the search. False
// leaves the choice of a fallback to the caller.
bool transform_image(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src);
// Searches a different group of table entries than the overload without parameters, so one may
// succeed for a pair of images where the other returns false.
bool transform_image(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                     img_filter::transform::transform_params const& params);
bool transform_by_matrix_to_dst(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                                img_filter::transform::transform_params const& params);
// Equivalent to the overload above with default-constructed parameters.
bool transform_by_matrix_to_dst(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src);
bool transform_by_edge_to_dst(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                              img_filter::transform::transform_params const& params);
bool transform_sharpness_denoise(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                                 int sharpness, int denoise);
bool transform_pol_fmt_to_visualization(transform_state& state, img::img_descriptor const& dst,
                                        img::img_descriptor const& src, int mode);
// d0 decides which kernel is used, so the other three images have to suit that same kernel. Runs
// unsplit.
bool transform_pol_accu_adi_rgb(transform_state& state, img::img_descriptor const& d0, img::img_descriptor const& d1,
                                img::img_descriptor const& d2, img::img_descriptor const& d3);
// Reads gain_db from the parameters and runs unsplit.
bool transform_pwl_fccfloat_to_fcc8(transform_state& state, img::img_descriptor const& dst,
                                    img::img_descriptor const& src, img::pwl_transform_params const& params);

// Carries context over between calls through the state, so frames of separate streams need
// separate states.
void apply_tonemapping(transform_state& state, img::img_descriptor const& image,
                       img_filter::filter::tonemapping::tonemapping_factors const& factors,
                       std::span<std::byte> scratch);
void apply_whitebalance(transform_state& state, img::img_descriptor const& image, img::whitebalance_params const& wb);
void apply_brightness_contrast_params(transform_state& state, img::img_descriptor const& image, float brightness,
                                      float contrast);
void apply_saturation_hue_params(transform_state& state, img::img_descriptor const& image, float saturation, float hue);
// The kernel is picked without regard to the image's format, which the caller therefore has to
// check; the same holds for apply_2x2_smooth_y8.
void apply_q417_pixelfix(transform_state& state, img::img_descriptor const& image, std::span<std::byte> scratch);
void apply_2x2_smooth_y8(transform_state& state, img::img_descriptor const& image);
void apply_lut(transform_state& state, img::img_descriptor const& image, img::single_channel_lut const& lut);

} // namespace img_pipe::functions
