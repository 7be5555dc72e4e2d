// TIFF: the first directory, as libtiff reads it, OpenCV then sizes its buffers and libtiff's RGBA
// interface reads its strips or tiles one at a time; and the first page of a file laid out as a
// TIFF of the module's own.
//
// The decode never sees the file itself: the module reads the first directory, the values of the
// tags that make its pixels (below) and the strips or tiles, as much of each as libtiff reads, and
// lays them out as a single-page TIFF in memory, which it then checks here like any other file.
// Tags that change no pixel are left out: descriptions, dates, ICC profiles, XMP and other
// metadata, and the directories other tags point to (EXIF, GPS, sub-images): libtiff does not
// follow them when it reads a page, and OpenCV takes no orientation from them (only from the
// directory's own Orientation tag, which stays).
//
// What a strip or tile costs its decoder is bounded by its pixels and by the bytes libtiff reads
// of it (at most ten times its decoded size and 4 KiB when it declares more than 1 MiB), for every
// compression the module lets decode: none, PackBits, LZW, Deflate, LZMA, Zstandard (one block of
// at most 128 KiB decoded beyond what is asked), PixarLog, SGILog, LERC and WebP (whose strips
// libtiff decodes only at their own size, checked here for WebP before libwebp sizes anything),
// CCITT (1-bit only), JBIG (one strip, whose header's size is checked here) and JPEG (whose strips
// are walked here too). Old-style LZW codes, whose decoder clears a 78 KiB table at every 9-bit
// clear code, and old-style JPEG are refused.

#include "virtual_camera/generator/image_check/formats.h"

#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace VirtualCamera::image_checks {

namespace {

constexpr auto codec = image_codec::tiff;

// The most strips or tiles a first page may have: a full frame in tiles of 16 x 16 pixels, the
// least the format means them to be. Each costs its decoder a set-up of its own (about 15 us on a
// busy core); for CIE L*a*b*, whose conversion tables libtiff makes anew for each, about 100 us,
// and such a page may have fewer.
constexpr std::uint64_t most_pieces = std::uint64_t{1} << 18;
constexpr std::uint64_t most_lab_pieces = std::uint64_t{1} << 14;
// The most bytes of one tag's values the module reads (a colour map of 16-bit samples is 384 KiB).
constexpr std::uint64_t most_tag_bytes = std::uint64_t{1} << 20;

// The compressions whose decoders' work the module knows to be bounded (above); each is decoded
// only where the linked libtiff has its codec.
constexpr std::array<std::uint16_t, 20> bounded_compressions{
    1,     // none
    2,     // CCITT modified Huffman run lengths
    3,     // CCITT Group 3
    4,     // CCITT Group 4
    5,     // LZW
    7,     // JPEG
    8,     // Deflate
    32766, // NeXT (2-bit samples, which the module refuses)
    32771, // CCITT run lengths, word-aligned
    32773, // PackBits
    32809, // ThunderScan (4-bit samples, which the module refuses)
    32909, // PixarLog
    32946, // Deflate
    34661, // JBIG
    34676, // SGILog
    34677, // SGILog 24-bit
    34887, // LERC
    34925, // LZMA
    50000, // Zstandard
    50001, // WebP
};

// The tags whose values make the pixels of a page (as libtiff reads them, with OpenCV on top), or
// whose damage makes libtiff refuse the page: the first page's TIFF keeps these and no others.
constexpr std::array<std::uint16_t, 38> page_tags{
    256, 257, 258, 259, 262, 266, 273, 274, 277, 278, 279, 280, 281, 284, 292, 293, 317, 318, 320,
    322, 323, 324, 325, 332, 338, 339, 340, 341, 347, 529, 530, 531, 532, 32995, 32996, 32997, 32998, 50674,
};
bool page_tag(std::uint16_t tag) { return std::binary_search(page_tags.begin(), page_tags.end(), tag); }

std::uint64_t type_size(std::uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
    }
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

struct tiff_entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::uint64_t value_at = 0; // where its values are: in the entry itself when they fit there
    bool inline_values = false;
    // The bytes of its values; none for a type libtiff does not know.
    std::uint64_t value_bytes() const { return type_size(type) == 0 || count > (std::uint64_t{1} << 40) ? 0 : count * type_size(type); }
};

