#pragma once

// Decoded images (OpenCV matrices) as image views for the frame transform path.

#include "vornix_img_lib/image_types.h"

#include <opencv2/core.hpp>

namespace VirtualCamera {

// (columns, rows)
inline img::dim get_dim(cv::Mat const& image) noexcept { return {image.cols, image.rows}; }

// The matrix's pixel memory described with `code`; a view without planes when the memory is not
// continuous.
inline img::img_descriptor to_img_descr(cv::Mat const& image, img::fourcc code) noexcept
{
    if (!image.isContinuous())
        return {code, get_dim(image)};
    return img::make_img_desc_from_linear_memory(img::make_img_type(code, get_dim(image)), image.data);
}

} // namespace VirtualCamera
