/*
 * Converts the same grey layouts eight pixels at a time: a loader brings the samples to the
 * destination's channel depth, and a store interleaves copies of them with an opaque alpha where
 * there is one. Pixels left at the end of a row go through the scalar layouts, so both paths must
 * give identical values.
 */
#include "vornix_img_filter/transform/mono_to_bgr/mono_to_bgr.h"

#include "vornix_img_filter/transform/detail/colour_layouts.h"
#include "vornix_img_lib/neon.h"

#include <array>

namespace img_filter::transform {
namespace {

using img::fourcc;
using namespace detail;

// Eight pixels per step: one vector of grey samples stored as 3 or 4 interleaved channels.

uint8x8_t load8_y8(std::uint8_t const* src) { return vld1_u8(src); }
// The narrowing shift keeps each high byte and truncates, as narrow16 does: 0x01FF gives 1.
uint8x8_t load8_y16_narrowed(std::uint8_t const* src)
{
    return vshrn_n_u16(img::neon::load_u16x8(src), 8);
}
// The low byte stays zero, matching widen8: 255 becomes 65280, not 65535.
uint16x8_t load8_y8_widened(std::uint8_t const* src) { return vshll_n_u8(vld1_u8(src), 8); }
uint16x8_t load8_y16(std::uint8_t const* src) { return img::neon::load_u16x8(src); }

void store8_bgr24(std::uint8_t* dst, uint8x8_t y)
{
    uint8x8x3_t const px{{y, y, y}};
    vst3_u8(dst, px);
}
void store8_bgra32(std::uint8_t* dst, uint8x8_t y)
{
    uint8x8x4_t const px{{y, y, y, vdup_n_u8(0xFF)}};
    vst4_u8(dst, px);
}
void store8_bgra64(std::uint8_t* dst, uint16x8_t y)
{
    uint16x8x4_t const px{{y, y, y, vdupq_n_u16(0xFFFF)}};
    img::neon::store(dst, px);
}

// Load and Store must handle exactly eight pixels of Src and Dst, because the layouts alone set
// the pointer steps. At width 19, vector steps start at 0 and 8, and pixels 16 to 18 are converted
// singly; rows narrower than 8 are wholly scalar.
template <class Dst, class Src, auto Load, auto Store>
void grey_kernel(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows_in_steps<Dst, Src, 8>(dst, src, [](std::uint8_t* d, std::uint8_t const* s) { Store(d, Load(s)); });
}

// A loader and store of different channel depth do not compile together, but a layout that
// disagrees with them would.
constexpr auto transform_MONO8_to_BGR24_neon = grey_kernel<layout_bgr24, layout_y8, load8_y8, store8_bgr24>;
constexpr auto transform_MONO8_to_BGRA32_neon = grey_kernel<layout_bgra32, layout_y8, load8_y8, store8_bgra32>;
constexpr auto transform_MONO8_to_BGRA64_neon = grey_kernel<layout_bgra64, layout_y8, load8_y8_widened, store8_bgra64>;
constexpr auto transform_MONO16_to_BGR24_neon = grey_kernel<layout_bgr24, layout_y16, load8_y16_narrowed, store8_bgr24>;
constexpr auto transform_MONO16_to_BGRA32_neon =
    grey_kernel<layout_bgra32, layout_y16, load8_y16_narrowed, store8_bgra32>;
constexpr auto transform_MONO16_to_BGRA64_neon = grey_kernel<layout_bgra64, layout_y16, load8_y16, store8_bgra64>;

constexpr std::array<dispatch::binary_function_info, 3> mono8_to_bgr_neon{{
    {fourcc::BGR3, fourcc::Y800, 1, 1, 1, 1, transform_MONO8_to_BGR24_neon},
    {fourcc::BGR4, fourcc::Y800, 1, 1, 1, 1, transform_MONO8_to_BGRA32_neon},
    {fourcc::RGB6, fourcc::Y800, 1, 1, 1, 1, transform_MONO8_to_BGRA64_neon},
}};

constexpr std::array<dispatch::binary_function_info, 3> mono16_to_bgr_neon{{
    {fourcc::BGR3, fourcc::Y16, 1, 1, 1, 1, transform_MONO16_to_BGR24_neon},
    {fourcc::BGR4, fourcc::Y16, 1, 1, 1, 1, transform_MONO16_to_BGRA32_neon},
    {fourcc::RGB6, fourcc::Y16, 1, 1, 1, 1, transform_MONO16_to_BGRA64_neon},
}};

} // namespace

dispatch::binary_table get_MONO8_to_BGR_neon() { return mono8_to_bgr_neon; }
dispatch::binary_table get_MONO16_to_BGR_neon() { return mono16_to_bgr_neon; }

} // namespace img_filter::transform
