#pragma once

// Kernel tables of the 8-bit YUV layouts ("YUY2", "UYVY", "Y411", "Y412", "YU8p", "I420") and of
// the 16-bit planar "YUGp": decoding to colour and mono, repacking between packed and planar
// layouts, and re-mosaicing planar YUV to 8-bit Bayer.

#include "vornix_img_filter/dll_export/dispatch_types.h"

namespace img_filter::transform::yuv {

// Decoders to "BGR3", "BGR4" and "Y800", and "I420" from and to "Y800".
dispatch::binary_table get_YUV8p_to_BGR_c();
dispatch::binary_table get_YUV8p_to_MONO8_c();
dispatch::binary_table get_YUV422_to_BGR_c();
dispatch::binary_table get_YUV422_to_MONO8_c();
dispatch::binary_table get_YUV420_planar_to_BGR_c();
dispatch::binary_table get_YUV420_planar_tofrom_MONO8_c();
dispatch::binary_table get_YUV411_packed_to_BGR_c();
dispatch::binary_table get_YUV411_packed_to_MONO8_c();

// Repacking between packed and planar layouts and to "I420".
dispatch::binary_table get_YUV8p_to_YUV420_planar_c();
dispatch::binary_table get_YUV422_YUYV_to_YUV8p_c();
dispatch::binary_table get_YUV422_YUYV_to_YUV420_planar_c();
dispatch::binary_table get_YUV411_packed_to_YUV420_planar_c();
dispatch::binary_table get_YUV411_packed_and_YUV8p_c();

// "YUGp" to "RGB6", "BGR4" and "BGR3".
dispatch::binary_table get_YUV16p_to_BGR_c();

// "YU8p" to the four 8-bit Bayer patterns.
dispatch::binary_table get_YUV8p_to_by8_c();

#if defined(QV9_HAVE_NEON)
dispatch::binary_table get_YUV8p_to_BGR_neon();
dispatch::binary_table get_YUV422_to_MONO8_neon();
dispatch::binary_table get_YUV422_to_BGR_neon();
dispatch::binary_table get_YUV420_planar_to_BGR_neon();
dispatch::binary_table get_YUV411_packed_to_MONO8_neon();
dispatch::binary_table get_YUV411_packed_to_BGR_neon();

dispatch::binary_table get_YUV8p_to_YUV420_planar_neon();
dispatch::binary_table get_YUV422_YUYV_to_YUV8p_neon();
dispatch::binary_table get_YUV422_YUYV_to_YUV420_planar_neon();
dispatch::binary_table get_YUV411_packed_and_YUV8p_neon();
dispatch::binary_table get_YUV411_packed_to_YUV420_planar_neon();

dispatch::binary_table get_YUV16p_to_BGR_neon();

dispatch::binary_table get_YUV8p_to_by8_neon();
#endif

} // namespace img_filter::transform::yuv
