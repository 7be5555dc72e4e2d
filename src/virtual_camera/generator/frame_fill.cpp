/*
 * Copies one source image into a consumer buffer and reads the clock for frame time stamps. Both
 * fill functions go through copy_into, which has buffer_view describe the buffer's memory from its
 * width, height, padding and pixel format. Those fields must therefore be set before a fill.
 */
#include "virtual_camera/generator/frame_fill.h"

#include "virtual_camera/device_properties.h"

#include "vornix_img_lib/image_copy.h"
#include "vornix_img_lib/pfnc_mapping.h"

#include <chrono>
#include <cstring>

namespace VirtualCamera {

namespace {

// The buffer's image as a view; none (no planes) when it does not fit the buffer's memory.
img::img_descriptor buffer_view(GenTL::Producer::Buffer& buffer) noexcept
{
    auto const fourcc = img_lib::pfnc::pfnc_to_fourcc(buffer.pixel_format);
    auto const type = img::make_img_type(fourcc, {static_cast<int>(buffer.width), static_cast<int>(buffer.height)});
    auto const info = img::get_fourcc_type_info(fourcc);
    int64_t const line_bytes = img::calc_line_bytes(info, 0, type.dim.width);
    int64_t const pitch = line_bytes + buffer.x_padding;
    img::img_descriptor view;
    // 1920 pixels of 3 bytes without padding give a pitch of 5760, and 1080 lines need 6220800
    // bytes. The pitch is tested first because a zero would pass the size test.
    if (pitch <= 0 || static_cast<uint64_t>(pitch) * buffer.height > buffer.size())
        return view;
    view.fourcc = fourcc;
    view.dim = type.dim;
    view.buffer_length = static_cast<int>(pitch * buffer.height);
    view.planes[0] = {static_cast<uint8_t*>(buffer.base()), static_cast<int>(pitch)};
    return view;
}

// Zero, then the image when it has the buffer's format and size; size filled is the image size.
void copy_into(img::img_descriptor const& image, GenTL::Producer::Buffer& buffer) noexcept
{
    // Clearing first keeps an earlier frame out of the line padding, and out of the whole buffer
    // when no image is copied.
    std::memset(buffer.base(), 0, buffer.size());
    auto const view = buffer_view(buffer);
    if (view.planes[0].data == nullptr) {
        buffer.completion = GenTL::Producer::buffer_completion_incomplete;
        return;
    }
    if (view.fourcc == image.fourcc && view.dim == image.dim)
        img_lib::memcpy_image(view, image);
    buffer.size_filled = static_cast<uint64_t>(view.buffer_length);
}

} // namespace

uint64_t frame_timestamp() noexcept
{
    // The steady clock does not follow changes of the wall time, so its values serve for
    // intervals, not for dates.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void fill_from_bgr24(runtime_properties&, genicam_provided_properties const&, img::img_descriptor const& image,
    GenTL::Producer::Buffer& buffer)
{
    copy_into(image, buffer);
}

void fill_as_is(genicam_provided_properties const&, img::img_descriptor const& image, GenTL::Producer::Buffer& buffer)
{
    copy_into(image, buffer);
}

} // namespace VirtualCamera
