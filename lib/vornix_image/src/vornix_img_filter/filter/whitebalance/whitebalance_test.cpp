// White balance in place: the gain of every cell position for all twelve Bayer codes, the fixed
// point and its clamps, and the portable and NEON kernels against a model of the rule on random
// images of odd sizes and layouts.

#include "vornix_img_filter/filter/whitebalance/whitebalance.h"

#include "vornix_img_filter/test_kit/kernel_test_kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using img::fourcc;
using img_filter::filter::filter_params;
using img_filter::test_kit::fourcc_text;
using img_filter::test_kit::test_image;
namespace wb = img_filter::filter::whitebalance;

// Gains are given in the order R, Gr, B, Gb; all other parameters keep their defaults.
filter_params params_of(std::array<float, 4> gains, bool enabled = true)
{
    filter_params p;
    p.whitebalance.enabled = enabled;
    p.whitebalance.gains = gains;
    return p;
}

template <class T>
T sample(test_image const& image, int x, int y)
{
    // Copied through memcpy because the row is a byte pointer that need not be aligned for T.
    T v;
    std::memcpy(&v, image.row(y) + x * sizeof(T), sizeof(T));
    return v;
}
template <class T>
void set_sample(test_image& image, int x, int y, T v)
{
    std::memcpy(image.row(y) + x * sizeof(T), &v, sizeof(T));
}

// Fills a 2 x 2 image with one value and gives the four colours different gains, so each result
// tells which gain was applied at that position.
TEST(WhiteBalance, EveryCodeTakesItsCellOrder)
{
    // R, Gr, B, Gb with multipliers 128, 32, 96, 16: a sample of 64 becomes its multiplier.
    auto const params = params_of({2.f, 0.5f, 1.5f, 0.25f});
    // Listed row by row, left to right, and indexed by code::order: BGGR reads B Gb on the even
    // row and Gr R on the odd one.
    char const* const expected_by_order[4] = {"B Gb Gr R", "Gb B R Gr", "Gr R B Gb", "R Gr Gb B"};
    struct code {
        fourcc code;
        int order; // 0 BGGR, 1 GBRG, 2 GRBG, 3 RGGB
        int bytes;
    };
    std::vector<code> const codes{
        {fourcc::BA81, 0, 1}, {fourcc::GBRG, 1, 1}, {fourcc::GRBG, 2, 1}, {fourcc::RGGB, 3, 1},
        {fourcc::BG16, 0, 2}, {fourcc::GB16, 1, 2}, {fourcc::BA16, 2, 2}, {fourcc::RG16, 3, 2},
        {fourcc::BGf0, 0, 4}, {fourcc::GBf0, 1, 4}, {fourcc::BAf0, 2, 4}, {fourcc::RGf0, 3, 4},
    };
    // Maps a result back to its colour. Float samples start at 0.25, giving 0.5, 0.125, 0.375 and
    // 0.0625; these are exact in binary, so comparing with == works. Gb is the remaining case, 16
    // or 0.0625.
    auto name_of = [](double v, int bytes) -> std::string {
        double const r = bytes == 4 ? 0.5 : 128, gr = bytes == 4 ? 0.125 : 32, b = bytes == 4 ? 0.375 : 96;
        return v == r ? "R" : v == gr ? "Gr" : v == b ? "B" : "Gb";
    };
    for (auto const& c : codes) {
        SCOPED_TRACE(fourcc_text(c.code));
        test_image image(c.code, {2, 2});
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                if (c.bytes == 1) set_sample<std::uint8_t>(image, x, y, 64);
                if (c.bytes == 2) set_sample<std::uint16_t>(image, x, y, 64);
                // 0.25 keeps the largest product, 0.25 x 2, below the float kernel's limit of 1,
                // where different gains would become indistinguishable.
                if (c.bytes == 4) set_sample<float>(image, x, y, 0.25f);
            }
        auto const kernel = wb::get_apply_img_c(img::make_img_type(c.code, {2, 2}));
        ASSERT_NE(kernel, nullptr);
        kernel(image.desc(), params);
        std::string seen;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                double const v = c.bytes == 1   ? sample<std::uint8_t>(image, x, y)
                                 : c.bytes == 2 ? sample<std::uint16_t>(image, x, y)
                                                : sample<float>(image, x, y);
                seen.append(seen.empty() ? "" : " ").append(name_of(v, c.bytes));
            }
        EXPECT_EQ(seen, expected_by_order[c.order]);
    }
    EXPECT_EQ(wb::get_apply_img_c(img::make_img_type(fourcc::Y800, {2, 2})), nullptr);
    // A width of 15 is one short of the NEON minimum of 16, and float Bayer has no NEON kernel at
    // any width.
    EXPECT_EQ(wb::get_apply_img_neon(img::make_img_type(fourcc::RGGB, {15, 2})), nullptr);
    EXPECT_EQ(wb::get_apply_img_neon(img::make_img_type(fourcc::RGf0, {64, 2})), nullptr);
    EXPECT_NE(wb::get_apply_img_neon(img::make_img_type(fourcc::RG16, {16, 2})), nullptr);
}

