#include "vornix_img_lib/overlay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using img::fourcc;
using img_lib::overlay::overlay_parameters;
using img_lib::overlay::render_text;

constexpr std::uint32_t red = 0xFF0000FF, white = 0xFFFFFFFF, green = 0xFF00FF00;
constexpr std::uint8_t L_red = 76, L_white = 255;

// A packed image with guard bytes on both sides of its memory to catch writes outside it.
struct canvas {
    static constexpr std::size_t guard = 64;
    std::vector<std::uint8_t> memory;
    img::img_descriptor desc;

    canvas(fourcc code, img::dim size, std::uint8_t fill = 0)
    {
        auto const type = img::make_img_type(code, size);
        memory.assign(std::size_t(type.buffer_length) + 2 * guard, fill);
        desc = img::make_img_desc_from_linear_memory(type, memory.data() + guard);
    }
    std::uint8_t* line(int y) const { return desc.planes[0].data + std::ptrdiff_t(y) * desc.planes[0].pitch; }
    std::uint8_t at(int y, int x) const { return line(y)[x]; }
    bool guards_untouched(std::uint8_t fill = 0) const
    {
        for (std::size_t i = 0; i < guard; ++i)
            if (memory[i] != fill || memory[memory.size() - 1 - i] != fill)
                return false;
        return true;
    }
    std::vector<std::uint8_t> pixels() const
    {
        return {memory.begin() + guard, memory.end() - guard};
    }
};

TEST(Overlay, TwoGlyphsInAMonoImage)
{
    canvas image(fourcc::Y800, {40, 14});
    render_text(image.desc, {1, 1}, 1, "A!", {red, white});

    // Glyph rows of "A" and "!" from the top.
    std::uint8_t const a[8] = {0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00};
    std::uint8_t const excl[8] = {0x30, 0x78, 0x78, 0x30, 0x30, 0x00, 0x30, 0x00};
    for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 40; ++x) {
            std::uint8_t expected = 0;
            if (y >= 1 && y <= 10 && x >= 1 && x <= 19) {
                expected = L_white;
                int const row = y - 2, col = x - 2;
                if (row >= 0 && row < 8 && col >= 0 && col < 18 && col % 9 != 8) {
                    std::uint8_t const bits = (col < 9 ? a : excl)[row];
                    if (bits & (0x80 >> (col % 9)))
                        expected = L_red;
                }
            }
            ASSERT_EQ(image.at(y, x), expected) << "line " << y << " column " << x;
        }
    }
    // Line 2 as written out: background, "A" row 0x30, background, then "!" row 0x30.
    std::vector<std::uint8_t> const line2(image.line(2) + 1, image.line(2) + 12);
    EXPECT_EQ(line2, (std::vector<std::uint8_t>{255, 255, 255, 76, 76, 255, 255, 255, 255, 255, 255}));
}

