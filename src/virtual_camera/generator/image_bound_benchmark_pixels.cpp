// Rows of the formats whose decoders cost only their pixels and their bytes (Sun raster, PBM/PGM/PPM,
// PAM, PFM, Radiance HDR): the largest frame in the layout each decoder spends the most on.

#include "virtual_camera/generator/image_bound_benchmark.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using VirtualCamera::bound_benchmark::register_worst_file;
using bytes = std::vector<unsigned char>;
constexpr std::size_t side = 8192;

bytes text(std::string const& s) { return bytes(s.begin(), s.end()); }

// 8-bit samples through a colour map.
bytes sun_raster_mapped()
{
    bytes b(32 + 768, 0);
    auto const put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * (3 - i)));
    };
    put(0, 0x59a66a95), put(4, side), put(8, side), put(12, 8), put(16, side * side), put(20, 1), put(24, 1), put(28, 768);
    for (std::size_t i = 0; i < 768; ++i)
        b[32 + i] = static_cast<unsigned char>(i * 7);
    b.resize(b.size() + side * side, 0x5a);
    return b;
}

// Plain (text) 16-bit grey, a sample in two bytes: the most values a byte the text form holds.
bytes plain_pgm()
{
    bytes b = text("P2\n8192 8192\n65535\n");
    b.reserve(b.size() + 2 * side * side);
    for (std::size_t i = 0; i < side * side; ++i)
        b.insert(b.end(), {static_cast<unsigned char>('0' + i % 10), ' '});
    return b;
}

bytes binary_ppm16()
{
    bytes b = text("P6\n8192 8192\n65535\n");
    b.resize(b.size() + 6 * side * side, 0x81);
    return b;
}

bytes pam_rgba16()
{
    bytes b = text("P7\nWIDTH 8192\nHEIGHT 8192\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    b.resize(b.size() + 8 * side * side, 0x81);
    return b;
}

bytes pfm_colour()
{
    bytes b = text("PF\n8192 8192\n-1.0\n");
    b.resize(b.size() + 12 * side * side, 0);
    return b;
}

// Flat (not run-length) pixels: the decoder's slower path.
bytes hdr_flat()
{
    bytes b = text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8192 +X 8192\n");
    b.reserve(b.size() + 4 * side * side);
    for (std::size_t i = 0; i < side * side; ++i)
        b.insert(b.end(), {0x80, 0x40, 0x20, 0x81});
    return b;
}

[[maybe_unused]] bool const rows = register_worst_file("Sun raster", "8192x8192-8-bit-mapped", sun_raster_mapped)
                                   && register_worst_file("PBM-PGM-PPM", "8192x8192-plain-pgm-16-bit", plain_pgm)
                                   && register_worst_file("PBM-PGM-PPM", "8192x8192-ppm-16-bit", binary_ppm16)
                                   && register_worst_file("PAM", "8192x8192-rgba-16-bit", pam_rgba16)
                                   && register_worst_file("PFM", "8192x8192-colour", pfm_colour)
                                   && register_worst_file("Radiance HDR", "8192x8192-flat", hdr_flat);

} // namespace
