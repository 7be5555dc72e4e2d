/*
 * Produces TIFF test files through libtiff, each described by a plain record of tags and layout,
 * with sample bytes that come from a formula, so that a reader's output can be predicted. The
 * table function returns such records, and the general writer turns one into a file page by page:
 * tags first, then every strip or tile through a fill callback, then the directory, which ends the
 * page. A separate writer makes two LZW pages with a hole in the file and takes its samples from
 * the caller. Both writers keep one running success flag, skip further work once it is false, and
 * still close the file.
 */
#pragma once
// TIFF files of every kind libtiff writes, for the tests: each compression, photometric
// interpretation, bit depth, sample format, planar configuration, strips or tiles, classic or
// BigTIFF, either byte order, and pages after the first; and for the bound benchmark, pages behind
// a hole and pieces of its own bytes.

#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace VirtualCamera::tiff_test_files {

// The defaults alone describe a valid file: one page of 37 x 23 pixels, 8-bit grey, uncompressed,
// in strips. The table names only the members that differ, with designated initializers, which C++
// requires in declaration order; moving a member here can stop entries below from compiling.
struct tiff_kind {
    std::string name;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t bits = 8;
    std::uint16_t samples = 1;
    std::uint16_t sample_format = SAMPLEFORMAT_UINT;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    // TIFF wants tile sides in multiples of 16. A side of 16 over 37 x 23 pixels gives 3 x 2
    // tiles, those at the right and bottom edges partly outside the image.
    std::uint32_t tile = 0;           // the side of square tiles; 0 for strips
    std::uint32_t rows_per_strip = 0; // 0: libtiff's choice
    bool big_tiff = false;
    bool big_endian = false;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::uint16_t alpha = 0; // EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA for the last sample
    std::uint16_t predictor = PREDICTOR_NONE;
    std::uint32_t width = 37;
    std::uint32_t height = 23;
    int pages = 1;
    bool exif = false; // an EXIF directory, pointed to by the first page's directory
};

// A smooth pattern of the sample values, different in every page.
inline unsigned char pattern_byte(std::size_t i, int page) { return static_cast<unsigned char>((i * 7 + (i / 97) * 13 + page * 50) & 0xff); }

// Writes every strip or tile of the directory being written, `fill(buffer, piece)` giving each
// piece's bytes; false where libtiff fails.
template <class Fill>
bool write_pieces(TIFF* tif, bool tiled, Fill&& fill)
{
    // The count and the size come from the tags of the current directory, so those must all be set
    // before this runs. With separate planes the count covers every plane: 3 x 2 tiles of an RGB
    // image make 18 pieces.
    std::uint32_t const pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // One buffer size serves all pieces. A 37 x 23 RGB page in a single 8-bit strip takes 23 * 111
    // = 2553 bytes.
    tmsize_t const size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(size));
    for (std::uint32_t p = 0; p < pieces; ++p) {
        // The buffer is filled anew for each piece, because libtiff may change it in place while
        // encoding, for instance when it swaps bytes.
        fill(buffer, p);
        // Both calls return the number of bytes written, or -1 on an error, hence the test for a
        // negative value rather than for zero.
        if ((tiled ? TIFFWriteEncodedTile(tif, p, buffer.data(), size) : TIFFWriteEncodedStrip(tif, p, buffer.data(), size)) < 0)
            return false;
    }
    return true;
}

