/*
 * Encodes "RGB6" images, four 16-bit channels a pixel, as Bayer mosaics of 10, 12 and 16 bits or
 * as 16-bit mono. The Bayer tables are generated from a pixel type and a list of destination
 * codes, while mono has a kernel and a one-entry table of its own. Separate getters hand out the
 * tables by depth and packing.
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

[[gnu::flatten]] QV9_KERNEL_CLONES void transform_BGRA64_to_MONO16_c(img::img_descriptor dst, img::img_descriptor src)
{
    // The lambda ignores its last two arguments because luma depends on the pixel's channels
    // alone, not on its place in the image as a Bayer site does.
    encode_rows<img::raw_packing::raw16, layout_bgra64>(dst, src,
                                                        [](auto const& px, auto, auto) QV9_INLINE_LAMBDA { return luma16_fused(px); });
}

// One entry per destination code, in the order given; minimum width and width multiple the
// layout's group, any height.
template <pixel_type DstType, fourcc... Dst>
constexpr std::array<dispatch::binary_function_info, sizeof...(Dst)> bayer_entries{{
    {Dst, fourcc::RGB6, img::raw_packing::layout<DstType>::pixels, 1, img::raw_packing::layout<DstType>::pixels, 1,
     transform_bgra64_to_by1x_struct_c<Dst, DstType>}...,
}};

// The codes in a list must belong to the pixel type before them, since that type sets both the
// kernel's layout and the entry's width limits.
constexpr auto by16_c = bayer_entries<pixel_type::RAW16, fourcc::BG16, fourcc::GB16, fourcc::BA16, fourcc::RG16>;
constexpr auto by10_unpacked_c =
    bayer_entries<pixel_type::RAW10, fourcc::BG10, fourcc::GB10, fourcc::BA10, fourcc::RG10>;
constexpr auto by12_unpacked_c =
    bayer_entries<pixel_type::RAW12, fourcc::BG12, fourcc::GB12, fourcc::BA12, fourcc::RG12>;
// Three packings of four cell orders give 12 entries. Two 12-bit samples share 3 bytes, so the
// width limits follow that group.
constexpr auto by12_xpacked_c =
    join(bayer_entries<pixel_type::RAW12_PACKED, fourcc::GRCP, fourcc::RGCP, fourcc::GBCP, fourcc::BGCP>,
         bayer_entries<pixel_type::RAW12_MIPI_PACKED, fourcc::GRDP, fourcc::RGDP, fourcc::GBDP, fourcc::BGDP>,
         bayer_entries<pixel_type::RAW12_SPACKED, fourcc::GRCp, fourcc::RGCp, fourcc::GBCp, fourcc::BGCp>);
// Two packings give 8 entries; the group here is four 10-bit samples in 5 bytes.
constexpr auto by10_xpacked_c =
    join(bayer_entries<pixel_type::RAW10_SPACKED, fourcc::GRAp, fourcc::RGAp, fourcc::GBAp, fourcc::BGAp>,
         bayer_entries<pixel_type::RAW10_MIPI_PACKED, fourcc::GRAP, fourcc::RGAP, fourcc::GBAP, fourcc::BGAP>);

// Written out by hand because a mono pixel stands alone, so any width from 1 will do.
constexpr std::array<dispatch::binary_function_info, 1> bgra64_to_mono16_c{{
    {fourcc::Y16, fourcc::RGB6, 1, 1, 1, 1, transform_BGRA64_to_MONO16_c},
}};

} // namespace

dispatch::binary_table get_bgra64_to_by16_c() { return by16_c; }
dispatch::binary_table get_bgra64_to_by10_unpacked_c() { return by10_unpacked_c; }
dispatch::binary_table get_bgra64_to_by12_unpacked_c() { return by12_unpacked_c; }
dispatch::binary_table get_bgra64_to_by12_xpacked_c() { return by12_xpacked_c; }
dispatch::binary_table get_bgra64_to_by10_xpacked_c() { return by10_xpacked_c; }
dispatch::binary_table get_BGRA64_to_MONO16_c() { return bgra64_to_mono16_c; }

} // namespace img_filter::transform
