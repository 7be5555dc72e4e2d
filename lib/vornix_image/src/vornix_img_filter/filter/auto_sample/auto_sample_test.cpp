/*
 * Checks the grid step, the sampled colours, the list limit, the mono brightness and the empia
 * gains on small synthetic images. test_image owns the bytes and a descriptor pointing into them,
 * and colour_coded_bayer paints each mosaic colour with its own value so that a swapped channel
 * shows up. Most tests loop over a table of cases and name the failing one in the message.
 */
#include "vornix_img_filter/filter/auto_sample/auto_sample.h"
#include "vornix_img_filter/filter/auto_sample/empia_fix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using namespace auto_alg::impl;
using img::fourcc;
using img::make_fourcc;

// `desc` points into `bytes`. Returning an image by value keeps that valid, because moving a
// vector keeps its buffer, but the descriptor of a plain copy would still point at the original's
// pixels.
struct test_image {
    std::vector<std::uint8_t> bytes;
    img::img_descriptor desc;

    test_image(fourcc code, int w, int h, std::uint8_t fill = 0)
    {
        auto const type = img::make_img_type(code, {w, h});
        bytes.assign(std::size_t(type.buffer_length), fill);
        desc = img::make_img_desc_from_linear_memory(type, bytes.data());
    }
    // Steps by the descriptor's pitch rather than the width, so the tests hold for padded rows as
    // well.
    std::uint8_t* row(int y) { return bytes.data() + std::ptrdiff_t(y) * desc.planes[0].pitch; }
};

// Bayer image of `code` whose R, Gr, B and Gb pixels hold 10, 20, 30 and 40 as their top byte.
test_image colour_coded_bayer(std::string_view code, int w, int h)
{
    auto const fcc = make_fourcc(code);
    test_image image(fcc, w, h);
    auto const pattern = img::by_transform::convert_bayer_fcc_to_pattern(fcc);
    int const bits = img::get_fourcc_type_info(fcc).bits_per_pixel;
    // Value by phase: BGGR's top-left is B, GBRG's Gb, GRBG's Gr, RGGB's R.
    std::uint8_t const by_phase[4] = {30, 40, 20, 10};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The phase serves as the index, so the order of by_phase must follow the enumerator
            // values of by_pattern.
            std::uint8_t const v = by_phase[img::by_transform::phase_at(pattern, x, y)];
            if (bits == 8) {
                image.row(y)[x] = v;
            } else {
                // 16-bit words: 16-bit formats keep v in the high byte, 10/12-bit in the top bits.
                int const shift = code.ends_with("16") ? 8 : code.ends_with("10") ? 2 : 4;
                // The shift puts v in the top eight bits of the sample: 40 is stored as 160 in 10
                // bits, 640 in 12 bits and 10240 in 16 bits, and each must be sampled as 40 again.
                std::uint16_t const word = std::uint16_t(v << shift);
                std::memcpy(image.row(y) + 2 * x, &word, 2);
            }
        }
    return image;
}

TEST(AutoSample, GridStep)
{
    struct row {
        img::dim size, step;
    };
    // Covers both sides of each limit. Widths 40 and 41 both give 1, by the fixed value and by 41
    // / 41, and 82 is the first width to give 2.
    for (auto const& r : std::vector<row>{{{3, 100}, {0, 0}},
                                          {{100, 3}, {0, 0}},
                                          {{4, 4}, {1, 1}},
                                          {{40, 30}, {1, 1}},
                                          {{41, 31}, {1, 1}},
                                          {{82, 62}, {2, 2}},
                                          {{1920, 1080}, {46, 34}}}) {
        // Only the size is set, as the step depends on nothing else in the descriptor.
        img::img_descriptor d;
        d.dim = r.size;
        EXPECT_EQ(calc_image_sample_step_dim(d), r.step) << r.size.width << " x " << r.size.height;
    }
}

TEST(AutoSample, BayerSamplesAreReorderedToRGrBGbInEveryFormat)
{
    // The codes cover 8-bit, 16-bit and 10/12-bit samples. At 40 x 30 the step is 1, so the cells
    // start on each of the four phases, and a wrong case in the reordering fails whatever the
    // pattern of the image.
    for (auto code : {"BA81", "GBRG", "GRBG", "RGGB", "BG16", "BA16", "GB10", "RG12"}) {
        SCOPED_TRACE(code);
        auto image = colour_coded_bayer(code, 40, 30);
        auto points = std::make_unique<auto_sample_points>();
        auto_sample_by_imgu8(image.desc, *points);
        // Columns 1 to 38 and rows 1 to 28; the outermost pixels only serve as neighbours.
        ASSERT_EQ(points->count, 38 * 28);
        for (int i = 0; i < points->count; ++i) {
            auto const& s = points->samples[std::size_t(i)];
            ASSERT_EQ((std::array<int, 4>{s.r, s.gr, s.b, s.gb}), (std::array<int, 4>{10, 20, 30, 40})) << i;
        }
    }
}

