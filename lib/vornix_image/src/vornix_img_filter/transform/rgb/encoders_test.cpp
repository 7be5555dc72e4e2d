// Pixel-format encoders: the tables, every kernel and its NEON twin against models written from the
// sample rules (packed through the layouts' group writers, whose bit placement the raw packing test
// proves), the rules' own examples, whole groups only, stripes, and every 24-bit colour where the
// rule is a computation.

#include "vornix_img_filter/test_kit/dispatch_order.h"
#include "vornix_img_filter/test_kit/kernel_test_kit.h"
#include "vornix_img_filter/transform/rgb/encoders.h"
#include "vornix_img_lib/bayer_pattern.h"
#include "vornix_img_lib/cpu_features.h"
#include "vornix_img_lib/fcc1x_packed.h"
#include "vornix_img_lib/raw_packing.h"
#include "vornix_img_pipe/dispatch_functions.h"
#include "vornix_img_pipe/transform_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using img::fourcc;
using namespace img_filter::test_kit;
namespace t = img_filter::transform;
using img_filter::dispatch::binary_function_info;
using img_filter::dispatch::binary_kernel;
using img_filter::dispatch::binary_table;

// --- Source pixels and the sample rules -------------------------------------------------------------

unsigned rd16(std::uint8_t const* p) { return img::raw_packing::load_le16(p); }
// Values above 16 bits lose their high part in the cast, so callers pass a word; the low byte goes
// first in memory, as rd16 expects.
void wr16(std::uint8_t* p, unsigned v) { img::raw_packing::store_le16(p, std::uint16_t(v)); }

// A source pixel's channels at its own depth (8 bits, or 16 for "RGB6" and "Y16 ").
struct colour {
    // Unsigned 32-bit channels leave room for the integer luma rules: with weights summing to
    // 32766, a white "RGB6" pixel reaches 65535 * 32766 + 16384 = 2147336194, which still fits.
    unsigned b, g, r;
    // The rules branch on this to choose their weights or shifts, so it must describe b, g and r
    // as they are stored here, not the destination's depth.
    int depth;
};

// Meant for codes whose pixels fill whole bytes, where it is the step from one pixel to the next.
// The division drops a remainder, so it is no stride for packed codes.
int pixel_bytes(fourcc code) { return img::get_fourcc_type_info(code).bits_per_pixel / 8; }

colour read_colour(fourcc code, std::uint8_t const* p)
{
    // A "Y16 " word is repeated in all three channels, so that a mono source can go through the
    // same rules as a colour one. The fourth word of "RGB6" and the fourth byte of "BGR4" are not
    // read: the models never depend on alpha.
    switch (code) {
    case fourcc::RGB6: return {rd16(p), rd16(p + 2), rd16(p + 4), 16};
    case fourcc::Y16: return {rd16(p), rd16(p), rd16(p), 16};
    default: return {p[0], p[1], p[2], 8};
    }
}

// The channel at a Bayer site, by the cell read row by row ("BGGR" and so on).
unsigned site_channel(colour const& c, char const* cell, int x, int y)
{
    // The index is the cell position in reading order. In "RGGB", x = 1, y = 0 gives 1 and x = 0,
    // y = 1 gives 2, both green; x = 1, y = 1 gives 3, blue. Larger coordinates wrap by their
    // parity, so x = 4, y = 2 is the red site again.
    switch (cell[2 * (y % 2) + x % 2]) {
    case 'B': return c.b;
    case 'R': return c.r;
    default: return c.g;
    }
}

// The code must be a Bayer one, since its pattern number indexes the table directly.
// portable_model takes out the YUV and mono codes before it calls this.
char const* cell_name(fourcc code)
{
    // The order must match the numbers of the by_pattern values: a reordering on either side would
    // pair codes with the wrong cell. The strings are literals, so a rule can keep the returned
    // pointer after this call.
    static char const* const names[] = {"BGGR", "GBRG", "GRBG", "RGGB"};
    return names[img::by_transform::convert_bayer_fcc_to_pattern(code)];
}

// A channel value of the source's depth as a sample of `bits` bits: widening shifts left, narrowing
// shifts right and truncates.
unsigned to_depth(unsigned v, int from_bits, int bits)
{
    // From 8 bits, 0x56 becomes 0x158 at 10 bits and 0x560 at 12. From 16 bits, 0x1230 becomes
    // 0x123 at 12 bits and 0x48 at 10. Equal depths shift by 0. Widening fills with zeros and does
    // not stretch the range: 255 becomes 1020 at 10 bits, not 1023.
    return bits >= from_bits ? v << (bits - from_bits) : v >> (from_bits - bits);
}

// For 8-bit channels. The weights sum to 255, so white gives 255 * 255 = 65025 and the result fits
// a 16-bit word. Callers keep its top bits: 65025 >> 4 = 4064 at 12 bits and 65025 >> 6 = 1016 at
// 10.
unsigned luma_255(colour const& c) { return 76 * c.r + 150 * c.g + 29 * c.b; }

// Portable "Y800": fused single-precision steps blue, green, red from 0.5; "RGB6" weights / 256.
unsigned y800_fused(colour const& c)
{
    // Dividing the weights by 256 brings words to the 8-bit range; as a power of two it changes
    // the exponent of a weight and not its digits.
    float const scale = c.depth == 16 ? 1.f / 256.f : 1.f;
    // The start value 0.5 turns the final truncation into rounding to nearest. Each std::fma
    // rounds once, so the order of the channels is part of the rule: another order may land on the
    // other side of a whole number.
    float y = std::fma(float(c.b), 0.114f * scale, 0.5f);
    y = std::fma(float(c.g), 0.587f * scale, y);
    y = std::fma(float(c.r), 0.299f * scale, y);
    // The limit is needed for "RGB6": white gives 65535 / 256 + 0.5, about 256.5, which would
    // become 256 and wrap to 0 in a byte.
    return std::min(unsigned(y), 255u);
}

// NEON "Y800".
unsigned y800_neon(colour const& c)
{
    // The weights sum to 127 of 128, so white gives (127 * 255 + 64) >> 7 = 253, where the
    // portable rule gives 255. This is the gap of 2 that the exhaustive luma test allows.
    if (c.depth == 8)
        return (38 * c.r + 75 * c.g + 14 * c.b + 64) >> 7;
    // The luma is rounded as a 16-bit word first and then cut to its high byte. A grey of 0x80FF
    // gives the word 0x80FD and so 128, while the portable rule rounds the same grey to 129.
    return std::min(65535u, (9797 * c.r + 19234 * c.g + 3735 * c.b + 16384) >> 15) >> 8;
}

// "Y16 " from "RGB6": fused steps red, green, blue (portable); integer (NEON).
unsigned y16_fused(colour const& c)
{
    // Red comes first here and blue last, the reverse of y800_fused; the two rules are not
    // interchangeable even apart from their scale.
    float y = std::fma(float(c.r), 0.299f, 0.5f);
    y = std::fma(float(c.g), 0.587f, y);
    y = std::fma(float(c.b), 0.114f, y);
    // The limit comes before the conversion because raw_model narrows the result to 16 bits, where
    // 65536 would wrap to 0. Pure green gives 65535 * 0.587 + 0.5, about 38469.5, and is cut to
    // 38469.
    return unsigned(std::min(y, 65535.f));
}
unsigned y16_neon(colour const& c)
{
    // Adding 16384, half of 32768, rounds to nearest. The weights sum to 32766, so bright greys
    // come out slightly low: white gives 65531 and 32768 gives 32766, while 1000 still gives 1000.
    return std::min(65535u, (3735 * c.b + 19234 * c.g + 9797 * c.r + 16384) >> 15);
}

bool is_mono(fourcc code)
{
    // The two unpacked full-depth codes are named outright; the others are decided by the packing
    // table.
    return code == fourcc::Y800 || code == fourcc::Y16 || img::fcc1x_packed::get_fcc1x_pack_info(code).is_mono;
}

