#pragma once

// The raw Bayer format families the filter parameter code tells apart.

#include "vornix_img_lib/image_types.h"

namespace img_filter::filter {

constexpr bool is_bayer8(img::fourcc c) noexcept
{
    using img::fourcc;
    return c == fourcc::BA81 || c == fourcc::GRBG || c == fourcc::GBRG || c == fourcc::RGGB;
}

constexpr bool is_bayer16(img::fourcc c) noexcept
{
    using img::fourcc;
    return c == fourcc::BA16 || c == fourcc::GB16 || c == fourcc::BG16 || c == fourcc::RG16;
}

constexpr bool is_bayer_float(img::fourcc c) noexcept
{
    using img::fourcc;
    return c == fourcc::BAf0 || c == fourcc::GBf0 || c == fourcc::BGf0 || c == fourcc::RGf0;
}

} // namespace img_filter::filter
