/*
 * Checks the green averaging kernels against a second, slower statement of the rule and against
 * hand-worked samples. A table gives each 8- and 16-bit Bayer code its green parity and sample
 * size; the getter test and the random-image test both walk it. The random test runs the kernel on
 * the source, runs the model on the same source into an expected image, and compares the two.
 * Samples pass through get and put, so one model serves both sample sizes.
 */
#include "vornix_img_filter/filter/bayer_green_averaging/bayer_green_averaging.h"

#include "vornix_img_filter/test_kit/kernel_test_kit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using img::fourcc;
using img_filter::test_kit::fourcc_text;
using img_filter::test_kit::test_image;
namespace ga = img_filter::filter::bayer_green_averaging;

struct code_case {
    fourcc code;
    // This parity replaces the phase lookup of the kernel, so the model doesn't share that code.
    // RGGB has false here: (1, 2) has the odd sum 3 and is green.
    bool green_on_even_sum; // green where x + y is even
    int bytes;
};

constexpr code_case codes[] = {
    {fourcc::BA81, false, 1}, {fourcc::RGGB, false, 1}, {fourcc::GRBG, true, 1}, {fourcc::GBRG, true, 1},
    {fourcc::BA16, true, 2},  {fourcc::GB16, true, 2},  {fourcc::BG16, false, 2}, {fourcc::RG16, false, 2},
};

img::img_type type(fourcc c, int w, int h) { return img::make_img_type(c, {w, h}); }

int get(test_image const& image, int bytes, int x, int y)
{
    // Must start at zero: an 8-bit sample fills one byte only. That byte is the low one on a
    // little-endian machine, so the value comes out unchanged.
    std::uint16_t v = 0;
    std::memcpy(&v, image.row(y) + x * bytes, std::size_t(bytes));
    return v;
}

void put(test_image& image, int bytes, int x, int y, int v)
{
    // With bytes equal to 1 only the first byte is copied, the low one on a little-endian machine.
    auto const s = std::uint16_t(v);
    std::memcpy(image.row(y) + x * bytes, &s, std::size_t(bytes));
}

// The rule, written per pixel: inner greens off column w - 2 are averaged, all else copied.
void model(test_image& dst, test_image const& src, code_case const& c)
{
    // Neighbours are read from src and never from dst, so a green that is already averaged can't
    // feed into the next one.
    int const w = src.size().width;
    int const h = src.size().height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool const green = ((x + y) % 2 == 0) == c.green_on_even_sum;
            int v = get(src, c.bytes, x, y);
            // The limit x <= w - 3 matches the kernel's x < w - 2. It also keeps the reads at x +
            // 1 and y + 1 inside the image.
            if (green && y >= 1 && y <= h - 2 && x >= 1 && x <= w - 3) {
                auto p = [&](int i, int j) { return std::int64_t(get(src, c.bytes, x + i, y + j)); };
                v = int((4 * p(0, 0) + p(-1, -1) + p(1, -1) + p(-1, 1) + p(1, 1) + 4) >> 3);
            }
            put(dst, c.bytes, x, y, v);
        }
}

