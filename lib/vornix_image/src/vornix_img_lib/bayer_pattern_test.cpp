/*
 * Compares the Bayer pattern helpers with literal tables: the cell order of a fourcc, the order
 * seen from a given pixel, and the colour at a pixel. Expectations are written out instead of
 * computed, so a mistake in the helpers cannot repeat itself here. The last assertions run at
 * compile time, which also requires the helpers to stay usable in constant expressions.
 */
#include "vornix_img_lib/bayer_pattern.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using img::make_fourcc;
using namespace img::by_transform;

TEST(BayerPattern, PatternOfEveryFourcc)
{
    struct row {
        by_pattern pattern;
        std::vector<std::string_view> codes;
    };
    // The first letters of a code do not give its order: BA81 is BGGR, while BA10, BA12 and BA16
    // are GRBG.
    std::vector<row> const rows = {
        {BGGR, {"BA81", "BG10", "BGAp", "BGAP", "BG12", "BGCp", "BGCP", "BGDP", "BG16", "BGf0"}},
        {GBRG, {"GBRG", "GB10", "GBAp", "GBAP", "GB12", "GBCp", "GBCP", "GBDP", "GB16", "GBf0"}},
        {GRBG, {"GRBG", "BA10", "GRAp", "GRAP", "BA12", "GRCp", "GRCP", "GRDP", "BA16", "BAf0"}},
        {RGGB, {"RGGB", "RG10", "RGAp", "RGAP", "RG12", "RGCp", "RGCP", "RGDP", "RG16", "RGf0", "PWL1", "PWL2",
                "PWL3"}},
        // Everything else takes the default row.
        {GBRG, {"Y800", "BGR3", "ABCD", "", "P280"}},
    };
    for (auto const& r : rows)
        for (auto code : r.codes)
            EXPECT_EQ(convert_bayer_fcc_to_pattern(make_fourcc(code)), r.pattern) << code;
    // The plain numbers matter because get_fcc1x_pack_info casts a table index straight to
    // by_pattern.
    EXPECT_EQ(convert_bayer_fcc_to_pattern(img::fourcc::BA81), 0);
    EXPECT_EQ(convert_bayer_fcc_to_pattern(img::fourcc::BA16), 2);
}

TEST(BayerPattern, PhaseOfAnyPixel)
{
    // In an RGGB image: (1, 0) is G R, (0, 1) G B, (1, 1) B G.
    EXPECT_EQ(phase_at(RGGB, 0, 0), RGGB);
    EXPECT_EQ(phase_at(RGGB, 1, 0), GRBG);
    EXPECT_EQ(phase_at(RGGB, 0, 1), GBRG);
    EXPECT_EQ(phase_at(RGGB, 1, 1), BGGR);
    EXPECT_EQ(phase_at(RGGB, 3, 5), BGGR); // only the parities count
    for (auto p : {BGGR, GBRG, GRBG, RGGB}) {
        // A step down or right flips one parity, so the neighbour helpers must agree with phase_at
        // for each order.
        EXPECT_EQ(phase_at(p, 0, 1), next_row_pattern(p));
        EXPECT_EQ(phase_at(p, 1, 0), next_column_pattern(p));
    }
    // The second row of a BGGR cell reads G R, so an image starting there is GRBG.
    EXPECT_EQ(next_row_pattern(BGGR), GRBG);
    EXPECT_EQ(next_row_pattern(GBRG), RGGB);
    EXPECT_EQ(next_column_pattern(BGGR), GBRG);
    EXPECT_EQ(next_column_pattern(GRBG), RGGB);
}

TEST(BayerPattern, ColourOfEverySiteByCellOrderAndParity)
{
    // Each cell order read row by row; only the parities of the column and the row count.
    constexpr auto B = site_colour::blue, G = site_colour::green, R = site_colour::red;
    struct row {
        by_pattern pattern;
        site_colour cell[2][2]; // [row parity][column parity]
    };
    // Coordinates run to 3, so each parity occurs twice and a lookup that fails to wrap after one
    // cell is noticed.
    for (auto const& r : {row{BGGR, {{B, G}, {G, R}}}, row{GBRG, {{G, B}, {R, G}}}, row{GRBG, {{G, R}, {B, G}}},
                          row{RGGB, {{R, G}, {G, B}}}})
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(colour_at(r.pattern, x, y), r.cell[y % 2][x % 2]) << r.pattern << " at " << x << "," << y;
    static_assert(colour_at(convert_bayer_fcc_to_pattern(img::fourcc::BA81), 0, 0) == site_colour::blue);
    static_assert(colour_at(convert_bayer_fcc_to_pattern(img::fourcc::BA10), 0, 0) == site_colour::green);
}

} // namespace
