// The renderer against a per-pixel model of the pattern written from its definitions: v, c, the
// selector and the channels per pixel, the Bayer site by cell letters, and each family's bytes from
// its samples (packed bits laid out by a bit writer). Every buffer carries guard bytes so that a
// byte written past a line's whole groups shows.

#include "generate_images/internal_image_generate.h"
#include "virtual_camera/transform/pattern_gen.h"

#include "vornix_img_lib/pfnc_mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using VirtualCamera::GenerateImages::expected_color_at;
using VirtualCamera::GenerateImages::expected_raw_at;
using VirtualCamera::GenerateImages::fill_buffer;
using bytes = std::vector<std::uint8_t>;

// A nonzero filler, so that a stray zero, which many layouts write, still shows as a change.
constexpr std::uint8_t guard = 0xA5;

// The model's own list of layouts, kept apart from the renderer's enum so that the tests do not
// take over a wrong assignment made there.
enum class family { mono8, bayer8, p10, p12, packed12, b16, bgr8, bgra8, bgra16, yuv422, cbyycryy, yyuyyv,
                    adi_mono8, adi_mono16, adi_rgb8, adi_rgb16 };

// One device format as the tests expect it. The table below repeats the renderer's codes by hand,
// so a format added there has to be added here as well, along with the count in the refusal test.
struct format_case {
    char const* name;
    unsigned int code;
    family fam;
    char const* cell; // Bayer site letters at (even x, even y), (odd, even), (even, odd), (odd, odd)
    // The smallest run of pixels that ends on a byte boundary, and its size in bytes: four 10-bit
    // samples are 40 bits, hence 4 and 5. Widths are cut down to multiples of it.
    int group_pixels;
    int group_bytes;
};

// clang-format off
format_case const formats[] = {
    {"Mono8", 0x01080001, family::mono8, "", 1, 1},
    {"PolarizedMono8", 0x8108000A, family::mono8, "", 1, 1},
    {"BayerRG8", 0x01080009, family::bayer8, "RGGB", 1, 1},
    {"BayerGR8", 0x01080008, family::bayer8, "GRBG", 1, 1},
    {"BayerGB8", 0x0108000A, family::bayer8, "GBRG", 1, 1},
    {"BayerBG8", 0x0108000B, family::bayer8, "BGGR", 1, 1},
    {"PolarizedBayerBG8", 0x8108000D, family::bayer8, "BGGR", 1, 1},
    {"Mono10p", 0x010A0046, family::p10, "", 4, 5},
    {"BayerRG10p", 0x010A0058, family::p10, "RGGB", 4, 5},
    {"BayerGR10p", 0x010A0056, family::p10, "GRBG", 4, 5},
    {"BayerGB10p", 0x010A0054, family::p10, "GBRG", 4, 5},
    {"BayerBG10p", 0x010A0052, family::p10, "BGGR", 4, 5},
    {"Mono12p", 0x010C0047, family::p12, "", 2, 3},
    {"PolarizedMono12p", 0x810C000B, family::p12, "", 2, 3},
    {"BayerRG12p", 0x010C0059, family::p12, "RGGB", 2, 3},
    {"BayerGR12p", 0x010C0057, family::p12, "GRBG", 2, 3},
    {"BayerGB12p", 0x010C0055, family::p12, "GBRG", 2, 3},
    {"BayerBG12p", 0x010C0053, family::p12, "BGGR", 2, 3},
    {"PolarizedBayerBG12p", 0x810C000E, family::p12, "BGGR", 2, 3},
    {"Mono12Packed", 0x010C0006, family::packed12, "", 2, 3},
    {"PolarizedMono12Packed", 0x810C0010, family::packed12, "", 2, 3},
    {"BayerRG12Packed", 0x010C002B, family::packed12, "RGGB", 2, 3},
    {"BayerGR12Packed", 0x010C002A, family::packed12, "GRBG", 2, 3},
    {"BayerGB12Packed", 0x010C002C, family::packed12, "GBRG", 2, 3},
    {"BayerBG12Packed", 0x010C002D, family::packed12, "BGGR", 2, 3},
    {"PolarizedBayerBG12Packed", 0x810C0011, family::packed12, "BGGR", 2, 3},
    {"Mono16", 0x01100007, family::b16, "", 1, 2},
    {"PolarizedMono16", 0x8110000C, family::b16, "", 1, 2},
    {"BayerRG16", 0x0110002F, family::b16, "RGGB", 1, 2},
    {"BayerGR16", 0x0110002E, family::b16, "GRBG", 1, 2},
    {"BayerGB16", 0x01100030, family::b16, "GBRG", 1, 2},
    {"BayerBG16", 0x01100031, family::b16, "BGGR", 1, 2},
    {"PolarizedBayerBG16", 0x8110000F, family::b16, "BGGR", 1, 2},
    {"BGR8", 0x02180015, family::bgr8, "", 1, 3},
    {"BGRa8", 0x02200017, family::bgra8, "", 1, 4},
    {"BGRa16", 0x02400051, family::bgra16, "", 1, 8},
    {"YUV422_8", 0x02100032, family::yuv422, "", 2, 4},
    {"YCbCr422_8", 0x0210003B, family::yuv422, "", 2, 4},
    {"YCbCr411_8_CbYYCrYY", 0x020C003C, family::cbyycryy, "", 4, 6},
    {"YUV411_8_YYUYYV", 0x020C005A, family::yyuyyv, "", 4, 6},
    {"PolarizedADIMono8", 0x82200100, family::adi_mono8, "", 1, 4},
    {"PolarizedADIMono16", 0x82400101, family::adi_mono16, "", 1, 8},
    {"PolarizedADIRGB8", 0x82400102, family::adi_rgb8, "", 1, 8},
    {"PolarizedADIRGB16", 0x82800103, family::adi_rgb16, "", 1, 16},
};
// clang-format on

