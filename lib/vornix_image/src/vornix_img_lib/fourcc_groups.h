/*
 * Constant arrays that gather fourccs by bit depth and packing or by Bayer pattern, with a
 * membership test over them. They are inline constexpr, so including the header in several sources
 * is fine and the test can run at compile time.
 */
#pragma once

// Named groups of fourccs that the conversion path lists refer to, each in its stored order.

#include "vornix_img_lib/image_types.h"

#include <array>

namespace img::fourcc_groups {

using enum img::fourcc;

// The B groups list their codes as BGGR, GBRG, GRBG, RGGB, so a position in one group is the same
// cell order in the others.
inline constexpr std::array B8{BA81, GBRG, GRBG, RGGB};
inline constexpr std::array B10{BG10, GB10, BA10, RG10};
inline constexpr std::array B10p{BGAp, GBAp, GRAp, RGAp};
inline constexpr std::array B10P{BGAP, GBAP, GRAP, RGAP};
inline constexpr std::array B12{BG12, GB12, BA12, RG12};
inline constexpr std::array B12p{BGCp, GBCp, GRCp, RGCp};
inline constexpr std::array B12P{BGCP, GBCP, GRCP, RGCP};
inline constexpr std::array B12D{BGDP, GBDP, GRDP, RGDP};
inline constexpr std::array B16{BG16, GB16, BA16, RG16};

inline constexpr std::array M10{Y10, Y10p, Y10P};
// The suffix order differs from M10, where the p form precedes the P form; do not pair the two by
// index.
inline constexpr std::array M12{Y12, Y12P, Y1DP, Y12p};
inline constexpr std::array YP{YUY2, Y412, Y411};

// The 10- and 12-bit forms of one Bayer pattern.
inline constexpr std::array GR1x{BA10, GRAp, GRAP, BA12, GRCP, GRCp, GRDP};
// The four pattern groups share one packing order, so index 4 is the CP code in each.
inline constexpr std::array RG1x{RG10, RGAp, RGAP, RG12, RGCP, RGCp, RGDP};
inline constexpr std::array GB1x{GB10, GBAp, GBAP, GB12, GBCP, GBCp, GBDP};
inline constexpr std::array BG1x{BG10, BGAp, BGAP, BG12, BGCP, BGCp, BGDP};

// N is deduced from the array, so groups of different lengths need no size argument.
template <std::size_t N>
constexpr bool contains(std::array<img::fourcc, N> const& group, img::fourcc code) noexcept
{
    for (auto c : group)
        if (c == code)
            return true;
    return false;
}

} // namespace img::fourcc_groups
