#pragma once

// Depth conversions of raw images (Bayer, mono, "RAW1"/"RAW2"): 8 <-> 16 bits, and 10/12-bit
// samples in every packing to 16 bits (MSB-aligned) or to 8 bits (the high byte). The cell order
// is not touched. The NEON set adds conversions to 8 bits that apply white balance on the way.

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_lib/fcc1x_packed.h"

#include <array>

namespace img_filter::transform {

// Tables of six entries: "BG16" <-> "BA81", "GB16" <-> "GBRG", "RG16" <-> "RGGB",
// "BA16" <-> "GRBG", "Y16 " <-> "Y800", "RAW2" <-> "RAW1"; any size.
dispatch::binary_table get_transform_fcc8_to_fcc16_c() noexcept;
dispatch::binary_table get_transform_fcc16_to_fcc8_c() noexcept;
dispatch::binary_table get_transform_fcc8_to_fcc16_neon() noexcept;
dispatch::binary_table get_transform_fcc16_to_fcc8_neon() noexcept;

// 16 bits to the 8-bit partner of the source with white balance, rows in pairs and 32-pixel
// chunks: an even width of at least 32 and an even height.
dispatch::param_kernel get_transform_fcc16_to_fcc8_wb_neon(img::img_type const& dst, img::img_type const& src) noexcept;

} // namespace img_filter::transform

namespace img_filter::transform::fcc1x_packed {

// A 10/12-bit source of any cell order (or mono) into any destination of the 16-bit or 8-bit
// family, of the same size and a width of whole groups of the source's packing; null otherwise.
dispatch::binary_kernel get_transform_fcc10or12_packed_to_fcc16_c(img::img_type const& dst, img::img_type const& src) noexcept;
dispatch::binary_kernel get_transform_fcc10or12_packed_to_fcc8_c(img::img_type const& dst, img::img_type const& src) noexcept;
dispatch::binary_kernel get_transform_fcc10or12_packed_to_fcc16_neon_v0(img::img_type const& dst, img::img_type const& src) noexcept;
dispatch::binary_kernel get_transform_fcc10or12_packed_to_fcc8_neon_v0(img::img_type const& dst, img::img_type const& src) noexcept;

// The 8-bit rule with white balance (NEON): fused for the unpacked and the two-high-byte packings
// at an even width of at least 16 and an even height, convert-then-balance for the spacked ones.
dispatch::param_kernel get_transform_fcc1x_to_fcc8_neon_v0(img::img_type const& dst, img::img_type const& src) noexcept;
// Convert-then-balance for every packing, where the 8-bit white balance has a NEON kernel.
dispatch::param_kernel get_transform_fcc1x_to_fcc8_neon_sep(img::img_type const& dst, img::img_type const& src) noexcept;

// The 8-bit conversions as one table of 35 entries (Bayer and mono sources of every packing into
// their own cell order).
dispatch::binary_table get_transform_fcc10or12_packed_to_fcc8_c_() noexcept;

} // namespace img_filter::transform::fcc1x_packed

namespace img_filter::transform::raw_depth {

// Pixels per group of a packing (1, 2 or 4); 0 for `none`.
constexpr int group_pixels(img::fcc1x_packed::fccXX_pack_type type) noexcept
{
    using namespace img::fcc1x_packed;
    switch (type) {
    case fcc10:
    case fcc12: return 1;
    case fcc10_mipi:
    case fcc10_spacked: return 4;
    case fcc12_mipi:
    case fcc12_packed:
    case fcc12_spacked: return 2;
    case none: break;
    }
    return 0;
}

bool is_raw16_destination(img::fourcc code) noexcept;
bool is_raw8_destination(img::fourcc code) noexcept;

// The packing of a source that a 10/12-bit getter accepts with this destination: same size, a
// destination of the family (`dst_bits` 16 or 8), a 10/12-bit packing and a width of whole groups.
// `none` otherwise.
img::fcc1x_packed::fccXX_pack_type accepted_packing(img::img_type const& dst, img::img_type const& src,
                                                    int dst_bits) noexcept;

// The kernel of the accepted packing from an array ordered by pack type, or null.
inline dispatch::binary_kernel kernel_for(std::array<dispatch::binary_kernel, 7> const& by_type, img::img_type const& dst,
                                          img::img_type const& src, int dst_bits) noexcept
{
    auto const type = accepted_packing(dst, src, dst_bits);
    return type == img::fcc1x_packed::none ? nullptr : by_type[std::size_t(type)];
}

// The six partner pairs with one kernel: 16 from 8 bits (`to16`) or 8 from 16.
std::array<dispatch::binary_function_info, 6> partner_table(bool to16, dispatch::binary_kernel kernel) noexcept;

} // namespace img_filter::transform::raw_depth
