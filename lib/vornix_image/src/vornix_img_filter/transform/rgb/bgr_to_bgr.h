#pragma once

// Kernel tables of the conversions between the interleaved colour layouts "BGR3", "BGR4" and
// "RGB6" (B, G, R, A in 16-bit words).

#include "vornix_img_filter/dll_export/dispatch_types.h"

namespace img_filter::transform {

// "BGR3" <- "RGB6", "BGR4" <- "RGB6".
dispatch::binary_table get_BGRA64_to_BGR_c();
// "BGR3" <- "BGR4", "RGB6" <- "BGR4", "BGR4" <- "BGR3", "RGB6" <- "BGR3".
dispatch::binary_table get_BGRXX_to_BGRXX_c();

#if defined(QV9_HAVE_NEON)
// "BGR3" <- "RGB6" from 4 pixels wide, "BGR4" <- "RGB6" from 2.
dispatch::binary_table get_BGRA64_to_BGR_neon();
#endif

} // namespace img_filter::transform
