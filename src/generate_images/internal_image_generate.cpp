/*
 * Renders a diagonal ramp that shifts with the frame number straight into a caller's buffer, and
 * tells what single pixels of it hold. A call looks its PFNC code up in one static table, and the
 * entry found fixes the byte layout and, for Bayer, the channel of each cell site. Rendering goes
 * line by line: y and the frame give the line's start value, each pixel adds its column, and a
 * writer picked by layout packs the samples. The single-pixel queries use the same value and
 * channel helpers, so a change there moves both. No state survives a call.
 */
#include "generate_images/internal_image_generate.h"

#include "vornix_img_lib/kernel_attributes.h"
#include "vornix_img_lib/pfnc_mapping.h"

#include <algorithm>
#include <cstddef>

namespace VirtualCamera::GenerateImages {
namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;

// Forces the per-pixel helpers into their callers, so the inner loops hold no calls to them and a
// parity given as a template argument folds away.
#define QV9_PIXEL_INLINE [[gnu::always_inline]] inline

// A layout fixes only how samples become bytes. Mono and Bayer codes share the packed and 16-bit
// entries, and format::bayer tells them apart. A new entry also needs a case in render.
enum class layout : u8 {
    mono8,
    bayer8,
    packed10,      // 4 pixels in 5 bytes, bits packed from the lowest bit on
    p12,           // 2 pixels in 3 bytes, bits packed from the lowest bit on
    packed12,      // 2 pixels in 3 bytes: high byte, the two low nibbles, high byte
    bits16,
    bgr8,
    bgra8,
    bgra16,
    yuv422,        // Y0 U Y1 V
    yuv411_cbyycryy,
    yuv411_yyuyyv,
    adi_mono8,
    adi_mono16,
    adi_rgb8,
    adi_rgb16,
};

// Channels are numbered by their selector bit.
enum channel : u8 { red = 0, green = 1, blue = 2 };

// The channel of each site of a 2 x 2 Bayer cell: [line parity][column parity].
using bayer_cell = channel[2][2];
constexpr bayer_cell cell_rg{{red, green}, {green, blue}};
constexpr bayer_cell cell_gr{{green, red}, {blue, green}};
constexpr bayer_cell cell_gb{{green, blue}, {red, green}};
constexpr bayer_cell cell_bg{{blue, green}, {green, red}};
// Fills the cell of entries whose bayer flag is false. Zero initialisation makes it red at all
// four sites, but render and expected_raw_at test the flag before they read a cell.
constexpr bayer_cell no_cell{};

struct format {
    unsigned int pfnc_code;
    layout kind;
    bool bayer;
    // A reference, not a copy: the cell has to live as long as the table, which the constants
    // above do.
    bayer_cell const& cell;
};

// The pixel formats a virtual device offers. Polarized formats are laid out like the format
// without the prefix: the pattern does not vary over the polarizer cells.
constexpr format formats[] = {
    {0x01080001, layout::mono8, false, no_cell},     // Mono8
    {0x8108000A, layout::mono8, false, no_cell},     // PolarizedMono8
    {0x01080009, layout::bayer8, true, cell_rg},     // BayerRG8
    {0x01080008, layout::bayer8, true, cell_gr},     // BayerGR8
    {0x0108000A, layout::bayer8, true, cell_gb},     // BayerGB8
    {0x0108000B, layout::bayer8, true, cell_bg},     // BayerBG8
    {0x8108000D, layout::bayer8, true, cell_bg},     // PolarizedBayerBG8
    {0x010A0046, layout::packed10, false, no_cell},  // Mono10p
    {0x010A0058, layout::packed10, true, cell_rg},   // BayerRG10p
    {0x010A0056, layout::packed10, true, cell_gr},   // BayerGR10p
    {0x010A0054, layout::packed10, true, cell_gb},   // BayerGB10p
    {0x010A0052, layout::packed10, true, cell_bg},   // BayerBG10p
    {0x010C0047, layout::p12, false, no_cell},       // Mono12p
    {0x810C000B, layout::p12, false, no_cell},       // PolarizedMono12p
    {0x010C0059, layout::p12, true, cell_rg},        // BayerRG12p
    {0x010C0057, layout::p12, true, cell_gr},        // BayerGR12p
    {0x010C0055, layout::p12, true, cell_gb},        // BayerGB12p
    {0x010C0053, layout::p12, true, cell_bg},        // BayerBG12p
    {0x810C000E, layout::p12, true, cell_bg},        // PolarizedBayerBG12p
    {0x010C0006, layout::packed12, false, no_cell},  // Mono12Packed
    {0x810C0010, layout::packed12, false, no_cell},  // PolarizedMono12Packed
    {0x010C002B, layout::packed12, true, cell_rg},   // BayerRG12Packed
    {0x010C002A, layout::packed12, true, cell_gr},   // BayerGR12Packed
    {0x010C002C, layout::packed12, true, cell_gb},   // BayerGB12Packed
    {0x010C002D, layout::packed12, true, cell_bg},   // BayerBG12Packed
    {0x810C0011, layout::packed12, true, cell_bg},   // PolarizedBayerBG12Packed
    {0x01100007, layout::bits16, false, no_cell},    // Mono16
    {0x8110000C, layout::bits16, false, no_cell},    // PolarizedMono16
    {0x0110002F, layout::bits16, true, cell_rg},     // BayerRG16
    {0x0110002E, layout::bits16, true, cell_gr},     // BayerGR16
    {0x01100030, layout::bits16, true, cell_gb},     // BayerGB16
    {0x01100031, layout::bits16, true, cell_bg},     // BayerBG16
    {0x8110000F, layout::bits16, true, cell_bg},     // PolarizedBayerBG16
    {0x02180015, layout::bgr8, false, no_cell},      // BGR8
    {0x02200017, layout::bgra8, false, no_cell},     // BGRa8
    {0x02400051, layout::bgra16, false, no_cell},    // BGRa16
    {0x02100032, layout::yuv422, false, no_cell},    // YUV422_8
    {0x0210003B, layout::yuv422, false, no_cell},    // YCbCr422_8
    {0x020C003C, layout::yuv411_cbyycryy, false, no_cell}, // YCbCr411_8_CbYYCrYY
    {0x020C005A, layout::yuv411_yyuyyv, false, no_cell},   // YUV411_8_YYUYYV
    {0x82200100, layout::adi_mono8, false, no_cell}, // PolarizedADIMono8
    {0x82400101, layout::adi_mono16, false, no_cell}, // PolarizedADIMono16
    {0x82400102, layout::adi_rgb8, false, no_cell},  // PolarizedADIRGB8
    {0x82800103, layout::adi_rgb16, false, no_cell}, // PolarizedADIRGB16
};

// Scans from the front, so of two entries with the same code the first would win. The pointer
// leads into static data and stays valid; null means the code is not offered and has to be tested
// for before use. The scan runs once per image or query, not per pixel.
format const* find_format(unsigned int pfnc_code) noexcept
{
    auto const it = std::find_if(std::begin(formats), std::end(formats),
                                 [&](format const& f) { return f.pfnc_code == pfnc_code; });
    return it == std::end(formats) ? nullptr : it;
}

// v of the pixel at column 0 of line y: y + 4 f modulo 2^32 (only the low bits of 4 f count).
u32 line_start_value(int y, unsigned long long frame) noexcept { return u32(y) + u32(frame * 4u); }

QV9_PIXEL_INLINE i32 value_at(u32 line_start, int x) noexcept { return i32(line_start + u32(x)); }

// Masking the two's complement bits keeps the ramp unbroken across zero: -1 gives 255 and the next
// value, 0, gives 0.
QV9_PIXEL_INLINE u32 intensity(i32 v) noexcept { return u32(v) & 0xFFu; }

// c when the channel's selector bit is set, else 0. The selector is v / 256 truncated toward zero,
// so every v from -255 to -1 gives selector 0.
QV9_PIXEL_INLINE u32 channel_value(i32 v, unsigned ch) noexcept
{
    // This has to stay a division: a right shift rounds down and would make v = -1 select -1, with
    // all three channels on instead of off. The quotient first becomes -1 at v = -256.
    i32 const selector = v / 256;
    // 0 minus the selector bit is either 0 or all ones, so the AND clears or keeps the intensity
    // without a branch. For v = 300 the selector is 1 and the intensity 44: red gives 44, green
    // and blue 0.
    return intensity(v) & (0u - ((u32(selector) >> ch) & 1u));
}

struct rgb {
    u32 r, g, b;
};

QV9_PIXEL_INLINE rgb colour_of(i32 v) noexcept
{
    return {channel_value(v, red), channel_value(v, green), channel_value(v, blue)};
}

// The samples of one line of a mono or Bayer format.
template <bool Bayer>
struct line_samples {
    u32 start;
    // The channels of the line's even and odd columns; mono lines pass red for both and do not
    // read them.
    channel even_site, odd_site;

