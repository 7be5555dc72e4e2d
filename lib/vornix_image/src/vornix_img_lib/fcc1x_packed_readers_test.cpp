/*
 * Runs the single-sample readers over rows packed by hand and compares the 16-bit, 8-bit and 2 x 2
 * results with known samples. The readers are fetched through the lookup functions, so the path
 * from fourcc to packing to reader is covered as well. Further cases fix the byte order of a
 * block, one sample that straddles two bytes, and the null result for formats without a packing.
 */
#include "vornix_img_lib/fcc1x_packed_readers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using img::make_fourcc;
using namespace img::fcc1x_packed;

// Four 10-bit samples {0x3A5, 0x012, 0x2FF, 0x1C3} and four 12-bit samples {0xABC, 0x123, 0xFFF,
// 0x4D0}, packed by hand in each layout.
struct packed_row {
    std::string_view mono, bayer;
    std::vector<std::uint8_t> bytes;
    std::array<std::uint16_t, 4> expected16; // sample in the top bits
};

// In the Y10P row, 0x3A5 >> 2 gives the first byte 0xE9, and the low pairs 1, 2, 3, 3 combine as 1
// | 2 << 2 | 3 << 4 | 3 << 6 = 0xF9. In the Y1DP row, the low nibbles 0xC and 0x3 share the byte
// 0x3C.
std::vector<packed_row> const rows = {
    {"Y10 ", "BG10", {0xA5, 0x03, 0x12, 0x00, 0xFF, 0x02, 0xC3, 0x01}, {0x3A5 << 6, 0x012 << 6, 0x2FF << 6, 0x1C3 << 6}},
    {"Y10P", "RGAP", {0xE9, 0x04, 0xBF, 0x70, 0xF9}, {0x3A5 << 6, 0x012 << 6, 0x2FF << 6, 0x1C3 << 6}},
    {"Y10p", "GRAp", {0xA5, 0x4B, 0xF0, 0xEF, 0x70}, {0x3A5 << 6, 0x012 << 6, 0x2FF << 6, 0x1C3 << 6}},
    {"Y12 ", "BA12", {0xBC, 0x0A, 0x23, 0x01, 0xFF, 0x0F, 0xD0, 0x04}, {0xABC0, 0x1230, 0xFFF0, 0x4D00}},
    {"Y1DP", "GBDP", {0xAB, 0x12, 0x3C, 0xFF, 0x4D, 0x0F}, {0xABC0, 0x1230, 0xFFF0, 0x4D00}},
    {"Y12P", "BGCP", {0xAB, 0x3C, 0x12, 0xFF, 0x0F, 0x4D}, {0xABC0, 0x1230, 0xFFF0, 0x4D00}},
    {"Y12p", "RGCp", {0xBC, 0x3A, 0x12, 0xFF, 0x0F, 0x4D}, {0xABC0, 0x1230, 0xFFF0, 0x4D00}},
};

TEST(Fcc1xPackedReaders, EveryPackingMonoAndBayerAgainstHandMadeRows)
{
    for (auto const& row : rows) {
        // Mono and Bayer codes of one packing must read the same bytes alike, as the cell order
        // has no effect on where samples lie.
        for (auto code : {row.mono, row.bayer}) {
            SCOPED_TRACE(code);
            auto const fcc = make_fourcc(code);
            auto const read16 = get_fccXX_to_fcc16_func(fcc);
            auto const read8 = get_fccXX_to_fcc8_func(get_fcc1x_pack_info(fcc).pack_type);
            auto const read2x2 = get_by10or12_sample_entries_func(get_fcc1x_pack_info(fcc).pack_type);
            // Fatal assertions, since the loop below calls through these pointers.
            ASSERT_NE(read16, nullptr);
            ASSERT_NE(read8, nullptr);
            ASSERT_NE(read2x2, nullptr);
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(read16(row.bytes.data(), x), row.expected16[x]) << "pixel " << x;
                // The high byte of the 16-bit form is the 8-bit form: 0x3A5 << 6 is 0xE940, and
                // its high byte is 0xE9.
                EXPECT_EQ(read8(row.bytes.data(), x), row.expected16[x] >> 8) << "pixel " << x;
            }
            // Row and next row: the same row read at x = 2 and x = 0.
            std::uint32_t const block = read2x2(row.bytes.data(), row.bytes.data(), 2);
            std::uint32_t const expected = std::uint32_t(row.expected16[2] >> 8) |
                                           (std::uint32_t(row.expected16[3] >> 8) << 8) |
                                           (std::uint32_t(row.expected16[2] >> 8) << 16) |
                                           (std::uint32_t(row.expected16[3] >> 8) << 24);
            EXPECT_EQ(block, expected);
        }
    }
}

TEST(Fcc1xPackedReaders, TwoByTwoBlockOrdersRowThenNextRow)
{
    std::uint8_t const top[] = {0x10, 0x00, 0x20, 0x00}; // "Y12 ": 0x010, 0x020
    std::uint8_t const bottom[] = {0x30, 0x00, 0x40, 0x00};
    auto const read2x2 = get_by10or12_sample_entries_func(fcc12);
    // Each sample loses its low four bits, so 0x010 becomes 0x01; the pixel at (row, x) lands in
    // the lowest byte.
    EXPECT_EQ(read2x2(top, bottom, 0), 0x04030201u);
}

TEST(Fcc1xPackedReaders, SpackedPixelOneTakesHighNibbleAndNextByte)
{
    std::uint8_t const group[] = {0x00, 0xA7, 0x5C, 0x00, 0x00};
    // Pixel 1 occupies bits 10 to 19 of the stream, and its top eight are bits 12 to 19: 0xA from
    // byte 1 below 0xC from byte 2, giving 0xCA. The mask drops the 5 that the shift moves past
    // bit 7.
    EXPECT_EQ(fcc1x_packed_internal::calc_fcc10_spacked_to_fcc8(group, 1), (0xA7 >> 4) | ((0x5C << 4) & 0xFF));
}

TEST(Fcc1xPackedReaders, FormatsWithoutPackingHaveNoReader)
{
    for (auto code : {"BA81", "BG16", "Y800", "Y16 ", "BGR4", "PWL2"})
        EXPECT_EQ(get_fccXX_to_fcc16_func(make_fourcc(code)), nullptr) << code;
    EXPECT_EQ(get_fccXX_to_fcc8_func(none), nullptr);
    EXPECT_EQ(get_by10or12_sample_entries_func(none), nullptr);
}

} // namespace
