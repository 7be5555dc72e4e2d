// PNG rows: the largest frame in the costliest pixel layout libpng expands (16-bit RGBA, interlaced)
// carrying as much compressed text and profile as the check allows (32 MiB inflated) and EXIF data
// whose text OpenCV's reader copies 16 MiB of, beside the same image without them.

#include "virtual_camera/generator/image_bound_benchmark.h"
#include "virtual_camera/generator/image_check.h"
#include "virtual_camera/generator/image_test_files.h"

#include <cstdint>
#include <vector>

namespace {

using VirtualCamera::bound_benchmark::register_worst_file;
using namespace VirtualCamera::image_test_files;
using bytes = std::vector<unsigned char>;

bytes png(bool metadata)
{
    constexpr std::uint64_t side = 8192;
    bytes header;
    append_be(header, side, 4), append_be(header, side, 4);
    header.insert(header.end(), {16, 6, 0, 0, 1}); // 16-bit RGBA, Adam7
    std::vector<bytes> parts{{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, png_chunk("IHDR", header)};
    if (metadata) {
        std::uint64_t left = VirtualCamera::largest_png_inflated;
        for (std::uint64_t const part : {8'000'000, 8'000'000, 8'000'000, 8'000'000, 0}) {
            std::uint64_t const now = part == 0 ? left : part;
            left -= now;
            parts.push_back(png_ztxt(now));
        }
        // 16 descriptions naming one text of 1 MiB.
        bytes exif{'M', 'M', 0, 0x2a};
        append_be(exif, 8, 4), append_be(exif, 16, 2);
        std::uint64_t const text_at = 8 + 2 + 16 * 12 + 4;
        for (int i = 0; i < 16; ++i)
            append_be(exif, 0x010e, 2), append_be(exif, 2, 2), append_be(exif, 1 << 20, 4), append_be(exif, text_at, 4);
        append_be(exif, 0, 4);
        exif.resize(exif.size() + (1 << 20), 'x');
        parts.push_back(png_chunk("eXIf", exif));
    }
    // The seven passes' rows, each with its filter byte, of 8 bytes a pixel.
    constexpr int start_x[] = {0, 4, 0, 2, 0, 1, 0}, step_x[] = {8, 8, 4, 4, 2, 2, 1};
    constexpr int start_y[] = {0, 0, 4, 0, 2, 0, 1}, step_y[] = {8, 8, 8, 4, 4, 2, 2};
    std::uint64_t raw = 0;
    for (int p = 0; p < 7; ++p)
        raw += (side - start_y[p] + step_y[p] - 1) / step_y[p] * (1 + 8 * ((side - start_x[p] + step_x[p] - 1) / step_x[p]));
    parts.push_back(png_chunk("IDAT", deflated_zeros(raw)));
    parts.push_back(png_chunk("IEND", {}));
    return joined(parts);
}

[[maybe_unused]] bool const rows = register_worst_file("PNG", "8192x8192-rgba16-interlaced", [] { return png(false); })
                                   && register_worst_file("PNG", "8192x8192-rgba16-interlaced-text-and-exif-at-bounds", [] { return png(true); });

} // namespace
