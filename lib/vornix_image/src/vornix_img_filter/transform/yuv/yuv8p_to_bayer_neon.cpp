// NEON re-mosaicing of "YU8p" to the four 8-bit Bayer patterns: blocks of 8 sites compute both
// channels of the row and keep each site's own. Widths are even (table multiple 2), so the last
// block, starting at width - 8, keeps the column parity.

#include "vornix_img_filter/transform/yuv/yuv.h"
#include "vornix_img_filter/transform/yuv/yuv8p_to_bayer.h"
#include "vornix_img_filter/transform/yuv/yuv_layouts.h"
#include "vornix_img_filter/transform/yuv/yuv_neon_rule.h"

#include <array>

namespace img_filter::transform::yuv {
namespace {

using img::fourcc;
using namespace detail;

template <channel C>
inline uint8x8_t pick(bgr_lanes const& c)
{
    if constexpr (C == channel::red)
        return c.r;
    else if constexpr (C == channel::green)
        return c.g;
    else
        return c.b;
}

template <channel Even, channel Odd>
struct neon_bayer_row {
    static void run(std::uint8_t* d, std::uint8_t const* Y, std::uint8_t const* U, std::uint8_t const* V, int width)
    {
        uint8x8_t const even_lanes = vcreate_u8(0x00FF00FF00FF00FFULL);
        for_each_step<8>(width, [&](int x) {
            bgr_lanes const c = yuv_to_bgr(vld1_u8(Y + x), vld1_u8(U + x), vld1_u8(V + x));
            vst1_u8(d + x, vbsl_u8(even_lanes, pick<Even>(c), pick<Odd>(c)));
        });
    }
};

template <fourcc Dst>
void transform_YUV8p_to_by8_neon(img::img_descriptor dst, img::img_descriptor src)
{
    mosaic_rows<Dst, neon_bayer_row>(dst, src);
}

constexpr std::array<dispatch::binary_function_info, 4> yuv8p_to_by8_neon{{
    {fourcc::BA81, fourcc::YU8p, 16, 1, 2, 1, transform_YUV8p_to_by8_neon<fourcc::BA81>},
    {fourcc::GBRG, fourcc::YU8p, 16, 1, 2, 1, transform_YUV8p_to_by8_neon<fourcc::GBRG>},
    {fourcc::RGGB, fourcc::YU8p, 16, 1, 2, 1, transform_YUV8p_to_by8_neon<fourcc::RGGB>},
    {fourcc::GRBG, fourcc::YU8p, 16, 1, 2, 1, transform_YUV8p_to_by8_neon<fourcc::GRBG>},
}};

} // namespace

dispatch::binary_table get_YUV8p_to_by8_neon() { return yuv8p_to_by8_neon; }

} // namespace img_filter::transform::yuv
