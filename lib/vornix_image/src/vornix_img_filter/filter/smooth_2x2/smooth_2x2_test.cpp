#include "vornix_img_filter/filter/smooth_2x2/smooth_2x2.h"

#include "vornix_img_filter/test_kit/kernel_test_kit.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using img::fourcc;
using img_filter::test_kit::test_image;
namespace sm = img_filter::filter::smooth_2x2;

// Every pixel off the last row and column: the rounded mean of the unfiltered block it heads, by
// two rounded halvings over the first `halved(w)` columns and exactly beyond them.
void check_kernel(img_filter::dispatch::filter_kernel kernel, int (*halved)(int width), std::uint32_t seed)
{
    constexpr int widths[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 49, 65};
    constexpr int heights[] = {1, 2, 3, 7};
    auto const rh = [](int a, int b) { return (a + b + 1) >> 1; };
    for (int w : widths)
        for (int h : heights)
            for (auto const& layout : img_filter::test_kit::standard_layouts()) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + layout.to_string());
                test_image image(fourcc::Y800, {w, h}, layout);
                image.fill_random(seed++);
                test_image expected(fourcc::Y800, {w, h});
                expected.copy_pixels_from(image);
                for (int y = 0; y + 1 < h; ++y)
                    for (int x = 0; x + 1 < w; ++x) {
                        int const a = image.row(y)[x], b = image.row(y)[x + 1], c = image.row(y + 1)[x],
                                  d = image.row(y + 1)[x + 1];
                        expected.row(y)[x] = std::uint8_t(x < halved(w) ? rh(rh(a, c), rh(b, d)) : (a + b + c + d + 2) >> 2);
                    }
                kernel(image.desc(), {});
                EXPECT_TRUE(img_filter::test_kit::same_pixels(expected, image));
                EXPECT_EQ(image.damaged_canary(), "");
            }
}

TEST(Smooth2x2, PortableKernelFollowsTheRule)
{
    check_kernel(sm::apply_y8_c, [](int) { return 0; }, 11);
}

#if defined(QV9_HAVE_NEON)
// From 32 wide the first 8 + 16 x ceil((w - 32) / 16) means are two rounded halvings; narrower
// images get the portable kernel.
TEST(Smooth2x2, NeonKernelFollowsItsRule)
{
    check_kernel(sm::apply_y8_neon, [](int w) { return w < 32 ? 0 : 8 + 16 * ((w - 32 + 15) / 16); }, 41);
}

// The block 1, 0, 0, 0 at column 0 of a 32-wide row: 1 by double halving, 0 exactly.
TEST(Smooth2x2, NeonDoubleHalvingRoundsUp)
{
    test_image image(fourcc::Y800, {32, 2});
    image.fill(0);
    image.row(0)[0] = 1;
    image.row(0)[20] = 1;
    sm::apply_y8_neon(image.desc(), {});
    EXPECT_EQ(image.row(0)[0], 1);
    EXPECT_EQ(image.row(0)[19], 0);
}
#endif

TEST(Smooth2x2, TwoByTwo)
{
    test_image image(fourcc::Y800, {2, 2});
    image.row(0)[0] = 1;
    image.row(0)[1] = 2;
    image.row(1)[0] = 3;
    image.row(1)[1] = 4;
    sm::apply_y8_c(image.desc(), {});
    EXPECT_EQ(image.pixels(), (std::vector<std::uint8_t>{3, 2, 3, 4}));
}

} // namespace
