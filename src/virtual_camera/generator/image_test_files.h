#pragma once
// Image files built byte by byte, for the image tests and the bound benchmark: numbers put into or
// after bytes in either byte order, searches and replacements, the codecs' own files, zlib streams,
// PNG chunks, EXIF data, TIFFs and OpenEXR headers written by hand. A builder that cannot make its
// file throws, so that the test that asked for it fails with the reason.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace VirtualCamera::image_test_files {

using byte_vector = std::vector<unsigned char>;

// `v` as `n` bytes at `at`, least or most significant first.
inline void put_le(byte_vector& b, std::size_t at, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.at(at + static_cast<std::size_t>(i)) = static_cast<unsigned char>(v >> (8 * i));
}
inline void put_be(byte_vector& b, std::size_t at, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.at(at + static_cast<std::size_t>(i)) = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
}
// The same after the bytes.
inline void append_le(byte_vector& b, std::uint64_t v, int n)
{
    b.resize(b.size() + static_cast<std::size_t>(n));
    put_le(b, b.size() - static_cast<std::size_t>(n), v, n);
}
inline void append_be(byte_vector& b, std::uint64_t v, int n)
{
    b.resize(b.size() + static_cast<std::size_t>(n));
    put_be(b, b.size() - static_cast<std::size_t>(n), v, n);
}
inline std::uint64_t get_le(byte_vector const& b, std::size_t at, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= std::uint64_t{b.at(at + static_cast<std::size_t>(i))} << (8 * i);
    return v;
}

// Where `what` first stands in `b`.
inline std::size_t find(byte_vector const& b, std::string_view what)
{
    auto const it = std::search(b.begin(), b.end(), what.begin(), what.end(),
                                [](unsigned char x, char y) { return x == static_cast<unsigned char>(y); });
    if (it == b.end())
        throw std::invalid_argument("no " + std::string(what) + " in the file");
    return static_cast<std::size_t>(it - b.begin());
}

// `b` with the first `from` in it replaced by `to`.
inline byte_vector replaced(byte_vector b, std::string_view from, std::string const& to)
{
    std::size_t const at = find(b, from);
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + from.size()));
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), to.begin(), to.end());
    return b;
}

inline byte_vector bytes_of(std::string_view s) { return byte_vector(s.begin(), s.end()); }

inline byte_vector joined(std::vector<byte_vector> const& parts)
{
    byte_vector all;
    for (auto const& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A JPEG or JPEG 2000 marker segment: its code (0xff and the marker), its length and `body`.
inline byte_vector segment(unsigned code, byte_vector const& body)
{
    byte_vector b;
    append_be(b, code, 2);
    append_be(b, body.size() + 2, 2);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The codecs' own file of `image`.
inline byte_vector encode(std::string const& extension, cv::Mat const& image, std::vector<int> const& params = {})
{
    byte_vector out;
    if (!cv::imencode(extension, image, out, params))
        throw std::runtime_error("cannot encode " + extension);
    return out;
}

// A zlib stream of `in`, at the best compression.
inline byte_vector deflated(byte_vector const& in)
{
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    byte_vector out(size);
    if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 9) != Z_OK)
        throw std::runtime_error("cannot deflate");
    out.resize(size);
    return out;
}

// A zlib stream of `n` zero bytes, a few KB that inflate to megabytes; made a piece at a time, so
// that a stream of gigabytes takes little memory to make.
inline byte_vector deflated_zeros(std::uint64_t n)
{
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK)
        throw std::runtime_error("cannot deflate");
    byte_vector const zeros(1 << 20, 0);
    byte_vector out;
    unsigned char piece[1 << 16];
    for (std::uint64_t left = n;;) {
        uInt const now = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        left -= now;
        z.next_in = const_cast<unsigned char*>(zeros.data());
        z.avail_in = now;
        int const flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            z.next_out = piece;
            z.avail_out = sizeof piece;
            status = deflate(&z, flush);
            out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
        } while (z.avail_out == 0);
        if (status == Z_STREAM_END)
            break;
    }
    deflateEnd(&z);
    return out;
}

