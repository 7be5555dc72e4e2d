/*
 * Offers the conversions from 16-bit mono to three 12-bit packed layouts, with the pixel type
 * argument selecting the packing in a shared kernel template.
 */
#include "vornix_img_filter/transform/rgb/encoders.h"

#include "vornix_img_filter/transform/rgb/encoder_kernels.h"

#include <array>

namespace img_filter::transform {
namespace {

using img::fourcc;
using img::pixel_type;

// Two 12-bit pixels fill 3 bytes, so widths are even; three would end mid-byte at 36 bits.
constexpr std::array<dispatch::binary_function_info, 3> mono16_to_mono12_xpacked_c{{
    {fourcc::Y12p, fourcc::Y16, 2, 1, 2, 1, detail::transform_MONO16_to_MONO1x_struct_c<pixel_type::RAW12_SPACKED>},
    {fourcc::Y1DP, fourcc::Y16, 2, 1, 2, 1, detail::transform_MONO16_to_MONO1x_struct_c<pixel_type::RAW12_MIPI_PACKED>},
    {fourcc::Y12P, fourcc::Y16, 2, 1, 2, 1, detail::transform_MONO16_to_MONO1x_struct_c<pixel_type::RAW12_PACKED>},
}};

} // namespace

dispatch::binary_table get_MONO16_to_MONO12_xpacked_c() { return mono16_to_mono12_xpacked_c; }

} // namespace img_filter::transform
