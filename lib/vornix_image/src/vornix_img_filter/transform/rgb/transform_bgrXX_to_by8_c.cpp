/*
 * Turns 24-bit and 32-bit BGR images into 8-bit Bayer mosaics. A table entry pairs a destination
 * and a source code with a kernel instantiated for that pair, which leaves the row work to the
 * shared Bayer encoder.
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

// 8-bit Bayer of the destination's cell order.
template <fourcc Dst, pixel_type Src>
[[gnu::flatten]] QV9_KERNEL_CLONES void transform_bgr_to_by8_c(img::img_descriptor dst, img::img_descriptor src)
{
    // The cell order is derived from Dst at compile time, as a template argument has to be.
    encode_bayer<img::by_transform::convert_bayer_fcc_to_pattern(Dst), img::raw_packing::raw8, colour_layout<Src>>(
        dst, src);
}

// Codes and kernel come from the same Dst and Src, so the two cannot drift apart.
template <fourcc Dst, pixel_type Src>
constexpr dispatch::binary_function_info entry{Dst, colour_fourcc(Src), 1, 1, 1, 1, transform_bgr_to_by8_c<Dst, Src>};

constexpr std::array<dispatch::binary_function_info, 8> bgr_to_by8_c{{
    entry<fourcc::BA81, pixel_type::B8G8R8>,
    entry<fourcc::GBRG, pixel_type::B8G8R8>,
    entry<fourcc::RGGB, pixel_type::B8G8R8>,
    entry<fourcc::GRBG, pixel_type::B8G8R8>,
    entry<fourcc::BA81, pixel_type::BGRA32>,
    entry<fourcc::GBRG, pixel_type::BGRA32>,
    entry<fourcc::RGGB, pixel_type::BGRA32>,
    entry<fourcc::GRBG, pixel_type::BGRA32>,
}};

} // namespace

dispatch::binary_table get_BGR_to_by8_c() { return bgr_to_by8_c; }

} // namespace img_filter::transform
