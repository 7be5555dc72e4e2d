#pragma once

// Kernel table of the HSV images ("HSV3", "HSV4") turned into "BGR4".

#include "vornix_img_filter/dll_export/dispatch_types.h"

namespace img_filter::transform {

// "BGR4" <- "HSV4", "BGR4" <- "HSV3".
dispatch::binary_table get_transform_hsv_to_rgb_c();

} // namespace img_filter::transform