format_case const& format_named(std::string const& name)
{
    // The result is dereferenced unchecked, so the name has to be one from the table.
    return *std::find_if(std::begin(formats), std::end(formats), [&](auto const& f) { return f.name == name; });
}

// ---- the model -------------------------------------------------------------------------------

struct pixel {
    // The ramp value, its low eight bits and the three channels, each of which is either c or 0.
    int v, c, r, g, b;
};

pixel model_pixel(int x, int y, unsigned long long frame)
{
    std::uint32_t const wrapped = std::uint32_t(std::uint64_t(x) + std::uint64_t(y) + 4 * frame);
    int const v = int(std::int32_t(wrapped));
    int const c = v & 0xFF;
    // Division truncates toward zero, so v = -1 gives selector 0 and black, while v = -257 gives
    // -1 with all bits set and so white.
    int const s = v / 256;
    return {v, c, (s & 1) ? c : 0, (s & 2) ? c : 0, (s & 4) ? c : 0};
}

int model_sample(format_case const& f, int x, int y, unsigned long long frame)
{
    pixel const p = model_pixel(x, y, frame);
    if (f.cell[0] == '\0')
        return p.c;
    switch (f.cell[(y % 2) * 2 + (x % 2)]) {
    case 'R': return p.r;
    case 'G': return p.g;
    default: return p.b;
    }
}

struct model_yuv {
    int y, u, v;
};

model_yuv model_yuv_at(int x, int y, unsigned long long frame)
{
    pixel const p = model_pixel(x, y, frame);
    auto const clamp = [](int value) { return std::clamp(value, 0, 255); };
    // At v = 300 red is 44 and the rest 0, giving 13, 120 and 150. Only chroma is clamped, as luma
    // stays within 0 to 254.
    return {(76 * p.r + 150 * p.g + 29 * p.b) >> 8, clamp((131 * p.b - 44 * p.r - 86 * p.g + 32768) >> 8),
            clamp((131 * p.r - 109 * p.g - 21 * p.b + 32768) >> 8)};
}

