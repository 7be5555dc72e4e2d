#pragma once
// JPEG 2000 codestreams written by hand for the image check's tests: any coding a header may
// declare, with packets of no data (one zero byte a tile, an empty packet), which OpenJPEG decodes
// to an image of zeros.

#include "virtual_camera/generator/image_test_files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VirtualCamera::jpeg2000_test_files {

using image_test_files::append_be;
using image_test_files::joined;
using image_test_files::segment;

struct codestream {
    std::uint32_t width = 64;
    std::uint32_t height = 40;
    std::uint32_t tile_width = 0; // 0: one tile
    std::uint32_t tile_height = 0;
    int components = 3;
    int precision = 8;
    int subsampling = 1;
    int order = 0; // LRCP, RLCP, RPCL, PCRL, CPRL
    int layers = 1;
    int resolutions = 6;
    int block_width = 6; // exponents
    int block_height = 6;
    std::vector<std::pair<int, int>> precincts; // exponents from the lowest resolution; none: the largest
    int guard_bits = 2;
    int exponent = 9; // every band's
    // Markers put after SIZ and COD, QCD, and into the first tile-part header (each whole,
    // marker and length included).
    std::vector<std::vector<unsigned char>> main_markers;
    std::vector<std::vector<unsigned char>> tile_markers;
    bool cod = true;
    bool qcd = true;
};

// SPcod or SPcoc for `s`.
inline std::vector<unsigned char> coding_style(codestream const& s)
{
    std::vector<unsigned char> b{static_cast<unsigned char>(s.resolutions - 1), static_cast<unsigned char>(s.block_width - 2),
                                 static_cast<unsigned char>(s.block_height - 2), 0, 1};
    for (int r = 0; r < s.resolutions && !s.precincts.empty(); ++r) {
        auto const [w, h] = s.precincts[static_cast<std::size_t>(std::min<int>(r, static_cast<int>(s.precincts.size()) - 1))];
        b.push_back(static_cast<unsigned char>(h << 4 | w));
    }
    return b;
}

inline std::vector<unsigned char> cod(codestream const& s)
{
    std::vector<unsigned char> body{static_cast<unsigned char>(s.precincts.empty() ? 0 : 1), static_cast<unsigned char>(s.order)};
    append_be(body, static_cast<unsigned>(s.layers), 2);
    body.push_back(s.components >= 3 ? 1 : 0);
    auto const style = coding_style(s);
    body.insert(body.end(), style.begin(), style.end());
    return segment(0xff52, body);
}

// A COC for `component`, coding as `s` does.
inline std::vector<unsigned char> coc(codestream const& s, int component)
{
    std::vector<unsigned char> body{static_cast<unsigned char>(component), static_cast<unsigned char>(s.precincts.empty() ? 0 : 1)};
    auto const style = coding_style(s);
    body.insert(body.end(), style.begin(), style.end());
    return segment(0xff53, body);
}

// The body of a QCD (or, after a component, a QCC) without quantization, every band's exponent `exponent`.
inline std::vector<unsigned char> quantization(codestream const& s)
{
    std::vector<unsigned char> body{static_cast<unsigned char>(s.guard_bits << 5)};
    body.insert(body.end(), static_cast<std::size_t>(3 * (s.resolutions - 1) + 1), static_cast<unsigned char>(s.exponent << 3));
    return body;
}

inline std::vector<unsigned char> qcc(codestream const& s, int component)
{
    std::vector<unsigned char> body{static_cast<unsigned char>(component)};
    auto const q = quantization(s);
    body.insert(body.end(), q.begin(), q.end());
    return segment(0xff5d, body);
}

// A POC of one progression change: resolutions [r0, r1), components [c0, c1), layers up to `layers`.
inline std::vector<unsigned char> poc(int r0, int c0, int layers, int r1, int c1, int order)
{
    std::vector<unsigned char> body{static_cast<unsigned char>(r0), static_cast<unsigned char>(c0)};
    append_be(body, static_cast<unsigned>(layers), 2);
    body.insert(body.end(), {static_cast<unsigned char>(r1), static_cast<unsigned char>(c1), static_cast<unsigned char>(order)});
    return segment(0xff5f, body);
}

