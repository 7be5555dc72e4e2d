// Rows of the kinds of pixels that decode otherwise than in colour, at the largest frame
// (8192 x 8192): a PAM of four 16-bit samples, which the module decodes as its samples stand and
// then makes 8-bit BGR, and a grey PFM, which its decoder hands back grey.

#include "virtual_camera/generator/image_bound_benchmark.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

using VirtualCamera::bound_benchmark::register_worst_file;

std::vector<unsigned char> largest_frame(char const* extension, int type, std::vector<int> const& parameters = {})
{
    cv::Mat image(8192, 8192, type);
    cv::randu(image, 0, CV_MAT_DEPTH(type) == CV_32F ? 300.0 : 65536.0);
    std::vector<unsigned char> bytes;
    cv::imencode(extension, image, bytes, parameters);
    return bytes;
}

[[maybe_unused]] bool const rows =
    register_worst_file("PAM", "8192x8192-16-bit-RGB_ALPHA",
        [] { return largest_frame(".pam", CV_16UC4, {cv::IMWRITE_PAM_TUPLETYPE, cv::IMWRITE_PAM_FORMAT_RGB_ALPHA}); })
    && register_worst_file("PFM", "8192x8192-grey", [] { return largest_frame(".pfm", CV_32FC1); });

} // namespace