// Writes one row of samples in the raw layout of a destination code (whole groups only).
void write_raw_row(fourcc code, std::uint8_t* row, std::vector<std::uint16_t> const& samples)
{
    namespace rp = img::raw_packing;
    // The sample count is the row's width. Samples after the last whole group are not written, so
    // a destination row narrower than one group keeps its content.
    int const width = int(samples.size());
    // The visitor calls the lambda with the layout type that belongs to the pack type. A false
    // result means there is none, and the sample size then has to be found from the pixel size.
    if (!rp::visit_layout(img::fcc1x_packed::get_fcc1x_pack_info(code).pack_type,
                          [&]<class L>() { rp::write_row<L>(row, width, samples.data()); })) {
        // With no packing left, a pixel is one byte or one little-endian word. The samples must
        // already be reduced to that depth, which the rules do through raw_bits.
        if (pixel_bytes(code) == 1)
            rp::write_row<rp::raw8>(row, width, samples.data());
        else
            rp::write_row<rp::raw16>(row, width, samples.data());
    }
}

// The depth of a raw code's samples, which sets the shifts in portable_model. It does not apply to
// the packed YUV codes.
int raw_bits(fourcc code)
{
    // Without a pack type the sample fills its container, so the depth is 8 or 16. The default
    // takes the remaining pack types as 12-bit; a new packing of another depth needs its own case
    // here, or the models would shift by the wrong amount.
    switch (img::fcc1x_packed::get_fcc1x_pack_info(code).pack_type) {
    case img::fcc1x_packed::none: return pixel_bytes(code) * 8;
    case img::fcc1x_packed::fcc10:
    case img::fcc1x_packed::fcc10_mipi:
    case img::fcc1x_packed::fcc10_spacked: return 10;
    default: return 12;
    }
}

using sample_rule = std::function<unsigned(colour const&, int x, int y)>;

// A model from a rule per pixel: each row's samples, packed in the destination's layout.
image_model raw_model(sample_rule rule)
{
    // The rule is moved into the closure, so the model owns it and can be used after raw_model has
    // returned. Rules must in turn hold their own values by copy, as those in portable_model do.
    return [rule = std::move(rule)](test_image& dst, test_image const& src) {
        // The source step is taken from the image and not from the rule, so one rule serves both
        // "BGR3" and "BGR4".
        int const sb = pixel_bytes(src.code());
        for (int y = 0; y < dst.size().height; ++y) {
            // A fresh row of samples per line: packing groups start again at the left edge and
            // never run on from one row into the next.
            std::vector<std::uint16_t> samples(std::size_t(dst.size().width));
            // x and y count from the image's own corner, and the Bayer rules take their parity
            // from them.
            for (int x = 0; x < dst.size().width; ++x)
                samples[std::size_t(x)] = std::uint16_t(rule(read_colour(src.code(), src.row(y) + x * sb), x, y));
            // The destination's code chooses the packing, so a rule returns plain sample values
            // and knows nothing of bytes.
            write_raw_row(dst.code(), dst.row(y), samples);
        }
    };
}

// Packed YUV: Y = (76 R + 150 G + 29 B) >> 8; u, v with 32768 added, shifted arithmetically and
// limited to 0..255, then averaged over the group rounding down.
struct yuv {
    // Wide enough to sum u and v over a group of four pixels, at most 4 * 255, before dividing.
    int y, u, v;
};
yuv yuv_rule(colour const& c)
{
    // Signed copies are needed: the colour differences go below zero and unsigned arithmetic would
    // wrap. Yellow gives -44 * 255 - 86 * 255 + 32768 = -382, which the shift takes down to -2 and
    // the limit to 0.
    int const r = int(c.r), g = int(c.g), b = int(c.b);
    auto limit = [](int v) { return std::clamp(v, 0, 255); };
    // The luma needs no limit, since white gives 65025 >> 8 = 254. The chroma sums do: blue gives
    // (131 * 255 + 32768) >> 8 = 258, kept at 255. A grey of 128 gives 32896 >> 8 = 128 for both u
    // and v.
    return {(76 * r + 150 * g + 29 * b) >> 8, limit((131 * b - 44 * r - 86 * g + 32768) >> 8),
            limit((131 * r - 21 * b - 109 * g + 32768) >> 8)};
}

// Byte order of a group: 'Y' the next pixel's luma, 'U', 'V'.
char const* yuv_order(fourcc code)
{
    // The length of the string is the number of bytes in a group, and two less is the number of
    // pixels, because a group holds one U and one V. yuv_model relies on this, so a new order must
    // keep exactly one of each.
    switch (code) {
    case fourcc::YUY2: return "YUYV";
    case fourcc::UYVY: return "UYVY";
    case fourcc::Y411: return "UYYVYY";
    default: return "YYUYYV"; // "Y412"
    }
}

image_model yuv_model()
{
    return [](test_image& dst, test_image const& src) {
        // The layout is looked up when the model runs, from the destination's code, so a single
        // model serves the four packed YUV formats.
        std::string const order = yuv_order(dst.code());
        // "YUYV" gives 2 pixels in 4 bytes, "UYYVYY" gives 4 pixels in 6 bytes.
        int const n = int(order.size()) - 2;
        int const sb = pixel_bytes(src.code());
        for (int y = 0; y < dst.size().height; ++y)
            for (int x0 = 0; x0 + n <= dst.size().width; x0 += n) {
                // k walks through the group's luma values as the byte order asks for them and
                // starts at 0 again with the next group.
                int u = 0, v = 0, k = 0;
                std::vector<int> luma;
                for (int i = 0; i < n; ++i) {
                    // The chroma values are limited per pixel before they are summed. Blue beside
                    // yellow gives u = (255 + 0) / 2 = 127; limiting after the sum would give (258
                    // - 2) / 2 = 128.
                    auto const p = yuv_rule(read_colour(src.code(), src.row(y) + (x0 + i) * sb));
                    luma.push_back(p.y), u += p.u, v += p.v;
                }
                // Groups are counted first and then scaled to bytes: with "Y411", pixel 8 starts
                // group 2 at byte 12.
                std::uint8_t* out = dst.row(y) + x0 / n * (n + 2);
                // u and v are not negative after the limits, so the integer division rounds the
                // mean down.
                for (char const c : order)
                    *out++ = std::uint8_t(c == 'Y' ? luma[std::size_t(k++)] : c == 'U' ? u / n : v / n);
            }
    };
}

// The model of a portable encoder entry, from its destination and source codes.
image_model portable_model(fourcc dst, fourcc src)
{
    // These codes must go first: the raw depth and the Bayer cell looked up further down have no
    // meaning for them.
    if (dst == fourcc::YUY2 || dst == fourcc::UYVY || dst == fourcc::Y411 || dst == fourcc::Y412)
        return yuv_model();
    int const bits = raw_bits(dst);
    // One rule for the three sources; y800_fused reads the channel depth and scales the "RGB6"
    // words itself.
    if (dst == fourcc::Y800)
        return raw_model([](colour const& c, int, int) { return y800_fused(c); });
    // This has to come before the general mono case, whose luma_255 expects 8-bit channels and
    // would exceed a word with 16-bit ones.
    if (dst == fourcc::Y16 && src == fourcc::RGB6)
        return raw_model([](colour const& c, int, int) { return y16_fused(c); });
    // A mono source needs no luma, just its top bits: 0xABCD >> 6 = 0x2AF at 10 bits and 0xABCD >>
    // 4 = 0xABC at 12.
    if (src == fourcc::Y16)
        return raw_model([bits](colour const& c, int, int) { return c.g >> (16 - bits); });
    // For "Y16 " the shift is 0, so the weighted sum itself is the sample.
    if (is_mono(dst))
        return raw_model([bits](colour const& c, int, int) { return luma_255(c) >> (16 - bits); });
    // What is left is Bayer. The pointer leads to a literal and is copied into the rule, so the
    // rule outlives this call.
    char const* const cell = cell_name(dst);
    return raw_model([cell, bits](colour const& c, int x, int y) { return to_depth(site_channel(c, cell, x, y), c.depth, bits); });
}

// --- The tables ------------------------------------------------------------------------------------------

