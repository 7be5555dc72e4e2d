#include "vornix_img_filter/transform/rgb/bgr_to_bgr.h"

#include "vornix_img_filter/transform/detail/colour_layouts.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <array>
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

// The frame path of "BGR4" buffers. Four pixels per step as one byte shuffle: a 16-byte load at
// pixel x holds pixels x to x + 3, all of x + 4 and a byte of x + 5, so the steps run while pixel
// x + 5 is in the row and the last pixels go one by one; no byte past the row's last pixel is read.
// g++ turns the shuffle into the target's byte permute (tbl on Arm, pshufb on x86-64-v3).
[[gnu::always_inline]] inline void bgr24_to_bgra32_row(std::uint8_t* dst, std::uint8_t const* src, int width) noexcept
{
    int x = 0;
#if defined(__GNUC__) && !defined(__clang__)
    using bytes16 = std::uint8_t __attribute__((vector_size(16)));
    constexpr bytes16 opaque = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    constexpr bytes16 spread = {0, 1, 2, 16, 3, 4, 5, 16, 6, 7, 8, 16, 9, 10, 11, 16}; // 16: from `opaque`
    for (; x + 6 <= width; x += 4) {
        bytes16 in;
        std::memcpy(&in, src + 3 * std::ptrdiff_t(x), sizeof in);
        bytes16 const out = __builtin_shuffle(in, opaque, spread);
        std::memcpy(dst + 4 * std::ptrdiff_t(x), &out, sizeof out);
    }
#endif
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