// The header and first directory of a TIFF file: where the directory is and how its entries read.
struct tiff_layout {
    bool big = false;
    std::uint64_t directory = 0;
    std::uint64_t entry_count = 0;
    std::uint64_t header_size() const { return big ? 16 : 8; }
    std::uint64_t count_size() const { return big ? 8 : 2; } // of the directory's count of entries
    std::uint64_t entries_at() const { return directory + count_size(); }
    std::uint64_t entry_size() const { return big ? 20 : 12; }
    // An offset's bytes, and those of the values an entry holds itself.
    std::uint64_t inline_size() const { return big ? 8 : 4; }
    std::uint64_t value_field() const { return 4 + inline_size(); } // where an entry has them
};

// Reads the header as libtiff does: where the first directory is.
tiff_layout read_header(fields const& f)
{
    tiff_layout l;
    l.big = f.u16(2) == 43;
    if (l.big) {
        if (f.u16(4) != 8 || f.u16(6) != 0)
            refuse(header_is(codec, "is malformed"));
        l.directory = f.u64(8);
    } else {
        l.directory = f.u32(4);
    }
    return l;
}

void check_entry_count(tiff_layout const& l)
{
    if (l.entry_count == 0 || l.entry_count > 4096)
        refuse(header_is(codec, fmt::format("has a directory of {} entries; its decoder reads 1 to 4096", l.entry_count)));
}

tiff_layout read_layout(fields const& f)
{
    tiff_layout l = read_header(f);
    l.entry_count = l.big ? f.u64(l.directory) : f.u16(l.directory);
    check_entry_count(l);
    return l;
}

tiff_entry read_entry(fields const& f, tiff_layout const& l, std::uint64_t at)
{
    tiff_entry e;
    e.tag = f.u16(at);
    e.type = f.u16(at + 2);
    e.count = l.big ? f.u64(at + 4) : f.u32(at + 4);
    std::uint64_t const value_field = at + l.value_field();
    std::uint64_t const size = type_size(e.type);
    e.inline_values = size != 0 && e.count <= l.inline_size() / size;
    e.value_at = e.inline_values ? value_field : (l.big ? f.u64(value_field) : f.u32(value_field));
    return e;
}

// The first directory of a TIFF file, as libtiff reads it. A tag given twice (libtiff takes the
// first) is refused rather than guessed at.
struct tiff_directory {
    fields f;
    tiff_layout layout;
    std::vector<tiff_entry> entries; // in the file's order

    explicit tiff_directory(bytes file) : f{file, file[0] == 'M'}, layout(read_layout(f))
    {
        if (!f.has(layout.entries_at(), layout.entry_count * layout.entry_size()))
            throw ends_early{};
        std::vector<bool> seen(0x10000);
        entries.reserve(static_cast<std::size_t>(layout.entry_count));
        for (std::uint64_t i = 0; i < layout.entry_count; ++i) {
            tiff_entry const e = read_entry(f, layout, layout.entries_at() + i * layout.entry_size());
            if (seen[e.tag])
                refuse(header_is(codec, fmt::format("has tag {} twice", e.tag)));
            seen[e.tag] = true;
            entries.push_back(e);
        }
    }

