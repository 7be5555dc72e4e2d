// NEON tonemapping of 16-bit and float Bayer images: four samples a step, the neighbours below
// chosen lane by lane (green sites alternate with the column), the table entries gathered per
// lane. The last four samples of a row are computed before the row is rewritten, from their
// unfiltered values, and stored last.

#include "vornix_img_filter/filter/tonemapping/tonemapping.h"

#include "vornix_img_filter/filter/bayer_formats.h"
#include "vornix_img_filter/filter/tonemapping/tonemapping_rows.h"
#include "vornix_img_lib/neon.h"
#include "vornix_img_lib/raw_packing.h"

#include <cstdint>

namespace img_filter::filter::tonemapping {
namespace detail {
namespace {

// Lane-wise IEEE division (the A64 instruction; SIMDe builds without it divide lane by lane).
inline float32x4_t divide(float32x4_t a, float32x4_t b) noexcept
{
#if defined(QV9_NEON_VIA_SIMDE) && !defined(vdivq_f32)
    float x[4], y[4];
    vst1q_f32(x, a);
    vst1q_f32(y, b);
    for (int i = 0; i < 4; ++i)
        x[i] /= y[i];
    return vld1q_f32(x);
#else
    return vdivq_f32(a, b);
#endif
}

// The table entries of four indices.
inline float32x4_t gather(float const* table, uint32x4_t m) noexcept
{
    float const t[4] = {table[vgetq_lane_u32(m, 0)], table[vgetq_lane_u32(m, 1)], table[vgetq_lane_u32(m, 2)],
                        table[vgetq_lane_u32(m, 3)]};
    return vld1q_f32(t);
}

// m = ((v + p + q) x 2730 + 4096) >> 13, out = v x s / (colour16[m] + v) + o toward zero within
// 0..65535 (NaN giving 0).
struct rule16 {
    using sample = std::uint16_t;
    using vector = uint16x4_t;
    float const* colour16;
    float32x4_t scale, offset;

    static vector load(std::uint8_t const* p) noexcept { return img::neon::load_u16x4(p); }
    static void store(std::uint8_t* p, vector v) noexcept { img::neon::store(p, v); }
    static vector green_lanes(bool even_green) noexcept
    {
        std::uint16_t const m[4] = {std::uint16_t(even_green ? 0xFFFF : 0), std::uint16_t(even_green ? 0 : 0xFFFF),
                                    std::uint16_t(even_green ? 0xFFFF : 0), std::uint16_t(even_green ? 0 : 0xFFFF)};
        return vld1_u16(m);
    }
    static vector select(vector mask, vector a, vector b) noexcept { return vbsl_u16(mask, a, b); }

    vector apply(vector v, vector p, vector q) const noexcept
    {
        uint32x4_t const sum = vaddw_u16(vaddl_u16(v, p), q);
        uint32x4_t const m = vshrq_n_u32(vmlaq_n_u32(vdupq_n_u32(4096), sum, 2730), 13);
        float32x4_t const fv = vcvtq_f32_u32(vmovl_u16(v));
        float32x4_t const e = vaddq_f32(divide(vmulq_f32(fv, scale), vaddq_f32(gather(colour16, m), fv)), offset);
        return vqmovn_u32(vcvtq_u32_f32(e));
    }
};

// m = unsigned (v + p + q) x 21844.998046875 within 0..65535, out = scale x v / (P[m] + v) + offset
// within 0..1 (NaN giving 0).
struct rule_float {
    using sample = float;
    using vector = float32x4_t;
    float const* curve;
    float32x4_t scale, offset;

    static vector load(std::uint8_t const* p) noexcept { return img::neon::load_f32x4(p); }
    static void store(std::uint8_t* p, vector v) noexcept { img::neon::store(p, v); }
    static uint32x4_t green_lanes(bool even_green) noexcept
    {
        std::uint32_t const a = even_green ? 0xFFFFFFFFu : 0u, b = ~a;
        std::uint32_t const m[4] = {a, b, a, b};
        return vld1q_u32(m);
    }
    static vector select(uint32x4_t mask, vector a, vector b) noexcept { return vbslq_f32(mask, a, b); }

