// BMP: the header's size field picks the layout; a negative height is a top-down image.

#include "virtual_camera/generator/image_check/formats.h"

#include <limits>

namespace VirtualCamera::image_checks {

declared bmp_size(bytes file)
{
    fields const f{file};
    std::int32_t const header_size = f.s32(14);
    if (header_size >= 36) {
        std::int64_t const height = f.s32(22);
        if (height == std::numeric_limits<std::int32_t>::min())
            refuse(header_is(image_codec::bmp, "declares a height the decoder cannot hold"));
        return {f.s32(18), height < 0 ? -height : height};
    }
    if (header_size == 12)
        return {f.u16(18), f.u16(20)};
    refuse(header_is(image_codec::bmp, fmt::format("has a size ({}) the decoder does not read", header_size)));
}

} // namespace VirtualCamera::image_checks