std::vector<binary_table> portable_tables()
{
    // No pair of destination and source stands in two of these tables, so their order here does
    // not decide which kernel a lookup finds.
    return {t::get_bgra64_to_by16_c(),         t::get_bgra64_to_by10_unpacked_c(),  t::get_bgra64_to_by12_unpacked_c(),
            t::get_bgra64_to_by10_xpacked_c(), t::get_bgra64_to_by12_xpacked_c(),   t::get_BGR_to_by8_c(),
            t::get_BGR_to_byXX_c(),            t::get_BGR_to_MONO8_c(),             t::get_BGR_to_MONOXX_c(),
            t::get_BGR_to_YUVXX_c(),           t::get_MONO16_to_MONO12_xpacked_c(), t::get_MONO16_to_MONO10_xpacked_c(),
            t::get_BGRA64_to_MONO16_c()};
}

std::vector<binary_table> neon_tables()
{
#if defined(QV9_HAVE_NEON)
    return {t::get_BGR_to_MONO8_neon(), t::get_BGRA64_to_MONO16_neon(), t::get_BGRA64_to_by16_neon()};
#else
    // With no tables, neon_kernel finds nothing and gives null; tests use that to skip their NEON
    // half.
    return {};
#endif
}

binary_kernel portable_kernel(fourcc dst, fourcc src)
{
    auto const* e = find_entry(portable_tables(), dst, src);
    // A pair without an entry gives null. Most callers call the result at once, so they must ask
    // for pairs that a table holds.
    return e ? e->kernel : nullptr;
}

binary_kernel neon_kernel(fourcc dst, fourcc src)
{
    auto const* e = find_entry(neon_tables(), dst, src);
    return e ? e->kernel : nullptr;
}

std::vector<fourcc> codes(std::initializer_list<char const*> texts)
{
    // Texts must have all four characters, including the trailing blank of codes such as "Y16 ".
    std::vector<fourcc> out;
    for (auto const* s : texts)
        out.push_back(img::make_fourcc(s));
    return out;
}

struct table_shape {
    char const* name;
    binary_table table;
    // Parallel lists: dst[i] and src[i] describe entry i, so both need the table's length.
    std::vector<fourcc> dst, src; // entry by entry
    // One pair of limits for the whole table. Tables that refuse partial groups have the group
    // size here, 2 or 4; those with 1 take any width and leave the trailing partial group
    // unwritten.
    int min_width, width_multiple;
};

// Cycles the whole list: A, B twice gives A, B, A, B. Together with `each` it spells out tables
// that run through their destinations once per source.
std::vector<fourcc> repeat(std::vector<fourcc> const& v, int times)
{
    std::vector<fourcc> out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), v.begin(), v.end());
    return out;
}
// Holds one source for a run of entries: "BGR3", "BGR4" with a run of 4 gives four of the first,
// then four of the second. The run must equal the length of the list passed to `repeat`.
std::vector<fourcc> each(std::vector<fourcc> const& srcs, std::size_t run)
{
    std::vector<fourcc> out;
    for (auto const s : srcs)
        out.insert(out.end(), run, s);
    return out;
}

TEST(EncoderTables, EntriesInTheirOrderWithTheirSizes)
{
    auto const bgr = codes({"BGR3", "BGR4"});
    auto const by_xx = codes({"RG10", "BG10", "BA10", "GB10", "RGAp", "BGAp", "GRAp", "GBAp", "RGAP", "BGAP", "GRAP",
                              "GBAP", "RG12", "BG12", "BA12", "GB12", "RGCp", "BGCp", "GRCp", "GBCp", "RGCP", "BGCP",
                              "GRCP", "GBCP", "RGDP", "BGDP", "GRDP", "GBDP", "RG16", "BG16", "BA16", "GB16"});
    auto const rgb6 = codes({"RGB6"});
    auto const y16 = codes({"Y16 "});
    // The lists pin the order of the entries as well as their presence, so moving an entry within
    // its table fails the test.
    std::vector<table_shape> shapes{
        {"bgra64 to by16", t::get_bgra64_to_by16_c(), codes({"BG16", "GB16", "BA16", "RG16"}), each(rgb6, 4), 1, 1},
        {"bgra64 to by10", t::get_bgra64_to_by10_unpacked_c(), codes({"BG10", "GB10", "BA10", "RG10"}), each(rgb6, 4), 1, 1},
        {"bgra64 to by12", t::get_bgra64_to_by12_unpacked_c(), codes({"BG12", "GB12", "BA12", "RG12"}), each(rgb6, 4), 1, 1},
        {"bgra64 to by10 packed", t::get_bgra64_to_by10_xpacked_c(),
         codes({"GRAp", "RGAp", "GBAp", "BGAp", "GRAP", "RGAP", "GBAP", "BGAP"}), each(rgb6, 8), 4, 4},
        {"bgra64 to by12 packed", t::get_bgra64_to_by12_xpacked_c(),
         codes({"GRCP", "RGCP", "GBCP", "BGCP", "GRDP", "RGDP", "GBDP", "BGDP", "GRCp", "RGCp", "GBCp", "BGCp"}),
         each(rgb6, 12), 2, 2},
        {"BGR to by8", t::get_BGR_to_by8_c(), repeat(codes({"BA81", "GBRG", "RGGB", "GRBG"}), 2), each(bgr, 4), 1, 1},
        {"BGR to byXX", t::get_BGR_to_byXX_c(), repeat(by_xx, 2), each(bgr, 32), 1, 1},
        {"BGR to mono8", t::get_BGR_to_MONO8_c(), codes({"Y800", "Y800", "Y800"}), codes({"BGR3", "BGR4", "RGB6"}), 1, 1},
        {"BGR to monoXX", t::get_BGR_to_MONOXX_c(),
         repeat(codes({"Y10 ", "Y10p", "Y10P", "Y12 ", "Y12p", "Y12P", "Y1DP", "Y16 "}), 2), each(bgr, 8), 1, 1},
        {"BGR to YUV", t::get_BGR_to_YUVXX_c(), repeat(codes({"YUY2", "UYVY", "Y412", "Y411"}), 2), each(bgr, 4), 1, 1},
        {"mono16 to mono12 packed", t::get_MONO16_to_MONO12_xpacked_c(), codes({"Y12p", "Y1DP", "Y12P"}), each(y16, 3), 2,
         2},
        {"mono16 to mono10 packed", t::get_MONO16_to_MONO10_xpacked_c(), codes({"Y10p", "Y10P"}), each(y16, 2), 4, 4},
        {"bgra64 to mono16", t::get_BGRA64_to_MONO16_c(), y16, rgb6, 1, 1},
#if defined(QV9_HAVE_NEON)
        {"NEON BGR to mono8", t::get_BGR_to_MONO8_neon(), codes({"Y800", "Y800", "Y800"}), codes({"BGR3", "BGR4", "RGB6"}),
         8, 1},
        {"NEON bgra64 to mono16", t::get_BGRA64_to_MONO16_neon(), y16, rgb6, 8, 1},
        {"NEON bgra64 to by16", t::get_BGRA64_to_by16_neon(), codes({"BG16", "GB16", "BA16", "RG16"}), each(rgb6, 4), 4,
         2},
#endif
    };
    for (auto const& s : shapes) {
        SCOPED_TRACE(s.name);
        // Has to end the test on a mismatch: the loop below indexes both expected lists by the
        // table's own size.
        ASSERT_EQ(s.table.size(), s.dst.size());
        for (std::size_t i = 0; i < s.table.size(); ++i) {
            auto const& e = s.table[i];
            EXPECT_TRUE(e.dst == s.dst[i] && e.src == s.src[i])
                << "entry " << i << ": " << fourcc_text(e.dst) << " <- " << fourcc_text(e.src);
            // Heights are free in all of these tables: a single row is enough, and a Bayer image
            // may end in the middle of a cell.
            EXPECT_TRUE(e.kernel != nullptr && e.min_width == s.min_width && e.width_multiple == s.width_multiple &&
                        e.min_height == 1 && e.height_multiple == 1)
                << "entry " << i;
        }
    }
}

// --- Every kernel against its model ------------------------------------------------------------------------

