// OpenEXR rows: the largest frame of 4 float channels (the most bytes the check allows, 1 GiB)
// compressed with ZIP from a small file, with as many header attributes as the check allows, and
// the same image written by the codecs with DWAB and PIZ, whose decoders do the most work a value.

#include "virtual_camera/generator/image_bound_benchmark.h"
#include "virtual_camera/generator/image_check.h"
#include "virtual_camera/generator/image_test_files.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using VirtualCamera::bound_benchmark::largest_frame_noise;
using VirtualCamera::bound_benchmark::register_worst_file;
using namespace VirtualCamera::image_test_files;
using bytes = std::vector<unsigned char>;

bytes zip_rgba_float(std::size_t extra_attributes)
{
    constexpr int side = 8192;
    constexpr int lines = 16;
    bytes more;
    for (std::size_t i = 0; i < extra_attributes; ++i) {
        bytes const a = exr_attribute("meta" + std::to_string(i), "string", bytes(64, 'x'));
        more.insert(more.end(), a.begin(), a.end());
    }
    // Every block the same: 16 lines of zeros.
    bytes const block = deflated(bytes(std::size_t{side} * 16 * lines, 0));
    return exr_file(exr_header(side, side, {{"A"}, {"B"}, {"G"}, {"R"}}, 3, more), lines, std::vector<bytes>(side / lines, block));
}

// Values from 0 to 4: of every exponent bit the decoders must keep.
bytes written(int compression)
{
    return largest_frame_noise(".exr", CV_32FC3, 4, {cv::IMWRITE_EXR_COMPRESSION, compression, cv::IMWRITE_EXR_TYPE, cv::IMWRITE_EXR_TYPE_FLOAT});
}

[[maybe_unused]] bool const rows =
    register_worst_file("OpenEXR", "8192x8192-rgba-float-zip", [] { return zip_rgba_float(0); })
    && register_worst_file("OpenEXR", "8192x8192-rgba-float-zip-most-attributes",
                           [] { return zip_rgba_float(VirtualCamera::largest_openexr_attributes - 8); })
    && register_worst_file("OpenEXR", "8192x8192-rgb-float-dwab-noise", [] { return written(9); })
    && register_worst_file("OpenEXR", "8192x8192-rgb-float-piz-noise", [] { return written(4); });

} // namespace
