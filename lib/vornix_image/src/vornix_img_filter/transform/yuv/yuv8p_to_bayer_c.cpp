// Portable re-mosaicing of "YU8p" to the four 8-bit Bayer patterns: each site takes only its own
// channel of the portable colour rule.

#include "vornix_img_filter/transform/yuv/yuv.h"
#include "vornix_img_filter/transform/yuv/yuv8p_to_bayer.h"
#include "vornix_img_filter/transform/yuv/yuv_layouts.h"
#include "vornix_img_lib/kernel_attributes.h"

#include <array>

namespace img_filter::transform::yuv {
namespace {

using img::fourcc;
using namespace detail;

template <channel C>
constexpr std::uint8_t channel_value(int y, int u, int v) noexcept
{
    if constexpr (C == channel::red)
        return portable_rule::red(y, u, v);
    else if constexpr (C == channel::green)
        return portable_rule::green(y, u, v);
    else
        return portable_rule::blue(y, u, v);
}

// Sites of one parity, x = First, First + 2, ...
template <channel C>
inline void sites_of_parity(std::uint8_t* d, std::uint8_t const* Y, std::uint8_t const* U, std::uint8_t const* V,
                            int first, int width) noexcept
{
    for (int x = first; x < width; x += 2)
        d[x] = channel_value<C>(Y[x], U[x], V[x]);
}

template <channel Even, channel Odd>
inline void bayer_row(std::uint8_t* d, std::uint8_t const* Y, std::uint8_t const* U, std::uint8_t const* V,
                      int width) noexcept
{
    sites_of_parity<Even>(d, Y, U, V, 0, width);
    sites_of_parity<Odd>(d, Y, U, V, 1, width);
}

// Rows alternate the two rows of the cell from row 0; an odd height's last row is an even row.
template <fourcc Dst>
QV9_KERNEL_CLONES void transform_YUV8p_to_by8_c(img::img_descriptor dst, img::img_descriptor src)
{
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t* const d = row_of(dst, 0, y);
        std::uint8_t const* const Y = row_of(src, 0, y);
        std::uint8_t const* const U = row_of(src, 1, y);
        std::uint8_t const* const V = row_of(src, 2, y);
        if (y % 2 == 0)
            bayer_row<site(Dst, 0, 0), site(Dst, 0, 1)>(d, Y, U, V, dst.dim.width);
        else
            bayer_row<site(Dst, 1, 0), site(Dst, 1, 1)>(d, Y, U, V, dst.dim.width);
    }
}

constexpr std::array<dispatch::binary_function_info, 4> yuv8p_to_by8_c{{
    {fourcc::BA81, fourcc::YU8p, 1, 1, 1, 1, transform_YUV8p_to_by8_c<fourcc::BA81>},
    {fourcc::GBRG, fourcc::YU8p, 1, 1, 1, 1, transform_YUV8p_to_by8_c<fourcc::GBRG>},
    {fourcc::RGGB, fourcc::YU8p, 1, 1, 1, 1, transform_YUV8p_to_by8_c<fourcc::RGGB>},
    {fourcc::GRBG, fourcc::YU8p, 1, 1, 1, 1, transform_YUV8p_to_by8_c<fourcc::GRBG>},
}};

} // namespace

dispatch::binary_table get_YUV8p_to_by8_c() { return yuv8p_to_by8_c; }

} // namespace img_filter::transform::yuv
