// WebP: what libwebp reads from the first 32 bytes, as the decoder does. Beyond the pixels, a
// lossless image may name up to 65,536 groups of Huffman codes, for each of which libwebp allocates
// tables for the whole alphabet (about 20 KB with a colour cache of 11 bits, 1.3 GB for all) and
// builds five: unbounded here, as counting them needs the entropy image decoded (see the bound
// benchmark's WebP rows).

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