// A tile-part: SOT, its markers, SOD and `data`.
inline std::vector<unsigned char> tile_part(unsigned tile, unsigned part, unsigned parts, std::vector<std::vector<unsigned char>> const& markers,
                                            std::vector<unsigned char> const& data)
{
    std::vector<unsigned char> header;
    for (auto const& m : markers)
        header.insert(header.end(), m.begin(), m.end());
    std::vector<unsigned char> b;
    append_be(b, 0xff90, 2);
    append_be(b, 10, 2);
    append_be(b, tile, 2);
    append_be(b, 12 + header.size() + 2 + data.size(), 4);
    b.push_back(static_cast<unsigned char>(part));
    b.push_back(static_cast<unsigned char>(parts));
    b.insert(b.end(), header.begin(), header.end());
    append_be(b, 0xff93, 2);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The main header of `s`, up to its first tile-part.
inline std::vector<unsigned char> main_header(codestream const& s)
{
    std::vector<unsigned char> b{0xff, 0x4f};
    std::vector<unsigned char> siz;
    append_be(siz, 0, 2);
    append_be(siz, s.width, 4), append_be(siz, s.height, 4), append_be(siz, 0, 4), append_be(siz, 0, 4);
    append_be(siz, s.tile_width ? s.tile_width : s.width, 4), append_be(siz, s.tile_height ? s.tile_height : s.height, 4);
    append_be(siz, 0, 4), append_be(siz, 0, 4);
    append_be(siz, static_cast<unsigned>(s.components), 2);
    for (int c = 0; c < s.components; ++c)
        siz.insert(siz.end(), {static_cast<unsigned char>(s.precision - 1), static_cast<unsigned char>(s.subsampling),
                               static_cast<unsigned char>(s.subsampling)});
    auto const add = [&](std::vector<unsigned char> const& m) { b.insert(b.end(), m.begin(), m.end()); };
    add(segment(0xff51, siz));
    if (s.cod)
        add(cod(s));
    if (s.qcd)
        add(segment(0xff5c, quantization(s)));
    for (auto const& m : s.main_markers)
        add(m);
    return b;
}

// The codestream of `s`'s main header, then `parts` (from tile_part), then EOC.
inline std::vector<unsigned char> of_tile_parts(codestream const& s, std::vector<std::vector<unsigned char>> const& parts)
{
    std::vector<unsigned char> b = main_header(s);
    for (auto const& part : parts)
        b.insert(b.end(), part.begin(), part.end());
    b.insert(b.end(), {0xff, 0xd9});
    return b;
}

// The whole codestream: every tile in one tile-part of an empty packet, then EOC.
inline std::vector<unsigned char> build(codestream const& s)
{
    std::uint32_t const tw = s.tile_width ? s.tile_width : s.width;
    std::uint32_t const th = s.tile_height ? s.tile_height : s.height;
    unsigned const tiles = ((s.width + tw - 1) / tw) * ((s.height + th - 1) / th);
    std::vector<std::vector<unsigned char>> parts;
    for (unsigned t = 0; t < tiles; ++t)
        parts.push_back(tile_part(t, 0, 1, t == 0 ? s.tile_markers : std::vector<std::vector<unsigned char>>{}, {0}));
    return of_tile_parts(s, parts);
}

// A JP2 box of `type` holding `content`.
inline std::vector<unsigned char> box(char const (&type)[5], std::vector<unsigned char> const& content)
{
    std::vector<unsigned char> b;
    append_be(b, 8 + content.size(), 4);
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(type[i]));
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

// The boxes of a JP2 file of `s`'s codestream, in order (signature, file type, header, codestream),
// its colour box (colr) naming the enumerated `colour_space` (16 sRGB, 17 grey, ...).
inline std::vector<std::vector<unsigned char>> jp2_boxes(codestream const& s, std::uint32_t colour_space)
{
    std::vector<unsigned char> ihdr;
    append_be(ihdr, s.height, 4), append_be(ihdr, s.width, 4), append_be(ihdr, static_cast<unsigned>(s.components), 2);
    ihdr.insert(ihdr.end(), {static_cast<unsigned char>(s.precision - 1), 7, 0, 0});
    std::vector<unsigned char> colr{1, 0, 0};
    append_be(colr, colour_space, 4);
    std::vector<unsigned char> header = box("ihdr", ihdr);
    auto const colour = box("colr", colr);
    header.insert(header.end(), colour.begin(), colour.end());
    return {box("jP  ", {0x0d, 0x0a, 0x87, 0x0a}), box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}),
            box("jp2h", header), box("jp2c", build(s))};
}

inline std::vector<unsigned char> jp2(codestream const& s, std::uint32_t colour_space) { return joined(jp2_boxes(s, colour_space)); }

// Files at the image check's bounds (its bounds table holds them, the bound benchmark measures
// them).

// A precinct (and a code block) a pixel: a grey JP2 file of `width` x 1024 pixels, one resolution.
inline std::vector<unsigned char> a_precinct_a_pixel(std::uint32_t width)
{
    codestream s;
    s.width = width, s.height = 1024, s.components = 1, s.resolutions = 1;
    s.precincts = {{0, 0}};
    return jp2(s, 17);
}

// A position progression over a grid of 8 x 16 pixels, as fine as component 0's precincts 2 wide
// two resolutions below the top and 2 high one further down (in 596 columns and 878 rows of them,
// a few blocks each): 32 resolutions x 4 components x 596 x 878 positions, and `layers` layers of
// each of the 1600 precincts.
inline std::vector<unsigned char> fine_position_progression(int layers)
{
    codestream s;
    s.width = 596 * 8, s.height = 878 * 16, s.components = 4, s.resolutions = 32, s.order = 3;
    s.layers = layers;
    codestream fine = s;
    fine.precincts.assign(28, {15, 15});
    fine.precincts.insert(fine.precincts.end(), {{15, 1}, {1, 15}, {15, 15}, {15, 15}});
    s.main_markers = {coc(fine, 0)};
    return build(s);
}

} // namespace VirtualCamera::jpeg2000_test_files
