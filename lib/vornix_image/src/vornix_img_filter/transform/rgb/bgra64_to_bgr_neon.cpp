#include "vornix_img_filter/transform/rgb/bgr_to_bgr.h"

#include "vornix_img_filter/transform/detail/colour_layouts.h"
#include "vornix_img_lib/neon.h"

#include <array>

namespace img_filter::transform {
namespace {

using img::fourcc;
using namespace detail;

// Eight pixels per step: the four channels split apart, each narrowed to its high byte, then
// B, G, R stored interleaved.
void transform_bgrx64_to_bgr24_neon(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows_in_steps<layout_bgr24, layout_bgra64, 8>(dst, src, [](std::uint8_t* d, std::uint8_t const* s) {
        uint16x8x4_t const px = img::neon::load4_u16x8(s);
        uint8x8x3_t const bgr{{vshrn_n_u16(px.val[0], 8), vshrn_n_u16(px.val[1], 8), vshrn_n_u16(px.val[2], 8)}};
        vst3_u8(d, bgr);
    });
}

// Two pixels per step: their eight words narrowed to eight bytes in the same order, alpha
// included.
void transform_bgrx64_to_bgrx32_neon(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows_in_steps<layout_bgra32, layout_bgra64, 2>(
        dst, src, [](std::uint8_t* d, std::uint8_t const* s) { vst1_u8(d, vshrn_n_u16(img::neon::load_u16x8(s), 8)); });
}

constexpr std::array<dispatch::binary_function_info, 2> bgra64_to_bgr_neon{{
    {fourcc::BGR3, fourcc::RGB6, 4, 1, 1, 1, transform_bgrx64_to_bgr24_neon},
    {fourcc::BGR4, fourcc::RGB6, 2, 1, 1, 1, transform_bgrx64_to_bgrx32_neon},
}};

} // namespace

dispatch::binary_table get_BGRA64_to_BGR_neon() { return bgra64_to_bgr_neon; }

} // namespace img_filter::transform
