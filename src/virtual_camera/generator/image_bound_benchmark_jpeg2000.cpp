// JPEG 2000 rows: the costliest files the check accepts at the largest frame, found by search (the
// check's bounds each at their limit, alone and together), beside the codecs' own files of noise.
//   bit-planes: 4 components of 8192 x 8192 whose bands hold 12 bit-planes (the check's bound of
//     bit-planes over all samples), in code blocks of 32 x 32 (about as many as the check allows)
//     in precincts of one block a band, every block in its first layer with all 34 coding passes
//     and 2 random bytes, which make every pass work on every sample: the worst in time and memory.
//   code-blocks, precincts, iterator-steps: the bounds table's files at those bounds, without
//     data: what laying them out costs.

#include "virtual_camera/generator/image_bound_benchmark.h"
#include "virtual_camera/generator/jpeg2000_test_files.h"

#include <opencv2/imgcodecs.hpp>

#include <random>

namespace {

using VirtualCamera::bound_benchmark::largest_frame_noise;
using VirtualCamera::bound_benchmark::register_worst_file;
namespace j2k = VirtualCamera::jpeg2000_test_files;

// Packet header bits, stuffed as the codestream wants (7 bits after a 0xff).
struct bit_writer {
    std::vector<unsigned char> out;
    unsigned buf = 0;
    int ct = 8;
    void byte_out()
    {
        buf = (buf << 8) & 0xffff;
        ct = buf == 0xff00 ? 7 : 8;
        out.push_back(static_cast<unsigned char>(buf >> 8));
    }
    void put(unsigned bits, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (ct == 0)
                byte_out();
            --ct;
            buf |= ((bits >> i) & 1u) << ct;
        }
    }
    std::vector<unsigned char> flush()
    {
        byte_out();
        if (ct == 7)
            byte_out();
        return out;
    }
};

// 8192 x 8192 in `components` of `planes` bit-planes in every band, 6 resolutions, code blocks
// of 2^block x 2^block in precincts of one block a band, one layer: every block with all its
// passes, of 2 random bytes.
std::vector<unsigned char> every_pass(int components, int planes, int block)
{
    j2k::codestream s;
    s.width = s.height = 8192, s.components = components, s.guard_bits = 2, s.exponent = planes - 1;
    s.block_width = s.block_height = block;
    s.precincts = {{block, block}, {block + 1, block + 1}};
    std::mt19937 random(1);
    std::vector<unsigned char> data;
    int const passes = 3 * planes - 2;
    int length_bits = 3;
    for (int p = passes; p > 1; p >>= 1)
        ++length_bits;
    for (int r = 0; r < s.resolutions; ++r) {
        int const level = s.resolutions - 1 - r;
        int const size = 8192 >> level;                               // the resolution's side
        int const precincts = r == 0 ? size >> block : size >> (block + 1); // a side
        int const bands = r == 0 ? 1 : 3;
        for (int c = 0; c < s.components; ++c)
            for (int p = 0; p < precincts * precincts; ++p) {
                bit_writer w;
                w.put(1, 1); // not empty
                for (int band = 0; band < bands; ++band) {
                    w.put(1, 1); // included now
                    w.put(1, 1); // no missing bit-plane
                    if (passes <= 36)
                        w.put(0x1e0u | static_cast<unsigned>(passes - 6), 9);
                    else
                        w.put(0xff80u | static_cast<unsigned>(passes - 37), 16);
                    w.put(0, 1);           // no longer lengths
                    w.put(2, length_bits); // 2 bytes
                }
                auto const header = w.flush();
                data.insert(data.end(), header.begin(), header.end());
                for (int i = 0; i < 2 * bands; ++i)
                    data.push_back(static_cast<unsigned char>(random()));
            }
    }
    return j2k::of_tile_parts(s, {j2k::tile_part(0, 0, 1, {}, data)});
}

[[maybe_unused]] bool const rows =
    register_worst_file("JPEG 2000", "8192x8192-noise", [] { return largest_frame_noise(".jp2", CV_8UC3, 256); })
    && register_worst_file("JPEG 2000", "8192x8192-noise-lossless",
                           [] { return largest_frame_noise(".jp2", CV_8UC3, 256, {cv::IMWRITE_JPEG2000_COMPRESSION_X1000, 1000}); })
    && register_worst_file("JPEG 2000", "8192x8192-bit-planes", [] { return every_pass(4, 12, 5); })
    && register_worst_file("JPEG 2000", "8192x8192-code-blocks",
                           [] {
                               j2k::codestream s;
                               s.width = s.height = 8192, s.components = 4, s.block_width = s.block_height = 5;
                               return j2k::build(s);
                           })
    && register_worst_file("JPEG 2000", "precincts", [] { return j2k::a_precinct_a_pixel(320); })
    && register_worst_file("JPEG 2000", "iterator-steps", [] { return j2k::fine_position_progression(80); });

} // namespace
