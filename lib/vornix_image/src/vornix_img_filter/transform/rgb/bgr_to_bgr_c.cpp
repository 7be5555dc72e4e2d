#include "vornix_img_filter/transform/rgb/bgr_to_bgr.h"

#include "vornix_img_filter/transform/detail/colour_layouts.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <array>
#include <bit>
#include <cstring>

namespace img_filter::transform {
namespace {

using img::fourcc;
using namespace detail;

QV9_KERNEL_CLONES void transform_bgrx64_to_bgr24_c(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows<layout_bgr24, layout_bgra64>(dst, src);
}

QV9_KERNEL_CLONES void transform_bgrx64_to_bgrx32_c(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows<layout_bgra32, layout_bgra64>(dst, src);
}

QV9_KERNEL_CLONES void transform_BGRA32_to_BGR24_c(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows<layout_bgr24, layout_bgra32>(dst, src);
}

QV9_KERNEL_CLONES void transform_BGRA32_to_BGRA64_c(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows<layout_bgra64, layout_bgra32>(dst, src);
}

// The frame path of "BGR4" buffers. Two pixels per 8-byte word: the word read at pixel i holds
// pixels i and i + 1 and two bytes of pixel i + 2, so the blocks stop while at least one pixel
// follows them and the last pixels go one by one; no byte past the row's last pixel is read.
static_assert(std::endian::native == std::endian::little);
void bgr24_to_bgra32_row(std::uint8_t* dst, std::uint8_t const* src, int width) noexcept
{
    constexpr int block = 16;
    int x = 0;
    for (; x + block < width; x += block) {
        for (int i = 0; i < block; i += 2) {
            std::uint64_t v;
            std::memcpy(&v, src + 3 * std::ptrdiff_t(x + i), sizeof v);
            v = (v & 0xFF'FFFFu) | ((v << 8) & 0xFF'FFFF'0000'0000u) | 0xFF00'0000'FF00'0000u;
            std::memcpy(dst + 4 * std::ptrdiff_t(x + i), &v, sizeof v);
        }
    }
    convert_pixels<layout_bgra32, layout_bgr24>(dst, src, x, width);
}

QV9_KERNEL_CLONES void transform_BGR24_to_BGRA32_c(img::img_descriptor dst, img::img_descriptor src)
{
    for_each_row(dst, src, bgr24_to_bgra32_row);
}

// The frame path of "RGB6" buffers.
QV9_KERNEL_CLONES void transform_BGR24_to_BGRA64_c(img::img_descriptor dst, img::img_descriptor src)
{
    convert_rows<layout_bgra64, layout_bgr24>(dst, src);
}

constexpr std::array<dispatch::binary_function_info, 2> bgra64_to_bgr_c{{
    {fourcc::BGR3, fourcc::RGB6, 1, 1, 1, 1, transform_bgrx64_to_bgr24_c},
    {fourcc::BGR4, fourcc::RGB6, 1, 1, 1, 1, transform_bgrx64_to_bgrx32_c},
}};

constexpr std::array<dispatch::binary_function_info, 4> bgrxx_to_bgrxx_c{{
    {fourcc::BGR3, fourcc::BGR4, 1, 1, 1, 1, transform_BGRA32_to_BGR24_c},
    {fourcc::RGB6, fourcc::BGR4, 1, 1, 1, 1, transform_BGRA32_to_BGRA64_c},
    {fourcc::BGR4, fourcc::BGR3, 1, 1, 1, 1, transform_BGR24_to_BGRA32_c},
    {fourcc::RGB6, fourcc::BGR3, 1, 1, 1, 1, transform_BGR24_to_BGRA64_c},
}};

} // namespace

dispatch::binary_table get_BGRA64_to_BGR_c() { return bgra64_to_bgr_c; }
dispatch::binary_table get_BGRXX_to_BGRXX_c() { return bgrxx_to_bgrxx_c; }

} // namespace img_filter::transform
