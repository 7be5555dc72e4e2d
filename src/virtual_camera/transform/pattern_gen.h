#pragma once

// The moving test pattern as an 8-bit BGR image, the input of the frame transform path.

#include "vornix_img_lib/image_types.h"

namespace VirtualCamera::transform {

// Renders frame `frame` into plane 0 of a three-byte-per-pixel view (its fourcc is not looked at):
// with v = x + y + 4 f and c = v & 0xFF, blue is c when bit 8 of v is set, green when bit 9 is,
// red when bit 10 is, else 0. (Direct renderings drive red from bit 8 and blue from bit 10, so
// their red and blue bands are exchanged against these.) Nothing is written for an empty size.
void generate_opt_BGR24(img::img_descriptor const& image, unsigned long long frame) noexcept;

} // namespace VirtualCamera::transform
