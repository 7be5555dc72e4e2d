#pragma once

// Per-Bayer-phase filter taps of the matrix demosaic, folding white balance, colour matrix,
// brightness, contrast, saturation and hue into one weighted sum per output value.

#include "vornix_img_lib/image_types.h"

#include <array>

namespace by_matrix_impl {

// Taps: 0 the pixel, 1 left + right, 2 two left + two right, 3 above + below, 4 the four
// diagonals, 5 two above + two below. Output value = sum of weight x tap + offset.
struct mul_factors_for_by {
    float weight[3][6];
    float offset[3];
};

// Phases in the raster order of a BGGR cell: blue site, green in a blue row, green in a red row,
// red site.
struct mul_factors_for_by_arr {
    mul_factors_for_by phases[4];
};

// What the factors are made from (the fields of the parameterised kernels' record).
struct by_mat_settings {
    std::array<float, 4> gains{1.f, 1.f, 1.f, 1.f}; // R, Gr, B, Gb; red, blue and Gb are used
    bool color_matrix_enable = false;
    std::array<float, 9> color_matrix{};
    float contrast = 0.f;
    float brightness = 0.f;
    float saturation = 1.f;
    float hue = 0.f;
};

// Luma and chroma rows when `luma_chroma`, else red, green and blue rows; offsets in units of
// max_value (255 or 65535).
mul_factors_for_by_arr calc_by_mat_factors(by_mat_settings const& settings, float max_value,
                                           bool luma_chroma) noexcept;
// Luma and chroma for YUV and mono destinations.
mul_factors_for_by_arr calc_by_mat_factors(by_mat_settings const& settings, img::fourcc dst,
                                           float max_value) noexcept;

// The forms over the parameterised kernels' record (img_filter::transform::transform_params).
template <class TransformParams>
by_mat_settings make_by_mat_settings(TransformParams const& params) noexcept
{
    by_mat_settings s;
    for (int i = 0; i < 4; ++i)
        s.gains[i] = params.whitebalance.gains[i];
    s.color_matrix_enable = params.color_matrix_enable;
    for (int i = 0; i < 9; ++i)
        s.color_matrix[i] = params.color_matrix[i];
    s.contrast = params.contrast;
    s.brightness = params.brightness;
    s.saturation = params.saturation;
    s.hue = params.hue;
    return s;
}

template <class TransformParams>
    requires requires(TransformParams const& p) { p.whitebalance.gains; p.color_matrix; }
mul_factors_for_by_arr calc_by_mat_factors(TransformParams const& params, img::fourcc dst, float max_value) noexcept
{
    return calc_by_mat_factors(make_by_mat_settings(params), dst, max_value);
}

template <class TransformParams>
    requires requires(TransformParams const& p) { p.whitebalance.gains; p.color_matrix; }
mul_factors_for_by_arr calc_by_mat_factors(TransformParams const& params, float max_value, bool luma_chroma) noexcept
{
    return calc_by_mat_factors(make_by_mat_settings(params), max_value, luma_chroma);
}

} // namespace by_matrix_impl
