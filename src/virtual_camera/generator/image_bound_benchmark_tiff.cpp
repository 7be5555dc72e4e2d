// Rows of TIFFs: a file of two pages whose second lies at the end of 1.9 GB (sparse: the disk
// holds little of it), which costs its first page; and, per compression, the costliest file the
// check accepts that the search found: a full frame (8192 x 8192) in the most strips or tiles the
// check takes (262,144, or 16,384 of CIE L*a*b*), each setting its decoder up anew, of the
// photometric interpretation whose set-up costs most, or with pieces whose bytes make the decoder
// work most for them.

#include "virtual_camera/generator/image_bound_benchmark.h"

#include <tiffio.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using VirtualCamera::bound_benchmark::register_worst_file_written;

constexpr std::uint32_t frame = 8192;

struct layout {
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t samples = 3;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint32_t tile = 16; // 0: strips
    std::uint16_t bits = 8;
    std::uint32_t rows = 1; // a strip
};

// A full frame written by libtiff, every strip or tile of a smooth pattern.
void write_frame(std::filesystem::path const& path, layout const& l)
{
    TIFFSetWarningHandler(nullptr);
    TIFF* const tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        throw std::runtime_error("cannot write " + path.string());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, frame);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, frame);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
    if (l.compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (l.tile != 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rows);
    }
    bool const tiled = l.tile != 0;
    std::uint32_t const pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    tmsize_t const size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(size));
    for (std::uint32_t p = 0; p < pieces; ++p) {
        for (std::size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = static_cast<unsigned char>((i * 3 + p * 5) & 0xff);
        if ((tiled ? TIFFWriteEncodedTile(tif, p, buffer.data(), size) : TIFFWriteEncodedStrip(tif, p, buffer.data(), size)) < 0)
            throw std::runtime_error("cannot encode " + path.string());
    }
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
}