    tiff_entry const* find(std::uint16_t tag) const
    {
        auto const it = std::find_if(entries.begin(), entries.end(), [&](tiff_entry const& e) { return e.tag == tag; });
        return it == entries.end() ? nullptr : &*it;
    }
    std::uint64_t value_of(tiff_entry const& e, std::uint64_t index) const
    {
        if (index >= e.count)
            throw ends_early{};
        switch (e.type) {
        case 3: return f.u16(e.value_at + 2 * index);
        case 4: return f.u32(e.value_at + 4 * index);
        case 16: return f.u64(e.value_at + 8 * index);
        default: refuse(header_is(codec, "has a field of a type its decoder might read otherwise"));
        }
    }
    // One value, as libtiff takes it (of the types it converts without doubt).
    std::uint64_t scalar(std::uint16_t tag, std::uint64_t otherwise) const
    {
        tiff_entry const* const e = find(tag);
        if (e == nullptr)
            return otherwise;
        if (e->count != 1)
            refuse(header_is(codec, fmt::format("has {} values for tag {}", e->count, tag)));
        std::uint64_t const v = value_of(*e, 0);
        if (v > std::numeric_limits<std::uint32_t>::max())
            refuse(header_is(codec, fmt::format("has a value of tag {} beyond what its decoder reads", tag)));
        return v;
    }
    std::uint64_t small(std::uint16_t tag, std::uint64_t otherwise) const
    {
        std::uint64_t const v = scalar(tag, otherwise);
        if (v > 0xffff)
            refuse(header_is(codec, fmt::format("has a value of tag {} beyond what its decoder reads", tag)));
        return v;
    }
    // A tag with one value, or one for each sample (which must then agree).
    std::uint64_t per_sample(std::uint16_t tag, std::uint64_t otherwise, std::uint64_t samples) const
    {
        tiff_entry const* const e = find(tag);
        if (e == nullptr || e->count == 1)
            return small(tag, otherwise);
        if (e->count < samples)
            refuse(header_is(codec, fmt::format("has {} values for tag {}", e->count, tag)));
        std::uint64_t const first = value_of(*e, 0);
        for (std::uint64_t i = 1; i < samples; ++i)
            if (value_of(*e, i) != first)
                refuse(header_is(codec, fmt::format("has values of tag {} that differ between samples", tag)));
        if (first > 0xffff)
            refuse(header_is(codec, fmt::format("has a value of tag {} beyond what its decoder reads", tag)));
        return first;
    }
};

bool decodes_compression(std::uint64_t compression)
{
    return std::find(bounded_compressions.begin(), bounded_compressions.end(), compression) != bounded_compressions.end() &&
           TIFFIsCODECConfigured(static_cast<std::uint16_t>(compression)) != 0;
}

// The image a first directory declares and how libtiff cuts it into strips or tiles.
struct tiff_image {
    declared size;
    std::uint64_t samples = 1;
    std::uint64_t bits = 1;
    std::uint64_t compression = 1;
    std::uint64_t photometric = 0;
    std::uint64_t fill_order = 1;
    bool separate_planes = false;
    bool tiled = false;
    std::uint64_t piece_width = 0;  // a tile's width, or the image's
    std::uint64_t piece_height = 0; // a tile's height, or the rows a strip
    std::uint64_t pieces = 0;
    tiff_entry const* offsets = nullptr;
    tiff_entry const* byte_counts = nullptr;

    char const* piece_name() const { return tiled ? "tile" : "strip"; }
    std::uint64_t piece_rows() const { return tiled ? piece_height : std::min(piece_height, static_cast<std::uint64_t>(size.height)); }
    // The bytes a row of a piece decodes to, at most (packed YCbCr takes less).
    std::uint64_t row_bytes(std::uint64_t width) const { return ceil_div(width * (separate_planes ? 1 : samples) * bits, 8); }
    // The bytes of the first `count` of a piece libtiff reads: at most ten times what it decodes
    // to and 4 KiB when it declares more than 1 MiB.
    std::uint64_t read_of(std::uint64_t count) const
    {
        std::uint64_t const decoded = piece_rows() * row_bytes(piece_width);
        return count > (std::uint64_t{1} << 20) && (count - 4096) / 10 > decoded ? decoded * 10 + 4096 : count;
    }
};

