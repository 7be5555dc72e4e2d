// Rows of the formats whose decoders cost only their pixels and their bytes (Sun raster, PBM/PGM/PPM,
// PAM, PFM, Radiance HDR): the largest frame in the layout each decoder spends the most on; and a
// grey PFM, which its decoder hands back grey for the module to make BGR.

#include "virtual_camera/generator/image_bound_benchmark.h"
#include "virtual_camera/generator/image_test_files.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using VirtualCamera::bound_benchmark::largest_frame_noise;
using VirtualCamera::bound_benchmark::register_worst_file;
using VirtualCamera::image_test_files::bytes_of;
using VirtualCamera::image_test_files::put_be;
using bytes = std::vector<unsigned char>;
constexpr std::size_t side = 8192;

// `header`, then `count` times `unit`.
bytes filled(std::string_view header, std::size_t count, bytes const& unit)
{
    bytes b = bytes_of(header);
    if (unit.size() == 1) {
        b.resize(b.size() + count, unit[0]);
        return b;
    }
    b.reserve(b.size() + count * unit.size());
    for (std::size_t i = 0; i < count; ++i)
        b.insert(b.end(), unit.begin(), unit.end());
    return b;
}

// 8-bit samples through a colour map.
bytes sun_raster_mapped()
{
    bytes b(32 + 768, 0);
    // Magic, width, height, depth, length, type, colour map type and length.
    std::uint32_t const header[] = {0x59a66a95, side, side, 8, side * side, 1, 1, 768};
    for (std::size_t i = 0; i < std::size(header); ++i)
        put_be(b, 4 * i, header[i], 4);
    for (std::size_t i = 0; i < 768; ++i)
        b[32 + i] = static_cast<unsigned char>(i * 7);
    b.resize(b.size() + side * side, 0x5a);
    return b;
}

// Plain (text) 16-bit grey, a sample in two bytes: the most values a byte the text form holds.
bytes plain_pgm()
{
    bytes b = bytes_of("P2\n8192 8192\n65535\n");
    b.reserve(b.size() + 2 * side * side);
    for (std::size_t i = 0; i < side * side; ++i)
        b.insert(b.end(), {static_cast<unsigned char>('0' + i % 10), ' '});
    return b;
}

bytes binary_ppm16() { return filled("P6\n8192 8192\n65535\n", 6 * side * side, {0x81}); }

bytes pam_rgba16() { return filled("P7\nWIDTH 8192\nHEIGHT 8192\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n", 8 * side * side, {0x81}); }

bytes pfm_colour() { return filled("PF\n8192 8192\n-1.0\n", 12 * side * side, {0}); }

// Flat (not run-length) pixels: the decoder's slower path.
bytes hdr_flat() { return filled("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8192 +X 8192\n", side * side, {0x80, 0x40, 0x20, 0x81}); }

[[maybe_unused]] bool const rows = register_worst_file("Sun raster", "8192x8192-8-bit-mapped", sun_raster_mapped)
                                   && register_worst_file("PBM-PGM-PPM", "8192x8192-plain-pgm-16-bit", plain_pgm)
                                   && register_worst_file("PBM-PGM-PPM", "8192x8192-ppm-16-bit", binary_ppm16)
                                   && register_worst_file("PAM", "8192x8192-rgba-16-bit", pam_rgba16)
                                   && register_worst_file("PFM", "8192x8192-colour", pfm_colour)
                                   && register_worst_file("PFM", "8192x8192-grey", [] { return largest_frame_noise(".pfm", CV_32FC1, 300); })
                                   && register_worst_file("Radiance HDR", "8192x8192-flat", hdr_flat);

} // namespace