// Sizes admitted by an entry: widths 1 to 13, 31 and 64 at heights 1 to 3, the widths around the
// 16-pixel vector steps of the packed layouts (a last step stored exactly, steps written past their
// groups before it, whole groups after them) at height 2, and two large ones.
std::vector<img::dim> sizes_for(binary_function_info const& e)
{
    std::vector<img::dim> all;
    for (int h = 1; h <= 3; ++h)
        for (int w : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 31, 64})
            all.push_back({w, h});
    for (int w : {16, 18, 20, 24, 28, 32, 36, 40, 48})
        all.push_back({w, 2});
    // One pixel more than whole blocks of 64: 257 = 4 * 64 + 1 and 1921 = 30 * 64 + 1, so unpacked
    // rows end in a block of a single pixel. Entries with a width multiple of 2 or 4 do not admit
    // these two.
    all.push_back({257, 5});
    all.push_back({1921, 2});
    std::vector<img::dim> admitted;
    // An entry is tested just at sizes its limits allow. A multiple of 4, for example, leaves 4,
    // 8, 12 and 64 from the first list, and drops 18 from the second.
    for (auto const d : all)
        if (d.width >= e.min_width && d.width % e.width_multiple == 0)
            admitted.push_back(d);
    return admitted;
}

TEST(Encoders, EveryPortableKernelFollowsItsRuleOnOddSizes)
{
    for (auto const table : portable_tables())
        for (auto const& e : table) {
            kernel_case c{fourcc_text(e.dst) + " <- " + fourcc_text(e.src), e.dst, e.src, portable_model(e.dst, e.src),
                          e.kernel};
            check_kernel_case(c, sizes_for(e));
            // Stops at the first entry that fails, so that a fault in code shared by the encoders
            // is reported once and not again for the entries after it.
            if (HasFailure())
                return;
        }
}

// The NEON model of an entry: the Bayer kernel gives the portable words, the luma kernels their
// integer rule.
image_model neon_model(fourcc dst, fourcc src)
{
    // "BGR3", "BGR4" and "RGB6" share this branch; y800_neon chooses between its two formulas by
    // the channel depth.
    if (dst == fourcc::Y800)
        return raw_model([](colour const& c, int, int) { return y800_neon(c); });
    if (dst == fourcc::Y16)
        return raw_model([](colour const& c, int, int) { return y16_neon(c); });
    // Picking a channel involves no rounding, so for the Bayer codes the two kernel sets must
    // agree bit for bit.
    return portable_model(dst, src);
}

TEST(Encoders, NeonKernelsFollowTheirRulesOnOddSizes)
{
    if (neon_tables().empty())
        GTEST_SKIP() << "built without the NEON kernels";
    for (auto const table : neon_tables())
        for (auto const& e : table) {
            // Only the sizes the NEON entry admits; narrower ones run the portable kernel.
            kernel_case c{"NEON " + fourcc_text(e.dst) + " <- " + fourcc_text(e.src), e.dst, e.src,
                          neon_model(e.dst, e.src), e.kernel};
            check_kernel_case(c, sizes_for(e));
            if (HasFailure())
                return;
        }
}

// --- The rules' own examples -------------------------------------------------------------------------------

test_image one_row(fourcc code, std::vector<std::uint8_t> const& pixel, int width)
{
    // The pixel must hold exactly the bytes of one pixel of the code, since its length is also the
    // step between copies.
    test_image image(code, {width, 1});
    for (int x = 0; x < width; ++x)
        std::copy(pixel.begin(), pixel.end(), image.row(0) + x * std::ptrdiff_t(pixel.size()));
    return image;
}

std::vector<std::uint8_t> run_on_row(binary_kernel kernel, fourcc dst_code, test_image const& src, std::uint8_t fill)
{
    // The row is filled before the kernel runs, so bytes it leaves alone come back as the fill
    // value. The kernel must not be null, and the destination takes the source's size.
    test_image dst(dst_code, src.size());
    dst.fill(fill);
    kernel(dst.desc(), src.desc());
    return {dst.row(0), dst.row(0) + dst.row_bytes()};
}

TEST(ColourToBayer, FirstSiteOfEachCellOrder)
{
    // B 0x12, G 0x34, R 0x56 at (0, 0).
    test_image const src = one_row(fourcc::BGR3, {0x12, 0x34, 0x56}, 1);
    struct row {
        char const* dst;
        std::vector<std::uint8_t> bytes;
    };
    // The 10-, 12- and 16-bit codes store the widened sample low byte first: red 0x56 is 0x158,
    // 0x560 and 0x5600, hence 58 01, 60 05 and 00 56. Three different channel values make a wrong
    // cell order visible in the first byte or word.
    for (auto const& r : {row{"RGGB", {0x56}}, row{"BA81", {0x12}}, row{"GRBG", {0x34}}, row{"GBRG", {0x34}},
                          row{"RG10", {0x58, 0x01}}, row{"RG12", {0x60, 0x05}}, row{"RG16", {0x00, 0x56}},
                          row{"BG10", {0x48, 0x00}}, row{"BG12", {0x20, 0x01}}, row{"BG16", {0x00, 0x12}},
                          row{"BA16", {0x00, 0x34}}}) {
        auto const code = img::make_fourcc(r.dst);
        EXPECT_EQ(run_on_row(portable_kernel(code, fourcc::BGR3), code, src, 0xEE), r.bytes) << r.dst;
    }
}

TEST(ColourToBayer, WhiteAndAFourPixelRowInEveryPacking)
{
    // 255 is shifted and not stretched, so white is 0x3FC, 0xFF0 and 0xFF00, with the new low bits
    // zero. Two pixels cover a red and a green site.
    test_image const white = one_row(fourcc::BGR3, {255, 255, 255}, 2);
    EXPECT_EQ(run_on_row(portable_kernel(fourcc::RG10, fourcc::BGR3), fourcc::RG10, white, 0),
              (std::vector<std::uint8_t>{0xFC, 0x03, 0xFC, 0x03}));
    EXPECT_EQ(run_on_row(portable_kernel(fourcc::RG12, fourcc::BGR3), fourcc::RG12, white, 0),
              (std::vector<std::uint8_t>{0xF0, 0x0F, 0xF0, 0x0F}));
    EXPECT_EQ(run_on_row(portable_kernel(fourcc::RG16, fourcc::BGR3), fourcc::RG16, white, 0),
              (std::vector<std::uint8_t>{0x00, 0xFF, 0x00, 0xFF}));

    // Red of pixels 0 and 2: 0x12, 0x56; green of pixels 1 and 3: 0x34, 0x78; row 0 of RGGB.
    test_image src(fourcc::BGR3, {4, 1});
    src.fill(0);
    // Byte offsets are 3 * pixel + channel: 2 and 8 are red of pixels 0 and 2, 4 and 10 green of
    // pixels 1 and 3. The rest stays zero, so a sample from a wrong channel shows up as 0.
    src.row(0)[2] = 0x12, src.row(0)[4] = 0x34, src.row(0)[8] = 0x56, src.row(0)[10] = 0x78;
    struct row {
        char const* dst;
        std::vector<std::uint8_t> bytes;
    };
    // The 10-bit samples are 0x048, 0x0D0, 0x158 and 0x1E0. "RGAp" joins them from the low bits
    // up: byte 1 is the low six bits of 0x0D0 shifted by 2, 0x40, and byte 2 is 0x0D0 >> 6 = 3
    // with the low four bits of 0x158 above it, 0x83. Layouts with separate low bits show a zero
    // byte, because widened 8-bit values have none set.
    for (auto const& r : {row{"RGAp", {0x48, 0x40, 0x83, 0x15, 0x78}}, row{"RGAP", {0x12, 0x34, 0x56, 0x78, 0x00}},
                          row{"RGCp", {0x20, 0x01, 0x34, 0x60, 0x05, 0x78}},
                          row{"RGCP", {0x12, 0x00, 0x34, 0x56, 0x00, 0x78}},
                          row{"RGDP", {0x12, 0x34, 0x00, 0x56, 0x78, 0x00}},
                          row{"RG10", {0x48, 0x00, 0xD0, 0x00, 0x58, 0x01, 0xE0, 0x01}}}) {
        auto const code = img::make_fourcc(r.dst);
        EXPECT_EQ(run_on_row(portable_kernel(code, fourcc::BGR3), code, src, 0xEE), r.bytes) << r.dst;
    }
}