TEST(AutoSample, SampleCountsStayWithinTheList)
{
    // The guard bytes follow the list in memory, so a store past the last sample would change the
    // 0xAB pattern.
    struct guarded {
        auto_sample_points points;
        std::array<std::uint8_t, 64> guard;
    };
    struct row {
        img::dim size;
        int count;
    };
    // 1920 x 1080 has step 46 x 34 and gives 41 x 31 = 1271 cells. The last two would give 45 x 34
    // = 1530 and 58 x 58 = 3364 and must stop at 1500.
    for (auto const& r : std::vector<row>{{{3, 100}, 0}, {{40, 30}, 1064}, {{1920, 1080}, 1271}, {{320, 240}, 1500}, {{60, 60}, 1500}}) {
        test_image image(fourcc::BA81, r.size.width, r.size.height, 7);
        auto g = std::make_unique<guarded>();
        g->guard.fill(0xAB);
        auto_sample_by_imgu8(image.desc, g->points);
        EXPECT_EQ(g->points.count, r.count) << r.size.width << " x " << r.size.height;
        for (auto byte : g->guard)
            ASSERT_EQ(byte, 0xAB) << "written beyond the list";
    }
    // The float list has the same room and rule.
    test_image image(fourcc::BGf0, 320, 240);
    auto points = std::make_unique<image_sampling_points_rgbf>();
    auto_sample_byfloat(image.desc, *points);
    EXPECT_EQ(points->count, 1500);
}

TEST(AutoSample, ColourAndFloatSamples)
{
    test_image bgr(fourcc::BGR4, 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            std::uint8_t* px = bgr.row(y) + 4 * x;
            // The fourth byte is 99, a value that must not turn up in any channel.
            px[0] = 30, px[1] = 20, px[2] = 10, px[3] = 99;
        }
    auto points = std::make_unique<auto_sample_points>();
    auto_sample_by_imgu8(bgr.desc, *points);
    EXPECT_EQ(points->count, 7 * 6); // rows 1..7, columns 1..6
    // BGR has one green, so 20 is expected as both gr and gb.
    EXPECT_EQ((std::array<int, 4>{points->samples[0].r, points->samples[0].gr, points->samples[0].b,
                                  points->samples[0].gb}),
              (std::array<int, 4>{10, 20, 30, 20}));

    // "BGf0": B G / G R with the greens at 0.2 (blue rows) and 0.4 (red rows).
    test_image fl(fourcc::BGf0, 6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            // Even rows alternate B 0.3 and Gb 0.2, odd rows Gr 0.4 and R 0.1. The expected green
            // is therefore (0.4 + 0.2) / 2 = 0.3.
            float const v = y % 2 == 0 ? (x % 2 == 0 ? 0.3f : 0.2f) : (x % 2 == 0 ? 0.4f : 0.1f);
            std::memcpy(fl.row(y) + 4 * x, &v, 4);
        }
    // Starts with the 8-bit list active and is reused for the float, PWL and mono images, so the
    // test also covers switching the union member in both directions.
    image_sampling_data data;
    EXPECT_TRUE(auto_sample_by_img(fl.desc, data));
    ASSERT_TRUE(data.is_float);
    // With step 1, a 6 x 6 image has cells at columns and rows 1 to 4.
    ASSERT_EQ(data.points_rgbf.count, 4 * 4);
    for (int i = 0; i < 16; ++i) {
        auto const& s = data.points_rgbf.samples[std::size_t(i)];
        EXPECT_FLOAT_EQ(s.r, 0.1f);
        EXPECT_FLOAT_EQ(s.g, 0.3f);
        EXPECT_FLOAT_EQ(s.b, 0.3f);
    }

    // PWL formats go through the PWL pixel readers.
    test_image pwl(fourcc::PWL2, 6, 6, 0x55);
    EXPECT_TRUE(auto_sample_by_img(pwl.desc, data));
    EXPECT_TRUE(data.is_float);
    EXPECT_EQ(data.points_rgbf.count, 16);

    test_image mono(fourcc::Y800, 6, 6, 0x55);
    // Mono is no colour source: the call takes the 8-bit path, finds no samples and returns false.
    EXPECT_FALSE(auto_sample_by_img(mono.desc, data));
    EXPECT_FALSE(data.is_float);
}

