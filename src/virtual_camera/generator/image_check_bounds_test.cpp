// Every bound of the image check, as one table: a file at the bound is accepted and one past it is
// refused, with a text that names the figure. Where the bound guards a decode, the file at the
// bound is decoded by the codecs too, which must give exactly the size the check read: the check
// and the decoder agree right at the edge.
//
// A row is the format, what is bounded, a builder of a small real file that declares a given
// figure, the figure at the bound and the one just past it, and the refusal of the file past it
// ("{past}" and "{at}" stand for the two figures). To add a bound, add a row.
#include "virtual_camera/generator/image_check.h"
#include "virtual_camera/generator/image_test_files.h"
#include "virtual_camera/generator/jpeg2000_test_files.h"
#include "virtual_camera/generator/jpeg_test_files.h"

#include <fmt/format.h>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <tuple>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace VirtualCamera;
using namespace VirtualCamera::image_test_files;
using namespace VirtualCamera::jpeg_test_files;
using figure = std::int64_t;
namespace j2k = VirtualCamera::jpeg2000_test_files;

// ------------------------------------------------------------------------------------------------
// Writing and patching files

cv::Mat zeros(int width, int height, int type) { return cv::Mat::zeros(height, width, type); }

// The codecs' own file of zeros, written once for the rows that patch it.
byte_vector const& encoded_zeros(std::string const& extension, int width, int height, int type)
{
    static std::map<std::tuple<std::string, int, int, int>, byte_vector> files;
    auto [it, made] = files.try_emplace({extension, width, height, type});
    if (made)
        it->second = encode(extension, zeros(width, height, type));
    return it->second;
}

// JPEGs written by hand, of any size, components and sampling factors, whose every block is a
// code of one bit for each coefficient it codes: a DC difference of 0, an end of block or band, a
// refinement bit of 0. Any image is a few bytes a thousand blocks.
struct jpeg_component {
    int h = 1;
    int v = 1;
};

// Start of image, a quantisation table of ones, the frame header (progressive or baseline) and the
// Huffman tables.
byte_vector hand_jpeg_head(int width, int height, std::vector<jpeg_component> const& components, bool progressive, int precision)
{
    byte_vector quantisation(65, 1);
    quantisation[0] = 0;
    byte_vector frame{static_cast<unsigned char>(precision)};
    append_be(frame, static_cast<unsigned>(height), 2);
    append_be(frame, static_cast<unsigned>(width), 2);
    frame.push_back(static_cast<unsigned char>(components.size()));
    for (std::size_t c = 0; c < components.size(); ++c)
        frame.insert(frame.end(), {static_cast<unsigned char>(c + 1), static_cast<unsigned char>(components[c].h << 4 | components[c].v), 0});
    byte_vector tables;
    for (unsigned char const table : {0x00, 0x10}) {
        tables.push_back(table);
        tables.push_back(1);
        tables.insert(tables.end(), 15, 0);
        tables.push_back(0); // DC difference category 0; for AC, the end of block
    }
    return joined({{0xff, 0xd8}, segment(0xffdb, quantisation), segment(progressive ? 0xffc2 : 0xffc0, frame), segment(0xffc4, tables)});
}

// A JPEG with the scans given: progressive, every block of a scan one bit; or sequential, two (a DC
// difference and an end of block).
byte_vector hand_jpeg_scans(int width, int height, std::vector<jpeg_component> const& components, std::vector<jpeg_scan> const& scans,
                            bool progressive = true, int precision = 8)
{
    byte_vector b = hand_jpeg_head(width, height, components, progressive, precision);
    int max_h = 1;
    int max_v = 1;
    for (auto const& c : components)
        max_h = std::max(max_h, c.h), max_v = std::max(max_v, c.v);
    auto const ceil_div = [](std::int64_t a, std::int64_t b) { return (a + b - 1) / b; };
    for (jpeg_scan const& s : scans) {
        byte_vector header{static_cast<unsigned char>(s.components.size())};
        std::int64_t blocks = 0;
        for (int const c : s.components) {
            header.insert(header.end(), {static_cast<unsigned char>(c + 1), 0x00});
            auto const& comp = components[static_cast<std::size_t>(c)];
            blocks += s.components.size() == 1
                          ? ceil_div(ceil_div(std::int64_t{width} * comp.h, max_h), 8) * ceil_div(ceil_div(std::int64_t{height} * comp.v, max_v), 8)
                          : ceil_div(width, 8 * max_h) * ceil_div(height, 8 * max_v) * comp.h * comp.v;
        }
        header.insert(header.end(), {static_cast<unsigned char>(s.ss), static_cast<unsigned char>(s.se), static_cast<unsigned char>(s.ah << 4 | s.al)});
        byte_vector const sos = segment(0xffda, header);
        b.insert(b.end(), sos.begin(), sos.end());
        std::int64_t const bits = (progressive ? 1 : 2) * blocks;
        b.insert(b.end(), static_cast<std::size_t>(bits / 8), 0);
        if (bits % 8 != 0)
            b.push_back(static_cast<unsigned char>(0xff >> (bits % 8)));
    }
    b.insert(b.end(), {0xff, 0xd9});
    return b;
}

// A baseline JPEG: one scan of every component where libjpeg takes that (at most 4 components and
// 10 blocks a unit), else a scan each.
byte_vector hand_jpeg(int width, int height, std::vector<jpeg_component> const& components, int precision = 8)
{
    int unit_blocks = 0;
    std::vector<int> all;
    for (auto const& c : components)
        unit_blocks += c.h * c.v, all.push_back(static_cast<int>(all.size()));
    std::vector<jpeg_scan> scans;
    if (components.size() <= 4 && unit_blocks <= 10)
        scans.push_back({all, 0, 63, 0, 0});
    else
        for (int const c : all)
            scans.push_back({{c}, 0, 63, 0, 0});
    return hand_jpeg_scans(width, height, components, scans, false, precision);
}

// A grey 8-bit TIFF of `width` x `height` whose pieces all read the same uncompressed bytes
// `piece` (one strip or tile each); `layout` gives the entries that shape the pieces.
byte_vector grey_tiff(std::uint64_t width, std::uint64_t height, std::vector<tiff_entry> layout, std::uint64_t pieces,
                      byte_vector const& piece, bool tiled)
{
    for (tiff_entry const& e : std::vector<tiff_entry>{{256, 4, {width}}, {257, 4, {height}}, {258, 3, {8}}, {259, 3, {1}}, {262, 3, {1}}})
        if (std::none_of(layout.begin(), layout.end(), [&](tiff_entry const& l) { return l.tag == e.tag; }))
            layout.push_back(e);
    layout.push_back({static_cast<std::uint16_t>(tiled ? 324 : 273), 4, std::vector<std::uint64_t>(pieces, tiff_pixels_at)});
    layout.push_back({static_cast<std::uint16_t>(tiled ? 325 : 279), 4, std::vector<std::uint64_t>(pieces, piece.size())});
    return tiff_of_entries(std::move(layout), piece);
}

// A grey TIFF 8192 wide of one row a strip, each strip the same JPEG stream.
byte_vector jpeg_strips_tiff(std::uint64_t rows, byte_vector const& stream)
{
    return grey_tiff(8192, rows, {{259, 3, {7}}, {278, 4, {1}}}, rows, stream, false);
}

