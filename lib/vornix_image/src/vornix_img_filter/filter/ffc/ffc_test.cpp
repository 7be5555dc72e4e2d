/*
 * Checks how gains are built from a reference, a reference with a dark image, and the radial
 * model, and how they are applied to byte images. Most tests build a context, then either read
 * gains straight from its float plane or run apply_ref on a uniformly filled image and compare
 * bytes. The small image types own their pixels and carry a descriptor that points into them, so
 * they must outlive each use of that descriptor.
 */
#include "vornix_img_filter/filter/ffc/ffc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace img_filter::filter::ffc;
using img::fourcc;

// Fails every comparison, which is what the clamps in the correction code rely on to pick a limit
// for it.
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();

// A tightly packed float image.
struct float_image {
    // desc points into this vector's storage. A copied float_image would still describe the pixels
    // of the one it was copied from.
    std::vector<float> values;
    img::img_descriptor desc;

    float_image(int w, int h, std::vector<float> v) : values(std::move(v))
    {
        desc = img::make_img_desc_from_linear_memory(img::make_img_type(fourcc::RAWf, {w, h}), values.data());
    }
};

// An 8-bit image of any of the byte formats, every byte set to `fill`.
struct byte_image {
    // Sized once in the constructor and never resized afterwards, as desc holds a pointer into it.
    std::vector<std::uint8_t> bytes;
    img::img_descriptor desc;

    byte_image(fourcc code, int w, int h, std::uint8_t fill)
    {
        auto const type = img::make_img_type(code, {w, h});
        bytes.assign(std::size_t(type.buffer_length), fill);
        desc = img::make_img_desc_from_linear_memory(type, bytes.data());
    }
    std::uint8_t* at(int x, int y, int bytes_per_pixel)
    {
        // Rows advance by the descriptor's pitch, not by width times pixel size.
        return bytes.data() + std::ptrdiff_t(y) * desc.planes[0].pitch + x * bytes_per_pixel;
    }
};

float gain_at(ffc_context const& ctx, int x, int y)
{
    float g;
    // The plane is addressed in bytes, so the float is copied out instead of read through a cast
    // pointer.
    std::memcpy(&g, ctx.gain.descriptor.planes[0].data + y * ctx.gain.descriptor.planes[0].pitch + x * 4, 4);
    return g;
}

// A context with a uniform gain of `size`.
std::shared_ptr<ffc_context> uniform_context(img::dim size, float gain)
{
    // The all-ones reference only serves to get a gain image of the right size and no offset; the
    // loop below overwrites every gain. The temporary reference may die after the call, since the
    // context holds its own gains.
    std::vector<float> values(std::size_t(size.width) * size.height, 1.f);
    auto ctx = generate_context(float_image(size.width, size.height, values).desc);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            std::memcpy(ctx->gain.descriptor.planes[0].data + y * ctx->gain.descriptor.planes[0].pitch + x * 4, &gain, 4);
    return ctx;
}

