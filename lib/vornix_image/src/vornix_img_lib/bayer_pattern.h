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
by_pattern convert_bayer_fcc_to_pattern(img::fourcc code) noexcept;

// The pattern of the next row: the cell's two rows exchanged.
constexpr by_pattern next_row_pattern(by_pattern p) noexcept { return by_pattern(p ^ 2); }

// The pattern of the next column: the colours within a row exchanged.
constexpr by_pattern next_column_pattern(by_pattern p) noexcept { return by_pattern(p ^ 1); }

// Phase of pixel (x, y) of an image whose first pixel has phase p.
constexpr by_pattern phase_at(by_pattern p, int x, int y) noexcept
{
    return by_pattern(p ^ ((y & 1) << 1) ^ (x & 1));
}

} // namespace by_transform
} // namespace img