// Samples of `bits` bits each, the first in the lowest bits of the first byte.
bytes pack_lowest_bit_first(std::vector<int> const& samples, int bits)
{
    // The groups passed in fill whole bytes, 4 x 10 or 2 x 12 bits; bits beyond a whole byte would
    // have no room in the result.
    bytes out(samples.size() * bits / 8, 0);
    for (std::size_t i = 0; i < samples.size(); ++i)
        for (int bit = 0; bit < bits; ++bit)
            if ((samples[i] >> bit) & 1) {
                // Bits are numbered through all samples: bit 0 of the second 10-bit sample is
                // number 10 and lands in byte 1 at bit 2.
                std::size_t const at = i * bits + bit;
                out[at / 8] |= std::uint8_t(1 << (at % 8));
            }
    return out;
}

// Appends the low byte first, so 0x1200 becomes 00 12. The value has to lie between 0 and 65535.
void push16(bytes& out, int value)
{
    out.push_back(std::uint8_t(value & 0xFF));
    out.push_back(std::uint8_t(value >> 8));
}

// The bytes of the group (or pixel) starting at column x.
bytes model_group(format_case const& f, int x, int y, unsigned long long frame)
{
    std::vector<int> s;
    // Collected for every family, though only the mono and Bayer ones read them; Bayer sites
    // follow the true column x + i, not the place within the group.
    for (int i = 0; i < f.group_pixels; ++i)
        s.push_back(model_sample(f, x + i, y, frame));
    // One pixel is enough here, because the families that use p or a have a single pixel per
    // group.
    pixel const p = model_pixel(x, y, frame);
    int const a = (2 * p.c) & 0xFF;
    bytes out;
    switch (f.fam) {
    case family::mono8:
    case family::bayer8: return {std::uint8_t(s[0])};
    case family::p10:
        // Scaling comes before packing, since the bit writer copies the low bits as they are.
        for (int& v : s)
            v *= 4;
        return pack_lowest_bit_first(s, 10);
    case family::p12:
        for (int& v : s)
            v = v * 16 + 15;
        return pack_lowest_bit_first(s, 12);
    case family::packed12: {
        int const p0 = s[0] * 16, p1 = s[1] * 16;
        return {std::uint8_t(p0 >> 4), std::uint8_t((p0 & 15) | ((p1 & 15) << 4)), std::uint8_t(p1 >> 4)};
    }
    case family::b16: push16(out, s[0] * 256); return out;
    case family::bgr8: return {std::uint8_t(p.b), std::uint8_t(p.g), std::uint8_t(p.r)};
    case family::bgra8: return {std::uint8_t(p.b), std::uint8_t(p.g), std::uint8_t(p.r), 255};
    case family::bgra16:
        // The last word is 65535 and not 255 x 256, so its low byte is 0xFF, unlike those of the
        // colours.
        for (int v : {p.b * 256, p.g * 256, p.r * 256, 65535})
            push16(out, v);
        return out;
    case family::adi_mono8: return {std::uint8_t(a), std::uint8_t(p.b), std::uint8_t(p.g), 0};
    case family::adi_mono16:
        for (int v : {a, p.b, p.g, 0})
            push16(out, v * 256);
        return out;
    case family::adi_rgb8:
        return {std::uint8_t(a), std::uint8_t(p.b), std::uint8_t(p.g), std::uint8_t(p.r),
                std::uint8_t(p.b), std::uint8_t(p.g), std::uint8_t(p.r), 0};
    case family::adi_rgb16:
        for (int v : {a, p.b, p.g, p.r, p.b, p.g, p.r, 0})
            push16(out, v * 256);
        return out;
    case family::yuv422:
    case family::cbyycryy:
    case family::yyuyyv: {
        std::vector<model_yuv> q;
        int u = 0, v = 0;
        for (int i = 0; i < f.group_pixels; ++i) {
            q.push_back(model_yuv_at(x + i, y, frame));
            u += q.back().u;
            v += q.back().v;
        }
        // The shift divides by the number of pixels: 2 for a pair, 4 for a group of four. The sum
        // is taken first, so the mean is rounded down only once.
        int const shift = f.group_pixels == 2 ? 1 : 2;
        auto const Y = [&](int i) { return std::uint8_t(q[i].y); };
        std::uint8_t const U = std::uint8_t(u >> shift), V = std::uint8_t(v >> shift);
        if (f.fam == family::yuv422)
            return {Y(0), U, Y(1), V};
        if (f.fam == family::cbyycryy)
            return {U, Y(0), Y(1), V, Y(2), Y(3)};
        return {Y(0), Y(1), U, Y(2), Y(3), V};
    }
    }
    return out;
}

