// What a decoder hands back reaches a frame only as continuous 8-bit BGR of the size its header
// declares (or its quarter turn): converted as the codecs' own colour decodes would have made it,
// or refused with a reason. Each conversion is held against the codecs decoding the same pixels
// in colour.
#include "virtual_camera/generator/image_decode.h"
#include "virtual_camera/generator/image_decode_test_support.h"
#include "virtual_camera/generator/image_kinds_test_support.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using VirtualCamera::image_check;
using VirtualCamera::image_codec;

// Why two images differ, or nothing when they are the same 8-bit BGR image.
std::string difference(cv::Mat const& got, cv::Mat const& expected)
{
    if (got.type() != CV_8UC3)
        return "type " + cv::typeToString(got.type());
    if (got.size() != expected.size())
        return "size " + std::to_string(got.cols) + " x " + std::to_string(got.rows) + ", expected " +
            std::to_string(expected.cols) + " x " + std::to_string(expected.rows);
    double const most = cv::norm(got, expected, cv::NORM_INF);
    return most == 0 ? std::string() : "samples differ by up to " + std::to_string(most);
}

image_check checked(image_codec codec, int width, int height)
{
    return {codec, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
}

cv::Mat with_alpha(cv::Mat const& image)
{
    cv::Mat alpha(image.size(), CV_MAKETYPE(image.depth(), 1));
    cv::randu(alpha, 0, image.depth() == CV_8U ? 256 : 65536);
    cv::Mat out;
    cv::merge(std::vector<cv::Mat>{image, alpha}, out);
    return out;
}

// Decoded images of every kind a decoder may hand back, each with the bytes of a file of the same
// pixels that the codecs decode honouring the request for colour (their result is the image
// expected), or refused.
TEST(ImageDecodeKinds, ADecodedImageBecomesTheCodecsColourDecodeOfItsPixelsOrIsRefused)
{
    using image_kinds::encode;
    using image_kinds::pixels;
    cv::Mat const grey8 = pixels(CV_8UC1), grey16 = pixels(CV_16UC1);
    cv::Mat const colour8 = pixels(CV_8UC3), colour16 = pixels(CV_16UC3);
    cv::Mat const alpha8 = with_alpha(colour8), alpha16 = with_alpha(colour16);
    cv::Mat const pfm_grey = image_kinds::pfm_grey_pixels();
    cv::Mat pfm_colour;
    cv::merge(std::vector<cv::Mat>{pfm_grey, pfm_grey * 0.5, pfm_grey * 2.0}, pfm_colour);
    cv::Mat pfm_grey_as_colour;
    cv::merge(std::vector<cv::Mat>{pfm_grey, pfm_grey, pfm_grey}, pfm_grey_as_colour);
    cv::Mat const larger = pixels(CV_8UC3, 2 * image_kinds::height, 2 * image_kinds::width);
    cv::Mat const window = larger(cv::Rect(3, 5, image_kinds::width, image_kinds::height)); // not continuous
    cv::Mat turned;
    cv::transpose(colour8, turned);
    // PAM's samples as they stand in the file, as its decoder is asked for them.
    cv::Mat const grey_alpha16 = with_alpha(grey16);
    std::vector<int> const pam_grey{cv::IMWRITE_PAM_TUPLETYPE, cv::IMWRITE_PAM_FORMAT_GRAYSCALE};
    std::vector<int> const pam_rgb{cv::IMWRITE_PAM_TUPLETYPE, cv::IMWRITE_PAM_FORMAT_RGB};
    struct row {
        char const* what;
        cv::Mat decoded;
        image_codec codec;
        image_kinds::bytes same_pixels; // empty: refused
    };
    int const w = image_kinds::width, h = image_kinds::height;
    row const rows[] = {
        {"8-bit grey", grey8, image_codec::png, encode(".png", grey8)},
        {"16-bit grey", grey16, image_codec::png, encode(".png", grey16)},
        {"8-bit colour", colour8, image_codec::png, encode(".png", colour8)},
        {"16-bit colour", colour16, image_codec::png, encode(".png", colour16)},
        {"8-bit colour and alpha", alpha8, image_codec::png, encode(".png", alpha8)},
        {"16-bit colour and alpha", alpha16, image_codec::png, encode(".png", alpha16)},
        {"PFM grey floats", pfm_grey, image_codec::pfm, encode(".pfm", pfm_grey_as_colour)},
        {"PFM colour floats", pfm_colour, image_codec::pfm, encode(".pfm", pfm_colour)},
        {"PAM 16-bit grey and alpha", grey_alpha16, image_codec::pam, encode(".pam", grey16, pam_grey)},
        {"PAM 8-bit, three samples", colour8, image_codec::pam, encode(".pam", colour8, pam_rgb)},
        {"PAM 16-bit, four samples", alpha16, image_codec::pam, encode(".pam", colour16, pam_rgb)},
        {"8-bit colour, not continuous", window, image_codec::png, encode(".png", window)},
        {"8-bit colour, turned a quarter", turned, image_codec::jpeg, encode(".png", turned)},
        {"two channels", cv::Mat(h, w, CV_8UC2, cv::Scalar(1, 2)), image_codec::png, {}},
        {"8-bit signed", cv::Mat(h, w, CV_8SC3, cv::Scalar::all(1)), image_codec::tiff, {}},
        {"16-bit signed", cv::Mat(h, w, CV_16SC1, cv::Scalar::all(1)), image_codec::tiff, {}},
        {"32-bit integers", cv::Mat(h, w, CV_32SC3, cv::Scalar::all(1)), image_codec::tiff, {}},
        {"64-bit floats", cv::Mat(h, w, CV_64FC3, cv::Scalar::all(1)), image_codec::tiff, {}},
        {"floats of another decoder than PFM's", pixels(CV_32FC3), image_codec::openexr, {}},
        {"a row short", colour8.rowRange(0, h - 1), image_codec::png, {}},
        {"half as wide and high", cv::Mat(h / 2, w / 2, CV_8UC3, cv::Scalar::all(1)), image_codec::png, {}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        std::string why;
        cv::Mat const image = VirtualCamera::frame_image(r.decoded, checked(r.codec, w, h), why);
        if (r.same_pixels.empty()) {
            EXPECT_TRUE(image.empty());
            EXPECT_FALSE(why.empty());
            continue;
        }
        cv::Mat const expected = cv::imdecode(r.same_pixels, cv::IMREAD_COLOR);
        ASSERT_EQ(expected.type(), CV_8UC3) << "the codecs decode the same pixels in colour";
        EXPECT_EQ(difference(image, expected), "");
        EXPECT_TRUE(image.isContinuous());
        EXPECT_EQ(why, "");
    }
}

// A refusal says what the decoder gave and, for a size, what the header declared.
TEST(ImageDecodeKinds, ARefusalSaysWhatTheDecoderGave)
{
    std::string why;
    EXPECT_TRUE(VirtualCamera::frame_image(cv::Mat(10, 20, CV_8UC3), checked(image_codec::png, 20, 11), why).empty());
    EXPECT_EQ(why, "its decoder gave 20 x 10 pixels where its header declares 20 x 11");
    why.clear();
    EXPECT_TRUE(VirtualCamera::frame_image(cv::Mat(10, 20, CV_16SC1), checked(image_codec::tiff, 20, 10), why).empty());
    EXPECT_EQ(why, "its decoder gave CV_16SC1 pixels, which the module does not turn into 8-bit BGR");
}

// Every kind of file, decoded by the module: the continuous 8-bit BGR image of the size its
// header declares (or that size turned a quarter, where the file asks for it) that the codecs
// decode from it in colour, or refused with a reason where they decode none.
TEST(ImageDecodeKinds, EveryKindOfFileDecodesAsItsCheckedBGRImage)
{
    VirtualCamera::image_decode_testing::scratch const folder("qv9_decode_kinds_");
    auto const file = folder.path / "frame.png";
    for (auto const& kind : image_kinds::all_kinds()) {
        SCOPED_TRACE(kind.name);
        ASSERT_FALSE(kind.file.empty()) << "the file was not written";
        VirtualCamera::image_decode_testing::write_bytes(file, kind.file);
        std::string why;
        cv::Mat const image = VirtualCamera::decode_bgr(file, {}, &why);
        if (kind.expected.empty()) {
            EXPECT_TRUE(image.empty());
            EXPECT_NE(why, "");
            continue;
        }
        ASSERT_EQ(why, "");
        EXPECT_EQ(difference(image, kind.expected), "");
        EXPECT_TRUE(image.isContinuous());
        auto const check = VirtualCamera::check_image(kind.file);
        bool const turned = kind.name.find("quarter turn") != std::string::npos;
        EXPECT_EQ(static_cast<std::uint32_t>(image.cols), turned ? check.height : check.width);
        EXPECT_EQ(static_cast<std::uint32_t>(image.rows), turned ? check.width : check.height);
    }
}

} // namespace