// A PNG chunk of `type` holding `data`, with its CRC.
inline byte_vector png_chunk(std::string_view type, byte_vector const& data)
{
    byte_vector c(8);
    put_be(c, 0, data.size(), 4);
    std::copy(type.begin(), type.end(), c.begin() + 4);
    c.insert(c.end(), data.begin(), data.end());
    // One CRC over the type and the data: zlib answers 0 for the null pointer an empty vector's
    // data may be (an IEND chunk's).
    append_be(c, crc32(0, c.data() + 4, static_cast<uInt>(4 + data.size())), 4);
    return c;
}

// A zTXt chunk whose text inflates to `inflated` zero bytes.
inline byte_vector png_ztxt(std::uint64_t inflated) { return png_chunk("zTXt", joined({{'k', 0, 0}, deflated_zeros(inflated)})); }

// The codecs' PNG `png` with chunks after its header, or after its image data.
inline byte_vector png_with(byte_vector png, std::vector<byte_vector> const& before, std::vector<byte_vector> const& after = {})
{
    std::size_t const iend = png.size() - 12;
    for (auto const& c : after)
        png.insert(png.begin() + static_cast<std::ptrdiff_t>(iend), c.begin(), c.end());
    std::size_t at = 33; // after IHDR
    for (auto const& c : before) {
        png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), c.begin(), c.end());
        at += c.size();
    }
    return png;
}

// EXIF data whose first directory holds `entries` image descriptions, each naming one text of `size`
// bytes, and a last one of `last` bytes.
inline byte_vector exif_descriptions(std::size_t entries, std::size_t size, std::size_t last)
{
    std::size_t const directory = 8;
    std::size_t const texts = directory + 2 + 12 * (entries + 1) + 4;
    byte_vector b(texts + size + last, 'x');
    std::copy_n("MM\0\x2a", 4, b.begin());
    put_be(b, 4, directory, 4);
    put_be(b, directory, entries + 1, 2);
    for (std::size_t i = 0; i <= entries; ++i) {
        std::size_t const at = directory + 2 + 12 * i;
        put_be(b, at, 0x010e, 2), put_be(b, at + 2, 2, 2);
        put_be(b, at + 4, i < entries ? size : last, 4), put_be(b, at + 8, i < entries ? texts : texts + size, 4);
    }
    put_be(b, texts - 4, 0, 4);
    return b;
}

// The raw codestream inside a JPEG 2000 file: what follows its codestream box's type.
inline byte_vector codestream_of(byte_vector const& jp2)
{
    return byte_vector(jp2.begin() + static_cast<std::ptrdiff_t>(find(jp2, "jp2c") + 4), jp2.end());
}

// ------------------------------------------------------------------------------------------------
// TIFF

// A little-endian TIFF (or BigTIFF) of one directory: its entries, each entry's values where they
// fit in it or else before the directory, and the pixels right after the header (at
// tiff_pixels_at in a classic TIFF, 16 in a BigTIFF).
inline constexpr std::uint64_t tiff_pixels_at = 8;
struct tiff_entry {
    std::uint16_t tag;
    std::uint16_t type; // 3 SHORT, 4 LONG, 16 LONG8
    std::vector<std::uint64_t> values;
};
inline byte_vector tiff_of_entries(std::vector<tiff_entry> entries, byte_vector const& pixels, bool big = false)
{
    std::sort(entries.begin(), entries.end(), [](auto const& a, auto const& b) { return a.tag < b.tag; });
    int const offset_size = big ? 8 : 4;
    byte_vector b{'I', 'I'};
    append_le(b, big ? 43 : 42, 2);
    if (big) {
        append_le(b, 8, 2);
        append_le(b, 0, 2);
    }
    std::size_t const directory_field = b.size();
    append_le(b, 0, offset_size);
    b.insert(b.end(), pixels.begin(), pixels.end());
    // Values that do not fit in their entry, each before the directory.
    auto const type_size = [](std::uint16_t type) { return type == 3 ? 2 : type == 16 ? 8 : 4; };
    std::vector<std::uint64_t> value_at(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto const& e = entries[i];
        if (e.values.size() * static_cast<std::size_t>(type_size(e.type)) <= static_cast<std::size_t>(offset_size))
            continue;
        value_at[i] = b.size();
        std::size_t const size = static_cast<std::size_t>(type_size(e.type));
        b.resize(b.size() + e.values.size() * size);
        for (std::size_t k = 0; k < e.values.size(); ++k)
            for (std::size_t byte = 0; byte < size; ++byte)
                b[static_cast<std::size_t>(value_at[i]) + k * size + byte] = static_cast<unsigned char>(e.values[k] >> (8 * byte));
    }
    put_le(b, directory_field, b.size(), offset_size);
    append_le(b, entries.size(), big ? 8 : 2);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto const& e = entries[i];
        append_le(b, e.tag, 2);
        append_le(b, e.type, 2);
        append_le(b, e.values.size(), offset_size);
        if (value_at[i] != 0) {
            append_le(b, value_at[i], offset_size);
        } else {
            byte_vector field(static_cast<std::size_t>(offset_size));
            for (std::size_t k = 0; k < e.values.size(); ++k)
                put_le(field, k * static_cast<std::size_t>(type_size(e.type)), e.values[k], type_size(e.type));
            b.insert(b.end(), field.begin(), field.end());
        }
    }
    append_le(b, 0, offset_size);
    return b;
}

