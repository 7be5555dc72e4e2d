// Rows of plain images at the largest frame (8192 x 8192), written by the codecs themselves: the
// cost every format's worst file is set beside.

#include "virtual_camera/generator/image_bound_benchmark.h"

#include <opencv2/imgcodecs.hpp>

namespace {

using VirtualCamera::bound_benchmark::register_worst_file;

std::vector<unsigned char> largest_frame(char const* extension)
{
    cv::Mat image(8192, 8192, CV_8UC3);
    cv::randu(image, 0, 256);
    std::vector<unsigned char> bytes;
    cv::imencode(extension, image, bytes);
    return bytes;
}

[[maybe_unused]] bool const rows = register_worst_file("JPEG", "8192x8192-baseline", [] { return largest_frame(".jpg"); })
                                   && register_worst_file("PNG", "8192x8192-noise", [] { return largest_frame(".png"); })
                                   && register_worst_file("BMP", "8192x8192", [] { return largest_frame(".bmp"); });

} // namespace
