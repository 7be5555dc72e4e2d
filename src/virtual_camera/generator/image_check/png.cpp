// PNG: the IHDR chunk libpng requires first.

#include "virtual_camera/generator/image_check/formats.h"

namespace VirtualCamera::image_checks {

declared png_size(bytes file)
{
    fields const f{file, true};
    if (f.u32(8) != 13 || !holds(file, 12, "IHDR"))
        refuse(header_is(image_codec::png, "does not begin with its image header"));
    std::uint8_t const depth = f.u8(24);
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
        refuse(header_is(image_codec::png, fmt::format("declares {}-bit samples", depth)));
    f.u32(29); // the chunk's CRC
    return {f.u32(16), f.u32(20)};
}

} // namespace VirtualCamera::image_checks
