#include "vornix_img_filter/filter/auto_sample/pwl_pixel_readers.h"

// Stand-ins until the PWL decoder with its shared code table lands: every pixel reads as 0.
namespace img_filter::transform::pwl {

float calc_pwl12_mipi_pixel_to_float(void const*, int) noexcept { return 0.f; }
float calc_pwl12_pixel_to_float(void const*, int) noexcept { return 0.f; }
float calc_pwl16H12_pixel_to_float(void const*, int) noexcept { return 0.f; }

} // namespace img_filter::transform::pwl
