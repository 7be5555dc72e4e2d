/*
 * Allocates images that own their pixels and trims two views to the rectangle they share. A copy
 * first gets a packed buffer from the reset, then its pixels, so the descriptor points into the
 * buffer held beside it. The overlap code touches no pixels: it moves the start of plane 0 and
 * lowers sizes and lengths in the caller's descriptors.
 */
#include "vornix_img_lib/img_data.h"

#include "vornix_img_lib/image_copy.h"

#include <algorithm>
#include <cstdint>

namespace img_lib {

void img_data::reset_to(img::img_type const& type, fill_type fill)
{
    // Clearing both members before allocating leaves an empty image, with no pointer into freed
    // pixels, if the allocation throws.
    descriptor = {};
    buffer.reset();
    std::size_t const length = static_cast<std::size_t>(std::max(0, type.buffer_length));
    if (fill != fill_type::uninitialized)
        buffer = std::make_shared<std::byte[]>(length);
    else
        buffer = std::make_shared_for_overwrite<std::byte[]>(length);
    descriptor = img::make_img_desc_from_linear_memory(type, buffer.get());
}

img_data img_data::make_copy(img::img_descriptor const& src)
{
    img_data copy;
    copy.reset_to(img::make_img_type(src.fourcc, src.dim), fill_type::uninitialized);
    memcpy_image(copy.descriptor, src);
    return copy;
}

namespace {

void advance(img::img_descriptor& view, std::ptrdiff_t bytes) noexcept
{
    view.planes[0].data += bytes;
    // Only a forward move uses up covered bytes; with a negative pitch, skipping lines moves the
    // pointer back and the length stays.
    if (bytes > 0)
        view.buffer_length = static_cast<int>(std::max<std::int64_t>(0, view.buffer_length - std::int64_t(bytes)));
}

// Counts are 64-bit: the negation of an offset of INT_MIN does not fit in an int.
void skip(img::img_descriptor& view, std::int64_t lines, std::int64_t columns) noexcept
{
    if (view.dim.width == 0 || view.dim.height == 0 || view.planes[0].pitch == 0 ||
        view.fourcc == img::fourcc::none || view.planes[0].data == nullptr)
        return;
    // Tested in 64 bits before any narrowing, so the int casts below fit. A skip larger than the
    // view empties it without moving its pointer.
    if (lines > view.dim.height) {
        view.dim.height = 0;
    } else if (columns > view.dim.width) {
        view.dim.width = 0;
    } else {
        view.dim.height -= int(lines);
        advance(view, std::ptrdiff_t(lines) * view.planes[0].pitch);
        view.dim.width -= int(columns);
        int const bits = std::max(0, img::get_fourcc_type_info(view.fourcc).bits_per_pixel);
        advance(view, (std::ptrdiff_t(bits) * columns) / 8);
    }
    if (view.dim.width <= 0 || view.dim.height <= 0)
        view.buffer_length = 0;
}

} // namespace

void adjust_img_offset_to_union_image(img::img_descriptor& first, img::img_descriptor& second,
                                      img::point offset) noexcept
{
    if (offset.x != 0 || offset.y != 0) {
        // A negative offset cuts the first view, a positive one the second: x = -5 drops 5 columns
        // of the first, 15 bytes at 24 bits per pixel.
        std::int64_t const first_lines = offset.y < 0 ? -std::int64_t(offset.y) : 0;
        std::int64_t const first_columns = offset.x < 0 ? -std::int64_t(offset.x) : 0;
        if (first_lines != 0 || first_columns != 0)
            skip(first, first_lines, first_columns);
        std::int64_t const second_lines = offset.y > 0 ? offset.y : 0;
        std::int64_t const second_columns = offset.x > 0 ? offset.x : 0;
        if (second_lines != 0 || second_columns != 0)
            skip(second, second_lines, second_columns);
    }
    first.dim.width = second.dim.width = std::min(first.dim.width, second.dim.width);
    first.dim.height = second.dim.height = std::min(first.dim.height, second.dim.height);
}

} // namespace img_lib
