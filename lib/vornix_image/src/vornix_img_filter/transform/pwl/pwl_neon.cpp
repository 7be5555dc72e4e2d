// NEON float Bayer or mono to 8 bits: trunc(s x F) within 0..255, 16 samples per step, the last
// step ending at the row's last sample (its overlap recomputed from the unchanged source).

#include "vornix_img_filter/transform/pwl/pwl.h"

#include "vornix_img_filter/transform/detail/colour_layouts.h"
#include "vornix_img_lib/neon.h"

namespace img_filter::transform::pwl {
namespace detail {
namespace {

// Four samples: the product capped at 255 in float, then converted (negatives and NaN give 0).
uint16x4_t scale4(std::uint8_t const* s, float32x4_t f)
{
    return vmovn_u32(vcvtq_u32_f32(vminq_f32(vmulq_f32(img::neon::load_f32x4(s), f), vdupq_n_f32(255.f))));
}

// Sixteen samples from s (bytes) to d.
void scale16(std::uint8_t* d, std::uint8_t const* s, float32x4_t f)
{
    uint16x8_t const lo = vcombine_u16(scale4(s, f), scale4(s + 16, f));
    uint16x8_t const hi = vcombine_u16(scale4(s + 32, f), scale4(s + 48, f));
    vst1q_u8(d, vcombine_u8(vmovn_u16(lo), vmovn_u16(hi)));
}

} // namespace

void transform_fcc32f_to_fcc8_neon_v0(img::img_descriptor const& dst, img::img_descriptor const& src,
                                      transform_params const& params)
{
    float32x4_t const f = vdupq_n_f32(float_to_8_factor(params.pwl_gain_db));
    transform::detail::for_each_row(dst, src, [&](std::uint8_t* d, std::uint8_t const* s, int width) {
        if (width < 16)
            return;
        auto const in = [s](int x) { return s + 4 * std::ptrdiff_t(x); };
        int x = 0;
        for (; x + 16 <= width; x += 16)
            scale16(d + x, in(x), f);
        if (x < width)
            scale16(d + width - 16, in(width - 16), f);
    });
}

} // namespace detail

dispatch::param_kernel get_transform_fccfloat_to_fcc8_neon_v0(img::img_type const& dst, img::img_type const& src) noexcept
{
    return dst.dim.width >= 16 && detail::is_float_to_8_pair(dst, src) ? detail::transform_fcc32f_to_fcc8_neon_v0 : nullptr;
}

} // namespace img_filter::transform::pwl
