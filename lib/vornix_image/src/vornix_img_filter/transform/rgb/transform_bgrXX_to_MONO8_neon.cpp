#include "vornix_img_filter/transform/rgb/encoders.h"

#include "vornix_img_filter/transform/rgb/encoder_rows.h"
#include "vornix_img_lib/neon.h"

#include <array>

namespace img_filter::transform {
namespace {

using img::fourcc;
using img::pixel_type;
using namespace detail;

// Integer luma of the NEON set, eight pixels per step; a row's last step ends at its last pixel.
//   8-bit channels: (38 R + 75 G + 14 B + 64) >> 7 (weights summing to 127: white gives 253).
//   16-bit channels: min(65535, (9797 R + 19234 G + 3735 B + 16384) >> 15) (weights summing to
//   32766: white gives 65531); "Y800" keeps its high byte.

uint8x8_t luma8(uint8x8_t b, uint8x8_t g, uint8x8_t r)
{
    uint16x8_t sum = vmull_u8(r, vdup_n_u8(38));
    sum = vmlal_u8(sum, g, vdup_n_u8(75));
    sum = vmlal_u8(sum, b, vdup_n_u8(14));
    return vqrshrn_n_u16(sum, 7);
}

uint16x4_t luma16(uint16x4x4_t const& px)
{
    uint32x4_t sum = vmull_n_u16(px.val[2], 9797);
    sum = vmlal_n_u16(sum, px.val[1], 19234);
    sum = vmlal_n_u16(sum, px.val[0], 3735);
    return vqrshrn_n_u32(sum, 15);
}

// The 16-bit luma of 8 "RGB6" pixels, as two loads of 4.
uint16x8_t luma16_of_8(std::uint8_t const* src)
{
    return vcombine_u16(luma16(img::neon::load4_u16x4(src)), luma16(img::neon::load4_u16x4(src + 32)));
}

uint8x8_t load_luma8(std::uint8_t const* src, layout_bgr24)
{
    uint8x8x3_t const px = vld3_u8(src);
    return luma8(px.val[0], px.val[1], px.val[2]);
}
uint8x8_t load_luma8(std::uint8_t const* src, layout_bgra32)
{
    uint8x8x4_t const px = vld4_u8(src);
    return luma8(px.val[0], px.val[1], px.val[2]);
}
uint8x8_t load_luma8(std::uint8_t const* src, layout_bgra64) { return vshrn_n_u16(luma16_of_8(src), 8); }

template <pixel_type Src>
void transform_BGR_to_MONO8_neon(img::img_descriptor dst, img::img_descriptor src)
{
    using layout = colour_layout<Src>;
    for_each_row_with_parity(dst, src, [](std::uint8_t* d, std::uint8_t const* s, int width, auto) {
        for_each_overlapping_step<8>(width, [&](int x) {
            vst1_u8(d + x, load_luma8(s + std::ptrdiff_t(x) * layout::bytes, layout{}));
        });
    });
}

void transform_BGRA64_to_MONO16_neon(img::img_descriptor dst, img::img_descriptor src)
{
    for_each_row_with_parity(dst, src, [](std::uint8_t* d, std::uint8_t const* s, int width, auto) {
        for_each_overlapping_step<8>(width, [&](int x) {
            img::neon::store(d + 2 * std::ptrdiff_t(x), luma16_of_8(s + 8 * std::ptrdiff_t(x)));
        });
    });
}

constexpr std::array<dispatch::binary_function_info, 3> bgr_to_mono8_neon{{
    {fourcc::Y800, fourcc::BGR3, 8, 1, 1, 1, transform_BGR_to_MONO8_neon<pixel_type::B8G8R8>},
    {fourcc::Y800, fourcc::BGR4, 8, 1, 1, 1, transform_BGR_to_MONO8_neon<pixel_type::BGRA32>},
    {fourcc::Y800, fourcc::RGB6, 8, 1, 1, 1, transform_BGR_to_MONO8_neon<pixel_type::BGRA64_LE>},
}};

constexpr std::array<dispatch::binary_function_info, 1> bgra64_to_mono16_neon{{
    {fourcc::Y16, fourcc::RGB6, 8, 1, 1, 1, transform_BGRA64_to_MONO16_neon},
}};

} // namespace

dispatch::binary_table get_BGR_to_MONO8_neon() { return bgr_to_mono8_neon; }
dispatch::binary_table get_BGRA64_to_MONO16_neon() { return bgra64_to_mono16_neon; }

} // namespace img_filter::transform