    vector apply(vector v, vector p, vector q) const noexcept
    {
        uint32x4_t const m =
            vminq_u32(vcvtq_u32_f32(vmulq_n_f32(vaddq_f32(vaddq_f32(v, p), q), 21844.998046875f)), vdupq_n_u32(65535));
        float32x4_t const e = vaddq_f32(divide(vmulq_f32(scale, v), vaddq_f32(gather(curve, m), v)), offset);
        float32x4_t const zero = vdupq_n_f32(0.f);
        return vbslq_f32(vcgtq_f32(e, zero), vminq_f32(e, vdupq_n_f32(1.f)), zero);
    }
};

// One row of samples, given as bytes.
template <class Rule>
void neon_row(Rule const& rule, std::uint8_t* line, std::uint8_t const* next, int width, bool first_green) noexcept
{
    using sample = typename Rule::sample;
    using img::raw_packing::load_sample;
    auto const at = [](auto* row, int x) { return row + std::ptrdiff_t(x) * std::ptrdiff_t(sizeof(sample)); };
    // The last four, from unfiltered values; the last column takes the odd columns' choice.
    int const last = width - 4;
    sample v[4], p[4], q[4];
    for (int i = 0; i < 4; ++i) {
        int const x = last + i;
        v[i] = load_sample<sample>(line, x);
        if (x + 1 < width) {
            bool const green = ((x & 1) == 0) == first_green;
            p[i] = load_sample<sample>(line, x + 1);
            q[i] = load_sample<sample>(next, green ? x : x + 1);
        } else {
            p[i] = load_sample<sample>(line, x - 1);
            q[i] = load_sample<sample>(next, !first_green ? x : x - 1);
        }
    }
    auto const bytes = [](sample const* s) { return reinterpret_cast<std::uint8_t const*>(s); };
    auto const tail = rule.apply(Rule::load(bytes(v)), Rule::load(bytes(p)), Rule::load(bytes(q)));
    auto const green = Rule::green_lanes(first_green);
    for (int x = 0; x < last; x += 4)
        Rule::store(at(line, x), rule.apply(Rule::load(at(line, x)), Rule::load(at(line, x + 1)),
                                            Rule::select(green, Rule::load(at(next, x)), Rule::load(at(next, x + 1)))));
    Rule::store(at(line, last), tail);
}

} // namespace

void apply_pix16_neon_v0(img::img_descriptor const& image, tonemapping_factors const& factors,
                         pow_lookup_table& table, void* scratch, std::size_t scratch_bytes) noexcept
{
    if (!is_bayer16(image.fourcc) || image.dim.width < 4)
        return;
    bayer_pass<std::uint16_t>(image, scratch, scratch_bytes, [&] {
        rule16 const rule{get_pow_precalc_color16(table, factors), vdupq_n_f32(65535.f * factors.scale),
                          vdupq_n_f32(65535.f * factors.offset)};
        return [rule](std::uint8_t* line, std::uint8_t const* next, int width, bool first_green) {
            neon_row(rule, line, next, width, first_green);
        };
    });
}

void apply_byfloat_neon_v0(img::img_descriptor const& image, tonemapping_factors const& factors,
                           pow_lookup_table& table, void* scratch, std::size_t scratch_bytes) noexcept
{
    if (!is_bayer_float(image.fourcc) || image.dim.width < 4)
        return;
    bayer_pass<float>(image, scratch, scratch_bytes, [&] {
        update_pow_table(table, factors);
        rule_float const rule{table.curve.data(), vdupq_n_f32(factors.scale), vdupq_n_f32(factors.offset)};
        return [rule](std::uint8_t* line, std::uint8_t const* next, int width, bool first_green) {
            neon_row(rule, line, next, width, first_green);
        };
    });
}

} // namespace detail

dispatch::filter_kernel get_transform_function_neonv8_v0(img::img_type const& type) noexcept
{
    if (type.dim.width < 16 || type.dim.height < 2)
        return nullptr;
    if (is_bayer_float(type.fourcc))
        return detail::kernel<detail::apply_byfloat_neon_v0>;
    if (is_bayer16(type.fourcc))
        return detail::kernel<detail::apply_pix16_neon_v0>;
    return nullptr;
}

} // namespace img_filter::filter::tonemapping
