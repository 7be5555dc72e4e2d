// WebP: what libwebp reads from the first 32 bytes, as the decoder does.

#include "virtual_camera/generator/image_check/formats.h"

#include <webp/decode.h>

namespace VirtualCamera::image_checks {

declared webp_size(bytes file)
{
    WebPBitstreamFeatures features{};
    if (file.size() < 32 || WebPGetFeatures(file.data(), 32, &features) != VP8_STATUS_OK)
        refuse(header_is(image_codec::webp, "is malformed"));
    return {features.width, features.height};
}

} // namespace VirtualCamera::image_checks