// Dividing first drops the incomplete group: seven 10-bit pixels give 7 / 4 x 5 = 5 bytes.
int whole_groups_bytes(format_case const& f, int width) { return width / f.group_pixels * f.group_bytes; }

// The guard-filled buffer with every whole group of every line written.
bytes model_image(format_case const& f, int width, int height, int pitch, unsigned long long frame)
{
    // The 16 extra bytes catch writes past the last line, and the padding between lines catches
    // those past a line's end.
    bytes image(std::size_t(pitch) * height + 16, guard);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x + f.group_pixels <= width; x += f.group_pixels) {
            bytes const group = model_group(f, x, y, frame);
            std::copy(group.begin(), group.end(), image.begin() + std::ptrdiff_t(y) * pitch +
                                                      x / f.group_pixels * f.group_bytes);
        }
    return image;
}

constexpr unsigned long long test_frames[] = {0, 1, 77, (1ull << 29) - 1, (1ull << 30) - 300, (1ull << 30) - 1};

// ---- fill_buffer -----------------------------------------------------------------------------

TEST(FillBuffer, EveryFormatMatchesThePatternModelWithLinePaddingUntouched)
{
    // Widths 0 to 7 leave incomplete groups in every packed family; 2100 crosses all eight bands.
    for (auto const& f : formats)
        for (int width : {0, 1, 2, 3, 4, 5, 6, 7, 20, 2100})
            for (unsigned long long frame : test_frames) {
                int const height = 3;
                // Rounds up to the bytes the full width would take and adds 5 of padding. Seven
                // 10-bit pixels take 9 bytes, so the pitch is 14; the renderer may write 5 of
                // them, and the other 9 must remain guard bytes.
                int const pitch = (width * f.group_bytes + f.group_pixels - 1) / f.group_pixels + 5;
                bytes image(std::size_t(pitch) * height + 16, guard);
                auto const result = fill_buffer(image.data(), width, height, pitch, f.code, frame);
                EXPECT_EQ(result, std::int64_t(pitch) * height);
                bytes const expected = model_image(f, width, height, pitch, frame);
                ASSERT_EQ(image, expected) << f.name << " width " << width << " frame " << frame;
            }
}

TEST(FillBuffer, DescriptorFormTakesTheFourccsPfncCode)
{
    for (auto const& f : formats) {
        // The code is turned into a fourcc here and back inside fill_buffer, so both directions of
        // the mapping have to agree on a format with the same layout.
        img::fourcc const code = img_lib::pfnc::pfnc_to_fourcc(f.code);
        ASSERT_NE(code, img::fourcc::none) << f.name;
        // Twelve pixels are whole groups in each family, so the 3 bytes added to the pitch are all
        // padding.
        int const width = 12, height = 4, pitch = whole_groups_bytes(f, width) + 3;
        bytes image(std::size_t(pitch) * height + 16, guard);
        img::img_descriptor desc;
        desc.fourcc = code;
        desc.dim = {width, height};
        desc.buffer_length = pitch * height;
        desc.planes[0] = {image.data(), pitch};
        EXPECT_EQ(fill_buffer(desc, 77), std::int64_t(pitch) * height) << f.name;
        EXPECT_EQ(image, model_image(f, width, height, pitch, 77)) << f.name;
    }
}

