/*
 * Draws a text box straight into image memory, clipped to the image. The entry point rejects calls
 * that cannot draw, picks a worker for the pixel layout, computes the box in 64-bit coordinates
 * and converts both colours once. The worker then walks the visible part of the box, asks the font
 * table whether each position is text or background, and has the layout's writer store that pixel.
 * Several formats share a worker because their samples in plane 0 are written alike.
 */
#include "vornix_img_lib/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace img_lib::overlay {
namespace {

// Eight bytes per character code, one per glyph row from the top, with bit 7 as the leftmost
// pixel.
constexpr std::uint8_t g_font_data[256 * 8] = {
#include "vornix_img_lib/overlay_font.inc"
};

// One colour in every form a layout may need; converted once per call.
struct pixel_value {
    bool draw = false;
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    int luma = 0;        // 0..255
    int y = 0, u = 0, v = 0; // YUV samples of the packed YUV layouts
};

pixel_value make_pixel_value(std::uint32_t color)
{
    pixel_value p;
    p.r = color & 0xFF;
    p.g = (color >> 8) & 0xFF;
    p.b = (color >> 16) & 0xFF;
    p.a = color >> 24;
    p.draw = p.a != 0;
    // Each fused step rounds once. Splitting it into separate products and sums can land just
    // below a whole number, and the truncation to int would then give a luma one lower.
    float const l = std::fma(float(p.b), 0.114f, std::fma(float(p.g), 0.587f, float(p.r) * 0.299f));
    p.luma = static_cast<int>(std::min(l, 255.0f));
    int const r = p.r, g = p.g, b = p.b;
    // Integer weights in 1/256 steps. White gives y = 255 * 255 >> 8 = 254 and u = v = 128. Pure
    // red gives v = 66173 >> 8 = 258, which is why the chroma values are clamped.
    p.y = (76 * r + 150 * g + 29 * b) >> 8;
    p.u = std::clamp((-44 * r - 86 * g + 131 * b + 32768) >> 8, 0, 255);
    p.v = std::clamp((131 * r - 109 * g - 21 * b + 32768) >> 8, 0, 255);
    return p;
}

// Stores the low byte first whatever the host's byte order, and works at odd addresses.
void put16(std::uint8_t* out, int sample)
{
    out[0] = std::uint8_t(sample & 0xFF);
    out[1] = std::uint8_t(sample >> 8);
}

using enum img::fourcc;

// Pixels per addressable group of a layout: drawing stops before a group the line does not hold.
template <img::fourcc F>
constexpr int group_pixels()
{
    if constexpr (F == Y10P || F == Y10p || F == Y411 || F == Y412)
        return 4;
    else if constexpr (F == Y12P || F == Y1DP || F == Y12p || F == YUY2 || F == UYVY)
        return 2;
    else
        return 1;
}

// Writes pixel k of a line; bits of other pixels stay as they are.
template <img::fourcc F>
void put(std::uint8_t* line, int k, pixel_value const& p)
{
    auto const L = std::uint8_t(p.luma);
    if constexpr (F == BGR4) {
        auto* o = line + 4 * std::ptrdiff_t(k);
        o[0] = p.b, o[1] = p.g, o[2] = p.r, o[3] = p.a;
    } else if constexpr (F == BGR3) {
        auto* o = line + 3 * std::ptrdiff_t(k);
        o[0] = p.b, o[1] = p.g, o[2] = p.r;
    } else if constexpr (F == RGB6) {
        auto* o = line + 8 * std::ptrdiff_t(k);
        put16(o, p.b << 8), put16(o + 2, p.g << 8), put16(o + 4, p.r << 8), put16(o + 6, 0xFFFF);
    } else if constexpr (F == Y800) {
        line[k] = L;
    } else if constexpr (F == Y16) {
        put16(line + 2 * std::ptrdiff_t(k), L << 8);
    } else if constexpr (F == Y12) {
        put16(line + 2 * std::ptrdiff_t(k), L << 4);
    } else if constexpr (F == Y10) {
        put16(line + 2 * std::ptrdiff_t(k), L << 2);
    } else if constexpr (F == Y10P) {
        // Four pixels in five bytes: the first four hold the upper 8 bits of each, the fifth holds
        // 2 low bits per pixel. Clearing those two bits makes the sample L * 4 and leaves the
        // neighbours' bits alone.
        auto* o = line + std::ptrdiff_t(k / 4) * 5;
        o[k % 4] = L;
        o[4] &= std::uint8_t(~(3u << (2 * (k % 4))));
    } else if constexpr (F == Y10p) {
        auto* o = line + std::ptrdiff_t(k / 4) * 5;
        // The four 10-bit samples lie end to end, lowest bits first, and cross byte borders. The
        // group is therefore gathered into one 40-bit number, changed and written back; pixel 2,
        // for example, occupies bits 20 to 29.
        std::uint64_t bits = 0;
        for (int i = 0; i < 5; ++i)
            bits |= std::uint64_t(o[i]) << (8 * i);
        int const shift = 10 * (k % 4);
        bits = (bits & ~(std::uint64_t(0x3FF) << shift)) | (std::uint64_t(L) * 4 << shift);
        for (int i = 0; i < 5; ++i)
            o[i] = std::uint8_t(bits >> (8 * i));
    } else if constexpr (F == Y12P) {
        // The middle byte holds the low four bits of both pixels: the even pixel's in its low
        // nibble, the odd pixel's in its high nibble. Only the written pixel's nibble is cleared.
        auto* o = line + std::ptrdiff_t(k / 2) * 3;
        if (k % 2 == 0)
            o[0] = L, o[1] &= 0xF0;
        else
            o[2] = L, o[1] &= 0x0F;
    } else if constexpr (F == Y1DP) {
        auto* o = line + std::ptrdiff_t(k / 2) * 3;
        if (k % 2 == 0)
            o[0] = L, o[2] &= 0xF0;
        else
            o[1] = L, o[2] &= 0x0F;
    } else if constexpr (F == Y12p) {
        // Here the sample L << 4 is stored lowest bits first. For L = 0x4C the sample is 0x4C0, so
        // an even pixel writes 0xC0 to the first byte and 4 to the low nibble of the second.
        auto* o = line + std::ptrdiff_t(k / 2) * 3;
        if (k % 2 == 0)
            o[0] = std::uint8_t(L << 4), o[1] = std::uint8_t((o[1] & 0xF0) | (L >> 4));
        else
            o[1] &= 0x0F, o[2] = L;
    } else if constexpr (F == YUY2 || F == UYVY) {
        // Two pixels share one u and v, so writing either one also recolours its neighbour; the
        // last pixel written decides.
        auto* o = line + std::ptrdiff_t(k / 2) * 4;
        constexpr int y0 = F == YUY2 ? 0 : 1, u = F == YUY2 ? 1 : 0, v = F == YUY2 ? 3 : 2;
        o[y0 + 2 * (k % 2)] = std::uint8_t(p.y);
        o[u] = std::uint8_t(p.u), o[v] = std::uint8_t(p.v);
    } else if constexpr (F == Y411 || F == Y412) {
        // Four pixels share one u and v among six bytes; the tables give the byte of each pixel's
        // own y.
        auto* o = line + std::ptrdiff_t(k / 4) * 6;
        constexpr int y411[4] = {1, 2, 4, 5}, y412[4] = {0, 1, 3, 4};
        constexpr int u = F == Y411 ? 0 : 2, v = F == Y411 ? 3 : 5;
        o[(F == Y411 ? y411 : y412)[k % 4]] = std::uint8_t(p.y);
        o[u] = std::uint8_t(p.u), o[v] = std::uint8_t(p.v);
    }
}

struct text_block {
    std::int64_t x = 0, y = 0; // top left corner in the image; may be negative (clipped)
    std::int64_t width = 0, height = 0;
    std::int64_t scale = 1;
    std::string_view text;
};

// True for a glyph pixel, false for background, at block column bx (1 <= bx < width) of glyph row j.
bool glyph_bit(text_block const& b, std::int64_t bx, std::int64_t j)
{
    // A cell is eight scaled glyph columns plus one background column, and bx - 1 steps over the
    // left border. At scale 2 a cell is 17 wide, so bx = 20 falls in character 1, column 2, which
    // is glyph bit 1 from the left.
    std::int64_t const cell = 8 * b.scale + 1;
    std::int64_t const column = (bx - 1) % cell;
    if (column == 8 * b.scale)
        return false;
    // The cast keeps bytes from 0x80 up from becoming negative table indexes. The character index
    // stays below the text length because the last block column is the gap after the last
    // character.
    auto const c = static_cast<unsigned char>(b.text[std::size_t((bx - 1) / cell)]);
    return (g_font_data[8 * c + j] & (0x80 >> (column / b.scale))) != 0;
}

template <img::fourcc F>
void render_worker(img::img_descriptor const& image, text_block const& b, pixel_value const& text,
                   pixel_value const& background)
{
    // Leaves out an incomplete group at the end of a line: with groups of four, a width of 6 is
    // drawn up to column 3.
    std::int64_t const drawable_width = image.dim.width - image.dim.width % group_pixels<F>();
    // The bounds are in block coordinates. With b.x = -3 drawing starts at block column 3; a block
    // wholly outside gives an end at or before the start, so the loops do not run.
    std::int64_t const first_column = std::max<std::int64_t>(0, -b.x);
    std::int64_t const end_column = std::min(b.width, drawable_width - b.x);
    std::int64_t const first_line = std::max<std::int64_t>(0, -b.y);
    std::int64_t const end_line = std::min(b.height, image.dim.height - b.y);

    for (std::int64_t by = first_line; by < end_line; ++by) {
        auto* line = image.planes[0].data + std::ptrdiff_t(b.y + by) * image.planes[0].pitch;
        bool const frame_line = by == 0 || by == b.height - 1;
        // On the top and bottom frame lines this can be -1 or 8, outside the glyph. The frame_line
        // test below must therefore come before the font lookup.
        std::int64_t const glyph_row = (by - 1) / b.scale;
        for (std::int64_t bx = first_column; bx < end_column; ++bx) {
            bool const set = !frame_line && bx != 0 && glyph_bit(b, bx, glyph_row);
            auto const& value = set ? text : background;
            if (value.draw)
                put<F>(line, static_cast<int>(b.x + bx), value);
        }
    }
}

using worker_fn = void (*)(img::img_descriptor const&, text_block const&, pixel_value const&, pixel_value const&);

// Choosing the writer once per call keeps the format switch out of the pixel loop. A null result
// means the format cannot be drawn on.
worker_fn select_worker(img::fourcc code)
{
    switch (code) {
    case BGR4: return render_worker<BGR4>;
    case RGB6: return render_worker<RGB6>;
    case BGR3: return render_worker<BGR3>;
    case Y800:
    case BA81:
    case RGGB:
    case GRBG:
    case GBRG:
    // The planar formats in this group get luma in plane 0 only; their other planes keep their
    // content.
    case I420:
    case YV12:
    case SGB6:
    case YU8p: return render_worker<Y800>;
    case Y16:
    case BA16:
    case GB16:
    case BG16:
    case RG16:
    case YUGp: return render_worker<Y16>;
    case Y12:
    case BA12:
    case GB12:
    case BG12:
    case RG12: return render_worker<Y12>;
    case Y10:
    case BA10:
    case GB10:
    case BG10:
    case RG10: return render_worker<Y10>;
    case Y10P:
    case BGAP:
    case GBAP:
    case GRAP:
    case RGAP: return render_worker<Y10P>;
    case Y10p:
    case BGAp:
    case GBAp:
    case GRAp:
    case RGAp: return render_worker<Y10p>;
    case Y12P:
    case BGCP:
    case GBCP:
    case GRCP:
    case RGCP: return render_worker<Y12P>;
    case Y1DP:
    case BGDP:
    case GBDP:
    case GRDP:
    case RGDP: return render_worker<Y1DP>;
    case Y12p:
    case BGCp:
    case GBCp:
    case GRCp:
    case RGCp: return render_worker<Y12p>;
    case YUY2: return render_worker<YUY2>;
    case UYVY: return render_worker<UYVY>;
    case Y411: return render_worker<Y411>;
    case Y412: return render_worker<Y412>;
    default: return nullptr;
    }
}

// Position of the block on one axis: -1 centres it, any other value stands.
int place(int position, int image_size, std::int64_t block_size)
{
    if (position != -1)
        return position;
    // A 10-pixel block in a 30-pixel image starts at 10. A block as large as the image or larger
    // starts at 0, so its beginning stays visible and the end is cut.
    return image_size > block_size ? static_cast<int>((image_size - block_size) / 2) : 0;
}

} // namespace

void render_text(img::img_descriptor const& image, img::point position, int scale, std::string_view text,
                 overlay_parameters colors)
{
    int const W = image.dim.width, H = image.dim.height;
    // Negative positions pass, since they may mean centring or a block that begins outside the
    // image and is clipped later.
    if (scale < 1 || text.empty() || position.x >= W || position.y >= H || image.planes[0].data == nullptr)
        return;
    auto const worker = select_worker(image.fourcc);
    if (worker == nullptr)
        return;

    text_block b;
    b.scale = scale;
    b.text = text;
    b.width = 1 + std::int64_t(text.size()) * (8 * b.scale + 1);
    b.height = 8 * b.scale + 2;
    b.x = place(position.x, W, b.width);
    b.y = place(position.y, H, b.height);
    worker(image, b, make_pixel_value(colors.text_color), make_pixel_value(colors.background_color));
}

} // namespace img_lib::overlay
