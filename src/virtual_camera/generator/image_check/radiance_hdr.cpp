// Radiance HDR: its decoder reads lines with fgets into 128 bytes, and then every scanline; any
// error leaves its file open, so the whole file is walked exactly as it will read it.

#include "virtual_camera/generator/image_check/formats.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace VirtualCamera::image_checks {

namespace {

constexpr std::size_t hdr_line_buffer = 128;

// The next piece fgets(buffer, 128, file) reads: up to 127 bytes, through the first newline; none
// at the end of the file.
std::optional<bytes> hdr_line(bytes file, std::size_t& pos)
{
    if (pos >= file.size())
        return std::nullopt;
    std::size_t n = 0;
    while (n < hdr_line_buffer - 1 && pos + n < file.size()) {
        ++n;
        if (file[pos + n - 1] == '\n')
            break;
    }
    bytes const line = file.subspan(pos, n);
    pos += n;
    return line;
}

// The line as the C string the decoder compares: up to its first NUL.
std::string_view c_string(bytes line)
{
    auto const end = std::find(line.begin(), line.end(), 0);
    return {reinterpret_cast<char const*>(line.data()), static_cast<std::size_t>(end - line.begin())};
}

// sscanf(line, "-Y %d +X %d", &height, &width) == 2.
std::optional<declared> hdr_size_line(std::string_view s)
{
    std::size_t pos = 0;
    auto literal = [&](char c) {
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    };
    auto spaces = [&] {
        while (pos < s.size() && is_space(s[pos]))
            ++pos;
    };
    if (!literal('-') || !literal('Y'))
        return std::nullopt;
    spaces();
    auto const height = scan_int(s, pos);
    if (!height)
        return std::nullopt;
    spaces();
    if (!literal('+') || !literal('X'))
        return std::nullopt;
    spaces();
    auto const width = scan_int(s, pos);
    if (!width)
        return std::nullopt;
    if (!fits_int(*width) || !fits_int(*height))
        refuse(header_is(image_codec::radiance_hdr, "declares a size beyond what its decoder reads"));
    return declared{*width, *height};
}

struct hdr_header {
    declared size;
    std::size_t pixels_at = 0;
};

hdr_header hdr_read_header(bytes file)
{
    std::size_t pos = 0;
    auto const ends = [] { refuse(header_is(image_codec::radiance_hdr, "ends early")); };
    if (!hdr_line(file, pos))
        ends();
    bool has_format = false;
    for (;;) {
        auto const line = hdr_line(file, pos);
        if (!line)
            ends();
        if ((*line)[0] == '\n')
            break;
        if ((*line)[0] == '#')
            continue;
        if (c_string(*line) == "FORMAT=32-bit_rle_rgbe\n")
            has_format = true;
    }
    if (!has_format)
        refuse(header_is(image_codec::radiance_hdr, "has no FORMAT=32-bit_rle_rgbe line"));
    auto const line = hdr_line(file, pos);
    if (!line)
        ends();
    auto const size = hdr_size_line(c_string(*line));
    if (!size)
        refuse(header_is(image_codec::radiance_hdr, "has no size line its decoder reads"));
    return {*size, pos};
}

// Walks the pixels as RGBE_ReadPixels_RLE reads them: run-length scanlines, or flat pixels from
// the first scanline that does not begin like a run-length one (or throughout, for widths the
// run-length form does not take).
void hdr_check_pixels(bytes file, std::size_t pos, std::int64_t width, std::int64_t height)
{
    auto const left = [&] { return static_cast<std::int64_t>(file.size() - pos); };
    auto const ends = [] { refuse("its Radiance HDR pixels end early"); };
    auto const bad = [] { refuse("its Radiance HDR pixels are malformed"); };
    if (width < 8 || width > 0x7fff) {
        if (left() < 4 * width * height)
            ends();
        return;
    }
    for (std::int64_t remaining = height; remaining > 0; --remaining) {
        if (left() < 4)
            ends();
        unsigned char const* const rgbe = file.data() + pos;
        pos += 4;
        if (rgbe[0] != 2 || rgbe[1] != 2 || (rgbe[2] & 0x80) != 0) {
            if (left() < 4 * (width * remaining - 1))
                ends();
            return;
        }
        if ((std::int64_t{rgbe[2]} << 8 | rgbe[3]) != width)
            bad();
        for (int channel = 0; channel < 4; ++channel) {
            std::int64_t filled = 0;
            while (filled < width) {
                if (left() < 2)
                    ends();
                int const code = file[pos];
                pos += 2;
                if (code > 128) {
                    if (code - 128 > width - filled)
                        bad();
                    filled += code - 128;
                } else {
                    if (code == 0 || code > width - filled)
                        bad();
                    if (left() < code - 1)
                        ends();
                    pos += static_cast<std::size_t>(code - 1);
                    filled += code;
                }
            }
        }
    }
}

// The size the header declares, once every pixel the decoder will read was walked: the size is
// checked first, as the walk's counts come from it.

} // namespace

declared hdr_size(bytes file)
{
    auto const header = hdr_read_header(file);
    check_size(header.size);
    hdr_check_pixels(file, header.pixels_at, header.size.width, header.size.height);
    return header.size;
}

} // namespace VirtualCamera::image_checks
