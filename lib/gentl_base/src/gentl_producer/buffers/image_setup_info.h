#pragma once

// The image a data stream's frame source writes into each buffer: size, row padding, pixel
// format and the resulting image size. Copied into every buffer at the start of its frame.

#include "gentl_producer/GenTL.h"

#include <cstdint>

namespace GenTL::Producer {

struct ImageSetupInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t x_padding = 0; // bytes after each row's pixels
    uint32_t pixel_format = 0; // PFNC code
    uint32_t pixel_format_namespace = PIXELFORMAT_NAMESPACE_PFNC_32BIT;
    uint64_t image_size = 0; // bytes, padding included

    friend bool operator==(ImageSetupInfo const&, ImageSetupInfo const&) = default;
};

} // namespace GenTL::Producer
