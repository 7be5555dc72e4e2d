/*
 * Pins the helpers that work out a stream's image geometry, setting limits and timing: line and
 * image sizes, accepted formats and bounds, chunk trailer length, resulting frame rate and frame
 * period. Tables and short loops feed plain values in and compare the results, so the cases share
 * no state and need no order. Refusals are checked by error code and in places by exact text, so
 * rewording those messages breaks a test.
 */
#include "virtual_camera/stream_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace {

using namespace VirtualCamera;

TEST(StreamSettings, ImageSizeTable)
{
    struct row {
        int width, height;
        uint32_t pfnc;
        int alignment;
        img_full_size expected;
    };
    // Expected values are total bytes, line pitch and padding per line. The second byte of a
    // format code gives the bits per pixel: 0x18 is 24, so 1920 pixels take 5760 bytes and 1080
    // lines take 6,220,800. A negative width yields zeros.
    row const rows[] = {
        {1920, 1080, 0x02180015, 4, {6'220'800, 5760, 0}}, // BGR8
        {1921, 1, 0x010C0006, 4, {2884, 2884, 3}}, // Mono12Packed: line 2881, pitch 2884
        {1921, 2, 0x010C0006, 0, {5762, 2881, 0}}, // no alignment
        {3, 2, 0x01080001, 4, {8, 4, 1}}, // Mono8
        {5, 1, 0x010A0046, 4, {8, 8, 2}}, // Mono10p: 50 bits -> 6 bytes
        {8192, 8192, 0x82800103, 4, {8192ull * 8192 * 16, 8192 * 16, 0}}, // largest image fits
        {-4, 3, 0x01080001, 4, {0, 0, 0}},
    };
    for (auto const& r : rows)
        EXPECT_EQ(calc_img_full_size({r.width, r.height}, r.pfnc, r.alignment), r.expected)
            << r.width << "x" << r.height << " " << std::hex << r.pfnc;

    // No alignment is passed here, yet lines are padded as with an alignment of 4: 2881 + 3 = 2884
    // bytes, and 8652 for three lines.
    auto const setup = make_image_setup(1921, 3, 0x010C0006);
    EXPECT_EQ(setup.x_padding, 3u);
    EXPECT_EQ(setup.image_size, 2884u * 3);
    EXPECT_EQ(setup.pixel_format_namespace, 4u);
    EXPECT_EQ(calc_img_full_size(setup, 4).pitch, 2884u);
}

TEST(StreamSettings, PixelFormatsAndTheirRefusal)
{
    auto const formats = supported_pixel_formats();
    ASSERT_EQ(formats.size(), 44u);
    // A set drops repeats, so an equal size proves that no code is listed twice.
    EXPECT_EQ(std::set<uint32_t>(formats.begin(), formats.end()).size(), 44u);
    EXPECT_EQ(formats.front(), 0x01080001u);
    EXPECT_EQ(formats.back(), 0x82800103u);
    for (auto code : formats)
        EXPECT_TRUE(check_pixel_format(code).ok());
    auto const error = check_pixel_format(0x01100003); // Mono10
    EXPECT_EQ(error.code(), GenTL::GC_ERR_INVALID_VALUE);
    // The code is printed in hex without prefix or leading zero, so 0x01100003 reads 1100003.
    EXPECT_EQ(error.text(), "The pixel format 1100003 is not supported");
    EXPECT_EQ(check_pixel_format(0xFFFFFFFF).text(), "The pixel format ffffffff is not supported");
}