TEST(FillBuffer, NextFrameIsThePatternMovedFourPixelsLeft)
{
    for (auto const& f : formats) {
        int const width = 16, height = 4;
        // Both images use the pitch of the wider one, so a line starts at the same offset in each
        // and only the shift differs.
        int const pitch = whole_groups_bytes(f, width + 4);
        // Four pixels are a whole number of groups for group sizes 1, 2 and 4 and keep the Bayer
        // column parity; a shift by one pixel would allow no such byte comparison.
        int const shift_bytes = whole_groups_bytes(f, 4);
        // The last pair goes from -8 to -4 at column 0, so the move is also checked where the ramp
        // passes zero.
        for (unsigned long long frame : {0ull, 76ull, (1ull << 30) - 2}) {
            bytes now(std::size_t(pitch) * height), next(std::size_t(pitch) * height);
            // Rendered four pixels wider, so that the columns that move in at the right edge of
            // the next frame are already there.
            fill_buffer(now.data(), width + 4, height, pitch, f.code, frame);
            fill_buffer(next.data(), width, height, pitch, f.code, frame + 1);
            for (int y = 0; y < height; ++y)
                ASSERT_TRUE(std::equal(next.begin() + y * pitch, next.begin() + y * pitch + whole_groups_bytes(f, width),
                                       now.begin() + y * pitch + shift_bytes))
                    << f.name << " frame " << frame << " line " << y;
        }
    }
}

// x has to be a multiple of the format's group size, since the offset is computed in whole groups.
struct golden_case {
    char const* format;
    unsigned long long frame;
    int x, y;
    bytes expected; // the group (or pixel) at (x, y)
};

// The bytes are literals and not computed by the model, so a mistake made alike in model and
// renderer would still show here.
TEST(FillBuffer, ReferenceBytes)
{
    // Mono lines with x + y = 0x12 at x = 0 show 0x12, 0x13, 0x14, 0x15 from there.
    golden_case const cases[] = {
        {"Mono8", 0, 0, 0, {0x00}},
        {"Mono12p", 0, 0, 0, {0x0F, 0xF0, 0x01}},
        {"Mono12Packed", 0, 0, 0, {0x00, 0x00, 0x01}},
        {"BGRa8", 0, 0, 0, {0x00, 0x00, 0x00, 0xFF}},
        {"YUV422_8", 0, 0, 0, {0x00, 0x80, 0x00, 0x80}},
        {"Mono8", 0, 255, 0, {0xFF}},
        {"Mono8", 0, 256, 0, {0x00}},
        {"Mono8", 0, 0, 1, {0x01}},
        {"BGR8", 0, 300, 0, {0x00, 0x00, 0x2C}},
        {"BayerRG8", 0, 300, 0, {0x2C}},
        {"BayerRG8", 0, 301, 0, {0x00}},
        {"BGRa16", 0, 300, 0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0xFF, 0xFF}},
        {"PolarizedADIMono8", 0, 300, 0, {0x58, 0x00, 0x00, 0x00}},
        {"YUV422_8", 0, 300, 0, {0x0D, 0x78, 0x0D, 0x96}},
        {"YCbCr411_8_CbYYCrYY", 0, 300, 0, {0x77, 0x0D, 0x0D, 0x97, 0x0D, 0x0D}},
        {"YUV411_8_YYUYYV", 0, 300, 0, {0x0D, 0x0D, 0x77, 0x0D, 0x0D, 0x97}},
        {"Mono10p", 0, 0, 0x12, {0x48, 0x30, 0x01, 0x05, 0x15}},
        {"Mono12p", 0, 0, 0x12, {0x2F, 0xF1, 0x13}},
        {"Mono12Packed", 0, 0, 0x12, {0x12, 0x00, 0x13}},
        {"Mono16", 0, 0, 0x12, {0x00, 0x12}},
        {"BGR8", (1ull << 30) - 1, 3, 0, {0x00, 0x00, 0x00}},
        {"Mono8", (1ull << 30) - 1, 3, 0, {0xFF}},
    };
    for (auto const& g : cases) {
        format_case const& f = format_named(g.format);
        // Four columns from x on hold at least one complete group for each family, and the image
        // ends with the line under test.
        int const width = g.x + 4, height = g.y + 1, pitch = whole_groups_bytes(f, width);
        bytes image(std::size_t(pitch) * height);
        fill_buffer(image.data(), width, height, pitch, f.code, g.frame);
        // For YUV422_8 at x = 300 the offset is 300 / 2 x 4 = 600 bytes into the line.
        auto const at = image.begin() + g.y * pitch + g.x / f.group_pixels * f.group_bytes;
        EXPECT_EQ(bytes(at, at + std::ptrdiff_t(g.expected.size())), g.expected) << g.format << " at " << g.x;
    }
}