// Writes `kind` to `path` with libtiff; false where libtiff will not write it.
inline bool write_tiff(std::string const& path, tiff_kind const& kind)
{
    // This handler is global to the process and stays off after the return; errors still go to
    // libtiff's error handler.
    TIFFSetWarningHandler(nullptr);
    std::string mode = "w";
    // The byte order is always spelled out, so the file does not depend on the host's own order. A
    // big-endian BigTIFF gets the mode "wb8".
    mode += kind.big_endian ? "b" : "l";
    if (kind.big_tiff)
        mode += "8";
    TIFF* const tif = TIFFOpen(path.c_str(), mode.c_str());
    if (tif == nullptr)
        return false;
    bool ok = true;
    for (int page = 0; page < kind.pages && ok; ++page) {
        // Writing a directory leaves libtiff with an empty one, so each page sets all its tags
        // again. The compression has to come before the predictor and the JPEG and SGILog settings
        // below, since those tags exist only once their codec is chosen.
        ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kind.width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kind.height) &&
             TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, kind.bits) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, kind.samples) &&
             TIFFSetField(tif, TIFFTAG_COMPRESSION, kind.compression) && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, kind.photometric) &&
             TIFFSetField(tif, TIFFTAG_PLANARCONFIG, kind.planar) && TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, kind.sample_format) &&
             TIFFSetField(tif, TIFFTAG_ORIENTATION, kind.orientation);
        // Page numbers count from 0, followed by the total: the last page of three is 2 of 3.
        if (kind.pages > 1)
            ok = ok && TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
                 TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(page), static_cast<std::uint16_t>(kind.pages));
        ok = ok && TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "a page written for the tests");
        // The alpha sample is counted in `samples` too: RGBA has 4 samples, of which this declares
        // one as extra.
        if (kind.alpha != 0) {
            std::uint16_t const extra[] = {kind.alpha};
            ok = ok && TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (kind.predictor != PREDICTOR_NONE)
            ok = ok && TIFFSetField(tif, TIFFTAG_PREDICTOR, kind.predictor);
        if (kind.photometric == PHOTOMETRIC_PALETTE) {
            // libtiff reads 2^bits entries from each of the three arrays, so their length must
            // follow the bit depth. It copies them when the tag is set, so the vectors need not
            // outlive this block.
            std::size_t const n = std::size_t{1} << kind.bits;
            std::vector<std::uint16_t> red(n), green(n), blue(n);
            for (std::size_t i = 0; i < n; ++i) {
                // With 8 bits n is 256 and a step is 65535 / 255 = 257: entry 1 has red 257 and
                // green 65278. Blue runs through the range five times as fast and wraps, so entry
                // 52 gives 260 % 256 = 4, or 1028.
                red[i] = static_cast<std::uint16_t>(i * 65535 / (n - 1));
                green[i] = static_cast<std::uint16_t>((n - 1 - i) * 65535 / (n - 1));
                blue[i] = static_cast<std::uint16_t>((i * 5 % n) * 65535 / (n - 1));
            }
            ok = ok && TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        }
        if (kind.photometric == PHOTOMETRIC_SEPARATED)
            ok = ok && TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        // In this mode libtiff takes interleaved RGB and has the JPEG codec convert and subsample
        // it. It also changes the strip and tile sizes, so it must be set before the pieces are
        // measured.
        if (kind.compression == COMPRESSION_JPEG && kind.photometric == PHOTOMETRIC_YCBCR)
            ok = ok && TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        // Without the JPEG codec the buffer holds the subsampled layout itself: 4 Y, 1 Cb and 1 Cr
        // for each 2 x 2 pixels. A strip of all 37 x 23 pixels is then 19 * 12 * 6 = 1368 bytes.
        if (kind.photometric == PHOTOMETRIC_YCBCR && kind.compression != COMPRESSION_JPEG)
            ok = ok && TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        bool const log_luv = kind.compression == COMPRESSION_SGILOG || kind.compression == COMPRESSION_SGILOG24;
        if (log_luv)
            ok = ok && TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
        // Setting the tile tags makes the directory a tiled one, so a page gets either these or
        // rows per strip. The default strip height is worked out from the row size, which needs
        // the tags above.
        if (kind.tile != 0)
            ok = ok && TIFFSetField(tif, TIFFTAG_TILEWIDTH, kind.tile) && TIFFSetField(tif, TIFFTAG_TILELENGTH, kind.tile);
        else
            ok = ok && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                                    kind.rows_per_strip != 0 ? kind.rows_per_strip : TIFFDefaultStripSize(tif, 0));
        if (!ok)
            break;
        // Every strip or tile in full, of the pattern (floats for SGILog's input).
        ok = write_pieces(tif, kind.tile != 0, [&](std::vector<unsigned char>& buffer, std::uint32_t p) {
            // Pattern bytes 0 to 255 become 0.05 to 0.95, above zero because the codec stores
            // logarithms.
            if (log_luv) {
                auto* const values = reinterpret_cast<float*>(buffer.data());
                for (std::size_t i = 0; i < buffer.size() / sizeof(float); ++i)
                    values[i] = static_cast<float>(0.05 + 0.9 * pattern_byte(i + p * 31u, page) / 255.0);
            } else {
                // Each piece starts 31 bytes further into the pattern, so neighbours differ: piece
                // 1 of page 0 starts with 31 * 7 = 217, and on page 1 with (217 + 50) & 255 = 11.
                for (std::size_t i = 0; i < buffer.size(); ++i)
                    buffer[i] = pattern_byte(i + p * 31u, page);
            }
        });
        // The page is written first with offset 0 as a placeholder, since the EXIF directory's
        // place is known only once it is written. The offset is passed as 64 bits, the type
        // libtiff reads from its variable arguments for this tag.
        if (ok && kind.exif) {
            // An EXIF directory after the page's data, which the page's own directory points to.
            ok = TIFFSetField(tif, TIFFTAG_EXIFIFD, std::uint64_t{0}) && TIFFWriteDirectory(tif);
            if (ok) {
                std::uint64_t exif_offset = 0;
                // The order matters: the custom directory's write fills in `exif_offset`, then
                // page 0 is loaded again and rewritten with it. TIFFCreateEXIFDirectory returns 0
                // on success, unlike the other calls.
                ok = TIFFCreateEXIFDirectory(tif) == 0 && TIFFSetField(tif, EXIFTAG_EXPOSURETIME, 0.01) &&
                     TIFFWriteCustomDirectory(tif, &exif_offset) && TIFFSetDirectory(tif, 0) &&
                     TIFFSetField(tif, TIFFTAG_EXIFIFD, exif_offset) && TIFFRewriteDirectory(tif);
            }
            // The page's directory is already written, so the common write below is skipped.
            continue;
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    // After a failure a partial file can remain at `path`; nothing here removes it.
    TIFFClose(tif);
    return ok;
}