TEST(ColourToBayer, PackedDestinationsWriteWholeGroupsOnly)
{
    test_image src(fourcc::BGR3, {6, 1});
    src.fill_random(5);
    struct row {
        char const* dst;
        // The count is whole groups times bytes per group: 6 pixels of "BGAp" hold one group of 4,
        // so 5 bytes, and 5 pixels of "BGCp" hold two groups of 2, so 6 bytes.
        int width, written; // bytes of the row written
    };
    // 1 x 1: no whole group; "BGAp" 6 wide: one group of 4; "BGCp" 5 wide: two groups of 2.
    for (auto const& r : {row{"BGAp", 1, 0}, row{"BGAP", 3, 0}, row{"BGCp", 1, 0}, row{"BGCP", 1, 0}, row{"BGDP", 1, 0},
                          row{"BGAp", 6, 5}, row{"BGAp", 5, 5}, row{"BGCp", 5, 6}, row{"RGDP", 3, 3}}) {
        auto const code = img::make_fourcc(r.dst);
        test_image part(fourcc::BGR3, {r.width, 1});
        std::copy(src.row(0), src.row(0) + part.row_bytes(), part.row(0));
        // Two opposite fills, because a stray write of 0x00 would go unseen over a fill of 0x00,
        // and one of 0xFF over 0xFF.
        for (std::uint8_t const fill : {0x00, 0xFF}) {
            auto const bytes = run_on_row(portable_kernel(code, fourcc::BGR3), code, part, fill);
            for (std::size_t i = std::size_t(r.written); i < bytes.size(); ++i)
                EXPECT_EQ(bytes[i], fill) << r.dst << " " << r.width << " wide: byte " << i;
            // Guards against a kernel that writes nothing, which would pass the check of the
            // untouched bytes.
            bool const any_written = std::any_of(bytes.begin(), bytes.begin() + r.written, [&](auto b) { return b != fill; });
            EXPECT_TRUE(r.written == 0 || any_written) << r.dst;
        }
    }
}

TEST(ColourToBayer, OddLastRowAndColumnTakeTheFirstCellRowAndColumn)
{
    // 3 x 3 to "RGGB": rows R G R, G B G, R G R.
    test_image src(fourcc::BGR3, {3, 3});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            auto* p = src.row(y) + 3 * x;
            // Blue stays within 0 to 22, green within 100 to 122 and red within 200 to 222, so a
            // value tells both its pixel and its channel.
            p[0] = std::uint8_t(10 * y + x), p[1] = std::uint8_t(100 + 10 * y + x), p[2] = std::uint8_t(200 + 10 * y + x);
        }
    test_image dst(fourcc::RGGB, {3, 3});
    portable_kernel(fourcc::RGGB, fourcc::BGR3)(dst.desc(), src.desc());
    char const* const expected[] = {"RGR", "GBG", "RGR"};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            int const channel = expected[y][x] == 'B' ? 0 : expected[y][x] == 'G' ? 1 : 2;
            EXPECT_EQ(dst.row(y)[x], src.row(y)[3 * x + channel]) << x << "," << y;
        }
}

TEST(ColourToBayer, StripesStartingOnEvenRowsEqualOneConversion)
{
    for (auto const code : {fourcc::GBRG, fourcc::RGAp, fourcc::BA16}) {
        SCOPED_TRACE(fourcc_text(code));
        test_image src(fourcc::BGR3, {37, 100});
        src.fill_random(9);
        test_image whole(code, src.size()), striped(code, src.size());
        auto const kernel = portable_kernel(code, fourcc::BGR3);
        kernel(whole.desc(), src.desc());
        // Both stripes start on an even row. A kernel counts rows from the top of the image it is
        // given, so a stripe starting on an odd row would have the two rows of the cell swapped.
        for (auto const& [first, rows] : {std::pair{0, 64}, std::pair{64, 36}}) {
            // Copies of the descriptors: only height and plane address change, while the pitch of
            // the full image stays and leads from row to row.
            auto d = striped.desc(), s = src.desc();
            d.dim.height = s.dim.height = rows;
            d.planes[0].data = striped.row(first);
            // The descriptor has one pointer type for sources and destinations, so the const must
            // be cast away; the kernel takes this image as its source.
            s.planes[0].data = const_cast<std::uint8_t*>(src.row(first));
            kernel(d, s);
        }
        EXPECT_TRUE(same_pixels(whole, striped));
    }
}

TEST(ColourToBayer, AlphaIsNeverRead)
{
    test_image bgr3(fourcc::BGR3, {13, 3}), bgr4(fourcc::BGR4, {13, 3});
    // Random fourth bytes, absent from the "BGR3" copy, would make the two results differ if a
    // kernel mixed them in.
    bgr4.fill_random(3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 13; ++x)
            std::copy(bgr4.row(y) + 4 * x, bgr4.row(y) + 4 * x + 3, bgr3.row(y) + 3 * x);
    for (auto const code : codes({"BA81", "RG10", "GRAp", "BGDP", "GB16", "Y800", "Y12P", "YUY2", "Y411"})) {
        test_image from3(code, {13, 3}), from4(code, {13, 3});
        portable_kernel(code, fourcc::BGR3)(from3.desc(), bgr3.desc());
        portable_kernel(code, fourcc::BGR4)(from4.desc(), bgr4.desc());
        EXPECT_TRUE(same_pixels(from3, from4)) << fourcc_text(code);
    }
}

TEST(ColourToMono, WorkedExamples)
{
    test_image const white = one_row(fourcc::BGR3, {255, 255, 255}, 4);
    test_image const black = one_row(fourcc::BGR3, {0, 0, 0}, 4);
    struct row {
        char const* dst;
        // A reference, so the images above must live as long as the table of rows.
        test_image const& src;
        std::vector<std::uint8_t> bytes;
    };
    // White differs by code: "Y800" rounds in floating point and reaches 255, while the others
    // keep the top bits of 65025 and show 0xFE as their high byte. In "Y10p" four samples of 0x3F8
    // join to F8 E3 8F 3F FE. Four pixels make one 10-bit group or two 12-bit ones.
    std::vector<row> const rows{
        {"Y800", white, {255, 255, 255, 255}},
        {"Y800", black, {0, 0, 0, 0}},
        {"Y16 ", white, {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}}, // 65025
        {"Y12 ", white, {0xE0, 0x0F, 0xE0, 0x0F, 0xE0, 0x0F, 0xE0, 0x0F}}, // 4064
        {"Y10 ", white, {0xF8, 0x03, 0xF8, 0x03, 0xF8, 0x03, 0xF8, 0x03}}, // 1016
        {"Y10p", white, {0xF8, 0xE3, 0x8F, 0x3F, 0xFE}},
        {"Y10P", white, {0xFE, 0xFE, 0xFE, 0xFE, 0x00}},
        {"Y12p", white, {0xE0, 0x0F, 0xFE, 0xE0, 0x0F, 0xFE}},
        {"Y12P", white, {0xFE, 0x00, 0xFE, 0xFE, 0x00, 0xFE}},
        {"Y1DP", white, {0xFE, 0xFE, 0x00, 0xFE, 0xFE, 0x00}},
    };
    for (auto const& r : rows) {
        auto const code = img::make_fourcc(r.dst);
        EXPECT_EQ(run_on_row(portable_kernel(code, fourcc::BGR3), code, r.src, 0xEE), r.bytes) << r.dst;
    }
}

