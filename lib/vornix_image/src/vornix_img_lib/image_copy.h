#pragma once

// Copies and fills of images whatever their pitches. Destination first, as with memory copies.
// Nothing is reported: a copy between views of different codes or sizes changes nothing.

#include "vornix_img_lib/image_types.h"

#include <cstddef>
#include <span>

namespace img_lib {

// Copies src into dst when both have the same code, width and height; plane by plane for planar
// codes, line by line unless both sides are tightly packed. Unknown codes copy nothing.
void memcpy_image(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept;

// Copies |lines| lines of line_bytes bytes; a negative `lines` writes dst from its last line upward.
void memcpy_image(img::img_plane dst, img::img_plane src, int lines, int line_bytes) noexcept;

// The same over raw pointers; flip_source reads src from its last line upward.
void memcpy_image(void* dst, int dst_pitch, void const* src, int src_pitch, int line_bytes, int lines,
                  bool flip_source) noexcept;

// Sets every byte of every image line (padding excluded unless the view is tightly packed).
void fill_image(img::img_descriptor const& image, unsigned char value) noexcept;
void fill_image_zero(img::img_descriptor const& image) noexcept;

// Repeats a byte pattern along every line, starting anew at each line's first byte.
void fill_image(img::img_descriptor const& image, std::span<std::byte const> pattern) noexcept;

} // namespace img_lib