// Writes two pages of `width` x `height` RGB pixels in LZW strips of `rows_per_strip` rows, with a
// hole of `gap` bytes in the file before the page `page` (0 or 1 of two): libtiff appends each
// page's strips and directory at the file's end, which the hole moves (the disk holds little of
// it). `sample(i, y, page)` is byte `i` of row `y`; false where libtiff fails.
template <class Sample>
bool write_two_pages(std::string const& path, std::uint32_t width, std::uint32_t height, std::uint32_t rows_per_strip, int page,
                     std::uint64_t gap, Sample&& sample)
{
    // A classic TIFF has 32-bit offsets, so the hole and the pages together must stay below 4 GiB.
    TIFF* const tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return false;
    bool ok = true;
    for (int p = 0; p < 2 && ok; ++p) {
        // `gap` is the file's new length, not an amount added to it. Before page 1 it must exceed
        // what page 0 took, or the call would cut that page off. With page 0 and a gap of 1048576,
        // the first strip starts at that offset.
        if (p == page)
            ok = ::ftruncate(TIFFFileno(tif), static_cast<off_t>(gap)) == 0;
        ok = ok && TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
             TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
             TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) && TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
             TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
        std::vector<unsigned char> row(std::size_t{width} * 3);
        // Rows go in order from the top, since a compressed strip can only be written
        // sequentially.
        for (std::uint32_t y = 0; y < height && ok; ++y) {
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = sample(i, y, p);
            // Success is exactly 1; an error gives -1, which would count as true if converted to
            // bool.
            ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
        // This flushes the last strip as well, so page 0 is wholly in the file before the length
        // is changed for page 1.
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// Every kind the table tests: each compression the linked libtiff has, in the photometric
// interpretations and depths it takes, and the layouts.
inline std::vector<tiff_kind> every_kind()
{
    std::vector<tiff_kind> kinds;
    auto const add = [&](tiff_kind const& k) { kinds.push_back(k); };
    // One of each compression.
    struct codec {
        char const* name;
        std::uint16_t compression;
        std::uint16_t predictor;
    };
    // The list is fixed and does not ask libtiff which codecs it was built with; for one it lacks,
    // write_tiff returns false. The 12 entries give 23 kinds.
    for (auto const& c : {codec{"none", COMPRESSION_NONE, PREDICTOR_NONE}, codec{"PackBits", COMPRESSION_PACKBITS, PREDICTOR_NONE},
                          codec{"LZW", COMPRESSION_LZW, PREDICTOR_NONE}, codec{"LZW predictor", COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
                          codec{"Deflate", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE},
                          codec{"Deflate (old code)", COMPRESSION_DEFLATE, PREDICTOR_HORIZONTAL},
                          codec{"LZMA", COMPRESSION_LZMA, PREDICTOR_NONE}, codec{"Zstandard", COMPRESSION_ZSTD, PREDICTOR_HORIZONTAL},
                          codec{"PixarLog", COMPRESSION_PIXARLOG, PREDICTOR_NONE}, codec{"LERC", COMPRESSION_LERC, PREDICTOR_NONE},
                          codec{"JPEG", COMPRESSION_JPEG, PREDICTOR_NONE}, codec{"WebP", COMPRESSION_WEBP, PREDICTOR_NONE}}) {
        add({.name = std::string(c.name) + " RGB", .compression = c.compression, .photometric = PHOTOMETRIC_RGB, .samples = 3,
             .predictor = c.predictor});
        // WebP takes only three or four samples a pixel, so it has no grey kind.
        if (c.compression != COMPRESSION_WEBP)
            add({.name = std::string(c.name) + " grey", .compression = c.compression, .predictor = c.predictor});
    }
    // These codecs take bilevel images only. A row of 37 pixels fills 5 bytes, the last 3 bits
    // being padding.
    for (std::uint16_t const fax : {COMPRESSION_CCITTRLE, COMPRESSION_CCITTRLEW, COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4, COMPRESSION_JBIG})
        add({.name = "1-bit, compression " + std::to_string(fax), .compression = fax, .photometric = PHOTOMETRIC_MINISWHITE, .bits = 1});
    add({.name = "SGILog colour", .compression = COMPRESSION_SGILOG, .photometric = PHOTOMETRIC_LOGLUV, .bits = 32, .samples = 3,
         .sample_format = SAMPLEFORMAT_IEEEFP});
    add({.name = "SGILog 24-bit colour", .compression = COMPRESSION_SGILOG24, .photometric = PHOTOMETRIC_LOGLUV, .bits = 32,
         .samples = 3, .sample_format = SAMPLEFORMAT_IEEEFP});
    add({.name = "SGILog grey", .compression = COMPRESSION_SGILOG, .photometric = PHOTOMETRIC_LOGL, .bits = 32,
         .sample_format = SAMPLEFORMAT_IEEEFP});
    // Photometric interpretations and depths.
    add({.name = "1-bit", .bits = 1});
    add({.name = "1-bit min-is-white", .photometric = PHOTOMETRIC_MINISWHITE, .bits = 1});
    add({.name = "8-bit min-is-white", .photometric = PHOTOMETRIC_MINISWHITE});
    add({.name = "8-bit signed", .sample_format = SAMPLEFORMAT_INT});
    add({.name = "16-bit grey", .compression = COMPRESSION_LZW, .bits = 16});
    add({.name = "16-bit signed", .bits = 16, .sample_format = SAMPLEFORMAT_INT});
    add({.name = "16-bit RGB", .compression = COMPRESSION_ADOBE_DEFLATE, .photometric = PHOTOMETRIC_RGB, .bits = 16, .samples = 3,
         .predictor = PREDICTOR_HORIZONTAL});
    add({.name = "16-bit RGBA", .photometric = PHOTOMETRIC_RGB, .bits = 16, .samples = 4, .alpha = EXTRASAMPLE_UNASSALPHA});
    add({.name = "grey and alpha", .samples = 2, .alpha = EXTRASAMPLE_ASSOCALPHA});
    add({.name = "RGBA associated", .photometric = PHOTOMETRIC_RGB, .samples = 4, .alpha = EXTRASAMPLE_ASSOCALPHA});
    add({.name = "RGBA unassociated", .compression = COMPRESSION_LZW, .photometric = PHOTOMETRIC_RGB, .samples = 4,
         .alpha = EXTRASAMPLE_UNASSALPHA});
    add({.name = "palette 8-bit", .compression = COMPRESSION_PACKBITS, .photometric = PHOTOMETRIC_PALETTE});
    add({.name = "CMYK", .photometric = PHOTOMETRIC_SEPARATED, .samples = 4});
    add({.name = "CIE L*a*b*", .photometric = PHOTOMETRIC_CIELAB, .samples = 3});
    add({.name = "YCbCr JPEG", .compression = COMPRESSION_JPEG, .photometric = PHOTOMETRIC_YCBCR, .samples = 3});
    add({.name = "YCbCr uncompressed, subsampled", .photometric = PHOTOMETRIC_YCBCR, .samples = 3});
    add({.name = "YCbCr subsampled, a strip of all rows", .photometric = PHOTOMETRIC_YCBCR, .samples = 3, .rows_per_strip = 23});
    // Layouts.
    add({.name = "planes apart", .compression = COMPRESSION_LZW, .photometric = PHOTOMETRIC_RGB, .samples = 3,
         .planar = PLANARCONFIG_SEPARATE});
    add({.name = "tiles", .compression = COMPRESSION_ADOBE_DEFLATE, .photometric = PHOTOMETRIC_RGB, .samples = 3, .tile = 16});
    add({.name = "tiles, planes apart", .photometric = PHOTOMETRIC_RGB, .samples = 3, .planar = PLANARCONFIG_SEPARATE, .tile = 16});
    add({.name = "JPEG tiles", .compression = COMPRESSION_JPEG, .photometric = PHOTOMETRIC_YCBCR, .samples = 3, .tile = 16});
    add({.name = "WebP tiles", .compression = COMPRESSION_WEBP, .photometric = PHOTOMETRIC_RGB, .samples = 3, .tile = 16});
    // Two tiles of 32 * 32 * 2 = 2048 bytes cover the page, and the pattern also fills the part
    // outside the image.
    add({.name = "16-bit tiles", .compression = COMPRESSION_ZSTD, .bits = 16, .tile = 32});
    add({.name = "a strip a row", .compression = COMPRESSION_LZW, .photometric = PHOTOMETRIC_RGB, .samples = 3, .rows_per_strip = 1});
    add({.name = "one uncompressed strip", .photometric = PHOTOMETRIC_RGB, .samples = 3, .rows_per_strip = 23});
    add({.name = "one large uncompressed strip", .photometric = PHOTOMETRIC_RGB, .samples = 3, .rows_per_strip = 300, .width = 300,
         .height = 300});
    add({.name = "big-endian", .compression = COMPRESSION_LZW, .photometric = PHOTOMETRIC_RGB, .samples = 3, .big_endian = true});
    // The samples are handed over in the host's order; libtiff swaps them where the file's order
    // differs.
    add({.name = "big-endian 16-bit", .bits = 16, .big_endian = true});
    add({.name = "BigTIFF", .compression = COMPRESSION_ADOBE_DEFLATE, .photometric = PHOTOMETRIC_RGB, .samples = 3, .big_tiff = true});
    add({.name = "BigTIFF big-endian tiles", .photometric = PHOTOMETRIC_RGB, .samples = 3, .tile = 16, .big_tiff = true,
         .big_endian = true});
    // Values 2 to 8; the other kinds have 1 unless they say otherwise. The tag leaves the stored
    // pixels as they are, and from 5 on it exchanges rows and columns, so the image is shown as 23
    // x 37.
    for (std::uint16_t o = ORIENTATION_TOPRIGHT; o <= ORIENTATION_LEFTBOT; ++o)
        add({.name = "orientation " + std::to_string(o), .photometric = PHOTOMETRIC_RGB, .samples = 3, .orientation = o});
    add({.name = "orientation 6, 16-bit", .bits = 16, .orientation = ORIENTATION_RIGHTTOP});
    add({.name = "orientation 8, tiles", .photometric = PHOTOMETRIC_RGB, .samples = 3, .tile = 16, .orientation = ORIENTATION_LEFTBOT});
    // Pages after the first, and metadata beside it.
    add({.name = "three pages", .compression = COMPRESSION_LZW, .photometric = PHOTOMETRIC_RGB, .samples = 3, .pages = 3});
    add({.name = "three BigTIFF pages", .photometric = PHOTOMETRIC_RGB, .samples = 3, .big_tiff = true, .pages = 3});
    add({.name = "an EXIF directory", .photometric = PHOTOMETRIC_RGB, .samples = 3, .orientation = ORIENTATION_RIGHTTOP, .exif = true});
    return kinds;
}

} // namespace VirtualCamera::tiff_test_files
