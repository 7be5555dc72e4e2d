/*
 * Copies and fills image memory by reducing each image to lines of bytes, or to one block when the
 * lines lie without gaps. The descriptor copy checks that both views match, then hands planes or
 * lines to the two lower overloads. Fills share one walker that splits planar images into
 * single-plane views and leaves the byte writing to two callables. Unsuitable input ends a call
 * early without any report, and source and destination must not overlap because the bytes move
 * through memcpy.
 */
#include "vornix_img_lib/image_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace img_lib {
namespace {

// A negative bits_per_pixel marks a code without type information; no line length may be derived
// from it.
bool is_known(fourcc_type_info const& info) noexcept { return info.bits_per_pixel >= 0; }

void copy_block(std::uint8_t* dst, std::uint8_t const* src, std::int64_t bytes) noexcept
{
    if (bytes > 0 && dst != nullptr && src != nullptr)
        std::memcpy(dst, src, static_cast<std::size_t>(bytes));
}

// Plane i of a planar view as a single-plane view of its own.
img::img_descriptor plane_view(img::img_descriptor const& image, fourcc_type_info const& info, int i) noexcept
{
    auto const& p = info.planes[i];
    img::img_descriptor view;
    view.fourcc = p.fourcc;
    // For I420 at 640 x 480, the divisors of 2 give chroma views of 320 x 240.
    view.dim = {image.dim.width / p.x_divisor, image.dim.height / p.y_divisor};
    // Multiplied in 64 bits so that a large plane cannot overflow int. A negative pitch gives
    // length 0, but such a plane is still filled line by line because its pitch differs from the
    // line length.
    std::int64_t const length = std::int64_t(view.dim.height) * image.planes[i].pitch;
    view.buffer_length = length < 0 || length > INT32_MAX ? 0 : static_cast<int>(length);
    view.flags = image.flags;
    view.planes[0] = image.planes[i];
    return view;
}

// fill_block gets the first chance and returns true when it has dealt with the whole view;
// otherwise fill_line is called once per line with the line's byte count.
template <class FillLine, class FillBlock>
void fill_lines(img::img_descriptor const& image, FillLine fill_line, FillBlock fill_block) noexcept
{
    auto const info = img::get_fourcc_type_info(image.fourcc);
    if (!is_known(info))
        return;
    if (info.plane_count >= 2) {
        for (int i = 0; i < info.plane_count; ++i)
            fill_lines(plane_view(image, info, i), fill_line, fill_block);
        return;
    }
    auto* data = image.planes[0].data;
    if (data == nullptr)
        return;
    int const line = img::calc_line_bytes(info, 0, image.dim.width);
    int const pitch = image.planes[0].pitch;
    // Comes before the line check so that a view whose line length and pitch are both 0 can still
    // be filled over its buffer length.
    if (fill_block(data, line, pitch, image.buffer_length))
        return;
    if (line <= 0)
        return;
    for (int y = 0; y < image.dim.height; ++y)
        fill_line(data + std::ptrdiff_t(y) * pitch, line);
}

void fill_value(img::img_descriptor const& image, unsigned char value) noexcept
{
    fill_lines(
        image, [value](std::uint8_t* line, int bytes) { std::memset(line, value, std::size_t(bytes)); },
        [value](std::uint8_t* data, int line, int pitch, int length) {
            // Any gap between lines rules out the block fill, which would overwrite padding.
            if (pitch != line)
                return false;
            if (length > 0)
                std::memset(data, value, std::size_t(length));
            return true;
        });
}

// The pattern must not be empty, or n would stay 0 and the loop would never end; fill_image checks
// this first. Ten bytes with a 3-byte pattern are written as 3, 3, 3 and 1.
void repeat_pattern(std::uint8_t* out, std::size_t bytes, std::span<std::byte const> pattern) noexcept
{
    while (bytes > 0) {
        std::size_t const n = std::min(bytes, pattern.size());
        std::memcpy(out, pattern.data(), n);
        out += n;
        bytes -= n;
    }
}

} // namespace

