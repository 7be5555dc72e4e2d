/*
 * Offers the conversions from 16-bit mono to two 10-bit packed layouts as a table whose entries
 * share one kernel template.
 */
#include "vornix_img_filter/transform/rgb/encoders.h"

#include "vornix_img_filter/transform/rgb/encoder_kernels.h"

#include <array>

namespace img_filter::transform {
namespace {

using img::fourcc;
using img::pixel_type;

// Widths go in steps of 4 because four 10-bit pixels fill exactly 5 bytes.
constexpr std::array<dispatch::binary_function_info, 2> mono16_to_mono10_xpacked_c{{
    {fourcc::Y10p, fourcc::Y16, 4, 1, 4, 1, detail::transform_MONO16_to_MONO1x_struct_c<pixel_type::RAW10_SPACKED>},
    {fourcc::Y10P, fourcc::Y16, 4, 1, 4, 1, detail::transform_MONO16_to_MONO1x_struct_c<pixel_type::RAW10_MIPI_PACKED>},
}};

} // namespace

dispatch::binary_table get_MONO16_to_MONO10_xpacked_c() { return mono16_to_mono10_xpacked_c; }

} // namespace img_filter::transform
