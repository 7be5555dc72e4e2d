// JPEG rows: the costliest files the check accepts at the largest frame (8192 x 8192), found by
// search, beside the costliest a common encoder writes, and files the check now refuses that cost
// minutes before. Every accepted file is libjpeg's own, of noise at quality 100 (every coefficient
// large, every refinement bit set), arithmetic-coded: the coding that costs libjpeg the most a
// block.

#include "virtual_camera/generator/image_bound_benchmark.h"
#include "virtual_camera/generator/jpeg_test_files.h"

#include <vector>

namespace {

using VirtualCamera::bound_benchmark::register_worst_file;
using namespace VirtualCamera::jpeg_test_files;
using bytes = std::vector<unsigned char>;

// The largest frame's progressive file (cjpeg's script, of 3 components) followed by 10,000 empty
// scans of its DC: refused now, it decoded after 138 s before.
bytes empty_scans()
{
    bytes b = libjpeg_noise(3, {}, false);
    b.resize(b.size() - 2);
    for (int i = 0; i < 10000; ++i)
        b.insert(b.end(), {0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00});
    b.insert(b.end(), {0xff, 0xd9});
    return b;
}

// A JPEG of 64 x 64 pixels behind 262,144 empty APP1 segments (1 MB), each of which libjpeg added
// to the end of its list: refused now, it decoded after 92 s before.
bytes kept_segments()
{
    bytes const small = libjpeg_noise(3, {}, false, 64, 64);
    bytes b(small.begin(), small.begin() + 2);
    for (int i = 0; i < 262144; ++i)
        b.insert(b.end(), {0xff, 0xe1, 0x00, 0x02});
    b.insert(b.end(), small.begin() + 2, small.end());
    return b;
}

// The AC bands refined in as many passes as the bound of the blocks the scans decode allows (4
// components: 6 bits; 3: 8).
[[maybe_unused]] bool const rows =
    register_worst_file("JPEG", "CMYK-arithmetic-AC-refined-6-bits", [] { return libjpeg_noise(4, refined_ac(4, 6)); })
    && register_worst_file("JPEG", "YCbCr-arithmetic-AC-refined-8-bits", [] { return libjpeg_noise(3, refined_ac(3, 8)); })
    && register_worst_file("JPEG", "CMYK-arithmetic-cjpeg-progressive", [] { return libjpeg_noise(4, {}); })
    && register_worst_file("JPEG", "10000-empty-DC-scans", empty_scans)
    && register_worst_file("JPEG", "262144-empty-APP1", kept_segments);

} // namespace
