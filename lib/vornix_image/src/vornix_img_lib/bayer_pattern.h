#pragma once

// Bayer mosaic patterns and the white-balance record.

#include "vornix_img_lib/image_types.h"

#include <array>

namespace img {

// Gains and four-value colour samples are ordered R, Gr (green of red rows), B, Gb.
struct whitebalance_params {
    bool enabled = false;
    std::array<float, 4> gains{1.f, 1.f, 1.f, 1.f};
};

namespace by_transform {

// Phase of the first pixel of the first row, named by the 2 x 2 cell read row by row.
enum by_pattern : int {
    BGGR = 0, // B G / G R
    GBRG = 1, // G B / R G
    GRBG = 2, // G R / B G
    RGGB = 3, // R G / G B
};

// The pattern of a Bayer fourcc; every code that is not a Bayer format gives GBRG (1).
// Note that the 8-bit "BA81" is BGGR while "BA10", "BA12" and "BA16" are GRBG.
constexpr by_pattern convert_bayer_fcc_to_pattern(img::fourcc code) noexcept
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
    default: return by_pattern::GBRG;
    }
}

// The pattern of the next row: the cell's two rows exchanged.
constexpr by_pattern next_row_pattern(by_pattern p) noexcept { return by_pattern(p ^ 2); }

// The pattern of the next column: the colours within a row exchanged.
constexpr by_pattern next_column_pattern(by_pattern p) noexcept { return by_pattern(p ^ 1); }

// Phase of pixel (x, y) of an image whose first pixel has phase p.
constexpr by_pattern phase_at(by_pattern p, int x, int y) noexcept
{
    return by_pattern(p ^ ((y & 1) << 1) ^ (x & 1));
}

// The colour of a Bayer site, numbered as the channels of a "BGR3" pixel.
enum class site_colour : int { blue = 0, green = 1, red = 2 };

// The colour of pixel (x, y) of an image whose first pixel has phase p: the cell order with the
// row and column parity. Every Bayer encoder picks its sites through this one function.
constexpr site_colour colour_at(by_pattern p, int x, int y) noexcept
{
    switch (phase_at(p, x, y)) {
    case BGGR: return site_colour::blue;
    case RGGB: return site_colour::red;
    case GBRG:
    case GRBG: break;
    }
    return site_colour::green;
}

} // namespace by_transform
} // namespace img
