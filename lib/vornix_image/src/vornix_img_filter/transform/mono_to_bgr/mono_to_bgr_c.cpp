/*
 * Expands 8-bit and 16-bit grey rows into three colour layouts, one pixel at a time, by copying
 * each sample to blue, green and red. The destination tag selects the layout, whose write sets the
 * channel depth and whether an alpha is stored.
 */
#include "vornix_img_filter/transform/mono_to_bgr/mono_to_bgr.h"

#include "vornix_img_filter/transform/detail/colour_layouts.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <array>

namespace img_filter::transform {
namespace {

using img::fourcc;
using img::pixel_type;
using namespace detail;

template <pixel_type Dst>
QV9_KERNEL_CLONES void transform_MONO8_to_BGR_c(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows<colour_layout<Dst>, layout_y8>(dst, src);
}

template <pixel_type Dst>
QV9_KERNEL_CLONES void transform_MONO16_to_BGR_c(img::img_descriptor dst, img::img_descriptor src)
{
    // For 8-bit destinations the low byte is dropped without rounding: 0x12FF gives 0x12, while
    // "RGB6" keeps 0x12FF.
    convert_rows<colour_layout<Dst>, layout_y16>(dst, src);
}

// The tag must match the entry's destination code, since its layout sets the byte step between
// pixels.
constexpr std::array<dispatch::binary_function_info, 3> mono8_to_bgr_c{{
    {fourcc::BGR3, fourcc::Y800, 1, 1, 1, 1, transform_MONO8_to_BGR_c<pixel_type::B8G8R8>},
    {fourcc::BGR4, fourcc::Y800, 1, 1, 1, 1, transform_MONO8_to_BGR_c<pixel_type::BGRA32>},
    {fourcc::RGB6, fourcc::Y800, 1, 1, 1, 1, transform_MONO8_to_BGR_c<pixel_type::BGRA64_LE>},
}};

constexpr std::array<dispatch::binary_function_info, 3> mono16_to_bgr_c{{
    {fourcc::BGR3, fourcc::Y16, 1, 1, 1, 1, transform_MONO16_to_BGR_c<pixel_type::B8G8R8>},
    {fourcc::BGR4, fourcc::Y16, 1, 1, 1, 1, transform_MONO16_to_BGR_c<pixel_type::BGRA32>},
    {fourcc::RGB6, fourcc::Y16, 1, 1, 1, 1, transform_MONO16_to_BGR_c<pixel_type::BGRA64_LE>},
}};

} // namespace

dispatch::binary_table get_MONO8_to_BGR_c() { return mono8_to_bgr_c; }
dispatch::binary_table get_MONO16_to_BGR_c() { return mono16_to_bgr_c; }

} // namespace img_filter::transform
