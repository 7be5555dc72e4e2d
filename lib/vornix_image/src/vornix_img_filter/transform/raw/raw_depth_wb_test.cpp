// NEON conversions to 8 bits with white balance: against the plain conversion followed by the
// fixed-point rule, the convert-then-balance kernel against the fused ones, and the sizes the
// getters refuse.

#include "vornix_img_filter/transform/raw/raw_depth.h"

#include "vornix_img_filter/test_kit/kernel_test_kit.h"
#include "vornix_img_lib/bayer_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#if defined(QV9_HAVE_NEON)
namespace {

using img::fourcc;
using img_filter::test_kit::fourcc_text;
using img_filter::test_kit::test_image;
using img_filter::transform::transform_params;
namespace fp = img_filter::transform::fcc1x_packed;
namespace tr = img_filter::transform;

// The scalar model: the plain 8-bit value s, then min(255, (s x M) >> 6), M = min(255, trunc(g x 64))
// by the cell position in the source's order (GBRG for codes without one).
void expected_image(test_image& dst, test_image const& src, transform_params const& params)
{
    // The tested kernel's reference comes from the unbalanced C conversion of the same two codes.
    // The packed 10/12-bit getter is asked first, and a null answer leads to a search of the
    // 16-bit table for an entry with exactly this pair.
    auto const plain_8 = img::make_img_type(dst.code(), dst.size());
    auto const s_type = img::make_img_type(src.code(), src.size());
    auto plain = fp::get_transform_fcc10or12_packed_to_fcc8_c(plain_8, s_type);
    if (plain == nullptr)
        for (auto const& e : tr::get_transform_fcc16_to_fcc8_c())
            if (e.dst == dst.code() && e.src == src.code())
                plain = e.kernel;
    // ASSERT_NE only returns from this function, so after a failure here the caller goes on with
    // an unfilled expected image.
    ASSERT_NE(plain, nullptr);
    plain(dst.desc(), src.desc());
    // Rows are indexed by Bayer pattern, columns by 2 * (y % 2) + x % 2, and the entries index the
    // gains, which are stored R, Gr, B, Gb. Row 1 is {3, 2, 0, 1}: Gb B on even lines, R Gr on odd
    // ones.
    static constexpr int order[4][4] = {{2, 3, 1, 0}, {3, 2, 0, 1}, {1, 0, 2, 3}, {0, 1, 3, 2}};
    int const pattern = img::by_transform::convert_bayer_fcc_to_pattern(src.code());
    for (int y = 0; y < dst.size().height; ++y)
        for (int x = 0; x < dst.size().width; ++x) {
            float const g = params.whitebalance.gains[std::size_t(order[pattern][2 * (y % 2) + x % 2])];
            // A gain of 1.5 gives 96 and 0.5 gives 32. A gain of 4 would give 256 and is held at
            // 255, so it multiplies by slightly less than 4.
            unsigned const m = unsigned(std::min(255.f, std::trunc(g * 64.f)));
            // Balances in place: dst already holds the plain value. With 200 and M = 96, 19200 >>
            // 6 is 300, which is limited to 255 before the narrowing that would otherwise wrap it
            // to 44.
            dst.row(y)[x] = std::uint8_t(std::min(255u, (dst.row(y)[x] * m) >> 6));
        }
}

// Runs one code pair over a range of sizes and layouts. `step` is the width granularity the source
// format needs, and `compare_sep` also holds the convert-then-balance kernel to the same expected
// image.
void check_fused(fourcc dst_code, fourcc src_code, img_filter::dispatch::param_getter getter, int step, bool compare_sep,
                 int min_width = 16)
{
    SCOPED_TRACE(fourcc_text(dst_code) + " <- " + fourcc_text(src_code));
    // Seeding from the source code gives each format its own repeatable sequence of gains and
    // pixels.
    std::mt19937 random{static_cast<std::uint32_t>(src_code)};
    std::uniform_real_distribution<float> gain(0.f, 4.f);
    // With step 4 the widths are 16, 20, 24 and so on up to 80; many are not multiples of 16, so
    // rows also end in a partial 16-pixel step.
    for (int width = std::max(min_width, step); width <= 80; width += step) {
        if (width % 2 != 0)
            continue;
        // Even heights only, because the colour cell spans two rows.
        for (int height : {2, 4, 6}) {
            img::dim const size{width, height};
            auto const kernel = getter(img::make_img_type(dst_code, size), img::make_img_type(src_code, size));
            // Returning here reports a missing kernel once instead of at every remaining size. It
            // also means that a null `sep` can never compare equal to `kernel` below.
            if (kernel == nullptr) {
                ADD_FAILURE() << "no kernel at " << width << " x " << height;
                return;
            }
            auto const sep = fp::get_transform_fcc1x_to_fcc8_neon_sep(img::make_img_type(dst_code, size),
                                                                      img::make_img_type(src_code, size));
            transform_params params;
            // The fused kernels apply the gains regardless of the flag; convert-then-balance follows it.
            params.whitebalance.enabled = kernel == sep;
            params.whitebalance.gains = {gain(random), gain(random), gain(random), gain(random)};
            for (auto const& layout : img_filter::test_kit::standard_layouts()) {
                // `expected` keeps the default layout while source and destination take the one
                // under test.
                test_image src(src_code, size, layout), expected(dst_code, size), dst(dst_code, size, layout);
                src.fill_random(random());
                expected_image(expected, src, params);
                kernel(dst.desc(), src.desc(), params);
                ASSERT_TRUE(img_filter::test_kit::same_pixels(expected, dst)) << width << " x " << height << " " << layout.to_string();
                EXPECT_EQ(dst.damaged_canary(), "");
                if (compare_sep) {
                    ASSERT_NE(sep, nullptr);
                    test_image by_steps(dst_code, size, layout);
                    // `params` may have the flag off, and the separate kernel would then skip the
                    // balance, so it gets a copy with the flag on.
                    transform_params enabled = params;
                    enabled.whitebalance.enabled = true;
                    sep(by_steps.desc(), src.desc(), enabled);
                    ASSERT_TRUE(img_filter::test_kit::same_pixels(expected, by_steps)) << "convert, then balance";
                }
            }
        }
    }
}

TEST(RawDepthWhiteBalance, FusedKernelsFollowTheModel)
{
    // Bayer sources into their own cell order, and mono (white-balanced as GBRG).
    struct pair {
        fourcc dst, src;
        // Width granularity in pixels: 4 or 2 for the packed groups, 1 for samples in words of
        // their own, where check_fused skips the odd widths.
        int step;
    };
    std::vector<pair> const bayer{{fourcc::BA81, fourcc::BG10, 1}, {fourcc::GBRG, fourcc::GBAP, 4},
                                  {fourcc::RGGB, fourcc::RGAp, 4}, {fourcc::GRBG, fourcc::BA12, 1},
                                  {fourcc::RGGB, fourcc::RGDP, 2}, {fourcc::BA81, fourcc::BGCP, 2},
                                  {fourcc::GBRG, fourcc::GBCp, 2}};
    for (auto const& p : bayer)
        check_fused(p.dst, p.src, fp::get_transform_fcc1x_to_fcc8_neon_v0, p.step, true);
    // No comparison with the separate kernel for mono, as its getter offers none for "Y800" from
    // "Y10 ".
    for (auto const& p : std::vector<pair>{{fourcc::Y800, fourcc::Y10, 1}, {fourcc::Y800, fourcc::Y10P, 4},
                                           {fourcc::Y800, fourcc::Y12, 1}, {fourcc::Y800, fourcc::Y1DP, 2},
                                           {fourcc::RAW1, fourcc::Y12P, 2}})
        check_fused(p.dst, p.src, fp::get_transform_fcc1x_to_fcc8_neon_v0, p.step, false);
    for (auto const& p : std::vector<pair>{{fourcc::GRBG, fourcc::BA16, 2}, {fourcc::Y800, fourcc::Y16, 2},
                                           {fourcc::RAW1, fourcc::RAW2, 2}})
        check_fused(p.dst, p.src, tr::get_transform_fcc16_to_fcc8_wb_neon, 2, false, 32);
}

TEST(RawDepthWhiteBalance, EdgeValues)
{
    // A 12-bit sample of 0xC80 (8-bit value 200) under gains 0.5, 1.5, 4 and 0.
    img::dim const size{16, 2};
    test_image src(fourcc::Y12, size), dst(fourcc::Y800, size);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 16; ++x) {
            // Little-endian word 0x0C80, with the 12-bit sample in its low bits; 0xC80 >> 4 is
            // 0xC8, or 200.
            src.row(y)[2 * x] = 0x80;
            src.row(y)[2 * x + 1] = 0x0C;
        }
    transform_params params;
    // As fixed-point factors these are 32, 96, 255 (limited from 256) and 0.
    params.whitebalance.gains = {0.5f, 1.5f, 4.f, 0.f}; // R, Gr, B, Gb; mono is GBRG: Gb B / R Gr
    fp::get_transform_fcc1x_to_fcc8_neon_v0(img::make_img_type(fourcc::Y800, size), img::make_img_type(fourcc::Y12, size))(
        dst.desc(), src.desc(), params);
    EXPECT_EQ(dst.row(0)[0], 0);   // Gb
    // 200 x 255 >> 6 is 796, limited to 255.
    EXPECT_EQ(dst.row(0)[1], 255); // B x 4
    // 200 x 32 >> 6 is exactly 100, the one result here that is neither zero nor saturated.
    EXPECT_EQ(dst.row(1)[0], 100); // R x 0.5
    EXPECT_EQ(dst.row(1)[1], 255); // Gr x 1.5: 300 saturated
}

