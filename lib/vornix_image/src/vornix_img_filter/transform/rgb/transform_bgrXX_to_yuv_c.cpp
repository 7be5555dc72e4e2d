/*
 * Turns 24-bit and 32-bit BGR images into packed 8-bit YUV, two 4:2:2 and two 4:1:1 byte orders,
 * through kernels that forward to one shared helper.
 */
#include "vornix_img_filter/transform/rgb/encoders.h"

#include "vornix_img_filter/transform/rgb/encoder_kernels.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <array>

namespace img_filter::transform {
namespace {

using img::fourcc;
using img::pixel_type;
using namespace detail;

template <fourcc Dst, pixel_type DstType, pixel_type SrcType>
[[gnu::flatten]] QV9_KERNEL_CLONES void transform_bgr_to_yuvXX_c(img::img_descriptor dst, img::img_descriptor src)
{
    // The helper expects the source before the destination.
    c_helper::transform_bgr_to_yuv_struct_c<DstType, SrcType>(src, dst);
}

// Widths need not be whole groups: 5 pixels in a 4:1:1 layout are one group of four and one pixel
// over.
template <pixel_type S>
constexpr std::array<dispatch::binary_function_info, 4> from{{
    {fourcc::YUY2, colour_fourcc(S), 1, 1, 1, 1, transform_bgr_to_yuvXX_c<fourcc::YUY2, pixel_type::YUV422_8_YUYV, S>},
    {fourcc::UYVY, colour_fourcc(S), 1, 1, 1, 1, transform_bgr_to_yuvXX_c<fourcc::UYVY, pixel_type::YUV422_8_UYVY, S>},
    {fourcc::Y412, colour_fourcc(S), 1, 1, 1, 1, transform_bgr_to_yuvXX_c<fourcc::Y412, pixel_type::YUV411_8_YYUYYV, S>},
    {fourcc::Y411, colour_fourcc(S), 1, 1, 1, 1, transform_bgr_to_yuvXX_c<fourcc::Y411, pixel_type::YUV411_8_UYYVYY, S>},
}};

// Four destinations for each of two sources make eight entries.
constexpr auto bgr_to_yuvXX_c = join(from<pixel_type::B8G8R8>, from<pixel_type::BGRA32>);

} // namespace

dispatch::binary_table get_BGR_to_YUVXX_c() { return bgr_to_yuvXX_c; }

} // namespace img_filter::transform
