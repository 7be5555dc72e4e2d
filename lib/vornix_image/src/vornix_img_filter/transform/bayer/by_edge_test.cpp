/*
 * Compares the edge-directed Bayer kernels with a scalar model that works out each pixel from its
 * 3x3 neighbourhood. The coefficient conversion is checked by itself first, because the model
 * takes its integer matrix from that same conversion. Each available kernel set is described by
 * its lookup, its rounding style and its widths, and the kernel tests loop over these sets,
 * fetching a kernel for a format and size and then running it on generated mosaics. The table
 * tests cover which formats and sizes the lookups accept or refuse.
 */
#include "vornix_img_filter/transform/bayer/by_matrix.h"

#include "vornix_img_filter/dll_export/kernel_sets.h"
#include "vornix_img_filter/transform/bayer/bayer_test_support.h"
#include "vornix_img_lib/bayer_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace img_filter::transform {
namespace {

using bayer_test::bayer8_codes;
using img::fourcc;
using test_kit::test_image;

img::img_type type_of(fourcc code, int w, int h) { return {code, {w, h}, 0}; }

TEST(BayerEdgeCoefficients, SixFractionalBitsLimitedToTheStatedRange)
{
    struct coefficient_case {
        float value;
        int expected;
    };
    // The product with 64 is truncated towards zero: 3.979 gives 254.656 and so 254, -0.999 gives
    // -63.936 and so -63. 3.98 would truncate to 254 too, but the upper limit applies from that
    // value on and yields 255. NaN fails the comparison with -1 and therefore lands on the lower
    // limit, -64.
    coefficient_case const cases[] = {{1.f, 64},     {1.40625f, 90}, {-0.203125f, -13}, {3.979f, 254},
                                      {3.98f, 255},  {10.f, 255},    {-0.999f, -63},    {-1.f, -64},
                                      {-5.f, -64},   {0.f, 0},       {std::numeric_limits<float>::quiet_NaN(), -64},
                                      {std::numeric_limits<float>::infinity(), 255},
                                      {-std::numeric_limits<float>::infinity(), -64}};
    for (auto const& c : cases) {
        img::color_matrix m{};
        m.fill(c.value);
        auto const converted = by_edge::color_matrix_int::from_color_matrix(m);
        for (auto v : converted.m)
            EXPECT_EQ(v, c.expected) << c.value;
    }
}

// ---- The stated rule, pixel by pixel ------------------------------------------------------------

struct rgb {
    int r, g, b;
};

// The per-pixel rules; `rounded` switches to the NEON arithmetic (averages of two rounded half up,
// four-sample averages as averages of two averages, the matrix result rounded to nearest).
rgb edge_model_pixel(test_image const& src, int x, int y, bool smoothing, bool rounded)
{
    int const h = src.size().height;
    // Only the row is brought back into the image; the column is used as given, so callers must
    // keep x within 1 ... w - 2.
    auto at = [&](int dx, int dy) {
        int yy = y + dy;
        // Row -1 becomes row 1 and row h becomes row h - 2. Reflecting about the edge row keeps
        // the row's parity, so the substitute has the same cell colours; repeating the edge row
        // would mix red and blue. At h = 2, row 0 sees row 1 both above and below.
        yy = yy < 0 ? 1 : yy >= h ? h - 2 : yy;
        return int(src.row(yy)[x + dx]);
    };
    auto avg = [&](int a, int b) { return (a + b + (rounded ? 1 : 0)) >> 1; };
    // Rounding twice can lift the result: for 1, 0, 0, 0 the rounded form gives avg(1, 0) = 1,
    // while the plain sum gives 1 >> 2 = 0. The pairing of the arguments matters for the same
    // reason and has to match the kernel's.
    auto avg4 = [&](int a, int b, int c, int d) { return rounded ? avg(avg(a, b), avg(c, d)) : (a + b + c + d) >> 2; };
    // Phase 0 is a blue site, 3 a red one, 2 green in a red row, and the remaining value green in
    // a blue row.
    int const phase = img::by_transform::phase_at(img::by_transform::convert_bayer_fcc_to_pattern(src.code()), x, y);
    int const c = at(0, 0), l = at(-1, 0), r = at(1, 0), u = at(0, -1), d = at(0, 1);
    int const ul = at(-1, -1), ur = at(1, -1), dl = at(-1, 1), dr = at(1, 1);
    if (phase == 0 || phase == 3) { // blue or red site
        int const dh = std::abs(l - r), dv = std::abs(u - d);
        // With l = 10, r = 20, u = 40, d = 44 the differences are 10 and 4, so green comes from
        // the column: 42. Equal differences use all four neighbours.
        int const g = dh < dv ? avg(l, r) : dv < dh ? avg(u, d) : avg4(l, r, u, d);
        int const other = avg4(ul, ur, dl, dr);
        return phase == 3 ? rgb{c, g, other} : rgb{other, g, c};
    }
    int g = c;
    // Both limits are inclusive. With all corners 100 and a centre of 101 the plain form gives
    // (400 + 404) >> 3 = 100, the rounded one avg(100, 101) = 101.
    if (smoothing && std::abs(ul - ur) <= 6 && std::abs(ul - dl) <= 6)
        g = rounded ? avg(avg4(ul, ur, dl, dr), c) : (ul + ur + dl + dr + 4 * c) >> 3;
    int const row_colour = avg(l, r), column_colour = avg(u, d);
    return phase == 2 ? rgb{row_colour, g, column_colour} : rgb{column_colour, g, row_colour}; // 2: red row
}

// The returned function holds its own copy of params, so it stays valid when the caller changes
// them for the next case.
bayer_test::demosaic_model edge_model(transform_params const& params, bool rounded = false)
{
    return [params, rounded](test_image& dst, test_image const& src) {
        auto const m = by_edge::color_matrix_int::from_color_matrix(params.color_matrix);
        int const w = src.size().width, h = src.size().height;
        int const n = dst.code() == fourcc::BGR4 ? 4 : 3;
        // The shift comes before the clamp, so negative sums stay negative and end at 0. A sum of
        // 96 gives 1 when truncated and 2 when rounded.
        auto f = [rounded](int s) { return std::clamp((s + (rounded ? 32 : 0)) >> 6, 0, 255); };
        for (int y = 0; y < h; ++y) {
            auto* row = dst.row(y);
            for (int x = 1; x <= w - 2; ++x) {
                rgb c = edge_model_pixel(src, x, y, params.empia_fix, rounded);
                // All three channels are computed from the old c before it is overwritten.
                if (params.color_matrix_enable)
                    c = {f(m.m[0] * c.r + m.m[1] * c.g + m.m[2] * c.b), f(m.m[3] * c.r + m.m[4] * c.g + m.m[5] * c.b),
                         f(m.m[6] * c.r + m.m[7] * c.g + m.m[8] * c.b)};
                auto* p = row + n * x;
                p[0] = std::uint8_t(c.b), p[1] = std::uint8_t(c.g), p[2] = std::uint8_t(c.r);
                if (n == 4)
                    p[3] = 255;
            }
            // The end pixels lack a neighbour on one side and repeat the pixel next to them, so
            // this must follow the loop that fills pixels 1 and w - 2.
            std::copy_n(row + n, n, row);
            std::copy_n(row + n * (w - 2), n, row + n * (w - 1));
        }
    };
}

using lookup_fn = dispatch::param_kernel (*)(img::img_type, img::img_type);

// A kernel set's edge lookup, its arithmetic and the widths its table cases run at.
struct set_case {
    char const* name;
    lookup_fn lookup;
    bool rounded;
    // Each width must be one the lookup accepts; the first also serves the uniform-source test.
    std::vector<int> widths;
};

std::vector<set_case> edge_sets()
{
    // Portable: 20 and more take the blocks of 16 columns (one block at 20, an overlapping last block
    // at 30 and 50, adjacent blocks at 36).
    std::vector<set_case> sets{{"portable", get_edge_bayer_to_dst_c_func, false, {4, 8, 10, 18, 20, 30, 36, 50}}};
#if defined(QV9_HAVE_NEON)
    // 32 is two whole steps of 16; 34 and 46 need a last step that overlaps the one before.
    sets.push_back({"NEON", get_edge_bayer_to_dst_func_neon, true, {32, 34, 46}});
#endif
    return sets;
}

TEST(BayerEdgeTables, EntriesAndLookup)
{
    bayer_test::expect_table(by_edge::get_Bayer8_to_dst_c(), {fourcc::BGR4, fourcc::BGR3}, bayer8_codes, 4, 2);
    auto const set = dll_export::c::c_get_func_list();
    ASSERT_NE(set.get_by_edge, nullptr);
    EXPECT_NE(set.get_by_edge(type_of(fourcc::BGR3, 4, 2), type_of(fourcc::GRBG, 4, 2)), nullptr);
    // Refused because the two sizes differ.
    EXPECT_EQ(set.get_by_edge(type_of(fourcc::BGR3, 4, 2), type_of(fourcc::GRBG, 4, 4)), nullptr);
    // Refused because width 2 is below the table's minimum of 4.
    EXPECT_EQ(set.get_by_edge(type_of(fourcc::BGR3, 2, 2), type_of(fourcc::GRBG, 2, 2)), nullptr);
    // Refused for its odd height; the width is acceptable.
    EXPECT_EQ(set.get_by_edge(type_of(fourcc::BGR3, 6, 3), type_of(fourcc::GRBG, 6, 3)), nullptr);
    EXPECT_EQ(set.get_by_edge(type_of(fourcc::RGB6, 8, 4), type_of(fourcc::GRBG, 8, 4)), nullptr);
}

#if defined(QV9_HAVE_NEON)
TEST(BayerEdgeTables, NeonEntriesAndLookupFromWidth32)
{
    bayer_test::expect_table(by_edge::get_Bayer8_to_dst_neon(), {fourcc::BGR4, fourcc::BGR3}, bayer8_codes, 32, 2);
    auto const set = dll_export::neon::neon_get_func_list();
    ASSERT_NE(set.get_by_edge, nullptr);
    EXPECT_NE(set.get_by_edge(type_of(fourcc::BGR4, 32, 2), type_of(fourcc::RGGB, 32, 2)), nullptr);
    EXPECT_EQ(set.get_by_edge(type_of(fourcc::BGR4, 30, 2), type_of(fourcc::RGGB, 30, 2)), nullptr);
    // Wide enough, but odd.
    EXPECT_EQ(set.get_by_edge(type_of(fourcc::BGR4, 33, 2), type_of(fourcc::RGGB, 33, 2)), nullptr);
}
#endif

TEST(BayerEdgeKernels, FollowTheRuleForEveryCellOrderDestinationSizeAndSwitch)
{
    transform_params params;
    // The last row reaches both limits: pure red at 255 gives 160 * 255 = 40800, beyond 16 signed
    // bits and clamped to 255 after the shift, while pure green gives a negative sum and 0.
    params.color_matrix = {1.40625f, -0.203125f, -0.5f, -0.3f, 1.2f, 0.1f, 2.5f, -1.5f, 0.9f};
    std::uint32_t seed = 1;
    for (auto const& set : edge_sets())
        for (bool matrix : {false, true})
            for (bool smoothing : {false, true}) {
                params.color_matrix_enable = matrix;
                params.empia_fix = smoothing;
                for (auto src : bayer8_codes)
                    for (auto dst : {fourcc::BGR4, fourcc::BGR3})
                        for (int w : set.widths)
                            for (int h : {2, 4, 6}) {
                                SCOPED_TRACE(std::string(set.name) + " " + test_kit::fourcc_text(dst) + " from " +
                                             test_kit::fourcc_text(src) + " " + std::to_string(w) + "x" +
                                             std::to_string(h) + (matrix ? ", matrix" : "") +
                                             (smoothing ? ", smoothing" : ""));
                                auto const kernel = set.lookup(type_of(dst, w, h), type_of(src, w, h));
                                ASSERT_NE(kernel, nullptr);
                                bayer_test::check_against_model(kernel, dst, src, {w, h}, params,
                                                                edge_model(params, set.rounded), ++seed);
                            }
            }
}

// Random samples rarely lie within 6 of each other: a smooth mosaic with noise of a few units
// takes both branches of the smoothing test, and the threshold itself.
TEST(BayerEdgeKernels, SmoothingAtItsThreshold)
{
    transform_params params;
    params.empia_fix = true;
    img::dim const size{34, 10};
    test_image src(fourcc::RGGB, size);
    std::uint32_t state = 17;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            // The top three bits are used because the low bits of a generator modulo 2^32 repeat
            // after short periods. Differences run from 0 to 7, so only 100 against 107 fails the
            // limit of 6.
            state = state * 1664525u + 1013904223u;
            src.row(y)[x] = std::uint8_t(100 + int(state >> 29)); // 100 ... 107
        }
    for (auto const& set : edge_sets()) {
        SCOPED_TRACE(set.name);
        auto const kernel = set.lookup(type_of(fourcc::BGR3, size.width, size.height), type_of(fourcc::RGGB, size.width, size.height));
        test_image expected(fourcc::BGR3, size), dst(fourcc::BGR3, size);
        edge_model(params, set.rounded)(expected, src);
        bayer_test::run_param_checked(kernel, dst, src, params);
        EXPECT_TRUE(test_kit::same_pixels(expected, dst));
    }
}

