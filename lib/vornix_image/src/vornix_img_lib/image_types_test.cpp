/*
 * Pins down the format table and the size arithmetic with literal expected values. One table
 * drives the layout checks from code text to finished view, and another lists the properties of
 * each group of codes. Separate tests cover lengths around the 32-bit limit, negative sizes and
 * the byte order of codes. A new format needs a row in the property table and a higher total at
 * its end.
 */
#include "vornix_img_lib/image_types.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>
#include <vector>

namespace {

using img::fourcc;
using img::make_fourcc;

// One image and the view expected for it. The number of pitches is taken as the number of planes
// that must be set, so plane_offsets needs at least as many entries.
struct layout_case {
    std::string_view code;
    img::dim size;
    int buffer_length;
    std::vector<int> plane_offsets; // from the block start
    std::vector<int> pitches;
};

TEST(ImageTypes, BufferLengthPlaneOffsetsAndPitches)
{
    // The sizes are chosen so that the figures can be checked by hand: I420 at 640 x 480 has
    // 307200 bytes in its first plane and 320 * 240 = 76800 in each of the other two, which puts
    // the third at 384000.
    std::vector<layout_case> const cases = {
        {"BGR3", {640, 480}, 921600, {0}, {1920}},
        {"BGR4", {640, 480}, 1228800, {0}, {2560}},
        {"Y800", {640, 480}, 307200, {0}, {640}},
        {"Y10 ", {640, 480}, 614400, {0}, {1280}},
        {"Y10P", {640, 480}, 384000, {0}, {800}},
        {"Y10p", {6, 2}, 14, {0}, {7}}, // 60 bits per line truncate to 7 bytes
        {"Y12P", {640, 480}, 460800, {0}, {960}},
        {"RGB6", {3, 2}, 48, {0}, {24}},
        {"YUY2", {640, 480}, 614400, {0}, {1280}},
        {"Y411", {640, 480}, 460800, {0}, {960}},
        {"I420", {640, 480}, 460800, {0, 307200, 384000}, {640, 320, 320}},
        {"YV12", {6, 4}, 36, {0, 24, 30}, {6, 3, 3}},
        {"SGB6", {640, 480}, 460800, {0, 307200}, {640, 640}},
        {"YU8p", {640, 480}, 921600, {0, 307200, 614400}, {640, 640, 640}},
        {"YUGp", {4, 2}, 48, {0, 16, 32}, {8, 8, 8}},
        {"ADp1", {640, 480}, 1228800, {0, 307200, 614400, 921600}, {640, 640, 640, 640}},
        {"MJPG", {640, 480}, 0, {0}, {0}},
        {"", {640, 480}, 0, {0}, {0}}, // the code 0
        {"ABCD", {640, 480}, 0, {0}, {0}}, // unknown code: no negative line length
    };
    std::vector<std::uint8_t> block(8);
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.code));
        auto const code = make_fourcc(c.code);
        auto const type = img::make_img_type(code, c.size);
        EXPECT_EQ(type.fourcc, code);
        EXPECT_EQ(type.dim, c.size);
        EXPECT_EQ(type.buffer_length, c.buffer_length);
        // The bogus length of 12345 must be ignored, as the minimum length depends on code and
        // size alone.
        EXPECT_EQ(img::calc_minimum_buffer_length({code, c.size, 12345}), c.buffer_length);

        auto const desc = img::make_img_desc_from_linear_memory(type, block.data());
        EXPECT_EQ(desc.buffer_length, c.buffer_length);
        EXPECT_EQ(desc.flags, 0u);
        for (std::size_t i = 0; i < 4; ++i) {
            // The three zero-length rows at the end of the table still expect plane 0 to point at
            // the block start with pitch 0. Only planes past the expected count must be null.
            if (i < c.pitches.size()) {
                EXPECT_EQ(desc.planes[i].data - block.data(), c.plane_offsets[i]) << "plane " << i;
                EXPECT_EQ(desc.planes[i].pitch, c.pitches[i]) << "plane " << i;
            } else {
                EXPECT_EQ(desc.planes[i].data, nullptr) << "plane " << i;
                EXPECT_EQ(desc.planes[i].pitch, 0) << "plane " << i;
            }
        }
    }
}

