/*
 * Feeds image files, whole and damaged, to check_image and codec_of and compares the verdict,
 * codec and size with what OpenCV's decoders make of the same bytes. The files come from OpenCV's
 * and libjpeg's encoders or are put together by hand; tests patch their headers, cut them short or
 * damage them at random. The samples are built once and shared, so a test works on copies. A test
 * builds its bytes, runs the check, then in many cases decodes them from memory or through a
 * temporary file. While broken files decode, stderr is redirected, and descriptor listings are
 * taken outside that redirection.
 */
#include "virtual_camera/generator/image_check.h"
#include "virtual_camera/generator/image_test_files.h"
#include "virtual_camera/generator/jpeg2000_test_files.h"
#include "virtual_camera/generator/jpeg_test_files.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace VirtualCamera;
using namespace VirtualCamera::image_test_files;
using namespace VirtualCamera::jpeg_test_files;

// The result converts to bool, true when the file is accepted; refusal then is empty, and
// otherwise holds the reason as a sentence the tests compare.
image_check check(byte_vector const& file) { return check_image(std::span<unsigned char const>(file.data(), file.size())); }

// ------------------------------------------------------------------------------------------------
// Files

cv::Mat pattern(int width, int height, int type)
{
    // The picture is drawn in 8-bit colour whatever the type asked for; the channels and then the
    // depth are converted afterwards. The type should have one or three channels, since no other
    // number is made here.
    cv::Mat image(height, width, CV_8UC3);
    // The casts wrap modulo 256, so neighbouring pixels differ sharply: at x = 7, y = 0 the first
    // channel is 7 * 37 = 259, stored as 3.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 37 + y * 11), static_cast<uchar>(x * 5 + y * 53), static_cast<uchar>(x * y));
    cv::Mat converted;
    if (CV_MAT_CN(type) == 1)
        cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
    // 257 stretches 8 bits over the whole 16-bit range, as 255 * 257 = 65535. 1/64 takes floats up
    // to 255 / 64, about 3.98, so that the float formats get values above 1.
    double const scale = CV_MAT_DEPTH(type) == CV_16U ? 257.0 : CV_MAT_DEPTH(type) == CV_32F ? 1.0 / 64 : 1.0;
    // convertTo changes the depth and the scale but keeps the number of channels, so the grey
    // conversion has to come before it.
    image.convertTo(converted, type, scale);
    return converted;
}

// A grey TIFF of one uncompressed strip, written by hand where OpenCV's encoder writes no such kind
// (big-endian, BigTIFF). `tags` go beside width, length, bits, compression, photometric and the strip.
byte_vector hand_tiff(bool big_endian, bool big_tiff, int width, int height, std::vector<std::array<std::uint64_t, 3>> tags = {},
                      bool repeat_tags = false)
{
    // Writes the low n bytes of v at offset `at`, in the byte order of the file being built; every
    // field below goes through it, so one code path serves both orders.
    auto put = [&](byte_vector& b, std::size_t at, std::uint64_t v, int n) { big_endian ? put_be(b, at, v, n) : put_le(b, at, v, n); };
    // 16 bytes hold the longer of the two headers, BigTIFF's: order 2, version 2, offset size 2,
    // zero 2, directory offset 8. A classic header takes 8 and leaves the rest zero.
    std::size_t const pixels_at = 16;
    // The directory follows the pixels directly: for 7 x 5 it lies at 16 + 35 = 51. The resize
    // case for the big-endian BigTIFF relies on this layout.
    std::size_t const ifd = pixels_at + static_cast<std::size_t>(width * height);
    // Triples of tag, field type and value, where type 3 is a 16-bit and type 4 a 32-bit number. A
    // default is left out when the caller gave the same tag, so {259, 3, 6} replaces the
    // compression; with repeat_tags both stay, which makes a directory with a tag twice.
    for (std::array<std::uint64_t, 3> const tag :
         {std::array<std::uint64_t, 3>{256, 4, static_cast<std::uint64_t>(width)}, {257, 4, static_cast<std::uint64_t>(height)},
          {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, pixels_at}, {279, 4, static_cast<std::uint64_t>(width * height)}})
        if (repeat_tags || std::none_of(tags.begin(), tags.end(), [&](auto const& t) { return t[0] == tag[0]; }))
            tags.push_back(tag);
    // TIFF wants its directory in ascending tag order. The sort is stable so that a caller's tag
    // stays ahead of the default of the same number: with {256, 4, 9} and repeat_tags, width 9
    // comes before width 7.
    std::stable_sort(tags.begin(), tags.end(), [](auto const& a, auto const& b) { return a[0] < b[0]; });
    // A classic entry is tag 2, type 2, count 4 and value 4 bytes; BigTIFF widens count and value
    // to 8 each.
    std::size_t const entry = big_tiff ? 20 : 12;
    // After the pixels come the entry count, the entries and the offset of the next directory.
    // That offset stays zero, which marks the last directory. A classic 7 x 5 file with the seven
    // default tags is 51 + 2 + 84 + 4 = 141 bytes.
    byte_vector b(ifd + (big_tiff ? 8 : 2) + tags.size() * entry + (big_tiff ? 8 : 4));
    b[0] = b[1] = big_endian ? 'M' : 'I';
    put(b, 2, big_tiff ? 43 : 42, 2);
    if (big_tiff) {
        // BigTIFF states the size of its offsets, 8, and then two zero bytes, which the vector
        // already holds; the directory offset follows at byte 8.
        put(b, 4, 8, 2);
        put(b, 8, ifd, 8);
    } else {
        put(b, 4, ifd, 4);
    }
    // The grey values wrap modulo 256: pixel 9 is 9 * 29 = 261, stored as 5.
    for (std::size_t i = 0; i < static_cast<std::size_t>(width * height); ++i)
        b[pixels_at + i] = static_cast<unsigned char>(i * 29);
    put(b, ifd, tags.size(), big_tiff ? 8 : 2);
    std::size_t at = ifd + (big_tiff ? 8 : 2);
    for (auto const& [tag, type, value] : tags) {
        put(b, at, tag, 2);
        put(b, at + 2, type, 2);
        // The count is one value for each tag, so the value fits in the entry itself and no tag
        // needs data elsewhere in the file.
        put(b, at + 4, 1, big_tiff ? 8 : 4);
        // A value shorter than its field sits at the field's start. In big-endian order a 16-bit
        // value must therefore be written as 2 bytes: written as 4, the bits-per-sample 8 would
        // land in the field's third and fourth bytes and read as 0.
        put(b, at + (big_tiff ? 12 : 8), value, type == 3 ? 2 : 4);
        at += entry;
    }
    return b;
}

// A Radiance HDR file of run-length scanlines of one colour, written by hand: OpenCV would need
// the whole float image to write one this large.
byte_vector hand_hdr(int width, int height)
{
    // The blank line ends the header's variables, and the size line follows it. Tests replace
    // parts of this text, so its exact wording matters to them.
    std::string const header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
    byte_vector b(header.begin(), header.end());
    for (int y = 0; y < height; ++y) {
        // A run-length scanline opens with 2, 2 and the width in two bytes, high byte first: 8192
        // gives 2, 2, 32, 0. The format allows this for widths from 8 to 32767, and the width must
        // match the size line.
        b.insert(b.end(), {2, 2, static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width & 0xff)});
        // The four components of a scanline are stored one after another: red, green, blue, then
        // the shared exponent. A run is the byte 128 + n and one value, with n at most 127. Width
        // 16 takes one run (144) a component; width 8192 takes 64 runs of 127 and one of 64.
        for (unsigned char const value : {100, 50, 25, 128})
            for (int left = width; left > 0; left -= std::min(left, 127))
                b.insert(b.end(), {static_cast<unsigned char>(128 + std::min(left, 127)), value});
    }
    return b;
}

// A valid file with the codec that codec_of and the check must find in it; the name is both the
// key for sample_named and the trace shown on failure.
struct sample {
    std::string name;
    image_codec codec;
    byte_vector file;
};

