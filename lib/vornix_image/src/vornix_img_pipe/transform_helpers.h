#pragma once

// Steps shared by the conversion paths: white balance, tonemapping, brightness and contrast,
// gamma, saturation and hue, sharpness and denoise, the mono fixes and the matrix demosaic with
// adjustments.

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_lib/image_types.h"
#include "vornix_img_lib/transform_params.h"
#include "vornix_img_pipe/transform_state.h"

namespace img_pipe::impl::transform_helper {

// Whether a view has memory behind every plane its code uses; scratch images the block cannot
// hold have none, and no kernel is handed such a view.
bool has_planes(img::img_descriptor const& image) noexcept;

// The path's copy step: true when both sides have the same code and size (and memory).
bool copy_image(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept;

// Plane `plane` of a planar image as a one-plane image of code `code`: the image's size divided by
// the plane's divisors, the plane's data and pitch, height x pitch bytes, the image's flags.
img::img_descriptor plane_view(img::img_descriptor const& image, int plane, img::fourcc code) noexcept;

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

// The last steps of a path through a working image: with sharpening, `sharp` (an image of the
// working image's code and size; by default a fresh scratch image) receives the sharpened working
// image; the result is converted into `dst`.
bool sharpen_and_convert(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& work,
                         img::img_descriptor const& sharp, img::img_transform_params const& params);
bool sharpen_and_convert(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& work,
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

// Bayer sources: the 10- and 12-bit forms, the same pattern's 8- and 16-bit codes, and the
// working image of the raw-domain steps.
bool is_bayer_packed_trans_fcc(img::fourcc code) noexcept;
img::fourcc bayer8_of(img::fourcc code) noexcept;
img::fourcc bayer16_of(img::fourcc code) noexcept;

// A view of an image under another code; the pixel data is shared.
img::img_descriptor presented_as(img::img_descriptor const& image, img::fourcc code) noexcept;

// The image the raw-domain steps (white balance, tonemapping) work on: with green averaging a
// scratch image of the source's type holding the averaged source; without it, or when no
// averaging kernel takes the images, the source, or its scratch copy when `writes` and the
// source is read-only. A view without planes when a needed scratch image does not fit.
img::img_descriptor raw_work_image(transform_state& state, img::img_descriptor const& src,
                                   img::img_transform_params const& params, bool writes);

// 8-bit Bayer into colour or planar YUV: raw-domain steps, then an edge demosaic straight into the
// destination or a matrix demosaic (through "YU8p" when sharpening or gamma must run).
bool transform_bayer8_to_bgr_helper(transform_state& state, img::img_descriptor const& dst,
                                    img::img_descriptor const& src, img::img_transform_params const& params,
                                    img::transform_param_results& results, bool wb_done, bool tonemapping_done);
bool transform_bayer8_to_bgr(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                             img::img_transform_params const& params, img::transform_param_results& results);
// 10-, 12- and 16-bit Bayer into "RGB6" (also the route of the unary deeper-Bayer path).
bool transform_by10or12or16_to_bgra64(transform_state& state, img::img_descriptor const& dst,
                                      img::img_descriptor const& src, img::img_transform_params const& params,
                                      img::transform_param_results& results);

// The angle, degree, intensity and zero planes of a colour polarization image ("P280", "P216")
// at cell resolution, each a one-plane view of one scratch image: "Y800", "BA81", "BA81",
// "Y800" (16-bit: "Y16 ", "BG16", "BG16", "Y16 "); empty views when the conversion has no kernel.
std::array<img::img_descriptor, 4> transform_polarization_bayerXX_to_ADI_planes(transform_state& state,
                                                                                 img::img_descriptor const& src);

// The kernel parameters of the edge demosaic: neutral apart from the flat-area green smoothing
// and the colour matrix.
img_filter::transform::transform_params edge_demosaic_params(img::img_transform_params const& params) noexcept;

bool transform_MONO8_to_BGRx(transform_state& state, img::img_descriptor const& dst, img::img_descriptor const& src,
                             img::img_transform_params const& params, img::transform_param_results& results);
bool transform_MONO8_to_YUV411_planar(transform_state& state, img::img_descriptor const& dst,
                                      img::img_descriptor const& src, img::img_transform_params const& params,
                                      img::transform_param_results& results);
bool transform_MONOXX_to_YUV411_planar(transform_state& state, img::img_descriptor const& dst,
                                       img::img_descriptor const& src, img::img_transform_params const& params,
                                       img::transform_param_results& results);

} // namespace img_pipe::impl::transform_helper