// A classic little-endian TIFF (the codecs' own, say) with the value of `tag` in its first
// directory set to `value`, of the entry's type (SHORT or LONG).
inline byte_vector tiff_with(byte_vector b, std::uint16_t tag, std::uint64_t value)
{
    std::size_t const directory = static_cast<std::size_t>(get_le(b, 4, 4));
    for (std::size_t at = directory + 2, n = static_cast<std::size_t>(get_le(b, directory, 2)); n > 0; at += 12, --n)
        if (get_le(b, at, 2) == tag) {
            put_le(b, at + 8, value, get_le(b, at + 2, 2) == 3 ? 2 : 4);
            return b;
        }
    throw std::invalid_argument("no tag " + std::to_string(tag) + " in the TIFF's directory");
}

// The head of a classic little-endian TIFF whose pieces' data follow it: its directory at 8, of
// `tags` (tag, type, one value each, sorted here; a tag of type 7 names `values_size` bytes), the
// offsets and byte counts of its pieces (strips, or tiles where `tags` has a tile width) after it,
// then those bytes of values (zeros), then where the pieces' data start: each offset is that place
// and `starts[i]`, each byte count `counts[i]`.
inline byte_vector tiff_head(std::vector<std::array<std::uint64_t, 3>> tags, std::vector<std::uint64_t> const& starts,
                             std::vector<std::uint64_t> const& counts, std::uint64_t values_size = 0)
{
    bool const tiled = std::any_of(tags.begin(), tags.end(), [](auto const& t) { return t[0] == 322; });
    std::uint64_t const arrays_at = 8 + 2 + (tags.size() + 2) * 12 + 4;
    std::uint64_t const counts_at = arrays_at + 4 * starts.size();
    std::uint64_t const values_at = counts_at + 4 * counts.size();
    std::uint64_t const data_at = values_at + values_size;
    tags.push_back({tiled ? 324u : 273u, 4, starts.size() == 1 ? data_at + starts[0] : arrays_at});
    tags.push_back({tiled ? 325u : 279u, 4, counts.size() == 1 ? counts[0] : counts_at});
    std::stable_sort(tags.begin(), tags.end(), [](auto const& a, auto const& b) { return a[0] < b[0]; });
    byte_vector b(static_cast<std::size_t>(data_at));
    b[0] = b[1] = 'I';
    put_le(b, 2, 42, 2);
    put_le(b, 4, 8, 4);
    put_le(b, 8, tags.size(), 2);
    std::size_t at = 10;
    for (auto const& [tag, type, value] : tags) {
        bool const offsets = tag == 273 || tag == 324;
        bool const byte_counts = tag == 279 || tag == 325;
        put_le(b, at, tag, 2);
        put_le(b, at + 2, type, 2);
        put_le(b, at + 4, offsets ? starts.size() : byte_counts ? counts.size() : type == 7 ? values_size : 1, 4);
        put_le(b, at + 8, type == 7 ? values_at : value, type == 3 ? 2 : 4);
        at += 12;
    }
    for (std::size_t i = 0; i < starts.size(); ++i)
        put_le(b, static_cast<std::size_t>(arrays_at + 4 * i), data_at + starts[i], 4);
    for (std::size_t i = 0; i < counts.size(); ++i)
        put_le(b, static_cast<std::size_t>(counts_at + 4 * i), counts[i], 4);
    return b;
}

