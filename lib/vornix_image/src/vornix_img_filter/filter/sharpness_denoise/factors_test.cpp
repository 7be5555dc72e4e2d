/*
 * Pins down the numbers that the image kernels calculate with, mostly as tables of settings and
 * expected factors. The first tests turn denoise and sharpness levels into float and fixed-point
 * factors, and the next ones turn brightness, contrast, saturation and hue into gains and offsets.
 * The matrix demosaic tests then look at the weights and offsets per Bayer site that result from
 * such settings. The last test checks which planes the 5 x 5 mean copies when an image is too
 * narrow for its window.
 */
#include "vornix_img_filter/filter/by_matrix_factors/by_matrix_factors.h"
#include "vornix_img_filter/filter/sharpness_denoise/sharpness_denoise_params.h"
#include "vornix_img_filter/filter/tools/yuv_factors.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace {

using namespace img_filter::filter::sharpness_denoise::detail;
using img_filter::tools::calc_uv_factors;
using img_filter::tools::calc_y_factors;

TEST(SharpnessDenoiseFactors, DenoiseLevels)
{
    // The denoise weight is (1 - edge) x gain + offset, clamped to 0..1. The fixed-point form
    // counts the gain in 64ths and the offset in weight levels of 0..255. At level 20 a flat area
    // gets 1 - 0.25 = 0.75, or 255 x 64 / 64 - 64 = 191 of 255. At level 25 both forms pass the
    // top (1.0625 and 270) and are clamped to full weight.
    struct row {
        int level;
        float gain, offset;      // float form
        int int_gain, int_offset; // fixed-point form
    };
    // Level 15: b = fma(15, 6.4, -128) = -31.999998 -> -31 (unfused: -32, gain 48).
    for (auto const& r : std::vector<row>{{0, 0.f, 0.f, 0, 0},
                                          {1, 0.05f, -0.0125f, 4, -4},
                                          {10, 0.5f, -0.125f, 32, -32},
                                          {15, 0.75f, -0.1875f, 49, -48},
                                          {20, 1.f, -0.25f, 64, -64},
                                          {25, 1.5f, -0.4375f, 96, -112},
                                          {-1, 0.f, 0.f, 0, 0},
                                          {26, 1.5f, -0.4375f, 96, -112}}) {
        SCOPED_TRACE(r.level);
        auto const f = calc_alg_params(r.level, 0);
        EXPECT_NEAR(f.denoise_gain, r.gain, 1e-6f);
        EXPECT_NEAR(f.denoise_offset, r.offset, 1e-6f);
        auto const i = calc_alg_params2_y8(r.level, 0);
        EXPECT_EQ(i.denoise_gain, r.int_gain);
        EXPECT_EQ(i.denoise_offset, r.int_offset);
        // Both fixed-point records must carry the same denoise pair; they differ only in how they
        // hold the sharpening.
        auto const five = calc_alg_params_y8(r.level, 0);
        EXPECT_EQ(five.denoise_gain, r.int_gain);
        EXPECT_EQ(five.denoise_offset, r.int_offset);
    }
}

TEST(SharpnessDenoiseFactors, SharpnessLevels)
{
    struct row {
        int level;
        // Here the centre factor is already multiplied out and scaled for a fixed shift by 12. At
        // level 1 a flat area of 100 gives (5125 x 100 - 41 x 2500) >> 12 = 100, so the mask
        // leaves it unchanged.
        alg_params2 fixed;
        // Holds centre ratio, sum factor and shift separately. At level 10 the shift is 11, which
        // is why the four-field form doubles 152 to 304 to reach the common shift of 12.
        alg_params_y8 five;
        float centre, sum;
    };
    // Level 15 switches sharpening off, as -1 does, instead of being held at 14; denoise levels
    // above their range are held at the top.
    for (auto const& r : std::vector<row>{{0, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, 0.f, 0.f},
                                          {15, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, 0.f, 0.f},
                                          {-1, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, 0.f, 0.f},
                                          {1, {0, 0, 125 * 41, 41}, {0, 0, 125, 41, 12}, 125.f * 41.f / 4096.f, 41.f / 4096.f},
                                          {10, {0, 0, (38 * 152) << 1, 152 << 1}, {0, 0, 38, 152, 11}, 38.f * 152.f / 2048.f, 152.f / 2048.f},
                                          {14, {0, 0, (29 * 232) << 2, 928}, {0, 0, 29, 232, 10}, 29.f * 232.f / 1024.f, 232.f / 1024.f}}) {
        SCOPED_TRACE(r.level);
        auto const f = calc_alg_params(0, r.level);
        // Exact comparison works because the expected values are small integers over a power of
        // two, which a float holds without rounding.
        EXPECT_EQ(f.sharpen_centre, r.centre);
        EXPECT_EQ(f.sharpen_sum, r.sum);
        EXPECT_EQ(calc_alg_params2_y8(0, r.level), r.fixed);
        EXPECT_EQ(calc_alg_params_y8(0, r.level), r.five);
    }
}

