#pragma once

// One small file of every format the module decodes in every kind of pixels the format holds
// (grey, grey with alpha, colour, colour with alpha, CMYK; 1, 8, 16 and 32 bits), with the 8-bit
// BGR image a frame of it must show. The codecs write most of them; the kinds they do not write
// are written here by hand. The expected image is what the codecs decode in colour: from the file
// itself where its decoder honours that request, and where it does not (a grey PFM comes back
// grey; a PAM with alpha comes back with most of each row unwritten), from the same samples
// written as a file of the same format that it decodes in colour.

#include "virtual_camera/generator/image_test_files.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace image_kinds {

using bytes = std::vector<unsigned char>;
using VirtualCamera::image_test_files::append_be;
using VirtualCamera::image_test_files::append_le;
using VirtualCamera::image_test_files::codestream_of;
using VirtualCamera::image_test_files::deflated;
using VirtualCamera::image_test_files::encode;

struct kind {
    std::string name;
    bytes file;
    // The 8-bit BGR image its frame shows; empty where the codecs decode no image from it, or none
    // that the module can be certain of (the module then refuses the file).
    cv::Mat expected;
};

// The size of every image but the quarter-turned ones: not square, so that a swap shows.
inline constexpr int width = 64;
inline constexpr int height = 48;

// The samples of a grey-and-alpha image (CV_8UC2 or CV_16UC2), row after row; 16-bit ones in the
// byte order asked for.
inline bytes samples_of(cv::Mat const& image, bool big_endian)
{
    bytes out;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols * image.channels(); ++x) {
            if (image.depth() == CV_8U) {
                out.push_back(image.ptr<unsigned char>(y)[x]);
                continue;
            }
            unsigned const value = image.ptr<std::uint16_t>(y)[x];
            big_endian ? append_be(out, value, 2) : append_le(out, value, 2);
        }
    return out;
}

// A PNG of grey and alpha (colour type 4), which the codecs do not write: its rows unfiltered, in
// one zlib stream.
inline bytes png_grey_alpha(cv::Mat const& image)
{
    bytes raw;
    bytes const samples = samples_of(image, true);
    std::size_t const row = samples.size() / static_cast<std::size_t>(image.rows);
    for (int y = 0; y < image.rows; ++y) {
        raw.push_back(0); // no filter
        raw.insert(raw.end(), samples.begin() + static_cast<std::ptrdiff_t>(row * y),
            samples.begin() + static_cast<std::ptrdiff_t>(row * (y + 1)));
    }
    bytes header;
    append_be(header, static_cast<std::uint32_t>(image.cols), 4);
    append_be(header, static_cast<std::uint32_t>(image.rows), 4);
    header.insert(header.end(), {static_cast<unsigned char>(image.elemSize1() * 8), 4, 0, 0, 0});
    using VirtualCamera::image_test_files::png_chunk;
    return VirtualCamera::image_test_files::joined(
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, png_chunk("IHDR", header), png_chunk("IDAT", deflated(raw)), png_chunk("IEND", {})});
}

// An uncompressed little-endian TIFF of one strip, grey (CV_8UC1, CV_16UC1) or grey with alpha
// (CV_8UC2, CV_16UC2, which the codecs do not write), with an orientation tag.
inline bytes tiff_grey(cv::Mat const& image, unsigned orientation = 1)
{
    using VirtualCamera::image_test_files::tiff_entry;
    bytes const samples = samples_of(image, false);
    auto const channels = static_cast<std::uint64_t>(image.channels());
    std::uint64_t const bits = image.elemSize1() * 8;
    std::vector<tiff_entry> entries{{256, 4, {static_cast<std::uint64_t>(image.cols)}}, {257, 4, {static_cast<std::uint64_t>(image.rows)}},
        {258, 3, std::vector<std::uint64_t>(channels, bits)}, {259, 3, {1}}, {262, 3, {1}},
        {273, 4, {VirtualCamera::image_test_files::tiff_pixels_at}}, {274, 3, {orientation}}, {277, 3, {channels}},
        {278, 4, {static_cast<std::uint64_t>(image.rows)}}, {279, 4, {samples.size()}}, {284, 3, {1}}};
    if (channels == 2)
        entries.push_back({338, 3, {2}}); // unassociated alpha
    return VirtualCamera::image_test_files::tiff_of_entries(entries, samples);
}

