/*
 * Checks the conversion between fourccs and PFNC codes against a second, hand-written copy of the
 * mapping, held as text codes, numbers and names. One test walks the library's table and this copy
 * side by side; two more run the lookup functions over the same rows, split by whether the row has
 * a PFNC code; the last pins pairs whose letters mislead. The copy is constant, so the tests can
 * run in any order. A changed mapping needs the same change here, at the same position.
 */
#include "vornix_img_lib/pfnc_mapping.h"

#include "vornix_img_shared/pfnc_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using img::fourcc;
using img::make_fourcc;
using img_lib::pfnc::fourcc_to_pfnc;
using img_lib::pfnc::pfnc_to_fourcc;

// One expected entry. The fourcc is kept as text and goes through make_fourcc, so a wrong named
// constant in the library's table shows up as a mismatch. Shorter codes are padded to four
// characters, as in "Y10 ".
struct mapping_row {
    std::string_view code;
    // 0 decides which test uses the row: the round trip skips it, the zero test picks it.
    std::uint32_t pfnc;
    char const* name; // PFNC name of the code, null for fourccs without a PFNC code
};

// The whole mapping in table order.
std::vector<mapping_row> const expected_table = {
    {"Y800", 0x01080001, "Mono8"},
    {"Y10 ", 0x01100003, "Mono10"},
    {"Y10p", 0x010A0046, "Mono10p"},
    {"Y12 ", 0x01100005, "Mono12"},
    {"Y12p", 0x010C0047, "Mono12p"},
    {"Y16 ", 0x01100007, "Mono16"},
    {"BA81", 0x0108000B, "BayerBG8"},
    {"BG10", 0x0110000F, "BayerBG10"},
    {"BGAp", 0x010A0052, "BayerBG10p"},
    {"BG12", 0x01100013, "BayerBG12"},
    {"BGCp", 0x010C0053, "BayerBG12p"},
    {"BG16", 0x01100031, "BayerBG16"},
    {"GBRG", 0x0108000A, "BayerGB8"},
    {"GB10", 0x0110000E, "BayerGB10"},
    {"GBAp", 0x010A0054, "BayerGB10p"},
    {"GB12", 0x01100012, "BayerGB12"},
    {"GBCp", 0x010C0055, "BayerGB12p"},
    {"GB16", 0x01100030, "BayerGB16"},
    {"GRBG", 0x01080008, "BayerGR8"},
    {"BA10", 0x0110000C, "BayerGR10"},
    {"GRAp", 0x010A0056, "BayerGR10p"},
    {"BA12", 0x01100010, "BayerGR12"},
    {"GRCp", 0x010C0057, "BayerGR12p"},
    {"BA16", 0x0110002E, "BayerGR16"},
    {"RGGB", 0x01080009, "BayerRG8"},
    {"RG10", 0x0110000D, "BayerRG10"},
    {"RGAp", 0x010A0058, "BayerRG10p"},
    {"RG12", 0x01100011, "BayerRG12"},
    {"RGCp", 0x010C0059, "BayerRG12p"},
    {"RG16", 0x0110002F, "BayerRG16"},
    {"BGR4", 0x02200017, "BGRa8"},
    {"RGB6", 0x02400051, "BGRa16"},
    {"BGR3", 0x02180015, "BGR8"},
    {"Y12P", 0x010C0006, "Mono12Packed"},
    {"BGCP", 0x010C002D, "BayerBG12Packed"},
    {"GBCP", 0x010C002C, "BayerGB12Packed"},
    {"GRCP", 0x010C002A, "BayerGR12Packed"},
    {"RGCP", 0x010C002B, "BayerRG12Packed"},
    {"YUY2", 0x02100032, "YUV422_8"},
    {"YUY2", 0x0210003B, "YCbCr422_8"},
    {"Y411", 0x020C003C, "YCbCr411_8_CbYYCrYY"},
    {"Y412", 0x020C005A, "YUV411_8_YYUYYV"},
    {"UYVY", 0x02100043, "YCbCr422_8_CbYCrY"},
    {"SGB6", 0x020C0114, "YCbCr420_8_YY_CrCb_Semiplanar"},
    {"I420", 0x820C0120, "QzYUV420_8_YUV_Planar"},
    {"YV12", 0x820C0121, "QzYUV420_8_YVU_Planar"},
    {"RAW1", 0x01080116, "Data8"},
    {"RAW2", 0x01100118, "Data16"},
    {"RAW4", 0x0120011A, "Data32"},
    {"RAWf", 0x0120011C, "Data32f"},
    {"ADI1", 0x82200100, "PolarizedADIMono8"},
    {"ADI2", 0x82400101, "PolarizedADIMono16"},
    {"ADC1", 0x82400102, "PolarizedADIRGB8"},
    {"ADC2", 0x82800103, "PolarizedADIRGB16"},
    {"P180", 0x8108000A, "PolarizedMono8"},
    {"P1Cp", 0x810C000B, "PolarizedMono12p"},
    {"P116", 0x8110000C, "PolarizedMono16"},
    {"P1CP", 0x810C0010, "PolarizedMono12Packed"},
    {"P280", 0x8108000D, "PolarizedBayerBG8"},
    {"P2Cp", 0x810C000E, "PolarizedBayerBG12p"},
    {"P216", 0x8110000F, "PolarizedBayerBG16"},
    {"P2CP", 0x810C0011, "PolarizedBayerBG12Packed"},
    {"PPM1", 0x82200104, "PolarizedQuadMono8"},
    {"PPM2", 0x82400105, "PolarizedQuadMono16"},
    {"PPB1", 0x82200106, "PolarizedQuadBG8"},
    {"PPB2", 0x82400107, "PolarizedQuadBG16"},
    {"Y10P", 0x810A0110, "QzMono10g"},
    {"Y1DP", 0x810C0111, "QzMono12g"},
    {"BGAP", 0x810A0114, "QzBayerBG10g"},
    {"GBAP", 0x810A0115, "QzBayerGB10g"},
    {"GRAP", 0x810A0116, "QzBayerGR10g"},
    {"RGAP", 0x810A0117, "QzBayerRG10g"},
    {"BGDP", 0x810C0118, "QzBayerBG12g"},
    {"GBDP", 0x810C0119, "QzBayerGB12g"},
    {"GRDP", 0x810C011A, "QzBayerGR12g"},
    {"RGDP", 0x810C011B, "QzBayerRG12g"},
    {"RAW3", 0, nullptr},
    {"MONf", 0, nullptr},
    {"BGf0", 0, nullptr},
    {"GBf0", 0, nullptr},
    {"BAf0", 0, nullptr},
    {"RGf0", 0, nullptr},
    {"YU8p", 0, nullptr},
    {"YUGp", 0, nullptr},
    {"YUfp", 0, nullptr},
    {"ADp1", 0, nullptr},
    {"ADp2", 0, nullptr},
    {"HSV3", 0, nullptr},
    {"HSV4", 0, nullptr},
    {"PWL1", 0, nullptr},
    {"PWL3", 0, nullptr},
    {"PWL2", 0, nullptr},
    {"MJPG", 0, nullptr},
};