TEST(ColourToMono, PortableLumaIsTheFusedChain)
{
    // One rounding per step decides this colour: 151 fused, 150 with separate products and sums.
    colour const c{159, 225, 1, 8};
    // The exact sum is 18.126 + 132.075 + 0.299 + 0.5 = 151, right on a whole number, so the
    // rounding of the single steps decides whether truncation gives 151 or 150.
    EXPECT_EQ(y800_fused(c), 151u);
    // Each product rounded on its own: stored before it is added, so no compiler fuses the steps.
    volatile float const pb = float(c.b) * 0.114f, pg = float(c.g) * 0.587f, pr = float(c.r) * 0.299f;
    volatile float const a = pb + 0.5f;
    volatile float const b = pg + a;
    float const unfused = pr + b;
    EXPECT_EQ(unsigned(unfused), 150u);
    test_image const src = one_row(fourcc::BGR3, {159, 225, 1}, 9);
    EXPECT_EQ(run_on_row(portable_kernel(fourcc::Y800, fourcc::BGR3), fourcc::Y800, src, 0)[8], 151);
}

TEST(MonoToPackedMono, WorkedExamples)
{
    auto words = [](std::initializer_list<unsigned> ws) {
        test_image image(fourcc::Y16, {int(ws.size()), 1});
        int x = 0;
        for (unsigned w : ws)
            wr16(image.row(0) + 2 * x++, w);
        return image;
    };
    // At 10 bits these are 0x048, 0x2AF, 0x3FF and 0x001. "Y10P" stores the four high bytes and
    // then the low bit pairs 0, 3, 3 and 1 from the bottom up: 0x0C + 0x30 + 0x40 = 0x7C.
    test_image const four = words({0x1234, 0xABCD, 0xFFFF, 0x0040});
    // At 12 bits these are 0x123 and 0xABC. The layouts differ in which byte carries the shared
    // low digits: "Y12p" puts the 1 and the C together as 0xC1, the other two the 3 and the C as
    // 0xC3.
    test_image const two = words({0x1234, 0xABCD});
    struct row {
        char const* dst;
        test_image const& src;
        std::vector<std::uint8_t> bytes;
    };
    for (auto const& r : {row{"Y10p", four, {0x48, 0xBC, 0xFA, 0x7F, 0x00}}, row{"Y10P", four, {0x12, 0xAB, 0xFF, 0x00, 0x7C}},
                          row{"Y12p", two, {0x23, 0xC1, 0xAB}}, row{"Y12P", two, {0x12, 0xC3, 0xAB}},
                          row{"Y1DP", two, {0x12, 0xAB, 0xC3}}}) {
        auto const code = img::make_fourcc(r.dst);
        EXPECT_EQ(run_on_row(portable_kernel(code, fourcc::Y16), code, r.src, 0xEE), r.bytes) << r.dst;
    }
}

TEST(ColourToYuv, WorkedExamples)
{
    struct px {
        std::uint8_t b, g, r;
    };
    auto row_of = [](std::vector<px> const& pixels) {
        test_image image(fourcc::BGR3, {int(pixels.size()), 1});
        int x = 0;
        for (auto const p : pixels) {
            auto* d = image.row(0) + 3 * x++;
            d[0] = p.b, d[1] = p.g, d[2] = p.r;
        }
        return image;
    };
    px const red{0, 0, 255}, green{0, 255, 0}, blue{255, 0, 0}, white{255, 255, 255}, yellow{0, 255, 255},
        grey{128, 128, 128}, black{0, 0, 0};
    struct row {
        char const* dst;
        std::vector<px> src;
        std::vector<std::uint8_t> bytes;
    };
    // Red has Y 75, u 84, v 255 and blue Y 28, u 255, v 107, so the pair averages to u = 339 / 2 =
    // 169 (0xA9) and v = 362 / 2 = 181 (0xB5). For the four-pixel groups both sums are 509, and
    // 509 / 4 gives 127 (0x7F).
    std::vector<row> const rows{
        {"YUY2", {white, white}, {254, 128, 254, 128}},
        {"YUY2", {black, black}, {0, 128, 0, 128}},
        {"YUY2", {grey, grey}, {127, 128, 127, 128}},
        {"YUY2", {red, red}, {75, 84, 75, 255}},
        {"YUY2", {green, green}, {149, 42, 149, 19}},
        {"YUY2", {blue, blue}, {28, 255, 28, 107}},
        {"YUY2", {yellow, yellow}, {225, 0, 225, 149}},
        {"YUY2", {red, blue}, {0x4B, 0xA9, 0x1C, 0xB5}},
        {"UYVY", {red, blue}, {0xA9, 0x4B, 0xB5, 0x1C}},
        {"Y411", {red, green, blue, white}, {0x7F, 0x4B, 0x95, 0x7F, 0x1C, 0xFE}},
        {"Y412", {red, green, blue, white}, {0x4B, 0x95, 0x7F, 0x1C, 0xFE, 0x7F}},
    };
    for (auto const& r : rows) {
        auto const code = img::make_fourcc(r.dst);
        EXPECT_EQ(run_on_row(portable_kernel(code, fourcc::BGR3), code, row_of(r.src), 0xEE), r.bytes) << r.dst;
    }
}

TEST(ColourToYuv, GroupsAverageTheLimitedDifferencesAlongARow)
{
    // Blue (Y 28, u 258 -> 255, v 107) and yellow (Y 225, u -2 -> 0, v 149) in turn: every group
    // averages the limited values, U 127 where the unlimited ones would give 128. 37 pixels: the
    // groups of a long row, then a partial group that keeps its bytes.
    struct row {
        char const* dst;
        std::vector<std::uint8_t> group;
    };
    for (auto const src_code : {fourcc::BGR3, fourcc::BGR4}) {
        test_image src(src_code, {37, 1});
        src.fill(0);
        for (int x = 0; x < 37; ++x) {
            auto* p = src.row(0) + x * pixel_bytes(src_code);
            p[0] = x % 2 == 0 ? 255 : 0, p[1] = p[2] = x % 2 == 0 ? 0 : 255;
        }
        for (auto const& r : {row{"YUY2", {28, 127, 225, 128}}, row{"UYVY", {127, 28, 128, 225}},
                              row{"Y411", {127, 28, 225, 128, 28, 225}}, row{"Y412", {28, 225, 127, 28, 225, 128}}}) {
            auto const code = img::make_fourcc(r.dst);
            auto const bytes = run_on_row(portable_kernel(code, src_code), code, src, 0xEE);
            std::vector<std::uint8_t> expected;
            // 37 pixels hold 18 groups of two or 9 groups of four; the group's length less 2 is
            // its pixel count.
            for (std::size_t k = 0; k < 37 / (r.group.size() - 2); ++k)
                expected.insert(expected.end(), r.group.begin(), r.group.end());
            // The rest of the row is expected to keep the fill value passed to run_on_row, so the
            // comparison covers the partial group too.
            expected.resize(bytes.size(), 0xEE);
            EXPECT_EQ(bytes, expected) << r.dst << " <- " << fourcc_text(src_code);
        }
    }
}

TEST(ColourToYuv, WholeGroupsOnly)
{
    struct row {
        char const* dst;
        int width, written;
    };
    // For instance, 5 pixels of "YUY2" are two groups of 4 bytes, and 7 pixels of "Y411" one group
    // of 6; the odd pixels at the end write nothing.
    for (auto const& r : {row{"YUY2", 5, 8}, row{"YUY2", 1, 0}, row{"UYVY", 3, 4}, row{"Y411", 7, 6}, row{"Y411", 3, 0},
                          row{"Y412", 5, 6}}) {
        auto const code = img::make_fourcc(r.dst);
        test_image src(fourcc::BGR3, {r.width, 1});
        src.fill_random(2);
        // A row long enough for the partial group, so that its bytes can be watched.
        std::vector<std::uint8_t> memory(64, 0xEE);
        // The descriptor describes an image of the small width over the larger buffer, so writes
        // past the row's end land in bytes the loop below compares.
        auto dst = img::make_img_desc_from_linear_memory(img::make_img_type(code, {r.width, 1}), memory.data());
        portable_kernel(code, fourcc::BGR3)(dst, src.desc());
        for (std::size_t i = std::size_t(r.written); i < memory.size(); ++i)
            EXPECT_EQ(memory[i], 0xEE) << r.dst << " " << r.width << " wide: byte " << i;
    }
}