// Reference glyphs of the 8 x 8 code page 437 font, row by row from the top, bit 7 leftmost.
TEST(Overlay, ReferenceGlyphs)
{
    struct glyph {
        std::uint8_t code;
        std::uint8_t rows[8];
    };
    glyph const glyphs[] = {
        {'A', {0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00}},
        {'0', {0x7C, 0xC6, 0xCE, 0xDE, 0xF6, 0xE6, 0x7C, 0x00}},
        {'g', {0x00, 0x00, 0x76, 0xCC, 0xCC, 0x7C, 0x0C, 0xF8}},
        {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {0xDB, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    constexpr std::uint32_t opaque_black = 0xFF000000;
    for (auto const& g : glyphs) {
        canvas image(fourcc::Y800, {10, 10}, 0x80);
        render_text(image.desc, {0, 0}, 1, std::string(1, char(g.code)), {white, opaque_black});
        for (int row = 0; row < 8; ++row) {
            std::uint8_t drawn = 0;
            for (int bit = 0; bit < 8; ++bit) {
                std::uint8_t const v = image.at(1 + row, 1 + bit);
                ASSERT_TRUE(v == L_white || v == 0) << "glyph " << int(g.code) << " row " << row;
                if (v == L_white)
                    drawn |= std::uint8_t(0x80 >> bit);
            }
            EXPECT_EQ(drawn, g.rows[row]) << "glyph " << int(g.code) << " row " << row;
        }
    }
}

// The luma is a chain of fused multiply-adds in single precision. For this colour the fused chain
// gives exactly 76, while rounding each product first (or computing in double) lands just below.
TEST(Overlay, LumaIsAFusedMultiplyAddChain)
{
    constexpr std::uint32_t colour = 0xFF077A0C; // red 12, green 122, blue 7
    canvas image(fourcc::Y800, {10, 10});
    render_text(image.desc, {0, 0}, 1, "\xDB", {colour, 0});
    EXPECT_EQ(image.at(1, 1), 76);
    EXPECT_EQ(image.at(8, 8), 76);
}

TEST(Overlay, BlockIsCutAtTheRightAndBottomEdges)
{
    canvas image(fourcc::Y800, {24, 12});
    render_text(image.desc, {5, 3}, 2, "AB", {red, white});
    EXPECT_TRUE(image.guards_untouched());
    for (int x = 0; x < 24; ++x)
        EXPECT_EQ(image.at(3, x), x >= 5 ? L_white : 0) << x; // the top line reaches the last column
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 24; ++x)
            EXPECT_EQ(image.at(y, x), 0);
    // Column 23 is the first glyph column of "B" (rows FC 66 66 7C ...): set for glyph row 0 only
    // (lines 4 and 5 at scale 2); the last image line shows glyph row 3; no bottom line is drawn.
    for (int y = 4; y < 12; ++y) {
        EXPECT_EQ(image.at(y, 5), L_white) << y;
        EXPECT_EQ(image.at(y, 23), y < 6 ? L_red : L_white) << y;
    }
}

TEST(Overlay, CentringAndTheLastLine)
{
    canvas image(fourcc::Y800, {30, 14});
    render_text(image.desc, {-1, -1}, 1, "A", {red, white});
    // A 10 x 10 block centred at (10, 2).
    EXPECT_EQ(image.at(2, 10), L_white);
    EXPECT_EQ(image.at(11, 19), L_white);
    EXPECT_EQ(image.at(2, 9), 0);
    EXPECT_EQ(image.at(1, 10), 0);
    EXPECT_EQ(image.at(11, 20), 0);
    EXPECT_EQ(image.at(12, 19), 0);

    // A block wider than the image is placed at column 0.
    canvas narrow(fourcc::Y800, {8, 12});
    render_text(narrow.desc, {-1, 0}, 1, "A", {red, white});
    EXPECT_EQ(narrow.at(0, 0), L_white);
    EXPECT_TRUE(narrow.guards_untouched());

    // On the last line only the top line of the box is drawn.
    canvas last(fourcc::Y800, {12, 4});
    render_text(last.desc, {0, 3}, 1, "A", {red, white});
    for (int x = 0; x < 12; ++x)
        EXPECT_EQ(last.at(3, x), x < 10 ? L_white : 0);
    EXPECT_EQ(last.at(2, 0), 0);
}

TEST(Overlay, NegativePositionsAreClipped)
{
    // Drawing at (-3, -2) shows the same pixels as the part of the block from (3, 2) on.
    canvas clipped(fourcc::Y800, {12, 8}), whole(fourcc::Y800, {15, 10});
    render_text(clipped.desc, {-3, -2}, 1, "Ag", {red, white});
    render_text(whole.desc, {0, 0}, 1, "Ag", {red, white});
    EXPECT_TRUE(clipped.guards_untouched());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(clipped.at(y, x), whole.at(y + 2, x + 3)) << y << "," << x;

    // A block entirely above or left of the image draws nothing.
    canvas outside(fourcc::BGR3, {20, 20});
    render_text(outside.desc, {-100, 0}, 1, "Ag", {red, white});
    render_text(outside.desc, {0, -50}, 2, "Ag", {red, white});
    EXPECT_EQ(outside.memory, std::vector<std::uint8_t>(outside.memory.size(), 0));
}

TEST(Overlay, TransparentLayers)
{
    canvas text_only(fourcc::Y800, {12, 12}, 7);
    render_text(text_only.desc, {0, 0}, 1, "A", {red, 0x00FFFFFF});
    canvas box_only(fourcc::Y800, {12, 12}, 7);
    render_text(box_only.desc, {0, 0}, 1, "A", {0x000000FF, white});
    canvas both(fourcc::Y800, {12, 12}, 7);
    render_text(both.desc, {0, 0}, 1, "A", {red, white});
    int glyph_pixels = 0;
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) {
            bool const is_text = both.at(y, x) == L_red;
            glyph_pixels += is_text;
            EXPECT_EQ(text_only.at(y, x), is_text ? L_red : 7) << y << "," << x;
            EXPECT_EQ(box_only.at(y, x), is_text ? 7 : both.at(y, x)) << y << "," << x;
        }
    }
    EXPECT_EQ(glyph_pixels, 28); // the set bits of "A"
}