// The four sizes overflow in different ways. For BGR4, 6400000000 wrapped to 32 bits would be
// 2105032704, a believable positive length, so a check for negative results alone would miss it.
// For I420 and YU8p the first plane fits by itself and only the sum of the planes, 2700000000
// bytes, is too large.
TEST(ImageTypes, SizesBeyondInt32GiveAnUnusableType)
{
    std::uint8_t byte = 0;
    // 40000 x 40000 x 4 bytes overflows 32 bits; so does the line of a very wide 64-bit image.
    for (auto const& [code, size] : {std::pair{fourcc::BGR4, img::dim{40000, 40000}},
                                     std::pair{fourcc::RGB6, img::dim{INT_MAX / 4, 1}},
                                     std::pair{fourcc::I420, img::dim{60000, 30000}},
                                     std::pair{fourcc::YU8p, img::dim{30000, 30000}}}) {
        auto const type = img::make_img_type(code, size);
        EXPECT_EQ(type.buffer_length, 0) << img::to_uint(code);
        // The type already carries length 0 here, so the view has to work out the true size again
        // to know that it must drop the valid pointer it is given.
        auto const desc = img::make_img_desc_from_linear_memory(type, &byte);
        EXPECT_EQ(desc.buffer_length, 0);
        for (auto const& plane : desc.planes) {
            EXPECT_EQ(plane.data, nullptr);
            EXPECT_EQ(plane.pitch, 0);
        }
    }
    // The largest sizes that still fit keep their exact length.
    EXPECT_EQ(img::make_img_type(fourcc::Y800, {46341, 46340}).buffer_length, 2147441940);
    // 536870911 pixels of 4 bytes end 3 bytes below INT_MAX. One more pixel would make 2147483648,
    // one beyond it.
    EXPECT_EQ(img::make_img_type(fourcc::BGR4, {536870911, 1}).buffer_length, 2147483644);
}

TEST(ImageTypes, NegativeSizesGiveNoLength)
{
    // One negative dimension makes the product negative, here -1920 * 480, and the clamp turns
    // that into 0.
    EXPECT_EQ(img::make_img_type(fourcc::BGR3, {-640, 480}).buffer_length, 0);
    EXPECT_EQ(img::make_img_type(fourcc::BGR3, {640, -480}).buffer_length, 0);
    EXPECT_EQ(img::calc_line_bytes(img::get_fourcc_type_info(fourcc::BGR3), 0, -640), 0);
}

// One row per group of codes with equal properties.
struct info_row {
    // Codes are given as text, so blanks and letter case count: "Y10 " is a known code, while
    // "Y10" is padded with a zero byte and is unknown.
    std::vector<std::string_view> codes;
    int bits;
    std::string_view flags; // letters: m mono, y yuv, f float, h hsv, p polarization, w pwl
    int wg, hg;
    int plane_count;
    // Left empty for single-plane formats, whose plane entries must all keep their default values.
    std::vector<fourcc_plane_info> planes;
};