// A PAM of grey and alpha (the codecs write no such PAM), 8 or 16 bits.
inline bytes pam_grey_alpha(cv::Mat const& image)
{
    std::string const header = "P7\nWIDTH " + std::to_string(image.cols) + "\nHEIGHT " + std::to_string(image.rows) +
        "\nDEPTH 2\nMAXVAL " + (image.depth() == CV_8U ? "255" : "65535") + "\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
    bytes out(header.begin(), header.end());
    bytes const samples = samples_of(image, true);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// A baseline JPEG of four components (CMYK, which the codecs do not write), width x height, each
// component one value: every block is its DC value alone (quantised by 1, so a sample is 128 plus
// an eighth of it).
inline bytes jpeg_cmyk(std::array<int, 4> const& dc)
{
    bytes out{0xff, 0xd8, 0xff, 0xdb, 0x00, 0x43, 0x00};
    out.insert(out.end(), 64, 1);
    out.insert(out.end(), {0xff, 0xc0, 0x00, 0x14, 8});
    append_be(out, height, 2);
    append_be(out, width, 2);
    out.push_back(4);
    for (unsigned char c = 1; c <= 4; ++c)
        out.insert(out.end(), {c, 0x11, 0});
    // DC: category 0 as "0", category 8 as "10"; AC: only the end of block, as "0".
    bytes const dc_table{0xff, 0xc4, 0x00, 0x15, 0x00, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x08};
    bytes const ac_table{0xff, 0xc4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    out.insert(out.end(), dc_table.begin(), dc_table.end());
    out.insert(out.end(), ac_table.begin(), ac_table.end());
    out.insert(out.end(), {0xff, 0xda, 0x00, 0x0e, 4, 1, 0x00, 2, 0x00, 3, 0x00, 4, 0x00, 0, 63, 0});
    unsigned accumulator = 0;
    int held = 0;
    auto const put_bits = [&](unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            accumulator = (accumulator << 1) | ((value >> i) & 1u);
            if (++held == 8) {
                out.push_back(static_cast<unsigned char>(accumulator));
                if (accumulator == 0xff)
                    out.push_back(0); // stuffed
                accumulator = 0;
                held = 0;
            }
        }
    };
    for (int block = 0; block < (width / 8) * (height / 8); ++block)
        for (int const value : dc) {
            if (block == 0) {
                // Category 8: 128 to 255, or -255 to -128 written as value + 255.
                put_bits(0b10, 2);
                put_bits(static_cast<unsigned>(value < 0 ? value + 255 : value), 8);
            } else {
                put_bits(0b0, 1); // the same DC value again
            }
            put_bits(0b0, 1); // end of block
        }
    while (held != 0)
        put_bits(1, 1);
    out.insert(out.end(), {0xff, 0xd9});
    return out;
}

// A JPEG with EXIF data that asks for a quarter turn (orientation 6) before its first segment.
inline bytes with_exif_quarter_turn(bytes jpeg)
{
    bytes const exif{0xff, 0xe1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
        0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
    return jpeg;
}

// Pixels of `type`, the same every run: noise over the range of its depth (0 to 1.5 for floats,
// over the 8-bit range once decoded).
inline cv::Mat pixels(int type, int rows = height, int cols = width)
{
    cv::Mat image(rows, cols, type);
    cv::RNG random(static_cast<std::uint64_t>(type) * 7919 + 17);
    double const top = CV_MAT_DEPTH(type) == CV_32F ? 1.5 : CV_MAT_DEPTH(type) == CV_16U ? 65536.0 : 256.0;
    random.fill(image, cv::RNG::UNIFORM, 0.0, top);
    return image;
}

// The grey floats of a PFM, chosen to show how they become bytes: below 0, halves (the colour path
// rounds them to even), fractions, and above 255.
inline cv::Mat pfm_grey_pixels()
{
    cv::Mat image(height, width, CV_32FC1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<float>(y, x) = static_cast<float>(y * width + x) * 0.25f - 10.0f;
    return image;
}

inline cv::Mat decoded_in_colour(bytes const& file)
{
    return file.empty() ? cv::Mat() : cv::imdecode(file, cv::IMREAD_COLOR);
}

// Every kind, each file with its expected image. Uses the codecs of the calling process.
inline std::vector<kind> all_kinds()
{
    std::vector<kind> kinds;
    // `same_pixels`: a file of the same samples that the codecs decode honouring the request for
    // colour, where the file itself is not one.
    auto const add = [&](std::string name, bytes file, bytes const& same_pixels = {}) {
        cv::Mat expected = decoded_in_colour(same_pixels.empty() ? file : same_pixels);
        kinds.push_back({std::move(name), std::move(file), std::move(expected)});
    };
    std::vector<int> const pam_grey{cv::IMWRITE_PAM_TUPLETYPE, cv::IMWRITE_PAM_FORMAT_GRAYSCALE};
    std::vector<int> const pam_colour{cv::IMWRITE_PAM_TUPLETYPE, cv::IMWRITE_PAM_FORMAT_RGB};
    std::vector<int> const pam_alpha{cv::IMWRITE_PAM_TUPLETYPE, cv::IMWRITE_PAM_FORMAT_RGB_ALPHA};
    std::vector<int> const exr_half{cv::IMWRITE_EXR_TYPE, cv::IMWRITE_EXR_TYPE_HALF};

    add("BMP grey 8-bit", encode(".bmp", pixels(CV_8UC1)));
    add("BMP colour 8-bit", encode(".bmp", pixels(CV_8UC3)));
    add("BMP colour and alpha 8-bit", encode(".bmp", pixels(CV_8UC4)));

    add("PNG grey 8-bit", encode(".png", pixels(CV_8UC1)));
    add("PNG grey 16-bit", encode(".png", pixels(CV_16UC1)));
    add("PNG grey and alpha 8-bit", png_grey_alpha(pixels(CV_8UC2)));
    add("PNG grey and alpha 16-bit", png_grey_alpha(pixels(CV_16UC2)));
    add("PNG colour 8-bit", encode(".png", pixels(CV_8UC3)));
    add("PNG colour 16-bit", encode(".png", pixels(CV_16UC3)));
    add("PNG colour and alpha 8-bit", encode(".png", pixels(CV_8UC4)));
    add("PNG colour and alpha 16-bit", encode(".png", pixels(CV_16UC4)));

    add("JPEG grey", encode(".jpg", pixels(CV_8UC1)));
    add("JPEG colour", encode(".jpg", pixels(CV_8UC3)));
    add("JPEG CMYK", jpeg_cmyk({150, -200, 255, -128}));
    add("JPEG colour, EXIF quarter turn", with_exif_quarter_turn(encode(".jpg", pixels(CV_8UC3))));

    add("JPEG 2000 grey 8-bit", encode(".jp2", pixels(CV_8UC1)));
    add("JPEG 2000 grey 16-bit", encode(".jp2", pixels(CV_16UC1)));
    add("JPEG 2000 colour 8-bit", encode(".jp2", pixels(CV_8UC3)));
    add("JPEG 2000 colour 16-bit", encode(".jp2", pixels(CV_16UC3)));
    add("JPEG 2000 colour and alpha 8-bit", encode(".jp2", pixels(CV_8UC4)));
    add("JPEG 2000 colour and alpha 16-bit", encode(".jp2", pixels(CV_16UC4)));
    add("JPEG 2000 codestream grey", codestream_of(encode(".jp2", pixels(CV_8UC1))));
    add("JPEG 2000 codestream colour", codestream_of(encode(".jp2", pixels(CV_8UC3))));

    add("TIFF grey 8-bit", encode(".tif", pixels(CV_8UC1)));
    add("TIFF grey 16-bit", encode(".tif", pixels(CV_16UC1)));
    add("TIFF grey 32-bit float", encode(".tif", pixels(CV_32FC1)));
    add("TIFF grey and alpha 8-bit", tiff_grey(pixels(CV_8UC2)));
    add("TIFF grey and alpha 16-bit", tiff_grey(pixels(CV_16UC2)));
    add("TIFF colour 8-bit", encode(".tif", pixels(CV_8UC3)));
    add("TIFF colour 16-bit", encode(".tif", pixels(CV_16UC3)));
    add("TIFF colour 32-bit float", encode(".tif", pixels(CV_32FC3), {cv::IMWRITE_TIFF_COMPRESSION, 1}));
    add("TIFF colour and alpha 8-bit", encode(".tif", pixels(CV_8UC4)));
    add("TIFF colour and alpha 16-bit", encode(".tif", pixels(CV_16UC4)));
    add("TIFF grey, quarter turn", tiff_grey(pixels(CV_8UC1), 6));

    add("WebP colour", encode(".webp", pixels(CV_8UC3)));
    add("WebP colour and alpha", encode(".webp", pixels(CV_8UC4), {cv::IMWRITE_WEBP_QUALITY, 101}));

    add("OpenEXR grey 32-bit float", encode(".exr", pixels(CV_32FC1)));
    add("OpenEXR grey 16-bit float", encode(".exr", pixels(CV_32FC1), exr_half));
    add("OpenEXR colour 32-bit float", encode(".exr", pixels(CV_32FC3)));
    add("OpenEXR colour 16-bit float", encode(".exr", pixels(CV_32FC3), exr_half));
    add("OpenEXR colour and alpha 32-bit float", encode(".exr", pixels(CV_32FC4)));

    add("Radiance HDR colour", encode(".hdr", pixels(CV_32FC3)));

    add("PBM", encode(".pbm", pixels(CV_8UC1)));
    add("PGM 8-bit", encode(".pgm", pixels(CV_8UC1)));
    add("PGM 16-bit", encode(".pgm", pixels(CV_16UC1)));
    add("PPM 8-bit", encode(".ppm", pixels(CV_8UC3)));
    add("PPM 16-bit", encode(".ppm", pixels(CV_16UC3)));
    add("PAM grey 8-bit", encode(".pam", pixels(CV_8UC1), pam_grey));
    add("PAM grey 16-bit", encode(".pam", pixels(CV_16UC1), pam_grey));
    add("PAM colour 8-bit", encode(".pam", pixels(CV_8UC3), pam_colour));
    add("PAM colour 16-bit", encode(".pam", pixels(CV_16UC3), pam_colour));
    // Asked for colour, the PAM decoder writes only part of each row of these: the same samples
    // without alpha tell the image.
    for (int const depth : {CV_8U, CV_16U}) {
        char const* const bits = depth == CV_8U ? " 8-bit" : " 16-bit";
        cv::Mat const grey_alpha = pixels(CV_MAKETYPE(depth, 2));
        cv::Mat grey;
        cv::extractChannel(grey_alpha, grey, 0);
        add(std::string("PAM grey and alpha") + bits, pam_grey_alpha(grey_alpha), encode(".pam", grey, pam_grey));
        cv::Mat const colour_alpha = pixels(CV_MAKETYPE(depth, 4));
        std::vector<cv::Mat> planes;
        cv::split(colour_alpha, planes);
        planes.pop_back(); // the samples in the file's order, alpha left out
        cv::Mat colour;
        cv::merge(planes, colour);
        add(std::string("PAM colour and alpha") + bits, encode(".pam", colour_alpha, pam_alpha),
            encode(".pam", colour, pam_colour));
    }

    {
        // One sample a pixel that its tuple type calls RGB: asked for colour, the decoder reads three
        // times a row's samples, past the end of its row buffer on a wide image (the codecs of this
        // process are not asked: they would crash). Refused.
        std::string const header = "P7\nWIDTH 1000000\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
        bytes file(header.begin(), header.end());
        file.resize(file.size() + 1000000, 0x80);
        kinds.push_back({"PAM grey that its tuple type calls RGB", std::move(file), cv::Mat()});
    }

    add("PFM colour", encode(".pfm", pixels(CV_32FC3)));
    {
        // The grey PFM decodes grey even when asked for colour: its expected image is the same
        // floats written as a colour PFM, decoded in colour.
        cv::Mat const grey = pfm_grey_pixels();
        cv::Mat colour;
        cv::merge(std::vector<cv::Mat>{grey, grey, grey}, colour);
        add("PFM grey", encode(".pfm", grey), encode(".pfm", colour));
    }

    add("Sun raster grey 8-bit", encode(".ras", pixels(CV_8UC1)));
    add("Sun raster colour 8-bit", encode(".ras", pixels(CV_8UC3)));
    return kinds;
}

} // namespace image_kinds
