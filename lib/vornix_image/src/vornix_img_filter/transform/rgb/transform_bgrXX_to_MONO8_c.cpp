#include "vornix_img_filter/transform/rgb/encoders.h"

#include "vornix_img_filter/transform/rgb/encoder_kernels.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <array>

namespace img_filter::transform {
namespace {

using img::fourcc;
using img::pixel_type;
using namespace detail;

template <pixel_type Src>
[[gnu::flatten]] QV9_KERNEL_CLONES void transform_bgr_to_MONO8_c(img::img_descriptor dst, img::img_descriptor src)
{
    encode_rows<img::raw_packing::raw8, colour_layout<Src>>(dst, src,
                                                            [](auto const& px, auto, auto) QV9_INLINE_LAMBDA { return luma8_fused(px); });
}

constexpr std::array<dispatch::binary_function_info, 3> bgr_to_mono8_c{{
    {fourcc::Y800, fourcc::BGR3, 1, 1, 1, 1, transform_bgr_to_MONO8_c<pixel_type::B8G8R8>},
    {fourcc::Y800, fourcc::BGR4, 1, 1, 1, 1, transform_bgr_to_MONO8_c<pixel_type::BGRA32>},
    {fourcc::Y800, fourcc::RGB6, 1, 1, 1, 1, transform_bgr_to_MONO8_c<pixel_type::BGRA64_LE>},
}};

} // namespace

dispatch::binary_table get_BGR_to_MONO8_c() { return bgr_to_mono8_c; }

} // namespace img_filter::transform