void memcpy_image(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept
{
    if (dst.fourcc != src.fourcc || dst.dim != src.dim)
        return;

    // Views without a pitch are plain byte blocks: copied whole, whatever the code.
    int const block = std::min(dst.buffer_length, src.buffer_length);
    if (dst.planes[0].pitch == 0 && src.planes[0].pitch == 0) {
        copy_block(dst.planes[0].data, src.planes[0].data, block);
        return;
    }
    auto const info = img::get_fourcc_type_info(src.fourcc);
    if (!is_known(info))
        return;
    if (info.plane_count >= 2) {
        for (int i = 0; i < info.plane_count; ++i)
            memcpy_image(dst.planes[i], src.planes[i], img::calc_plane_lines(info, i, src.dim.height),
                         img::calc_line_bytes(info, i, src.dim.width));
        return;
    }
    int const line = img::calc_line_bytes(info, 0, src.dim.width);
    int const pitch = src.planes[0].pitch;
    // A line length of 0 with pixels present marks a format without lines (compressed data):
    // copied as one block. An image without pixels (a view cut to nothing) has nothing to copy.
    if (line == 0 && (src.dim.width <= 0 || src.dim.height == 0))
        return;
    // Equal pitches alone are not enough: with a line shorter than the pitch, a block copy would
    // also overwrite the destination's padding. When the line length is 0 and the pitches differ,
    // the call below copies nothing.
    if (dst.planes[0].pitch == pitch && pitch >= 0 && (line == 0 || line == pitch)) {
        copy_block(dst.planes[0].data, src.planes[0].data, block);
        return;
    }
    memcpy_image(dst.planes[0].data, dst.planes[0].pitch, src.planes[0].data, pitch, line, src.dim.height, false);
}

void memcpy_image(img::img_plane dst, img::img_plane src, int lines, int line_bytes) noexcept
{
    if (line_bytes <= 0 || lines == 0 || dst.data == nullptr || src.data == nullptr)
        return;
    // Widened before the sign change, since negating the lowest int would overflow.
    std::int64_t const n = lines < 0 ? -std::int64_t(lines) : lines;
    std::uint8_t* out = dst.data;
    std::ptrdiff_t step = dst.pitch;
    if (lines < 0) {
        // With three lines and a pitch of 3, writing starts at offset 6 and goes on to 3 and 0.
        out += (n - 1) * dst.pitch;
        step = -step;
    }
    // The signed step is compared, not the pitch, so an upward write over a positive pitch never
    // passes for a contiguous block.
    if (step == src.pitch && step == line_bytes) {
        copy_block(out, src.data, n * line_bytes);
        return;
    }
    std::uint8_t const* in = src.data;
    for (std::int64_t y = 0; y < n; ++y, out += step, in += src.pitch)
        std::memcpy(out, in, std::size_t(line_bytes));
}

void memcpy_image(void* dst, int dst_pitch, void const* src, int src_pitch, int line_bytes, int lines,
                  bool flip_source) noexcept
{
    if (line_bytes <= 0 || lines <= 0 || dst == nullptr || src == nullptr)
        return;
    auto* out = static_cast<std::uint8_t*>(dst);
    auto const* in = static_cast<std::uint8_t const*>(src);
    std::ptrdiff_t step = src_pitch;
    // Mirrors the plane overload: here the source is walked backward while the destination always
    // advances by its own pitch.
    if (flip_source) {
        in += std::ptrdiff_t(lines - 1) * src_pitch;
        step = -step;
    }
    if (step == line_bytes && step == dst_pitch) {
        copy_block(out, in, std::int64_t(lines) * line_bytes);
        return;
    }
    for (int y = 0; y < lines; ++y, out += dst_pitch, in += step)
        std::memcpy(out, in, std::size_t(line_bytes));
}

void fill_image(img::img_descriptor const& image, unsigned char value) noexcept { fill_value(image, value); }

void fill_image_zero(img::img_descriptor const& image) noexcept { fill_value(image, 0); }

void fill_image(img::img_descriptor const& image, std::span<std::byte const> pattern) noexcept
{
    if (pattern.empty())
        return;
    fill_lines(
        image, [pattern](std::uint8_t* line, int bytes) { repeat_pattern(line, std::size_t(bytes), pattern); },
        [pattern](std::uint8_t* data, int line, int pitch, int length) {
            // A block fill runs the pattern across line ends, which is right only if each line
            // holds whole repeats. A 6-byte line suits a 3-byte pattern; after a 10-byte line the
            // next one would start with the pattern's second byte.
            if (pitch != line || line % std::int64_t(pattern.size()) != 0)
                return false;
            if (length > 0)
                repeat_pattern(data, std::size_t(length), pattern);
            return true;
        });
}

} // namespace img_lib
