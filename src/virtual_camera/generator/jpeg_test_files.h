#pragma once
// JPEG files for the image check's tests and the bound benchmark: scan scripts, and files libjpeg
// writes as an encoder over it sets it up.

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace VirtualCamera::jpeg_test_files {

// A scan: its components by index, its band of coefficients and its bits.
struct jpeg_scan {
    std::vector<int> components;
    int ss = 0;
    int se = 0;
    int ah = 0;
    int al = 0;
};

// A progression of bands (first coefficient, last, bits left off at first), each decoded in full
// and then refined a bit a scan, in every component: DC bands in one scan of all of them.
inline std::vector<jpeg_scan> refined_bands(int components, std::vector<std::array<int, 3>> const& bands)
{
    std::vector<jpeg_scan> scans;
    std::vector<int> all(static_cast<std::size_t>(components));
    for (int c = 0; c < components; ++c)
        all[static_cast<std::size_t>(c)] = c;
    for (auto const& [ss, se, al] : bands)
        for (int c = 0; c < (ss == 0 ? 1 : components); ++c) {
            std::vector<int> const in_scan = ss == 0 ? all : std::vector<int>{c};
            scans.push_back({in_scan, ss, se, 0, al});
            for (int bit = al; bit > 0; --bit)
                scans.push_back({in_scan, ss, se, bit, bit - 1});
        }
    return scans;
}

// What an encoder over libjpeg sets: the components (1 grey, 3 YCbCr, 4 CMYK or, with `ycck`,
// YCCK), the first component's sampling factors (the others as libjpeg sets them for the colour
// space), the scan script (none: sequential; `simple`: cjpeg's and jpegtran's -progressive, which
// differs by components), arithmetic coding, restart intervals and the quality.
struct libjpeg_encoding {
    std::string name = {}; // a test's name for it
    int components = 3;
    int h = 2;
    int v = 2;
    bool simple = false;
    std::vector<jpeg_scan> script = {};
    bool arithmetic = false;
    int restart_rows = 0;
    int restart_mcus = 0;
    bool ycck = false;
    int quality = 90;
};

// The file libjpeg writes of `width` x `height` pixels, encoded as `e` says; `fill(y, row)` gives
// each row's samples (components interleaved), top to bottom.
template <class Fill>
std::vector<unsigned char> libjpeg_encode(libjpeg_encoding const& e, int width, int height, Fill&& fill)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = e.components;
    c.in_color_space = e.components == 1 ? JCS_GRAYSCALE : e.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    if (e.ycck)
        jpeg_set_colorspace(&c, JCS_YCCK);
    jpeg_set_quality(&c, e.quality, TRUE);
    c.comp_info[0].h_samp_factor = e.h;
    c.comp_info[0].v_samp_factor = e.v;
    c.arith_code = e.arithmetic ? TRUE : FALSE;
    c.restart_in_rows = e.restart_rows;
    c.restart_interval = static_cast<unsigned>(e.restart_mcus);
    std::vector<jpeg_scan_info> script;
    for (auto const& s : e.script) {
        jpeg_scan_info info{};
        info.comps_in_scan = static_cast<int>(s.components.size());
        std::copy(s.components.begin(), s.components.end(), info.component_index);
        info.Ss = s.ss, info.Se = s.se, info.Ah = s.ah, info.Al = s.al;
        script.push_back(info);
    }
    if (e.simple)
        jpeg_simple_progression(&c);
    if (!script.empty()) {
        c.scan_info = script.data();
        c.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width * e.components));
    for (int y = 0; y < height; ++y) {
        fill(y, row);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<unsigned char> const b(out, out + size);
    std::free(out);
    return b;
}

// Each component's DC, then its AC band `bits` short, refined a bit a scan.
inline std::vector<jpeg_scan> refined_ac(int components, int bits) { return refined_bands(components, {{0, 0, 0}, {1, 63, bits}}); }

// libjpeg's file of `width` x `height` pixels of noise at quality 100 (every coefficient large, every
// refinement bit set), of `components` (3 YCbCr 4:4:4, 4 CMYK), in `script` (none: cjpeg's
// progressive script).
inline std::vector<unsigned char> libjpeg_noise(int components, std::vector<jpeg_scan> script, bool arithmetic = true, int width = 8192,
                                                int height = 8192)
{
    std::mt19937 noise(1);
    return libjpeg_encode({.components = components, .h = 1, .v = 1, .simple = true, .script = std::move(script), .arithmetic = arithmetic,
                           .quality = 100},
                          width, height, [&](int, std::vector<unsigned char>& row) {
                              for (auto& sample : row)
                                  sample = static_cast<unsigned char>(noise());
                          });
}

} // namespace VirtualCamera::jpeg_test_files
