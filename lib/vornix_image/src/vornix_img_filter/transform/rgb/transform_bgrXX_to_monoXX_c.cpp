/*
 * Turns 24-bit and 32-bit BGR images into mono of 10, 12 and 16 bits, unpacked or packed. One list
 * of eight destinations is instantiated per source, and its kernels forward to a shared helper.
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

// The body does not use Dst; DstType alone tells the helper which layout to write.
template <fourcc Dst, pixel_type DstType, pixel_type SrcType>
[[gnu::flatten]] QV9_KERNEL_CLONES_WIDE void transform_bgr_to_monoXX_c(img::img_descriptor dst, img::img_descriptor src)
{
    // Source first here, unlike the kernel's own parameter order.
    c_helper::transform_bgr_to_MonoXX_struct_c<DstType, SrcType>(src, dst);
}

// Each row's code must match its pixel type, as the code is not checked against it. Any width from
// 1 is accepted even for packed layouts, so a row may end inside a group: five 10-bit pixels take
// 50 bits, 6 bytes and 2 bits.
template <pixel_type S>
constexpr std::array<dispatch::binary_function_info, 8> from{{
    {fourcc::Y10, colour_fourcc(S), 1, 1, 1, 1, transform_bgr_to_monoXX_c<fourcc::Y10, pixel_type::RAW10, S>},
    {fourcc::Y10p, colour_fourcc(S), 1, 1, 1, 1, transform_bgr_to_monoXX_c<fourcc::Y10p, pixel_type::RAW10_SPACKED, S>},
    {fourcc::Y10P, colour_fourcc(S), 1, 1, 1, 1,
     transform_bgr_to_monoXX_c<fourcc::Y10P, pixel_type::RAW10_MIPI_PACKED, S>},
    {fourcc::Y12, colour_fourcc(S), 1, 1, 1, 1, transform_bgr_to_monoXX_c<fourcc::Y12, pixel_type::RAW12, S>},
    {fourcc::Y12p, colour_fourcc(S), 1, 1, 1, 1, transform_bgr_to_monoXX_c<fourcc::Y12p, pixel_type::RAW12_SPACKED, S>},
    {fourcc::Y12P, colour_fourcc(S), 1, 1, 1, 1, transform_bgr_to_monoXX_c<fourcc::Y12P, pixel_type::RAW12_PACKED, S>},
    {fourcc::Y1DP, colour_fourcc(S), 1, 1, 1, 1,
     transform_bgr_to_monoXX_c<fourcc::Y1DP, pixel_type::RAW12_MIPI_PACKED, S>},
    {fourcc::Y16, colour_fourcc(S), 1, 1, 1, 1, transform_bgr_to_monoXX_c<fourcc::Y16, pixel_type::RAW16, S>},
}};

constexpr auto bgr_to_monoXX_c = join(from<pixel_type::B8G8R8>, from<pixel_type::BGRA32>);

} // namespace

dispatch::binary_table get_BGR_to_MONOXX_c() { return bgr_to_monoXX_c; }

} // namespace img_filter::transform