TEST(Overlay, ColourBytesOfTheRgbLayouts)
{
    constexpr std::uint32_t colour = 0xFF123456; // alpha FF, blue 12, green 34, red 56
    for (auto const& [code, bytes] : {std::pair{fourcc::BGR3, std::vector<std::uint8_t>{0x12, 0x34, 0x56}},
                                      std::pair{fourcc::BGR4, std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0xFF}},
                                      std::pair{fourcc::RGB6, std::vector<std::uint8_t>{0x00, 0x12, 0x00, 0x34, 0x00,
                                                                                        0x56, 0xFF, 0xFF}}}) {
        canvas image(code, {12, 10});
        render_text(image.desc, {0, 0}, 1, "A", {red, colour});
        std::vector<std::uint8_t> const first(image.line(0), image.line(0) + bytes.size());
        EXPECT_EQ(first, bytes) << img::to_uint(code);
    }
}

TEST(Overlay, PackedFormatsKeepTheBitsOfOtherPixels)
{
    // Y12P, transparent background: text pixels at even columns leave the odd neighbour's bits.
    canvas image(fourcc::Y12P, {16, 10}, 0xFF);
    render_text(image.desc, {0, 0}, 1, "\xDB", {red, 0}); // a full block: every glyph pixel is text
    // Glyph line 1: pixel 0 is the transparent left column, pixels 1 to 8 text, pixel 9 the
    // transparent column after the glyph.
    auto const* pair0 = image.line(1); // pixels 0 and 1
    EXPECT_EQ(pair0[0], 0xFF);
    EXPECT_EQ(pair0[1], 0x0F); // pixel 1's high nibble cleared, pixel 0's low nibble kept
    EXPECT_EQ(pair0[2], L_red);
    auto const* pair4 = image.line(1) + 12; // pixels 8 and 9
    EXPECT_EQ(pair4[0], L_red);
    EXPECT_EQ(pair4[1], 0xF0); // pixel 8's low nibble cleared, pixel 9's high nibble kept
    EXPECT_EQ(pair4[2], 0xFF);
    EXPECT_TRUE(image.guards_untouched(0xFF));

    // A packed line whose width is not a whole group: the partial group at the end is not written.
    canvas partial(fourcc::Y10P, {6, 10}, 0xFF);
    render_text(partial.desc, {0, 0}, 1, "\xDB", {red, white});
    EXPECT_TRUE(partial.guards_untouched(0xFF));
    EXPECT_EQ(partial.desc.planes[0].pitch, 7);
    EXPECT_EQ(partial.at(0, 3), L_white);
    EXPECT_EQ(partial.at(0, 5), 0xFF);
}

TEST(Overlay, YuvGroupTakesTheChromaOfItsLastWrittenPixel)
{
    canvas image(fourcc::YUY2, {16, 10}, 0x33);
    render_text(image.desc, {3, 0}, 1, "A", {red, white});
    auto const* pair = image.line(0) + 4; // pixels 2 and 3: only pixel 3 is in the block
    EXPECT_EQ(pair[0], 0x33);
    EXPECT_EQ(pair[1], 128); // white: U 128
    EXPECT_EQ(pair[2], 254); //        Y 254
    EXPECT_EQ(pair[3], 128); //        V 128
    // Glyph line 1: pixels 6 and 7 are red text, pixel 5 background: pair (6, 7) is red.
    auto const* red_pair = image.line(1) + 12;
    EXPECT_EQ(red_pair[0], 75);
    EXPECT_EQ(red_pair[1], 84);
    EXPECT_EQ(red_pair[2], 75);
    EXPECT_EQ(red_pair[3], 255);
}