tiff_image read_image(tiff_directory const& d)
{
    tiff_image image;
    if (d.find(256) == nullptr || d.find(257) == nullptr)
        refuse(header_is(codec, "lacks the image's width or length"));
    std::uint64_t const width = d.scalar(256, 0);
    std::uint64_t const height = d.scalar(257, 0);
    image.samples = d.small(277, 1);
    if (image.samples < 1)
        refuse(header_is(codec, "declares 0 samples a pixel, fewer than its decoder reads (1)"));
    if (image.samples > 4)
        refuse(fmt::format("its TIFF header declares {} samples a pixel, more than the module decodes (4)", image.samples));
    image.bits = d.per_sample(258, 1, image.samples);
    std::uint64_t const bits = image.bits;
    if (bits != 1 && bits != 8 && bits != 10 && bits != 12 && bits != 14 && bits != 16 && bits != 32 && bits != 64)
        refuse(fmt::format("its TIFF header declares {}-bit samples, which the module does not decode", bits));
    image.compression = d.per_sample(259, 1, image.samples);
    if (!decodes_compression(image.compression))
        refuse(fmt::format("its TIFF header declares compression {}, which the module does not decode", image.compression));
    d.per_sample(339, 1, image.samples); // the sample format: one value in every sample
    image.photometric = d.small(262, 0);
    image.fill_order = d.small(266, 1);
    std::uint64_t const planar = d.small(284, 1);
    if (planar != 1 && planar != 2)
        refuse(header_is(codec, fmt::format("declares planar configuration {}", planar)));
    image.separate_planes = planar == 2;
    if (d.find(32997) != nullptr || d.find(32998) != nullptr)
        refuse(header_is(codec, "declares a depth of image or tile"));

    bool const has_tile_width = d.find(322) != nullptr;
    image.tiled = has_tile_width || d.find(323) != nullptr;
    image.piece_width = width;
    if (image.tiled) {
        if (!has_tile_width || d.find(323) == nullptr)
            refuse(header_is(codec, "declares only one side of its tiles"));
        image.piece_width = d.scalar(322, 0);
        image.piece_height = d.scalar(323, 0);
        if (image.piece_width == 0 || image.piece_height == 0)
            refuse(header_is(codec, "declares empty tiles"));
    } else {
        image.piece_height = d.scalar(278, std::numeric_limits<std::uint32_t>::max());
        if (image.piece_height == 0)
            refuse(header_is(codec, "declares strips of no rows"));
    }
    image.size = {static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)};
    check_size(image.size);
    // The decoder's buffers: a tile (or strip, as many rows as the tag says) of 4 bytes a pixel,
    // and libtiff's of the samples.
    std::uint64_t const tile_height = image.tiled || image.piece_height != std::numeric_limits<std::uint32_t>::max() ? image.piece_height : height;
    std::uint64_t const area = image.piece_width * tile_height;
    if (image.piece_width > largest_image_pixels || tile_height > largest_image_pixels || area > largest_image_pixels)
        refuse(fmt::format("its TIFF header declares {} x {} pixels a {}, more than the module decodes ({} pixels)", image.piece_width,
                           tile_height, image.piece_name(), largest_image_pixels));
    if (area * image.samples * bits / 8 > (std::uint64_t{1} << 30))
        refuse(fmt::format("its TIFF header declares {} bytes a {}, more than the module decodes (1 GiB)", area * image.samples * bits / 8,
                           image.piece_name()));
    image.pieces = (image.tiled ? ceil_div(width, image.piece_width) : 1) * ceil_div(height, tile_height) * (image.separate_planes ? image.samples : 1);
    if (image.pieces > most_pieces)
        refuse(fmt::format("its TIFF header declares {} {}s, more than the module decodes ({})", image.pieces, image.piece_name(), most_pieces));
    if (image.photometric == 8 && image.pieces > most_lab_pieces)
        refuse(fmt::format("its TIFF header declares {} {}s of CIE L*a*b*, more than the module decodes ({})", image.pieces,
                           image.piece_name(), most_lab_pieces));

    // Where the pieces are: libtiff takes strip and tile tags alike, the later one where both are.
    auto const one_of = [&](std::uint16_t strip_tag, std::uint16_t tile_tag, char const* what) {
        tiff_entry const* const strip = d.find(strip_tag);
        tiff_entry const* const tile = d.find(tile_tag);
        if (strip != nullptr && tile != nullptr)
            refuse(header_is(codec, fmt::format("declares both strip and tile {}", what)));
        tiff_entry const* const e = strip != nullptr ? strip : tile;
        if (e == nullptr)
            refuse(header_is(codec, fmt::format("lacks its {}s' {}", image.piece_name(), what)));
        if (e->type != 3 && e->type != 4 && e->type != 16)
            refuse(header_is(codec, "has a field of a type its decoder might read otherwise"));
        if (e->count != image.pieces)
            refuse(header_is(codec, fmt::format("has {} {} for {} {}s", e->count, what, image.pieces, image.piece_name())));
        return e;
    };
    image.offsets = one_of(273, 324, "offsets");
    image.byte_counts = one_of(279, 325, "byte counts");
    return image;
}

