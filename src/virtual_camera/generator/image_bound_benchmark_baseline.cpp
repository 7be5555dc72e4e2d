// Rows of plain images at the largest frame (8192 x 8192), written by the codecs themselves: the
// cost every format's worst file is set beside.

#include "virtual_camera/generator/image_bound_benchmark.h"

#include <opencv2/core.hpp>

namespace {

using VirtualCamera::bound_benchmark::largest_frame_noise;
using VirtualCamera::bound_benchmark::register_worst_file;

[[maybe_unused]] bool const rows = register_worst_file("JPEG", "8192x8192-baseline", [] { return largest_frame_noise(".jpg", CV_8UC3, 256); })
                                   && register_worst_file("PNG", "8192x8192-noise", [] { return largest_frame_noise(".png", CV_8UC3, 256); })
                                   && register_worst_file("BMP", "8192x8192", [] { return largest_frame_noise(".bmp", CV_8UC3, 256); });

} // namespace
