/*
 * Checks the packing, mono flag and cell order reported for each 10- and 12-bit raw code, and the
 * default result for codes outside those packings. The table is spelled out code by code,
 * independent of the row and column scheme of the lookup. A second test pins the numeric values of
 * the packing types.
 */
#include "vornix_img_lib/fcc1x_packed.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using img::make_fourcc;
using namespace img::fcc1x_packed;
using namespace img::by_transform;

TEST(Fcc1xPacked, PackInfoOfEveryCode)
{
    struct row {
        std::string_view code;
        fcc1x_pack_info info;
    };
    // Letter case and suffix need care here: BGAp and BGAP are different packings, and Y10P is the
    // MIPI form while Y12P is fcc12_packed and the 12-bit MIPI mono code is Y1DP. Mono rows expect
    // RGGB as a fixed filler, so is_mono has to be read before the pattern means anything.
    std::vector<row> const rows = {
        {"BG10", {fcc10, false, BGGR}},        {"GB10", {fcc10, false, GBRG}},
        {"BA10", {fcc10, false, GRBG}},        {"RG10", {fcc10, false, RGGB}},
        {"Y10 ", {fcc10, true, RGGB}},         {"BGAP", {fcc10_mipi, false, BGGR}},
        {"GBAP", {fcc10_mipi, false, GBRG}},   {"GRAP", {fcc10_mipi, false, GRBG}},
        {"RGAP", {fcc10_mipi, false, RGGB}},   {"Y10P", {fcc10_mipi, true, RGGB}},
        {"BGAp", {fcc10_spacked, false, BGGR}}, {"GBAp", {fcc10_spacked, false, GBRG}},
        {"GRAp", {fcc10_spacked, false, GRBG}}, {"RGAp", {fcc10_spacked, false, RGGB}},
        {"Y10p", {fcc10_spacked, true, RGGB}}, {"BG12", {fcc12, false, BGGR}},
        {"GB12", {fcc12, false, GBRG}},        {"BA12", {fcc12, false, GRBG}},
        {"RG12", {fcc12, false, RGGB}},        {"Y12 ", {fcc12, true, RGGB}},
        {"BGDP", {fcc12_mipi, false, BGGR}},   {"GBDP", {fcc12_mipi, false, GBRG}},
        {"GRDP", {fcc12_mipi, false, GRBG}},   {"RGDP", {fcc12_mipi, false, RGGB}},
        {"Y1DP", {fcc12_mipi, true, RGGB}},    {"BGCP", {fcc12_packed, false, BGGR}},
        {"GBCP", {fcc12_packed, false, GBRG}}, {"GRCP", {fcc12_packed, false, GRBG}},
        {"RGCP", {fcc12_packed, false, RGGB}}, {"Y12P", {fcc12_packed, true, RGGB}},
        {"BGCp", {fcc12_spacked, false, BGGR}}, {"GBCp", {fcc12_spacked, false, GBRG}},
        {"GRCp", {fcc12_spacked, false, GRBG}}, {"RGCp", {fcc12_spacked, false, RGGB}},
        {"Y12p", {fcc12_spacked, true, RGGB}},
        // Not a 10/12-bit packing: 8-bit and 16-bit raw, other mono and colour codes, an unknown code, 0.
        {"BA81", {none, false, RGGB}},         {"BG16", {none, false, RGGB}},
        {"GB16", {none, false, RGGB}},         {"Y800", {none, false, RGGB}},
        {"Y16 ", {none, false, RGGB}},         {"YUY2", {none, false, RGGB}},
        {"BGR4", {none, false, RGGB}},         {"PWL1", {none, false, RGGB}},
        {"ABCD", {none, false, RGGB}},         {"", {none, false, RGGB}},
    };
    for (auto const& r : rows) {
        auto const info = get_fcc1x_pack_info(make_fourcc(r.code));
        // Fields are compared one by one so that a failure tells which of them differs; the quotes
        // make the trailing space of "Y10 " and the empty code visible.
        EXPECT_EQ(info.pack_type, r.info.pack_type) << '"' << r.code << '"';
        EXPECT_EQ(info.is_mono, r.info.is_mono) << '"' << r.code << '"';
        EXPECT_EQ(info.pattern, r.info.pattern) << '"' << r.code << '"';
    }
}

TEST(Fcc1xPacked, PackingNumbers)
{
    // The numbers are part of the interface: decoders choose their reader by them.
    EXPECT_EQ(fcc10, 0);
    // The enum is unscoped and compares directly with int; inserting a packing in the middle would
    // shift the numbers after it and fail here.
    EXPECT_EQ(fcc10_mipi, 1);
    EXPECT_EQ(fcc10_spacked, 2);
    EXPECT_EQ(fcc12, 3);
    EXPECT_EQ(fcc12_mipi, 4);
    EXPECT_EQ(fcc12_packed, 5);
    EXPECT_EQ(fcc12_spacked, 6);
    // `none` is not zero, so a zero-initialised pack type means fcc10; fcc1x_pack_info therefore
    // names `none` as its default.
    EXPECT_EQ(none, 7);
}

} // namespace
