// BMP rows: run-length 8-bit data of the largest frame in runs of one pixel (the most decoder steps
// a pixel), beside which the plain 24-bit row of the baseline stands. Every step of the decoder
// moves forward through the image, so nothing costs beyond its pixels and its bytes.

#include "virtual_camera/generator/image_bound_benchmark.h"
#include "virtual_camera/generator/image_test_files.h"

#include <cstdint>
#include <vector>

namespace {

using VirtualCamera::bound_benchmark::register_worst_file;
using VirtualCamera::image_test_files::put_le;
using bytes = std::vector<unsigned char>;

bytes rle8_single_pixel_runs()
{
    constexpr std::uint32_t side = 8192;
    constexpr std::uint32_t offset = 14 + 40 + 256 * 4;
    bytes b(offset, 0);
    b[0] = 'B', b[1] = 'M';
    put_le(b, 10, offset, 4), put_le(b, 14, 40, 4), put_le(b, 18, side, 4), put_le(b, 22, side, 4);
    b[26] = 1, b[28] = 8, b[30] = 1; // planes, 8 bits, RLE8
    for (std::uint32_t i = 0; i < 256; ++i)
        put_le(b, 54 + 4 * i, i * 0x010203u, 4);
    b.reserve(offset + std::size_t{side} * (2 * side + 2));
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x)
            b.insert(b.end(), {1, static_cast<unsigned char>(x ^ y)});
        b.insert(b.end(), {0, 0}); // end of line
    }
    b.insert(b.end(), {0, 1}); // end of image
    return b;
}

[[maybe_unused]] bool const rows = register_worst_file("BMP", "8192x8192-rle8-one-pixel-runs", rle8_single_pixel_runs);

} // namespace
