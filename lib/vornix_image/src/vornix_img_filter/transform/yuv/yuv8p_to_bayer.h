#pragma once

// The colour channel of each site of the four 8-bit Bayer patterns, shared by the portable and the
// NEON "YU8p" to Bayer kernels.

#include "vornix_img_lib/image_types.h"

#include <cstddef>
#include <cstdint>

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

// Every row of "YU8p" into the pattern of Dst: Row<even column channel, odd column channel>::run
// (destination row, Y, U, V, width) with the channels of the row's parity. Rows alternate the two
// rows of the cell from row 0, so an odd height's last row is an even row. Each kernel family
// gives its Row a name of its own: g++ emits this walk as a weak symbol even for a Row from an
// unnamed namespace, so two Rows of one name would be merged at link time.
template <img::fourcc Dst, template <channel, channel> class Row>
void mosaic_rows(img::img_descriptor const& dst, img::img_descriptor const& src)
{
    auto row = [](img::img_descriptor const& image, int plane, int y) {
        auto const& pl = image.planes[std::size_t(plane)];
        return pl.data + std::ptrdiff_t(y) * pl.pitch;
    };
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t* const d = row(dst, 0, y);
        std::uint8_t const *Y = row(src, 0, y), *U = row(src, 1, y), *V = row(src, 2, y);
        if (y % 2 == 0)
            Row<site(Dst, 0, 0), site(Dst, 0, 1)>::run(d, Y, U, V, dst.dim.width);
        else
            Row<site(Dst, 1, 0), site(Dst, 1, 1)>::run(d, Y, U, V, dst.dim.width);
    }
}

} // namespace img_filter::transform::yuv::detail