// Compares every field of the type information, including the flags that must be off, so a
// property set by mistake fails as well as a missing one.
TEST(ImageTypes, TypeInformationOfEveryKnownCode)
{
    fourcc_plane_info const y8{fourcc::Y800, 8, 1, 1}, raw1{fourcc::RAW1, 8, 1, 1}, raw1h{fourcc::RAW1, 8, 2, 2};
    fourcc_plane_info const y16{fourcc::Y16, 16, 1, 1}, raw2{fourcc::RAW2, 16, 1, 1}, raw2h{fourcc::RAW2, 16, 2, 2};
    fourcc_plane_info const monf{fourcc::MONf, 32, 1, 1}, raw4{fourcc::RAW4, 32, 1, 1};
    std::vector<info_row> const rows = {
        {{"Y800", "RAW1"}, 8, "m", 1, 1, 1, {}},
        {{"Y10 ", "Y12 ", "Y16 ", "RAW2"}, 16, "m", 1, 1, 1, {}},
        {{"RAW3"}, 24, "m", 1, 1, 1, {}},
        {{"RAW4"}, 32, "m", 1, 1, 1, {}},
        {{"MONf", "RAWf"}, 32, "mf", 1, 1, 1, {}},
        {{"Y10P", "Y10p"}, 10, "m", 4, 1, 1, {}},
        {{"Y12P", "Y1DP", "Y12p"}, 12, "m", 2, 1, 1, {}},
        {{"BA81", "RGGB", "GRBG", "GBRG"}, 8, "", 1, 1, 1, {}},
        {{"BA10", "GB10", "BG10", "RG10", "BA12", "GB12", "BG12", "RG12", "BA16", "GB16", "BG16", "RG16"},
         16, "", 1, 1, 1, {}},
        {{"GBAP", "BGAP", "RGAP", "GRAP", "GBAp", "BGAp", "RGAp", "GRAp"}, 10, "", 4, 1, 1, {}},
        {{"GBCP", "BGCP", "RGCP", "GRCP", "GBDP", "BGDP", "RGDP", "GRDP", "GBCp", "BGCp", "RGCp", "GRCp"},
         12, "", 2, 1, 1, {}},
        {{"BAf0", "GBf0", "BGf0", "RGf0"}, 32, "f", 1, 1, 1, {}},
        {{"BGR3"}, 24, "", 1, 1, 1, {}},
        {{"BGR4"}, 32, "", 1, 1, 1, {}},
        {{"RGB6"}, 64, "", 1, 1, 1, {}},
        {{"HSV3"}, 24, "h", 1, 1, 1, {}},
        {{"HSV4"}, 32, "h", 1, 1, 1, {}},
        {{"YUY2", "UYVY"}, 16, "y", 2, 1, 1, {}},
        {{"Y411", "Y412"}, 12, "y", 4, 1, 1, {}},
        {{"I420", "YV12"}, 12, "y", 2, 2, 3, {y8, raw1h, raw1h}},
        {{"SGB6"}, 12, "y", 2, 2, 2, {y8, raw2h}},
        {{"YU8p"}, 24, "y", 1, 1, 3, {y8, raw1, raw1}},
        {{"YUGp"}, 48, "y", 1, 1, 3, {y16, raw2, raw2}},
        {{"YUfp"}, 96, "yf", 1, 1, 3, {monf, raw4, raw4}},
        {{"P180", "P280"}, 8, "p", 2, 2, 1, {}},
        {{"P116", "P216"}, 16, "p", 2, 2, 1, {}},
        {{"P1CP", "P2CP", "P1Cp", "P2Cp"}, 12, "p", 2, 2, 1, {}},
        {{"PPM1", "PPB1", "ADI1"}, 32, "p", 1, 1, 1, {}},
        {{"PPM2", "PPB2", "ADI2", "ADC1"}, 64, "p", 1, 1, 1, {}},
        {{"ADC2"}, 128, "p", 1, 1, 1, {}},
        {{"ADp1"}, 8, "p", 1, 1, 4, {raw1, raw1, raw1, raw1}},
        {{"ADp2"}, 16, "p", 1, 1, 4, {raw2, raw2, raw2, raw2}},
        {{"PWL1"}, 12, "w", 2, 1, 1, {}},
        {{"PWL2", "PWL3"}, 16, "w", 1, 1, 1, {}},
        {{"MJPG"}, 0, "", 1, 1, 1, {}},
        {{"ABCD", "y800", "Y10", "BGR"}, -1, "", 1, 1, 1, {}}, // unknown codes
        {{""}, -1, "", 1, 1, 0, {}},                            // the code 0
    };
    std::size_t known = 0;
    for (auto const& row : rows) {
        for (auto code_text : row.codes) {
            SCOPED_TRACE(std::string(code_text));
            auto const info = img::get_fourcc_type_info(make_fourcc(code_text));
            // A flag letter absent from the row means that the property is expected to be false.
            auto has = [&](char c) { return row.flags.find(c) != std::string_view::npos; };
            EXPECT_EQ(info.bits_per_pixel, row.bits);
            EXPECT_EQ(info.is_mono, has('m'));
            EXPECT_EQ(info.is_yuv, has('y'));
            EXPECT_EQ(info.is_float, has('f'));
            EXPECT_EQ(info.is_hsv, has('h'));
            EXPECT_EQ(info.is_polarization, has('p'));
            EXPECT_EQ(info.is_pwl, has('w'));
            EXPECT_EQ(info.width_granularity, row.wg);
            EXPECT_EQ(info.height_granularity, row.hg);
            EXPECT_EQ(info.plane_count, row.plane_count);
            for (std::size_t i = 0; i < 4; ++i) {
                // Entries past the listed planes must equal a default one: code none, 0 bits and
                // divisors of 1.
                auto const expected = i < row.planes.size() ? row.planes[i] : fourcc_plane_info{};
                EXPECT_EQ(info.planes[i].fourcc, expected.fourcc) << "plane " << i;
                EXPECT_EQ(info.planes[i].bits_per_pixel, expected.bits_per_pixel) << "plane " << i;
                EXPECT_EQ(info.planes[i].x_divisor, expected.x_divisor) << "plane " << i;
                EXPECT_EQ(info.planes[i].y_divisor, expected.y_divisor) << "plane " << i;
            }
            // Counts codes with 0 or more bits, which includes MJPG and leaves out the unknown
            // codes and code 0 with their -1.
            known += row.bits >= 0;
        }
    }
    // The total guards against a code being dropped from the rows unnoticed, since the loop checks
    // only what is listed.
    EXPECT_EQ(known, 92u);
}

TEST(ImageTypes, FourccCharactersAndValues)
{
    // The first character is the lowest byte: 'Y' is 0x59, '8' is 0x38 and each '0' is 0x30, so
    // the hexadecimal value reads the text backwards.
    EXPECT_EQ(img::to_uint(fourcc::Y800), 0x30303859u);
    EXPECT_EQ(img::to_uint(fourcc::BGR3), 0x33524742u);
    // The enumerator's name has three characters, but its code ends in a blank.
    EXPECT_EQ(fourcc::Y16, make_fourcc("Y16 "));
    EXPECT_NE(fourcc::Y10P, fourcc::Y10p);
}

} // namespace
