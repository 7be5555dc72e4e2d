#pragma once

// Burns a line of text into an image in the image's own pixel format.

#include "vornix_img_lib/image_types.h"

#include <cstdint>
#include <string_view>

namespace img_lib::overlay {

// Colours as 0xAABBGGRR. Alpha 0 leaves that layer out; any other alpha draws it opaque.
struct overlay_parameters {
    std::uint32_t text_color = 0xFF0000FF;
    std::uint32_t background_color = 0xFFFFFFFF;
};

// Draws `text` with the 8 x 8 code page 437 font scaled by `scale`, in a box of one background
// pixel around and between the glyph cells: 1 + n x (8 scale + 1) pixels wide, 8 scale + 2 lines
// high, its top left corner at `position`. A coordinate of -1 centres the box on that axis; the
// box is clipped at every image edge. Text bytes are taken unsigned. Formats without a text
// layout (float, HSV, PWL, polarization, compressed, raw data) are left unchanged.
void render_text(img::img_descriptor const& image, img::point position, int scale, std::string_view text,
                 overlay_parameters colors);

} // namespace img_lib::overlay
