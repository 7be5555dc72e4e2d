/*
 * Folds the whole colour chain into tap weights, so a kernel needs one weighted sum per output
 * value. Brightness, contrast, saturation and hue become three output rows over R, G and B; these
 * are multiplied by the gain-scaled colour matrix and then by the interpolation table of each
 * Bayer phase. The overload taking a fourcc only chooses between luma/chroma and RGB rows and
 * hands on to the other.
 */
#include "vornix_img_filter/filter/by_matrix_factors/by_matrix_factors.h"

#include "vornix_img_filter/filter/tools/yuv_factors.h"

namespace by_matrix_impl {

namespace {

using vec3 = std::array<float, 3>; // coefficients on R, G, B

// Interpolation of R, G and B at each phase over the six taps, in sixteenths.
constexpr int demosaic_table[4][3][6] = {
    {{12, 0, -3, 0, 4, -3}, {8, 4, -2, 4, 0, -2}, {16, 0, 0, 0, 0, 0}},   // blue site
    {{10, 0, 1, 8, -2, -2}, {12, 0, -1, 0, 2, -1}, {10, 8, -2, 0, -2, 1}}, // green, blue row
    {{10, 8, -2, 0, -2, 1}, {12, 0, -1, 0, 2, -1}, {10, 0, 1, 8, -2, -2}}, // green, red row
    {{16, 0, 0, 0, 0, 0}, {8, 4, -2, 4, 0, -2}, {12, 0, -3, 0, 4, -3}},   // red site
};

vec3 scaled(vec3 const& v, float k) noexcept { return {v[0] * k, v[1] * k, v[2] * k}; }
vec3 plus(vec3 const& a, vec3 const& b) noexcept { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

} // namespace

// Everything before the final loops is independent of the phase. Weights have no unit; only the
// offsets scale with max_value.
mul_factors_for_by_arr calc_by_mat_factors(by_mat_settings const& settings, float max_value, bool luma_chroma) noexcept
{
    auto const y = img_filter::tools::calc_y_factors(settings.brightness, settings.contrast);
    auto const uv = img_filter::tools::calc_uv_factors(settings.saturation, settings.hue);
    // The constant part of both chroma outputs, for chroma stored around 0.5. With k0 = 1, k1 = 0
    // and no offset it is 0.5, which is 127.5 at a max_value of 255.
    float const u = 0.5f * (uv.k0 + uv.k1) + uv.offset;

    // Effective colour matrix: white-balance gain (red, green of blue rows, blue) per row.
    float const row_gain[3] = {settings.gains[0], settings.gains[3], settings.gains[2]};
    float e[3][3] = {};
    // The gain scales row i, thus the matrix's output channel i. With the matrix disabled its
    // values are ignored and only the gains remain on the diagonal.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            e[i][j] = settings.color_matrix_enable ? settings.color_matrix[std::size_t(3 * i + j)] * row_gain[i]
                                                   : (i == j ? row_gain[i] : 0.f);

    vec3 const luma = scaled({0.299f, 0.587f, 0.114f}, y.gain);
    // The coefficients of each chroma row add up to 0 or nearly so (0.001 for V), so grey input
    // gives almost no chroma.
    vec3 const u_base{-0.173f, -0.339f, 0.512f};
    vec3 const v_base{0.512f, -0.427f, -0.084f};
    // k1 mixes each chroma row with the other, and k0 scales the row itself.
    vec3 const u2 = plus(scaled(u_base, uv.k0), scaled(v_base, uv.k1));
    vec3 const v2 = plus(scaled(v_base, uv.k0), scaled(u_base, uv.k1));

    vec3 rows[3];
    float offsets[3];
    if (luma_chroma) {
        rows[0] = luma;
        rows[1] = u2;
        rows[2] = v2;
        offsets[0] = y.offset * max_value;
        offsets[1] = offsets[2] = u * max_value;
    } else {
        // Converts the adjusted luma and chroma back to RGB. Chroma counts from its 0.5 midpoint,
        // so the green constant is -1.026126 x (u - 0.5), written out; with u = 0.5 only y.offset
        // is left in all three.
        rows[0] = plus(luma, scaled(v2, 1.370705f));
        rows[1] = plus(plus(luma, scaled(u2, -0.328125f)), scaled(v2, -0.698001f));
        rows[2] = plus(luma, scaled(u2, 1.732446f));
        offsets[0] = (y.offset + 1.370705f * (u - 0.5f)) * max_value;
        offsets[1] = (y.offset + 0.513063f - 1.026126f * u) * max_value;
        offsets[2] = (y.offset + 1.732446f * (u - 0.5f)) * max_value;
    }

    mul_factors_for_by_arr result{};
    for (int c = 0; c < 3; ++c) {
        // Colour matrix and white balance first, the conversion row last.
        vec3 r{};
        // Row times matrix: r[j] is the weight of interpolated input channel j in output c.
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
                r[std::size_t(j)] += rows[c][std::size_t(i)] * e[i][j];
        for (int p = 0; p < 4; ++p) {
            auto& phase = result.phases[p];
            for (int t = 0; t < 6; ++t) {
                // Taps 1, 2, 3 and 5 sum two pixels and tap 4 sums four, so each table row gives
                // 16/16 on a flat area: 12 - 3 x 2 + 4 x 4 - 3 x 2 = 16 for red at a blue site.
                float w = 0.f;
                for (int j = 0; j < 3; ++j)
                    w += r[std::size_t(j)] * float(demosaic_table[p][j][t]) / 16.f;
                phase.weight[c][t] = w;
            }
            phase.offset[c] = offsets[c];
        }
    }
    return result;
}

mul_factors_for_by_arr calc_by_mat_factors(by_mat_settings const& settings, img::fourcc dst, float max_value) noexcept
{
    auto const info = img::get_fourcc_type_info(dst);
    // Mono destinations take the luma/chroma rows too, so that row 0 is luma.
    return calc_by_mat_factors(settings, max_value, info.is_yuv || info.is_mono);
}

} // namespace by_matrix_impl
