// JPEG rows: the costliest files the check accepts at the largest frame (8192 x 8192), found by
// search, beside the costliest a common encoder writes, and files the check now refuses that cost
// minutes before. Every accepted file is libjpeg's own, of noise at quality 100 (every coefficient
// large, every refinement bit set), arithmetic-coded: the coding that costs libjpeg the most a
// block.

#include "virtual_camera/generator/image_bound_benchmark.h"
#include "virtual_camera/generator/jpeg_test_files.h"

#include <random>
#include <vector>

namespace {

using VirtualCamera::bound_benchmark::register_worst_file;
using namespace VirtualCamera::jpeg_test_files;
using bytes = std::vector<unsigned char>;

// 8192 x 8192 pixels of noise, of `components` (3 YCbCr 4:4:4, 4 CMYK), in `script` (none:
// cjpeg's progressive script).
bytes encode(int components, std::vector<jpeg_scan> script, bool arithmetic = true, int side = 8192)
{
    std::mt19937 noise(1);
    return libjpeg_encode({.components = components, .h = 1, .v = 1, .simple = true, .script = std::move(script), .arithmetic = arithmetic,
                           .quality = 100},
                          side, side, [&](int, std::vector<unsigned char>& row) {
                              for (auto& sample : row)
                                  sample = static_cast<unsigned char>(noise());
                          });
}

// Each component's DC, then its AC band `bits` short, refined a bit a scan: as many passes as the
// bound of the blocks the scans decode allows (4 components: 6 bits; 3: 8).
std::vector<jpeg_scan> refined(int components, int bits) { return refined_bands(components, {{0, 0, 0}, {1, 63, bits}}); }

// The largest frame's progressive file (cjpeg's script, of 3 components) followed by 10,000 empty
// scans of its DC: refused now, it decoded after 138 s before.
bytes empty_scans()
{
    bytes b = encode(3, {}, false);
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
    bytes const small = encode(3, {}, false, 64);
    bytes b(small.begin(), small.begin() + 2);
    for (int i = 0; i < 262144; ++i)
        b.insert(b.end(), {0xff, 0xe1, 0x00, 0x02});
    b.insert(b.end(), small.begin() + 2, small.end());
    return b;
}

[[maybe_unused]] bool const rows =
    register_worst_file("JPEG", "CMYK-arithmetic-AC-refined-6-bits", [] { return encode(4, refined(4, 6)); })
    && register_worst_file("JPEG", "YCbCr-arithmetic-AC-refined-8-bits", [] { return encode(3, refined(3, 8)); })
    && register_worst_file("JPEG", "CMYK-arithmetic-cjpeg-progressive", [] { return encode(4, {}); })
    && register_worst_file("JPEG", "10000-empty-DC-scans", empty_scans)
    && register_worst_file("JPEG", "262144-empty-APP1", kept_segments);

} // namespace