// libtiff's YCbCr subsampling of packed YCbCr data of 3 samples: a pair of chroma samples for each
// block of h x v luma samples; none (1 x 1) for anything else.
std::pair<std::uint64_t, std::uint64_t> ycbcr_blocks(tiff_directory const& d, tiff_image const& image)
{
    if (image.separate_planes || image.photometric != 6 || image.samples != 3)
        return {1, 1};
    tiff_entry const* const e = d.find(530);
    std::uint64_t const h = e != nullptr && e->count == 2 ? d.value_of(*e, 0) : 2;
    std::uint64_t const v = e != nullptr && e->count == 2 ? d.value_of(*e, 1) : 2;
    if ((h != 1 && h != 2 && h != 4) || (v != 1 && v != 2 && v != 4))
        refuse(header_is(codec, "declares a YCbCr subsampling its decoder does not read"));
    return {h, v};
}

// The bytes of a row of the image, as libtiff counts them.
std::uint64_t scanline_bytes(tiff_directory const& d, tiff_image const& image)
{
    auto const [h, v] = ycbcr_blocks(d, image);
    std::uint64_t const width = static_cast<std::uint64_t>(image.size.width);
    if (h == 1 && v == 1)
        return image.row_bytes(width);
    return ceil_div(ceil_div(width, h) * (h * v + 2) * image.bits, 8) / v;
}

// The bytes of a tile, as libtiff counts them.
std::uint64_t tile_bytes(tiff_directory const& d, tiff_image const& image)
{
    auto const [h, v] = ycbcr_blocks(d, image);
    if (h == 1 && v == 1)
        return image.piece_height * image.row_bytes(image.piece_width);
    return ceil_div(ceil_div(image.piece_width, h) * (h * v + 2) * image.bits, 8) * ceil_div(image.piece_height, v);
}