// Checks the conversion of gains on its own, without an image.
TEST(WhiteBalance, MultipliersAndTheirClamps)
{
    struct gain_case {
        float gain;
        std::uint8_t m;
    };
    float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Shows truncation as well as the clamps: 0.999 x 64 = 63.936 gives 63, not 64, and 4 x 64 =
    // 256 gives 255.
    for (auto const& c : std::vector<gain_case>{{1.f, 64}, {1.5f, 96}, {4.f, 255}, {0.f, 0}, {-1.f, 0}, {0.999f, 63},
                                                {nan, 0}, {inf, 255}, {-inf, 0}, {1e30f, 255}})
        EXPECT_EQ(wb::detail::fixed_multiplier(c.gain), c.m) << c.gain;
    // With the flag clear the gains are ignored, even those of 0 and 3, and the set counts as
    // neutral.
    EXPECT_TRUE(wb::detail::wb_u8_params::create(params_of({2.f, 3.f, 0.f, 1.f}, false)).neutral());
    // A NaN gain zeroes only its own entry; the others keep their place and value.
    EXPECT_EQ(wb::detail::wb_u8_params::create(params_of({2.f, nan, 0.5f, 1.f})).m,
              (std::array<std::uint8_t, 4>{128, 0, 32, 64}));
}

// Each lambda below sets one sample, runs one portable kernel with a single gain other than 1 and
// returns that sample.
TEST(WhiteBalance, EdgeValues)
{
    // 8-bit BGGR: the red sample sits at odd row, odd column.
    auto red8 = [](float gain, std::uint8_t s, bool enabled = true) {
        test_image image(fourcc::BA81, {2, 2});
        // The other three samples only need to be defined; their gain is 1 and they are not read
        // back.
        image.fill(7);
        set_sample<std::uint8_t>(image, 1, 1, s);
        wb::detail::apply_wb_by8_c(image.desc(), params_of({gain, 1.f, 1.f, 1.f}, enabled));
        return sample<std::uint8_t>(image, 1, 1);
    };
    EXPECT_EQ(red8(1.5f, 100), 150);
    // 200 x 96 >> 6 = 300, limited to 255.
    EXPECT_EQ(red8(1.5f, 200), 255);
    EXPECT_EQ(red8(4.f, 64), 255);
    // The multiplier for 4 is held at 255, so 10 x 255 = 2550 and 2550 >> 6 = 39 instead of 40.
    EXPECT_EQ(red8(4.f, 10), 39);
    EXPECT_EQ(red8(2.f, 100, false), 100);
    EXPECT_EQ(red8(1.f, 100), 100);

    // 16-bit RGGB: blue at odd row, odd column.
    auto blue16 = [](float gain, std::uint16_t s) {
        test_image image(fourcc::RG16, {2, 2});
        set_sample<std::uint16_t>(image, 1, 1, s);
        wb::detail::apply_wb_by16_c(image.desc(), params_of({1.f, 1.f, gain, 1.f}));
        return sample<std::uint16_t>(image, 1, 1);
    };
    // 40000 x 32 is beyond 16 bits, so the product has to be formed in a wider type before the
    // shift brings it back to 20000.
    EXPECT_EQ(blue16(0.5f, 40000), 20000);
    // 30000 x 192 >> 6 = 90000, limited to 65535.
    EXPECT_EQ(blue16(3.f, 30000), 65535);

    // Float RGGB: red at even row, even column; applied with the flag clear too.
    auto red_float = [](float gain, float s, bool enabled) {
        test_image image(fourcc::RGf0, {2, 2});
        set_sample<float>(image, 0, 0, s);
        wb::detail::apply_wb_byfloat_c(image.desc(), params_of({gain, 1.f, 1.f, 1.f}, enabled));
        return sample<float>(image, 0, 0);
    };
    EXPECT_EQ(red_float(2.f, 0.7f, true), 1.f);
    EXPECT_EQ(red_float(0.5f, 0.7f, false), 0.7f * 0.5f);
    // A NaN gain turns the float sample into 1, whereas the integer kernels treat it as a
    // multiplier of 0.
    EXPECT_EQ(red_float(std::numeric_limits<float>::quiet_NaN(), 0.7f, true), 1.f);
    EXPECT_EQ(red_float(2.f, -0.25f, true), -0.5f);
}

// The rule: rows and columns from the top of the view, the multiplier of the sample's cell position.
template <class T, unsigned Max>
img_filter::test_kit::image_model fixed_model(std::array<std::uint8_t, 4> cell)
{
    // Works in place on its first argument and ignores the second; every result depends on its own
    // sample alone, so the visiting order is irrelevant. The cell array is captured by value,
    // because the returned model outlives this call.
    return [=](test_image& image, test_image const&) {
        for (int y = 0; y < image.size().height; ++y)
            for (int x = 0; x < image.size().width; ++x) {
                unsigned const m = cell[std::size_t(2 * (y % 2) + x % 2)];
                set_sample<T>(image, x, y, T(std::min(Max, (unsigned(sample<T>(image, x, y)) * m) >> 6)));
            }
    };
}

