/*
 * Finds a fourcc in a small constant table and derives its packing from the row and its cell order
 * or mono flag from the column. The search is linear and stops at the first match.
 */
#include "vornix_img_lib/fcc1x_packed.h"

#include <array>

namespace img::fcc1x_packed {
namespace {

using enum img::fourcc;

// The five codes of each packing: Bayer BGGR, GBRG, GRBG, RGGB (in by_pattern order), then mono.
struct packing_codes {
    fccXX_pack_type pack_type;
    std::array<img::fourcc, 5> codes;
};

// Column order carries meaning: moving a code within its row changes the pattern reported for it.
constexpr std::array<packing_codes, 7> packings{{
    {fcc10, {BG10, GB10, BA10, RG10, Y10}},
    {fcc10_mipi, {BGAP, GBAP, GRAP, RGAP, Y10P}},
    {fcc10_spacked, {BGAp, GBAp, GRAp, RGAp, Y10p}},
    {fcc12, {BG12, GB12, BA12, RG12, Y12}},
    {fcc12_mipi, {BGDP, GBDP, GRDP, RGDP, Y1DP}},
    {fcc12_packed, {BGCP, GBCP, GRCP, RGCP, Y12P}},
    {fcc12_spacked, {BGCp, GBCp, GRCp, RGCp, Y12p}},
}};

constexpr int mono_column = 4;

} // namespace

fcc1x_pack_info get_fcc1x_pack_info(img::fourcc code) noexcept
{
    for (auto const& packing : packings)
        for (int i = 0; i < int(packing.codes.size()); ++i)
            if (packing.codes[i] == code) {
                bool const mono = i == mono_column;
                // For GRAP, row 1 and column 2 give fcc10_mipi and by_pattern(2), GRBG; column 4
                // has no by_pattern value, so mono takes RGGB.
                return {packing.pack_type, mono, mono ? img::by_transform::RGGB : img::by_transform::by_pattern(i)};
            }
    return {};
}

} // namespace img::fcc1x_packed
