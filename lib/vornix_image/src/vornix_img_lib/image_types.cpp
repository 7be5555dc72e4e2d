/*
 * Holds the per-format property table and derives line sizes, buffer lengths and plane addresses
 * from it. Callers look up a code's type information, and the size functions combine it with a
 * width or height. Intermediate sizes are 64-bit and are narrowed to int by one shared clamp,
 * where 0 stands for a length that cannot be given. Building a view repeats the unclamped
 * calculation, because after clamping an oversized image looks the same as one whose length is 0.
 */
#include "vornix_img_lib/image_types.h"

#include <climits>
#include <cstdint>

namespace img {
namespace {

// Single bits, so that a table entry can combine them, as in mono | floating.
enum flag : unsigned {
    mono = 1,
    yuv = 2,
    floating = 4,
    hsv = 8,
    polarization = 16,
    pwl = 32,
};

// Builds a one-plane entry: plane_count keeps its default of 1 and the planes array stays at its
// defaults. wg and hg become the width and height granularity.
constexpr fourcc_type_info single(int bits, unsigned flags = 0, int wg = 1, int hg = 1)
{
    fourcc_type_info info;
    info.bits_per_pixel = bits;
    info.is_mono = flags & mono;
    info.is_yuv = flags & yuv;
    info.is_float = flags & floating;
    info.is_hsv = flags & hsv;
    info.is_polarization = flags & polarization;
    info.is_pwl = flags & pwl;
    info.width_granularity = wg;
    info.height_granularity = hg;
    return info;
}

// Adds the plane layout to an entry made by single(). From two planes on, line sizes come from
// these plane entries and no longer from the overall bits per pixel.
constexpr fourcc_type_info planar(fourcc_type_info info, int count, fourcc_plane_info p0, fourcc_plane_info p1,
                                  fourcc_plane_info p2 = {}, fourcc_plane_info p3 = {})
{
    info.plane_count = count;
    info.planes = {p0, p1, p2, p3};
    return info;
}

using enum img::fourcc;

} // namespace

fourcc_type_info get_fourcc_type_info(img::fourcc code) noexcept
{
    constexpr fourcc_plane_info y8{Y800, 8, 1, 1}, raw1{RAW1, 8, 1, 1}, raw1_half{RAW1, 8, 2, 2};
    constexpr fourcc_plane_info y16{Y16, 16, 1, 1}, raw2{RAW2, 16, 1, 1}, raw2_half{RAW2, 16, 2, 2};
    constexpr fourcc_plane_info monf{MONf, 32, 1, 1}, raw4{RAW4, 32, 1, 1};

    switch (code) {
    case none: {
        fourcc_type_info info;
        // Code 0 differs from an unknown code only in having no planes; its bits per pixel stay at
        // -1.
        info.plane_count = 0;
        return info;
    }
    case Y800:
    case RAW1: return single(8, mono);
    case Y10:
    case Y12:
    case Y16:
    case RAW2: return single(16, mono);
    case RAW3: return single(24, mono);
    case RAW4: return single(32, mono);
    case MONf:
    case RAWf: return single(32, mono | floating);
    case Y10P:
    // Four pixels of 10 bits fill 5 whole bytes, hence the granularity of 4. The 12-bit formats
    // below need only 2 pixels, which fill 3 bytes.
    case Y10p: return single(10, mono, 4);
    case Y12P:
    case Y1DP:
    case Y12p: return single(12, mono, 2);
    case BA81:
    case RGGB:
    case GRBG:
    case GBRG: return single(8);
    case BA10:
    case GB10:
    case BG10:
    case RG10:
    case BA12:
    case GB12:
    case BG12:
    case RG12:
    case BA16:
    case GB16:
    case BG16:
    case RG16: return single(16);
    case GBAP:
    case BGAP:
    case RGAP:
    case GRAP:
    case GBAp:
    case BGAp:
    case RGAp:
    case GRAp: return single(10, 0, 4);
    case GBCP:
    case BGCP:
    case RGCP:
    case GRCP:
    case GBDP:
    case BGDP:
    case RGDP:
    case GRDP:
    case GBCp:
    case BGCp:
    case RGCp:
    case GRCp: return single(12, 0, 2);
    case BAf0:
    case GBf0:
    case BGf0:
    case RGf0: return single(32, floating);
    case BGR3: return single(24);
    case BGR4: return single(32);
    case RGB6: return single(64);
    case HSV3: return single(24, hsv);
    case HSV4: return single(32, hsv);
    case YUY2:
    case UYVY: return single(16, yuv, 2);
    case Y411:
    case Y412: return single(12, yuv, 4);
    case I420:
    // The 12 bits are 8 for the full plane plus 8 / 4 for each of the two planes halved in both
    // directions.
    case YV12: return planar(single(12, yuv, 2, 2), 3, y8, raw1_half, raw1_half);
    case SGB6: return planar(single(12, yuv, 2, 2), 2, y8, raw2_half);
    case YU8p: return planar(single(24, yuv), 3, y8, raw1, raw1);
    case YUGp: return planar(single(48, yuv), 3, y16, raw2, raw2);
    case YUfp: return planar(single(96, yuv | floating), 3, monf, raw4, raw4);
    case P180:
    case P280: return single(8, polarization, 2, 2);
    case P116:
    case P216: return single(16, polarization, 2, 2);
    case P1CP:
    case P2CP:
    case P1Cp:
    case P2Cp: return single(12, polarization, 2, 2);
    case PPM1:
    case PPB1:
    case ADI1: return single(32, polarization);
    case PPM2:
    case PPB2:
    case ADI2:
    case ADC1: return single(64, polarization);
    case ADC2: return single(128, polarization);
    // The 8 bits are those of one plane. The buffer length still counts all four, so 640 x 480
    // takes 1228800 bytes.
    case ADp1: return planar(single(8, polarization), 4, raw1, raw1, raw1, raw1);
    case ADp2: return planar(single(16, polarization), 4, raw2, raw2, raw2, raw2);
    case PWL1: return single(12, pwl, 2);
    case PWL2:
    case PWL3: return single(16, pwl);
    // With 0 bits per pixel, line and buffer lengths come out as 0 whatever the size.
    case MJPG: return single(0);
    }
    return fourcc_type_info{};
}

namespace {

int clamp_to_int(std::int64_t value) noexcept
{
    return (value < 0 || value > INT_MAX) ? 0 : static_cast<int>(value);
}

std::int64_t line_bytes64(fourcc_type_info const& info, int plane, int width) noexcept
{
    // The plane index is used only from two planes on and must then be below plane_count, as the
    // array access is unchecked. Bits are multiplied before dividing: plane 1 of SGB6 at width 640
    // gives 16 * 640 / 2 / 8 = 640 bytes.
    if (info.plane_count >= 2) {
        auto const& p = info.planes[plane];
        return (std::int64_t(p.bits_per_pixel) * width) / p.x_divisor / 8;
    }
    return (std::int64_t(info.bits_per_pixel) * width) / 8;
}

// The packed length before the range check; negative for unknown codes and negative sizes.
std::int64_t buffer_length64(img::fourcc code, img::dim size) noexcept
{
    // Widened first so that the products below are not formed in int. The three codes in the
    // branch have smaller planes after the first: 6 x 4 gives 24 + 2 * (24 / 4) = 36 bytes.
    std::int64_t const w = size.width, h = size.height;
    if (code == I420 || code == YV12 || code == SGB6)
        return w * h + 2 * ((w * h) / 4);
    auto const info = get_fourcc_type_info(code);
    // Counts every plane as large as plane 0, which holds for the planar codes that get here. A
    // new format with subsampled planes needs the branch above.
    return h * line_bytes64(info, 0, size.width) * info.plane_count;
}

} // namespace

int calc_line_bytes(fourcc_type_info const& info, int plane, int width) noexcept
{
    return clamp_to_int(line_bytes64(info, plane, width));
}

int calc_plane_lines(fourcc_type_info const& info, int plane, int height) noexcept
{
    // Rounds down: a plane with divisor 2 has 2 lines at height 5.
    return info.plane_count >= 2 ? height / info.planes[plane].y_divisor : height;
}

int calc_minimum_buffer_length(img_type const& type) noexcept
{
    return clamp_to_int(buffer_length64(type.fourcc, type.dim));
}

img_type make_img_type(img::fourcc code, img::dim size) noexcept
{
    // The inner type's length of 0 is a placeholder, since the calculation reads only code and
    // size.
    return img_type{code, size, calc_minimum_buffer_length(img_type{code, size, 0})};
}

img_descriptor make_img_desc_from_linear_memory(img_type const& type, void* data) noexcept
{
    img_descriptor desc;
    desc.fourcc = type.fourcc;
    desc.dim = type.dim;
    desc.buffer_length = type.buffer_length;
    // Tests the unclamped length, because type.buffer_length is 0 both for an oversized image and
    // for valid cases such as MJPG, which still get plane 0.
    if (buffer_length64(type.fourcc, type.dim) > INT_MAX) {
        desc.buffer_length = 0; // unusable size: leave every plane empty
        return desc;
    }

    auto const info = get_fourcc_type_info(type.fourcc);
    auto* cursor = static_cast<std::uint8_t*>(data);
    // Also covers code 0 with its plane count of 0, so plane 0 receives the data pointer there
    // too, with pitch 0.
    if (info.plane_count < 2) {
        desc.planes[0] = {cursor, calc_line_bytes(info, 0, type.dim.width)};
        return desc;
    }
    for (int i = 0; i < info.plane_count; ++i) {
        int const line = calc_line_bytes(info, i, type.dim.width);
        desc.planes[i] = {cursor, line};
        // A negative height would move the cursor backwards, so it is left in place. Dividing last
        // keeps half lines: I420 at 6 x 5 advances 3 * 5 / 2 = 7 bytes per small plane, matching
        // the 7 counted in the buffer length.
        if (type.dim.height > 0)
            cursor += (std::int64_t(line) * type.dim.height) / info.planes[i].y_divisor;
    }
    return desc;
}

} // namespace img
