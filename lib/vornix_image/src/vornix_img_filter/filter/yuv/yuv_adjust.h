#pragma once

// In-place brightness/contrast of luma ("Y800", "Y16 ", plane 0 of "YU8p" and "YUGp") and
// saturation/hue of the chroma planes of "YU8p" and "YUGp". Three variants of every kernel: the
// floating-point references (_ref, in no kernel set), the portable fixed-point kernels (_c) and
// the NEON ones (_neon).

#include "vornix_img_filter/dll_export/dispatch_types.h"

namespace img_filter::filter {

dispatch::filter_kernel get_apply_y_params_c(img::img_type const& type);
dispatch::filter_kernel get_apply_uv_params_c(img::img_type const& type);
dispatch::filter_kernel get_apply_y_params_ref(img::img_type const& type);
dispatch::filter_kernel get_apply_uv_params_ref(img::img_type const& type);
#if defined(QV9_HAVE_NEON)
// Null below 16 pixels of width.
dispatch::filter_kernel get_apply_y_params_neon(img::img_type const& type);
dispatch::filter_kernel get_apply_uv_params_neon(img::img_type const& type);
#endif

namespace detail {
void apply_y_params_y8_c(img::img_descriptor const& image, filter_params const& params);
void apply_y_params_y16_c(img::img_descriptor const& image, filter_params const& params);
void apply_uv_params_y8_c(img::img_descriptor const& image, filter_params const& params);
void apply_uv_params_y16_c(img::img_descriptor const& image, filter_params const& params);
void apply_y_params_y8_ref(img::img_descriptor const& image, filter_params const& params);
void apply_y_params_y16_ref(img::img_descriptor const& image, filter_params const& params);
void apply_uv_params_y8_ref(img::img_descriptor const& image, filter_params const& params);
void apply_uv_params_y16_ref(img::img_descriptor const& image, filter_params const& params);
#if defined(QV9_HAVE_NEON)
void apply_y_params_y8_neon(img::img_descriptor const& image, filter_params const& params);
void apply_y_params_y16_neon(img::img_descriptor const& image, filter_params const& params);
void apply_uv_params_y8_neon(img::img_descriptor const& image, filter_params const& params);
void apply_uv_params_y16_neon(img::img_descriptor const& image, filter_params const& params);
#endif
} // namespace detail

} // namespace img_filter::filter
