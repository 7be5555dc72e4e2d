// Rows of TIFFs: a file of two pages whose second lies at the end of 1.9 GB (sparse: the disk
// holds little of it), which costs its first page; and, per compression, the costliest file the
// check accepts that the search found: a full frame (8192 x 8192) in the most strips or tiles the
// check takes (262,144, or 16,384 of CIE L*a*b*), each setting its decoder up anew, of the
// photometric interpretation whose set-up costs most, or with pieces whose bytes make the decoder
// work most for them; and JPEG strips summed to the JPEG bounds, each strip a JPEG of its own.

#include "virtual_camera/generator/image_bound_benchmark.h"
#include "virtual_camera/generator/image_test_files.h"
#include "virtual_camera/generator/jpeg_test_files.h"
#include "virtual_camera/generator/tiff_test_files.h"

#include <tiffio.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using VirtualCamera::bound_benchmark::register_worst_file;
using VirtualCamera::bound_benchmark::register_worst_file_written;
using VirtualCamera::image_test_files::tiff_of_pieces;
using VirtualCamera::tiff_test_files::write_pieces;
using VirtualCamera::tiff_test_files::write_two_pages;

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
    bool const written = write_pieces(tif, l.tile != 0, [](std::vector<unsigned char>& buffer, std::uint32_t p) {
        for (std::size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = static_cast<unsigned char>((i * 3 + p * 5) & 0xff);
    });
    if (!written) {
        TIFFClose(tif);
        throw std::runtime_error("cannot encode " + path.string());
    }
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
}

// A full frame of RGB tiles written by hand, each tile's bytes `piece`: for data no encoder writes.
std::vector<unsigned char> hand_tiles(std::uint16_t compression, std::uint32_t tile, std::vector<unsigned char> const& piece)
{
    return tiff_of_pieces({{256, 4, frame}, {257, 4, frame}, {258, 3, 8}, {259, 3, compression}, {262, 3, PHOTOMETRIC_RGB}, {277, 3, 3},
                           {284, 3, 1}, {322, 4, tile}, {323, 4, tile}},
                          (frame / tile) * (frame / tile), piece);
}

// A Zstandard frame of one block that repeats a byte over 128 KiB, whatever its tile takes: the
// decoder makes the whole block before it hands the tile its few bytes.
std::vector<unsigned char> zstandard_block_of_128_kib()
{
    std::uint32_t const block = (131072u << 3) | (1u << 1) | 1u; // the last block, of repeats
    return {0x28, 0xb5, 0x2f, 0xfd, 0x00, 0x88, static_cast<unsigned char>(block), static_cast<unsigned char>(block >> 8),
            static_cast<unsigned char>(block >> 16), 0x80};
}

// A full CMYK frame in 1024 JPEG strips of 8 rows, every strip the same arithmetic-coded file of
// noise whose AC band is refined a bit a scan: the passes the summed bound of decoded blocks allows
// (6 bits), each strip decoded, and its decoder set up, on its own.
std::vector<unsigned char> jpeg_strips_refined()
{
    using namespace VirtualCamera::jpeg_test_files;
    constexpr int rows = 8;
    auto const strip = libjpeg_noise(4, refined_ac(4, 6), true, frame, rows);
    return tiff_of_pieces({{256, 4, frame}, {257, 4, frame}, {258, 3, 8}, {259, 3, COMPRESSION_JPEG}, {262, 3, PHOTOMETRIC_SEPARATED},
                           {277, 3, 4}, {278, 4, rows}, {284, 3, PLANARCONFIG_CONTIG}},
                          frame / rows, strip);
}

// Two pages, the second at the end of 1.9 GB.
void second_page_at_1_9_gb(std::filesystem::path const& path)
{
    if (!write_two_pages(path.string(), 640, 480, 16, 1, 1'900'000'000,
                         [](std::size_t i, std::uint32_t y, int page) { return static_cast<unsigned char>(i + y + page * 50); }))
        throw std::runtime_error("cannot write " + path.string());
}

auto frame_of(layout l)
{
    return [l](std::filesystem::path const& path) { write_frame(path, l); };
}

[[maybe_unused]] bool const rows =
    register_worst_file_written("TIFF", "two-pages-1.9GB", second_page_at_1_9_gb) &&
    register_worst_file_written("TIFF", "none-8192x8192-tiles-16-RGB", frame_of({})) &&
    register_worst_file_written("TIFF", "none-8192x8192-tiles-64-Lab", frame_of({.photometric = PHOTOMETRIC_CIELAB, .tile = 64})) &&
    register_worst_file_written("TIFF", "none-8192x8192-tiles-32-RGBA-planes",
                                frame_of({.samples = 4, .planar = PLANARCONFIG_SEPARATE, .tile = 32})) &&
    register_worst_file_written("TIFF", "none-8192x8192-tiles-16-YCbCr", frame_of({.photometric = PHOTOMETRIC_YCBCR})) &&
    register_worst_file_written("TIFF", "LZW-8192x8192-tiles-16", frame_of({.compression = COMPRESSION_LZW})) &&
    register_worst_file_written("TIFF", "Deflate-8192x8192-tiles-16", frame_of({.compression = COMPRESSION_ADOBE_DEFLATE})) &&
    register_worst_file_written("TIFF", "LZMA-8192x8192-tiles-16", frame_of({.compression = COMPRESSION_LZMA})) &&
    register_worst_file_written("TIFF", "Zstandard-8192x8192-tiles-16", frame_of({.compression = COMPRESSION_ZSTD})) &&
    register_worst_file("TIFF", "Zstandard-8192x8192-tiles-16-blocks-of-128KiB",
                        [] { return hand_tiles(COMPRESSION_ZSTD, 16, zstandard_block_of_128_kib()); }) &&
    register_worst_file_written("TIFF", "PixarLog-8192x8192-strips-1", frame_of({.compression = COMPRESSION_PIXARLOG, .tile = 0})) &&
    register_worst_file_written("TIFF", "LERC-8192x8192-tiles-16", frame_of({.compression = COMPRESSION_LERC})) &&
    register_worst_file_written("TIFF", "WebP-8192x8192-tiles-16", frame_of({.compression = COMPRESSION_WEBP})) &&
    register_worst_file_written("TIFF", "JPEG-8192x8192-tiles-16-YCbCr", frame_of({.compression = COMPRESSION_JPEG, .photometric = PHOTOMETRIC_YCBCR})) &&
    register_worst_file("TIFF", "JPEG-8192x8192-CMYK-strips-8-arithmetic-AC-refined-6-bits", jpeg_strips_refined) &&
    register_worst_file_written("TIFF", "PackBits-8192x8192-strips-1", frame_of({.compression = COMPRESSION_PACKBITS, .tile = 0})) &&
    register_worst_file_written("TIFF", "G4-8192x8192-strips-1",
                                frame_of({.compression = COMPRESSION_CCITTFAX4, .photometric = PHOTOMETRIC_MINISWHITE, .samples = 1, .tile = 0,
                                          .bits = 1})) &&
    register_worst_file_written("TIFF", "JBIG-8192x8192",
                                frame_of({.compression = COMPRESSION_JBIG, .photometric = PHOTOMETRIC_MINISWHITE, .samples = 1, .tile = 0,
                                          .bits = 1, .rows = frame}));

} // namespace