TEST(YuvFactors, BrightnessContrastAndSaturationHue)
{
    float const nan_value = std::numeric_limits<float>::quiet_NaN();
    struct y_row {
        float brightness, contrast, gain, offset;
    };
    // The offset is the limited brightness + (1 - gain) / 2, so contrast turns around mid-grey:
    // gain 0.5 with brightness 0.2 gives 0.2 + 0.25 = 0.45. Contrast of 5 or -5 ends at gain 3 or
    // 0, brightness of 3 or -3 at 1 or -1, and NaN counts as 0 for both.
    for (auto const& r : std::vector<y_row>{{0.f, 1.f, 2.f, -0.5f},
                                            {0.2f, -1.f, 0.5f, 0.45f},
                                            {0.f, 5.f, 3.f, -1.f},
                                            {0.f, -5.f, 0.f, 0.5f},
                                            {3.f, 0.f, 1.f, 1.f},
                                            {-3.f, 0.f, 1.f, -1.f},
                                            {nan_value, nan_value, 1.f, 0.f}}) {
        auto const f = calc_y_factors(r.brightness, r.contrast);
        EXPECT_FLOAT_EQ(f.gain, r.gain) << r.brightness << " " << r.contrast;
        EXPECT_FLOAT_EQ(f.offset, r.offset) << r.brightness << " " << r.contrast;
    }
    struct uv_row {
        float saturation, hue, k0, k1, offset;
    };
    // The rows fit k0 = saturation x cos(pi x hue) and k1 = saturation x sin(pi x hue), so hue 0.5
    // is a quarter turn. The offset (1 - k0 - k1) / 2 keeps neutral chroma 0.5 in place: with
    // saturation 2, 2 x 0.5 - 0.5 = 0.5.
    for (auto const& r : std::vector<uv_row>{{1.f, 0.f, 1.f, 0.f, 0.f},
                                             {0.f, 0.3f, 0.f, 0.f, 0.5f},
                                             {2.f, 0.f, 2.f, 0.f, -0.5f},
                                             {1.f, 0.5f, 0.f, 1.f, 0.f},
                                             {1.f, 1.f, -1.f, 0.f, 1.f}}) {
        auto const f = calc_uv_factors(r.saturation, r.hue);
        EXPECT_NEAR(f.k0, r.k0, 1e-6f) << r.saturation << " " << r.hue;
        EXPECT_NEAR(f.k1, r.k1, 1e-6f) << r.saturation << " " << r.hue;
        EXPECT_NEAR(f.offset, r.offset, 1e-6f) << r.saturation << " " << r.hue;
    }
}

// A stand-in for the parameterised kernels' record with the fields the factors read.
struct kernel_params {
    // The tests leave enabled at false and still expect the gains to act, so the factors do not
    // depend on this flag.
    struct {
        bool enabled = false;
        std::array<float, 4> gains{1.f, 1.f, 1.f, 1.f};
    } whitebalance;
    bool color_matrix_enable = false;
    // All zero by default, which has no effect as long as color_matrix_enable is false.
    std::array<float, 9> color_matrix{};
    float contrast = 0.f, brightness = 0.f, saturation = 1.f, hue = 0.f;
};

TEST(MatrixDemosaicFactors, NeutralSettings)
{
    kernel_params const neutral;
    auto const rgb = by_matrix_impl::calc_by_mat_factors(neutral, img::fourcc::BGR4, 255.f);
    // Phase 0 is the blue site and phase 3 the red one. In weight[c][t], c is the output row and t
    // = 0 the sample at the site itself, so a neutral setting passes the site's own colour with
    // weight 1 and its neighbours with 0.
    auto const& blue_site = rgb.phases[0];
    std::array<float, 6> const unit{1.f, 0.f, 0.f, 0.f, 0.f, 0.f};
    for (int t = 0; t < 6; ++t)
        EXPECT_NEAR(blue_site.weight[2][t], unit[std::size_t(t)], 0.001f) << t;
    for (auto const& phase : rgb.phases)
        for (float offset : phase.offset)
            EXPECT_EQ(offset, 0.f);
    // At the red site the red row passes red.
    for (int t = 0; t < 6; ++t)
        EXPECT_NEAR(rgb.phases[3].weight[0][t], unit[std::size_t(t)], 0.001f) << t;

    // Mono and YUV destinations get luma and chroma rows; chroma centred at half the range.
    for (auto code : {img::fourcc::Y800, img::fourcc::YU8p, img::fourcc::I420, img::fourcc::Y16}) {
        auto const lc = by_matrix_impl::calc_by_mat_factors(neutral, code, 255.f);
        // At a red site the centre sample also takes part in the interpolated green (8/16) and
        // blue (12/16), so its luma weight is 0.299 + 0.2935 + 0.0855 = 0.678, not just the red
        // coefficient.
        EXPECT_NEAR(lc.phases[3].weight[0][0], 0.299f + (0.587f * 8.f + 0.114f * 12.f) / 16.f, 1e-6f);
        EXPECT_EQ(lc.phases[0].offset[0], 0.f);
        EXPECT_EQ(lc.phases[0].offset[1], 127.5f);
        EXPECT_EQ(lc.phases[0].offset[2], 127.5f);
    }
}

