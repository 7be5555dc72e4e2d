/*
 * Turns pixel format codes, sizes, image types and views into display text. The code lookup is one
 * switch that returns views of string literals, so it allocates nothing and the result never
 * dangles. The string builders stack on each other: the view text starts with the type text, which
 * in turn contains the size text, so a change to an inner format shows up in the outer ones.
 * Numbers go through one shared helper that appends to the string being built.
 */
#include "vornix_img_lib/image_to_string.h"

#include <array>
#include <charconv>

namespace img {

std::string_view to_string_view(img::fourcc code) noexcept
{
    using enum img::fourcc;
    switch (code) {
    case none: return "NULL";
    case Y10: return "Mono10";
    case Y12: return "Mono12";
    case Y16: return "Mono16";
    case Y800: return "Mono8";
    // The letters of a code do not spell out the layout it is shown with: BA10 reads GRBG10, BA81
    // reads BGGR8 and RGB6 reads BGRA64. Take the name from this table and do not derive it from
    // the code.
    case BA10: return "GRBG10";
    case GB10: return "GBRG10";
    case BG10: return "BGGR10";
    case RG10: return "RGGB10";
    case I420: return "YUV420_YUV_planar";
    case P180: return "Polarization Mono8 90 45 135 0";
    case P280: return "Polarization Bayer8 90 45 135 0";
    case BAf0: return "GRBGFloat";
    case GBf0: return "GBRGFloat";
    case BGf0: return "BGGRFloat";
    case RGf0: return "RGGBFloat";
    case Y411: return "YUV411_8_UYYVYY";
    case BA81: return "BGGR8";
    case PPB1: return "Polarization Packed8 Bayer BG";
    case ADC1: return "Polarization ADI RGB8";
    case ADI1: return "Polarization ADI Mono8";
    case PWL1: return "PWL RGGB 12-bit mipi-packed";
    case PPM1: return "Polarization Packed8";
    case RAW1: return "Raw8";
    case ADp1: return "Polarization ADI Mono8 planar";
    case Y412: return "YUV411_8_YYUYYV";
    case BA12: return "GRBG12";
    case GB12: return "GBRG12";
    case BG12: return "BGGR12";
    case RG12: return "RGGB12";
    case YV12: return "YUV420_YVU_planar";
    case PPB2: return "Polarization Packed16 Bayer BG";
    case ADC2: return "Polarization ADI RGB16";
    case ADI2: return "Polarization ADI Mono16";
    case PWL2: return "PWL RGGB 16-bit, lowest 12-bit data";
    case PPM2: return "Polarization Packed16";
    case RAW2: return "Raw16";
    case YUY2: return "YUV422_8_YUYV";
    case ADp2: return "Polarization ADI Mono16 planar";
    case PWL3: return "PWL RGGB 16-bit, highest 12-bit data";
    case BGR3: return "BGR24";
    case HSV3: return "HSV24";
    case RAW3: return "Raw24";
    case BGR4: return "BGRA32";
    case HSV4: return "HSVx32";
    case RAW4: return "Raw32";
    case P116: return "Polarization Mono16 90 45 135 0";
    case P216: return "Polarization Bayer16 90 45 135 0";
    case BA16: return "GRBG16";
    case GB16: return "GBRG16";
    case BG16: return "BGGR16";
    case RG16: return "RGGB16";
    case RGB6: return "BGRA64";
    case SGB6: return "YUV420_YVU_semiplanar";
    case RGGB: return "RGGB8";
    case GRBG: return "GRBG8";
    case MJPG: return "MJPG";
    case GBRG: return "GBRG8";
    // Packing cannot be read off the last letter alone. Y10P is the MIPI layout, but Y12P is the
    // plain packed one and the 12-bit MIPI code is Y1DP. Upper and lower case p are different
    // codes with different names.
    case Y10P: return "MONO10_MIPI_PACKED";
    case Y12P: return "MONO12_PACKED";
    case GBAP: return "GBRG10_MIPI_PACKED";
    case BGAP: return "BGGR10_MIPI_PACKED";
    case RGAP: return "RGGB10_MIPI_PACKED";
    case GRAP: return "GRBG10_MIPI_PACKED";
    case P1CP: return "Polarization Mono12 packed 90 45 135 0";
    case P2CP: return "Polarization Bayer12 packed 90 45 135 0";
    case GBCP: return "GBRG12_PACKED";
    case BGCP: return "BGGR12_PACKED";
    case RGCP: return "RGGB12_PACKED";
    case GRCP: return "GRBG12_PACKED";
    case Y1DP: return "MONO12_MIPI_PACKED";
    case GBDP: return "GBRG12_MIPI_PACKED";
    case BGDP: return "BGGR12_MIPI_PACKED";
    case RGDP: return "RGGB12_MIPI_PACKED";
    case GRDP: return "GRBG12_MIPI_PACKED";
    case UYVY: return "YUV422_8_UYVY";
    case MONf: return "Mono float";
    case RAWf: return "RawFloat";
    case Y10p: return "MONO10_PACKED";
    case Y12p: return "MONO12_SPACKED";
    case YU8p: return "YUV8 planar";
    case GBAp: return "GBRG10_SPACKED";
    case BGAp: return "BGGR10_SPACKED";
    case RGAp: return "RGGB10_SPACKED";
    case GRAp: return "GRBG10_SPACKED";
    case P1Cp: return "Polarization Mono12 spacked 90 45 135 0";
    case P2Cp: return "Polarization Bayer12 spacked 90 45 135 0";
    case GBCp: return "GBRG12_SPACKED";
    case BGCp: return "BGGR12_SPACKED";
    case RGCp: return "RGGB12_SPACKED";
    case GRCp: return "GRBG12_SPACKED";
    case YUGp: return "YUV16 planar";
    case YUfp: return "YUV32 planar";
    }
    // The enum has a fixed 32-bit underlying type, so it can hold values that match no enumerator,
    // and those end up here. With no default label, compilers that check enum switches can report
    // an enumerator that lacks a case.
    return {};
}

} // namespace img

namespace img_lib {
namespace {

void append_int(std::string& out, int value)
{
    // The longest 32-bit value, -2147483648, takes 11 characters, so 16 leave room and the
    // conversion cannot run out of space.
    std::array<char, 16> digits;
    auto const result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    // std::to_chars writes no terminating zero, so the end of the digits is known only from
    // result.ptr.
    out.append(digits.data(), result.ptr);
}

} // namespace

std::string to_string(img::dim size)
{
    std::string text;
    append_int(text, size.width);
    text += '/';
    append_int(text, size.height);
    return text;
}

std::string to_string(img::img_type const& type)
{
    std::string text = "[";
    if (auto const name = img::to_string_view(type.fourcc); !name.empty()) {
        text += name;
    } else {
        // The first character sits in the lowest byte, so shifts of 0, 8, 16 and 24 bits give A,
        // B, C, D for "ABCD". Zero bytes are appended too, so the text can contain embedded zeros
        // and must be handled by its length, not as a C string.
        auto const code = img::to_uint(type.fourcc);
        for (int i = 0; i < 4; ++i)
            text += static_cast<char>((code >> (8 * i)) & 0xFF);
    }
    text += "] (";
    text += to_string(type.dim);
    text += ')';
    return text;
}

std::string to_string(img::img_descriptor const& desc)
{
    // Only the code and size of this rebuilt type reach the text. The packed length it calculates
    // is not printed, so it may differ from the view's length appended below.
    std::string text = to_string(img::make_img_type(desc.fourcc, desc.dim));
    text += " [";
    append_int(text, desc.buffer_length);
    text += ']';
    return text;
}

} // namespace img_lib
