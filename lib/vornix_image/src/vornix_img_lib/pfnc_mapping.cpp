#include "vornix_img_lib/pfnc_mapping.h"

#include <array>

namespace img_lib::pfnc {
namespace {

using enum img::fourcc;

constexpr std::array<mapping_entry, 93> table{{
    {0x01080001, Y800}, // Mono8
    {0x01100003, Y10},  // Mono10
    {0x010A0046, Y10p}, // Mono10p
    {0x01100005, Y12},  // Mono12
    {0x010C0047, Y12p}, // Mono12p
    {0x01100007, Y16},  // Mono16
    {0x0108000B, BA81}, // BayerBG8
    {0x0110000F, BG10}, // BayerBG10
    {0x010A0052, BGAp}, // BayerBG10p
    {0x01100013, BG12}, // BayerBG12
    {0x010C0053, BGCp}, // BayerBG12p
    {0x01100031, BG16}, // BayerBG16
    {0x0108000A, GBRG}, // BayerGB8
    {0x0110000E, GB10}, // BayerGB10
    {0x010A0054, GBAp}, // BayerGB10p
    {0x01100012, GB12}, // BayerGB12
    {0x010C0055, GBCp}, // BayerGB12p
    {0x01100030, GB16}, // BayerGB16
    {0x01080008, GRBG}, // BayerGR8
    {0x0110000C, BA10}, // BayerGR10
    {0x010A0056, GRAp}, // BayerGR10p
    {0x01100010, BA12}, // BayerGR12
    {0x010C0057, GRCp}, // BayerGR12p
    {0x0110002E, BA16}, // BayerGR16
    {0x01080009, RGGB}, // BayerRG8
    {0x0110000D, RG10}, // BayerRG10
    {0x010A0058, RGAp}, // BayerRG10p
    {0x01100011, RG12}, // BayerRG12
    {0x010C0059, RGCp}, // BayerRG12p
    {0x0110002F, RG16}, // BayerRG16
    {0x02200017, BGR4}, // BGRa8
    {0x02400051, RGB6}, // BGRa16
    {0x02180015, BGR3}, // BGR8
    {0x010C0006, Y12P}, // Mono12Packed
    {0x010C002D, BGCP}, // BayerBG12Packed
    {0x010C002C, GBCP}, // BayerGB12Packed
    {0x010C002A, GRCP}, // BayerGR12Packed
    {0x010C002B, RGCP}, // BayerRG12Packed
    {0x02100032, YUY2}, // YUV422_8
    {0x0210003B, YUY2}, // YCbCr422_8
    {0x020C003C, Y411}, // YCbCr411_8_CbYYCrYY
    {0x020C005A, Y412}, // YUV411_8_YYUYYV
    {0x02100043, UYVY}, // YCbCr422_8_CbYCrY
    {0x020C0114, SGB6}, // YCbCr420_8_YY_CrCb_Semiplanar
    {0x820C0120, I420}, // QzYUV420_8_YUV_Planar
    {0x820C0121, YV12}, // QzYUV420_8_YVU_Planar
    {0x01080116, RAW1}, // Data8
    {0x01100118, RAW2}, // Data16
    {0x0120011A, RAW4}, // Data32
    {0x0120011C, RAWf}, // Data32f
    {0x82200100, ADI1}, // PolarizedADIMono8
    {0x82400101, ADI2}, // PolarizedADIMono16
    {0x82400102, ADC1}, // PolarizedADIRGB8
    {0x82800103, ADC2}, // PolarizedADIRGB16
    {0x8108000A, P180}, // PolarizedMono8
    {0x810C000B, P1Cp}, // PolarizedMono12p
    {0x8110000C, P116}, // PolarizedMono16
    {0x810C0010, P1CP}, // PolarizedMono12Packed
    {0x8108000D, P280}, // PolarizedBayerBG8
    {0x810C000E, P2Cp}, // PolarizedBayerBG12p
    {0x8110000F, P216}, // PolarizedBayerBG16
    {0x810C0011, P2CP}, // PolarizedBayerBG12Packed
    {0x82200104, PPM1}, // PolarizedQuadMono8
    {0x82400105, PPM2}, // PolarizedQuadMono16
    {0x82200106, PPB1}, // PolarizedQuadBG8
    {0x82400107, PPB2}, // PolarizedQuadBG16
    {0x810A0110, Y10P}, // QzMono10g
    {0x810C0111, Y1DP}, // QzMono12g
    {0x810A0114, BGAP}, // QzBayerBG10g
    {0x810A0115, GBAP}, // QzBayerGB10g
    {0x810A0116, GRAP}, // QzBayerGR10g
    {0x810A0117, RGAP}, // QzBayerRG10g
    {0x810C0118, BGDP}, // QzBayerBG12g
    {0x810C0119, GBDP}, // QzBayerGB12g
    {0x810C011A, GRDP}, // QzBayerGR12g
    {0x810C011B, RGDP}, // QzBayerRG12g
    // Formats without a PFNC code.
    {0, RAW3},
    {0, MONf},
    {0, BGf0},
    {0, GBf0},
    {0, BAf0},
    {0, RGf0},
    {0, YU8p},
    {0, YUGp},
    {0, YUfp},
    {0, ADp1},
    {0, ADp2},
    {0, HSV3},
    {0, HSV4},
    {0, PWL1},
    {0, PWL3},
    {0, PWL2},
    {0, MJPG},
}};

} // namespace

std::span<mapping_entry const> mapping_table() noexcept { return table; }

std::uint32_t fourcc_to_pfnc(img::fourcc code) noexcept
{
    for (auto const& entry : table)
        if (entry.fourcc == code)
            return entry.pfnc_code;
    return 0;
}

img::fourcc pfnc_to_fourcc(unsigned int pfnc_code) noexcept
{
    if (pfnc_code == 0)
        return img::fourcc::none;
    for (auto const& entry : table)
        if (entry.pfnc_code == pfnc_code)
            return entry.fourcc;
    return img::fourcc::none;
}

} // namespace img_lib::pfnc