std::vector<sample> const& samples()
{
    // The static is initialised on the first call, once, so the encoders run a single time however
    // many tests use the samples. References into it stay good for the rest of the run, because
    // the vector is const.
    static std::vector<sample> const all = [] {
        // Set before the first encode, and in here, so that whichever test asks for the samples
        // first gets quiet encoders.
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        cv::Mat const colour = pattern(17, 9, CV_8UC3);
        cv::Mat const grey = pattern(17, 9, CV_8UC1);
        // 16 pixels are enough for Radiance's run-length scanlines, which need a width of at least
        // 8; the narrow sample of 5 pixels covers the widths that have to be stored flat.
        cv::Mat const floats = pattern(16, 5, CV_32FC3);
        // Encoded once and used twice: as the JP2 file and, with its boxes taken off by
        // codestream_of, as the bare codestream, so the two samples hold the same image.
        byte_vector const jp2 = encode(".jp2", pattern(64, 40, CV_8UC3));
        return std::vector<sample>{
            {"BMP", image_codec::bmp, encode(".bmp", colour)},
            {"BMP grey", image_codec::bmp, encode(".bmp", grey)},
            {"Radiance HDR run-length", image_codec::radiance_hdr, encode(".hdr", floats)},
            {"Radiance HDR flat", image_codec::radiance_hdr, encode(".hdr", floats, {0, 0})},
            {"Radiance HDR narrow", image_codec::radiance_hdr, encode(".hdr", pattern(5, 3, CV_32FC3))},
            {"JPEG", image_codec::jpeg, encode(".jpg", colour)},
            {"JPEG grey", image_codec::jpeg, encode(".jpg", grey)},
            {"JPEG progressive", image_codec::jpeg, encode(".jpg", colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
            {"WebP lossy", image_codec::webp, encode(".webp", colour, {cv::IMWRITE_WEBP_QUALITY, 80})},
            {"WebP lossless", image_codec::webp, encode(".webp", colour)},
            {"Sun raster", image_codec::sun_raster, encode(".ras", colour)},
            {"PBM", image_codec::pxm, encode(".pbm", grey)},
            {"PGM", image_codec::pxm, encode(".pgm", grey)},
            {"PPM", image_codec::pxm, encode(".ppm", colour)},
            {"PGM 16-bit", image_codec::pxm, encode(".pgm", pattern(17, 9, CV_16UC1))},
            {"plain PBM", image_codec::pxm, encode(".pbm", grey, {cv::IMWRITE_PXM_BINARY, 0})},
            {"plain PGM", image_codec::pxm, encode(".pgm", grey, {cv::IMWRITE_PXM_BINARY, 0})},
            {"plain PPM", image_codec::pxm, encode(".ppm", colour, {cv::IMWRITE_PXM_BINARY, 0})},
            {"PAM", image_codec::pam, encode(".pam", colour)},
            {"PAM 16-bit grey", image_codec::pam,
             encode(".pam", pattern(17, 9, CV_16UC1), {cv::IMWRITE_PAM_TUPLETYPE, cv::IMWRITE_PAM_FORMAT_GRAYSCALE})},
            {"PFM colour", image_codec::pfm, encode(".pfm", floats)},
            {"PFM grey", image_codec::pfm, encode(".pfm", pattern(16, 5, CV_32FC1))},
            {"TIFF", image_codec::tiff, encode(".tiff", colour)},
            {"TIFF 16-bit", image_codec::tiff, encode(".tiff", pattern(17, 9, CV_16UC3))},
            {"TIFF strips", image_codec::tiff, encode(".tiff", grey, {cv::IMWRITE_TIFF_COMPRESSION, 1, 278, 2})},
            {"TIFF big-endian", image_codec::tiff, hand_tiff(true, false, 7, 5)},
            {"BigTIFF", image_codec::tiff, hand_tiff(false, true, 7, 5)},
            {"BigTIFF big-endian", image_codec::tiff, hand_tiff(true, true, 7, 5)},
            {"PNG", image_codec::png, encode(".png", colour)},
            {"PNG grey", image_codec::png, encode(".png", grey)},
            {"PNG 16-bit", image_codec::png, encode(".png", pattern(17, 9, CV_16UC3))},
            {"JPEG 2000", image_codec::jp2, jp2},
            {"JPEG 2000 codestream", image_codec::j2k, codestream_of(jp2)},
            {"OpenEXR", image_codec::openexr, encode(".exr", floats)},
            {"OpenEXR half", image_codec::openexr, encode(".exr", floats, {cv::IMWRITE_EXR_TYPE, cv::IMWRITE_EXR_TYPE_HALF})},
        };
    }();
    return all;
}

sample const& sample_named(std::string const& name)
{
    auto const& all = samples();
    auto const it = std::find_if(all.begin(), all.end(), [&](sample const& s) { return s.name == name; });
    // A misspelt name throws, which fails the test that asked, rather than handing back some other
    // sample.
    if (it == all.end())
        throw std::invalid_argument(name);
    return *it;
}

// ------------------------------------------------------------------------------------------------
// Decodes

// The decoders' messages on stderr, silenced while many broken files are decoded.
struct quiet_stderr {
    // Works on descriptor 2 itself, because C libraries write their messages there and not through
    // std::cerr. The duplicate kept in saved is what the destructor puts back.
    quiet_stderr() : saved(dup(2))
    {
        int const null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // dup2 closes the old descriptor 2 and makes it a copy of the one for /dev/null, so the
        // original can be closed on the next line without undoing the redirection.
        dup2(null, 2);
        close(null);
    }
    ~quiet_stderr()
    {
        // Restoring comes before closing: once saved is closed, nothing refers to the original
        // stderr through this object any more. Being a destructor, this also runs when a decoder
        // throws.
        dup2(saved, 2);
        close(saved);
    }
    // A copy would restore and close the same saved descriptor a second time, by which time its
    // number might belong to another file.
    quiet_stderr(quiet_stderr const&) = delete;
    quiet_stderr& operator=(quiet_stderr const&) = delete;
    // An owned descriptor, open as long as the object lives. It would show in open_descriptors(),
    // so the tests take both listings while no quiet_stderr exists.
    int saved;
};

// As the module decodes (in colour), with EXIF orientation left alone so that the size is the header's.
cv::Mat decode(byte_vector const& file)
{
    // An exception and an undecodable file both come back as an empty image, so callers have a
    // single case to test for.
    try {
        return cv::imdecode(file, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (cv::Exception const&) {
        return {};
    }
}

// Puts bytes on disk for cv::imread, which takes a path, and deletes the file when it goes out of
// scope, after a failed assertion too.
struct temporary_file {
    explicit temporary_file(byte_vector const& bytes)
    {
        // mkstemp replaces the six X's in place, so the name has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/image_check_test.XXXXXX";
        int const fd = mkstemp(name);
        // EXPECT rather than ASSERT: GoogleTest's ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Closed before anyone reads the file, so that the descriptor listings the tests take
        // afterwards do not contain it.
        close(fd);
        path = name;
    }
    ~temporary_file() { std::remove(path.c_str()); }
    // Two copies would share a path, and the first to be destroyed would delete the file under the
    // other.
    temporary_file(temporary_file const&) = delete;
    temporary_file& operator=(temporary_file const&) = delete;
    std::string path;
};

// The names in /proc/self/fd, one for each open descriptor. The listing includes the descriptor
// opendir uses for itself; Linux hands out the lowest free number, so two listings are equal when
// nothing was opened or closed in between.
std::set<std::string> open_descriptors()
{
    std::set<std::string> fds;
    if (DIR* const dir = opendir("/proc/self/fd")) {
        while (dirent const* const entry = readdir(dir))
            fds.insert(entry->d_name);
        closedir(dir);
    }
    return fds;
}

// Compares a decoded image with the size the check read. The codec asked about is the one the
// check found, not the sample's: damage may turn one format into another. A TIFF checked as 17 x 9
// may come back with 17 or with 9 columns.
bool has_size(cv::Mat const& image, image_check const& c)
{
    auto const w = static_cast<int>(c.width);
    auto const h = static_cast<int>(c.height);
    // A TIFF's orientation turns the decode a quarter turn, as EXIF does (ignored here) for others.
    return (image.cols == w && image.rows == h) || (c.codec == image_codec::tiff && image.cols == h && image.rows == w);
}

// ------------------------------------------------------------------------------------------------

TEST(ImageCheck, AcceptsWhatTheCodecsWriteWithTheSizeTheyDecode)
{
    for (auto const& s : samples()) {
        SCOPED_TRACE(s.name);
        image_check const c = check(s.file);
        // A fatal assertion, since the codec and size compared below say nothing once the file is
        // refused; the trace names the sample.
        ASSERT_TRUE(c) << c.refusal;
        EXPECT_EQ(c.codec, s.codec);
        cv::Mat const image = decode(s.file);
        ASSERT_FALSE(image.empty());
        // OpenCV's decode is the reference here, so the expected size comes from the image and not
        // from the numbers the sample was made with.
        EXPECT_EQ(c.width, static_cast<std::uint32_t>(image.cols));
        EXPECT_EQ(c.height, static_cast<std::uint32_t>(image.rows));
    }
}

// Each sample with its header rewritten to declare another size.
struct resize_case {
    // The name of an entry of samples(), whose file is handed to declare.
    std::string sample;
    // Takes a copy of the sample and a width and height, in that order, and returns the copy with
    // its header changed. The pixel data keeps its old length.
    std::function<byte_vector(byte_vector, int, int)> declare;
    // The side of the square that must be refused by its size. It has to fit the format's own
    // field: WebP stores 14 bits, at most 16383, so its case uses 16000.
    int huge = 32000;
};

// The new text may be longer or shorter than the old, which moves the bytes after it. That does no
// harm in the text headers it is used on, as they hold no offsets.
byte_vector declare_text(byte_vector b, std::string_view old_size, std::string const& new_size) { return replaced(std::move(b), old_size, new_size); }

std::vector<resize_case> const& resize_cases()
{
    // Byte offsets follow each format's fixed header. In a JPEG frame header the marker, length
    // and precision take 5 bytes, so height lies at +5 and width at +7, height first. Height comes
    // after width in BMP (18, 22), Sun raster (4, 8) and PNG (16, 20).
    static std::vector<resize_case> const cases{
        {"BMP", [](byte_vector b, int w, int h) { put_le(b, 18, w, 4), put_le(b, 22, h, 4); return b; }},
        {"JPEG", [](byte_vector b, int w, int h) { auto at = find(b, "\xff\xc0"); put_be(b, at + 5, h, 2), put_be(b, at + 7, w, 2); return b; }},
        {"JPEG progressive", [](byte_vector b, int w, int h) { auto at = find(b, "\xff\xc2"); put_be(b, at + 5, h, 2), put_be(b, at + 7, w, 2); return b; }},
        {"WebP lossy", [](byte_vector b, int w, int h) { put_le(b, 26, w, 2), put_le(b, 28, h, 2); return b; }, 16000},
        {"Sun raster", [](byte_vector b, int w, int h) { put_be(b, 4, w, 4), put_be(b, 8, h, 4); return b; }},
        {"PPM", [](byte_vector b, int w, int h) { return declare_text(b, "17 9", std::to_string(w) + " " + std::to_string(h)); }},
        {"plain PBM", [](byte_vector b, int w, int h) { return declare_text(b, "17 9", std::to_string(w) + " " + std::to_string(h)); }},
        {"PAM", [](byte_vector b, int w, int h) {
             // Width and height stand on lines of their own in a PAM header, so each is replaced
             // separately, the width first in the inner call.
             return declare_text(declare_text(b, "WIDTH 17", "WIDTH " + std::to_string(w)), "HEIGHT 9", "HEIGHT " + std::to_string(h)); }},
        {"PFM colour", [](byte_vector b, int w, int h) { return declare_text(b, "16 5", std::to_string(w) + " " + std::to_string(h)); }},
        {"TIFF", [](byte_vector b, int w, int h) {
             // OpenCV's encoder writes a little-endian directory of one LZW strip: that strip
             // grows with the image.
             return tiff_with(tiff_with(tiff_with(std::move(b), 256, w), 257, h), 278, h); }},
        {"BigTIFF big-endian", [](byte_vector b, int w, int h) {
             // Its one strip, made PackBits, needs no more bytes for more pixels.
             std::size_t const entries = 16 + 7 * 5 + 8;
             // Entries are 20 bytes with the value at +12, in tag order: 256 (width) is entry 0,
             // 257 (length) entry 1 and 259 (compression) entry 3. The compression is a 16-bit
             // field, hence 2 bytes for 32773.
             put_be(b, entries + 12, w, 4), put_be(b, entries + 20 + 12, h, 4), put_be(b, entries + 3 * 20 + 12, 32773, 2);
             return b; }},
        {"PNG", [](byte_vector b, int w, int h) { put_be(b, 16, w, 4), put_be(b, 20, h, 4); return b; }},
        {"JPEG 2000", [](byte_vector b, int w, int h) {
             // From the SIZ marker on: marker 2, length 2 and capabilities 2 bytes, then width at
             // +6, height at +10, two offsets, and tile width and height at +22 and +26. The tile
             // grows with the image so that it remains one tile. The size in the JP2 boxes is left
             // as it was.
             auto const siz = find(b, "\xff\x51");
             put_be(b, siz + 6, w, 4), put_be(b, siz + 10, h, 4), put_be(b, siz + 22, w, 4), put_be(b, siz + 26, h, 4);
             return b; }},
        {"JPEG 2000 codestream", [](byte_vector b, int w, int h) {
             // The same fields as in the JP2 case, at fixed places: a bare codestream has SIZ
             // right after its 2-byte start marker, so +6 becomes 8 and +22 becomes 24.
             put_be(b, 8, w, 4), put_be(b, 12, h, 4), put_be(b, 24, w, 4), put_be(b, 28, h, 4);
             return b; }},
        {"OpenEXR", [](byte_vector b, int w, int h) {
             // The attribute's name and type hold NUL bytes, so the length 17 is given explicitly.
             // After them come a 4-byte size and then the window: least x, least y, greatest x,
             // greatest y.
             auto const window = find(b, std::string_view("dataWindow\0box2i\0", 17)) + 17 + 4;
             // The window's greatest coordinates are inclusive: from 0, a width of 8192 ends at
             // 8191. A width of 0 puts the end one before the start, which makes the window empty.
             put_le(b, window + 8, get_le(b, window, 4) + static_cast<unsigned>(w) - 1, 4);
             put_le(b, window + 12, get_le(b, window + 4, 4) + static_cast<unsigned>(h) - 1, 4);
             return b; }},
    };
    return cases;
}

TEST(ImageCheck, RefusesHeadersDeclaringMorePixelsThanTheLargestFrameAndTakesExactlyThat)
{
    for (auto const& r : resize_cases()) {
        SCOPED_TRACE(r.sample);
        byte_vector const file = sample_named(r.sample).file;
        // Both sides are huge and the file is short, and still the refusal has to name the size:
        // the declared pixels must be judged before the lack of data is.
        image_check const huge = check(r.declare(file, r.huge, r.huge));
        EXPECT_FALSE(huge);
        EXPECT_NE(huge.refusal.find(std::to_string(r.huge) + " x " + std::to_string(r.huge) + " pixels"), std::string::npos) << huge.refusal;
        // 9000 x 7500 is 67,500,000 pixels, just above the 8192 x 8192 = 67,108,864 allowed, and
        // its height is below 8192. This holds the check to the number of pixels near the limit.
        image_check const wide = check(r.declare(file, 9000, 7500));
        EXPECT_NE(wide.refusal.find("9000 x 7500 pixels, more than the largest frame holds (8192 x 8192)"), std::string::npos)
            << wide.refusal;
        // Exactly the limit has to pass, so the comparison in the check must be strict. The pixel
        // data is still the small sample's, which these formats are accepted with.
        image_check const largest = check(r.declare(file, 8192, 8192));
        EXPECT_TRUE(largest) << largest.refusal;
        EXPECT_EQ(largest.width, 8192u);
        EXPECT_EQ(largest.height, 8192u);
        // A zero width makes the number of pixels zero, which is under the limit, so it needs a
        // refusal of its own.
        image_check const empty = check(r.declare(file, 0, 9));
        EXPECT_FALSE(empty);
    }
    // Radiance HDR's pixels are walked too: a whole file of the largest size.
    image_check const largest = check(hand_hdr(8192, 8192));
    EXPECT_TRUE(largest) << largest.refusal;
    EXPECT_EQ(largest.width, 8192u);
    EXPECT_EQ(largest.height, 8192u);
    // The data is that of a 16 x 2 image, yet the refusal expected is the one about the size: the
    // header is judged before the scanlines are walked.
    image_check const huge = check(replaced(hand_hdr(16, 2), "-Y 2 +X 16", "-Y 32000 +X 32000"));
    EXPECT_NE(huge.refusal.find("32000 x 32000 pixels"), std::string::npos) << huge.refusal;
}

TEST(ImageCheck, ChoosesTheDecoderTheCodecsChoose)
{
    using namespace std::string_literals;
    // Three bytes short of the 128-byte preamble, so that a 3-byte start such as "P5 " in front of
    // it puts DICM at offset 128, where DICOM has it.
    std::string const dicm = std::string(128 - 3, '\0') + "DICM";
    byte_vector const webp = sample_named("WebP lossy").file;
    // start holds the first bytes of a file; codec is what codec_of must answer for them, with
    // nullopt where no decoder of the module takes them.
    struct row {
        std::string_view name;
        std::string start;
        std::optional<image_codec> codec;
    };
    // The s suffix keeps the NUL bytes of signatures such as II*\0, where a plain literal would
    // end as a string. Pairs of rows mark the edges: a signature whole and one byte short, white
    // space after P5 and none, DICM at 128 and at 127.
    std::vector<row> const rows{
        {"BMP", "BMxx", image_codec::bmp},
        {"one byte of BMP", "B", std::nullopt},
        {"Radiance", "#?RADIANCE\n", image_codec::radiance_hdr},
        {"RGBE", "#?RGBE", image_codec::radiance_hdr},
        {"RGBE cut short", "#?RGB", std::nullopt},
        {"JPEG", "\xff\xd8\xff", image_codec::jpeg},
        {"JPEG cut short", "\xff\xd8", std::nullopt},
        {"WebP", std::string(webp.begin(), webp.begin() + 32), image_codec::webp},
        {"WebP short of 32 bytes", std::string(webp.begin(), webp.begin() + 31), std::nullopt},
        {"RIFF but no WebP", "RIFF\x20\0\0\0WEBPVP8 " + std::string(20, '\0'), std::nullopt},
        {"Sun raster", "\x59\xa6\x6a\x95", image_codec::sun_raster},
        {"PGM", "P5 3 2", image_codec::pxm},
        {"PBM with a tab", "P1\t", image_codec::pxm},
        {"PGM without white space", "P5x", std::nullopt},
        {"PGM with a high byte", "P5\xa0", std::nullopt},
        {"PAM", "P7\n", image_codec::pam},
        {"PAM without white space", "P7W", std::nullopt},
        {"P8", "P8 ", std::nullopt},
        {"PFM", "Pf\n", image_codec::pfm},
        {"PFM colour", "PF ", image_codec::pfm},
        {"PFM without white space", "Pf1", std::nullopt},
        {"TIFF", "II*\0"s, image_codec::tiff},
        {"TIFF big-endian", "MM\0*"s, image_codec::tiff},
        {"BigTIFF", "II+\0"s, image_codec::tiff},
        {"BigTIFF big-endian", "MM\0+"s, image_codec::tiff},
        {"PNG", "\x89PNG\r\n\x1a\n", image_codec::png},
        {"JPEG 2000", "\0\0\0\x0cjP  \r\n\x87\n"s, image_codec::jp2},
        {"JPEG 2000 codestream", "\xff\x4f\xff\x51", image_codec::j2k},
        {"OpenEXR", "\x76\x2f\x31\x01", image_codec::openexr},
        {"DICOM", std::string(128, '\0') + "DICM", std::nullopt},
        // DICOM's preamble may begin like anything; what the codecs try before DICOM still wins.
        {"DICOM after P5x", "P5x" + dicm, std::nullopt},
        {"DICOM after a JPEG 2000 signature", "\0\0\0\x0cjP  \r\n\x87\n"s + std::string(116, '\0') + "DICM", std::nullopt},
        {"DICOM after the OpenEXR magic", "\x76\x2f\x31\x01" + std::string(124, '\0') + "DICM", std::nullopt},
        {"DICOM after a JPEG 2000 codestream", "\xff\x4f\xff\x51" + std::string(124, '\0') + "DICM", std::nullopt},
        {"PGM before DICOM", "P5 " + dicm, image_codec::pxm},
        {"TIFF before DICOM", "II*\0"s + std::string(124, '\0') + "DICM", image_codec::tiff},
        {"DICM one byte early", std::string(127, '\0') + "DICM", std::nullopt},
        {"NITF", "NITF02.10", std::nullopt},
        {"DTED", std::string(140, '\0') + "DTED" + std::string(8, '\0'), std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        byte_vector const start(r.start.begin(), r.start.end());
        EXPECT_EQ(codec_of(start), r.codec);
        image_check const c = check(start);
        if (!r.codec) {
            EXPECT_EQ(c.refusal, "it begins like none of the image formats the module decodes");
        } else {
            // Most starts are a signature with no image behind it, so the codec is compared but
            // not whether the check accepts the bytes.
            EXPECT_EQ(c.codec, *r.codec);
        }
    }
    // Only the first bytes count: a codec's magic after them changes nothing.
    byte_vector late(200, 0);
    // At offset 150, and so not at the 128 where DICOM is recognised.
    std::copy_n("DICM", 4, late.begin() + 150);
    EXPECT_EQ(codec_of(late), std::nullopt);
    for (auto const& s : samples())
        EXPECT_EQ(codec_of(s.file), s.codec) << s.name;
}

TEST(ImageCheck, RefusesWhatWouldMakeADecoderAllocateBeyondAFrame)
{
    // The refusal is compared whole, so a row fails also when the check refuses the file for
    // another reason than the one meant.
    struct row {
        std::string_view name;
        byte_vector file;
        std::string_view refusal;
    };
    byte_vector const pam = sample_named("PAM").file;
    // A PAM of 7 x 5 pixels whose tuple type may disagree with its number of samples.
    auto const pam_of = [](int depth, std::string_view type) {
        // The sample bytes match the declared depth, 7 * 5 * 3 = 105 for depth 3, so the file is
        // complete and the only thing wrong is the tuple type.
        std::string const text =
            "P7\nWIDTH 7\nHEIGHT 5\nDEPTH " + std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " + std::string(type) + "\nENDHDR\n";
        byte_vector file(text.begin(), text.end());
        file.resize(file.size() + 7 * 5 * static_cast<std::size_t>(depth), 0x80);
        return file;
    };
    byte_vector const tiff = hand_tiff(false, false, 7, 5);
    byte_vector const jpeg = sample_named("JPEG").file;
    byte_vector two_frames = jpeg;
    {
        // A second frame header right before the scan.
        std::size_t const sof = find(jpeg, "\xff\xc0");
        std::size_t const sos = find(jpeg, "\xff\xda");
        // The copied range is the marker's 2 bytes plus the length field's value, which counts
        // itself: 2 + 17 = 19 bytes for three components. It is read from the untouched jpeg,
        // because inserting into two_frames may move that vector's own bytes.
        two_frames.insert(two_frames.begin() + static_cast<std::ptrdiff_t>(sos), jpeg.begin() + static_cast<std::ptrdiff_t>(sof),
                          jpeg.begin() + static_cast<std::ptrdiff_t>(sof + 2 + (jpeg[sof + 2] << 8 | jpeg[sof + 3])));
    }
    byte_vector const exr = sample_named("OpenEXR").file;
    std::string_view const data_window("dataWindow\0box2i\0", 17);
    byte_vector exr_window_twice = exr;
    {
        std::size_t const at = find(exr, data_window);
        // The whole attribute is repeated: 17 bytes of name and type, 4 of size and 16 of window.
        // It goes directly before the first, so the header stays well formed apart from the
        // duplicate.
        exr_window_twice.insert(exr_window_twice.begin() + static_cast<std::ptrdiff_t>(at), exr.begin() + static_cast<std::ptrdiff_t>(at),
                                exr.begin() + static_cast<std::ptrdiff_t>(at + data_window.size() + 4 + 16));
    }
    byte_vector exr_short_window = exr;
    // The size follows the 20 bytes of name and type. A box2i is four 4-byte numbers, 16 bytes;
    // declaring 12 leaves its last number outside the attribute.
    put_le(exr_short_window, find(exr, std::string_view("displayWindow\0box2i\0", 20)) + 20, 12, 4);
    byte_vector exr_parts = exr;
    // Byte 5 holds bits 8 to 15 of the little-endian version field, so 0x10 here is bit 12, the
    // flag for several parts, and 0x02 below is bit 9, the flag for tiles.
    exr_parts[5] |= 0x10;
    byte_vector exr_tiled = exr;
    exr_tiled[5] |= 0x02;
    // The TIFF rows each override or add one tag of hand_tiff: 277 is samples a pixel, 278 rows a
    // strip, 258 bits and 259 compression. 7 x 12,000,000 is 84,000,000 pixels a strip against the
    // 67,108,864 allowed, although the image itself is 7 x 5.
    std::vector<row> const rows{
        {"OpenEXR of its data window twice", exr_window_twice, "its OpenEXR header has the attribute dataWindow twice"},
        {"OpenEXR of an attribute shorter than its type",
         exr_short_window, "its OpenEXR header has an attribute displayWindow its decoder would read past or short of its end"},
        {"OpenEXR of several parts", exr_parts, "its OpenEXR image is not a single scan-line part; the module decodes no other"},
        {"OpenEXR of tiles", exr_tiled, "its OpenEXR image is tiled; the module decodes scan-line OpenEXR only"},
        {"PAM of 5 samples", replaced(pam, "DEPTH 3", "DEPTH 5"), "its PAM header declares 5 samples a pixel, more than the module decodes (4)"},
        {"PAM of a width twice", replaced(pam, "HEIGHT 9", "WIDTH 9"), "its PAM header declares a field twice"},
        {"PAM of one sample a pixel read as RGB", pam_of(1, "RGB"), "its PAM header declares 1 samples a pixel for the tuple type RGB"},
        {"PAM of three samples a pixel read as grey", pam_of(3, "GRAYSCALE"),
         "its PAM header declares 3 samples a pixel for the tuple type GRAYSCALE"},
        {"PAM of four samples a pixel read as grey and alpha", pam_of(4, "GRAYSCALE_ALPHA"),
         "its PAM header declares 4 samples a pixel for the tuple type GRAYSCALE_ALPHA"},
        {"PAM of two samples a pixel read as RGB and alpha", pam_of(2, "RGB_ALPHA"),
         "its PAM header declares 2 samples a pixel for the tuple type RGB_ALPHA"},
        {"TIFF of 5 samples", hand_tiff(false, false, 7, 5, {{277, 3, 5}}),
         "its TIFF header declares 5 samples a pixel, more than the module decodes (4)"},
        {"TIFF of 12 million rows a strip", hand_tiff(false, false, 7, 5, {{278, 4, 12'000'000}}),
         "its TIFF header declares 7 x 12000000 pixels a strip, more than the module decodes (67108864 pixels)"},
        {"TIFF of 2-bit samples", hand_tiff(false, false, 7, 5, {{258, 3, 2}}),
         "its TIFF header declares 2-bit samples, which the module does not decode"},
        {"TIFF of old-style JPEG", hand_tiff(false, false, 7, 5, {{259, 3, 6}}),
         "its TIFF header declares compression 6, which the module does not decode"},
        {"JPEG of two frames", two_frames, "its JPEG header has two frame headers"},
    };
    for (auto const& r : rows)
        EXPECT_EQ(check(r.file).refusal, r.refusal) << r.name;
    // The first of two width tags is libtiff's; a file that has two is refused rather than guessed at.
    byte_vector const twice = hand_tiff(false, false, 7, 5, {{256, 4, 9}}, true);
    EXPECT_EQ(check(twice).refusal, "its TIFF header has tag 256 twice");
}

// JPEG 2000 headers that OpenJPEG would read otherwise than the check are refused; a plain one
// (and its usual variants) is accepted and decodes to its size.
TEST(ImageCheck, ReadsJpeg2000HeadersAsOpenJpegDoesOrRefusesThem)
{
    // Repeated here because this test may run alone and does not call samples(), which otherwise
    // sets it.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    namespace j2k = jpeg2000_test_files;
    using markers = std::vector<std::vector<unsigned char>>;
    j2k::codestream const plain;
    j2k::codestream one_component;
    one_component.components = 1;
    // Builds the default codestream with one change made to it. A change that makes a marker from
    // s, as cod(s) does, has to set the fields that marker depends on first.
    auto with = [](auto change) {
        j2k::codestream s;
        change(s);
        return j2k::build(s);
    };
    // A tile-part is given by its tile, its index in the tile, the number of parts, the markers of
    // its header and its data. Here index 1 precedes index 0.
    byte_vector const parts_out_of_order = j2k::of_tile_parts(plain, {j2k::tile_part(0, 1, 2, {}, {0}), j2k::tile_part(0, 0, 2, {}, {0})});
    byte_vector const two_parts = j2k::of_tile_parts(plain, {j2k::tile_part(0, 0, 2, {}, {0}), j2k::tile_part(0, 1, 2, {}, {0})});
    byte_vector const coding_in_second_part =
        j2k::of_tile_parts(plain, {j2k::tile_part(0, 0, 2, {}, {0}), j2k::tile_part(0, 1, 2, markers{j2k::cod(plain)}, {0})});
    // The width grows by 1 together with the offset of 1, so the image still covers 64 columns and
    // its place off the origin is all that is unusual.
    byte_vector off_origin = with([](j2k::codestream& s) { s.width += 1; }); // SIZ's horizontal offset at 1
    // Start marker 2, SIZ's marker and length 4, capabilities 2, width 4 and height 4 come first,
    // so the horizontal offset is at byte 16.
    put_be(off_origin, 2 + 4 + 2 + 4 + 4, 1, 4);
    byte_vector const tile_it_lacks = j2k::of_tile_parts(plain, {j2k::tile_part(0, 0, 1, {}, {0}), j2k::tile_part(1, 0, 1, {}, {0})});
    // The number given to jp2 is the enumerated colour space of the colr box: 16 is sRGB, 17 grey
    // and 12 CMYK.
    byte_vector palette = j2k::jp2(plain, 16);
    // The file's top-level boxes in order: signature, file type, JP2 header, codestream. The rows
    // below leave out, repeat or reorder them by index.
    auto const boxes = j2k::jp2_boxes(plain, 16);
    byte_vector long_part = j2k::build(plain);
    // In a tile-part's header, the marker, its length and the tile index take 2 bytes each, so the
    // part's length is at +6.
    put_be(long_part, find(long_part, "\xff\x90") + 6, 1000, 4); // Psot, past the end
    // The colour box is renamed in place. Both names have four letters, so the lengths of the
    // boxes remain right and the check meets a palette box in an otherwise sound header.
    std::copy_n("pclr", 4, palette.begin() + static_cast<std::ptrdiff_t>(find(palette, "colr")));
    struct row {
        std::string_view name;
        byte_vector file;
        std::string_view refusal; // empty: accepted, and decodes to 64 x 40; of a codestream's header, or whole
    };
    std::string const header = "its JPEG 2000 codestream header ";
    // Where a row supplies its own COD or QCD in the main header, it first switches off the
    // built-in one through cod or qcd; otherwise the marker would be there twice and that would be
    // the refusal instead.
    std::vector<row> const rows{
        {"plain", j2k::build(plain), ""},
        {"tiles, each with its coding", with([](j2k::codestream& s) { s.tile_width = 32, s.tile_height = 16, s.tile_markers = {j2k::cod(s)}; }), ""},
        {"a COC and a QCC after COD and QCD", with([](j2k::codestream& s) { s.main_markers = {j2k::coc(s, 2), j2k::qcc(s, 1)}; }), ""},
        {"two tile-parts", two_parts, ""},
        {"position progressions", with([](j2k::codestream& s) { s.order = 4, s.precincts = {{5, 5}, {6, 6}}; }), ""},
        {"a progression change", with([](j2k::codestream& s) { s.layers = 2, s.main_markers = {j2k::poc(0, 0, 2, 6, 3, 2)}; }), ""},
        {"COD twice", with([](j2k::codestream& s) { s.main_markers = {j2k::cod(s)}; }), "has COD twice"},
        {"a COC before its COD", with([](j2k::codestream& s) { s.tile_markers = {j2k::coc(s, 0), j2k::cod(s)}; }), "has a COC before its COD"},
        {"a QCC before its QCD", with([](j2k::codestream& s) {
             // 0xff5c is QCD. Both markers go in the tile's header, where a QCC must not come
             // before the QCD.
             s.tile_markers = {j2k::qcc(s, 0), j2k::segment(0xff5c, j2k::quantization(s))}; }), "has a QCC before its QCD"},
        {"a COC for a component it lacks", with([](j2k::codestream& s) { s.main_markers = {j2k::coc(s, 3)}; }),
         "codes a component the image does not have"},
        {"a QCD of fewer bands than resolutions", with([](j2k::codestream& s) {
             // The quantization is made from a copy with 5 resolutions while s keeps its own
             // number for the coding, so the bands quantized are fewer than those coded. qcd is
             // switched off so that this is the only QCD.
             j2k::codestream fewer = s;
             fewer.resolutions = 5;
             s.qcd = false, s.main_markers = {j2k::segment(0xff5c, j2k::quantization(fewer))}; }), "quantizes fewer bands than it codes"},
        {"tile-parts out of order", parts_out_of_order, "has its tile-parts out of order"},
        {"a coding after the first tile-part", coding_in_second_part, "codes a tile after its first tile-part"},
        {"a POC before its COD", with([](j2k::codestream& s) { s.cod = false, s.main_markers = {j2k::poc(0, 0, 1, 6, 3, 0), j2k::cod(s)}; }),
         "declares a progression its decoder does not follow"},
        {"a POC in the main header and in a tile", with([](j2k::codestream& s) {
             s.main_markers = {j2k::poc(0, 0, 1, 6, 3, 0)}, s.tile_markers = {j2k::poc(0, 0, 1, 6, 3, 1)}; }),
         "changes its progression in the main header and in a tile"},
        {"a POC to component 0, which OpenJPEG reads as none", with([](j2k::codestream& s) { s.main_markers = {j2k::poc(0, 0, 1, 6, 0, 0)}; }),
         "declares a progression its decoder does not follow"},
        {"a multiple component transform marker", with([](j2k::codestream& s) { s.main_markers = {j2k::segment(0xff74, {0, 0})}; }),
         "has a marker FF74 the module does not decode"},
        {"a subsampled component", with([](j2k::codestream& s) { s.subsampling = 2; }),
         "subsamples a component, which its decoder does not hand back"},
        {"an image off the origin", off_origin, "places its image off the origin, which its decoder does not hand back"},
        {"precincts of one sample above the lowest resolution", with([](j2k::codestream& s) { s.precincts = {{5, 5}, {0, 0}}; }),
         "declares a coding its decoder does not read"},
        {"a POC before its COD in a tile", with([](j2k::codestream& s) { s.tile_markers = {j2k::poc(0, 0, 1, 6, 3, 0), j2k::cod(s)}; }),
         "has a POC before its COD"},
        {"a region of another style", with([](j2k::codestream& s) { s.main_markers = {j2k::segment(0xff5e, {0, 1, 4})}; }),
         "declares a region its decoder does not read"},
        {"a quantization of another style", with([](j2k::codestream& s) { s.main_markers = {j2k::segment(0xff5d, {0, 3, 0x48})}; }),
         "declares a quantization its decoder does not read"},
        {"no coding", with([](j2k::codestream& s) { s.cod = false; }), "lacks its coding or its quantization"},
        {"an extension marker in a tile", with([](j2k::codestream& s) { s.tile_markers = {j2k::segment(0xff74, {0, 0})}; }),
         "has a marker FF74 the module does not decode"},
        {"a tile-part of a tile it lacks", tile_it_lacks, "has a tile-part of a tile the image does not have"},
        {"a palette", palette, "its JPEG 2000 header has a palette, which the module does not decode"},
        {"mixed HT code blocks", with([](j2k::codestream& s) {
             auto cod = j2k::cod(s);
             // Index 12: marker and length take 4 bytes, the coding style and the progression,
             // layers and transform 5, then the levels and the code-block width and height 3.
             cod.at(4 + 5 + 3) = 0x80; // the code-block style
             s.cod = false, s.main_markers = {cod}; }), "declares a coding its decoder does not read"},
        {"CRG twice", with([](j2k::codestream& s) { s.main_markers.assign(2, j2k::segment(0xff63, byte_vector(12, 0))); }), "has CRG twice"},
        {"a POC of a wrong length", with([](j2k::codestream& s) { s.main_markers = {j2k::segment(0xff5f, byte_vector(6, 1))}; }),
         "has a POC of a wrong length"},
        {"an RGN of a wrong length", with([](j2k::codestream& s) { s.main_markers = {j2k::segment(0xff5e, {0, 0})}; }),
         "has an RGN of a wrong length"},
        {"a tile-part longer than the file", long_part, "has a tile-part of a wrong length"},
        {"two JP2 headers", joined({boxes[0], boxes[1], boxes[2], boxes[2], boxes[3]}), "its JPEG 2000 header has two headers"},
        {"its codestream before its JP2 header", joined({boxes[0], boxes[1], boxes[3], boxes[2]}),
         "its JPEG 2000 header has its codestream before its header"},
        {"an image header outside the JP2 header", joined({boxes[0], boxes[1], j2k::box("ihdr", byte_vector(14, 0)), boxes[2], boxes[3]}),
         "its JPEG 2000 header has a header box outside its header"},
        {"a JP2 header not beginning with the image header", joined({boxes[0], boxes[1], j2k::box("jp2h", j2k::box("colr", {1, 0, 0, 0, 0, 0, 16})), boxes[3]}),
         "its JPEG 2000 header does not begin its header with the image header"},
        {"no JP2 file type", joined({boxes[0], boxes[2], boxes[3]}), "its JPEG 2000 header lacks its file type box"},
        // The colour space OpenCV hands back in colour: a grey one from any component, an sRGB
        // one (or none: a raw codestream) only from 3.
        {"grey, one component", j2k::jp2(one_component, 17), ""},
        {"one component, no colour space", j2k::build(one_component),
         "has fewer than 3 components and no grey colour space, which its decoder does not hand back in colour"},
        {"sRGB, one component", j2k::jp2(one_component, 16),
         "its JPEG 2000 header has fewer than 3 components and no grey colour space, which its decoder does not hand back in colour"},
        {"CMYK", j2k::jp2(plain, 12), "its JPEG 2000 header declares a colour space its decoder does not hand back"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        image_check const c = check(r.file);
        if (!r.refusal.empty()) {
            // A refusal written out from "its " on is about the JP2 boxes and is compared as it
            // stands; the others are about the codestream and get the common beginning put before
            // them.
            EXPECT_EQ(c.refusal, r.refusal.starts_with("its ") ? std::string(r.refusal) : header + std::string(r.refusal));
            continue;
        }
        ASSERT_TRUE(c) << c.refusal;
        cv::Mat const image = decode(r.file);
        // Acceptance is not enough: OpenCV also has to decode the file, and to the default size,
        // which none of the accepted variants changes.
        EXPECT_EQ(image.size(), cv::Size(64, 40));
    }
}

TEST(ImageCheck, WalksRadianceHdrPixelsAsItsDecoderReadsThem)
{
    // The 16 x 2 file from which the rows are derived by small changes.
    byte_vector const rle = hand_hdr(16, 2);
    // The offset of the first scanline, just after the 6 characters of "+X 16\n". From there, +0
    // to +3 are the scanline's opening and +4 is the first run's count.
    std::size_t const pixels = find(rle, "+X 16\n") + 6;
    struct row {
        std::string_view name;
        byte_vector file;
        bool accepted;
    };
    byte_vector flat_after_first_line(rle.begin(), rle.begin() + static_cast<std::ptrdiff_t>(pixels + 4 + 4 * 2 * 2));
    flat_after_first_line.insert(flat_after_first_line.end(), 4 * 16, 1); // the second line flat
    byte_vector too_long_run = rle;
    // 145 means a run of 17, one more than the 16 pixels of the scanline.
    too_long_run[pixels + 4] = 128 + 17;
    byte_vector zero_count = rle;
    zero_count[pixels + 4] = 0;
    byte_vector wrong_width = rle;
    // The low byte of the scanline's own width, so that it says 15 where the size line says 16.
    wrong_width[pixels + 3] = 15;
    // The comment rows follow from a 128-byte line buffer, which takes 127 characters at a time.
    // "#" and 126 x fill it, so FORMAT starts the next read and counts; with a newline instead,
    // the next read is a blank line and ends the header. After "#" and 110 x only 16 characters
    // are left, which cuts FORMAT apart. 4294967298 is 2^32 + 2, which would wrap to the right
    // height of 2.
    std::vector<row> const rows{
        {"run-length", rle, true},
        {"cut in the last scanline", byte_vector(rle.begin(), rle.end() - 1), false},
        {"a flat scanline after a run-length one", flat_after_first_line, true},
        {"that flat scanline cut short", byte_vector(flat_after_first_line.begin(), flat_after_first_line.end() - 1), false},
        {"a run past the scanline", too_long_run, false},
        {"a count of zero", zero_count, false},
        {"a scanline of the wrong width", wrong_width, false},
        {"no FORMAT line", replaced(rle, "FORMAT=32-bit_rle_rgbe\n", "#"), false},
        {"a long comment before the FORMAT line", replaced(rle, "FORMAT", std::string(300, '#') + "\nFORMAT"), true},
        {"a FORMAT line after a comment the line buffer cuts", replaced(rle, "FORMAT", "#" + std::string(126, 'x') + "FORMAT"), true},
        {"a FORMAT line the line buffer cuts", replaced(rle, "FORMAT", "#" + std::string(110, 'x') + "FORMAT"), false},
        {"a comment the line buffer cuts into a blank line", replaced(rle, "FORMAT", "#" + std::string(126, 'x') + "\nFORMAT"), false},
        {"a size line without +X", replaced(rle, "+X", "-X"), false},
        {"a size line of spaces", replaced(rle, "-Y 2 +X 16", "-Y   2   +X\t16 and more"), true},
        {"a size beyond int", replaced(rle, "-Y 2", "-Y 4294967298"), false},
        {"no pixels", byte_vector(rle.begin(), rle.begin() + static_cast<std::ptrdiff_t>(pixels)), false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        image_check const c = check(r.file);
        EXPECT_EQ(bool(c), r.accepted) << c.refusal;
        temporary_file const f(r.file);
        // Listed after the temporary file is closed and before quiet_stderr opens its duplicate,
        // so the later listing can be compared with it.
        auto const before = open_descriptors();
        cv::Mat image;
        // An exception is swallowed here because refused rows are decoded too and may well throw.
        // For an accepted row it still fails the test, as the image stays empty and its size is
        // wrong.
        try {
            quiet_stderr const quiet;
            image = cv::imread(f.path, cv::IMREAD_COLOR);
        } catch (cv::Exception const&) {
        }
        // Nothing is asked of the decoder for the refused rows; for the accepted ones it must give
        // the whole image and close the file.
        if (r.accepted) {
            EXPECT_EQ(image.cols, 16);
            EXPECT_EQ(image.rows, 2);
            EXPECT_EQ(open_descriptors(), before);
        }
    }
}

TEST(ImageCheck, ReadsNoFurtherThanAFileCutShortAnywhere)
{
    // Under the address sanitizer, a read past a prefix's end shows.
    for (auto const& s : samples())
        for (std::size_t n = 0; n < s.file.size(); ++n) {
            // A vector of exactly n bytes of its own, since a span into the full file would let a
            // read past n go unnoticed. n starts at 0, so the empty file is covered too.
            byte_vector const prefix(s.file.begin(), s.file.begin() + static_cast<std::ptrdiff_t>(n));
            image_check const c = check(prefix);
            // A prefix may be accepted or refused, but a refusal must come with a reason and an
            // acceptance without one.
            EXPECT_EQ(bool(c), c.refusal.empty());
        }
}

// ------------------------------------------------------------------------------------------------
// JPEG files as encoders write them

// Samples of a pattern, different in every row; or (flat) one grey, which encodes fast at any size.
void pattern_row(int y, std::vector<unsigned char>& row)
{
    // The row holds width times components samples, and its size alone sets how many are written.
    // The term (x * y) % 61 keeps a row from being a shifted copy of its neighbour.
    for (std::size_t x = 0; x < row.size(); ++x)
        row[x] = static_cast<unsigned char>(x * 7 + static_cast<std::size_t>(y) * 13 + (x * y) % 61);
}
// Takes the row number and ignores it, so that it fits libjpeg_encode in place of pattern_row.
void flat_row(int, std::vector<unsigned char>& row) { std::fill(row.begin(), row.end(), 128); }

// Scripts that encoders write, beside cjpeg's: spectral selection alone (as the simplest
// progressive encoders write), an optimising encoder's luma in two bands refined three bits, the
// finest refinement libjpeg's encoder allows (10 bits), and every coefficient in a scan of its own.
std::vector<jpeg_scan> spectral_selection()
{
    // A scan is its components, first and last coefficient, and the bit positions before and after
    // it (0 before on a first pass). The DC coefficients may share a scan; JPEG allows one
    // component only in a progressive scan of the others.
    return {{{0, 1, 2}, 0, 0, 0, 0}, {{0}, 1, 5, 0, 0}, {{0}, 6, 63, 0, 0}, {{1}, 1, 63, 0, 0}, {{2}, 1, 63, 0, 0}};
}
std::vector<jpeg_scan> luma_bands_refined()
{
    // The luma arrives as 1 to 8 and 9 to 63, both without their lowest three bits, and then 3 to
    // 2, 2 to 1 and 1 to 0 add a bit each over the whole range. A refinement has to start at the
    // bit position where the scan before it ended.
    return {{{0, 1, 2}, 0, 0, 0, 0}, {{0}, 1, 8, 0, 3}, {{0}, 9, 63, 0, 3}, {{0}, 1, 63, 3, 2}, {{0}, 1, 63, 2, 1},
            {{1}, 1, 63, 0, 1}, {{2}, 1, 63, 0, 1}, {{0}, 1, 63, 1, 0}, {{1}, 1, 63, 1, 0}, {{2}, 1, 63, 1, 0}};
}
std::vector<jpeg_scan> finest_refinement()
{
    // First passes for the DC and for each component's other coefficients leave out ten bits; each
    // round of the loop adds one bit with four scans. In all 1 + 3 + 10 * 4 = 44 scans.
    std::vector<jpeg_scan> s{{{0, 1, 2}, 0, 0, 0, 10}};
    for (int c = 0; c < 3; ++c)
        s.push_back({{c}, 1, 63, 0, 10});
    for (int bit = 10; bit > 0; --bit) {
        s.push_back({{0, 1, 2}, 0, 0, bit, bit - 1});
        for (int c = 0; c < 3; ++c)
            s.push_back({{c}, 1, 63, bit, bit - 1});
    }
    return s;
}
std::vector<jpeg_scan> a_scan_a_coefficient()
{
    // One DC scan and 63 scans for each of three components, 190 in all, each of a single
    // coefficient. This is many scans with little work in each.
    std::vector<jpeg_scan> s{{{0, 1, 2}, 0, 0, 0, 0}};
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k)
            s.push_back({{c}, k, k, 0, 0});
    return s;
}

std::vector<libjpeg_encoding> const& jpeg_encodings()
{
    // The values after the name are components, horizontal and vertical sampling of the first,
    // progressive, scan script, arithmetic coding, restart interval in rows and in MCUs, and YCCK.
    // An entry with a script leaves progressive false, as the script itself determines the scans.
    static std::vector<libjpeg_encoding> const all{
        {"baseline 4:2:0", 3, 2, 2},
        {"baseline 4:2:2", 3, 2, 1},
        {"baseline 4:4:4", 3, 1, 1},
        {"baseline 4:4:0", 3, 1, 2},
        {"baseline 4:1:1", 3, 4, 1},
        {"baseline grey", 1, 1, 1},
        {"baseline CMYK", 4, 1, 1},
        {"baseline YCCK", 4, 2, 2, false, {}, false, 0, 0, true},
        {"baseline, a restart every MCU", 3, 2, 2, false, {}, false, 0, 1},
        {"progressive 4:2:0", 3, 2, 2, true},
        {"progressive 4:4:4", 3, 1, 1, true},
        {"progressive grey", 1, 1, 1, true},
        {"progressive CMYK", 4, 1, 1, true},
        {"progressive YCCK", 4, 2, 2, true, {}, false, 0, 0, true},
        {"progressive, a restart every row", 3, 2, 2, true, {}, false, 1},
        {"progressive, a restart every MCU", 3, 1, 1, true, {}, false, 0, 1},
        {"arithmetic 4:2:0", 3, 2, 2, false, {}, true},
        {"arithmetic CMYK", 4, 1, 1, false, {}, true},
        {"arithmetic progressive 4:2:0", 3, 2, 2, true, {}, true},
        {"arithmetic progressive CMYK", 4, 1, 1, true, {}, true},
        {"arithmetic progressive, a restart every MCU", 3, 1, 1, true, {}, true, 0, 1},
        {"spectral selection", 3, 2, 2, false, spectral_selection()},
        {"luma in two bands refined three bits", 3, 1, 1, false, luma_bands_refined()},
        {"refined ten bits", 3, 1, 1, false, finest_refinement()},
        {"refined ten bits, arithmetic", 3, 1, 1, false, finest_refinement(), true},
        {"a scan a coefficient", 3, 1, 1, false, a_scan_a_coefficient()},
    };
    return all;
}

TEST(ImageCheck, AcceptsJpegAsEncodersWriteItAndItDecodesAsTheCodecsReadIt)
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // What OpenCV itself writes, and what encoders over libjpeg write.
    cv::Mat const colour = pattern(67, 45, CV_8UC3);
    // 67 x 45 is no multiple of 8 or 16: with 4:2:0, 67 = 4 * 16 + 3 and 45 = 2 * 16 + 13, so the
    // last block of each row and column is partly filled.
    std::vector<std::pair<std::string, byte_vector>> files{
        {"OpenCV", encode(".jpg", colour)},
        {"OpenCV grey", encode(".jpg", pattern(67, 45, CV_8UC1))},
        {"OpenCV progressive", encode(".jpg", colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"OpenCV optimised", encode(".jpg", colour, {cv::IMWRITE_JPEG_OPTIMIZE, 1})},
        {"OpenCV progressive, a restart every MCU", encode(".jpg", colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1, cv::IMWRITE_JPEG_RST_INTERVAL, 1})},
        {"OpenCV of two qualities", encode(".jpg", colour, {cv::IMWRITE_JPEG_LUMA_QUALITY, 30, cv::IMWRITE_JPEG_CHROMA_QUALITY, 90})},
    };
    for (auto const& e : jpeg_encodings())
        files.emplace_back(e.name, libjpeg_encode(e, 67, 45, pattern_row));
    for (auto const& [name, file] : files) {
        SCOPED_TRACE(name);
        image_check const c = check(file);
        ASSERT_TRUE(c) << c.refusal;
        EXPECT_EQ(c.codec, image_codec::jpeg);
        // The module gives the codecs the file's bytes from memory.
        temporary_file const f(file);
        cv::Mat const decoded = cv::imdecode(file, cv::IMREAD_COLOR);
        cv::Mat const read = cv::imread(f.path, cv::IMREAD_COLOR);
        ASSERT_EQ(decoded.size(), cv::Size(static_cast<int>(c.width), static_cast<int>(c.height)));
        // The sizes have to be equal before cv::norm compares the two images, as it takes only
        // matching ones; hence a fatal assertion.
        ASSERT_EQ(read.size(), decoded.size());
        EXPECT_EQ(cv::norm(decoded, read, cv::NORM_INF), 0);
    }
    // The script whose scans decode the most blocks (6 passes over each of 4 components), at the
    // largest frame: within the bound.
    auto const& cmyk = *std::find_if(jpeg_encodings().begin(), jpeg_encodings().end(), [](auto const& e) { return e.name == "progressive CMYK"; });
    // 8192 x 8192 is the largest frame the check takes, so this is the largest cost of this
    // script. A flat grey keeps the encoding fast.
    image_check const largest = check(libjpeg_encode(cmyk, 8192, 8192, flat_row));
    EXPECT_TRUE(largest) << largest.refusal;
}

// The check walks a JPEG as far as libjpeg reads it, and no further: what follows where the decoder
// stops costs nothing, so it is no reason to refuse; what libjpeg still reads counts.
TEST(ImageCheck, WalksAJpegAsFarAsItsDecoderReadsIt)
{
    byte_vector const baseline = sample_named("JPEG").file;
    byte_vector const progressive = sample_named("JPEG progressive").file;
    auto const first_scan = [](byte_vector const& b) {
        std::size_t const at = find(b, "\xff\xda");
        return byte_vector(b.begin() + static_cast<std::ptrdiff_t>(at), b.end() - 2); // to its end of image
    };
    // The last two bytes are the end-of-image marker; inserting before them keeps the file
    // properly ended. The two insertion points are in the lambda's own copy, so the sample stays
    // as it is.
    auto const before_end = [](byte_vector b, byte_vector const& more) {
        b.insert(b.end() - 2, more.begin(), more.end());
        return b;
    };
    auto const cut = [](byte_vector b, std::size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    byte_vector const progressive_dc = [&] {
        // The progressive sample's first scan (its DC), header and data, up to the next marker.
        std::size_t const at = find(progressive, "\xff\xda");
        // The search starts after the scan's own marker, which would otherwise end it at once.
        std::size_t end = at + 2;
        // Inside scan data, ff 00 is a data byte ff, and ff d0 to ff d7 are restart markers (d3 &
        // f8 is d0); neither ends the scan. The loop has no bound because the file is known to go
        // on with another scan or its end-of-image marker.
        while (!(progressive[end] == 0xff && progressive[end + 1] != 0 && (progressive[end + 1] & 0xf8) != 0xd0))
            ++end;
        return byte_vector(progressive.begin() + static_cast<std::ptrdiff_t>(at), progressive.begin() + static_cast<std::ptrdiff_t>(end));
    }();
    byte_vector const& again = progressive_dc;
    // A comment whose length is 0, although the length field counts its own two bytes and so
    // should be at least 2. A walk that trusted it could lose its place and miss the scan behind
    // it.
    byte_vector const zero_length_comment{0xff, 0xfe, 0x00, 0x00};
    byte_vector after_comment = zero_length_comment;
    after_comment.insert(after_comment.end(), progressive_dc.begin(), progressive_dc.end());
    // ff c8 is a marker reserved in the JPEG standard, on which libjpeg gives up, so the scan
    // after it is not reached.
    byte_vector after_unknown{0xff, 0xc8};
    after_unknown.insert(after_unknown.end(), progressive_dc.begin(), progressive_dc.end());
    struct row {
        std::string_view name;
        byte_vector file;
        // The check's verdict and the decoder's are separate: a file may be refused though it
        // decodes, for the work it would cost, or accepted though it does not decode, since
        // failing costs little.
        bool accepted;
        bool decodes;
    };
    std::vector<row> const rows{
        // One scan of every component: libjpeg reads what follows it only after the image, and
        // stops at a second scan, a second start of image or the end of the bytes.
        {"baseline with its scan twice", before_end(baseline, first_scan(baseline)), true, true},
        {"baseline and another", [&] { byte_vector b = cut(baseline, 2); b.insert(b.end(), baseline.begin(), baseline.end()); return b; }(),
         true, true},
        {"baseline cut in its scan", cut(baseline, 40), true, true},
        // Scans after the first: each one libjpeg reads counts, wherever it lies. (A coefficient
        // decoded in full twice is refused, although libjpeg only warns.)
        {"progressive with its DC scan twice", before_end(progressive, again), false, true},
        {"progressive with its DC scan again after a comment of no length", before_end(progressive, after_comment), false, true},
        {"progressive cut between two scans", cut(progressive, 2), true, false},
        // A marker libjpeg fails on ends its reading.
        {"progressive with its DC scan after a marker its decoder fails on", before_end(progressive, after_unknown), true, false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        image_check const c = check(r.file);
        EXPECT_EQ(bool(c), r.accepted) << c.refusal;
        cv::Mat image;
        {
            quiet_stderr const quiet;
            image = decode(r.file);
        }
        // decode gives an empty image for an exception as well as for a failure, so this covers
        // both ways of not decoding.
        EXPECT_EQ(!image.empty(), r.decodes);
        if (!image.empty()) {
            EXPECT_EQ(image.size(), cv::Size(17, 9));
        }
    }
}

// PNG chunks carry CRCs, which libpng checks before it reads a chunk: damage is followed by new
// CRCs, so that the decoder reads what the damage changed.
void renew_png_crcs(byte_vector& file)
{
    // Starts after the 8-byte signature. A chunk is length 4, type 4, data and CRC 4, so the step
    // is 12 + length; at least 12 bytes must be left, which also keeps the subtraction below from
    // going under zero.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        std::uint64_t const length = std::uint64_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        // Damage may have hit the length itself. A chunk that claims to reach past the file's end
        // stops the walk, and the rest keeps its old CRCs.
        if (length > file.size() - at - 12)
            break;
        // The CRC covers the type and the data but not the length. For a header chunk of 13 data
        // bytes that is 17 bytes from at + 4, with the CRC stored at at + 21.
        put_be(file, at + 8 + length, crc32(0, file.data() + at + 4, static_cast<uInt>(4 + length)), 4);
        at += 12 + length;
    }
}

// Random damage to each sample's header (and truncations): whatever the check accepts, the decoder
// decodes to exactly that size, or not at all.
byte_vector mutated(byte_vector file, std::mt19937& rng)
{
    // Gives 0 to n - 1, so n must not be 0; the conditions on file.empty() below see to that.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    // Values at the edges of bytes and fields, and characters that mean something in text headers:
    // newline, space, digits and the comment sign.
    constexpr unsigned char interesting[] = {0, 1, 2, 7, 8, 0x0a, 0x20, 0x7f, 0x80, 0xff, '0', '9', '#'};
    // 0 and 1 damage bytes, 2 cuts the file short, 3 does both, so half of the files keep their
    // length.
    int const kind = static_cast<int>(pick(4));
    if (kind != 2 && !file.empty()) {
        // Damage goes to the first 200 bytes at most, where the headers are; elsewhere it would
        // mostly alter pixels.
        std::size_t const region = std::min<std::size_t>(file.size(), 200);
        for (std::size_t n = 1 + pick(3); n > 0; --n)
            file[pick(region)] = pick(2) == 0 ? interesting[pick(sizeof interesting)] : static_cast<unsigned char>(pick(256));
    }
    // The new length is below the old one, so at least one byte goes, and possibly the whole file.
    if (kind >= 2 && !file.empty())
        file.resize(pick(file.size()));
    return file;
}

TEST(ImageCheck, WhatItAcceptsDecodesToTheSizeItRead)
{
    constexpr int mutations = 1000;
    int decoded = 0;
    for (auto const& s : samples()) {
        SCOPED_TRACE(s.name);
        // Seeded from the name, so the same standard library gives the same damage on every run,
        // and the mutation number in a failure message is enough to find the file again.
        std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(s.name)));
        for (int i = 0; i < mutations; ++i) {
            byte_vector file = mutated(s.file, rng);
            if (s.codec == image_codec::png)
                renew_png_crcs(file);
            image_check const c = check(file);
            // Damaged headers can declare large images that the check rightly accepts; above 4
            // million pixels they are skipped to keep the test's time and memory down.
            if (!c || std::uint64_t{c.width} * c.height > 4'000'000)
                continue;
            // Compared with the codec the check chose and not with the sample's, because a changed
            // signature can turn a file into one of another format.
            EXPECT_EQ(codec_of(file), c.codec);
            cv::Mat image;
            {
                quiet_stderr const quiet;
                image = decode(file);
            }
            // Not decoding at all is allowed here, since the damage may lie in data the check does
            // not read. What must not happen is a decode to another size.
            if (image.empty())
                continue;
            ++decoded;
            EXPECT_TRUE(has_size(image, c)) << "mutation " << i << ": checked " << c.width << " x " << c.height << ", decoded "
                                            << image.cols << " x " << image.rows;
        }
    }
    EXPECT_GT(decoded, 1000); // the damage leaves many files whole enough to decode
}

TEST(ImageCheck, RadianceHdrItAcceptsReadsToTheEndWithoutLeavingAFileOpen)
{
    // For Radiance HDR the demand is stricter than in the test before: the check walks the pixels,
    // so what it accepts has to decode in full.
    for (auto const& name : {"Radiance HDR run-length", "Radiance HDR flat", "Radiance HDR narrow"}) {
        SCOPED_TRACE(name);
        std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(name)));
        for (int i = 0; i < 1000; ++i) {
            byte_vector const file = mutated(sample_named(name).file, rng);
            image_check const c = check(file);
            if (!c)
                continue;
            // Read by path rather than from memory, as the point is whether the decoder closes the
            // file it opened.
            temporary_file const f(file);
            auto const before = open_descriptors();
            cv::Mat image;
            try {
                quiet_stderr const quiet;
                image = cv::imread(f.path, cv::IMREAD_COLOR);
            } catch (cv::Exception const& e) {
                // Fails the test but goes on; the expectations below then fail too, as the image
                // is still empty.
                ADD_FAILURE() << "mutation " << i << ": " << e.what();
            }
            EXPECT_FALSE(image.empty()) << "mutation " << i;
            EXPECT_TRUE(has_size(image, c)) << "mutation " << i;
            // Listed after quiet_stderr is gone and with the temporary file already closed, so any
            // difference is a descriptor the decoder left open.
            EXPECT_EQ(open_descriptors(), before) << "mutation " << i;
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Files with ordinary metadata (the bounds on metadata are rows of the bounds table)

// A PNG as image editors write it: an ICC profile of a few hundred KB, XMP, text, EXIF.
byte_vector png_with_metadata()
{
    // A fixed seed, so that the profile and its compressed size are the same on every run.
    std::mt19937 rng(7);
    byte_vector profile(400'000);
    for (auto& b : profile)
        b = static_cast<unsigned char>(rng() % 16); // compresses about 2:1, as real profiles do
    // A display profile's header (length, version, class, colour spaces, D50 illuminant), no tags.
    std::fill_n(profile.begin(), 132, 0);
    // Written after the clearing above, which would wipe it. The first field is the profile's own
    // length, which has to match the vector's; the version at byte 8 is 2.1.
    put_be(profile, 0, profile.size(), 4), put_be(profile, 8, 0x02100000, 4);
    std::copy_n("mntrRGB XYZ ", 12, profile.begin() + 12);
    std::copy_n("acsp", 4, profile.begin() + 36);
    // The D50 white point as 16.16 fixed-point numbers: 0xf6d6 / 65536 is about 0.9642, 0x10000 is
    // 1 and 0xd32d / 65536 is about 0.8249.
    put_be(profile, 68, 0xf6d6, 4), put_be(profile, 72, 0x10000, 4), put_be(profile, 76, 0xd32d, 4);
    byte_vector const profile_stream = deflated(profile);
    std::string const xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + std::string(100'000, ' ') + "</x:xmpmeta>";
    byte_vector exif = exif_descriptions(1, 40, 0);
    // The lengths passed with the literals keep their NUL bytes: after the iCCP name come a NUL
    // and compression method 0, and after the iTXt keyword a NUL, two zero bytes for uncompressed
    // text, and two empty strings, 17 + 5 = 22 bytes.
    return png_with(sample_named("PNG").file,
                    {png_chunk("iCCP", joined({bytes_of(std::string_view("sRGB\0\0", 6)), profile_stream})),
                     png_chunk("iTXt", joined({bytes_of(std::string_view("XML:com.adobe.xmp\0\0\0\0\0", 22)), bytes_of(xmp)})),
                     png_chunk("zTXt", joined({bytes_of(std::string_view("Comment\0\0", 9)), deflated_zeros(2000)})),
                     png_chunk("tEXt", bytes_of(std::string_view("Software\0editor", 15))), png_chunk("eXIf", exif)});
}

TEST(ImageCheck, AcceptsWhatCommonEncodersWriteWithOrdinaryMetadata)
{
    std::vector<sample> files{{"PNG with profile, XMP, text and EXIF", image_codec::png, png_with_metadata()}};
    // 257 x 70 leaves a short last block for the compressions that work on 16 or 32 lines at a
    // time: 70 = 4 * 16 + 6 = 2 * 32 + 6.
    cv::Mat const floats = pattern(257, 70, CV_32FC3);
    for (int compression = 0; compression <= 9; ++compression)
        for (int type : {cv::IMWRITE_EXR_TYPE_HALF, cv::IMWRITE_EXR_TYPE_FLOAT})
            files.push_back({"OpenEXR compression " + std::to_string(compression) + (type == cv::IMWRITE_EXR_TYPE_HALF ? " half" : " float"),
                             image_codec::openexr, encode(".exr", floats, {cv::IMWRITE_EXR_COMPRESSION, compression, cv::IMWRITE_EXR_TYPE, type})});
    // Noise of many values makes long Huffman codes, as renders do.
    cv::Mat noise(64, 4096, CV_32FC3);
    cv::randn(noise, 0, 1000);
    // Compression 4 is PIZ, and 9 on the next line is DWAB; the loop above already covers both, on
    // the smoother pattern.
    files.push_back({"OpenEXR PIZ of noise", image_codec::openexr, encode(".exr", noise, {cv::IMWRITE_EXR_COMPRESSION, 4})});
    files.push_back({"OpenEXR DWAB of noise", image_codec::openexr, encode(".exr", noise, {cv::IMWRITE_EXR_COMPRESSION, 9})});
    for (auto const& f : files) {
        SCOPED_TRACE(f.name);
        image_check const c = check(f.file);
        ASSERT_TRUE(c) << c.refusal;
        EXPECT_EQ(c.codec, f.codec);
        temporary_file const t(f.file);
        cv::Mat const read = cv::imread(t.path, cv::IMREAD_COLOR);
        ASSERT_FALSE(read.empty());
        // An OpenEXR image is not decoded from memory here, so for it the comparison below is
        // trivially met and the test rests on the check and on imread giving an image.
        cv::Mat const decoded = f.codec == image_codec::openexr ? read : decode(f.file);
        EXPECT_EQ(cv::norm(read, decoded, cv::NORM_INF), 0);
    }
}

// The TIFF compressions the check takes (each the linked libtiff decodes, but old-style JPEG), and
// strips as libtiff reads them. (Its bounds are rows of the bounds table.)
TEST(ImageCheck, TakesTheTiffCompressionsLibtiffDecodesAndStripsAsItReadsThem)
{
    using tags = std::vector<std::array<std::uint64_t, 3>>;
    // The tags of a grey 8-bit TIFF, with those in `more` added. A tag given there first removes
    // the default of the same number, so that none is in the directory twice; the strips' offsets
    // and byte counts come from tiff_of_pieces.
    auto const grey = [](std::uint64_t width, std::uint64_t height, std::uint64_t compression, tags more = {}) {
        tags t{{256, 4, width}, {257, 4, height}, {258, 3, 8}, {259, 3, compression}, {262, 3, 1}};
        for (auto const& m : more) {
            std::erase_if(t, [&](auto const& e) { return e[0] == m[0]; });
            t.push_back(m);
        }
        return t;
    };
    // 16 bytes for a strip. The rows with explicit byte counts relate to this number: 17 is one
    // byte too many, 0 is none.
    byte_vector const some(16, 0x80);
    struct row {
        std::string name;
        byte_vector file;
        std::string refusal; // empty: accepted
    };
    // The number after the tags is that of the strips, which follows from rows a strip (278): 5
    // rows make 2 strips of 3, 3 of 2 or 5 of 1. LZW data starts with the 9-bit clear code 256:
    // bytes 80 00 with the high bit first, 00 01 in the old style. Fill order 2 (tag 266) reverses
    // the bits of a byte, so 00 80 there is the old style.
    std::vector<row> const rows{
        {"SGILog", tiff_of_pieces(grey(7, 5, 34676, {{262, 3, 32844}}), 1, some), ""},
        {"LERC", tiff_of_pieces(grey(7, 5, 34887), 1, some), ""},
        {"JBIG", tiff_of_pieces(grey(7, 5, 34661, {{258, 3, 1}}), 1, jbig_header(1, 7, 5)), ""},
        {"PixarLog", tiff_of_pieces(grey(7, 5, 32909), 1, some), ""},
        {"CCITT run lengths, word-aligned", tiff_of_pieces(grey(7, 5, 32771, {{258, 3, 1}}), 1, some), ""},
        {"old-style JPEG", tiff_of_pieces(grey(7, 5, 6), 1, some), "its TIFF header declares compression 6, which the module does not decode"},
        {"JPEG 2000, which libtiff does not decode", tiff_of_pieces(grey(7, 5, 34712), 1, some),
         "its TIFF header declares compression 34712, which the module does not decode"},
        {"JBIG in two strips", tiff_of_pieces(grey(7, 5, 34661, {{258, 3, 1}, {278, 4, 3}}), 2, jbig_header(1, 7, 3)),
         "its TIFF header declares JBIG data in more than one strip"},
        {"LZW", tiff_of_pieces(grey(7, 5, 5), 1, byte_vector{0x80, 0x00, 0x01}), ""},
        {"old-style LZW", tiff_of_pieces(grey(7, 5, 5), 1, byte_vector{0x00, 0x01, 0x80}),
         "its TIFF strips hold old-style LZW codes, which the module does not decode"},
        {"old-style LZW, bits reversed", tiff_of_pieces(grey(7, 5, 5, {{266, 3, 2}}), 1, byte_vector{0x00, 0x80, 0x01}),
         "its TIFF strips hold old-style LZW codes, which the module does not decode"},
        {"LZW, bits reversed", tiff_of_pieces(grey(7, 5, 5, {{266, 3, 2}}), 1, byte_vector{0x00, 0x01, 0x80}), ""},
        {"a strip to the file's end", tiff_of_pieces(grey(7, 5, 32773), 1, some), ""},
        {"a strip one byte beyond the file's end", tiff_of_pieces(grey(7, 5, 32773), 1, some, {17}),
         "its TIFF header declares strip 0 beyond the file's end"},
        {"a strip of no bytes", tiff_of_pieces(grey(7, 5, 32773, {{278, 4, 2}}), 3, some, {16, 0, 16}),
         "its TIFF header declares strip 1 of no bytes"},
        {"a compressed strip whose byte count libtiff guesses from the file's size", tiff_of_pieces(grey(7, 5, 32773), 1, some, {0}),
         "its TIFF header declares byte counts its decoder would guess from the file's size"},
        {"strips and tiles", tiff_of_pieces(grey(7, 5, 32773, {{324, 4, 8}}), 1, some),
         "its TIFF header declares both strip and tile offsets"},
        {"fewer offsets than strips", tiff_of_pieces(grey(7, 5, 32773, {{278, 4, 1}}), 5, some, {}, 4),
         "its TIFF header has 4 offsets for 5 strips"},
    };
    for (auto const& r : rows) {
        image_check const c = check(r.file);
        // An accepted file has an empty refusal, so this one comparison covers the accepted rows
        // as well; these strips are not decoded here.
        EXPECT_EQ(c.refusal, r.refusal) << r.name;
    }
}

}  // namespace
