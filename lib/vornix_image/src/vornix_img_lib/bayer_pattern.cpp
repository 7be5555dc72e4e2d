/*
 * Maps a Bayer pixel format code to the phase of its first 2 x 2 cell with one switch, grouping
 * the codes of different formats that share a phase.
 */
#include "vornix_img_lib/bayer_pattern.h"

namespace img::by_transform {

by_pattern convert_bayer_fcc_to_pattern(img::fourcc code) noexcept
{
    using enum img::fourcc;
    switch (code) {
    case BA81:
    case BG10:
    case BGAp:
    case BGAP:
    case BG12:
    case BGCp:
    case BGCP:
    case BGDP:
    case BG16:
    case BGf0: return by_pattern::BGGR;
    case GRBG:
    case BA10:
    case GRAp:
    case GRAP:
    case BA12:
    case GRCp:
    case GRCP:
    case GRDP:
    case BA16:
    case BAf0: return by_pattern::GRBG;
    case RGGB:
    case RG10:
    case RGAp:
    case RGAP:
    case RG12:
    case RGCp:
    case RGCP:
    case RGDP:
    case RG16:
    case RGf0:
    case PWL1:
    case PWL2:
    case PWL3: return by_pattern::RGGB;
    // A caller cannot tell an unlisted code from a real GBRG one by the result.
    default: return by_pattern::GBRG;
    }
}

} // namespace img::by_transform
