/*
 * Turns the user's denoise and sharpness levels into the factors the kernels multiply by, as
 * floats for 16-bit samples and as scaled integers for 8-bit ones. Both forms share one clamp and
 * one sharpening table, so they describe the same filter. A zero gain or centre weight makes the
 * kernels skip that step.
 */
#include "vornix_img_filter/filter/sharpness_denoise/sharpness_denoise_params.h"

#include "vornix_img_filter/filter/tools/yuv_factors.h"
#include "vornix_img_lib/image_copy.h"

#include <algorithm>
#include <cmath>

namespace img_filter::filter::sharpness_denoise::detail {

namespace {

// A = centre weight, B = gain mantissa, C = extra shift of B, F = shift of the fixed-point scale.
struct sharpen_row {
    int a, b, c, f;
};

// C + F is 12 in every row, so shifting B left by C brings it to the common 4096 scale.
constexpr sharpen_row sharpen_table[14] = {
    {125, 41, 0, 12}, {100, 54, 0, 12}, {83, 70, 0, 12},  {71, 88, 0, 12},  {62, 109, 0, 12},
    {56, 134, 0, 12}, {50, 164, 0, 12}, {45, 200, 0, 12}, {42, 245, 0, 12}, {38, 152, 1, 11},
    {36, 191, 1, 11}, {33, 246, 1, 11}, {31, 164, 2, 10}, {29, 232, 2, 10},
};

// The row of a sharpness level; null outside 1..14 (no sharpening).
sharpen_row const* sharpen_row_of(int sharpness) noexcept
{
    return sharpness >= 1 && sharpness <= 14 ? &sharpen_table[sharpness - 1] : nullptr;
}

int clamp_denoise(int denoise) noexcept { return std::clamp(denoise, 0, 25); }

// The integer denoise pair: b = d x 6.4 - 128 fused, toward zero.
void integer_denoise(int denoise, std::int32_t& gain, std::int32_t& offset) noexcept
{
    // Level 10 gives b = -64, so gain 32 (0.5 x 64) and offset 4 x (16 - 8 - 16) = -32 (-0.125 x
    // 256).
    int const b = int(std::fma(float(clamp_denoise(denoise)), 6.4f, -128.f));
    int const p = b < 0 ? b / 2 : b;
    int const q = b < 0 ? -b / 4 : -(b / 2);
    gain = p + 64;
    offset = 4 * (q + b / 8 - 16);
}

} // namespace

alg_params calc_alg_params(int denoise, int sharpness) noexcept
{
    alg_params r;
    float const f = std::fma(float(clamp_denoise(denoise)), 0.1f, -2.f);
    // The slope changes at level 20, where f crosses zero; level 0 gives f = -2 and a gain of
    // exactly 0.
    r.denoise_gain = f < 0.f ? f * 0.5f + 1.f : f + 1.f;
    r.denoise_offset = f < 0.f ? std::fma(f, -0.125f, -0.25f) : std::fma(f, -0.375f, -0.25f);
    if (auto const* row = sharpen_row_of(sharpness)) {
        float const scale = float(1 << row->f);
        r.sharpen_centre = float(row->a * row->b) / scale;
        r.sharpen_sum = float(row->b) / scale;
    }
    return r;
}

alg_params2 calc_alg_params2_y8(int denoise, int sharpness) noexcept
{
    alg_params2 r;
    integer_denoise(denoise, r.denoise_gain, r.denoise_offset);
    if (auto const* row = sharpen_row_of(sharpness)) {
        // Level 14: 29 x 232 = 6728, shifted by 2 to 26912, with 928 as the sum factor.
        r.sharpen_centre = (row->a * row->b) << row->c;
        r.sharpen_sum = row->b << row->c;
    }
    return r;
}

alg_params_y8 calc_alg_params_y8(int denoise, int sharpness) noexcept
{
    alg_params_y8 r;
    integer_denoise(denoise, r.denoise_gain, r.denoise_offset);
    if (auto const* row = sharpen_row_of(sharpness)) {
        // B stays unshifted here, so products with it are scaled by 2^F, not always by 4096.
        r.a = row->a;
        r.b = row->b;
        r.f = row->f;
    }
    return r;
}

bool apply_plane_5x5_avg_small_image(img::img_descriptor dst, img::img_descriptor src) noexcept
{
    // Tests the image width; narrower chroma planes of wider images are copied row by row in
    // run_frame.
    if (dst.dim.width > 4)
        return false;
    if (src.fourcc == img::fourcc::YU8p || src.fourcc == img::fourcc::YUGp)
        img_filter::tools::copy_yuv_uv_planes(dst, src);
    else
        img_lib::memcpy_image(dst, src);
    return true;
}

} // namespace img_filter::filter::sharpness_denoise::detail
