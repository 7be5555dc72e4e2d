#pragma once
// The checks an image file's bytes pass before the codecs decode them: the file goes only to the
// decoder the codecs themselves choose for it, and its header is read as that decoder (and the
// library under it) will read it, so that no decode allocates more than the largest frame needs.
//
// What a decode may cost, per decoder (beside the pixels, at most largest_image_pixels, and at most
// 1048576 on either side, as the codecs themselves allow):
//   BMP, Sun raster, PBM/PGM/PPM, PFM: the pixels alone (at most 3 samples of 16 bits, or of 32
//     bits for PFM), row buffers, and a step of the decoder for each byte read (a run-length BMP's
//     codes, a plain PBM/PGM/PPM's digits); PAM: at most 4 samples of at most 16 bits (its DEPTH and
//     MAXVAL as the decoder allows them), a tuple type, if any, of as many samples as DEPTH.
//   PNG: the pixels (16-bit RGBA, interlaced, at most), and what libpng inflates from compressed
//     text and profile chunks (zTXt, iTXt, iCCP), before and after the image data: at most
//     largest_png_inflated in all; an eXIf chunk whose text OpenCV's EXIF reader copies, entry
//     after entry, at most largest_exif_text; other chunks their bytes.
//   WebP: the pixels, and for a lossless image its groups of Huffman tables, which the format
//     itself caps at 65,536 (about 1.3 GB allocated and 360 MB touched at most; not checked here).
//   Radiance HDR: 3 floats a pixel, and the whole file is checked to read to its end, so that its
//     decoder never stops on an error (on which it would leave its file open).
//   JPEG: at most 4 components, and the coefficient blocks the library keeps for a whole image
//     (each component's blocks rounded up to its sampling factors, 128 bytes a block) at most those
//     of 4 full components of the largest frame (512 MiB). The whole stream is walked as far as
//     libjpeg reads it: at most 256 scans, which together decode at most 32 Mi blocks (8 passes
//     over those 4 components); a progressive scan decodes each coefficient once and then refines
//     it a bit a scan, a sequential file each component in one scan; at most 1024 APP1 segments,
//     which the library keeps, the first one's EXIF text as PNG's. What is left is what the data
//     make the decoder do: at most about a minute at the largest frame, arithmetic-coded.
//   TIFF (the first page only, laid out as a TIFF of its own by lay_out_tiff_first_page): 1 to 4
//     samples a pixel of 1, 8, 10, 12, 14, 16, 32 or 64 bits, the same in every sample; a strip or
//     tile (as the decoder sizes its buffers: a strip as wide as the image, a strip or tile larger
//     than the image included) of at most largest_image_pixels, and at most 1 GiB of samples; at
//     most 262144 strips or tiles (16384 of CIE L*a*b*), each of which sets its decoder up anew;
//     each tag at most once; every compression the linked libtiff decodes whose work is bounded by
//     a strip's pixels and bytes (all but old-style JPEG), a JBIG or WebP strip's own header of no
//     more pixels than the strip, no old-style LZW codes; each strip's bytes within the file, as
//     many as libtiff reads of it (at most ten times its decoded size and 4 KiB). JPEG strips and
//     tiles are each walked as a JPEG file, and together hold and decode no more blocks than one.
//   JPEG 2000 (both kinds): 1 to 4 components (4 bytes a sample as the library keeps them, so at
//     most 1 GiB), not subsampled, from the origin, in a colour space OpenCV hands back in colour
//     (fewer than 3 components only as grey); at most 4096 tiles, no palette; every tile-part
//     header walked, and over the file at most 327680 code blocks and as many precincts, 4194304
//     packets, 2^26 steps of the packet iterator, a table of 64 MiB of packets a tile, and the
//     bit-planes of 4 components of the largest frame at 12 a sample (jpeg2000.cpp).
//   OpenEXR: a single scan-line part, no deep data; at most 64 channels, one block of lines as the
//     library buffers it (every channel's bytes across the width, times the compression's lines a
//     block) at most 64 MiB, and all channels' bytes of the whole image (which the library
//     decompresses, kept or not) at most largest_openexr_bytes; at most largest_openexr_attributes
//     attributes; each Huffman table (PIZ blocks, DWA AC data) of at most one code more than the
//     values it decodes, and long-code lists whose squares sum to at most 16 times that.
// Where a header is ambiguous (a field twice, two frame headers, a size the decoder might read
// otherwise), the file is refused rather than guessed at.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace VirtualCamera {

// The decoders of the image codecs the module lets decode, in the order the codecs try them.
enum class image_codec : std::uint8_t { bmp, radiance_hdr, jpeg, webp, sun_raster, pxm, pam, pfm, tiff, png, jp2, j2k, openexr };
inline constexpr std::size_t image_codec_count = 13;