// An RGB TIFF of `width` x `height` of one WebP strip.
byte_vector webp_tiff(std::uint64_t width, std::uint64_t height, byte_vector const& strip)
{
    return tiff_of_entries({{256, 4, {width}}, {257, 4, {height}}, {258, 3, {8, 8, 8}}, {259, 3, {50001}}, {262, 3, {2}},
                            {273, 4, {tiff_pixels_at}}, {277, 3, {3}}, {279, 4, {strip.size()}}},
                           strip);
}

// PackBits of `n` zero bytes: runs of 128.
byte_vector packbits_zeros(std::uint64_t n)
{
    byte_vector b;
    b.reserve(static_cast<std::size_t>(n / 64 + 2));
    for (; n >= 128; n -= 128)
        b.insert(b.end(), {0x81, 0x00});
    if (n > 1)
        b.insert(b.end(), {static_cast<unsigned char>(257 - n), 0x00});
    else if (n == 1)
        b.insert(b.end(), {0x00, 0x00});
    return b;
}

// A scan-line OpenEXR file written by hand (exr_header, and `more` string attributes) of pixels of
// zeros, compressed by run lengths (1) or stored (else: a block of one line is stored as it is
// whatever the compression, when that saves nothing).
byte_vector hand_exr(std::int64_t width, std::int64_t height, std::vector<exr_channel> const& channels, int compression = 0,
                     std::vector<std::pair<std::string, std::string>> const& more = {})
{
    byte_vector attributes;
    for (auto const& [name, value] : more) {
        byte_vector const a = exr_attribute(name, "string", bytes_of(value));
        attributes.insert(attributes.end(), a.begin(), a.end());
    }
    std::int64_t line_bytes = 0;
    for (auto const& c : channels)
        line_bytes += width * (c.type == 1 ? 2 : 4);
    // One block a line.
    byte_vector line(static_cast<std::size_t>(line_bytes), 0);
    if (compression == 1) {
        // Zeros come out of the predictor as one 0 and then 128s.
        line = {0, 0};
        for (std::int64_t left = line_bytes - 1; left > 0; left -= 128)
            line.insert(line.end(), {static_cast<unsigned char>(std::min<std::int64_t>(left, 128) - 1), 128});
    }
    return exr_file(exr_header(width, height, channels, compression, attributes), 1,
                    std::vector<byte_vector>(static_cast<std::size_t>(height), line));
}

// Channels B, G and R, and more of the same type up to `count`.
std::vector<exr_channel> exr_channels(figure count, int type = 2)
{
    std::vector<exr_channel> channels{{"B", type}, {"G", type}, {"R", type}};
    for (figure i = 3; i < count; ++i)
        channels.push_back({fmt::format("c{:03}", i), type});
    return channels;
}

// A JPEG 2000 file the codecs wrote, its image size (SIZ) marker rewritten by `change(siz)`, the
// offset of the marker's length.
byte_vector jp2_with(std::function<void(byte_vector&, std::size_t)> const& change)
{
    byte_vector b = encode(".jp2", zeros(64, 40, CV_8UC3));
    change(b, find(b, "\xff\x51") + 2);
    std::size_t const codestream_box = find(b, "jp2c") - 4;
    put_be(b, codestream_box, b.size() - codestream_box, 4);
    return b;
}

// A JPEG 2000 codestream's image size marker declaring `components` (the first one repeated).
void jp2_set_components(byte_vector& b, std::size_t siz, figure components)
{
    std::size_t const old_components = static_cast<std::size_t>(b.at(siz + 36) << 8 | b.at(siz + 37));
    byte_vector one(b.begin() + static_cast<std::ptrdiff_t>(siz + 38), b.begin() + static_cast<std::ptrdiff_t>(siz + 41));
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(siz + 38),
            b.begin() + static_cast<std::ptrdiff_t>(siz + 38 + 3 * old_components));
    for (figure c = 0; c < components; ++c)
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(siz + 38), one.begin(), one.end());
    put_be(b, siz, 38 + 3 * static_cast<std::uint64_t>(components), 2);
    put_be(b, siz + 36, static_cast<std::uint64_t>(components), 2);
}

// What a PNG or OpenEXR file makes its decoder do beyond its pixels: compressed chunks, EXIF
// text, OpenEXR Huffman tables.

// A compressed iTXt chunk (XMP) and a profile, each inflating to `inflated` zero bytes, as
// png_ztxt's text does.
byte_vector compressed_itxt(std::size_t inflated)
{
    return png_chunk("iTXt", joined({bytes_of(std::string_view("XML:com.adobe.xmp\0\1\0\0\0", 22)), deflated_zeros(inflated)}));
}
byte_vector iccp(std::size_t inflated) { return png_chunk("iCCP", joined({bytes_of(std::string_view("ICC\0\0", 5)), deflated_zeros(inflated)})); }

// A scan-line OpenEXR file written by hand: its header (exr_header, and `extra` int attributes), its
// offset table (or zeros) and its blocks, each of the compression's lines.
byte_vector exr_of_blocks(int width, int height, int compression, std::vector<exr_channel> const& channels, std::vector<byte_vector> const& blocks,
                     std::size_t extra = 0, bool offsets = true)
{
    byte_vector attributes;
    for (std::size_t i = 0; i < extra; ++i) {
        byte_vector const a = exr_attribute("a" + std::to_string(i), "int", byte_vector(4));
        attributes.insert(attributes.end(), a.begin(), a.end());
    }
    constexpr int lines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    return exr_file(exr_header(width, height, channels, compression, attributes), lines[compression], blocks, offsets);
}

// OpenEXR's Huffman data: the code lengths of symbols from `first` on, 6 bits each, and no coded bits.
byte_vector huffman_table(std::vector<int> const& lengths, unsigned first = 0)
{
    byte_vector packed((lengths.size() * 6 + 7) / 8);
    for (std::size_t i = 0; i < lengths.size(); ++i)
        for (int bit = 0; bit < 6; ++bit)
            if (lengths[i] >> (5 - bit) & 1)
                packed[(i * 6 + static_cast<std::size_t>(bit)) / 8] |= static_cast<unsigned char>(0x80 >> ((i * 6 + static_cast<std::size_t>(bit)) % 8));
    byte_vector head(20);
    put_le(head, 0, first, 4), put_le(head, 4, first + lengths.size() - 1, 4), put_le(head, 8, packed.size(), 4);
    return joined({head, packed});
}
// A PIZ block of no bitmap and that Huffman data; a DWA block whose AC data are it.
byte_vector piz_block(byte_vector const& huffman)
{
    byte_vector b{1, 0, 0, 0, 0, 0, 0, 0};
    put_le(b, 4, huffman.size(), 4);
    return joined({b, huffman});
}
byte_vector dwa_block(byte_vector const& huffman, std::size_t ac_values)
{
    byte_vector counts(88);
    put_le(counts, 0, 1, 8), put_le(counts, 24, huffman.size(), 8), put_le(counts, 64, ac_values, 8);
    return joined({counts, huffman});
}