// A classic little-endian TIFF of `pieces` strips or tiles (tiles where `tags` has a tile width)
// all of the bytes `data` at one place, after its head (tiff_head). Each piece declares `data`'s
// size by default, or those of `counts` one by one; `offsets_given` offsets, as many as pieces by
// default.
inline byte_vector tiff_of_pieces(std::vector<std::array<std::uint64_t, 3>> tags, std::uint64_t pieces, byte_vector const& data,
                                  std::vector<std::uint64_t> counts = {}, std::uint64_t offsets_given = 0)
{
    if (counts.empty())
        counts.assign(static_cast<std::size_t>(pieces), data.size());
    byte_vector b = tiff_head(std::move(tags), std::vector<std::uint64_t>(static_cast<std::size_t>(offsets_given != 0 ? offsets_given : pieces), 0),
                              counts);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The header of a JBIG strip: `planes` planes of `width` x `height` pixels, its bits reversed as
// libtiff stores them (its fill order, most significant bit first).
inline byte_vector jbig_header(std::uint64_t planes, std::uint64_t width, std::uint64_t height)
{
    byte_vector b(20);
    b[2] = static_cast<unsigned char>(planes);
    put_be(b, 4, width, 4);
    put_be(b, 8, height, 4);
    put_be(b, 12, 128, 4);
    for (auto& c : b) {
        unsigned char r = 0;
        for (int i = 0; i < 8; ++i)
            r |= static_cast<unsigned char>(((c >> i) & 1) << (7 - i));
        c = r;
    }
    return b;
}

// ------------------------------------------------------------------------------------------------
// OpenEXR

struct exr_channel {
    std::string name;
    int type = 2; // 0 UINT, 1 HALF, 2 FLOAT
    int x_sampling = 1;
    int y_sampling = 1;
};

inline byte_vector exr_attribute(std::string const& name, std::string const& type, byte_vector const& value)
{
    byte_vector a = joined({bytes_of(name), {0}, bytes_of(type), {0}});
    append_le(a, value.size(), 4);
    a.insert(a.end(), value.begin(), value.end());
    return a;
}

// The header of a scan-line OpenEXR file of `width` x `height` pixels of `channels`: its magic and
// version, the attributes every file has, the attributes `more` (each whole, from exr_attribute)
// and the header's end. Its offset table and blocks follow.
inline byte_vector exr_header(std::int64_t width, std::int64_t height, std::vector<exr_channel> const& channels, int compression,
                              byte_vector const& more = {})
{
    byte_vector list;
    for (auto const& c : channels) {
        list.insert(list.end(), c.name.begin(), c.name.end());
        list.push_back(0);
        append_le(list, static_cast<std::uint64_t>(c.type), 4);
        append_le(list, 0, 4);
        append_le(list, static_cast<std::uint64_t>(c.x_sampling), 4);
        append_le(list, static_cast<std::uint64_t>(c.y_sampling), 4);
    }
    list.push_back(0);
    byte_vector window;
    for (std::int64_t const v : {std::int64_t{0}, std::int64_t{0}, width - 1, height - 1})
        append_le(window, static_cast<std::uint64_t>(v), 4);
    byte_vector b = joined({{0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0}, exr_attribute("channels", "chlist", list),
                            exr_attribute("compression", "compression", {static_cast<unsigned char>(compression)}),
                            exr_attribute("dataWindow", "box2i", window), exr_attribute("displayWindow", "box2i", window),
                            exr_attribute("lineOrder", "lineOrder", {0}), exr_attribute("pixelAspectRatio", "float", {0, 0, 0x80, 0x3f}),
                            exr_attribute("screenWindowCenter", "v2f", byte_vector(8)),
                            exr_attribute("screenWindowWidth", "float", {0, 0, 0x80, 0x3f}), more});
    b.push_back(0);
    return b;
}

// A scan-line OpenEXR file of `header` (from exr_header), its offset table (or zeros, for the
// decoder to rebuild) and `blocks`, each of `lines` lines.
inline byte_vector exr_file(byte_vector header, int lines, std::vector<byte_vector> const& blocks, bool offsets = true)
{
    byte_vector b = std::move(header);
    std::size_t const table = b.size();
    b.resize(table + 8 * blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        put_le(b, table + 8 * i, offsets ? b.size() : 0, 8);
        append_le(b, i * static_cast<std::size_t>(lines), 4);
        append_le(b, blocks[i].size(), 4);
        b.insert(b.end(), blocks[i].begin(), blocks[i].end());
    }
    return b;
}

} // namespace VirtualCamera::image_test_files
