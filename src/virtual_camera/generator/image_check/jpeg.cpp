// JPEG: the markers libjpeg reads before the first scan; one frame header, whose size and
// components it keeps.

#include "virtual_camera/generator/image_check/formats.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace VirtualCamera::image_checks {

declared jpeg_size(bytes file)
{
    constexpr auto codec = image_codec::jpeg;
    fields const f{file, true};
    std::size_t pos = 2; // past the start of image the codecs already saw
    std::optional<declared> size;
    for (;;) {
        // next_marker: any bytes up to an 0xff, fill bytes, and 0xff 0x00 as more such bytes.
        int marker = 0;
        for (;;) {
            while (f.u8(pos++) != 0xff) {
            }
            do
                marker = f.u8(pos++);
            while (marker == 0xff);
            if (marker != 0)
                break;
        }
        switch (marker) {
        case 0xc0: case 0xc1: case 0xc2: case 0xc9: case 0xca: {
            if (size)
                refuse(header_is(codec, "has two frame headers"));
            std::uint16_t const length = f.u16(pos);
            std::uint8_t const precision = f.u8(pos + 2);
            std::uint16_t const height = f.u16(pos + 3);
            std::uint16_t const width = f.u16(pos + 5);
            int const components = f.u8(pos + 7);
            if (height == 0 || width == 0 || components == 0)
                refuse(header_is(codec, "declares an empty image"));
            if (length != 8 + 3 * components)
                refuse(header_is(codec, "has a frame header of a wrong length"));
            if (precision != 8)
                refuse(header_is(codec, fmt::format("declares {}-bit samples, which its decoder does not read", precision)));
            check_size({width, height});
            if (components > 4)
                refuse(fmt::format("its JPEG header declares {} components, more than the module decodes (4)", components));
            int max_h = 1;
            int max_v = 1;
            std::array<std::pair<int, int>, 4> sampling{};
            for (int c = 0; c < components; ++c) {
                int const factors = f.u8(pos + 8 + 3 * static_cast<std::size_t>(c) + 1);
                sampling[static_cast<std::size_t>(c)] = {factors >> 4, factors & 15};
                if (factors >> 4 < 1 || factors >> 4 > 4 || (factors & 15) < 1 || (factors & 15) > 4)
                    refuse(header_is(codec, fmt::format("declares sampling factors of {} x {}, outside what its decoder reads (1 to 4)",
                                                        factors >> 4, factors & 15)));
                max_h = std::max(max_h, factors >> 4);
                max_v = std::max(max_v, factors & 15);
            }
            // The coefficients of a whole image, as libjpeg keeps them for a progressive or
            // multi-scan file: each component's blocks rounded up to its sampling factors.
            auto const ceil_div = [](std::int64_t a, std::int64_t b) { return (a + b - 1) / b; };
            auto const round_up = [&](std::int64_t a, std::int64_t b) { return ceil_div(a, b) * b; };
            std::int64_t blocks = 0;
            for (int c = 0; c < components; ++c) {
                auto const [h, v] = sampling[static_cast<std::size_t>(c)];
                blocks += round_up(ceil_div(std::int64_t{width} * h, std::int64_t{max_h} * 8), h)
                          * round_up(ceil_div(std::int64_t{height} * v, std::int64_t{max_v} * 8), v);
            }
            if (blocks > 4 * static_cast<std::int64_t>(largest_image_pixels / 64))
                refuse(fmt::format("its JPEG header declares {} coefficient blocks, more than the module decodes ({})", blocks,
                                   4 * largest_image_pixels / 64));
            size = declared{width, height};
            pos += length;
            break;
        }
        case 0xda:
            if (!size)
                refuse(header_is(codec, "has a scan before its frame header"));
            return *size;
        case 0xd9:
            refuse(header_is(codec, "ends before its first scan"));
        case 0xd8:
            refuse(header_is(codec, "begins twice"));
        case 0xd0: case 0xd1: case 0xd2: case 0xd3: case 0xd4: case 0xd5: case 0xd6: case 0xd7: case 0x01:
            break;
        case 0xc4: case 0xcc: case 0xdb: case 0xdd: case 0xdc: case 0xfe:
        case 0xe0: case 0xe1: case 0xe2: case 0xe3: case 0xe4: case 0xe5: case 0xe6: case 0xe7:
        case 0xe8: case 0xe9: case 0xea: case 0xeb: case 0xec: case 0xed: case 0xee: case 0xef: {
            std::uint16_t const length = f.u16(pos);
            if (length < 2)
                refuse(header_is(codec, "has a segment of a wrong length"));
            pos += length;
            break;
        }
        default:
            refuse(header_is(codec, fmt::format("has a marker (0x{:02x}) its decoder does not read", marker)));
        }
    }
}

} // namespace VirtualCamera::image_checks