TEST(FlatField, GainsFromReferenceImage)
{
    struct row {
        const char* what;
        std::vector<float> ref;
        std::vector<float> gains;
    };
    // The mean is 3.02 / 4 = 0.755. The -1 enters the sum unchanged but divides as 0.01, so its
    // gain is 75.5, the same as for the 0.01 and NaN pixels.
    float const mean_with_low = (4.f + 0.01f + 0.01f - 1.f) / 4.f; // NaN sums as 0.01
    std::vector<row> const rows = {
        {"uniform", {5.f, 5.f, 5.f, 5.f}, {1.f, 1.f, 1.f, 1.f}},
        {"half and twice the mean", {3.f, 1.f, 2.f, 2.f}, {2.f / 3.f, 2.f, 1.f, 1.f}},
        {"at or below 0.01, negative and NaN", {4.f, 0.01f, nan_value, -1.f},
         {mean_with_low / 4.f, mean_with_low / 0.01f, mean_with_low / 0.01f, mean_with_low / 0.01f}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        auto const ctx = generate_context(float_image(2, 2, r.ref).desc);
        ASSERT_EQ(ctx->gain.descriptor.fourcc, fourcc::RAWf);
        // Two floats of four bytes: the gain rows are tightly packed.
        EXPECT_EQ(ctx->gain.descriptor.planes[0].pitch, 8);
        EXPECT_EQ(ctx->offset.descriptor.planes[0].data, nullptr);
        // The tolerance is relative, because the gains range from about 0.19 to 75.5.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(gain_at(*ctx, i % 2, i / 2), r.gains[i], 1e-5f * r.gains[i]) << i;
    }
}

TEST(FlatField, ReferenceAndDarkImage)
{
    // ref - dark = {3, 1, 2, 2}: mean 2; the dark image is kept as the offset.
    auto const ref = float_image(2, 2, {13.f, 11.f, 12.f, 12.f});
    auto const dark = float_image(2, 2, {10.f, 10.f, 10.f, 10.f});
    auto const ctx = generate_context(ref.desc, dark.desc);
    EXPECT_NEAR(gain_at(*ctx, 1, 0), 2.f, 1e-6f);
    EXPECT_NEAR(gain_at(*ctx, 0, 0), 2.f / 3.f, 1e-6f);
    byte_image image(fourcc::Y800, 2, 2, 40);
    apply_ref(*ctx, image.desc);
    EXPECT_EQ(image.bytes, (std::vector<std::uint8_t>{20, 60, 30, 30})); // (40 - 10) x gain
}

TEST(FlatField, DarkImageSmallerThanReferenceIsReadInsideItsSize)
{
    auto const ref = float_image(4, 4, std::vector<float>(16, 12.f));
    // Beyond its 2 x 2 pixels the dark image reads as 0, both when the gains are built and when
    // they are applied. Rows 0 and 1 are therefore corrected in two parts, the first two pixels
    // with the offset and the rest without.
    auto const dark = float_image(2, 2, {2.f, 2.f, 2.f, 2.f});
    auto const ctx = generate_context(ref.desc, dark.desc);
    // Sum = 4 x 10 + 12 x 12 = 184, mean 11.5.
    EXPECT_NEAR(gain_at(*ctx, 0, 0), 11.5f / 10.f, 1e-5f);
    EXPECT_NEAR(gain_at(*ctx, 3, 3), 11.5f / 12.f, 1e-5f);
    byte_image image(fourcc::Y800, 4, 4, 100);
    apply_ref(*ctx, image.desc);
    EXPECT_EQ(*image.at(0, 0, 1), 113); // (100 - 2) x 1.15 = 112.7
    EXPECT_EQ(*image.at(3, 3, 1), 96);  // 100 x 0.9583 = 95.8: no offset outside the dark image
}

TEST(FlatField, RadialModel)
{
    struct row {
        const char* what;
        img::vignette_params params;
        img::dim size;
        // The whole image is filled with corner_in, so centre_out is also the result for that
        // input.
        std::uint8_t corner_in, corner_out, centre_out;
    };
    float const inf = std::numeric_limits<float>::infinity();
    // At a corner of the 9 x 9 image the radius is 1, past the outer offset of 0.9, so the curve
    // is at its full depth: 1 / (1 - 0.5) = 2 turns 100 into 200. With amount 1 the gain is
    // infinite: 1 clamps to 255, while 0 times infinity is NaN and gives 0. A 1 x 1 image has no
    // radius to normalise by and keeps gain 1.
    std::vector<row> const rows = {
        {"amount 0", {0.f, 1.f, 0.f, 0.9f}, {9, 9}, 100, 100, 100},
        {"amount 0.5, power 1, 0 .. 0.9", {0.5f, 1.f, 0.f, 0.9f}, {9, 9}, 100, 200, 100},
        {"1 x 1", {0.5f, 1.f, 0.f, 0.9f}, {1, 1}, 100, 100, 100},
        {"amount 1: infinite gain", {1.f, 1.f, 0.f, 0.9f}, {9, 9}, 1, 255, 1},
        {"amount 1: zero stays zero", {1.f, 1.f, 0.f, 0.9f}, {9, 9}, 0, 0, 0},
        {"NaN amount counts as 0", {nan_value, 1.f, 0.f, 0.9f}, {9, 9}, 100, 100, 100},
        {"amount above 1 acts as 1", {7.f, 1.f, 0.f, 0.9f}, {9, 9}, 1, 255, 1},
        {"infinite power acts as 1.95", {0.5f, inf, 0.f, 0.9f}, {9, 9}, 100, 200, 100},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        auto const ctx = generate_context(r.params, r.size);
        byte_image image(fourcc::Y800, r.size.width, r.size.height, r.corner_in);
        apply_ref(*ctx, image.desc);
        EXPECT_EQ(*image.at(0, 0, 1), r.corner_out);
        EXPECT_EQ(*image.at(r.size.width - 1, r.size.height - 1, 1), r.corner_out);
        // The sizes are odd, so integer halving hits the exact centre, where the gain is 1.
        EXPECT_EQ(*image.at(r.size.width / 2, r.size.height / 2, 1), r.centre_out);
    }
}

TEST(FlatField, RadialModelGainsAlongTheRadius)
{
    // 9 x 9: centre (4, 4), corner radius sqrt(32); pixel (4, 4 - d) has radius d / sqrt(32).
    auto const ctx = generate_context(img::vignette_params{0.5f, 1.f, 0.f, 0.9f}, {9, 9});
    // At d = 4 the radius is 0.707 and t is 0.786, giving a gain of about 1.647; none of these
    // pixels reaches the outer offset.
    for (int d = 0; d <= 4; ++d) {
        float const r = float(d) / std::sqrt(32.f);
        float const t = std::min(r / 0.9f, 1.f);
        EXPECT_NEAR(gain_at(*ctx, 4, 4 - d), 1.f / (1.f - 0.5f * t), 1e-5f) << d;
    }
    // A NaN power acts as 1.95, NaN offsets as 0.
    auto const nan_power = generate_context(img::vignette_params{0.5f, nan_value, 0.f, 0.9f}, {9, 9});
    auto const max_power = generate_context(img::vignette_params{0.5f, 1.95f, 0.f, 0.9f}, {9, 9});
    auto const nan_offsets = generate_context(img::vignette_params{0.5f, 1.f, nan_value, nan_value}, {9, 9});
    // An outer offset of 0 is raised to 0.0001 above the inner one, so the division by their
    // difference stays defined.
    auto const zero_offsets = generate_context(img::vignette_params{0.5f, 1.f, 0.f, 0.f}, {9, 9});
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            // Exact equality is right here: after clamping, both contexts are computed from the
            // same numbers.
            EXPECT_EQ(gain_at(*nan_power, x, y), gain_at(*max_power, x, y));
            EXPECT_EQ(gain_at(*nan_offsets, x, y), gain_at(*zero_offsets, x, y));
        }
}

