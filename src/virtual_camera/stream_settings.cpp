/*
 * Derives image layout, trailer size and frame timing from plain values, and checks single
 * settings against their bounds. The only shared data is a constant format table, which serves
 * both the listing and the format check. The calculations do not check their input against those
 * bounds; a computed frame rate can go on to frame_period_ns, which handles NaN.
 */
#include "virtual_camera/stream_settings.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace VirtualCamera {

namespace {

// The array length must match the list: a missing entry would be filled with 0, which would then
// pass as a supported format.
constexpr std::array<uint32_t, 44> pixel_formats{
    0x01080001, 0x01080009, 0x0108000B, 0x01080008, 0x0108000A, // Mono8, Bayer*8
    0x010A0046, 0x010A0058, 0x010A0052, 0x010A0056, 0x010A0054, // Mono10p, Bayer*10p
    0x010C0047, 0x010C0059, 0x010C0053, 0x010C0057, 0x010C0055, // Mono12p, Bayer*12p
    0x010C0006, 0x010C002B, 0x010C002D, 0x010C002A, 0x010C002C, // Mono12Packed, Bayer*12Packed
    0x01100007, 0x0110002F, 0x01100031, 0x0110002E, 0x01100030, // Mono16, Bayer*16
    0x02180015, 0x02200017, 0x02400051, // BGR8, BGRa8, BGRa16
    0x0210003B, 0x02100032, 0x020C005A, 0x020C003C, // YCbCr422_8, YUV422_8, YUV411_8_YYUYYV, YCbCr411_8_CbYYCrYY
    0x8108000A, 0x810C000B, 0x810C0010, 0x8110000C, // PolarizedMono8, 12p, 12Packed, 16
    0x8108000D, 0x810C000E, 0x810C0011, 0x8110000F, // PolarizedBayerBG8, 12p, 12Packed, 16
    0x82200100, 0x82400101, 0x82400102, 0x82800103, // PolarizedADIMono8, Mono16, RGB8, RGB16
};

// The float minimum that ignores a NaN operand.
float min_ignoring_nan(float a, float b) noexcept
{
    // Both operands are tested because std::min alone would return a NaN in first place. Two NaNs
    // still give NaN.
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return std::min(a, b);
}

} // namespace

img_full_size calc_img_full_size(img::dim dim, uint32_t pfnc, int alignment) noexcept
{
    // For 0x010C0047 this gives 0x0C, 12 bits. A width of 1001 then has 12012 / 8 = 1501 line
    // bytes, and alignment 4 makes the pitch 1504 with padding 3.
    uint64_t const bits_per_pixel = (pfnc >> 16) & 0xFFu;
    uint64_t const width = static_cast<uint64_t>(std::max(dim.width, 0));
    uint64_t const height = static_cast<uint64_t>(std::max(dim.height, 0));
    uint64_t const line_bytes = bits_per_pixel * width / 8;
    uint64_t pitch = line_bytes;
    // Testing the alignment first also keeps a zero out of the modulo.
    if (alignment > 0 && pitch % static_cast<uint64_t>(alignment) != 0)
        pitch += static_cast<uint64_t>(alignment) - pitch % static_cast<uint64_t>(alignment);
    return {pitch * height, static_cast<uint32_t>(pitch), static_cast<int32_t>(pitch - line_bytes)};
}

img_full_size calc_img_full_size(GenTL::Producer::ImageSetupInfo const& setup, int alignment) noexcept
{
    // Padding and image size are computed afresh; those already in the setup are not read.
    return calc_img_full_size(
        {static_cast<int>(setup.width), static_cast<int>(setup.height)}, setup.pixel_format, alignment);
}

std::span<uint32_t const> supported_pixel_formats() noexcept
{
    // The span views a static array, so it stays valid for the whole program.
    return pixel_formats;
}

bool is_supported_pixel_format(uint32_t pfnc) noexcept
{
    return std::find(pixel_formats.begin(), pixel_formats.end(), pfnc) != pixel_formats.end();
}

GenTL::Producer::ImageSetupInfo make_image_setup(uint32_t width, uint32_t height, uint32_t pfnc) noexcept
{
    // A width or height above INT_MAX turns negative in the cast and so counts as 0.
    auto const size = calc_img_full_size(
        {static_cast<int>(width), static_cast<int>(height)}, pfnc, stream_row_alignment);
    GenTL::Producer::ImageSetupInfo setup;
    setup.width = width;
    setup.height = height;
    setup.x_padding = static_cast<uint32_t>(size.padding);
    setup.pixel_format = pfnc;
    setup.image_size = size.image_size;
    return setup;
}

std::size_t chunk_trailer_size(bool chunk_mode, bool frame_id, bool timestamp) noexcept
{
    if (!chunk_mode)
        return 0;
    // With both chunks enabled the trailer takes 8 + 16 + 16 = 40 bytes.
    return 8 + (frame_id ? 16 : 0) + (timestamp ? 16 : 0);
}

float resulting_frame_rate(frame_rate_inputs const& in) noexcept
{
    float rate = in.acquisition_frame_rate;
    // An exposure of 100000 us caps the rate at 10; zero, negative or NaN sets no cap.
    if (in.exposure_time_us > 0)
        rate = min_ignoring_nan(rate, static_cast<float>(1'000'000.0 / in.exposure_time_us));
    // A zero payload divides to infinity, or to NaN when the limit is zero too; neither lowers the
    // rate.
    if (in.throughput_limit_mode == 0)
        rate = min_ignoring_nan(
            rate, static_cast<float>(in.throughput_limit) / static_cast<float>(in.payload_size));
    return rate;
}

std::optional<int64_t> frame_period_ns(float rate) noexcept
{
    // Written as a negation so that NaN is refused too.
    if (!(rate > 0.0f))
        return std::nullopt;
    // Float precision shows in the result: a rate of 30 gives 33333334 ns.
    float const period = 1e9f / rate;
    // 2^63 is exact in float; anything at or above it (a tiny rate) stays just below.
    constexpr float limit = 9223372036854775808.0f;
    // Converting a float of 2^63 or more to int64_t is undefined, so this test must precede the
    // cast; it also catches an infinite period.
    if (!(period < limit))
        return INT64_MAX;
    // A rate above 1e9 truncates to 0 and is raised to 1 ns.
    return std::max<int64_t>(static_cast<int64_t>(period), 1);
}

GenTL::Error check_width(int64_t width) noexcept
{
    if (width < 1 || width > max_image_dimension)
        return GenTL::make_error_text(GenTL::GC_ERR_INVALID_VALUE, "The width {} is not supported", width);
    return {};
}

GenTL::Error check_height(int64_t height) noexcept
{
    if (height < 1 || height > max_image_dimension)
        return GenTL::make_error_text(GenTL::GC_ERR_INVALID_VALUE, "The height {} is not supported", height);
    return {};
}

GenTL::Error check_pixel_format(uint32_t pfnc) noexcept
{
    if (!is_supported_pixel_format(pfnc))
        return GenTL::make_error_text(GenTL::GC_ERR_INVALID_VALUE, "The pixel format {:x} is not supported", pfnc);
    return {};
}

GenTL::Error check_frame_rate(float rate) noexcept
{
    // Stricter than frame_period_ns, which turns an infinite rate into 1 ns.
    if (!std::isfinite(rate) || !(rate > 0.0f))
        return GenTL::make_error_text(GenTL::GC_ERR_INVALID_VALUE, "The frame rate {} is not supported", rate);
    return {};
}

} // namespace VirtualCamera
