#pragma once

// The NEON 8-bit colour rule over 8 pixels, shared by the NEON YUV kernels.

#include "vornix_img_lib/neon.h"

namespace img_filter::transform::yuv::detail {

struct bgr_lanes {
    uint8x8_t b, g, r;
};

// The NEON colour rule over 8 pixels in 16-bit lanes: every intermediate stays within int16.
inline bgr_lanes yuv_to_bgr(uint8x8_t y, uint8x8_t u, uint8x8_t v)
{
    int16x8_t const y64 = vreinterpretq_s16_u16(vshll_n_u8(y, 6));
    int16x8_t const up = vreinterpretq_s16_u16(vsubl_u8(u, vdup_n_u8(128)));
    int16x8_t const vp = vreinterpretq_s16_u16(vsubl_u8(v, vdup_n_u8(128)));
    return {vqrshrun_n_s16(vmlaq_n_s16(y64, up, 111), 6), vqrshrun_n_s16(vmlsq_n_s16(vmlsq_n_s16(y64, up, 22), vp, 45), 6),
            vqrshrun_n_s16(vmlaq_n_s16(y64, vp, 88), 6)};
}

} // namespace img_filter::transform::yuv::detail