TEST(PfncMapping, TableHoldsEveryEntryInOrder)
{
    auto const table = img_lib::pfnc::mapping_table();
    // Both sizes are asserted, not expected: the loop indexes both tables with one counter, so a
    // shorter expected table would be read past its end.
    ASSERT_EQ(table.size(), 93u);
    ASSERT_EQ(expected_table.size(), 93u);
    // A set drops duplicates, so 93 entries with one repeated fourcc leave 92 codes.
    std::set<std::uint32_t> codes;
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].fourcc, make_fourcc(expected_table[i].code));
        EXPECT_EQ(table[i].pfnc_code, expected_table[i].pfnc);
        codes.insert(img::to_uint(table[i].fourcc));
        // The code's published name is the one the mapping was made for.
        auto const* name = img_lib::pfnc::get_pfnc_name(table[i].pfnc_code);
        // Rows without a PFNC code still make the name lookup, with code 0, but its result is not
        // compared.
        if (expected_table[i].name != nullptr) {
            EXPECT_STREQ(name, expected_table[i].name);
        }
    }
    // Every code of the type table appears; "YUY2" twice.
    EXPECT_EQ(codes.size(), 92u);
    // Zero bits per pixel passes; a negative value fails, and the code is printed in hexadecimal.
    for (auto code : codes)
        EXPECT_GE(img::get_fourcc_type_info(fourcc(code)).bits_per_pixel, 0) << std::hex << code;
}

TEST(PfncMapping, RoundTripOfEveryMappedEntry)
{
    for (auto const& row : expected_table) {
        // Many rows share the code 0, so it cannot lead back to one fourcc.
        if (row.pfnc == 0)
            continue;
        SCOPED_TRACE(row.name);
        // Holds for both "YUY2" rows too, since their PFNC codes differ: 0x02100032 and 0x0210003B
        // each give "YUY2".
        EXPECT_EQ(pfnc_to_fourcc(row.pfnc), make_fourcc(row.code));
        if (row.pfnc != 0x0210003B) { // the second "YUY2" entry: "YUY2" maps to the first one
            EXPECT_EQ(fourcc_to_pfnc(make_fourcc(row.code)), row.pfnc);
        }
    }
    // Pins which of the two entries wins: the search stops at the first match, so swapping them in
    // the library's table would change this result.
    EXPECT_EQ(fourcc_to_pfnc(fourcc::YUY2), 0x02100032u);
}

TEST(PfncMapping, CodesWithoutCounterpartGiveZero)
{
    for (auto const& row : expected_table) {
        if (row.pfnc == 0) {
            EXPECT_EQ(fourcc_to_pfnc(make_fourcc(row.code)), 0u) << row.code;
        }
    }
    // A well-formed code that no entry has: the search runs through the whole table and falls out
    // at its end.
    EXPECT_EQ(fourcc_to_pfnc(make_fourcc("ABCD")), 0u);
    EXPECT_EQ(fourcc_to_pfnc(fourcc::none), 0u);
    EXPECT_EQ(pfnc_to_fourcc(0x01080002), fourcc::none); // Mono8s: named, but no fourcc
    // The whole number must match; sharing the top byte 0x81 with entries such as 0x8108000A is
    // not enough.
    EXPECT_EQ(pfnc_to_fourcc(0x81000000), fourcc::none);
    // Entries without a PFNC code take no part in the reverse search.
    EXPECT_EQ(pfnc_to_fourcc(0), fourcc::none);
}

// Guards against deriving codes from spelling: "BA81" and "BA10" both start with BA, yet one is
// BayerBG and the other BayerGR, and "RGB6" stands for a BGRa order.
TEST(PfncMapping, BayerNamesFollowTheMosaicNotTheLetters)
{
    EXPECT_EQ(fourcc_to_pfnc(fourcc::BA81), 0x0108000Bu); // BayerBG8
    EXPECT_EQ(fourcc_to_pfnc(fourcc::BA10), 0x0110000Cu); // BayerGR10
    EXPECT_EQ(fourcc_to_pfnc(fourcc::BGR4), 0x02200017u); // BGRa8
    EXPECT_EQ(fourcc_to_pfnc(fourcc::RGB6), 0x02400051u); // BGRa16
}

} // namespace
