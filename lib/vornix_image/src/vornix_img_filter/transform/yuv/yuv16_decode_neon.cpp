// NEON decoders of the 16-bit planar "YUGp" to "RGB6", "BGR4" and "BGR3": 14-bit fixed point in
// 32-bit lanes, 8 pixels per step, the row ending with an overlapping step.

#include "vornix_img_filter/transform/yuv/yuv.h"
#include "vornix_img_filter/transform/yuv/yuv_layouts.h"
#include "vornix_img_lib/neon.h"

#include <array>

namespace img_filter::transform::yuv {
namespace {

using img::fourcc;
using img::pixel_type;
using namespace detail;

// Decodes rows of three 16-bit planes eight pixels at a time. Each step loads eight Y, U and V
// samples, computes B, G and R for the low and the high four in 32-bit lanes, and joins the halves
// again. The destination type then picks one of three interleaved stores, at 8, 4 or 3 bytes per
// pixel. The table's minimum width of 8 guarantees one full step, and a last overlapping step
// writes some pixels a second time with the same values.
struct bgr16_lanes {
    uint16x8_t b, g, r;
};

// Chroma lanes centred on 32768 as signed 32-bit values.
inline int32x4_t centred(uint16x4_t c) { return vsubq_s32(vreinterpretq_s32_u32(vmovl_u16(c)), vdupq_n_s32(32768)); }

// Four pixels: (Y x 16384 + weights x chroma + 8192) >> 14, limited to 0..65535.
inline void yuv16_to_bgr4(uint16x4_t Y, uint16x4_t U, uint16x4_t V, uint16x4_t& b, uint16x4_t& g, uint16x4_t& r)
{
    int32x4_t const y = vreinterpretq_s32_u32(vshll_n_u16(Y, 14));
    int32x4_t const u = centred(U), v = centred(V);
    // The sums stay inside a signed 32-bit lane: the largest is blue at 65535 x 16384 + 28999 x
    // 32767 = 2023935673, below 2147483647. Larger weights or a wider shift would have to be
    // checked against that limit. The narrowing shift adds the 8192 and limits both ends, so
    // negative sums give 0.
    r = vqrshrun_n_s32(vmlaq_n_s32(y, v, 22986), 14);
    g = vqrshrun_n_s32(vmlsq_n_s32(vmlsq_n_s32(y, u, 5636), v, 11698), 14);
    b = vqrshrun_n_s32(vmlaq_n_s32(y, u, 28999), 14);
}

inline bgr16_lanes yuv16_to_bgr(uint16x8_t Y, uint16x8_t U, uint16x8_t V)
{
    uint16x4_t b0, g0, r0, b1, g1, r1;
    yuv16_to_bgr4(vget_low_u16(Y), vget_low_u16(U), vget_low_u16(V), b0, g0, r0);
    yuv16_to_bgr4(vget_high_u16(Y), vget_high_u16(U), vget_high_u16(V), b1, g1, r1);
    return {vcombine_u16(b0, b1), vcombine_u16(g0, g1), vcombine_u16(r0, r1)};
}

inline uint16x8_t load8(std::uint8_t const* row, int x) { return img::neon::load_u16x8(row + 2 * std::ptrdiff_t(x)); }

template <pixel_type Dst>
void transform_YUV16p_to_BGR_neon(img::img_descriptor dst, img::img_descriptor src)
{
    constexpr int bytes = Dst == pixel_type::BGRA64_LE ? 8 : Dst == pixel_type::BGRA32 ? 4 : 3;
    for (int y = 0; y < dst.dim.height; ++y) {
        std::uint8_t const *Y = row_of(src, 0, y), *U = row_of(src, 1, y), *V = row_of(src, 2, y);
        std::uint8_t* const d = row_of(dst, 0, y);
        for_each_step<8>(dst.dim.width, [&](int x) {
            bgr16_lanes const c = yuv16_to_bgr(load8(Y, x), load8(U, x), load8(V, x));
            std::uint8_t* const out = d + x * bytes;
            if constexpr (Dst == pixel_type::BGRA64_LE) {
                img::neon::store(out, uint16x8x4_t{{c.b, c.g, c.r, vdupq_n_u16(0xFFFF)}});
            } else if constexpr (Dst == pixel_type::BGRA32) {
                // The 8-bit destinations take the high byte without rounding, so a channel of
                // 0x12FF gives 0x12.
                vst4_u8(out, (uint8x8x4_t{{vshrn_n_u16(c.b, 8), vshrn_n_u16(c.g, 8), vshrn_n_u16(c.r, 8), vdup_n_u8(255)}}));
            } else {
                vst3_u8(out, (uint8x8x3_t{{vshrn_n_u16(c.b, 8), vshrn_n_u16(c.g, 8), vshrn_n_u16(c.r, 8)}}));
            }
        });
    }
}

// Width multiple 1 relies on the overlapping last step: a width of 13 runs at x = 0 and x = 5.
constexpr std::array<dispatch::binary_function_info, 3> yuv16p_to_bgr_neon{{
    {fourcc::RGB6, fourcc::YUGp, 8, 1, 1, 1, transform_YUV16p_to_BGR_neon<pixel_type::BGRA64_LE>},
    {fourcc::BGR4, fourcc::YUGp, 8, 1, 1, 1, transform_YUV16p_to_BGR_neon<pixel_type::BGRA32>},
    {fourcc::BGR3, fourcc::YUGp, 8, 1, 1, 1, transform_YUV16p_to_BGR_neon<pixel_type::B8G8R8>},
}};

} // namespace

dispatch::binary_table get_YUV16p_to_BGR_neon() { return yuv16p_to_bgr_neon; }

} // namespace img_filter::transform::yuv