// How many of a file's first bytes the codecs read to choose its decoder. (The GDAL decoder, last in
// line, looks further, but it is chosen only where no other decoder is, and the module never lets
// it decode: its choice changes no answer.)
inline constexpr std::size_t image_codec_signature_size = 132;

// The most pixels of an image the module decodes: the largest frame's.
inline constexpr std::uint64_t largest_image_pixels = std::uint64_t{8192} * 8192;

// What else a file may make its decoder do, beyond its pixels (see above).
// PNG: the bytes libpng inflates from compressed text and profile chunks, in all.
inline constexpr std::uint64_t largest_png_inflated = std::uint64_t{32} << 20;
// PNG eXIf: the bytes of text OpenCV's EXIF reader copies, entry after entry.
inline constexpr std::uint64_t largest_exif_text = std::uint64_t{16} << 20;
// OpenEXR: the bytes of all channels of the whole image (those of 4 float channels of the largest
// frame), and how long the lists of a Huffman table's long codes may be: their squares summed, per
// value the table decodes.
inline constexpr std::int64_t largest_openexr_bytes = std::int64_t{1} << 30;
inline constexpr std::uint64_t largest_huffman_lists_factor = 16;
// OpenEXR: attributes in its header (the library keeps several copies of each, at about 560 bytes
// and 4 microseconds an attribute).
inline constexpr std::size_t largest_openexr_attributes = 10000;

// The decoder the codecs choose for a file that begins with `start` (its first
// image_codec_signature_size bytes, or the whole of a shorter file); none where they choose none,
// or DICOM or GDAL.
std::optional<image_codec> codec_of(std::span<unsigned char const> start) noexcept;

// The outcome of checking a whole file before its decode.
struct image_check {
    image_codec codec{}; // meaningful when accepted
    // The size the image's header declares. The decode may still turn it a quarter turn, as a TIFF
    // orientation tag or EXIF data asks: the same pixels, width and height swapped.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string refusal; // why the file is refused; empty when accepted
    explicit operator bool() const noexcept { return refusal.empty(); }
};

// Checks the whole of a file's bytes before they are decoded: the decoder the codecs choose for
// them, the size its header declares (1 to largest_image_pixels pixels) and what else it makes the
// decoder allocate (above), and for Radiance HDR every byte the decoder reads. The refusal is a
// short clause to follow the file's name ("it begins like none of ...", "its header declares ...").
// Reads nothing outside `file`; throws nothing but std::bad_alloc.
image_check check_image(std::span<unsigned char const> file);

// A readable name of each codec ("BMP", "Radiance HDR", "JPEG", "WebP", "Sun raster",
// "PBM/PGM/PPM", "PAM", "PFM", "TIFF", "PNG", "JPEG 2000", "JPEG 2000 codestream", "OpenEXR").
char const* codec_name(image_codec) noexcept;

// The most bytes of a TIFF's first page the module reads: the codecs take no more from memory.
inline constexpr std::uint64_t largest_tiff_page = static_cast<std::uint64_t>(std::numeric_limits<int>::max());

// A TIFF file's first page, laid out as a TIFF of its own: `head` (the header, the first
// directory with the tags that make its pixels, their values, and its strips' or tiles' offsets
// rewritten), then the bytes of each piece, read from the file where `pieces` say, in order.
struct tiff_first_page {
    struct piece {
        std::uint64_t from = 0; // where the file has it
        std::uint64_t size = 0;
    };
    std::vector<unsigned char> head;
    std::vector<piece> pieces;
    std::uint64_t size = 0; // of the head and the pieces, at most largest_tiff_page
    std::string refusal;    // why the page is refused; empty when it is laid out
};

// Reads `into.size()` bytes of a file at `offset`; false when they cannot all be read (or the
// decode is given up).
using tiff_reader = std::function<bool(std::uint64_t offset, std::span<unsigned char> into)>;

// Lays out the first page of a TIFF file of `file_size` bytes (beginning like a TIFF), reading
// through `read` only its header, its first directory, the values of the tags kept and the
// pieces' offsets and byte counts: a few bytes, and at most 1 MiB a tag and 8 MiB an array. A
// page whose directory the check would refuse, whose pieces lie beyond the file's end or hold
// more than largest_tiff_page, is refused. None when a read fails. The page's TIFF, once its
// pieces are read in, still goes through check_image.
std::optional<tiff_first_page> lay_out_tiff_first_page(std::uint64_t file_size, tiff_reader const& read);

} // namespace VirtualCamera
