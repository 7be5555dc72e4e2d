#include "generate_images/internal_image_generate.h"

#include "vornix_img_lib/kernel_attributes.h"
#include "vornix_img_lib/pfnc_mapping.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace VirtualCamera::GenerateImages {
namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;

#define QV9_PIXEL_INLINE [[gnu::always_inline]] inline

enum class layout : u8 {
    bits8,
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
constexpr bayer_cell no_cell{};

struct format {
    unsigned int pfnc_code;
    layout kind;
    bool bayer;
    bayer_cell const& cell;
};

// The pixel formats a virtual device offers. Polarized formats are laid out like the format
// without the prefix: the pattern does not vary over the polarizer cells.
constexpr format formats[] = {
    {0x01080001, layout::bits8, false, no_cell},     // Mono8
    {0x8108000A, layout::bits8, false, no_cell},     // PolarizedMono8
    {0x01080009, layout::bits8, true, cell_rg},     // BayerRG8
    {0x01080008, layout::bits8, true, cell_gr},     // BayerGR8
    {0x0108000A, layout::bits8, true, cell_gb},     // BayerGB8
    {0x0108000B, layout::bits8, true, cell_bg},     // BayerBG8
    {0x8108000D, layout::bits8, true, cell_bg},     // PolarizedBayerBG8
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

format const* find_format(unsigned int pfnc_code) noexcept
{
    auto const it = std::find_if(std::begin(formats), std::end(formats),
                                 [&](format const& f) { return f.pfnc_code == pfnc_code; });
    return it == std::end(formats) ? nullptr : it;
}

// v of the pixel at column 0 of line y: y + 4 f modulo 2^32 (only the low bits of 4 f count).
u32 line_start_value(int y, unsigned long long frame) noexcept { return u32(y) + u32(frame * 4u); }

QV9_PIXEL_INLINE i32 value_at(u32 line_start, int x) noexcept { return i32(line_start + u32(x)); }

QV9_PIXEL_INLINE u32 intensity(i32 v) noexcept { return u32(v) & 0xFFu; }

// All ones when the channel's selector bit is set, else 0. The selector is v / 256 truncated
// toward zero, so every v from -255 to -1 gives selector 0.
QV9_PIXEL_INLINE u32 channel_mask(i32 v, unsigned ch) noexcept
{
    i32 const selector = v / 256;
    return 0u - ((u32(selector) >> ch) & 1u);
}

// c when the channel's selector bit is set, else 0.
QV9_PIXEL_INLINE u32 channel_value(i32 v, unsigned ch) noexcept { return intensity(v) & channel_mask(v, ch); }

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
    channel even_site, odd_site;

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
QV9_PIXEL_INLINE void write_packed10(u8* row, int width, S const& s) noexcept
{
    for (int g = 0; g < width / 4; ++g) {
        int const x = 4 * g;
        u32 const p0 = s.template at<0>(x) << 2, p1 = s.template at<1>(x + 1) << 2;
        u32 const p2 = s.template at<0>(x + 2) << 2, p3 = s.template at<1>(x + 3) << 2;
        u8* o = row + 5 * g;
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
        o[1] = u8((p0 & 0xFu) | ((p1 & 0xFu) << 4));
        o[2] = u8(p1 >> 4);
    }
}

// ---- Formats of one pixel per unit: rendered a block of pixels at a time ------------------------
//
// Each byte of such a pixel has a role. Over a block of pixels the intensities are the block's
// first c plus the pixel's place in the block (bytes wrap as c does), and the selector stays the
// same over runs of up to 256 pixels, so every byte of a block is
//     (c + (c & takes_2c)) & selector mask | constant 255
// computed on whole vectors, with the selector masks changing only where a run ends (the mask is
// 0 for zero and constant bytes, all ones for c and 2 c, the channel's bit for colour bytes).

enum class role : u8 {
    zero,
    full,      // 255
    red,       // c when the selector shows red, else 0; likewise green and blue
    green,
    blue,
    site,      // the channel of the pixel's Bayer site
    intensity, // c
    angle,     // 2 c, modulo 256
};

using vec = u8 __attribute__((vector_size(16)));
constexpr std::size_t vector_bytes = sizeof(vec);

QV9_PIXEL_INLINE vec splat(u32 value) noexcept { return vec{} + u8(value); }

// How the colour bands follow from v: the masks of the three channels and the pixels from v on
// that share them.
struct selector_bands { // fill_buffer: the selector v / 256 truncated toward zero
    QV9_PIXEL_INLINE static u32 mask(i32 v, channel ch) noexcept { return channel_mask(v, ch); }
    // Up to the next multiple of 256 for v >= 0; for v < 0 up to the next value 256 k + 1.
    QV9_PIXEL_INLINE static u32 run_length(i32 v) noexcept
    {
        return v >= 0 ? 256 - (u32(v) & 255u) : 256 - ((u32(v) - 1) & 255u);
    }
};

struct bit_bands { // the BGR24 rendering: red from bit 10 of v, green from bit 9, blue from bit 8
    QV9_PIXEL_INLINE static u32 mask(i32 v, channel ch) noexcept { return 0u - ((u32(v) >> (10 - ch)) & 1u); }
    QV9_PIXEL_INLINE static u32 run_length(i32 v) noexcept { return 256 - (u32(v) & 255u); }
};

template <std::size_t Bytes>
struct unit_layout {
    static constexpr int block_pixels = 16;
    static constexpr std::size_t vectors = block_pixels * Bytes / vector_bytes;
    role bytes[Bytes];

    constexpr bool has(role r) const noexcept { return std::find(bytes, bytes + Bytes, r) != bytes + Bytes; }
};

// Lane constants of a block for one line parity (Bayer sites resolved).
template <std::size_t Bytes>
struct block_constants {
    static constexpr std::size_t N = unit_layout<Bytes>::vectors;
    vec pixel[N];      // the lane's pixel within the block
    vec takes_2c[N];   // shows 2 c (the mask then lets it through)
    vec full[N];
    vec unmasked[N];   // shows c or 2 c whatever the selector
    vec channel[3][N]; // masked by that channel's selector bit

    block_constants(unit_layout<Bytes> const& unit, bayer_cell const& cell, int line_parity, int first_column) noexcept
    {
        for (std::size_t lane = 0; lane < N * vector_bytes; ++lane) {
            std::size_t const k = lane / vector_bytes, i = lane % vector_bytes;
            int const px = int(lane / Bytes);
            role r = unit.bytes[lane % Bytes];
            if (r == role::site)
                r = std::array{role::red, role::green, role::blue}[cell[line_parity][(first_column + px) & 1]];
            pixel[k][i] = u8(px);
            takes_2c[k][i] = r == role::angle ? 0xFF : 0;
            full[k][i] = r == role::full ? 0xFF : 0;
            unmasked[k][i] = r == role::intensity || r == role::angle ? 0xFF : 0;
            channel[red][k][i] = r == role::red ? 0xFF : 0;
            channel[green][k][i] = r == role::green ? 0xFF : 0;
            channel[blue][k][i] = r == role::blue ? 0xFF : 0;
        }
    }
};

template <class Bands, std::size_t Bytes, std::size_t N>
QV9_PIXEL_INLINE void selector_masks(block_constants<Bytes> const& k, i32 v, vec (&mask)[N]) noexcept
{
    vec const r = splat(Bands::mask(v, red)), g = splat(Bands::mask(v, green)), b = splat(Bands::mask(v, blue));
    for (std::size_t j = 0; j < N; ++j)
        mask[j] = (k.channel[red][j] & r) | (k.channel[green][j] & g) | (k.channel[blue][j] & b) | k.unmasked[j];
}

// The vectors of one run, held as values: stores into the image (bytes, which may alias
// anything) then do not force the compiler to reload them. c holds each lane's intensity at the
// current block.
template <std::size_t N>
struct run_vectors {
    vec c[N], takes_2c[N], full[N], mask[N];
};

// Lanes the selector masks off read 0 (zero and full roles included); terms of roles the unit
// does not have are left out at compile time.
template <auto Unit, std::size_t N>
QV9_PIXEL_INLINE void render_block(vec (&block)[N], run_vectors<N> const& r) noexcept
{
    for (std::size_t j = 0; j < N; ++j) {
        vec value = r.c[j];
        if constexpr (Unit.has(role::angle))
            value += r.c[j] & r.takes_2c[j];
        value &= r.mask[j];
        if constexpr (Unit.has(role::full))
            value |= r.full[j];
        block[j] = value;
    }
}

// One line, run by run. A run's last block may reach past its end; the next run writes those
// pixels again, so only the line's own bytes are ever written. Blocks start wherever a run does:
// the constants come in two forms, by the parity of the block's first column.
template <auto Unit, class Bands, std::size_t Bytes = std::size(Unit.bytes)>
QV9_PIXEL_INLINE void write_units(u8* row, int width, u32 start, block_constants<Bytes> const (&k)[2]) noexcept
{
    constexpr int P = unit_layout<Bytes>::block_pixels;
    constexpr std::size_t N = unit_layout<Bytes>::vectors;
    vec block[N];
    for (int x = 0; x < width;) {
        i32 const v = value_at(start, x);
        block_constants<Bytes> const& lanes = k[x & 1];
        run_vectors<N> r;
        for (std::size_t j = 0; j < N; ++j) {
            r.c[j] = splat(u32(v)) + lanes.pixel[j];
            r.takes_2c[j] = lanes.takes_2c[j];
            r.full[j] = lanes.full[j];
        }
        selector_masks<Bands>(lanes, v, r.mask);
        int const run_end = int(std::min<std::int64_t>(width, std::int64_t(x) + Bands::run_length(v)));
        int at = x;
        for (; at < run_end && width - at >= P; at += P) {
            render_block<Unit>(block, r);
            std::memcpy(row + std::ptrdiff_t(at) * Bytes, block, sizeof block);
            for (auto& c : r.c)
                c += u8(P);
        }
        if (at < run_end) { // the line's last pixels
            render_block<Unit>(block, r);
            std::memcpy(row + std::ptrdiff_t(at) * Bytes, block, std::size_t(width - at) * Bytes);
        }
        x = run_end;
    }
}

template <auto Unit, class Bands = selector_bands, std::size_t Bytes = std::size(Unit.bytes)>
QV9_PIXEL_INLINE void render_units(u8* data, int width, int height, std::ptrdiff_t pitch, unsigned long long frame,
                                   bayer_cell const& cell) noexcept
{
    // [line parity][parity of a block's first column]
    block_constants<Bytes> const lanes[2][2] = {{{Unit, cell, 0, 0}, {Unit, cell, 0, 1}},
                                                {{Unit, cell, 1, 0}, {Unit, cell, 1, 1}}};
    for (int y = 0; y < height; ++y)
        write_units<Unit, Bands>(data + std::ptrdiff_t(y) * pitch, width, line_start_value(y, frame), lanes[y & 1]);
}

constexpr unit_layout<1> bayer8_unit{{role::site}};
constexpr unit_layout<2> bayer16_unit{{role::zero, role::site}};
constexpr unit_layout<3> bgr8_unit{{role::blue, role::green, role::red}};
constexpr unit_layout<4> bgra8_unit{{role::blue, role::green, role::red, role::full}};
constexpr unit_layout<8> bgra16_unit{
    {role::zero, role::blue, role::zero, role::green, role::zero, role::red, role::full, role::full}};
constexpr unit_layout<4> adi_mono8_unit{{role::angle, role::blue, role::green, role::zero}};
constexpr unit_layout<8> adi_mono16_unit{
    {role::zero, role::angle, role::zero, role::blue, role::zero, role::green, role::zero, role::zero}};
constexpr unit_layout<8> adi_rgb8_unit{
    {role::angle, role::blue, role::green, role::red, role::blue, role::green, role::red, role::zero}};
constexpr unit_layout<16> adi_rgb16_unit{{role::zero, role::angle, role::zero, role::blue, role::zero, role::green,
                                          role::zero, role::red, role::zero, role::blue, role::zero, role::green,
                                          role::zero, role::red, role::zero, role::zero}};

// ---- Pixel groups: packed samples and YUV --------------------------------------------------------

struct yuv_sample {
    i32 y, u, v;
};

QV9_PIXEL_INLINE yuv_sample yuv_of(i32 v) noexcept
{
    rgb const p = colour_of(v);
    i32 const r = i32(p.r), g = i32(p.g), b = i32(p.b);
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

// Lines of one family: `line(row, y)` writes line y.
template <class Line>
QV9_PIXEL_INLINE void for_each_line(u8* data, int height, std::ptrdiff_t pitch, Line line) noexcept
{
    for (int y = 0; y < height; ++y)
        line(data + std::ptrdiff_t(y) * pitch, y);
}

QV9_KERNEL_CLONES
void render(u8* data, int width, int height, std::ptrdiff_t pitch, format const& fmt,
            unsigned long long frame) noexcept
{
    // Mono and Bayer families: the samples of a line come from its Bayer sites or its intensity.
    auto samples = [&](auto writer) {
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

    switch (fmt.kind) {
    case layout::bits8:
        if (fmt.bayer)
            render_units<bayer8_unit>(data, width, height, pitch, frame, fmt.cell);
        else // the plain ramp
            for_each_line(data, height, pitch, [&](u8* row, int y) {
                u32 const start = line_start_value(y, frame);
                for (int x = 0; x < width; ++x)
                    row[x] = u8(start + u32(x));
            });
        break;
    case layout::bits16:
        if (fmt.bayer)
            render_units<bayer16_unit>(data, width, height, pitch, frame, fmt.cell);
        else
            for_each_line(data, height, pitch, [&](u8* row, int y) {
                u32 const start = line_start_value(y, frame);
                for (int x = 0; x < width; ++x)
                    row[2 * x] = 0, row[2 * x + 1] = u8(start + u32(x));
            });
        break;
    case layout::bgr8: render_units<bgr8_unit>(data, width, height, pitch, frame, fmt.cell); break;
    case layout::bgra8: render_units<bgra8_unit>(data, width, height, pitch, frame, fmt.cell); break;
    case layout::bgra16: render_units<bgra16_unit>(data, width, height, pitch, frame, fmt.cell); break;
    case layout::adi_mono8: render_units<adi_mono8_unit>(data, width, height, pitch, frame, fmt.cell); break;
    case layout::adi_mono16: render_units<adi_mono16_unit>(data, width, height, pitch, frame, fmt.cell); break;
    case layout::adi_rgb8: render_units<adi_rgb8_unit>(data, width, height, pitch, frame, fmt.cell); break;
    case layout::adi_rgb16: render_units<adi_rgb16_unit>(data, width, height, pitch, frame, fmt.cell); break;
    case layout::packed10:
        samples([&](u8* row, auto const& s) { write_packed10(row, width, s); });
        break;
    case layout::p12:
        samples([&](u8* row, auto const& s) { write_p12(row, width, s); });
        break;
    case layout::packed12:
        samples([&](u8* row, auto const& s) { write_packed12(row, width, s); });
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
    }
}

std::int64_t render_checked(void* data, int width, int height, std::ptrdiff_t pitch, unsigned int pfnc_code,
                            unsigned long long frame) noexcept
{
    format const* fmt = find_format(pfnc_code);
    if (fmt == nullptr || data == nullptr)
        return 0;
    if (width > 0 && height > 0)
        render(static_cast<u8*>(data), width, height, pitch, *fmt, frame);
    return std::int64_t(pitch < 0 ? -pitch : pitch) * height;
}

} // namespace

QV9_KERNEL_CLONES
void render_bgr24_bit_bands(std::uint8_t* data, int width, int height, std::ptrdiff_t pitch,
                            unsigned long long frame) noexcept
{
    if (data != nullptr && width > 0 && height > 0)
        render_units<bgr8_unit, bit_bands>(data, width, height, pitch, frame, no_cell);
}

std::int64_t fill_buffer(void* data, int width, int height, unsigned long pitch, unsigned int pfnc_code,
                         unsigned long long frame) noexcept
{
    return render_checked(data, width, height, std::ptrdiff_t(pitch), pfnc_code, frame);
}

std::int64_t fill_buffer(img::img_descriptor& image, unsigned long long frame) noexcept
{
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
    bool const raw = fmt != nullptr && (pfnc_code & polarized) == 0 &&
                     (fmt->kind == layout::bits8 || fmt->kind == layout::packed10 ||
                      fmt->kind == layout::p12 || fmt->kind == layout::packed12 || fmt->kind == layout::bits16);
    if (!raw)
        throw "Invalid argument";
    i32 const v = value_at(line_start_value(y, frame), x);
    if (!fmt->bayer)
        return u8(intensity(v));
    return u8(channel_value(v, fmt->cell[y & 1][x & 1]));
}

} // namespace VirtualCamera::GenerateImages