    // Parity has to equal x & 1. The writers advance by even counts and so know it at compile
    // time, which selects the Bayer site without a test per pixel.
    template <int Parity>
    QV9_PIXEL_INLINE u32 at(int x) const noexcept
    {
        i32 const v = value_at(start, x);
        if constexpr (Bayer)
            return channel_value(v, Parity == 0 ? even_site : odd_site);
        else
            return intensity(v);
    }
};

template <class S>
QV9_PIXEL_INLINE void write_8bit(u8* row, int width, S const& s) noexcept
{
    int x = 0;
    for (; x + 1 < width; x += 2) {
        row[x] = u8(s.template at<0>(x));
        row[x + 1] = u8(s.template at<1>(x + 1));
    }
    // x has risen in twos, so the last pixel of an odd width sits in an even column and takes
    // parity 0.
    if (x < width)
        row[x] = u8(s.template at<0>(x));
}

template <class S>
QV9_PIXEL_INLINE void write_packed10(u8* row, int width, S const& s) noexcept
{
    for (int g = 0; g < width / 4; ++g) {
        int const x = 4 * g;
        // The factor 4 brings 8-bit samples to 10 bits, at most 1020, so four of them fill the 40
        // bits of a group exactly.
        u32 const p0 = s.template at<0>(x) << 2, p1 = s.template at<1>(x + 1) << 2;
        u32 const p2 = s.template at<0>(x + 2) << 2, p3 = s.template at<1>(x + 3) << 2;
        u8* o = row + 5 * g;
        // Samples 0x12 to 0x15 become 0x48, 0x4C, 0x50, 0x54 and the bytes 48 30 01 05 15. Each
        // cast drops the bits the next byte carries: 0x4C << 2 is 0x130, of which 0x30 goes into
        // the second byte and the 1 returns as 0x4C >> 6 in the third.
        o[0] = u8(p0);
        o[1] = u8((p0 >> 8) | (p1 << 2));
        o[2] = u8((p1 >> 6) | (p2 << 4));
        o[3] = u8((p2 >> 4) | (p3 << 6));
        o[4] = u8(p3 >> 2);
    }
}

// 12-bit samples value x 16 + 15, packed from the lowest bit on.
template <class S>
QV9_PIXEL_INLINE void write_p12(u8* row, int width, S const& s) noexcept
{
    for (int g = 0; g < width / 2; ++g) {
        int const x = 2 * g;
        // The largest result, 255 x 16 + 15 = 4095, just fits 12 bits. A Bayer site whose channel
        // is off gives 15, not 0. Samples 0x12 and 0x13 become 0x12F and 0x13F and the bytes 2F F1
        // 13.
        u32 const p0 = s.template at<0>(x) * 16 + 15, p1 = s.template at<1>(x + 1) * 16 + 15;
        u8* o = row + 3 * g;
        o[0] = u8(p0);
        o[1] = u8((p0 >> 8) | (p1 << 4));
        o[2] = u8(p1 >> 4);
    }
}

// 12-bit samples value x 16: high bytes outside, the two (zero) low nibbles in the middle byte.
template <class S>
QV9_PIXEL_INLINE void write_packed12(u8* row, int width, S const& s) noexcept
{
    for (int g = 0; g < width / 2; ++g) {
        int const x = 2 * g;
        u32 const p0 = s.template at<0>(x) * 16, p1 = s.template at<1>(x + 1) * 16;
        u8* o = row + 3 * g;
        o[0] = u8(p0 >> 4);
        // The first pixel's nibble goes low and the second's high. Samples 0x12 and 0x13 give the
        // bytes 12 00 13.
        o[1] = u8((p0 & 0xFu) | ((p1 & 0xFu) << 4));
        o[2] = u8(p1 >> 4);
    }
}

template <class S>
QV9_PIXEL_INLINE void write_16bit(u8* row, int width, S const& s) noexcept
{
    int x = 0;
    for (; x + 1 < width; x += 2) {
        // Low byte first: the zero here and the sample after it make the 16-bit value sample x
        // 256. Writing single bytes asks no alignment of the row.
        row[2 * x] = 0;
        row[2 * x + 1] = u8(s.template at<0>(x));
        row[2 * x + 2] = 0;
        row[2 * x + 3] = u8(s.template at<1>(x + 1));
    }
    if (x < width) {
        row[2 * x] = 0;
        row[2 * x + 1] = u8(s.template at<0>(x));
    }
}

// One unit of Bytes bytes per pixel, written by `store(out, colour, c)`.
template <int Bytes, class Store>
QV9_PIXEL_INLINE void write_colour(u8* row, int width, u32 start, Store store) noexcept
{
    // The store has to fill all bytes of its unit, as nothing clears the buffer beforehand and a
    // skipped byte would keep its old content.
    for (int x = 0; x < width; ++x) {
        i32 const v = value_at(start, x);
        // The intensity goes along with the colour because the ADI layouts need it even where all
        // three channels are off.
        store(row + Bytes * x, colour_of(v), intensity(v));
    }
}

struct yuv_sample {
    i32 y, u, v;
};

QV9_PIXEL_INLINE yuv_sample yuv_of(i32 v) noexcept
{
    rgb const p = colour_of(v);
    i32 const r = i32(p.r), g = i32(p.g), b = i32(p.b);
    // The weights are in 256ths, and 32768 puts colourless pixels at 128. For v = 300 only red is
    // on, at 44: y = 3344 >> 8 = 13, u = 30832 >> 8 = 120, v = 38532 >> 8 = 150. White reaches
    // only y = 254, so luma needs no clamp; chroma does, as full blue alone gives u = 258 and full
    // red with green gives -2.
    return {(76 * r + 150 * g + 29 * b) >> 8,
            std::clamp((131 * b - 44 * r - 86 * g + 32768) >> 8, 0, 255),
            std::clamp((131 * r - 109 * g - 21 * b + 32768) >> 8, 0, 255)};
}

QV9_PIXEL_INLINE void write_yuv422(u8* row, int width, u32 start) noexcept
{
    for (int g = 0; g < width / 2; ++g) {
        int const x = 2 * g;
        yuv_sample const p0 = yuv_of(value_at(start, x)), p1 = yuv_of(value_at(start, x + 1));
        u8* o = row + 4 * g;
        o[0] = u8(p0.y);
        // Each pixel keeps its own luma while the pair shares the mean chroma, rounded down: 150
        // and 151 give 150.
        o[1] = u8((p0.u + p1.u) >> 1);
        o[2] = u8(p1.y);
        o[3] = u8((p0.v + p1.v) >> 1);
    }
}

// Four pixels in six bytes; the group's bytes are placed by the order of the format.
template <bool ChromaFirst>
QV9_PIXEL_INLINE void write_yuv411(u8* row, int width, u32 start) noexcept
{
    for (int g = 0; g < width / 4; ++g) {
        int const x = 4 * g;
        yuv_sample const p0 = yuv_of(value_at(start, x)), p1 = yuv_of(value_at(start, x + 1));
        yuv_sample const p2 = yuv_of(value_at(start, x + 2)), p3 = yuv_of(value_at(start, x + 3));
        u8 const u = u8((p0.u + p1.u + p2.u + p3.u) >> 2), v = u8((p0.v + p1.v + p2.v + p3.v) >> 2);
        u8* o = row + 6 * g;
        if constexpr (ChromaFirst) {
            o[0] = u, o[1] = u8(p0.y), o[2] = u8(p1.y), o[3] = v, o[4] = u8(p2.y), o[5] = u8(p3.y);
        } else {
            o[0] = u8(p0.y), o[1] = u8(p1.y), o[2] = u, o[3] = u8(p2.y), o[4] = u8(p3.y), o[5] = v;
        }
    }
}

// Doubling wraps within the byte, so the result runs through its range twice while c does so once:
// 44 gives 88, 200 gives 144.
QV9_PIXEL_INLINE u8 adi_angle(u32 c) noexcept { return u8(2 * c); }

// Lines of one family: `line(row, y)` writes line y.
template <class Line>
QV9_PIXEL_INLINE void for_each_line(u8* data, int height, std::ptrdiff_t pitch, Line line) noexcept
{
    // The line offset is formed in ptrdiff_t, so it is not limited to the range of int, and a
    // negative pitch steps from data to lower addresses.
    for (int y = 0; y < height; ++y)
        line(data + std::ptrdiff_t(y) * pitch, y);
}

// Chooses the writer once per image through one of two adapters: samples hands it a sample source
// for the line, colours only the line's start value. render_checked has already ruled out null
// data and unknown codes; that each line has room for its pixels is up to the caller and not
// tested here.
QV9_KERNEL_CLONES
void render(u8* data, int width, int height, std::ptrdiff_t pitch, format const& fmt,
            unsigned long long frame) noexcept
{
    // Mono and Bayer families: the samples of a line come from its Bayer sites or its intensity.
    auto samples = [&](auto writer) {
        // The Bayer test runs once per line, and the generic writer is compiled separately for
        // both kinds of source, so the pixel loops do not repeat it.
        for_each_line(data, height, pitch, [&](u8* row, int y) {
            u32 const start = line_start_value(y, frame);
            if (fmt.bayer)
                writer(row, line_samples<true>{start, fmt.cell[y & 1][0], fmt.cell[y & 1][1]});
            else
                writer(row, line_samples<false>{start, red, red});
        });
    };
    auto colours = [&](auto writer) {
        for_each_line(data, height, pitch, [&](u8* row, int y) { writer(row, line_start_value(y, frame)); });
    };

    // There is no default: a layout without a case would write nothing, while render_checked would
    // still return the full size.
    switch (fmt.kind) {
    case layout::mono8:
    case layout::bayer8:
        samples([&](u8* row, auto const& s) { write_8bit(row, width, s); });
        break;
    case layout::packed10:
        samples([&](u8* row, auto const& s) { write_packed10(row, width, s); });
        break;
    case layout::p12:
        samples([&](u8* row, auto const& s) { write_p12(row, width, s); });
        break;
    case layout::packed12:
        samples([&](u8* row, auto const& s) { write_packed12(row, width, s); });
        break;
    case layout::bits16:
        samples([&](u8* row, auto const& s) { write_16bit(row, width, s); });
        break;
    case layout::bgr8:
        colours([&](u8* row, u32 start) {
            write_colour<3>(row, width, start, [](u8* o, rgb p, u32) {
                o[0] = u8(p.b), o[1] = u8(p.g), o[2] = u8(p.r);
            });
        });
        break;
    case layout::bgra8:
        colours([&](u8* row, u32 start) {
            write_colour<4>(row, width, start, [](u8* o, rgb p, u32) {
                o[0] = u8(p.b), o[1] = u8(p.g), o[2] = u8(p.r), o[3] = 0xFF;
            });
        });
        break;
    case layout::bgra16:
        colours([&](u8* row, u32 start) {
            write_colour<8>(row, width, start, [](u8* o, rgb p, u32) {
                // The colour words are sample x 256 and end at 0xFF00, whereas the last word is
                // the full 0xFFFF.
                o[0] = 0, o[1] = u8(p.b), o[2] = 0, o[3] = u8(p.g);
                o[4] = 0, o[5] = u8(p.r), o[6] = 0xFF, o[7] = 0xFF;
            });
        });
        break;
    case layout::yuv422:
        colours([&](u8* row, u32 start) { write_yuv422(row, width, start); });
        break;
    case layout::yuv411_cbyycryy:
        colours([&](u8* row, u32 start) { write_yuv411<true>(row, width, start); });
        break;
    case layout::yuv411_yyuyyv:
        colours([&](u8* row, u32 start) { write_yuv411<false>(row, width, start); });
        break;
    case layout::adi_mono8:
        colours([&](u8* row, u32 start) {
            // Red has no byte in this layout: v = 300, where only red is on, gives 58 00 00 00.
            write_colour<4>(row, width, start, [](u8* o, rgb p, u32 c) {
                o[0] = adi_angle(c), o[1] = u8(p.b), o[2] = u8(p.g), o[3] = 0;
            });
        });
        break;
    case layout::adi_mono16:
        colours([&](u8* row, u32 start) {
            write_colour<8>(row, width, start, [](u8* o, rgb p, u32 c) {
                o[0] = 0, o[1] = adi_angle(c), o[2] = 0, o[3] = u8(p.b);
                o[4] = 0, o[5] = u8(p.g), o[6] = 0, o[7] = 0;
            });
        });
        break;
    case layout::adi_rgb8:
        colours([&](u8* row, u32 start) {
            // The colour is stored twice, in bytes 1 to 3 and 4 to 6: v = 300 gives 58 00 00 2C 00
            // 00 2C 00.
            write_colour<8>(row, width, start, [](u8* o, rgb p, u32 c) {
                o[0] = adi_angle(c), o[1] = u8(p.b), o[2] = u8(p.g), o[3] = u8(p.r);
                o[4] = u8(p.b), o[5] = u8(p.g), o[6] = u8(p.r), o[7] = 0;
            });
        });
        break;
    case layout::adi_rgb16:
        colours([&](u8* row, u32 start) {
            write_colour<16>(row, width, start, [](u8* o, rgb p, u32 c) {
                // The same eight values as in adi_rgb8, each moved by the loop into the high byte
                // of a 16-bit word.
                u8 const words[8] = {adi_angle(c), u8(p.b), u8(p.g), u8(p.r), u8(p.b), u8(p.g), u8(p.r), 0};
                for (int i = 0; i < 8; ++i)
                    o[2 * i] = 0, o[2 * i + 1] = words[i];
            });
        });
        break;
    }
}

// The result does not depend on the width: width 0, height 10 and pitch 64 write nothing yet
// return 640.
std::int64_t render_checked(void* data, int width, int height, std::ptrdiff_t pitch, unsigned int pfnc_code,
                            unsigned long long frame) noexcept
{
    format const* fmt = find_format(pfnc_code);
    if (fmt == nullptr || data == nullptr)
        return 0;
    if (width > 0 && height > 0)
        render(static_cast<u8*>(data), width, height, pitch, *fmt, frame);
    // Widened before the multiplication, so the product is formed in 64 bits.
    return std::int64_t(pitch < 0 ? -pitch : pitch) * height;
}

} // namespace

