#pragma once

// The virtual camera's moving test pattern rendered directly in a device pixel format.
//
// The pattern is a diagonal ramp: at column x, line y of frame f the value v = x + y + 4 f (signed
// 32-bit, modulo 2^32) gives the intensity c = v & 0xFF, and the colour selector s = v / 256
// (truncated toward zero) switches red (bit 0), green (bit 1) and blue (bit 2) on or off. Mono
// formats show c, Bayer formats the channel of the pixel's cell site. Frame f + 1 is frame f moved
// four pixels to the left.

#include "vornix_img_lib/image_types.h"

#include <cstdint>

namespace VirtualCamera::GenerateImages {

// Renders frame `frame` into `height` lines of `width` pixels, line y at data + y * pitch, in the
// format of the PFNC code. Packed formats are written in whole pixel groups only (4 pixels for
// 10-bit packed and YUV 4:1:1, 2 for 12-bit and YUV 4:2:2): an incomplete last group and every
// byte between a line's end and the next line are left as they were.
// Returns pitch * height; 0, with nothing written, for a code that is not a device format or a
// null start address.
std::int64_t fill_buffer(void* data, int width, int height, unsigned long pitch, unsigned int pfnc_code,
                         unsigned long long frame) noexcept;

// The same into plane 0 of a view, its fourcc taken as the PFNC code it maps to (none: nothing
// written, result 0). A view with a negative pitch is rendered from its first line on as it
// describes; the result is then |pitch| * height.
std::int64_t fill_buffer(img::img_descriptor& image, unsigned long long frame) noexcept;

// The colour `fill_buffer` renders at (x, y) in BGR8, as 0x00RRGGBB.
std::uint32_t expected_color_at(int x, int y, unsigned long long frame) noexcept;

// The 8-bit sample at (x, y) of a mono or Bayer format before its bit-depth scaling (the rendered
// sample is this value at 8 bits, x 4 at 10p, x 16 + 15 at 12p, x 16 at 12Packed, x 256 at 16 bits).
// Only the five mono and twenty Bayer codes at 8, 10p, 12p, 12Packed and 16 bits are answered;
// any other code throws the text "Invalid argument" (a plain character string).
std::uint8_t expected_raw_at(int x, int y, unsigned long long frame, unsigned int pfnc_code);

} // namespace VirtualCamera::GenerateImages
