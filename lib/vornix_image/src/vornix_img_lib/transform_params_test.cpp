/*
 * Pins the default values of the parameter records and the clamping done by effective_brightness
 * and effective_contrast. Both tests compare floats exactly, which works because the values used
 * are exact in binary.
 */
#include "vornix_img_lib/transform_params.h"

#include <gtest/gtest.h>

namespace {

TEST(TransformParams, DefaultRecord)
{
    img::img_transform_params const p;
    EXPECT_EQ(p.state_params.cpu_features, 0u);
    EXPECT_EQ(p.state_params.thread_count, 0u);
    EXPECT_TRUE(p.copy_if_no_path);
    EXPECT_FALSE(p.use_matrix_demosaic);
    EXPECT_FALSE(p.color_matrix_enable);
    // The matrix is stored row by row, so row 1, column 2 is element 5. Each row sums to 1.40625 -
    // 2 * 0.203125 = 1, which keeps grey pixels grey.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ(p.color_matrix[row * 3 + col], row == col ? 1.40625f : -0.203125f);
    EXPECT_FALSE(p.whitebalance.enabled);
    for (float g : p.whitebalance.gains)
        EXPECT_EQ(g, 1.f);
    EXPECT_EQ(p.saturation, 1.f);
    EXPECT_EQ(p.hue, 0.f);
    EXPECT_EQ(p.brightness, 0);
    EXPECT_EQ(p.contrast, 0);
    EXPECT_EQ(p.sharpness, 0);
    EXPECT_EQ(p.denoise, 0);
    EXPECT_EQ(p.gamma, 1.f);
    EXPECT_FALSE(p.tonemapping.enable);
    EXPECT_TRUE(p.tonemapping.auto_factors);
    EXPECT_EQ(p.tonemapping.intensity, 1.f);
    EXPECT_EQ(p.tonemapping.global_brightness, 0.f);
    for (float f : p.tonemapping.factors)
        EXPECT_EQ(f, 0.f);
    EXPECT_FALSE(p.smooth_2x2);
    EXPECT_FALSE(p.empia_fix);
    EXPECT_FALSE(p.q417_pixelfix);
    EXPECT_EQ(p.polarization_mode, 0);
    EXPECT_EQ(p.pwl_gain_db, 0.f);
    EXPECT_FALSE(p.bayer_green_averaging);

    // An empty optional tells a caller that no tonemapping values were reported, as opposed to
    // reported defaults.
    EXPECT_FALSE(img::transform_param_results{}.tonemapping.has_value());
}

TEST(TransformParams, BrightnessAndContrastAreClampedWhereApplied)
{
    struct row {
        int brightness, contrast;
        float b, c;
    };
    // Inputs beyond both ends are paired with values in range: contrast -100 is raised to -64 and
    // gives -0.25, while brightness 300 is cut to 255. The stored fields themselves may hold such
    // values.
    for (auto const& r : {row{0, 0, 0.f, 0.f}, row{300, -100, 255.f / 256, -0.25f}, row{-5, 300, 0.f, 255.f / 256},
                          row{128, -64, 0.5f, -0.25f}, row{255, 64, 255.f / 256, 0.25f}}) {
        img::img_transform_params p;
        p.brightness = r.brightness;
        p.contrast = r.contrast;
        EXPECT_EQ(img::effective_brightness(p), r.b) << r.brightness;
        EXPECT_EQ(img::effective_contrast(p), r.c) << r.contrast;
    }
}

} // namespace