TEST(BayerGreenAveraging, GetterWantsOneBayerCodeAndSizeOfFourOrMore)
{
    for (auto const& c : codes) {
        // The sample size alone decides the kernel; the four codes of one size share it, as the
        // kernel finds the green columns from the source's code.
        auto const expected = c.bytes == 1 ? &ga::apply_bayer8_c : &ga::apply_bayer16_c;
        EXPECT_EQ(ga::get_bayer_average_func_c(type(c.code, 4, 4), type(c.code, 4, 4)), expected) << fourcc_text(c.code);
    }
    EXPECT_EQ(ga::get_bayer_average_func_c(type(fourcc::BA81, 3, 4), type(fourcc::BA81, 3, 4)), nullptr);
    EXPECT_EQ(ga::get_bayer_average_func_c(type(fourcc::BA81, 4, 3), type(fourcc::BA81, 4, 3)), nullptr);
    EXPECT_EQ(ga::get_bayer_average_func_c(type(fourcc::BA81, 8, 4), type(fourcc::BA81, 4, 4)), nullptr);
    EXPECT_EQ(ga::get_bayer_average_func_c(type(fourcc::Y800, 8, 8), type(fourcc::Y800, 8, 8)), nullptr);
    EXPECT_EQ(ga::get_bayer_average_func_c(type(fourcc::BAf0, 8, 8), type(fourcc::BAf0, 8, 8)), nullptr);
    // An 8-bit destination of a 16-bit source would be overrun by the 16-bit kernel.
    EXPECT_EQ(ga::get_bayer_average_func_c(type(fourcc::BA81, 8, 8), type(fourcc::BA16, 8, 8)), nullptr);
    // Equal sample size is not enough: the two codes must be the same.
    EXPECT_EQ(ga::get_bayer_average_func_c(type(fourcc::RGGB, 8, 8), type(fourcc::BA81, 8, 8)), nullptr);
}

TEST(BayerGreenAveraging, KernelsFollowTheRule)
{
    // From the smallest accepted size upwards, with odd and even widths and heights, so the last
    // averaged column falls on both parities.
    constexpr img::dim sizes[] = {{4, 4}, {5, 4}, {15, 5}, {16, 7}, {17, 6}, {31, 4}, {32, 9}, {33, 7}};
    std::uint32_t seed = 3;
    for (auto const& c : codes)
        for (auto size : sizes)
            for (auto const& layout : img_filter::test_kit::standard_layouts()) {
                SCOPED_TRACE(fourcc_text(c.code) + " " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                             " " + layout.to_string());
                test_image src(c.code, size, layout);
                // A new seed for each combination varies the data, while the fixed start keeps a
                // failing run repeatable.
                src.fill_random(seed++);
                auto const before = src.pixels();
                test_image expected(c.code, size);
                model(expected, src, c);
                // A sample the kernel fails to write keeps 0x00 in one run and 0xFF in the other,
                // so it can't match the expected value in both.
                for (std::uint8_t prefill : {0x00, 0xFF}) {
                    test_image dst(c.code, size, layout);
                    dst.fill(prefill);
                    // The getter's result is called unchecked; the sizes above are all at least 4
                    // x 4, so it isn't null here.
                    ga::get_bayer_average_func_c(img::make_img_type(c.code, size), img::make_img_type(c.code, size))(
                        dst.desc(), src.desc());
                    EXPECT_TRUE(img_filter::test_kit::same_pixels(expected, dst));
                    EXPECT_EQ(dst.damaged_canary(), "");
                    EXPECT_EQ(src.pixels(), before);
                }
            }
}

TEST(BayerGreenAveraging, KnownSamples)
{
    // 4 x 4 "RGGB": of the greens only (1, 2) is inner and off column w - 2.
    test_image src(fourcc::RGGB, {4, 4});
    // Sample (1, 2) becomes (4 x 100 + 3 x 100 + 104 + 4) >> 3 = 808 >> 3 = 101. Averaging (2, 1)
    // as well would give 904 >> 3 = 113, which the loop below would catch.
    src.fill(100);
    put(src, 1, 2, 3, 104); // a diagonal of (1, 2)
    put(src, 1, 3, 0, 200); // a diagonal of the green (2, 1) in column w - 2, which stays as it is
    test_image dst(fourcc::RGGB, {4, 4});
    ga::apply_bayer8_c(dst.desc(), src.desc());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(get(dst, 1, x, y), x == 1 && y == 2 ? 101 : get(src, 1, x, y)) << x << "," << y;

    // Full-scale 16-bit greens do not wrap.
    test_image big(fourcc::BA16, {6, 6});
    // The sum is 8 x 65535 + 4 = 524284, and shifted right by 3 it is 65535 again.
    big.fill(0xFF);
    test_image out(fourcc::BA16, {6, 6});
    ga::apply_bayer16_c(out.desc(), big.desc());
    EXPECT_TRUE(img_filter::test_kit::same_pixels(big, out));
}

} // namespace