// Where a strip or tile lies and how many of its bytes libtiff reads.
struct piece_place {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Each piece's place, as libtiff reads the directory of a file of `file_size` bytes: the byte
// counts it declares, or, where libtiff takes them for wrong, libtiff's own guess. That guess
// depends on the file's size for compressed data (the first page's TIFF does not keep that size),
// and such a file is refused; for uncompressed data it is what the pixels take.
std::vector<piece_place> places_of(tiff_directory const& d, tiff_image const& image, std::uint64_t file_size)
{
    std::vector<piece_place> places(static_cast<std::size_t>(image.pieces));
    for (std::uint64_t i = 0; i < image.pieces; ++i) {
        places[static_cast<std::size_t>(i)].offset = d.value_of(*image.offsets, i);
        places[static_cast<std::size_t>(i)].size = d.value_of(*image.byte_counts, i);
    }
    auto const guessed = [&] {
        if (image.compression != 1)
            refuse(header_is(codec, "declares byte counts its decoder would guess from the file's size"));
        if (image.tiled)
            return tile_bytes(d, image);
        std::uint64_t const strips_an_image = image.pieces / (image.separate_planes ? image.samples : 1);
        return scanline_bytes(d, image) * (static_cast<std::uint64_t>(image.size.height) / strips_an_image);
    };
    piece_place const first = places.front();
    if (image.pieces == 1 && !image.tiled && first.offset != 0 &&
        (first.size == 0 ||
         (image.compression == 1 && ((first.offset <= file_size && first.size > file_size - first.offset) ||
                                     first.size < scanline_bytes(d, image) * static_cast<std::uint64_t>(image.size.height))))) {
        places.front().size = guessed();
    } else if (!image.separate_planes && image.pieces > 2 && image.compression == 1 && places[0].size != places[1].size &&
               places[0].size != 0 && places[1].size != 0) {
        std::uint64_t const each = guessed();
        for (auto& p : places)
            p.size = each;
    }
    for (std::uint64_t i = 0; i < image.pieces; ++i) {
        auto& p = places[static_cast<std::size_t>(i)];
        if (p.size == 0)
            refuse(header_is(codec, fmt::format("declares {} {} of no bytes", image.piece_name(), i)));
        p.size = image.read_of(p.size);
    }
    return places;
}

// The first `n` bytes of a piece as its decoder sees them: libtiff reverses the bits of each byte
// where the fill order is not the one it reads in (most significant bit first), or, for JBIG, where
// it is.
std::array<unsigned char, 20> start_of(tiff_image const& image, bytes piece)
{
    static constexpr auto reversed = [] {
        std::array<unsigned char, 256> r{};
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i)
                r[static_cast<std::size_t>(b)] |= static_cast<unsigned char>(((b >> i) & 1) << (7 - i));
        return r;
    }();
    bool const reverse = image.compression == 34661 ? image.fill_order != 2 : image.fill_order == 2;
    std::array<unsigned char, 20> start{};
    for (std::size_t i = 0; i < start.size() && i < piece.size(); ++i)
        start[i] = reverse ? reversed[piece[i]] : piece[i];
    return start;
}

// libjbig sizes its image by the header of the strip, not by the directory: that header must
// declare one plane of no more pixels than the strip has.
void check_jbig_piece(tiff_image const& image, bytes piece)
{
    if (image.pieces != 1)
        refuse(header_is(codec, "declares JBIG data in more than one strip"));
    if (piece.size() < 20)
        refuse(header_is(codec, "has a JBIG strip shorter than its header"));
    auto const start = start_of(image, piece);
    fields const bih{start, true};
    std::uint64_t const planes = bih.u8(2);
    std::uint64_t const width = bih.u32(4);
    std::uint64_t const height = bih.u32(8);
    if (planes != 1 || width == 0 || height == 0 || width > static_cast<std::uint64_t>(image.size.width) ||
        height > static_cast<std::uint64_t>(image.size.height))
        refuse(fmt::format("its TIFF strip's JBIG header declares {} planes of {} x {} pixels, more than the strip holds", planes,
                           width, height));
}

// libwebp sizes what it decodes by the strip's own header before it sees the size libtiff gives
// it: that header must declare no more than the strip or tile.
void check_webp_piece(tiff_image const& image, bytes piece)
{
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(piece.data(), piece.size(), &features) != VP8_STATUS_OK)
        refuse(header_is(codec, fmt::format("has a WebP {} that does not begin like a WebP image", image.piece_name())));
    if (features.has_animation || features.width < 1 || features.height < 1 ||
        static_cast<std::uint64_t>(features.width) > image.piece_width ||
        static_cast<std::uint64_t>(features.height) > image.piece_rows())
        refuse(fmt::format("its TIFF {}'s WebP header declares {} x {} pixels, more than the {} holds", image.piece_name(),
                           features.width, features.height, image.piece_name()));
}

} // namespace

