// NEON Y and UV adjustments, in place. Each row goes in groups of 8 (8-bit) or 4 (16-bit)
// samples; the row's last group is loaded before the row is touched and, after the whole groups,
// computed from those saved samples and stored at the row's end, so no sample is adjusted twice.

#include "vornix_img_filter/filter/yuv/yuv_adjust.h"
#include "vornix_img_filter/filter/yuv/yuv_adjust_factors.h"
#include "vornix_img_lib/neon.h"

namespace img_filter::filter::detail {
namespace {

// One plane row of `width` samples in place: load(x) reads a group, adjust(x, group) writes it.
template <int G, class Load, class Adjust>
inline void adjust_row(int width, Load&& load, Adjust&& adjust)
{
    auto const last = load(width - G);
    for (int x = 0; x + G <= width; x += G)
        adjust(x, load(x));
    adjust(width - G, last);
}

// Word x of a row.
inline std::uint8_t* word(std::uint8_t* row, int x) noexcept { return row + 2 * std::ptrdiff_t(x); }

// 8-bit luma: gain x Y (at most 192 x 255 = 48960) in unsigned 16-bit lanes, then the offset in
// signed lanes, so contrast 2 cannot wrap.
void apply_y8(img::img_descriptor const& image, y_fixed k)
{
    uint8x8_t const gain = vdup_n_u8(std::uint8_t(k.gain));
    int16x8_t const offset = vdupq_n_s16(std::int16_t(k.offset));
    for (int y = 0; y < image.dim.height; ++y) {
        std::uint8_t* const row = row_of(image, 0, y);
        adjust_row<8>(image.dim.width, [&](int x) { return vld1_u8(row + x); }, [&](int x, uint8x8_t v) {
            int16x8_t const scaled = vreinterpretq_s16_u16(vshrq_n_u16(vmull_u8(v, gain), 6));
            vst1_u8(row + x, vqmovun_s16(vaddq_s16(scaled, offset)));
        });
    }
}

void apply_y16(img::img_descriptor const& image, y_fixed k)
{
    int32x4_t const offset = vdupq_n_s32(k.offset);
    for (int y = 0; y < image.dim.height; ++y) {
        std::uint8_t* const row = row_of(image, 0, y);
        adjust_row<4>(image.dim.width, [&](int x) { return img::neon::load_u16x4(word(row, x)); }, [&](int x, uint16x4_t v) {
            int32x4_t const scaled = vreinterpretq_s32_u32(vshrq_n_u32(vmull_n_u16(v, std::uint16_t(k.gain)), 6));
            img::neon::store(word(row, x), vqmovun_s32(vaddq_s32(scaled, offset)));
        });
    }
}

// 8-bit chroma: each product shifted on its own (arithmetic shift) in 16-bit lanes.
void apply_uv8(img::img_descriptor const& image, uv_fixed k)
{
    int16x8_t const offset = vdupq_n_s16(std::int16_t(k.offset));
    auto term = [](int16x8_t s, int f) { return vshrq_n_s16(vmulq_n_s16(s, std::int16_t(f)), 5); };
    for (int y = 0; y < image.dim.height; ++y) {
        std::uint8_t *U = row_of(image, 1, y), *V = row_of(image, 2, y);
        adjust_row<8>(
            image.dim.width, [&](int x) { return uint8x8x2_t{{vld1_u8(U + x), vld1_u8(V + x)}}; },
            [&](int x, uint8x8x2_t uv) {
                int16x8_t const u = vreinterpretq_s16_u16(vmovl_u8(uv.val[0]));
                int16x8_t const v = vreinterpretq_s16_u16(vmovl_u8(uv.val[1]));
                vst1_u8(U + x, vqmovun_s16(vaddq_s16(offset, vaddq_s16(term(u, k.k0), term(v, k.k1)))));
                vst1_u8(V + x, vqmovun_s16(vaddq_s16(offset, vaddq_s16(term(u, k.k1), term(v, k.k0)))));
            });
    }
}

// 16-bit chroma: the same in 32-bit lanes, products shifted by 6.
void apply_uv16(img::img_descriptor const& image, uv_fixed k)
{
    int32x4_t const offset = vdupq_n_s32(k.offset);
    auto term = [](int32x4_t s, int f) { return vshrq_n_s32(vmulq_n_s32(s, f), 6); };
    for (int y = 0; y < image.dim.height; ++y) {
        std::uint8_t *U = row_of(image, 1, y), *V = row_of(image, 2, y);
        adjust_row<4>(
            image.dim.width,
            [&](int x) { return uint16x4x2_t{{img::neon::load_u16x4(word(U, x)), img::neon::load_u16x4(word(V, x))}}; },
            [&](int x, uint16x4x2_t uv) {
                int32x4_t const u = vreinterpretq_s32_u32(vmovl_u16(uv.val[0]));
                int32x4_t const v = vreinterpretq_s32_u32(vmovl_u16(uv.val[1]));
                img::neon::store(word(U, x), vqmovun_s32(vaddq_s32(offset, vaddq_s32(term(u, k.k0), term(v, k.k1)))));
                img::neon::store(word(V, x), vqmovun_s32(vaddq_s32(offset, vaddq_s32(term(u, k.k1), term(v, k.k0)))));
            });
    }
}

} // namespace

void apply_y_params_y8_neon(img::img_descriptor const& image, filter_params const& params)
{
    if (auto const f = y_factors_of(params))
        apply_y8(image, to_fixed(*f, 256));
}
void apply_y_params_y16_neon(img::img_descriptor const& image, filter_params const& params)
{
    if (auto const f = y_factors_of(params))
        apply_y16(image, to_fixed(*f, 65536));
}
void apply_uv_params_y8_neon(img::img_descriptor const& image, filter_params const& params)
{
    if (auto const f = uv_factors_of(params, true))
        apply_uv8(image, to_fixed8(*f));
}
void apply_uv_params_y16_neon(img::img_descriptor const& image, filter_params const& params)
{
    if (auto const f = uv_factors_of(params, true))
        apply_uv16(image, to_fixed16(*f));
}

} // namespace img_filter::filter::detail

namespace img_filter::filter {

dispatch::filter_kernel get_apply_y_params_neon(img::img_type const& type)
{
    if (type.dim.width < 16)
        return nullptr;
    return detail::select_y_kernel(type.fourcc, detail::apply_y_params_y8_neon, detail::apply_y_params_y16_neon);
}
dispatch::filter_kernel get_apply_uv_params_neon(img::img_type const& type)
{
    if (type.dim.width < 16)
        return nullptr;
    return detail::select_uv_kernel(type.fourcc, detail::apply_uv_params_y8_neon, detail::apply_uv_params_y16_neon);
}

} // namespace img_filter::filter