TEST(StreamSettings, BoundsOfStoredSettings)
{
    for (int64_t v : {int64_t{1}, int64_t{1000}, int64_t{8192}})
        EXPECT_TRUE(check_width(v).ok() && check_height(v).ok()) << v;
    // 0 and 8193 lie just outside the accepted range, whose ends 1 and 8192 the loop above covers.
    for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{8193}, int64_t{0xFFFFFFFF}}) {
        EXPECT_EQ(check_width(v).code(), GenTL::GC_ERR_INVALID_VALUE) << v;
        EXPECT_EQ(check_height(v).code(), GenTL::GC_ERR_INVALID_VALUE) << v;
    }
    EXPECT_EQ(check_width(0).text(), "The width 0 is not supported");
    EXPECT_EQ(check_height(8193).text(), "The height 8193 is not supported");
    EXPECT_TRUE(check_frame_rate(0.5f).ok());
    EXPECT_TRUE(check_frame_rate(1e6f).ok());
    // NaN compares false with every number, so a bare test for v <= 0 would let it through;
    // infinity is positive and needs refusing too.
    for (float v : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        EXPECT_EQ(check_frame_rate(v).code(), GenTL::GC_ERR_INVALID_VALUE) << v;
}

TEST(StreamSettings, ChunkTrailerSize)
{
    // With the first flag off the trailer is empty whatever the others say. With it on, the base
    // is 8 bytes and each further flag adds 16: 8 + 16 + 16 = 40.
    EXPECT_EQ(chunk_trailer_size(false, true, true), 0u);
    EXPECT_EQ(chunk_trailer_size(true, false, false), 8u);
    EXPECT_EQ(chunk_trailer_size(true, true, false), 24u);
    EXPECT_EQ(chunk_trailer_size(true, false, true), 24u);
    EXPECT_EQ(chunk_trailer_size(true, true, true), 40u);
}

TEST(StreamSettings, ResultingFrameRate)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct row {
        char const* what;
        frame_rate_inputs in;
        float expected;
    };
    // The lowest applicable rate wins. Exposure is in microseconds: 100,000 allows 10 frames per
    // second, below the 30 requested, while 10,000 allows 100 and changes nothing. In mode 0 the
    // limit is divided by the image size, here about 0.16 frames per second.
    row const rows[] = {
        {"requested rate", {30.0f, 0.0, 1, 0, 6'220'800}, 30.0f},
        {"exposure caps", {30.0f, 100'000.0, 1, 0, 6'220'800}, 10.0f},
        {"exposure above the rate has no effect", {30.0f, 10'000.0, 1, 0, 6'220'800}, 30.0f},
        {"long exposure", {30.0f, 4'000'000.0, 1, 0, 6'220'800}, 0.25f},
        {"throughput caps in mode 0", {30.0f, 10'000.0, 0, 1'000'000, 6'220'800}, 1'000'000.0f / 6'220'800.0f},
        {"throughput ignored in mode 1", {30.0f, 10'000.0, 1, 1'000'000, 6'220'800}, 30.0f},
        {"NaN request ignored by the minimum", {nan, 100'000.0, 1, 0, 1}, 10.0f},
        {"zero limit gives rate 0", {30.0f, 0.0, 0, 0, 100}, 0.0f},
    };
    for (auto const& r : rows)
        EXPECT_FLOAT_EQ(resulting_frame_rate(r.in), r.expected) << r.what;
    // Nothing caps a NaN request when no cap applies: the rate stays NaN (no frames).
    EXPECT_TRUE(std::isnan(resulting_frame_rate({nan, 0.0, 1, 0, 1})));
}

TEST(StreamSettings, FramePeriod)
{
    EXPECT_EQ(frame_period_ns(100.0f), 10'000'000);
    EXPECT_EQ(frame_period_ns(200.0f), 5'000'000);
    EXPECT_EQ(frame_period_ns(0.25f), 4'000'000'000);
    // The expected value is computed in single precision as well: floats of this size are 2 apart,
    // so the quotient is 33,333,334 and not 33,333,333.
    EXPECT_EQ(frame_period_ns(30.0f), static_cast<int64_t>(1e9f / 30.0f));
    // Results are clamped to 1 and the largest int64_t: infinity would otherwise give 0, and 1e-30
    // would give 1e39, which has no defined conversion to an integer.
    EXPECT_EQ(frame_period_ns(std::numeric_limits<float>::infinity()), 1);
    EXPECT_EQ(frame_period_ns(1e-30f), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(frame_period_ns(std::numeric_limits<float>::denorm_min()), std::numeric_limits<int64_t>::max());
    for (float v : {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_FALSE(frame_period_ns(v).has_value()) << v;
}

} // namespace
