// NEON sharpness and denoise: 8-bit luma eight samples a step in 16-bit lanes, 16-bit luma four
// samples a step in 32-bit lanes. Each step reads
// the column terms of columns x - 2 to x + 9 (two 8-sample loads a row) and forms the window sums
// and gradients with lane shifts; the last step of a row is placed to end at column w - 3,
// overlapping the one before it.

#include "vornix_img_filter/filter/sharpness_denoise/sharpness_denoise.h"

#include "vornix_img_filter/filter/sharpness_denoise/sharpness_denoise_frame.h"
#include "vornix_img_lib/neon.h"

#include <cmath>
#include <cstdint>

namespace img_filter::filter::sharpness_denoise {
namespace detail {
namespace {

// Column terms of eight columns from x on: five-row sums, three-row sums, row below minus above.
struct terms {
    uint16x8_t sum5, sum3;
    int16x8_t diff;
};

terms terms_at(window<std::uint8_t> const& win, int x) noexcept
{
    uint16x8_t const r1 = vmovl_u8(vld1_u8(win.r[1] + x));
    uint16x8_t const r3 = vmovl_u8(vld1_u8(win.r[3] + x));
    uint16x8_t const sum3 = vaddq_u16(vaddq_u16(r1, vmovl_u8(vld1_u8(win.r[2] + x))), r3);
    uint16x8_t const sum5 = vaddq_u16(vaddq_u16(sum3, vmovl_u8(vld1_u8(win.r[0] + x))), vmovl_u8(vld1_u8(win.r[4] + x)));
    return {sum5, sum3, vsubq_s16(vreinterpretq_s16_u16(r3), vreinterpretq_s16_u16(r1))};
}

// Terms of columns x - 2 + k to x + 5 + k for k = 0..4, from the terms of x - 2 (a) and x + 2 (b).
template <class V>
struct shifted {
    V k0, k1, k2, k3, k4;
};

template <class V>
shifted<V> shifts(V a, V b) noexcept;

template <>
shifted<uint16x8_t> shifts(uint16x8_t a, uint16x8_t b) noexcept
{
    uint16x8_t const next = vextq_u16(b, b, 4); // columns x + 6 to x + 9 in lanes 0 to 3
    return {a, vextq_u16(a, next, 1), vextq_u16(a, next, 2), vextq_u16(a, next, 3), vextq_u16(a, next, 4)};
}

template <>
shifted<int16x8_t> shifts(int16x8_t a, int16x8_t b) noexcept
{
    int16x8_t const next = vextq_s16(b, b, 4);
    return {a, vextq_s16(a, next, 1), vextq_s16(a, next, 2), vextq_s16(a, next, 3), vextq_s16(a, next, 4)};
}

uint16x8_t window_sum(shifted<uint16x8_t> const& s5) noexcept
{
    return vaddq_u16(vaddq_u16(vaddq_u16(s5.k0, s5.k1), vaddq_u16(s5.k2, s5.k3)), s5.k4);
}

// (a x b) >> 8 of each lane pair, the product within 16 bits.
uint16x8_t product_shift8(uint16x8_t a, uint16x8_t b) noexcept { return vshrq_n_u16(vmulq_u16(a, b), 8); }

// (v x n) >> shift in 32-bit lanes, narrowed (the results fit 16 bits).
template <int Shift>
uint16x8_t wide_product(uint16x8_t v, std::uint32_t n) noexcept
{
    uint32x4_t const lo = vshrq_n_u32(vmulq_n_u32(vmovl_u16(vget_low_u16(v)), n), Shift);
    uint32x4_t const hi = vshrq_n_u32(vmulq_n_u32(vmovl_u16(vget_high_u16(v)), n), Shift);
    return vcombine_u16(vmovn_u32(lo), vmovn_u32(hi));
}

struct neon_factors {
    alg_params2 f;
    bool denoise, sharpen;
};

// Outputs of columns x to x + 7.
uint8x8_t luma_step(window<std::uint8_t> const& win, int x, neon_factors const& nf) noexcept
{
    terms const a = terms_at(win, x - 2), b = terms_at(win, x + 2);
    auto const s5 = shifts(a.sum5, b.sum5);
    auto const s3 = shifts(a.sum3, b.sum3);
    auto const d = shifts(a.diff, b.diff);
    uint16x8_t const sum = window_sum(s5);
    int16x8_t const dv = vaddq_s16(vaddq_s16(d.k1, d.k2), d.k3);
    int16x8_t const dh = vsubq_s16(vreinterpretq_s16_u16(s3.k3), vreinterpretq_s16_u16(s3.k1));
    uint16x8_t const grad = vreinterpretq_u16_s16(vaddq_s16(vabsq_s16(dv), vabsq_s16(dh)));
    uint16x8_t const full = vdupq_n_u16(255);
    uint16x8_t const o = vminq_u16(vshlq_n_u16(grad, 1), full); // 2 grad below 128, else 255
    uint16x8_t const not_o = vsubq_u16(full, o);
    uint16x8_t z = vmovl_u8(vld1_u8(win.r[2] + x));
    if (nf.denoise) {
        uint16x8_t const mean = wide_product<15>(vaddq_u16(sum, vdupq_n_u16(12)), 1310);
        int16x8_t dn = vaddq_s16(vdupq_n_s16(std::int16_t(nf.f.denoise_offset)),
                                 vreinterpretq_s16_u16(vshrq_n_u16(vmulq_n_u16(not_o, std::uint16_t(nf.f.denoise_gain)), 6)));
        dn = vminq_s16(vmaxq_s16(dn, vdupq_n_s16(0)), vdupq_n_s16(255));
        uint16x8_t const weight = vreinterpretq_u16_s16(dn);
        z = vaddq_u16(product_shift8(vsubq_u16(full, weight), z), product_shift8(mean, weight));
    }
    if (nf.sharpen) {
        int16x8_t const t = vsubq_s16(vreinterpretq_s16_u16(wide_product<12>(z, std::uint32_t(nf.f.sharpen_centre))),
                                      vreinterpretq_s16_u16(wide_product<12>(sum, std::uint32_t(nf.f.sharpen_sum))));
        uint16x8_t const tc = vreinterpretq_u16_s16(vminq_s16(vmaxq_s16(t, vdupq_n_s16(0)), vdupq_n_s16(255)));
        z = vaddq_u16(product_shift8(o, tc), product_shift8(not_o, z));
    }
    return vqmovn_u16(z);
}

inline void store(std::uint8_t* d, uint8x8_t v) noexcept { vst1_u8(d, v); }
inline void store(std::uint8_t* d, uint16x4_t v) noexcept { img::neon::store(d, v); }

// Columns 2 to w - 3 of a row of T samples in steps of eight 8-bit or four 16-bit samples, the last
// step ending at w - 3.
template <class T, class Step>
void row_in_steps(std::uint8_t* d, int w, Step step) noexcept
{
    constexpr int lanes = 8 / int(sizeof(T));
    int const last = w - 2 - lanes;
    for (int x = 2; x < last; x += lanes)
        store(d + std::ptrdiff_t(x) * std::ptrdiff_t(sizeof(T)), step(x));
    store(d + std::ptrdiff_t(last) * std::ptrdiff_t(sizeof(T)), step(last));
}

void average_y8_row_neon(std::uint8_t* d, window<std::uint8_t> const& win, int w) noexcept
{
    if (w < 32) {
        average_row(d, win, w);
        return;
    }
    row_in_steps<std::uint8_t>(d, w, [&win](int x) {
        uint16x8_t const sum = window_sum(shifts(terms_at(win, x - 2).sum5, terms_at(win, x + 2).sum5));
        return vmovn_u16(wide_product<15>(sum, 1310));
    });
}

// 16-bit samples, four a step in 32-bit lanes: the column terms of columns x to x + 3.
struct terms16 {
    uint32x4_t sum5, sum3;
    int32x4_t diff;
};

// Samples x to x + 3 of window row j.
uint16x4_t load16(window<std::uint16_t> const& win, int j, int x) noexcept
{
    return img::neon::load_u16x4(win.r[j] + 2 * std::ptrdiff_t(x));
}

terms16 terms16_at(window<std::uint16_t> const& win, int x) noexcept
{
    uint32x4_t const r1 = vmovl_u16(load16(win, 1, x));
    uint32x4_t const r3 = vmovl_u16(load16(win, 3, x));
    uint32x4_t const sum3 = vaddq_u32(vaddq_u32(r1, vmovl_u16(load16(win, 2, x))), r3);
    uint32x4_t const sum5 = vaddq_u32(vaddq_u32(sum3, vmovl_u16(load16(win, 0, x))), vmovl_u16(load16(win, 4, x)));
    return {sum5, sum3, vsubq_s32(vreinterpretq_s32_u32(r3), vreinterpretq_s32_u32(r1))};
}

// The 5 x 5 sums of columns x to x + 3, from the terms of x - 2 (a) and x + 2 (b), which together
// cover columns x - 2 to x + 5.
uint32x4_t window_sum16(uint32x4_t a, uint32x4_t b) noexcept
{
    return vaddq_u32(vaddq_u32(vaddq_u32(a, vextq_u32(a, b, 1)), vaddq_u32(vextq_u32(a, b, 2), vextq_u32(a, b, 3))), b);
}

// a + b x c with one rounding (SIMDe builds fuse lane by lane, as the instruction does).
float32x4_t fused(float32x4_t a, float32x4_t b, float32x4_t c) noexcept
{
#if defined(QV9_NEON_VIA_SIMDE)
    float x[4], y[4], z[4];
    vst1q_f32(x, a);
    vst1q_f32(y, b);
    vst1q_f32(z, c);
    for (int i = 0; i < 4; ++i)
        x[i] = std::fma(y[i], z[i], x[i]);
    return vld1q_f32(x);
#else
    return vfmaq_f32(a, b, c);
#endif
}

float32x4_t clamp_f32(float32x4_t v, float hi) noexcept
{
    return vminq_f32(vmaxq_f32(v, vdupq_n_f32(0.f)), vdupq_n_f32(hi));
}

// Outputs of columns x to x + 3 by the portable 16-bit rule, with the denoise weight formed as
// (C + Z) - (C x k) x g in one fused step.
uint16x4_t luma16_step(window<std::uint16_t> const& win, int x, alg_params const& f) noexcept
{
    constexpr float k = 65537.f / 4294967296.f;
    terms16 const a = terms16_at(win, x - 2), b = terms16_at(win, x + 2);
    float32x4_t const sum = vcvtq_f32_u32(window_sum16(a.sum5, b.sum5));
    int32x4_t const dv = vaddq_s32(vaddq_s32(vextq_s32(a.diff, b.diff, 1), vextq_s32(a.diff, b.diff, 2)),
                                   vextq_s32(a.diff, b.diff, 3));
    int32x4_t const dh = vsubq_s32(vreinterpretq_s32_u32(vextq_u32(a.sum3, b.sum3, 3)),
                                   vreinterpretq_s32_u32(vextq_u32(a.sum3, b.sum3, 1)));
    uint32x4_t const grad = vreinterpretq_u32_s32(vaddq_s32(vabsq_s32(dv), vabsq_s32(dh)));
    float32x4_t const g = vcvtq_f32_u32(vminq_u32(vshlq_n_u32(grad, 1), vdupq_n_u32(65535)));
    float32x4_t const e = vmulq_n_f32(g, k);
    float32x4_t v = vcvtq_f32_u32(vmovl_u16(load16(win, 2, x)));
    if (f.denoise_gain != 0.f) {
        float32x4_t const w = clamp_f32(fused(vdupq_n_f32(f.denoise_gain + f.denoise_offset),
                                              vdupq_n_f32(-(f.denoise_gain * k)), g),
                                        1.f);
        float32x4_t const r = fused(v, vdupq_n_f32(-0.04f), sum);
        v = fused(v, vnegq_f32(r), w);
    }
    if (f.sharpen_centre != 0.f) {
        float32x4_t const t =
            clamp_f32(fused(vnegq_f32(vmulq_n_f32(sum, f.sharpen_sum)), vdupq_n_f32(f.sharpen_centre), v), 65535.f);
        v = fused(v, vsubq_f32(t, v), e);
    }
    return vqmovn_u32(vcvtq_u32_f32(v));
}

void average_y16_row_neon(std::uint8_t* d, window<std::uint16_t> const& win, int w) noexcept
{
    if (w < 8) {
        average_row(d, win, w);
        return;
    }
    row_in_steps<std::uint16_t>(d, w, [&win](int x) {
        float32x4_t const sum = vcvtq_f32_u32(window_sum16(terms16_at(win, x - 2).sum5, terms16_at(win, x + 2).sum5));
        return vmovn_u32(vcvtq_u32_f32(vmulq_n_f32(sum, 0.04f)));
    });
}

} // namespace

void apply_y8_neon_v0(img::img_descriptor const& dst, img::img_descriptor const& src, filter_params const& params) noexcept
{
    if (dst.dim.width < 16) {
        apply_y8_c_v0(dst, src, params);
        return;
    }
    neon_factors nf{calc_alg_params2_y8(params.denoise, params.sharpness), false, false};
    nf.denoise = nf.f.denoise_gain != 0;
    nf.sharpen = nf.f.sharpen_centre != 0;
    run_frame<std::uint8_t>(view_of(dst, 0), view_of(src, 0),
                            [&nf](std::uint8_t* d, window<std::uint8_t> const& win, int w) {
                                row_in_steps<std::uint8_t>(d, w, [&](int x) { return luma_step(win, x, nf); });
                            });
    finish_chroma(dst, src, params.denoise, apply_y8_plane_5x5_avg_neon_v0);
}

void apply_y16_neon_v0(img::img_descriptor const& dst, img::img_descriptor const& src, filter_params const& params) noexcept
{
    if (dst.dim.width < 16) {
        apply_y16_c_v0(dst, src, params);
        return;
    }
    auto const f = calc_alg_params(params.denoise, params.sharpness);
    run_frame<std::uint16_t>(view_of(dst, 0), view_of(src, 0),
                             [&f](std::uint8_t* d, window<std::uint16_t> const& win, int w) {
                                 row_in_steps<std::uint16_t>(d, w, [&](int x) { return luma16_step(win, x, f); });
                             });
    finish_chroma(dst, src, params.denoise, apply_y16_plane_5x5_avg_neon_v0);
}

void apply_y16_plane_5x5_avg_neon_v0(img::img_descriptor dst, img::img_descriptor src) noexcept
{
    if (src.fourcc == img::fourcc::Y16) {
        run_frame<std::uint16_t>(view_of(dst, 0), view_of(src, 0), average_y16_row_neon);
    } else if (src.fourcc == img::fourcc::YUGp) {
        for (int plane = 1; plane <= 2; ++plane)
            run_frame<std::uint16_t>(view_of(dst, plane), view_of(src, plane), average_y16_row_neon);
    }
}

void apply_y8_plane_5x5_avg_neon_v0(img::img_descriptor dst, img::img_descriptor src) noexcept
{
    if (src.fourcc == img::fourcc::Y800) {
        run_frame<std::uint8_t>(view_of(dst, 0), view_of(src, 0), average_y8_row_neon);
    } else if (src.fourcc == img::fourcc::YU8p) {
        for (int plane = 1; plane <= 2; ++plane)
            run_frame<std::uint8_t>(view_of(dst, plane), view_of(src, plane), average_y8_row_neon);
    }
}

} // namespace detail

dispatch::sharpness_kernel get_sharpness_denoise_neon_v0(img::img_type const& dst, img::img_type const& src) noexcept
{
    if (dst.fourcc != src.fourcc || dst.dim != src.dim || src.dim.width < 16)
        return nullptr;
    switch (src.fourcc) {
    case img::fourcc::Y800:
    case img::fourcc::YU8p:
        return detail::apply_y8_neon_v0;
    case img::fourcc::Y16:
    case img::fourcc::YUGp:
        return detail::apply_y16_neon_v0;
    default:
        return nullptr;
    }
}

} // namespace img_filter::filter::sharpness_denoise