TEST(DeepColour, WorkedExamples)
{
    auto rgb6 = [](unsigned b, unsigned g, unsigned r, int width = 1) {
        test_image image(fourcc::RGB6, {width, 1});
        for (int x = 0; x < width; ++x) {
            auto* p = image.row(0) + 8 * x;
            // The fourth word gets a nonzero value that no expected result contains, so a kernel
            // that used it as a channel would be noticed.
            wr16(p, b), wr16(p + 2, g), wr16(p + 4, r), wr16(p + 6, 0x1357);
        }
        return image;
    };
    auto first_word = [](std::vector<std::uint8_t> const& bytes) { return rd16(bytes.data()); };

    // White: every Bayer 16 site 65535, 12-bit 4095, 10-bit 1023.
    auto const white = rgb6(65535, 65535, 65535, 2);
    for (auto const code : codes({"BG16", "GB16", "BA16", "RG16"}))
        EXPECT_EQ(first_word(run_on_row(portable_kernel(code, fourcc::RGB6), code, white, 0)), 65535u);
    EXPECT_EQ(first_word(run_on_row(portable_kernel(fourcc::BG12, fourcc::RGB6), fourcc::BG12, white, 0)), 4095u);
    EXPECT_EQ(first_word(run_on_row(portable_kernel(fourcc::BG10, fourcc::RGB6), fourcc::BG10, white, 0)), 1023u);
    EXPECT_EQ(run_on_row(portable_kernel(fourcc::RGCp, fourcc::RGB6), fourcc::RGCp, white, 0),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}));

    // Truncating shifts: 0x003F gives 10-bit 0, 0x0040 gives 1.
    EXPECT_EQ(first_word(run_on_row(portable_kernel(fourcc::BG10, fourcc::RGB6), fourcc::BG10, rgb6(0x3F, 0, 0), 0)), 0u);
    EXPECT_EQ(first_word(run_on_row(portable_kernel(fourcc::BG10, fourcc::RGB6), fourcc::BG10, rgb6(0x40, 0, 0), 0)), 1u);

    // A 1 x 1 image: "BG.." takes B, "RG16" R, "BA16" and "GB16" G.
    auto const one = rgb6(0x1230, 0x4560, 0x7890);
    struct site {
        char const* dst;
        unsigned word;
    };
    // The depth shows in the same blue word: 0x1230 whole, 0x123 after a shift by 4 and 0x48 after
    // a shift by 6.
    for (auto const& s : {site{"BG16", 0x1230}, site{"BG12", 0x123}, site{"BG10", 0x1230 >> 6}, site{"RG16", 0x7890},
                          site{"BA16", 0x4560}, site{"GB16", 0x4560}}) {
        auto const code = img::make_fourcc(s.dst);
        EXPECT_EQ(first_word(run_on_row(portable_kernel(code, fourcc::RGB6), code, one, 0)), s.word) << s.dst;
    }

    // "Y16 ": portable and NEON.
    struct luma {
        unsigned b, g, r, portable, neon;
    };
    // The NEON column is mostly lower because its integer weights sum to 32766 and not 32768. For
    // 100, 200, 300 the integer sum is 7175784, and 7175784 >> 15 = 218, where the fused chain
    // gives 219.
    for (auto const& l : {luma{65535, 65535, 65535, 65535, 65531}, luma{0, 65535, 0, 38469, 38467},
                          luma{65535, 0, 0, 7471, 7470}, luma{0, 0, 65535, 19595, 19594},
                          luma{32768, 32768, 32768, 32768, 32766}, luma{1000, 1000, 1000, 1000, 1000},
                          luma{100, 200, 300, 219, 218}}) {
        // Nine pixels satisfy the NEON entry's minimum width of 8, so one source image serves both
        // kernels.
        auto const src = rgb6(l.b, l.g, l.r, 9);
        EXPECT_EQ(first_word(run_on_row(portable_kernel(fourcc::Y16, fourcc::RGB6), fourcc::Y16, src, 0)), l.portable)
            << l.b << "," << l.g << "," << l.r;
        // Checks the integer model itself against the listed number, which also works in a build
        // without the NEON kernels.
        EXPECT_EQ(y16_neon({l.b, l.g, l.r, 16}), l.neon);
        if (auto const neon = neon_kernel(fourcc::Y16, fourcc::RGB6)) {
            EXPECT_EQ(first_word(run_on_row(neon, fourcc::Y16, src, 0)), l.neon) << l.b << "," << l.g << "," << l.r;
        }
    }
}

TEST(DeepColour, FiveByThreeToGB16)
{
    test_image src(fourcc::RGB6, {5, 3});
    src.fill_random(4);
    test_image dst(fourcc::GB16, {5, 3});
    portable_kernel(fourcc::GB16, fourcc::RGB6)(dst.desc(), src.desc());
    char const* const rows[] = {"GBGBG", "RGRGR", "GBGBG"};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            int const c = rows[y][x] == 'B' ? 0 : rows[y][x] == 'G' ? 1 : 2;
            // At equal depth the word must arrive unchanged. A source pixel takes 8 bytes and a
            // destination pixel 2, and c selects the word within the source pixel.
            EXPECT_EQ(rd16(dst.row(y) + 2 * x), rd16(src.row(y) + 8 * x + 2 * c)) << x << "," << y;
        }
}

TEST(DeepColour, NeonBayer16GivesThePortableWords)
{
    // One code stands for all four: the NEON tables are built together or not at all.
    auto const neon = neon_kernel(fourcc::BG16, fourcc::RGB6);
    if (neon == nullptr)
        GTEST_SKIP() << "built without the NEON kernels";
    // Widths the NEON entry admits: even and at least 4, beginning with the minimum.
    for (auto const code : codes({"BG16", "GB16", "BA16", "RG16"}))
        for (int const width : {4, 6, 10, 66}) {
            test_image src(fourcc::RGB6, {width, 5});
            src.fill_random(std::uint32_t(width));
            test_image a(code, src.size()), b(code, src.size());
            portable_kernel(code, fourcc::RGB6)(a.desc(), src.desc());
            neon_kernel(code, fourcc::RGB6)(b.desc(), src.desc());
            EXPECT_TRUE(same_pixels(a, b)) << fourcc_text(code) << " " << width << " wide";
        }
}

// --- Through the dispatch --------------------------------------------------------------------------------

TEST(EncoderDispatch, NeonFromItsMinimumWidthsPortableBelowNoneOffTheGroups)
{
    // The set expected where a row below says 9: 8 with the NEON kernels built, otherwise the
    // portable set 1.
    unsigned const neon = neon_tables().empty() ? 1 : 8;
    struct row {
        fourcc dst, src;
        img::dim size;
        unsigned set; // 9: the NEON set where it is built
    };
    // A width can miss NEON in two ways: 7 is below the luma minimum of 8, and 5 is not a multiple
    // of 2 for "BG16"; both fall back to set 1. Packed Bayer from "RGB6" and packed mono from "Y16
    // " have no such fallback, so partial groups give 0. "Y10p" from "BGR3" at 6 wide is admitted,
    // since that table has a width multiple of 1.
    for (auto const& r : {
             row{fourcc::Y800, fourcc::BGR3, {7, 2}, 1},  row{fourcc::Y800, fourcc::BGR3, {8, 2}, 9},
             row{fourcc::Y800, fourcc::RGB6, {8, 1}, 9},  row{fourcc::Y16, fourcc::RGB6, {7, 1}, 1},
             row{fourcc::Y16, fourcc::RGB6, {8, 1}, 9},   row{fourcc::BG16, fourcc::RGB6, {6, 3}, 9},
             row{fourcc::BG16, fourcc::RGB6, {5, 3}, 1},  row{fourcc::BG16, fourcc::RGB6, {3, 3}, 1},
             row{fourcc::RGCp, fourcc::RGB6, {2, 1}, 1},  row{fourcc::RGCp, fourcc::RGB6, {1, 1}, 0},
             row{fourcc::RGCp, fourcc::RGB6, {3, 5}, 0},  row{fourcc::RGAp, fourcc::RGB6, {4, 3}, 1},
             row{fourcc::RGAp, fourcc::RGB6, {6, 1}, 0},  row{fourcc::RGAp, fourcc::RGB6, {2, 1}, 0},
             row{fourcc::Y10p, fourcc::Y16, {6, 1}, 0},   row{fourcc::Y10p, fourcc::Y16, {2, 1}, 0},
             row{fourcc::Y12p, fourcc::Y16, {2, 1}, 1},   row{fourcc::Y10p, fourcc::BGR3, {6, 1}, 1},
         }) {
        unsigned const expected = r.set == 9 ? neon : r.set;
        EXPECT_EQ(first_admitting_set(9, r.dst, r.src, r.size), expected)
            << fourcc_text(r.dst) << " <- " << fourcc_text(r.src) << " " << r.size.width << "x" << r.size.height;
    }
}

