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

// Writes one Bayer byte per pixel from full-resolution Y, U and V planes. The shared row walk
// picks the two channels of a row from the pattern and the row's parity, and the row type fills
// the even columns and then the odd ones. The channel is a template argument, so each loop
// evaluates a single formula of the colour rule and has no branch per pixel.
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
struct portable_bayer_row {
    static void run(std::uint8_t* d, std::uint8_t const* Y, std::uint8_t const* U, std::uint8_t const* V,
                    int width) noexcept
    {
        // The two passes write disjoint columns, so their order does not matter. At width 1 the
        // odd pass starts at 1 and writes nothing.
        sites_of_parity<Even>(d, Y, U, V, 0, width);
        sites_of_parity<Odd>(d, Y, U, V, 1, width);
    }
};

template <fourcc Dst>
QV9_KERNEL_CLONES void transform_YUV8p_to_by8_c(img::img_descriptor dst, img::img_descriptor src)
{
    mosaic_rows<Dst, portable_bayer_row>(dst, src);
}

// One entry per pattern, with minimum and multiple 1, so odd widths and heights are accepted here.
constexpr std::array<dispatch::binary_function_info, 4> yuv8p_to_by8_c{{
    {fourcc::BA81, fourcc::YU8p, 1, 1, 1, 1, transform_YUV8p_to_by8_c<fourcc::BA81>},
    {fourcc::GBRG, fourcc::YU8p, 1, 1, 1, 1, transform_YUV8p_to_by8_c<fourcc::GBRG>},
    {fourcc::RGGB, fourcc::YU8p, 1, 1, 1, 1, transform_YUV8p_to_by8_c<fourcc::RGGB>},
    {fourcc::GRBG, fourcc::YU8p, 1, 1, 1, 1, transform_YUV8p_to_by8_c<fourcc::GRBG>},
}};

} // namespace

dispatch::binary_table get_YUV8p_to_by8_c() { return yuv8p_to_by8_c; }

} // namespace img_filter::transform::yuv
