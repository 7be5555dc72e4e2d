#pragma once

// Kernel tables of the mono layouts "Y800" and "Y16 " expanded to grey colour.

#include "vornix_img_filter/dll_export/dispatch_types.h"

namespace img_filter::transform {

// "BGR3", "BGR4", "RGB6" <- "Y800".
dispatch::binary_table get_MONO8_to_BGR_c();
// "BGR3", "BGR4", "RGB6" <- "Y16 ".
dispatch::binary_table get_MONO16_to_BGR_c();

#if defined(QV9_HAVE_NEON)
dispatch::binary_table get_MONO8_to_BGR_neon();
dispatch::binary_table get_MONO16_to_BGR_neon();
#endif

} // namespace img_filter::transform