// `n` lengths of `bits` bits.
std::vector<int> lengths_of(std::size_t n, int bits) { return std::vector<int>(n, bits); }
// Codes of 58 bits, all in one list, as many as the square root of `squared`, and a short one.
std::vector<int> long_list(figure squared)
{
    std::vector<int> lengths = lengths_of(static_cast<std::size_t>(std::llround(std::sqrt(static_cast<double>(squared)))), 58);
    lengths.push_back(1);
    return lengths;
}

// ------------------------------------------------------------------------------------------------
// The table

struct bound {
    std::string format;
    std::string what;
    figure at;   // the figure at the bound: accepted
    figure past; // the nearest figure a file can declare past it: refused
    std::function<byte_vector(figure)> file;
    std::string refusal; // of the file past the bound
    // The size the check reads from the file at the bound, which the codecs decode it to; none
    // where the file at the bound is not decoded here (said why in its row).
    std::optional<std::pair<int, int>> decodes = std::nullopt;
    // Where a smaller bound refuses the file at this one (an int the decoder holds, larger than
    // any side), that refusal: the figure passed this bound.
    std::string at_refusal = {};
};

// The refusal of a size past the codecs' longest side.
std::string side_refusal(figure width, figure height)
{
    return fmt::format("its header declares {} x {} pixels, more on a side than the codecs decode (1048576)", width, height);
}