TEST(FillBuffer, NothingWrittenForUnknownCodesEmptySizesOrNoMemory)
{
    bytes image(64 * 10, guard);
    bytes const untouched = image;
    // An unlisted code returns 0, whereas an empty width with a known code returns the size; the
    // two cases below tell them apart.
    EXPECT_EQ(fill_buffer(image.data(), 16, 10, 64, 0x02180014 /* RGB8 */, 0), 0);
    EXPECT_EQ(fill_buffer(image.data(), 16, 10, 64, 0, 0), 0);
    // Here the 0 comes from the product 64 x 0, not from a refusal.
    EXPECT_EQ(fill_buffer(image.data(), 16, 0, 64, 0x01080001, 0), 0);
    EXPECT_EQ(fill_buffer(image.data(), 0, 10, 64, 0x01080001, 0), 640);
    // A negative width is treated like an empty one: nothing is written and the result is still 64
    // x 10.
    EXPECT_EQ(fill_buffer(image.data(), -4, 10, 64, 0x02180015, 0), 640);
    EXPECT_EQ(fill_buffer(nullptr, 16, 10, 64, 0x01080001, 0), 0);
    img::img_descriptor no_pfnc;
    // The descriptor has memory and a size, so the 0 expected below can come only from its fourcc.
    no_pfnc.fourcc = img::make_fourcc("RGB3");
    no_pfnc.dim = {16, 10};
    no_pfnc.planes[0] = {image.data(), 64};
    EXPECT_EQ(fill_buffer(no_pfnc, 0), 0);
    // One comparison at the end covers all calls above, as they share the same buffer.
    EXPECT_EQ(image, untouched);
}

// ---- single-pixel queries --------------------------------------------------------------------

TEST(ExpectedValues, AgreeWithThePatternModel)
{
    for (unsigned long long frame : test_frames)
        for (int y : {0, 1, 5})
            for (int x = 0; x < 2100; x += 7) {
                pixel const p = model_pixel(x, y, frame);
                ASSERT_EQ(expected_color_at(x, y, frame), std::uint32_t(p.r << 16 | p.g << 8 | p.b))
                    << x << "," << y << " frame " << frame;
                for (auto const& f : formats) {
                    // Selects the formats expected_raw_at answers; it throws for the others, which
                    // would end this test.
                    bool const raw = (f.code & 0x80000000u) == 0 &&
                                     (f.fam == family::mono8 || f.fam == family::bayer8 || f.fam == family::p10 ||
                                      f.fam == family::p12 || f.fam == family::packed12 || f.fam == family::b16);
                    if (raw) {
                        ASSERT_EQ(expected_raw_at(x, y, frame, f.code), model_sample(f, x, y, frame)) << f.name;
                    }
                }
            }
    EXPECT_EQ(expected_color_at(300, 0, 0), 0x002C0000u);
}

