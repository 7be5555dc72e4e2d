// PNG rows: the largest frame in the costliest pixel layout libpng expands (16-bit RGBA, interlaced)
// carrying as much compressed text and profile as the check allows (32 MiB inflated) and EXIF data
// whose text OpenCV's reader copies 16 MiB of, beside the same image without them.

#include "virtual_camera/generator/image_bound_benchmark.h"
#include "virtual_camera/generator/image_check.h"

#include <zlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using VirtualCamera::bound_benchmark::register_worst_file;
using bytes = std::vector<unsigned char>;

void put_be(bytes& b, std::uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void chunk(bytes& png, std::string_view type, bytes const& data)
{
    put_be(png, data.size(), 4);
    std::size_t const start = png.size();
    png.insert(png.end(), type.begin(), type.end());
    png.insert(png.end(), data.begin(), data.end());
    put_be(png, crc32(0, png.data() + start, static_cast<uInt>(png.size() - start)), 4);
}

// A zlib stream of `n` zero bytes, made a piece at a time.
bytes deflated_zeros(std::uint64_t n)
{
    z_stream z{};
    deflateInit(&z, 9);
    bytes const zeros(1 << 20, 0);
    bytes out;
    unsigned char piece[1 << 16];
    for (std::uint64_t left = n;;) {
        uInt const now = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        left -= now;
        z.next_in = const_cast<unsigned char*>(zeros.data());
        z.avail_in = now;
        int const flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            z.next_out = piece;
            z.avail_out = sizeof piece;
            status = deflate(&z, flush);
            out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
        } while (z.avail_out == 0);
        if (status == Z_STREAM_END)
            break;
    }
    deflateEnd(&z);
    return out;
}

bytes png(bool metadata)
{
    constexpr std::uint64_t side = 8192;
    bytes file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    bytes header;
    put_be(header, side, 4), put_be(header, side, 4);
    header.insert(header.end(), {16, 6, 0, 0, 1}); // 16-bit RGBA, Adam7
    chunk(file, "IHDR", header);
    if (metadata) {
        std::uint64_t left = VirtualCamera::largest_png_inflated;
        for (std::uint64_t const part : {8'000'000, 8'000'000, 8'000'000, 8'000'000, 0}) {
            std::uint64_t const now = part == 0 ? left : part;
            left -= now;
            bytes text{'k', 0, 0};
            bytes const stream = deflated_zeros(now);
            text.insert(text.end(), stream.begin(), stream.end());
            chunk(file, "zTXt", text);
        }
        // 16 descriptions naming one text of 1 MiB.
        bytes exif{'M', 'M', 0, 0x2a};
        put_be(exif, 8, 4), put_be(exif, 16, 2);
        std::uint64_t const text_at = 8 + 2 + 16 * 12 + 4;
        for (int i = 0; i < 16; ++i)
            put_be(exif, 0x010e, 2), put_be(exif, 2, 2), put_be(exif, 1 << 20, 4), put_be(exif, text_at, 4);
        put_be(exif, 0, 4);
        exif.resize(exif.size() + (1 << 20), 'x');
        chunk(file, "eXIf", exif);
    }
    // The seven passes' rows, each with its filter byte, of 8 bytes a pixel.
    constexpr int start_x[] = {0, 4, 0, 2, 0, 1, 0}, step_x[] = {8, 8, 4, 4, 2, 2, 1};
    constexpr int start_y[] = {0, 0, 4, 0, 2, 0, 1}, step_y[] = {8, 8, 8, 4, 4, 2, 2};
    std::uint64_t raw = 0;
    for (int p = 0; p < 7; ++p)
        raw += (side - start_y[p] + step_y[p] - 1) / step_y[p] * (1 + 8 * ((side - start_x[p] + step_x[p] - 1) / step_x[p]));
    chunk(file, "IDAT", deflated_zeros(raw));
    chunk(file, "IEND", {});
    return file;
}

[[maybe_unused]] bool const rows = register_worst_file("PNG", "8192x8192-rgba16-interlaced", [] { return png(false); })
                                   && register_worst_file("PNG", "8192x8192-rgba16-interlaced-text-and-exif-at-bounds", [] { return png(true); });

} // namespace