std::vector<bound> const& bounds()
{
    constexpr figure side = figure{1} << 20;
    constexpr figure int_max = 2147483647;
    static std::vector<bound> const rows{
        // Every format: the size its header declares.
        {"TIFF", "pixels on a side (width)", side, side + 1,
         [](figure w) { return tiff_with(encoded_zeros(".tiff", static_cast<int>(side), 64, CV_8UC1), 256, static_cast<std::uint64_t>(w)); },
         "its header declares {past} x 64 pixels, more on a side than the codecs decode ({at})", std::pair{1048576, 64}},
        {"TIFF", "pixels on a side (height)", side, side + 1,
         [](figure h) { return tiff_with(encoded_zeros(".tiff", 64, static_cast<int>(side), CV_8UC1), 257, static_cast<std::uint64_t>(h)); },
         "its header declares 64 x {past} pixels, more on a side than the codecs decode ({at})", std::pair{64, 1048576}},
        // 8192 x 8192 pixels; past them, 157 x 427445.
        {"PNG", "pixels of the largest frame", 8192 * 8192, 8192 * 8192 + 1,
         [](figure pixels) {
             byte_vector b = encoded_zeros(".png", 8192, 8192, CV_8UC1);
             if (pixels != 8192 * 8192)
                 put_be(b, 16, 157, 4), put_be(b, 20, static_cast<std::uint64_t>(pixels / 157), 4);
             return b;
         },
         "its header declares 157 x 427445 pixels, more than the largest frame holds (8192 x 8192)", std::pair{8192, 8192}},
        {"TIFF", "pixels of the largest frame (its height at 1048576 wide)", 64, 65,
         [](figure h) { return tiff_with(encoded_zeros(".tiff", static_cast<int>(side), 64, CV_8UC1), 257, static_cast<std::uint64_t>(h)); },
         "its header declares 1048576 x {past} pixels, more than the largest frame holds (8192 x 8192)", std::pair{1048576, 64}},
        {"BMP", "pixels on a side, at least", 1, 0,
         [](figure w) {
             byte_vector b = encode(".bmp", zeros(1, 3, CV_8UC3));
             put_le(b, 18, static_cast<std::uint64_t>(w), 4);
             return b;
         },
         "its header declares {past} x 3 pixels, no image", std::pair{1, 3}},

        // BMP
        {"BMP", "bytes of its header, at least", 36, 35,
         [](figure size) {
             byte_vector b = encode(".bmp", zeros(5, 3, CV_8UC3));
             put_le(b, 14, static_cast<std::uint64_t>(size), 4);
             return b;
         },
         "its BMP header has a size ({past}) the decoder does not read", std::pair{5, 3}},

        // JPEG
        {"JPEG", "components", 4, 5, [](figure n) { return hand_jpeg(8, 8, std::vector<jpeg_component>(static_cast<std::size_t>(n))); },
         "its JPEG header declares {past} components, more than the module decodes ({at})", std::pair{8, 8}},
        // All four components of the largest frame at full resolution; past it, the fewest more
        // blocks a size within the largest frame declares (each component's blocks come in whole
        // rows and columns): 4 x 163 x 6433.
        {"JPEG", "coefficient blocks", 4 * 1024 * 1024, 4 * 163 * 6433,
         [](figure blocks) {
             return blocks == 4 * 1024 * 1024 ? hand_jpeg(8192, 8192, std::vector<jpeg_component>(4))
                                              : hand_jpeg(1297, 51457, std::vector<jpeg_component>(4));
         },
         "its JPEG header declares {past} coefficient blocks, more than the module decodes ({at})", std::pair{8192, 8192}},
        {"JPEG", "horizontal sampling factor", 4, 5,
         [](figure h) { return hand_jpeg(16, 8, {{static_cast<int>(h), 1}, {}, {}}); },
         "its JPEG header declares sampling factors of {past} x 1, outside what its decoder reads (1 to 4)", std::pair{16, 8}},
        {"JPEG", "vertical sampling factor", 4, 5,
         [](figure v) { return hand_jpeg(16, 8, {{1, static_cast<int>(v)}, {}, {}}); },
         "its JPEG header declares sampling factors of 1 x {past}, outside what its decoder reads (1 to 4)", std::pair{16, 8}},
        {"JPEG", "horizontal sampling factor, at least", 1, 0,
         [](figure h) { return hand_jpeg(16, 8, {{static_cast<int>(h), 1}, {}, {}}); },
         "its JPEG header declares sampling factors of {past} x 1, outside what its decoder reads (1 to 4)", std::pair{16, 8}},
        {"JPEG", "vertical sampling factor, at least", 1, 0,
         [](figure v) { return hand_jpeg(16, 8, {{1, static_cast<int>(v)}, {}, {}}); },
         "its JPEG header declares sampling factors of 1 x {past}, outside what its decoder reads (1 to 4)", std::pair{16, 8}},
        {"JPEG", "bits a sample", 8, 9, [](figure bits) { return hand_jpeg(8, 8, {{}, {}, {}}, static_cast<int>(bits)); },
         "its JPEG header declares {past}-bit samples, which its decoder does not read", std::pair{8, 8}},

        // Scans: a grey progressive JPEG of one block whose DC is left 3 bits short and each AC
        // coefficient (in a band of its own) 3 bits short, all refined (4 + 63 x 4 scans); past
        // it, the DC 4 bits short.
        {"JPEG", "scans", 256, 257,
         [](figure scans) {
             std::vector<std::array<int, 3>> bands{{0, 0, static_cast<int>(scans) - 253}};
             for (int k = 1; k < 64; ++k)
                 bands.push_back({k, k, 3});
             return hand_jpeg_scans(8, 8, {{}}, refined_bands(1, bands));
         },
         "its JPEG stream has {past} scans, more than the module decodes ({at})", std::pair{8, 8}},
        // The blocks the scans decode: 32 scans of a grey image of the largest frame (its DC and
        // the low AC band 13 bits short, the high band 3). Past it, the same 32 scans of a first
        // component sampled 4 x 4 and one of a second sampled 1 x 1, of 256 x 256 blocks.
        {"JPEG", "blocks its scans decode", 32 << 20, (32 << 20) + 65536,
         [](figure blocks) {
             auto scans = refined_bands(1, {{0, 0, 13}, {1, 31, 13}, {32, 63, 3}});
             if (blocks == 32 << 20)
                 return hand_jpeg_scans(8192, 8192, {{}}, scans);
             scans.push_back({{1}, 0, 0, 0, 0});
             return hand_jpeg_scans(8192, 8192, {{4, 4}, {}}, scans);
         },
         "its JPEG scans decode {past} blocks, more than the module decodes ({at})", std::pair{8192, 8192}},
        // A progressive scan's bits left off: 13, refined a bit a scan, at most, as the decoder reads.
        {"JPEG", "bits a progressive scan leaves off", 13, 14,
         [](figure al) { return hand_jpeg_scans(8, 8, {{}}, refined_bands(1, {{0, 0, static_cast<int>(al)}, {1, 63, static_cast<int>(al)}})); },
         "its JPEG stream has a progressive scan its decoder does not read", std::pair{8, 8}},
        // Each coefficient decoded in full once, then refined: a second first pass over the AC band.
        {"JPEG", "first passes of a coefficient", 1, 2,
         [](figure passes) {
             std::vector<std::array<int, 3>> bands{{0, 0, 0}};
             for (figure i = 0; i < passes; ++i)
                 bands.push_back({1, 63, 0});
             return hand_jpeg_scans(8, 8, {{}}, refined_bands(1, bands));
         },
         "its JPEG stream decodes coefficient 1 of a component again", std::pair{8, 8}},
        // The bit a coefficient's scan begins from: 0 for its first scan (its high bits), and for
        // each later one the bit its last scan left off at, here 2.
        {"JPEG", "bit a coefficient's first scan begins from", 0, 1,
         [](figure ah) {
             return hand_jpeg_scans(8, 8, {{}}, {{{0}, 0, 0, 0, 0}, {{0}, 1, 63, static_cast<int>(ah), ah == 0 ? 1 : 0}, {{0}, 1, 63, 1, 0}});
         },
         "its JPEG stream refines coefficient 1 of a component before decoding it", std::pair{8, 8}},
        {"JPEG", "bit a refinement begins from", 2, 3,
         [](figure ah) {
             return hand_jpeg_scans(8, 8, {{}},
                                    {{{0}, 0, 0, 0, 0}, {{0}, 1, 63, 0, 2}, {{0}, 1, 63, static_cast<int>(ah), static_cast<int>(ah) - 1}});
         },
         "its JPEG stream refines coefficient 1 of a component out of order", std::pair{8, 8}},
        // A sequential file of three scans, one a component; past it, the first component again.
        {"JPEG", "scans of a component, sequential", 1, 2,
         [](figure scans) {
             std::vector<jpeg_scan> list{{{0}, 0, 63, 0, 0}, {{1}, 0, 63, 0, 0}, {{2}, 0, 63, 0, 0}};
             if (scans == 2)
                 list.push_back({{0}, 0, 63, 0, 0});
             return hand_jpeg_scans(16, 8, {{}, {}, {}}, list, false);
         },
         "its JPEG stream decodes a component in two scans", std::pair{16, 8}},
        // Empty APP1 segments after the start of image, which OpenCV has libjpeg keep in a list.
        {"JPEG", "APP1 segments", 1024, 1025,
         [](figure n) {
             byte_vector const jpeg = hand_jpeg(8, 8, {{}});
             byte_vector const empty = segment(0xffe1, {});
             byte_vector b(jpeg.begin(), jpeg.begin() + 2);
             for (figure i = 0; i < n; ++i)
                 b.insert(b.end(), empty.begin(), empty.end());
             b.insert(b.end(), jpeg.begin() + 2, jpeg.end());
             return b;
         },
         "its JPEG stream has {past} APP1 segments, more than the module decodes ({at})", std::pair{8, 8}},

        // EXIF data in the first APP1 segment, which OpenCV reads: 1024 texts of 16 KiB copied
        // (one a byte longer past the bound), within a segment's 64 KiB.
        {"JPEG", "bytes of EXIF text copied", static_cast<figure>(largest_exif_text), static_cast<figure>(largest_exif_text) + 1,
         [](figure n) {
             byte_vector const app1 =
                 segment(0xffe1, joined({{'E', 'x', 'i', 'f', 0, 0}, exif_descriptions(1023, 16384, static_cast<std::size_t>(n) - 1023 * 16384)}));
             byte_vector b = hand_jpeg(8, 8, {{}});
             b.insert(b.begin() + 2, app1.begin(), app1.end());
             return b;
         },
         "its EXIF data make the decoder copy more than 16 MiB of text", std::pair{8, 8}},

        // JPEG 2000: the codestream's image size marker, in a file the codecs wrote. Only the
        // figures change, so a file at the bound is not decoded here: its codestream holds other
        // components and tiles than it declares.
        {"JPEG 2000", "components", 4, 5,
         [](figure n) { return jp2_with([n](byte_vector& b, std::size_t siz) { jp2_set_components(b, siz, n); }); },
         "its JPEG 2000 header declares {past} components, more than the module decodes ({at})"},
        {"JPEG 2000", "components, at least", 1, 0,
         [](figure n) {
             byte_vector b = jp2_with([n](byte_vector& b, std::size_t siz) { jp2_set_components(b, siz, n); });
             put_be(b, find(b, "colr") + 7, 17, 4); // grey, which one component is
             return b;
         },
         "its JPEG 2000 header declares {past} components, fewer than its decoder reads ({at})"},
        // 64 x 64 tiles of one pixel; past them, 17 x 241.
        {"JPEG 2000", "tiles", 4096, 4097,
         [](figure tiles) {
             return jp2_with([tiles](byte_vector& b, std::size_t siz) {
                 std::uint64_t const w = tiles == 4096 ? 64 : 17;
                 std::uint64_t const h = tiles == 4096 ? 64 : 241;
                 put_be(b, siz + 4, w, 4), put_be(b, siz + 8, h, 4);
                 put_be(b, siz + 20, 1, 4), put_be(b, siz + 24, 1, 4);
             });
         },
         "its JPEG 2000 header declares {past} tiles, more than the module decodes ({at})"},

        // JPEG 2000 codestreams written by hand (jpeg2000_test_files.h): what a tile's layout makes
        // the decoder do. The large ones are not decoded here: the bound benchmark measures them.
        // 4 components of one resolution, blocks of 4 x 4: 320 x 4096 pixels; past it, 324.
        {"JPEG 2000", "code blocks", 327680, 327680 + 4096,
         [](figure n) {
             j2k::codestream s;
             s.width = static_cast<std::uint32_t>(4 * (n / 4096)), s.height = 4096, s.components = 4, s.resolutions = 1;
             s.block_width = s.block_height = 2;
             return j2k::build(s);
         },
         "its JPEG 2000 codestream header declares {past} code blocks, more than the module decodes ({at})"},
        // A precinct (and a code block) a pixel, in a grey JP2 file: 320 x 1024 of them; past
        // them, 321 x 1024.
        {"JPEG 2000", "precincts", 327680, 327680 + 1024,
         [](figure n) { return j2k::a_precinct_a_pixel(static_cast<std::uint32_t>(n / 1024)); },
         "its JPEG 2000 header declares {past} precincts, more than the module decodes ({at})"},
        // 4096 precincts of a pixel in 1024 layers, in a grey JP2 file; past them, 1025.
        {"JPEG 2000", "packets", 1 << 22, (1 << 22) + 4096,
         [](figure n) {
             j2k::codestream s;
             s.components = 1, s.resolutions = 1, s.width = s.height = 64, s.layers = static_cast<int>(n / 4096);
             s.precincts = {{0, 0}};
             return j2k::jp2(s, 17);
         },
         "its JPEG 2000 header declares {past} packets, more than the module decodes ({at})"},
        // A position progression as fine as component 0's precincts: 32 resolutions x 4 components
        // x 596 x 878 positions, and the 80 layers of each of the 1600 precincts; past it, 81 layers.
        {"JPEG 2000", "steps of the packet iterator", 1 << 26, (1 << 26) + 1600,
         [](figure n) { return j2k::fine_position_progression(n == 1 << 26 ? 80 : 81); },
         "its JPEG 2000 codestream header declares {past} steps of its packet iterator, more than the module decodes ({at})"},
        // 4 components of 32 resolutions, the top one of 64 x 64 precincts of 2 x 2 pixels: (63 + 1)
        // layers x 32 x 4 x 4096 flags of 2 bytes; past it, 64 layers.
        {"JPEG 2000", "bytes of packets to track in a tile", 64 << 20, 65 * 32 * 4 * 4096 * 2,
         [](figure n) {
             j2k::codestream s;
             s.width = s.height = 128, s.components = 4, s.resolutions = 32;
             s.layers = static_cast<int>(n / (32 * 4 * 4096 * 2)) - 1;
             s.precincts.assign(31, {15, 15});
             s.precincts.push_back({1, 1});
             return j2k::build(s);
         },
         "its JPEG 2000 codestream header declares {past} bytes of packets to track in a tile, more than the module decodes ({at})"},
        // The largest frame in 4 components whose every band has 12 bit-planes (its exponent 11 and
        // 2 guard bits), in 33 resolutions: past it, the lowest band of component 0 (one sample)
        // has one more.
        {"JPEG 2000", "bit-planes of samples", figure{8192} * 8192 * 4 * 12, figure{8192} * 8192 * 4 * 12 + 1,
         [](figure n) {
             j2k::codestream s;
             s.width = s.height = 8192, s.components = 4, s.resolutions = 33, s.exponent = 11;
             if (n != figure{8192} * 8192 * 4 * 12) {
                 j2k::codestream more = s;
                 auto body = j2k::quantization(more);
                 body.at(1) = static_cast<unsigned char>((s.exponent + 1) << 3);
                 body.insert(body.begin(), 0);
                 s.main_markers = {j2k::segment(0xff5d, body)};
             }
             return j2k::build(s);
         },
         "its JPEG 2000 codestream header declares {past} bit-planes of samples to decode, more than the module decodes ({at}: "
         "4 components of the largest frame, 12 bit-planes a sample)"},
        // OpenJPEG's own limit.
        {"JPEG 2000", "resolutions", 33, 34,
         [](figure n) {
             j2k::codestream s;
             s.resolutions = static_cast<int>(n);
             return j2k::build(s);
         },
         "its JPEG 2000 codestream header declares a coding its decoder does not read", std::pair{64, 40}},

        // OpenEXR
        {"OpenEXR", "channels", 64, 65, [](figure n) { return hand_exr(2, 1, exr_channels(n)); },
         "its OpenEXR header declares {past} channels, more than the module decodes ({at})", std::pair{2, 1}},
        // A line of 16 float channels 1048576 wide at the bound; past it, 16 float channels and a
        // half one 1016801 wide (blocks of lines hold an even number of bytes).
        {"OpenEXR", "bytes a block of lines", 64 << 20, (64 << 20) + 2,
         [](figure bytes) {
             if (bytes == 64 << 20)
                 return hand_exr(side, 1, exr_channels(16), 1);
             auto channels = exr_channels(16);
             channels.push_back({"h", 1});
             return hand_exr(1016801, 1, channels, 1);
         },
         "its OpenEXR header declares {past} bytes a block of lines, more than the module decodes (64 MiB)", std::pair{1048576, 1}},
        {"OpenEXR", "bytes of an attribute's name", 255, 256,
         [](figure n) { return hand_exr(2, 1, exr_channels(3), 0, {{std::string(static_cast<std::size_t>(n), 'a'), "x"}}); },
         "its OpenEXR header has a name longer than its decoder reads ({at} bytes)", std::pair{2, 1}},
        {"OpenEXR", "bytes of a channel's name", 255, 256,
         [](figure n) {
             auto channels = exr_channels(3);
             channels.push_back({std::string(static_cast<std::size_t>(n), 'c'), 2});
             return hand_exr(2, 1, channels);
         },
         "its OpenEXR header has a channel name longer than its decoder reads ({at} bytes)", std::pair{2, 1}},
        {"OpenEXR", "compression", 9, 10, [](figure c) { return hand_exr(2, 1, exr_channels(3), static_cast<int>(c)); },
         "its OpenEXR header declares compression {past}, which its decoder does not read (0 to {at})", std::pair{2, 1}},
        {"OpenEXR", "pixel type", 2, 3, [](figure t) { return hand_exr(2, 1, exr_channels(3, static_cast<int>(t))); },
         "its OpenEXR header declares a channel of pixel type {past}, which its decoder does not read (0 to {at})", std::pair{2, 1}},
        {"OpenEXR", "pixel type, at least", 0, -1, [](figure t) { return hand_exr(2, 1, exr_channels(3, static_cast<int>(t))); },
         "its OpenEXR header declares a channel of pixel type {past}, which its decoder does not read (0 to 2)", std::pair{2, 1}},
        {"OpenEXR", "sampling of a channel, at least", 1, 0,
         [](figure n) {
             auto channels = exr_channels(3);
             channels.back().x_sampling = channels.back().y_sampling = static_cast<int>(n);
             return hand_exr(2, 1, channels);
         },
         "its OpenEXR header declares a channel its decoder does not read", std::pair{2, 1}},

        // PAM
        {"PAM", "samples a pixel", 4, 5, [](figure n) { return replaced(encode(".pam", zeros(5, 3, CV_8UC4), {cv::IMWRITE_PAM_TUPLETYPE, cv::IMWRITE_PAM_FORMAT_RGB_ALPHA}), "DEPTH 4", fmt::format("DEPTH {}", n)); },
         "its PAM header declares {past} samples a pixel, more than the module decodes ({at})", std::pair{5, 3}},
        {"PAM", "samples a pixel, at least", 1, 0,
         [](figure n) { return replaced(encode(".pam", zeros(5, 3, CV_8UC1)), "DEPTH 1", fmt::format("DEPTH {}", n)); },
         "its PAM header declares {past} samples a pixel, fewer than its decoder reads ({at})", std::pair{5, 3}},
        {"PAM", "largest value", 65535, 65536,
         [](figure n) { return replaced(encode(".pam", zeros(5, 3, CV_16UC1), {cv::IMWRITE_PAM_TUPLETYPE, cv::IMWRITE_PAM_FORMAT_GRAYSCALE}), "MAXVAL 65535", fmt::format("MAXVAL {}", n)); },
         "its PAM header declares a largest value ({past}) its decoder does not read (at most {at})", std::pair{5, 3}},
        {"PAM", "bytes of a header line's value", 255, 256,
         [](figure n) {
             return replaced(encode(".pam", zeros(5, 3, CV_8UC3)), "WIDTH 5", "WIDTH " + std::string(static_cast<std::size_t>(n) - 1, '0') + "5");
         },
         "its PAM header has a line its decoder does not read", std::pair{5, 3}},
        {"PAM", "a number", int_max - 1, int_max,
         [](figure n) { return replaced(encode(".pam", zeros(5, 3, CV_8UC3)), "WIDTH 5", fmt::format("WIDTH {}", n)); },
         "its PAM header has a number its decoder does not read", std::nullopt, side_refusal(int_max - 1, 3)},

        // PBM/PGM/PPM
        {"PBM/PGM/PPM", "largest value", 65535, 65536,
         [](figure n) { return replaced(encode(".pgm", zeros(5, 3, CV_16UC1)), "65535", std::to_string(n)); },
         "its PBM/PGM/PPM header declares a largest value ({past}) its decoder does not read (1 to 65535)", std::pair{5, 3}},
        {"PBM/PGM/PPM", "largest value, at least", 1, 0,
         [](figure n) { return replaced(encode(".pgm", zeros(5, 3, CV_8UC1)), "255", std::to_string(n)); },
         "its PBM/PGM/PPM header declares a largest value ({past}) its decoder does not read (1 to 65535)", std::pair{5, 3}},
        {"PBM/PGM/PPM", "a number", int_max, int_max + 1,
         [](figure n) { return replaced(encode(".pgm", zeros(5, 3, CV_8UC1)), "5 3", fmt::format("{} 3", n)); },
         "its PBM/PGM/PPM header declares a number beyond what its decoder reads", std::nullopt, side_refusal(int_max, 3)},

        // PFM and Radiance HDR: sizes read by atoi and sscanf, which hold an int.
        {"PFM", "a number", int_max, int_max + 1,
         [](figure n) { return replaced(encode(".pfm", zeros(5, 3, CV_32FC3)), "5 3", fmt::format("{} 3", n)); },
         "its PFM header declares a size beyond what its decoder reads", std::nullopt, side_refusal(int_max, 3)},
        {"Radiance HDR", "a number", int_max, int_max + 1,
         [](figure n) { return replaced(encode(".hdr", zeros(5, 3, CV_32FC3)), "+X 5", fmt::format("+X {}", n)); },
         "its Radiance HDR header declares a size beyond what its decoder reads", std::nullopt, side_refusal(int_max, 3)},

        // TIFF
        {"TIFF", "samples a pixel", 4, 5, [](figure n) { return tiff_with(encode(".tiff", zeros(5, 3, CV_8UC4)), 277, static_cast<std::uint64_t>(n)); },
         "its TIFF header declares {past} samples a pixel, more than the module decodes ({at})", std::pair{5, 3}},
        {"TIFF", "samples a pixel, at least", 1, 0,
         [](figure n) { return tiff_with(encode(".tiff", zeros(5, 3, CV_8UC1)), 277, static_cast<std::uint64_t>(n)); },
         "its TIFF header declares {past} samples a pixel, fewer than its decoder reads ({at})", std::pair{5, 3}},
        // Not decoded here: the codecs decode no 64-bit TIFF in colour (nor did they before the check).
        {"TIFF", "bits a sample", 64, 65, [](figure n) { return tiff_with(encode(".tiff", zeros(5, 3, CV_64FC1)), 258, static_cast<std::uint64_t>(n)); },
         "its TIFF header declares {past}-bit samples, which the module does not decode"},
        // One pixel, in a strip of as many rows as the bound (the decoder's buffer is the strip's).
        {"TIFF", "pixels a strip", 64 << 20, (64 << 20) + 1,
         [](figure rows) { return grey_tiff(1, 1, {{278, 4, {static_cast<std::uint64_t>(rows)}}}, 1, {0}, false); },
         "its TIFF header declares 1 x {past} pixels a strip, more than the module decodes ({at} pixels)", std::pair{1, 1}},
        // One tile of 4096 x 16384 pixels over 16 x 16 (the decoder takes no tile taller or wider
        // than 2^24); past it, a tile of one column.
        {"TIFF", "pixels a tile", 64 << 20, (64 << 20) + 1,
         [](figure pixels) {
             std::uint64_t const width = pixels == 64 << 20 ? 4096 : 1;
             std::uint64_t const height = static_cast<std::uint64_t>(pixels) / width;
             return grey_tiff(16, 16, {{259, 3, {32773}}, {322, 4, {width}}, {323, 4, {height}}}, 1,
                              packbits_zeros(width * height), true);
         },
         "its TIFF header declares 1 x {past} pixels a tile, more than the module decodes ({at} pixels)", std::pair{16, 16}},
        // Two 64-bit samples of a strip of 8192 x 8192 pixels; past them, three of 44739243.
        // Not decoded here: at the bound the decoder holds 2 GiB (measured by the bound benchmark).
        {"TIFF", "bytes a strip", 1 << 30, (1 << 30) + 8,
         [](figure bytes) {
             std::uint64_t const samples = bytes == 1 << 30 ? 2 : 3;
             std::uint64_t const rows = bytes == 1 << 30 ? 64 << 20 : 44739243;
             return tiff_of_entries({{256, 4, {1}}, {257, 4, {1}}, {258, 3, {64}}, {259, 3, {1}}, {262, 3, {1}}, {273, 4, {tiff_pixels_at}},
                                     {277, 3, {samples}}, {278, 4, {rows}}, {279, 4, {8 * samples}}, {339, 3, {3}}},
                                    byte_vector(8 * samples, 0));
         },
         "its TIFF header declares {past} bytes a strip, more than the module decodes (1 GiB)"},
        // Strips of a row, all of the same byte; past them, two planes of 131073 rows.
        {"TIFF", "strips", 1 << 18, (1 << 18) + 2,
         [](figure strips) {
             if (strips == 1 << 18)
                 return grey_tiff(1, 1 << 18, {{278, 4, {1}}}, 1 << 18, {0}, false);
             return tiff_of_entries({{256, 4, {1}}, {257, 4, {131073}}, {258, 3, {8, 8}}, {259, 3, {1}}, {262, 3, {1}},
                                     {273, 4, std::vector<std::uint64_t>(262146, tiff_pixels_at)}, {277, 3, {2}}, {278, 4, {1}},
                                     {279, 4, std::vector<std::uint64_t>(262146, 1)}, {284, 3, {2}}},
                                    {0});
         },
         "its TIFF header declares {past} strips, more than the module decodes ({at})", std::pair{1, 262144}},
        // Tiles of one pixel, 512 x 512 of them; past them, 5 x 52429. (The codecs decode no
        // uncompressed tiles from memory: they are packed.)
        {"TIFF", "tiles", 1 << 18, (1 << 18) + 1,
         [](figure tiles) {
             std::uint64_t const w = tiles == 1 << 18 ? 512 : 5;
             std::uint64_t const h = tiles == 1 << 18 ? 512 : 52429;
             return grey_tiff(w, h, {{259, 3, {32773}}, {322, 4, {1}}, {323, 4, {1}}}, w * h, packbits_zeros(1), true);
         },
         "its TIFF header declares {past} tiles, more than the module decodes ({at})", std::pair{512, 512}},
        // Strips of a row of CIE L*a*b*, whose conversion tables libtiff makes anew for each.
        {"TIFF", "strips of CIE L*a*b*", 1 << 14, (1 << 14) + 1,
         [](figure strips) {
             auto const n = static_cast<std::uint64_t>(strips);
             return grey_tiff(1, n, {{258, 3, {8, 8, 8}}, {262, 3, {8}}, {277, 3, {3}}, {278, 4, {1}}}, n, {0, 0, 0}, false);
         },
         "its TIFF header declares {past} strips of CIE L*a*b*, more than the module decodes ({at})", std::pair{1, 16384}},
        // A JBIG strip's own header, by which libjbig sizes its image: as large as the image's 7 x 5
        // pixels and one plane, and one past each. Not decoded: the header has no image after it.
        {"TIFF", "pixels a row of a JBIG strip's header", 7, 8,
         [](figure w) { return grey_tiff(7, 5, {{258, 3, {1}}, {259, 3, {34661}}}, 1, jbig_header(1, w, 5), false); },
         "its TIFF strip's JBIG header declares 1 planes of {past} x 5 pixels, more than the strip holds"},
        {"TIFF", "rows of a JBIG strip's header", 5, 6,
         [](figure h) { return grey_tiff(7, 5, {{258, 3, {1}}, {259, 3, {34661}}}, 1, jbig_header(1, 7, h), false); },
         "its TIFF strip's JBIG header declares 1 planes of 7 x {past} pixels, more than the strip holds"},
        {"TIFF", "planes of a JBIG strip's header", 1, 2,
         [](figure p) { return grey_tiff(7, 5, {{258, 3, {1}}, {259, 3, {34661}}}, 1, jbig_header(p, 7, 5), false); },
         "its TIFF strip's JBIG header declares {past} planes of 7 x 5 pixels, more than the strip holds"},
        // A WebP strip whose own header libwebp sizes what it decodes by, in an image of 3 x 5: as
        // wide, and a pixel wider; as tall, and a row taller.
        {"TIFF", "pixels a row of a WebP strip's header", 3, 4, [](figure w) { return webp_tiff(3, 5, encoded_zeros(".webp", static_cast<int>(w), 5, CV_8UC3)); },
         "its TIFF strip's WebP header declares {past} x 5 pixels, more than the strip holds", std::pair{3, 5}},
        {"TIFF", "rows of a WebP strip's header", 5, 6, [](figure h) { return webp_tiff(3, 5, encoded_zeros(".webp", 3, static_cast<int>(h), CV_8UC3)); },
         "its TIFF strip's WebP header declares 3 x {past} pixels, more than the strip holds", std::pair{3, 5}},
        // A strip that declares 1 MiB and a byte, of which libtiff reads ten times what it decodes
        // to (7 x 5 bytes) and 4 KiB: the file holds those bytes, and, past the bound, a byte fewer.
        {"TIFF", "bytes of a strip libtiff reads", 10 * 35 + 4096, 10 * 35 + 4095,
         [](figure n) {
             byte_vector b = tiff_of_entries(
                 {{256, 4, {7}}, {257, 4, {5}}, {258, 3, {8}}, {259, 3, {32773}}, {262, 3, {1}}, {273, 4, {0}}, {279, 4, {(1 << 20) + 1}}}, {});
             std::uint64_t const strip = b.size(); // at the file's end
             b.resize(b.size() + static_cast<std::size_t>(n));
             return tiff_with(b, 273, strip);
         },
         "its TIFF header declares strip 0 beyond the file's end"},
        // A one-pixel image with private tags of one value each.
        {"TIFF", "entries of its directory", 4096, 4097,
         [](figure n) {
             std::vector<tiff_entry> entries{{256, 4, {1}}, {257, 4, {1}}, {258, 3, {8}}, {259, 3, {1}}, {262, 3, {1}},
                                             {273, 4, {tiff_pixels_at}}, {279, 4, {1}}};
             for (figure tag = 40000; static_cast<figure>(entries.size()) < n; ++tag)
                 entries.push_back({static_cast<std::uint16_t>(tag), 3, {0}});
             return tiff_of_entries(entries, {0});
         },
         "its TIFF header has a directory of {past} entries; its decoder reads 1 to {at}", std::pair{1, 1}},
        {"TIFF", "a value (BigTIFF)", 0xffffffff, 0x100000000,
         [](figure w) {
             return tiff_of_entries({{256, 16, {static_cast<std::uint64_t>(w)}}, {257, 4, {1}}, {258, 3, {8}}, {259, 3, {1}}, {262, 3, {1}},
                                     {273, 4, {16}}, {279, 4, {1}}},
                                    {0, 0, 0, 0, 0, 0, 0, 0, 0}, true);
         },
         "its TIFF header has a value of tag 256 beyond what its decoder reads", std::nullopt,
         side_refusal(0xffffffffu, 1)},

        // JPEG strips (compression 7), 8192 pixels wide and a row high: the coefficient blocks
        // of all their frames, 1024 a strip; and the blocks their scans decode, 16 scans a strip
        // (its DC 3 bits short, its AC 11). Past each, one strip more.
        {"TIFF", "coefficient blocks of its JPEG strips", 4 << 20, (4 << 20) + 1024,
         [](figure blocks) { return jpeg_strips_tiff(static_cast<std::uint64_t>(blocks) / 1024, hand_jpeg(8192, 1, {{}})); },
         "its JPEG-in-TIFF header declares {past} coefficient blocks, more than the module decodes ({at})", std::pair{8192, 4096}},
        {"TIFF", "blocks the scans of its JPEG strips decode", 32 << 20, (32 << 20) + 1024,
         [](figure blocks) {
             return jpeg_strips_tiff(blocks == 32 << 20 ? 2048 : 2049, hand_jpeg_scans(8192, 1, {{}}, refined_bands(1, {{0, 0, 3}, {1, 63, 11}})));
         },
         "its JPEG-in-TIFF scans decode {past} blocks, more than the module decodes ({at})", std::pair{8192, 2048}},

        // Sun raster: a palette of at most three bytes a value of its depth (a grey ramp).
        {"Sun raster", "bytes of its palette", 768, 769,
         [](figure n) {
             byte_vector b = encode(".ras", zeros(5, 3, CV_8UC1));
             put_be(b, 24, 1, 4);
             put_be(b, 28, static_cast<std::uint64_t>(n), 4);
             byte_vector palette(static_cast<std::size_t>(n));
             for (std::size_t i = 0; i < palette.size(); ++i)
                 palette[i] = static_cast<unsigned char>(i % 256);
             b.insert(b.begin() + 32, palette.begin(), palette.end());
             return b;
         },
         "its Sun raster header declares a layout its decoder does not read", std::pair{5, 3}},

        // PNG
        {"PNG", "bits a sample", 16, 17,
         [](figure bits) {
             byte_vector b = encode(".png", zeros(5, 3, CV_16UC3));
             b.at(24) = static_cast<unsigned char>(bits);
             return b;
         },
         "its PNG header declares {past}-bit samples", std::pair{5, 3}},
        // PNG: what libpng inflates from compressed text and profile chunks, in all (each up to
        // its limit of 8,000,000 bytes), before and after the image data.
        {"PNG", "bytes inflated from compressed text and profile chunks", static_cast<figure>(largest_png_inflated),
         static_cast<figure>(largest_png_inflated) + 1,
         [](figure n) {
             constexpr std::size_t chunk = 8'000'000;
             return png_with(encoded_zeros(".png", 5, 3, CV_8UC3), {png_ztxt(chunk), png_ztxt(chunk), iccp(static_cast<std::size_t>(n) - 4 * chunk)},
                             {compressed_itxt(chunk), png_ztxt(chunk)});
         },
         "its PNG text and profile chunks inflate to more than the module decodes (32 MiB)", std::pair{5, 3}},
        {"PNG", "bytes inflated, a chunk counted as far as libpng inflates it", static_cast<figure>(largest_png_inflated),
         static_cast<figure>(largest_png_inflated) + 1,
         [](figure n) {
             constexpr std::size_t chunk = 8'000'000;
             return png_with(encoded_zeros(".png", 5, 3, CV_8UC3), {png_ztxt(chunk + 100'000), png_ztxt(chunk), png_ztxt(chunk), png_ztxt(chunk),
                                                                    png_ztxt(static_cast<std::size_t>(n) - 4 * chunk)});
         },
         "its PNG text and profile chunks inflate to more than the module decodes (32 MiB)", std::pair{5, 3}},
        // PNG: the text OpenCV's EXIF reader copies, once for each entry naming it.
        {"PNG", "bytes of EXIF text copied", static_cast<figure>(largest_exif_text), static_cast<figure>(largest_exif_text) + 1,
         [](figure n) {
             return png_with(encoded_zeros(".png", 5, 3, CV_8UC3),
                             {png_chunk("eXIf", exif_descriptions(16, 1 << 20, static_cast<std::size_t>(n) - 16 * (1 << 20)))});
         },
         "its EXIF data make the decoder copy more than 16 MiB of text", std::pair{5, 3}},

        // OpenEXR: all channels' bytes (4 float channels of the largest frame; past them, a fifth
        // channel of one half sample). Headers only: their pixels would be a gigabyte.
        {"OpenEXR", "bytes of all channels", largest_openexr_bytes, largest_openexr_bytes + 2,
         [](figure n) {
             std::vector<exr_channel> channels{{"A", 2}, {"B", 2}, {"G", 2}, {"R", 2}};
             if (n > largest_openexr_bytes)
                 channels.push_back({"Z", 1, 8192, 8192});
             return exr_of_blocks(8192, 8192, 3, channels, {});
         },
         "its OpenEXR channels hold {past} bytes, more than the module decodes (1024 MiB)"},
        // Header only (no pixels to decode).
        {"OpenEXR", "attributes", static_cast<figure>(largest_openexr_attributes), static_cast<figure>(largest_openexr_attributes) + 1,
         [](figure n) { return exr_of_blocks(4, 4, 3, {{"Y", 1}}, {}, static_cast<std::size_t>(n) - 8); },
         "its OpenEXR header has more attributes than the module decodes ({at})"},
        // A PIZ block of one half channel 64 wide, 32 lines: 2048 values. Its Huffman codes (14
        // bits, none long) at most one more; then codes of 58 bits in one list, its length squared
        // at most 16 times that (181 codes; the next list length a file can give is 182). The
        // tables come without coded data, so nothing decodes.
        {"OpenEXR", "Huffman codes of a PIZ block for its 2048 values", 2049, 2050,
         [](figure n) { return exr_of_blocks(64, 32, 4, {{"Y", 1}}, {piz_block(huffman_table(lengths_of(static_cast<std::size_t>(n), 14)))}); },
         "its OpenEXR block 0 holds a Huffman table its decoder would take long to build ({past} codes for 2048 values, long codes "
         "listed 0 times over)"},
        {"OpenEXR", "Huffman long codes in one list, squared (PIZ)", 181 * 181, 182 * 182,
         [](figure n) { return exr_of_blocks(64, 32, 4, {{"Y", 1}}, {piz_block(huffman_table(long_list(n)))}); },
         "its OpenEXR block 0 holds a Huffman table its decoder would take long to build (183 codes for 2048 values, long codes "
         "listed {past} times over)"},
        {"OpenEXR", "Huffman long codes in one list, squared (DWA AC data)", 181 * 181, 182 * 182,
         [](figure n) { return exr_of_blocks(64, 32, 8, {{"R", 1}}, {dwa_block(huffman_table(long_list(n)), 2048)}); },
         "its OpenEXR block 0 holds a Huffman table its decoder would take long to build (183 codes for 2048 values, long codes "
         "listed {past} times over)"},
        {"OpenEXR", "Huffman long codes in one list, squared (offset table rebuilt)", 181 * 181, 182 * 182,
         [](figure n) { return exr_of_blocks(64, 32, 4, {{"Y", 1}}, {piz_block(huffman_table(long_list(n)))}, 0, false); },
         "its OpenEXR block 0 holds a Huffman table its decoder would take long to build (183 codes for 2048 values, long codes "
         "listed {past} times over)"},
    };
    return rows;
}

image_check check(byte_vector const& file) { return check_image(std::span<unsigned char const>(file.data(), file.size())); }

std::string filled(std::string const& text, bound const& row)
{
    return fmt::format(fmt::runtime(text), fmt::arg("at", row.at), fmt::arg("past", row.past));
}

TEST(ImageCheckBounds, AFileAtEachBoundIsAcceptedAndDecodesToItsSizeAndOnePastIsRefused)
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    for (auto const& row : bounds()) {
        SCOPED_TRACE(row.format + ", " + row.what);
        {
            byte_vector const file = row.file(row.at);
            image_check const c = check(file);
            if (!row.at_refusal.empty()) {
                EXPECT_EQ(c.refusal, row.at_refusal);
            } else {
                EXPECT_TRUE(c) << "at " << row.at << ": " << c.refusal;
            }
            if (c && row.decodes) {
                EXPECT_EQ(std::pair(static_cast<int>(c.width), static_cast<int>(c.height)), *row.decodes);
                cv::Mat const image = cv::imdecode(file, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
                EXPECT_EQ(image.size(), cv::Size(static_cast<int>(c.width), static_cast<int>(c.height))) << "decoded at " << row.at;
            }
        }
        image_check const past = check(row.file(row.past));
        EXPECT_EQ(past.refusal, filled(row.refusal, row)) << "past, at " << row.past;
    }
}

} // namespace
