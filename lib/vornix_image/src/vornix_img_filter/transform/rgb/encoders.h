#pragma once

// Kernel tables of the pixel-format encoders: colour and 16-bit mono images into the camera sensor
// formats (Bayer and mono at 8, 10, 12 and 16 bits in every raw packing, packed YUV).

#include "vornix_img_filter/dll_export/dispatch_types.h"

namespace img_filter::transform {

// "BGR3", "BGR4" to the four 8-bit Bayer codes.
dispatch::binary_table get_BGR_to_by8_c();
// "BGR3", "BGR4" to every 10-, 12- and 16-bit Bayer code.
dispatch::binary_table get_BGR_to_byXX_c();
// "BGR3", "BGR4", "RGB6" to "Y800".
dispatch::binary_table get_BGR_to_MONO8_c();
// "BGR3", "BGR4" to "Y10 ", "Y10p", "Y10P", "Y12 ", "Y12p", "Y12P", "Y1DP", "Y16 ".
dispatch::binary_table get_BGR_to_MONOXX_c();
// "BGR3", "BGR4" to "YUY2", "UYVY", "Y412", "Y411".
dispatch::binary_table get_BGR_to_YUVXX_c();
// "Y16 " to the packed 12-bit and 10-bit mono codes.
dispatch::binary_table get_MONO16_to_MONO12_xpacked_c();
dispatch::binary_table get_MONO16_to_MONO10_xpacked_c();
// "RGB6" to Bayer without passing through 8 bits, and to "Y16 ".
dispatch::binary_table get_bgra64_to_by16_c();
dispatch::binary_table get_bgra64_to_by10_unpacked_c();
dispatch::binary_table get_bgra64_to_by12_unpacked_c();
dispatch::binary_table get_bgra64_to_by10_xpacked_c();
dispatch::binary_table get_bgra64_to_by12_xpacked_c();
dispatch::binary_table get_BGRA64_to_MONO16_c();

#if defined(QV9_HAVE_NEON)
// "BGR3", "BGR4", "RGB6" to "Y800" from 8 pixels wide (integer luma).
dispatch::binary_table get_BGR_to_MONO8_neon();
// "RGB6" to "Y16 " from 8 pixels wide (integer luma).
dispatch::binary_table get_BGRA64_to_MONO16_neon();
// "RGB6" to the 16-bit Bayer codes from 4 pixels wide, even widths.
dispatch::binary_table get_BGRA64_to_by16_neon();
#endif

} // namespace img_filter::transform