declared tiff_size(bytes file)
{
    tiff_directory const d(file);
    tiff_image const image = read_image(d);
    // The pieces as the byte ranges libtiff reads of each.
    std::vector<bytes> pieces;
    pieces.reserve(static_cast<std::size_t>(image.pieces));
    std::uint64_t i = 0;
    for (piece_place const p : places_of(d, image, file.size())) {
        if (!d.f.has(p.offset, p.size))
            refuse(header_is(codec, fmt::format("declares {} {} beyond the file's end", image.piece_name(), i)));
        pieces.push_back(file.subspan(static_cast<std::size_t>(p.offset), static_cast<std::size_t>(p.size)));
        ++i;
    }
    switch (image.compression) {
    case 5:
        for (bytes const piece : pieces)
            if (auto const start = start_of(image, piece); piece.size() >= 2 && start[0] == 0 && (start[1] & 1) != 0)
                refuse(fmt::format("its TIFF {}s hold old-style LZW codes, which the module does not decode", image.piece_name()));
        break;
    case 7: check_jpeg_pieces(pieces); break;
    case 34661: check_jbig_piece(image, pieces.front()); break;
    case 50001:
        for (bytes const piece : pieces)
            check_webp_piece(image, piece);
        break;
    default: break;
    }
    return image.size;
}

} // namespace VirtualCamera::image_checks