TEST(ExpectedValues, RawQueryRefusesColourAndPolarizedCodes)
{
    int refused = 0;
    for (auto const& f : formats) {
        try {
            (void)expected_raw_at(0, 0, 0, f.code);
        } catch (char const* text) {
            EXPECT_STREQ(text, "Invalid argument");
            ++refused;
        }
    }
    // 25 codes are answered: 5 mono and 20 Bayer. The 19 refused are 8 polarized mono or Bayer
    // formats and 11 colour, YUV or ADI ones. Adding a format changes 44, and 25 as well if it is
    // answered.
    EXPECT_EQ(refused, 44 - 25);
    EXPECT_THROW((void)expected_raw_at(0, 0, 0, 0x02180014), char const*);
    // A blue site of BayerBG16 in the blue band (bit 2 of the selector): the 8-bit value, not x 256.
    EXPECT_EQ(expected_raw_at(1024 + 10, 0, 0, format_named("BayerBG16").code), 10);
}

// ---- the BGR24 rendering ---------------------------------------------------------------------

TEST(GenerateBGR24, MatchesItsBandRuleAndExchangesRedAndBlueAgainstBGR8)
{
    using VirtualCamera::transform::generate_opt_BGR24;
    for (int width : {0, 1, 5, 2100})
        for (unsigned long long frame : test_frames) {
            int const height = 3, pitch = width * 3 + 7;
            // The expected image is copied after the guard fill, so its padding and tail already
            // hold what must remain.
            bytes image(std::size_t(pitch) * height + 16, guard), expected = image;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    pixel const p = model_pixel(x, y, frame);
                    // A shift of the unsigned value rounds down, unlike the division in the model:
                    // v = -1 has all selector bits set and is white here, but black in BGR8.
                    unsigned const bits = std::uint32_t(p.v) >> 8;
                    auto* px = expected.data() + y * pitch + 3 * x;
                    px[0] = std::uint8_t((bits & 1) ? p.c : 0);
                    px[1] = std::uint8_t((bits & 2) ? p.c : 0);
                    px[2] = std::uint8_t((bits & 4) ? p.c : 0);
                    // For negative v the two selector rules differ, so the exchange of red and
                    // blue is compared only from 0 upward.
                    if (p.v >= 0) { // same bands as BGR8 with red and blue exchanged
                        EXPECT_EQ(px[0], p.r);
                        EXPECT_EQ(px[2], p.b);
                    }
                }
            img::img_descriptor desc;
            desc.fourcc = img::fourcc::BGR3;
            desc.dim = {width, height};
            desc.planes[0] = {image.data(), pitch};
            generate_opt_BGR24(desc, frame);
            ASSERT_EQ(image, expected) << "width " << width << " frame " << frame;
        }
}

TEST(GenerateBGR24, ReferenceBytes)
{
    // One line of 304 pixels without padding, so column 300 starts at byte 900 and column 3 at
    // byte 9.
    bytes image(3 * 304, 0);
    img::img_descriptor desc;
    desc.fourcc = img::fourcc::BGR3;
    desc.dim = {304, 1};
    desc.planes[0] = {image.data(), 3 * 304};
    VirtualCamera::transform::generate_opt_BGR24(desc, 0);
    EXPECT_EQ(bytes(image.begin() + 900, image.begin() + 903), (bytes{0x2C, 0x00, 0x00}));
    VirtualCamera::transform::generate_opt_BGR24(desc, (1ull << 30) - 1);
    // Column 3 of this frame has v = -1: intensity 255 with every channel on, where BGR8 shows
    // three zeros.
    EXPECT_EQ(bytes(image.begin() + 9, image.begin() + 12), (bytes{0xFF, 0xFF, 0xFF}));
}

} // namespace