// Every format the devices fill from "BGR3" frames finds a kernel under this CPU's mask.
TEST(EncoderDispatch, FramePathFormatsFindAKernel)
{
    img_pipe::transform_state_object object{{}};
    auto& state = object.state();
    // The mask must be set before the next statement, which builds the dispatch table from it.
    state.cpu_mask = img_lib::cpu::get_features();
    state.dispatch_table = std::make_unique<std::vector<img_filter::dispatch::func_list>>(
        img_pipe::functions::create_filter_dispatch_table(state.cpu_mask));
    auto const frame_formats = codes({"Y800", "Y10p", "Y12p", "Y12P", "Y16 ", "BA81", "GBRG", "GRBG", "RGGB",
                                      "BGAp", "GBAp", "GRAp", "RGAp", "BGCp", "GBCp", "GRCp", "RGCp", "BGCP",
                                      "GBCP", "GRCP", "RGCP", "BG16", "GB16", "BA16", "RG16", "YUY2", "Y411", "Y412"});
    ASSERT_EQ(frame_formats.size(), 28u);
    // 64 is a multiple of the group sizes 2 and 4, so no format leaves a partial group at the end
    // of a row.
    test_image src(fourcc::BGR3, {64, 8});
    src.fill_random(1);
    for (auto const code : frame_formats) {
        test_image dst(code, src.size());
        EXPECT_TRUE(img_pipe::functions::transform_image(state, dst.desc(), src.desc())) << fourcc_text(code);
        // The NEON rule applies when the CPU reports the feature and the build has a kernel for
        // the pair. Of these formats from "BGR3" that is just "Y800"; the others keep the portable
        // model even on such a CPU.
        bool const neon_runs = (state.cpu_mask & img::cpu::armv8_neon_a64) != 0 && neon_kernel(code, fourcc::BGR3);
        auto const model = neon_runs ? neon_model(code, fourcc::BGR3) : portable_model(code, fourcc::BGR3);
        test_image expected(code, src.size());
        model(expected, src);
        EXPECT_TRUE(same_pixels(expected, dst)) << fourcc_text(code);
    }
}

// --- Every 24-bit colour -----------------------------------------------------------------------------------

TEST(EncodersExhaustive, LumaOfEveryColour)
{
    if (!exhaustive_checks_enabled())
        GTEST_SKIP() << "exhaustive sweeps run in the optimised build only";
    // The "BGR4" rows have a loop of their own.
    {
        auto const src = all_24bit_values(fourcc::BGR4);
        test_image portable(fourcc::Y800, src.size());
        portable_kernel(fourcc::Y800, fourcc::BGR4)(portable.desc(), src.desc());
        EXPECT_TRUE(pixels_follow_rule(portable, src, [](std::uint8_t* d, std::uint8_t const* s) {
            d[0] = std::uint8_t(y800_fused(read_colour(fourcc::BGR4, s)));
        }));
    }
    auto const src = all_24bit_values(fourcc::BGR3);
    test_image portable(fourcc::Y800, src.size());
    portable_kernel(fourcc::Y800, fourcc::BGR3)(portable.desc(), src.desc());
    EXPECT_TRUE(pixels_follow_rule(portable, src, [](std::uint8_t* d, std::uint8_t const* s) {
        d[0] = std::uint8_t(y800_fused(read_colour(fourcc::BGR3, s)));
    }));
    if (auto const neon = neon_kernel(fourcc::Y800, fourcc::BGR3)) {
        test_image n(fourcc::Y800, src.size());
        neon(n.desc(), src.desc());
        EXPECT_TRUE(pixels_follow_rule(n, src, [](std::uint8_t* d, std::uint8_t const* s) {
            d[0] = std::uint8_t(y800_neon(read_colour(fourcc::BGR3, s)));
        }));
        // Never above the portable value, at most 2 below.
        for (int y = 0; y < src.size().height; ++y)
            for (int x = 0; x < src.size().width; ++x) {
                // White reaches the upper end of the range: 255 portable against 253 from the NEON
                // weights. A negative difference would mean that the integer rule had exceeded the
                // fused one.
                int const diff = int(portable.row(y)[x]) - int(n.row(y)[x]);
                ASSERT_TRUE(diff >= 0 && diff <= 2) << "pixel " << x << "," << y;
            }
    }
}

TEST(EncodersExhaustive, YuvOfEveryColour)
{
    if (!exhaustive_checks_enabled())
        GTEST_SKIP() << "exhaustive sweeps run in the optimised build only";
    // Every colour twice in a row, so that each "YUY2" group shows one colour's Y, u and v: colour
    // i = y * 4096 + x at pixels 2x and 2x + 1 of row y, blue its low byte.
    test_image src(fourcc::BGR3, {8192, 4096});
    // 4096 rows of 4096 colours make 2^24, so i runs once through the 24-bit values.
    for (int y = 0; y < 4096; ++y) {
        auto* row = src.row(y);
        for (int x = 0; x < 4096; ++x) {
            std::uint32_t const i = std::uint32_t(y) * 4096 + std::uint32_t(x);
            // Two "BGR3" pixels take 6 bytes; the offsets 0 and 3, 1 and 4, 2 and 5 are the same
            // channel of the first and the second pixel.
            row[6 * x] = row[6 * x + 3] = std::uint8_t(i);
            row[6 * x + 1] = row[6 * x + 4] = std::uint8_t(i >> 8);
            row[6 * x + 2] = row[6 * x + 5] = std::uint8_t(i >> 16);
        }
    }
    test_image dst(fourcc::YUY2, src.size());
    portable_kernel(fourcc::YUY2, fourcc::BGR3)(dst.desc(), src.desc());
    for (int y = 0; y < 4096; ++y)
        for (int x = 0; x < 4096; ++x) {
            // Averaging two equal values gives that value back, so u and v of the group can be
            // compared with the rule for one pixel, including where the limits apply.
            auto const e = yuv_rule(read_colour(fourcc::BGR3, src.row(y) + 6 * x));
            auto const* g = dst.row(y) + 4 * x;
            ASSERT_TRUE(g[0] == e.y && g[1] == e.u && g[2] == e.y && g[3] == e.v)
                << "colour " << (y * 4096 + x) << ": " << int(g[0]) << " " << int(g[1]) << " " << int(g[3]);
        }
}

TEST(EncodersRandom, NeonRgb6LumaAtMostOneBelowPortable)
{
    auto const neon = neon_kernel(fourcc::Y800, fourcc::RGB6);
    if (neon == nullptr)
        GTEST_SKIP() << "built without the NEON kernels";
    test_image src(fourcc::RGB6, {1000, 50});
    src.fill_random(12);
    test_image p(fourcc::Y800, src.size()), n(fourcc::Y800, src.size());
    portable_kernel(fourcc::Y800, fourcc::RGB6)(p.desc(), src.desc());
    neon(n.desc(), src.desc());
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 1000; ++x) {
            int const diff = int(p.row(y)[x]) - int(n.row(y)[x]);
            // The difference comes from cutting the NEON word to its high byte where the portable
            // kernel rounds. The first pixel outside 0 or 1 ends the test, so a broken kernel does
            // not report thousands of pixels.
            ASSERT_TRUE(diff == 0 || diff == 1) << x << "," << y;
        }
}

} // namespace