TEST(AutoSample, CanSample)
{
    struct row {
        std::string_view code;
        bool u8, any;
    };
    // Y10p is packed but mono, so the packing alone must not admit it; the float and PWL codes
    // pass only the general test.
    for (auto const& r : std::vector<row>{{"BA81", true, true},
                                          {"RG16", true, true},
                                          {"BGCp", true, true},
                                          {"BGR3", true, true},
                                          {"BGR4", true, true},
                                          {"Y800", false, false},
                                          {"Y10p", false, false},
                                          {"RGB6", false, false},
                                          {"BGf0", false, true},
                                          {"PWL1", false, true}}) {
        EXPECT_EQ(can_auto_sample_by_imgu8(make_fourcc(r.code)), r.u8) << r.code;
        EXPECT_EQ(can_auto_sample_by_img(make_fourcc(r.code)), r.any) << r.code;
    }
}

TEST(AutoSample, MonoBrightness)
{
    struct row {
        const char* what;
        std::string_view code;
        img::dim size;
        std::uint8_t fill;
        float brightness, bright_fraction;
    };
    // 240 is the lowest value counted as bright. The Y12 fill makes words of 0x0F0F, whose top
    // eight of twelve bits are 0xF0. RAWf is mono but has no reader, hence the fixed 0.5.
    std::vector<row> const rows = {
        {"too small", "Y800", {3, 100}, 0, -1.f, -1.f},
        {"Y800 mid grey", "Y800", {10, 10}, 102, 0.4f, 0.f},
        {"Y800 bright", "Y800", {10, 10}, 240, 240.f / 255.f, 1.f},
        {"Y16 high byte", "Y16 ", {10, 10}, 0xF0, 240.f / 255.f, 1.f},
        {"Y12 through its reader", "Y12 ", {10, 10}, 0x0F, 0xF0 / 255.f, 1.f},
        {"mono without packing", "RAWf", {10, 10}, 0, 0.5f, 0.f},
        {"not mono", "BGR3", {10, 10}, 0, -1.f, -1.f},
    };
    for (auto const& r : rows) {
        test_image image(make_fourcc(r.code), r.size.width, r.size.height, r.fill);
        auto const result = auto_sample_mono_img(image.desc);
        EXPECT_NEAR(result.brightness, r.brightness, 1e-6f) << r.what;
        EXPECT_NEAR(result.bright_fraction, r.bright_fraction, 1e-6f) << r.what;
    }
}

TEST(EmpiaFix, Gains)
{
    struct row {
        const char* what;
        fourcc code;
        std::uint8_t even, odd; // top byte of even and odd rows
        bool enabled;
        std::array<float, 4> gains;
    };
    // Read as RGGB, even rows hold R and Gr, odd rows B and Gb. With 120 and 60 the largest mean
    // is 120, so the odd rows need a gain of 120 / 60 = 2. Gains are listed as R, Gr, B, Gb.
    std::vector<row> const rows = {
        {"uniform Y800", fourcc::Y800, 100, 100, true, {1.f, 1.f, 1.f, 1.f}},
        {"all black", fourcc::Y800, 0, 0, false, {1.f, 1.f, 1.f, 1.f}},
        {"even rows twice as bright", fourcc::Y800, 120, 60, true, {1.f, 1.f, 2.f, 2.f}},
        {"Y16 even rows twice as bright", fourcc::Y16, 120, 60, true, {1.f, 1.f, 2.f, 2.f}},
        {"other format", fourcc::BGR3, 100, 100, false, {1.f, 1.f, 1.f, 1.f}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        test_image image(r.code, 64, 48);
        int const bpp = r.code == fourcc::Y16 ? 2 : r.code == fourcc::BGR3 ? 3 : 1;
        // For Y16 the low byte, at even offsets, stays 0 and the high byte takes the value, so the
        // sampler sees the same numbers as for Y800.
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64 * bpp; ++x)
                image.row(y)[x] = (bpp == 2 && x % 2 == 0) ? 0 : (y % 2 == 0 ? r.even : r.odd);
        auto points = std::make_unique<auto_sample_points>();
        auto const wb = img_filter::empia_fix::calc_empia_wb_values(image.desc, *points);
        EXPECT_EQ(wb.enabled, r.enabled);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(wb.gains[c], r.gains[c], 1e-5f) << c;
    }
}

} // namespace
