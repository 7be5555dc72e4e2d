// JPEG rows: the costliest files the check accepts at the largest frame (8192 x 8192), found by
// search, beside the costliest a common encoder writes, and files the check now refuses that cost
// minutes before. Every accepted file is libjpeg's own, of noise at quality 100 (every coefficient
// large, every refinement bit set), arithmetic-coded: the coding that costs libjpeg the most a
// block.

#include "virtual_camera/generator/image_bound_benchmark.h"

#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using VirtualCamera::bound_benchmark::register_worst_file;
using bytes = std::vector<unsigned char>;

struct scan {
    std::vector<int> components;
    int ss, se, ah, al;
};

// 8192 x 8192 pixels of noise, of `components` (3 YCbCr 4:4:4, 4 CMYK), in `script` (none:
// cjpeg's progressive script).
bytes encode(int components, std::vector<scan> const& script, bool arithmetic = true, int side = 8192)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(side);
    c.image_height = static_cast<JDIMENSION>(side);
    c.input_components = components;
    c.in_color_space = components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    for (int i = 0; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    c.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_simple_progression(&c);
    std::vector<jpeg_scan_info> scans;
    for (auto const& s : script) {
        jpeg_scan_info info{};
        info.comps_in_scan = static_cast<int>(s.components.size());
        std::copy(s.components.begin(), s.components.end(), info.component_index);
        info.Ss = s.ss, info.Se = s.se, info.Ah = s.ah, info.Al = s.al;
        scans.push_back(info);
    }
    if (!scans.empty()) {
        c.scan_info = scans.data();
        c.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(side * components));
    std::mt19937 noise(1);
    for (int y = 0; y < side; ++y) {
        for (auto& sample : row)
            sample = static_cast<unsigned char>(noise());
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    bytes const b(out, out + size);
    std::free(out);
    return b;
}

// Each component's DC, then its AC band `bits` short, refined a bit a scan: as many passes as the
// bound of the blocks the scans decode allows (4 components: 6 bits; 3: 8).
std::vector<scan> refined(int components, int bits)
{
    std::vector<scan> s{{{0, 1, 2, 3}, 0, 0, 0, 0}};
    s.front().components.resize(static_cast<std::size_t>(components));
    for (int c = 0; c < components; ++c) {
        s.push_back({{c}, 1, 63, 0, bits});
        for (int bit = bits; bit > 0; --bit)
            s.push_back({{c}, 1, 63, bit, bit - 1});
    }
    return s;
}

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