TEST(FlatField, InnerOffsetAboveOuterMakesAStep)
{
    // The outer offset is raised to 0.5001, just above the inner one. Pixels up to radius 0.5 get
    // gain 1 and those from 0.5001 on get gain 2.
    auto const ctx = generate_context(img::vignette_params{0.5f, 1.f, 0.5f, 0.2f}, {33, 33});
    int inside = 0, outside = 0;
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 33; ++x) {
            float const g = gain_at(*ctx, x, y);
            if (g == 1.f)
                ++inside;
            else if (std::abs(g - 2.f) < 1e-6f)
                ++outside;
        }
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
    // Any gain between 1 and 2 is counted on neither side and would make this sum fall short.
    EXPECT_EQ(inside + outside, 33 * 33); // no pixel falls inside the 0.0001 ring
}

TEST(FlatField, ApplyRoundsClampsAndKeepsAlpha)
{
    struct row {
        const char* what;
        fourcc code;
        int bytes_per_pixel;
        float gain;
        std::uint8_t in;
        // Holds bytes_per_pixel entries, compared with each pixel of the image.
        std::vector<std::uint8_t> out; // one pixel
    };
    // The formats with more than 8 bits a channel expect their input bytes back, although the gain
    // is 2: apply_ref passes over codes it doesn't handle.
    std::vector<row> const rows = {
        {"127.5 gives 128", fourcc::Y800, 1, 0.5f, 255, {128}},
        {"above 255 clamps", fourcc::BGR3, 3, 3.f, 100, {255, 255, 255}},
        {"BGR4 keeps its fourth byte", fourcc::BGR4, 4, 2.f, 10, {20, 20, 20, 10}},
        {"Y16 untouched", fourcc::Y16, 2, 2.f, 10, {10, 10}},
        {"RGB6 untouched", fourcc::RGB6, 6, 2.f, 10, {10, 10, 10, 10, 10, 10}},
        {"NaN gain gives 0", fourcc::Y800, 1, nan_value, 10, {0}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        auto const ctx = uniform_context({3, 2}, r.gain);
        byte_image image(r.code, 3, 2, r.in);
        apply_ref(*ctx, image.desc);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < r.bytes_per_pixel; ++c)
                    EXPECT_EQ(image.at(x, y, r.bytes_per_pixel)[c], r.out[c]) << x << "," << y << "," << c;
    }
}

TEST(FlatField, OffsetLargerThanValueGivesZero)
{
    auto const ref = float_image(1, 1, {200.f});
    auto const dark = float_image(1, 1, {150.f});
    // The only pixel is its own mean, 200 - 150 = 50, so the gain is 1. The image value then
    // becomes 100 - 150 = -50, which is clamped to 0 and must not wrap to a large byte.
    auto const ctx = generate_context(ref.desc, dark.desc);
    byte_image image(fourcc::Y800, 1, 1, 100);
    apply_ref(*ctx, image.desc);
    EXPECT_EQ(image.bytes[0], 0);
}

TEST(FlatField, ImageLargerThanContextIsCorrectedOnlyWhereTheGainReaches)
{
    // Covers only the top left quarter of the 8 x 8 image, so 10 becomes 20 there and stays 10
    // elsewhere.
    auto const ctx = uniform_context({4, 4}, 2.f);
    byte_image image(fourcc::BGR3, 8, 8, 10);
    apply_ref(*ctx, image.desc);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(image.at(x, y, 3)[1], x < 4 && y < 4 ? 20 : 10) << x << "," << y;
}

TEST(FlatField, GainImageTheModelCannotDescribeCorrectsNothing)
{
    // At four bytes a pixel this would take 19.6 billion bytes. The gain image stays empty, and
    // generate_context returns before its pixel loops.
    auto const ctx = generate_context(img::vignette_params{0.5f, 1.f, 0.f, 0.9f}, {70000, 70000});
    EXPECT_EQ(ctx->gain.descriptor.planes[0].data, nullptr);
    byte_image image(fourcc::Y800, 4, 4, 10);
    // With no gain data apply_ref returns at once and leaves all 16 bytes as they were.
    apply_ref(*ctx, image.desc);
    EXPECT_EQ(image.bytes, std::vector<std::uint8_t>(16, 10));
}

} // namespace