std::int64_t fill_buffer(void* data, int width, int height, unsigned long pitch, unsigned int pfnc_code,
                         unsigned long long frame) noexcept
{
    return render_checked(data, width, height, std::ptrdiff_t(pitch), pfnc_code, frame);
}

std::int64_t fill_buffer(img::img_descriptor& image, unsigned long long frame) noexcept
{
    // Only the fourcc, the dimensions and the first plane are read. buffer_length is not compared
    // with the size, so the plane has to hold every line described.
    return render_checked(image.planes[0].data, image.dim.width, image.dim.height, image.planes[0].pitch,
                          img_lib::pfnc::fourcc_to_pfnc(image.fourcc), frame);
}

std::uint32_t expected_color_at(int x, int y, unsigned long long frame) noexcept
{
    rgb const p = colour_of(value_at(line_start_value(y, frame), x));
    return (p.r << 16) | (p.g << 8) | p.b;
}

std::uint8_t expected_raw_at(int x, int y, unsigned long long frame, unsigned int pfnc_code)
{
    constexpr unsigned int polarized = 0x80000000u;
    format const* fmt = find_format(pfnc_code);
    // Polarized entries share the layouts listed here, so their top code bit is tested separately;
    // without that test PolarizedMono8 would be answered too.
    bool const raw = fmt != nullptr && (pfnc_code & polarized) == 0 &&
                     (fmt->kind == layout::mono8 || fmt->kind == layout::bayer8 || fmt->kind == layout::packed10 ||
                      fmt->kind == layout::p12 || fmt->kind == layout::packed12 || fmt->kind == layout::bits16);
    // Only a handler for char const* catches this; one for std::exception lets it pass.
    if (!raw)
        throw "Invalid argument";
    i32 const v = value_at(line_start_value(y, frame), x);
    if (!fmt->bayer)
        return u8(intensity(v));
    return u8(channel_value(v, fmt->cell[y & 1][x & 1]));
}

} // namespace VirtualCamera::GenerateImages
