/*
 * Turns 24-bit and 32-bit BGR images into Bayer mosaics of 10, 12 and 16 bits, unpacked or packed.
 * Thin kernels forward to one shared helper, and the table is built in stages at compile time:
 * cell orders into runs, runs into one half per source, and the halves into the table that the
 * getter hands out.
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

// Dst and DstType have to describe the same layout: the table entry carries only Dst, while the
// helper is given both.
template <fourcc Dst, pixel_type DstType, pixel_type SrcType>
[[gnu::flatten]] QV9_KERNEL_CLONES void transform_bgr_to_byXX_struct_c(img::img_descriptor dst, img::img_descriptor src)
{
    // The helper takes the source first, the reverse of the kernel signature. Both arguments have
    // the same type, so the compiler would not notice a swap.
    c_helper::transform_bgr_to_by1X_struct_c<Dst, DstType, SrcType>(src, dst);
}

// One layout's run of four entries, cell orders RGGB, BGGR, GRBG, GBRG.
template <pixel_type SrcType, pixel_type DstType, fourcc RG, fourcc BG, fourcc GR, fourcc GB>
constexpr std::array<dispatch::binary_function_info, 4> run{{
    {RG, colour_fourcc(SrcType), 1, 1, 1, 1, transform_bgr_to_byXX_struct_c<RG, DstType, SrcType>},
    {BG, colour_fourcc(SrcType), 1, 1, 1, 1, transform_bgr_to_byXX_struct_c<BG, DstType, SrcType>},
    {GR, colour_fourcc(SrcType), 1, 1, 1, 1, transform_bgr_to_byXX_struct_c<GR, DstType, SrcType>},
    {GB, colour_fourcc(SrcType), 1, 1, 1, 1, transform_bgr_to_byXX_struct_c<GB, DstType, SrcType>},
}};

// The eight layouts in table order for one source.
template <pixel_type S>
constexpr auto half = join(run<S, pixel_type::RAW10, fourcc::RG10, fourcc::BG10, fourcc::BA10, fourcc::GB10>,
                           run<S, pixel_type::RAW10_SPACKED, fourcc::RGAp, fourcc::BGAp, fourcc::GRAp, fourcc::GBAp>,
                           run<S, pixel_type::RAW10_MIPI_PACKED, fourcc::RGAP, fourcc::BGAP, fourcc::GRAP, fourcc::GBAP>,
                           run<S, pixel_type::RAW12, fourcc::RG12, fourcc::BG12, fourcc::BA12, fourcc::GB12>,
                           run<S, pixel_type::RAW12_SPACKED, fourcc::RGCp, fourcc::BGCp, fourcc::GRCp, fourcc::GBCp>,
                           run<S, pixel_type::RAW12_PACKED, fourcc::RGCP, fourcc::BGCP, fourcc::GRCP, fourcc::GBCP>,
                           run<S, pixel_type::RAW12_MIPI_PACKED, fourcc::RGDP, fourcc::BGDP, fourcc::GRDP, fourcc::GBDP>,
                           run<S, pixel_type::RAW16, fourcc::RG16, fourcc::BG16, fourcc::BA16, fourcc::GB16>);

// The 24-bit source fills entries 0 to 31 and the 32-bit source 32 to 63.
constexpr auto bgr_to_byXX_c = join(half<pixel_type::B8G8R8>, half<pixel_type::BGRA32>);
// 2 sources x 8 layouts x 4 cell orders = 64; a run left out of both halves would give 56 and stop
// the build. Wrong or repeated codes do not change the count.
static_assert(bgr_to_byXX_c.size() == 64);

} // namespace

dispatch::binary_table get_BGR_to_byXX_c() { return bgr_to_byXX_c; }

} // namespace img_filter::transform
