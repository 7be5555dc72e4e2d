#pragma once

// Bayer demosaic kernels: the matrix demosaic (one weighted sum of six neighbourhood sums per
// output value, Bayer 8 and 16 into colour, mono and planar YUV, Bayer 8 into "I420") and the
// edge-directed demosaic (Bayer 8 into "BGR3" and "BGR4"), with the lookups of the kernel sets.

#include "vornix_img_filter/dll_export/dispatch_types.h"

#include <cstdint>

namespace img_filter::transform::by_matrix {

// "YUGp", "BGR4", "RGB6", "Y16 " (in this order), each from "BG16", "GB16", "RG16", "BA16".
dispatch::param_table get_Bayer16_to_dst_c();
// "YU8p", "BGR4", "BGR3", each from "BA81", "GBRG", "RGGB", "GRBG".
dispatch::param_table get_Bayer8_to_dst_c();
// "I420" from "BA81", "GBRG", "RGGB", "GRBG".
dispatch::param_table get_Bayer8_to_YUV420_planar_c();

// The NEON tables, from 32 x 4 ("I420" 36 x 4): "YUGp", "RGB6", "BGR4", "Y16 " from the Bayer 16
// codes; "YU8p", "BGR4", "BGR3" and "I420" from the Bayer 8 codes, in the orders above.
dispatch::param_table get_Bayer16_to_dst_neon();
dispatch::param_table get_Bayer8_to_dst_neon();
dispatch::param_table get_Bayer8_to_YUV420_planar_neon();

// Pixel pairs per chroma block of the "I420" kernels: the chroma sums of the even row of a row
// pair wait on the stack for the odd row one block at a time.
inline constexpr int yuv420_block_pairs = 128;

} // namespace img_filter::transform::by_matrix

namespace img_filter::transform::by_edge {

// "BGR4" then "BGR3", each from "BA81", "GBRG", "RGGB", "GRBG"; from 4 x 2, even sizes (NEON
// from 32 x 2).
dispatch::param_table get_Bayer8_to_dst_c();
dispatch::param_table get_Bayer8_to_dst_neon();

// The colour matrix in six fractional bits, limited to -64 ... 255 (a NaN gives -64).
struct color_matrix_int {
    std::int16_t m[9];

    static color_matrix_int from_color_matrix(img::color_matrix const& matrix) noexcept;
};

} // namespace img_filter::transform::by_edge

namespace img_filter::transform {

// The matrix- and edge-demosaic lookups of the portable and the NEON kernel set: the kernel of the
// first matching entry, or null.
dispatch::param_kernel get_mtx_bayer_to_dst_c_func(img::img_type dst, img::img_type src);
dispatch::param_kernel get_edge_bayer_to_dst_c_func(img::img_type dst, img::img_type src);
dispatch::param_kernel get_mtx_bayer_to_dst_func_neon(img::img_type dst, img::img_type src);
dispatch::param_kernel get_edge_bayer_to_dst_func_neon(img::img_type dst, img::img_type src);

} // namespace img_filter::transform