void put32(std::vector<unsigned char>& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A full frame of RGB tiles written by hand, each tile's bytes `piece`: for data no encoder writes.
void write_hand_tiles(std::filesystem::path const& path, std::uint16_t compression, std::uint32_t tile, std::vector<unsigned char> const& piece)
{
    std::uint32_t const tiles = (frame / tile) * (frame / tile);
    std::vector<unsigned char> b{'I', 'I', 42, 0};
    put32(b, 8);
    struct entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    std::uint32_t const entries = 11;
    std::uint32_t const arrays = 8 + 2 + entries * 12 + 4 + 8;
    std::uint32_t const data = arrays + 2 * 4 * tiles;
    entry const dir[entries] = {{256, 4, 1, frame}, {257, 4, 1, frame}, {258, 3, 1, 8}, {259, 3, 1, compression},
                                {262, 3, 1, PHOTOMETRIC_RGB}, {277, 3, 1, 3}, {284, 3, 1, 1}, {322, 4, 1, tile},
                                {323, 4, 1, tile}, {324, 4, tiles, arrays}, {325, 4, tiles, arrays + 4 * tiles}};
    b.push_back(entries & 0xff);
    b.push_back(0);
    for (auto const& e : dir) {
        b.push_back(static_cast<unsigned char>(e.tag)), b.push_back(static_cast<unsigned char>(e.tag >> 8));
        b.push_back(static_cast<unsigned char>(e.type)), b.push_back(0);
        put32(b, e.count);
        put32(b, e.value);
    }
    b.resize(arrays);
    for (std::uint32_t i = 0; i < tiles; ++i)
        put32(b, data); // every tile the same bytes
    for (std::uint32_t i = 0; i < tiles; ++i)
        put32(b, static_cast<std::uint32_t>(piece.size()));
    b.insert(b.end(), piece.begin(), piece.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(b.data()), std::streamsize(b.size()));
}

// A Zstandard frame of one block that repeats a byte over 128 KiB, whatever its tile takes: the
// decoder makes the whole block before it hands the tile its few bytes.
std::vector<unsigned char> zstandard_block_of_128_kib()
{
    std::uint32_t const block = (131072u << 3) | (1u << 1) | 1u; // the last block, of repeats
    return {0x28, 0xb5, 0x2f, 0xfd, 0x00, 0x88, static_cast<unsigned char>(block), static_cast<unsigned char>(block >> 8),
            static_cast<unsigned char>(block >> 16), 0x80};
}

// Two pages, the second at the end of 1.9 GB: libtiff appends each page at the file's end, which
// a hole moves.
void write_two_pages(std::filesystem::path const& path)
{
    TIFF* const tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        throw std::runtime_error("cannot write " + path.string());
    for (int page = 0; page < 2; ++page) {
        if (page == 1 && ::ftruncate(TIFFFileno(tif), 1'900'000'000) != 0)
            throw std::runtime_error("cannot grow " + path.string());
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 640);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 480);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        std::vector<unsigned char> row(640 * 3);
        for (std::uint32_t y = 0; y < 480; ++y) {
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<unsigned char>(i + y + page * 50);
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

auto frame_of(layout l)
{
    return [l](std::filesystem::path const& path) { write_frame(path, l); };
}

[[maybe_unused]] bool const rows =
    register_worst_file_written("TIFF", "two-pages-1.9GB", write_two_pages) &&
    register_worst_file_written("TIFF", "none-8192x8192-tiles-16-RGB", frame_of({})) &&
    register_worst_file_written("TIFF", "none-8192x8192-tiles-64-Lab", frame_of({.photometric = PHOTOMETRIC_CIELAB, .tile = 64})) &&
    register_worst_file_written("TIFF", "none-8192x8192-tiles-32-RGBA-planes",
                                frame_of({.samples = 4, .planar = PLANARCONFIG_SEPARATE, .tile = 32})) &&
    register_worst_file_written("TIFF", "none-8192x8192-tiles-16-YCbCr", frame_of({.photometric = PHOTOMETRIC_YCBCR})) &&
    register_worst_file_written("TIFF", "LZW-8192x8192-tiles-16", frame_of({.compression = COMPRESSION_LZW})) &&
    register_worst_file_written("TIFF", "Deflate-8192x8192-tiles-16", frame_of({.compression = COMPRESSION_ADOBE_DEFLATE})) &&
    register_worst_file_written("TIFF", "LZMA-8192x8192-tiles-16", frame_of({.compression = COMPRESSION_LZMA})) &&
    register_worst_file_written("TIFF", "Zstandard-8192x8192-tiles-16", frame_of({.compression = COMPRESSION_ZSTD})) &&
    register_worst_file_written("TIFF", "Zstandard-8192x8192-tiles-16-blocks-of-128KiB",
                                [](std::filesystem::path const& path) { write_hand_tiles(path, COMPRESSION_ZSTD, 16, zstandard_block_of_128_kib()); }) &&
    register_worst_file_written("TIFF", "PixarLog-8192x8192-strips-1", frame_of({.compression = COMPRESSION_PIXARLOG, .tile = 0})) &&
    register_worst_file_written("TIFF", "LERC-8192x8192-tiles-16", frame_of({.compression = COMPRESSION_LERC})) &&
    register_worst_file_written("TIFF", "WebP-8192x8192-tiles-16", frame_of({.compression = COMPRESSION_WEBP})) &&
    register_worst_file_written("TIFF", "JPEG-8192x8192-tiles-16-YCbCr", frame_of({.compression = COMPRESSION_JPEG, .photometric = PHOTOMETRIC_YCBCR})) &&
    register_worst_file_written("TIFF", "PackBits-8192x8192-strips-1", frame_of({.compression = COMPRESSION_PACKBITS, .tile = 0})) &&
    register_worst_file_written("TIFF", "G4-8192x8192-strips-1",
                                frame_of({.compression = COMPRESSION_CCITTFAX4, .photometric = PHOTOMETRIC_MINISWHITE, .samples = 1, .tile = 0,
                                          .bits = 1})) &&
    register_worst_file_written("TIFF", "JBIG-8192x8192",
                                frame_of({.compression = COMPRESSION_JBIG, .photometric = PHOTOMETRIC_MINISWHITE, .samples = 1, .tile = 0,
                                          .bits = 1, .rows = frame}));

} // namespace
