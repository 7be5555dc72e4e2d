// Sun raster: a fixed header of 32 bytes, big-endian.

#include "virtual_camera/generator/image_check/formats.h"

namespace VirtualCamera::image_checks {

declared sun_raster_size(bytes file)
{
    fields const f{file, true};
    std::int32_t const width = f.s32(4);
    std::int32_t const height = f.s32(8);
    std::int32_t const depth = f.s32(12);
    std::int32_t const encoding = f.s32(20);
    std::int32_t const map_type = f.s32(24);
    std::int32_t const map_length = f.s32(28);
    int const palette = depth > 0 && depth <= 8 ? 3 * (1 << depth) : 0;
    bool const reads = (depth == 1 || depth == 8 || depth == 24 || depth == 32) && (encoding == 0 || encoding == 1)
                       && ((map_type == 0 && map_length == 0)
                           || (map_type == 1 && map_length <= palette && map_length > 0 && depth <= 8));
    if (!reads)
        refuse(header_is(image_codec::sun_raster, "declares a layout its decoder does not read"));
    return {width, height};
}

} // namespace VirtualCamera::image_checks