// Runs the kernel and the scalar model on the same random pixels for each size and layout and
// compares the results. The fixed seed makes a failure repeatable.
template <class T, unsigned Max>
void check_against_model(fourcc code, img_filter::dispatch::filter_kernel kernel, std::vector<img::dim> const& sizes,
                         std::uint32_t seed)
{
    std::mt19937 random(seed);
    // Gains up to 4 cover the whole multiplier range 0..255, so both dark and saturated results
    // occur.
    std::uniform_real_distribution<float> gain(0.f, 4.f);
    for (auto const size : sizes)
        for (auto const& layout : img_filter::test_kit::standard_layouts()) {
            auto const params = params_of({gain(random), gain(random), gain(random), gain(random)});
            auto const cell = wb::detail::by_cell(wb::detail::wb_u8_params::create(params).m, *wb::detail::wb_pattern(code));
            // The expected image has the default layout whatever the tested one is, so the
            // comparison goes pixel by pixel rather than over raw memory.
            test_image image(code, size, layout), expected(code, size);
            image.fill_random(random());
            // Must come before the kernel call, which overwrites the source pixels.
            expected.copy_pixels_from(image);
            fixed_model<T, Max>(cell)(expected, expected);
            kernel(image.desc(), params);
            // A failed ASSERT leaves this helper only: the remaining sizes and layouts of the call
            // are skipped, and the test goes on with the next code.
            ASSERT_TRUE(img_filter::test_kit::same_pixels(expected, image))
                << fourcc_text(code) << " " << size.width << " x " << size.height << " " << layout.to_string();
            EXPECT_EQ(image.damaged_canary(), "");
        }
}

// The portable kernels get all odd sizes. The NEON ones get only widths from 16 up, since they
// return without change below one step.
TEST(WhiteBalance, KernelsFollowTheRuleAtOddSizes)
{
    auto const all = img_filter::test_kit::odd_sizes();
    std::vector<img::dim> wide;
    // Widths 16 to 31 leave every possible remainder of a 16-sample step, and so of an 8-sample
    // one. Odd heights end on a row without a partner.
    for (int w = 16; w <= 40; ++w)
        for (int h : {1, 2, 3, 5})
            wide.push_back({w, h});
    // 1921 = 120 x 16 + 1, so the closing step starts at column 1905, an odd one, and needs the
    // swapped multipliers.
    wide.push_back({1921, 3});
    for (fourcc code : {fourcc::BA81, fourcc::GBRG, fourcc::GRBG, fourcc::RGGB}) {
        check_against_model<std::uint8_t, 255>(code, wb::detail::apply_wb_by8_c, all, 1);
#if defined(QV9_HAVE_NEON)
        check_against_model<std::uint8_t, 255>(code, wb::detail::apply_wb_by8_neon, wide, 2);
#endif
    }
    for (fourcc code : {fourcc::BG16, fourcc::GB16, fourcc::BA16, fourcc::RG16}) {
        check_against_model<std::uint16_t, 65535>(code, wb::detail::apply_wb_by16_c, all, 3);
#if defined(QV9_HAVE_NEON)
        check_against_model<std::uint16_t, 65535>(code, wb::detail::apply_wb_by16_neon, wide, 4);
#endif
    }
}

#if defined(QV9_HAVE_NEON)
// Processes an image in two stripes with the NEON kernel and expects the same pixels as one
// portable pass over the whole.
TEST(WhiteBalance, NeonStripeFromRowFourKeepsThePhase)
{
    auto const params = params_of({1.7f, 0.6f, 2.3f, 1.1f});
    // 17 and 23 put the closing step on odd columns 1 and 7, 40 puts it on even column 24, and 16
    // needs none.
    for (int width : {16, 17, 23, 40}) {
        test_image whole(fourcc::GRBG, {width, 10}), by_stripe(fourcc::GRBG, {width, 10});
        whole.fill_random(std::uint32_t(width));
        by_stripe.copy_pixels_from(whole);
        wb::detail::apply_wb_by8_c(whole.desc(), params);
        auto top = by_stripe.desc(), bottom = by_stripe.desc();
        top.dim.height = 4;
        bottom.dim.height = 6;
        // The kernel counts rows from the stripe's own start. Row 4 is even, so local and global
        // parity agree; a start on an odd row would exchange the two row gains.
        bottom.planes[0].data += 4 * bottom.planes[0].pitch;
        wb::detail::apply_wb_by8_neon(top, params);
        wb::detail::apply_wb_by8_neon(bottom, params);
        EXPECT_TRUE(img_filter::test_kit::same_pixels(whole, by_stripe)) << width;
    }
}
#endif

} // namespace
