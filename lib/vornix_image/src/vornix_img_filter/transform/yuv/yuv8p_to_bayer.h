#pragma once

// The colour channel of each site of the four 8-bit Bayer patterns, shared by the portable and the
// NEON "YU8p" to Bayer kernels.

#include "vornix_img_lib/image_types.h"

namespace img_filter::transform::yuv::detail {

enum class channel { red, green, blue };

// The channel of the site at a row and column parity, counted from the image's first row and column.
constexpr channel site(img::fourcc code, int row, int column) noexcept
{
    using enum channel;
    constexpr channel bggr[2][2] = {{blue, green}, {green, red}};
    constexpr channel gbrg[2][2] = {{green, blue}, {red, green}};
    constexpr channel rggb[2][2] = {{red, green}, {green, blue}};
    constexpr channel grbg[2][2] = {{green, red}, {blue, green}};
    switch (code) {
    case img::fourcc::BA81: return bggr[row][column];
    case img::fourcc::GBRG: return gbrg[row][column];
    case img::fourcc::RGGB: return rggb[row][column];
    default: return grbg[row][column];
    }
}

} // namespace img_filter::transform::yuv::detail