TEST(BayerEdgeKernels, StripesEqualTheWholeImageAndOutsideRowsStayUnread)
{
    transform_params params;
    params.empia_fix = true;
    img::dim const size{46, 20};
    for (auto const& set : edge_sets())
        for (auto dst : {fourcc::BGR4, fourcc::BGR3}) {
            SCOPED_TRACE(std::string(set.name) + " " + test_kit::fourcc_text(dst));
            test_image src(fourcc::GBRG, size);
            src.fill_random(4);
            auto const kernel = set.lookup(type_of(dst, size.width, size.height), type_of(fourcc::GBRG, size.width, size.height));
            bayer_test::check_stripes(kernel, dst, src, params, {4, 8, 16});
            bayer_test::check_poisoned_surroundings(kernel, dst, src, params);
        }
}

TEST(BayerEdgeKernels, UniformSourceStaysUniform)
{
    // Averages of equal samples return that sample in either arithmetic, (77 + 77 + 1) >> 1 = 77,
    // and so does smoothing, 8 * 77 >> 3 = 77. Any other value points to a sample taken from
    // outside the image or a wrong weight.
    transform_params params;
    params.empia_fix = true;
    for (auto const& set : edge_sets())
        for (auto src_code : bayer8_codes) {
            int const w = set.widths.front();
            test_image src(src_code, {w, 4});
            src.fill(77);
            test_image dst(fourcc::BGR4, {w, 4});
            set.lookup(type_of(fourcc::BGR4, w, 4), type_of(src_code, w, 4))(dst.desc(), src.desc(), params);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < w; ++x)
                    EXPECT_EQ(std::vector<std::uint8_t>(dst.row(y) + 4 * x, dst.row(y) + 4 * x + 4),
                              (std::vector<std::uint8_t>{77, 77, 77, 255}))
                        << set.name;
        }
}

} // namespace
} // namespace img_filter::transform