TEST(Overlay, NothingIsDrawnForInvalidArguments)
{
    for (auto code : {fourcc::Y800, fourcc::RAW1, fourcc::MONf, fourcc::BGf0, fourcc::HSV3, fourcc::PWL2,
                      fourcc::P180, fourcc::MJPG, fourcc::YUfp}) {
        canvas image(code, {20, 12});
        bool const drawable = code == fourcc::Y800;
        render_text(image.desc, {0, 0}, 0, "A", {red, white});
        render_text(image.desc, {0, 0}, 1, "", {red, white});
        render_text(image.desc, {20, 0}, 1, "A", {red, white});
        render_text(image.desc, {0, 12}, 1, "A", {red, white});
        if (drawable) {
            EXPECT_EQ(image.memory, std::vector<std::uint8_t>(image.memory.size(), 0));
        }
        render_text(image.desc, {0, 0}, 1, "A", {red, white});
        EXPECT_EQ(image.memory == std::vector<std::uint8_t>(image.memory.size(), 0), !drawable)
            << img::to_uint(code);
    }
}

struct golden_entry {
    fourcc code;
    std::vector<std::string> lines;
};

std::vector<golden_entry> const golden = {
#include "vornix_img_lib/overlay_test_golden.inc"
};

std::string hex(std::uint8_t const* data, int count)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

TEST(Overlay, GoldenDumpOfEveryPixelLayout)
{
    ASSERT_EQ(golden.size(), 16u);
    for (auto const& entry : golden) {
        SCOPED_TRACE(img::to_uint(entry.code));
        canvas image(entry.code, {16, 11}, 0xA5);
        render_text(image.desc, {3, 0}, 1, "Ag", {red, green});
        EXPECT_TRUE(image.guards_untouched(0xA5));
        ASSERT_EQ(entry.lines.size(), 11u);
        for (int y = 0; y < 11; ++y)
            EXPECT_EQ(hex(image.line(y), image.desc.planes[0].pitch), entry.lines[y]) << "line " << y;
    }
}

TEST(Overlay, FormatsSharingALayoutDrawAlike)
{
    std::vector<std::pair<fourcc, fourcc>> const same = {
        {fourcc::BA81, fourcc::Y800}, {fourcc::GBRG, fourcc::Y800}, {fourcc::BA16, fourcc::Y16},
        {fourcc::RG12, fourcc::Y12},  {fourcc::BG10, fourcc::Y10},  {fourcc::RGAP, fourcc::Y10P},
        {fourcc::GRAp, fourcc::Y10p}, {fourcc::BGCP, fourcc::Y12P}, {fourcc::GBDP, fourcc::Y1DP},
        {fourcc::RGCp, fourcc::Y12p},
    };
    for (auto const& [code, layout] : same) {
        canvas a(code, {16, 11}, 0xA5), b(layout, {16, 11}, 0xA5);
        render_text(a.desc, {3, 0}, 1, "Ag", {red, green});
        render_text(b.desc, {3, 0}, 1, "Ag", {red, green});
        EXPECT_EQ(a.memory, b.memory) << img::to_uint(code);
    }

    // Planar formats receive the luma in plane 0 only.
    for (auto const& [code, layout] : {std::pair{fourcc::I420, fourcc::Y800}, std::pair{fourcc::YU8p, fourcc::Y800},
                                       std::pair{fourcc::SGB6, fourcc::Y800}, std::pair{fourcc::YUGp, fourcc::Y16}}) {
        canvas planar(code, {16, 12}, 0xA5), plane(layout, {16, 12}, 0xA5);
        render_text(planar.desc, {3, 1}, 1, "Ag", {red, green});
        render_text(plane.desc, {3, 1}, 1, "Ag", {red, green});
        auto const plane_bytes = plane.pixels();
        auto const planar_bytes = planar.pixels();
        EXPECT_TRUE(std::equal(plane_bytes.begin(), plane_bytes.end(), planar_bytes.begin())) << img::to_uint(code);
        EXPECT_TRUE(std::all_of(planar_bytes.begin() + std::ptrdiff_t(plane_bytes.size()), planar_bytes.end(),
                                [](std::uint8_t v) { return v == 0xA5; }));
    }
}

TEST(Overlay, ScaleWidensEveryGlyphBit)
{
    canvas image(fourcc::Y800, {40, 20});
    render_text(image.desc, {0, 0}, 2, "\xDB", {red, white}); // 18 x 18 block, glyph 16 x 16
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            std::uint8_t expected = 0;
            if (y < 18 && x < 18)
                expected = (y >= 1 && y <= 16 && x >= 1 && x <= 16) ? L_red : L_white;
            ASSERT_EQ(image.at(y, x), expected) << y << "," << x;
        }
    }
}

} // namespace