TEST(MatrixDemosaicFactors, WhiteBalanceAndMatrix)
{
    kernel_params wb;
    wb.whitebalance.gains = {2.f, 5.f, 1.f, 1.f}; // the Gr gain is not used
    auto const with_wb = by_matrix_impl::calc_by_mat_factors(wb, img::fourcc::BGR3, 255.f);
    auto const neutral = by_matrix_impl::calc_by_mat_factors(kernel_params{}, img::fourcc::BGR3, 255.f);
    // Red is the first gain, so the red sample's weight in the red row doubles. The blue gain is
    // 1, so the blue site below must stay as it was.
    EXPECT_NEAR(with_wb.phases[3].weight[0][0], 2.f * neutral.phases[3].weight[0][0], 1e-5f);
    EXPECT_NEAR(with_wb.phases[0].weight[2][0], neutral.phases[0].weight[2][0], 0.002f);

    // An identity colour matrix equals the matrix switched off.
    kernel_params identity = wb;
    identity.color_matrix_enable = true;
    identity.color_matrix = {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f};
    auto const with_identity = by_matrix_impl::calc_by_mat_factors(identity, img::fourcc::BGR3, 255.f);
    for (int p = 0; p < 4; ++p)
        for (int c = 0; c < 3; ++c) {
            // Multiplying by 1 and adding zeros is exact in float, so the weights must match
            // without tolerance.
            for (int t = 0; t < 6; ++t)
                EXPECT_EQ(with_identity.phases[p].weight[c][t], with_wb.phases[p].weight[c][t]);
            EXPECT_EQ(with_identity.phases[p].offset[c], with_wb.phases[p].offset[c]);
        }

    // Brightness moves every offset by brightness x max; the 16-bit range scales it.
    kernel_params bright;
    bright.brightness = 0.25f;
    // This overload takes the range directly and a flag instead of a fourcc. With false, no row is
    // centred at half the range, so all three offsets are 0.25 x 65535 = 16383.75.
    auto const b16 = by_matrix_impl::calc_by_mat_factors(bright, 65535.f, false);
    for (float offset : b16.phases[1].offset)
        EXPECT_NEAR(offset, 0.25f * 65535.f, 0.01f);
}

// Planar images with planes of their own.
struct planar_image {
    std::vector<std::uint8_t> bytes;
    // Points into bytes, so the two have to stay together.
    img::img_descriptor desc;

    planar_image(img::fourcc code, int w, int h, std::uint8_t fill)
    {
        auto const type = img::make_img_type(code, {w, h});
        // Comes before the descriptor is made, since assign allocates the buffer whose address the
        // descriptor takes.
        bytes.assign(std::size_t(type.buffer_length), fill);
        desc = img::make_img_desc_from_linear_memory(type, bytes.data());
    }
};

TEST(SmallImages, FiveByFiveAverageHandsNarrowImagesToCopies)
{
    struct row {
        img::fourcc code;
        int width;
        bool handled;
        std::array<bool, 3> plane_copied;
    };
    // A 5 x 5 window yields columns 2 to w - 3, none at width 4. There the helper copies the
    // planes that would have been averaged, chroma for planar YUV and plane 0 for mono, and
    // returns true so that the caller stops. At width 5 it returns false and writes nothing,
    // leaving the work to the normal pass.
    for (auto const& r : std::vector<row>{{img::fourcc::YU8p, 4, true, {false, true, true}},
                                          {img::fourcc::YUGp, 4, true, {false, true, true}},
                                          {img::fourcc::YU8p, 5, false, {false, false, false}},
                                          {img::fourcc::Y800, 4, true, {true, false, false}}}) {
        SCOPED_TRACE(r.width);
        // Different fills in source and destination show for each byte whether it was copied or
        // left alone.
        planar_image src(r.code, r.width, 3, 0x11);
        planar_image dst(r.code, r.width, 3, 0x00);
        EXPECT_EQ(apply_plane_5x5_avg_small_image(dst.desc, src.desc), r.handled);
        auto const info = img::get_fourcc_type_info(r.code);
        for (int p = 0; p < info.plane_count; ++p) {
            auto const& plane = dst.desc.planes[std::size_t(p)];
            // The pitch counts bytes, so the same loop also covers the two-byte samples of YUGp.
            int const line = plane.pitch;
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < line; ++x)
                    ASSERT_EQ(plane.data[y * line + x], r.plane_copied[std::size_t(p)] ? 0x11 : 0x00)
                        << "plane " << p << " (" << x << ", " << y << ")";
        }
    }
}

} // namespace
