#pragma once

// Green averaging of 8- and 16-bit Bayer images.

#include "vornix_img_lib/image_types.h"

namespace img_filter::filter::bayer_green_averaging {

using kernel = void (*)(img::img_descriptor const& dst, img::img_descriptor const& src);

// The kernel for equal-sized 8- or 16-bit Bayer images of at least 4 x 4, else null. (Stand-in
// until the kernel lands: always null.)
kernel get_bayer_average_func_c(img::img_type const& dst, img::img_type const& src) noexcept;

} // namespace img_filter::filter::bayer_green_averaging
