#pragma once

// Plane views of planar YUV images, shared by the kernels that copy a luma plane whole.

#include "vornix_img_lib/image_types.h"

#include <cstddef>

namespace img_filter::transform::yuv::detail {

// Plane 0 of a planar image as an image of its own: the plane's code and size from the type
// information, its data and pitch, the image's flags.
inline img::img_descriptor luma_plane_view(img::img_descriptor const& image) noexcept
{
    auto const info = img::get_fourcc_type_info(image.fourcc).planes[0];
    img::img_descriptor view;
    view.fourcc = info.fourcc;
    view.dim = {image.dim.width / info.x_divisor, image.dim.height / info.y_divisor};
    view.buffer_length = view.dim.height * image.planes[0].pitch;
    view.flags = image.flags;
    view.planes[0] = image.planes[0];
    return view;
}

} // namespace img_filter::transform::yuv::detail