TEST(RawDepthWhiteBalance, GettersRefuseSizesTheKernelsCannotRun)
{
    struct refusal {
        fourcc dst, src;
        img::dim size;
    };
    for (auto const& r : std::vector<refusal>{
             {fourcc::RGGB, fourcc::RG10, {14, 2}}, // under 16
             {fourcc::RGGB, fourcc::RG10, {17, 2}}, // odd width
             {fourcc::RGGB, fourcc::RG12, {16, 3}}, // odd height
             {fourcc::RGGB, fourcc::RGAP, {18, 2}}, // not whole groups
             {fourcc::Y800, fourcc::Y10p, {16, 2}}, // no NEON white balance for "Y800"
             {fourcc::RAW1, fourcc::Y12p, {16, 2}},
             {fourcc::RGGB, fourcc::RGCp, {14, 2}},
             {fourcc::RG16, fourcc::RG10, {16, 2}}, // not an 8-bit destination
         }) {
        SCOPED_TRACE(fourcc_text(r.dst) + " <- " + fourcc_text(r.src) + " " + std::to_string(r.size.width) + " x " +
                     std::to_string(r.size.height));
        // The getters decide from codes and sizes alone, so no image buffers are needed.
        auto const d = img::make_img_type(r.dst, r.size), s = img::make_img_type(r.src, r.size);
        EXPECT_EQ(fp::get_transform_fcc1x_to_fcc8_neon_v0(d, s), nullptr);
    }
    EXPECT_EQ(fp::get_transform_fcc1x_to_fcc8_neon_sep(img::make_img_type(fourcc::Y800, {16, 2}),
                                                       img::make_img_type(fourcc::Y10, {16, 2})),
              nullptr);
    auto const wb16 = [](fourcc dst, fourcc src, img::dim size) {
        return tr::get_transform_fcc16_to_fcc8_wb_neon(img::make_img_type(dst, size), img::make_img_type(src, size));
    };
    EXPECT_EQ(wb16(fourcc::RGGB, fourcc::RG16, {31, 2}), nullptr);
    EXPECT_EQ(wb16(fourcc::RGGB, fourcc::RG16, {33, 2}), nullptr);
    EXPECT_EQ(wb16(fourcc::RGGB, fourcc::RG16, {32, 3}), nullptr);
    // The destination must keep the source's cell order; the size is one the last check accepts.
    EXPECT_EQ(wb16(fourcc::GRBG, fourcc::RG16, {32, 2}), nullptr);
    // The counterpart of the refusals above: with matching order, even sides and a width of 32, a
    // kernel is returned.
    EXPECT_NE(wb16(fourcc::RGGB, fourcc::RG16, {32, 2}), nullptr);
}

} // namespace
#endif
