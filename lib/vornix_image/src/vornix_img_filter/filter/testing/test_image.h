/*
 * Sizes one buffer from format and dimensions, then lays a descriptor over it, so writes through
 * the descriptor show up in the bytes.
 */
#pragma once

// A tightly packed test image of any format, owning its bytes.

#include "vornix_img_lib/image_types.h"

#include <cstdint>
#include <vector>

namespace img_filter::testing {

struct test_image {
    std::vector<std::uint8_t> bytes;
    // Describes the memory held by `bytes`; reallocating that vector would leave it stale.
    img::img_descriptor desc;

    test_image(img::fourcc code, int w, int h, std::uint8_t fill = 0)
    {
        auto const type = img::make_img_type(code, {w, h});
        bytes.assign(std::size_t(type.buffer_length), fill);
        desc = img::make_img_desc_from_linear_memory(type, bytes.data());
    }
    std::uint8_t* row(int y) { return bytes.data() + std::ptrdiff_t(y) * desc.planes[0].pitch; }
    // Unchecked: x = 3 at 2 bytes a pixel is 6 bytes into the row.
    std::uint8_t* at(int x, int y, int bytes_per_pixel) { return row(y) + std::ptrdiff_t(x) * bytes_per_pixel; }
};

} // namespace img_filter::testing
