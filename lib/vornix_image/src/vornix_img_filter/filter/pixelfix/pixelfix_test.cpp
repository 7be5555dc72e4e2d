/*
 * Runs the in-place pixel fix on whole images and compares it with a plain per-pixel model. The
 * model fills a state of its own through the library's set-up, brightness and table steps, so what
 * is tested is how the kernel applies the gains, not how they are learnt. A second test feeds
 * sizes, codes and scratch blocks that the kernel must refuse and expects the pixels to stay as
 * they were.
 */
#include "vornix_img_filter/filter/pixelfix/pixelfix.h"

#include "vornix_img_filter/test_kit/kernel_test_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using img::fourcc;
using img_filter::filter::filter_params;
using img_filter::test_kit::fourcc_text;
using img_filter::test_kit::test_image;
namespace pf = img_filter::filter::q417_pixelfix;
namespace pfi = q417_pixelfix_internal;

filter_params with_scratch(std::vector<std::byte>& block)
{
    filter_params p;
    p.scratch = block;
    return p;
}

// The gains the three state services learn from the image, applied by band and column pair.
void model(test_image& expected, test_image const& src)
{
    auto const type = img::make_img_type(src.code(), src.size());
    std::vector<std::byte> block(pf::get_scratch_space_size(type));
    auto& state = *reinterpret_cast<pfi::pixelfix_state_int*>(block.data());
    // The three steps depend on each other: set-up prepares the buckets and the stride, the
    // brightness pass fills buckets and cells, and the table is built from the buckets.
    pfi::pixelfix_clear_and_setup_state(state, type);
    if (src.code() == fourcc::Y800)
        pfi::pixelfix_calc_brightness_y8(src.desc(), state);
    else
        pfi::pixelfix_calc_brightness_y16(src.desc(), state);
    pfi::pixelfix_build_precalc_table(state);
    bool const wide = src.code() == fourcc::Y16;
    float const limit = wide ? 65535.f : 255.f;
    expected.copy_pixels_from(src);
    for (int y = 0; y < src.size().height; ++y)
        for (int x = 0; x < src.size().width; ++x) {
            // Rows go in bands of four, and two bands share a cell row: y = 13 belongs to the band
            // starting at 12, and 12 / 8 = 1. In a 12-row image rows 8 to 11 also read cell row 1,
            // which exists because the table has h / 8 + 1 rows.
            int const b = state.cells[(y / 4 * 4 / 8) * state.cell_stride + x / 4];
            // The pattern repeats every four rows and two columns: x = 3, y = 5 is position 2 x 1
            // + 1 = 3.
            float const g = state.precalc[b][2 * (y % 4) + x % 2];
            // Starts at 0 because an 8-bit sample fills only the low byte on a little-endian
            // machine.
            std::uint16_t v = 0;
            std::memcpy(&v, src.row(y) + x * (wide ? 2 : 1), wide ? 2 : 1);
            // The product is clamped before the conversion, which then truncates: a gain of 2 on
            // an 8-bit 200 gives 400, stored as 255.
            auto const out = std::uint16_t(std::clamp(g * float(v), 0.f, limit));
            std::memcpy(expected.row(y) + x * (wide ? 2 : 1), &out, wide ? 2 : 1);
        }
}

TEST(PixelFix, FollowsTheRule)
{
    // Widths are even and heights multiples of 4, as the kernel requires. Widths 6, 34 and 66
    // leave two columns after the last whole group of four.
    constexpr img::dim sizes[] = {{6, 12}, {16, 8}, {32, 4}, {34, 20}, {66, 36}};
    std::uint32_t seed = 5;
    for (auto code : {fourcc::Y800, fourcc::Y16})
        for (auto size : sizes)
            for (auto const& layout : img_filter::test_kit::standard_layouts()) {
                SCOPED_TRACE(fourcc_text(code) + " " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                             " " + layout.to_string());
                test_image image(code, size, layout);
                image.fill_random(seed++);
                auto const before = image.pixels();
                test_image expected(code, size);
                // Must run before the kernel, which overwrites the image the model learns from.
                model(expected, image);
                EXPECT_NE(expected.pixels(), before); // the gains are not all 1
                std::vector<std::byte> block(pf::get_scratch_space_size(img::make_img_type(code, size)));
                pf::apply_pixelfix_inplace_c(image.desc(), with_scratch(block));
                EXPECT_TRUE(img_filter::test_kit::same_pixels(expected, image));
                EXPECT_EQ(image.damaged_canary(), "");
            }
}

// Odd widths, heights off a multiple of 4, other codes and state blocks short by a byte or absent
// leave the image alone; a short block is not written past its end (seen by AddressSanitizer).
TEST(PixelFix, WritesNothingWithoutAFittingImageAndBlock)
{
    struct row {
        fourcc code;
        img::dim size;
        std::ptrdiff_t block_change; // bytes against the needed size; INT_MIN for no block
    };
    // Compared before any arithmetic: added to the needed size it would turn into a huge unsigned
    // length for resize.
    constexpr std::ptrdiff_t no_block = PTRDIFF_MIN;
    // Each row breaks a single condition. The odd width, the height of 6 and the BGR3 image come
    // with a block of the full size, so a missing block cannot be the reason for the refusal.
    constexpr row rows[] = {
        {fourcc::Y800, {7, 8}, 0},  {fourcc::Y800, {8, 6}, 0},  {fourcc::Y800, {16, 8}, -1},
        {fourcc::Y16, {16, 8}, -1}, {fourcc::Y800, {16, 8}, no_block}, {fourcc::BGR3, {16, 8}, 0},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(fourcc_text(r.code) + " " + std::to_string(r.size.width) + "x" + std::to_string(r.size.height) +
                     " block " + std::to_string(r.block_change));
        test_image image(r.code, r.size);
        image.fill_random(9);
        auto const before = image.pixels();
        filter_params params;
        // Declared outside the if so that the bytes outlive the kernel call.
        std::vector<std::byte> block;
        if (r.block_change != no_block) {
            auto const need = std::ptrdiff_t(pf::get_scratch_space_size(img::make_img_type(r.code, r.size)));
            block.resize(std::size_t(need + r.block_change));
            params.scratch = block;
        }
        pf::apply_pixelfix_inplace_c(image.desc(), params);
        EXPECT_EQ(image.pixels(), before);
    }
}

} // namespace