namespace VirtualCamera {

std::optional<tiff_first_page> lay_out_tiff_first_page(std::uint64_t file_size, tiff_reader const& read)
{
    using namespace image_checks;
    struct unread {};
    tiff_first_page page;
    auto const read_bytes = [&](std::uint64_t at, std::uint64_t size) {
        if (at > file_size || file_size - at < size)
            throw ends_early{};
        std::vector<unsigned char> got(static_cast<std::size_t>(size));
        if (!read(at, got))
            throw unread{};
        return got;
    };
    try {
        // The header and the first directory's entries, as they are in the file.
        std::vector<unsigned char> const header = read_bytes(0, std::min<std::uint64_t>(file_size, 16));
        fields const header_fields{header, header.at(0) == 'M'};
        tiff_layout from = read_header(header_fields);
        from.entry_count =
            fields{read_bytes(from.directory, from.count_size()), header_fields.big_endian}.get(0, static_cast<int>(from.count_size()));
        check_entry_count(from);
        std::vector<unsigned char> const entries = read_bytes(from.entries_at(), from.entry_count * from.entry_size());
        fields const entry_fields{entries, header_fields.big_endian};

        // The first page's TIFF: the same header, its directory right after it with the kept tags
        // in the file's order, then their values, then the pieces' offsets and byte counts.
        std::vector<unsigned char>& head = page.head;
        head.assign(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(from.header_size()));
        auto const put = [&](std::uint64_t at, std::uint64_t value, std::uint64_t n) {
            for (std::uint64_t i = 0; i < n; ++i)
                head[static_cast<std::size_t>(at + i)] =
                    static_cast<unsigned char>(value >> (header_fields.big_endian ? 8 * (n - 1 - i) : 8 * i));
        };
        auto const align = [&] { head.resize((head.size() + 7) / 8 * 8); };
        std::vector<std::uint64_t> kept; // where each kept entry lies in `entries`
        for (std::uint64_t at = 0; at < entries.size(); at += from.entry_size())
            if (page_tag(entry_fields.u16(at)))
                kept.push_back(at);
        tiff_layout const to{from.big, from.header_size(), kept.size()};
        std::uint64_t const word = from.inline_size(); // an offset, and each offset or byte count kept
        put(from.big ? 8 : 4, to.directory, word);
        head.resize(static_cast<std::size_t>(to.entries_at() + kept.size() * to.entry_size() + word));
        put(to.directory, kept.size(), to.count_size());
        for (std::size_t k = 0; k < kept.size(); ++k) {
            std::uint64_t const entry = to.entries_at() + k * to.entry_size();
            std::copy_n(entries.begin() + static_cast<std::ptrdiff_t>(kept[k]), from.entry_size(), head.begin() + static_cast<std::ptrdiff_t>(entry));
            tiff_entry const e = read_entry(entry_fields, from, kept[k]);
            if (e.tag == 273 || e.tag == 279 || e.tag == 324 || e.tag == 325) {
                // Offsets and byte counts, as the file has them, in the widest type of their kind of
                // TIFF: replaced once the pieces are placed.
                if (e.count > most_pieces)
                    refuse(fmt::format("its TIFF header declares {} strips or tiles, more than the module decodes ({})", e.count, most_pieces));
                if (e.type != 3 && e.type != 4 && e.type != 16)
                    refuse(header_is(codec, "has a field of a type its decoder might read otherwise"));
                std::vector<unsigned char> const values = e.inline_values
                    ? std::vector<unsigned char>(entries.begin() + static_cast<std::ptrdiff_t>(kept[k] + from.value_field()),
                                                 entries.begin() + static_cast<std::ptrdiff_t>(kept[k] + from.entry_size()))
                    : read_bytes(e.value_at, e.value_bytes());
                fields const v{values, header_fields.big_endian};
                std::uint64_t at = entry + to.value_field();
                put(entry + 2, from.big ? 16 : 4, 2);
                if (e.count > 1) { // more than the entry holds itself
                    align();
                    at = head.size();
                    put(entry + to.value_field(), at, word);
                    head.resize(static_cast<std::size_t>(at + e.count * word));
                }
                for (std::uint64_t i = 0; i < e.count; ++i) {
                    std::uint64_t const n = e.type == 3 ? v.u16(2 * i) : e.type == 4 ? v.u32(4 * i) : v.u64(8 * i);
                    if (!from.big && n > std::numeric_limits<std::uint32_t>::max())
                        refuse(header_is(codec, fmt::format("has a value of tag {} beyond what its decoder reads", e.tag)));
                    put(at + word * i, n, word);
                }
                continue;
            }
            if (e.inline_values)
                continue;
            if (type_size(e.type) == 0)
                refuse(header_is(codec, "has a field of a type its decoder might read otherwise"));
            if (e.value_bytes() == 0 || e.value_bytes() > most_tag_bytes)
                refuse(fmt::format("its TIFF header declares {} values for tag {}, more than the module reads ({} bytes)", e.count, e.tag,
                                   most_tag_bytes));
            std::vector<unsigned char> const values = read_bytes(e.value_at, e.value_bytes());
            align();
            put(entry + to.value_field(), head.size(), word);
            head.insert(head.end(), values.begin(), values.end());
        }
        align();

        // The image as libtiff will read it from the first page's TIFF, and each piece where the
        // file has it: its bytes follow the head, in the order of the pieces.
        tiff_directory const d(head);
        tiff_image const image = read_image(d);
        page.pieces.reserve(static_cast<std::size_t>(image.pieces));
        std::uint64_t size = head.size();
        std::uint64_t i = 0;
        for (piece_place const p : places_of(d, image, file_size)) {
            if (p.offset > file_size || file_size - p.offset < p.size)
                refuse(header_is(codec, fmt::format("declares {} {} beyond the file's end", image.piece_name(), i)));
            if (p.size > largest_tiff_page - size)
                refuse(fmt::format("its TIFF's first page holds more than the module reads ({} bytes)", largest_tiff_page));
            page.pieces.push_back({p.offset, p.size});
            size += p.size;
            ++i;
        }
        std::uint64_t at = head.size();
        for (std::uint64_t i = 0; i < image.pieces; ++i) {
            put(image.offsets->value_at + word * i, at, word);
            put(image.byte_counts->value_at + word * i, page.pieces[static_cast<std::size_t>(i)].size, word);
            at += page.pieces[static_cast<std::size_t>(i)].size;
        }
        page.size = size;
    } catch (refused& r) {
        page.refusal = std::move(r.why);
    } catch (ends_early const&) {
        page.refusal = header_is(codec, "ends early");
    } catch (unread const&) {
        return {};
    }
    return page;
}

} // namespace VirtualCamera
