#include "virtual_camera/generator/image_check.h"

#include <fmt/format.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace VirtualCamera {

namespace {

using bytes = std::span<unsigned char const>;

constexpr std::int64_t int_max = std::numeric_limits<int>::max();
// The codecs take no image wider or taller than this.
constexpr std::int64_t longest_side = std::int64_t{1} << 20;

// A file is refused from deep inside a header walk by throwing one of these; check_image turns it
// into its refusal.
struct refused {
    std::string why;
};
// The header ends before the walk does.
struct ends_early {};

[[noreturn]] void refuse(std::string why) { throw refused{std::move(why)}; }

// The white space of the codecs' isspace in the C locale (bytes above 0x7f are none).
constexpr bool is_space(int c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

bool holds(bytes b, std::size_t at, std::string_view s) noexcept
{
    return b.size() >= at && b.size() - at >= s.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
}

// Reads fixed-size fields at given offsets; past the end throws ends_early.
struct fields {
    bytes b;
    bool big_endian = false;

    bool has(std::uint64_t at, std::uint64_t n) const noexcept { return at <= b.size() && b.size() - at >= n; }
    std::uint64_t get(std::uint64_t at, int n) const
    {
        if (!has(at, static_cast<std::uint64_t>(n)))
            throw ends_early{};
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            std::uint64_t const byte = b[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)];
            v |= big_endian ? byte << (8 * (n - 1 - i)) : byte << (8 * i);
        }
        return v;
    }
    std::uint8_t u8(std::uint64_t at) const { return static_cast<std::uint8_t>(get(at, 1)); }
    std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(get(at, 2)); }
    std::uint32_t u32(std::uint64_t at) const { return static_cast<std::uint32_t>(get(at, 4)); }
    std::uint64_t u64(std::uint64_t at) const { return get(at, 8); }
    std::int32_t s32(std::uint64_t at) const { return static_cast<std::int32_t>(u32(at)); }
};

// Reads byte after byte as the codecs' byte streams do; past the end throws ends_early.
struct byte_stream {
    bytes b;
    std::size_t pos = 0;

    int get()
    {
        if (pos >= b.size())
            throw ends_early{};
        return b[pos++];
    }
};

// The size a header declares, as signed as the decoder holds it.
struct declared {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Refuses a size of no pixel, or of more than the codecs or the largest frame take.
void check_size(declared size)
{
    if (size.width < 1 || size.height < 1)
        refuse(fmt::format("its header declares {} x {} pixels, no image", size.width, size.height));
    if (size.width > longest_side || size.height > longest_side)
        refuse(fmt::format("its header declares {} x {} pixels, more on a side than the codecs decode ({})", size.width, size.height,
                           longest_side));
    if (static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height) > largest_image_pixels)
        refuse(fmt::format("its header declares {} x {} pixels, more than the largest frame holds (8192 x 8192)", size.width,
                           size.height));
}

std::string header_is(image_codec codec, std::string_view what) { return fmt::format("its {} header {}", codec_name(codec), what); }

// ---------------------------------------------------------------------------------------------
// BMP: the header's size field picks the layout; a negative height is a top-down image.

declared bmp_size(bytes file)
{
    fields const f{file};
    std::int32_t const header_size = f.s32(14);
    if (header_size >= 36) {
        std::int64_t const height = f.s32(22);
        if (height == std::numeric_limits<std::int32_t>::min())
            refuse(header_is(image_codec::bmp, "declares a height the decoder cannot hold"));
        return {f.s32(18), height < 0 ? -height : height};
    }
    if (header_size == 12)
        return {f.u16(18), f.u16(20)};
    refuse(header_is(image_codec::bmp, fmt::format("has a size ({}) the decoder does not read", header_size)));
}

// ---------------------------------------------------------------------------------------------
// Radiance HDR: its decoder reads lines with fgets into 128 bytes, and then every scanline; any
// error leaves its file open, so the whole file is walked exactly as it will read it.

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

// sscanf's "%d" (or atoi) at `pos` of `s`: leading white space, a sign, digits; none without a
// digit. Values beyond int come out as int_max + 1 (or below int's least): the C library leaves
// their conversion open, so the callers refuse them.
std::optional<std::int64_t> scan_int(std::string_view s, std::size_t& pos)
{
    while (pos < s.size() && is_space(s[pos]))
        ++pos;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '+'))
        negative = s[pos++] == '-';
    if (pos >= s.size() || !is_digit(s[pos]))
        return std::nullopt;
    std::int64_t value = 0;
    while (pos < s.size() && is_digit(s[pos]))
        value = std::min(value * 10 + (s[pos++] - '0'), int_max + 2);
    return negative ? -value : value;
}

constexpr bool fits_int(std::int64_t v) noexcept { return v >= -int_max - 1 && v <= int_max; }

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
declared hdr_size(bytes file)
{
    auto const header = hdr_read_header(file);
    check_size(header.size);
    hdr_check_pixels(file, header.pixels_at, header.size.width, header.size.height);
    return header.size;
}

// ---------------------------------------------------------------------------------------------
// JPEG: the markers libjpeg reads before the first scan; one frame header, whose size and
// components it keeps.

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
                    refuse(header_is(codec, "declares sampling factors its decoder does not read"));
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

// ---------------------------------------------------------------------------------------------
// WebP: what libwebp reads from the first 32 bytes, as the decoder does.

declared webp_size(bytes file)
{
    WebPBitstreamFeatures features{};
    if (file.size() < 32 || WebPGetFeatures(file.data(), 32, &features) != VP8_STATUS_OK)
        refuse(header_is(image_codec::webp, "is malformed"));
    return {features.width, features.height};
}

// ---------------------------------------------------------------------------------------------
// Sun raster: a fixed header of 32 bytes, big-endian.

declared sun_raster_size(bytes file)
{
    fields const f{file, true};
    std::int32_t const width = f.s32(4);
    std::int32_t const height = f.s32(8);
    std::int32_t const depth = f.s32(12);
    std::int32_t const encoding = f.s32(20);
    std::int32_t const map_type = f.s32(24);
    std::int32_t const map_length = f.s32(28);
    int const palette = depth > 0 && depth <= 8 ? 3 * (1 << depth) : 0;
    bool const reads = (depth == 1 || depth == 8 || depth == 24 || depth == 32) && (encoding == 0 || encoding == 1)
                       && ((map_type == 0 && map_length == 0)
                           || (map_type == 1 && map_length <= palette && map_length > 0 && depth <= 8));
    if (!reads)
        refuse(header_is(image_codec::sun_raster, "declares a layout its decoder does not read"));
    return {width, height};
}

// ---------------------------------------------------------------------------------------------
// PBM/PGM/PPM: numbers as the decoder's ReadNumber reads them (white space and # comments before
// each, one byte after each taken with it).

std::int64_t pxm_number(byte_stream& s)
{
    int code = s.get();
    while (!is_digit(code)) {
        if (code == '#') {
            do
                code = s.get();
            while (code != '\n' && code != '\r');
            code = s.get();
        } else if (is_space(code)) {
            while (is_space(code))
                code = s.get();
        } else {
            refuse(header_is(image_codec::pxm, "has a byte where a number belongs"));
        }
    }
    std::int64_t value = 0;
    do {
        value = value * 10 + (code - '0');
        if (value > int_max)
            refuse(header_is(image_codec::pxm, "declares a number beyond what its decoder reads"));
        code = s.get();
    } while (is_digit(code));
    return value;
}

declared pxm_size(bytes file)
{
    byte_stream s{file, 1};
    int const kind = s.get();
    bool const bitmap = kind == '1' || kind == '4';
    std::int64_t const width = pxm_number(s);
    std::int64_t const height = pxm_number(s);
    std::int64_t const max_value = bitmap ? 1 : pxm_number(s);
    if (max_value < 1 || max_value > 65535)
        refuse(header_is(image_codec::pxm, fmt::format("declares a largest value ({}) its decoder does not read", max_value)));
    return {width, height};
}

// ---------------------------------------------------------------------------------------------
// PAM: header lines as the decoder reads them (names of at most 8 bytes, values of at most 255).

enum class pam_field { none, comment, endhdr, height, width, depth, maxval, tupltype };

struct pam_line {
    pam_field field = pam_field::none;
    std::string value;
};

pam_line pam_read_line(byte_stream& s)
{
    constexpr auto codec = image_codec::pam;
    int code = 0;
    do
        code = s.get();
    while (is_space(code));
    if (code == '#') {
        do
            code = s.get();
        while (code != '\n' && code != '\r');
        return {pam_field::comment, {}};
    }
    std::string name;
    for (int n = 0; n < 8 && !is_space(code); ++n) {
        name.push_back(static_cast<char>(code));
        code = s.get();
    }
    if (!is_space(code))
        refuse(header_is(codec, "has a line its decoder does not read"));
    constexpr std::array<std::pair<std::string_view, pam_field>, 6> names{{
        {"ENDHDR", pam_field::endhdr}, {"HEIGHT", pam_field::height}, {"WIDTH", pam_field::width},
        {"DEPTH", pam_field::depth}, {"MAXVAL", pam_field::maxval}, {"TUPLTYPE", pam_field::tupltype}}};
    std::string_view const compared = std::string_view(name).substr(0, name.find('\0'));
    auto const found = std::find_if(names.begin(), names.end(), [&](auto const& n) { return n.first == compared; });
    if (found == names.end())
        refuse(header_is(codec, "has a line its decoder does not read"));
    pam_line line{found->second, {}};
    if (code == '\n' || code == '\r')
        return line;
    do
        code = s.get();
    while (is_space(code));
    for (int n = 0; n < 255 && code != '\n' && code != '\r'; ++n) {
        line.value.push_back(static_cast<char>(code));
        code = s.get();
    }
    if (code != '\n' && code != '\r')
        refuse(header_is(codec, "has a line its decoder does not read"));
    while (!line.value.empty() && is_space(static_cast<unsigned char>(line.value.back())))
        line.value.pop_back();
    return line;
}

// The decoder's ParseInt: an optional minus, digits, and nothing after them but NULs.
std::int64_t pam_number(std::string const& value)
{
    std::size_t pos = 0;
    bool negative = false;
    if (!value.empty() && value[0] == '-') {
        negative = true;
        pos = 1;
        if (pos >= value.size() || !is_digit(value[pos]))
            refuse(header_is(image_codec::pam, "has a number its decoder does not read"));
    }
    std::int64_t number = 0;
    while (pos < value.size() && is_digit(value[pos])) {
        number = number * 10 + (value[pos++] - '0');
        if (number >= int_max)
            refuse(header_is(image_codec::pam, "has a number its decoder does not read"));
    }
    if (pos < value.size() && value[pos] != '\0')
        refuse(header_is(image_codec::pam, "has a number its decoder does not read"));
    return negative ? -number : number;
}

declared pam_size(bytes file)
{
    constexpr auto codec = image_codec::pam;
    byte_stream s{file, 2};
    int const after_magic = s.get();
    if (after_magic != '\n' && after_magic != '\r')
        refuse(header_is(codec, "does not begin with a line of its own"));
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<std::int64_t> depth;
    std::optional<std::int64_t> max_value;
    bool has_type = false;
    auto const once = [&](std::optional<std::int64_t>& field, std::string const& value) {
        if (field)
            refuse(header_is(codec, "declares a field twice"));
        field = pam_number(value);
    };
    for (;;) {
        pam_line const line = pam_read_line(s);
        if (line.field == pam_field::endhdr)
            break;
        switch (line.field) {
        case pam_field::height: once(height, line.value); break;
        case pam_field::width: once(width, line.value); break;
        case pam_field::depth: once(depth, line.value); break;
        case pam_field::maxval:
            once(max_value, line.value);
            if (*max_value > 65535)
                refuse(header_is(codec, fmt::format("declares a largest value ({}) its decoder does not read", *max_value)));
            break;
        case pam_field::tupltype: {
            constexpr std::array<std::string_view, 6> types{"", "BLACKANDWHITE", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
            std::string_view const type = std::string_view(line.value).substr(0, line.value.find('\0'));
            if (std::find(types.begin(), types.end(), type) == types.end())
                refuse(header_is(codec, "declares a tuple type its decoder does not read"));
            has_type = !type.empty(); // the last one counts
            break;
        }
        default: break;
        }
    }
    if (!width || !height || !depth || !max_value)
        refuse(header_is(codec, "lacks a field its decoder needs"));
    if (*depth < 1 || *depth > 4)
        refuse(fmt::format("its PAM header declares {} samples a pixel, more than the module decodes (4)", *depth));
    if (!has_type && !((*depth == 1 || *depth == 3) && *max_value < 256))
        refuse(header_is(codec, "declares no tuple type its decoder can infer"));
    return {*width, *height};
}

// ---------------------------------------------------------------------------------------------
// PFM: three fields, each up to the first white space (at most 2048 bytes), read with atoi.

std::string pfm_field(byte_stream& s)
{
    std::string field;
    for (int n = 0; n < 2048; ++n) {
        int const c = s.get();
        if (c >= 128)
            refuse(header_is(image_codec::pfm, "has a byte its decoder does not read"));
        if (is_space(c))
            break;
        field.push_back(static_cast<char>(c));
    }
    return field;
}

std::int64_t pfm_number(std::string const& field)
{
    std::size_t pos = 0;
    auto const value = scan_int(std::string_view(field).substr(0, field.find('\0')), pos).value_or(0);
    if (!fits_int(value))
        refuse(header_is(image_codec::pfm, "declares a size beyond what its decoder reads"));
    return value;
}

declared pfm_size(bytes file)
{
    byte_stream s{file, 2};
    if (s.get() != '\n')
        refuse(header_is(image_codec::pfm, "does not begin with a line of its own"));
    std::int64_t const width = pfm_number(pfm_field(s));
    std::int64_t const height = pfm_number(pfm_field(s));
    pfm_field(s); // the scale
    return {width, height};
}

// ---------------------------------------------------------------------------------------------
// TIFF: the first directory, as libtiff reads it and OpenCV then sizes its buffers.

struct tiff_entry {
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::uint64_t value_at = 0; // where its values are in the file
};

std::uint64_t tiff_type_size(std::uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
    }
}

declared tiff_size(bytes file)
{
    constexpr auto codec = image_codec::tiff;
    fields const f{file, file[0] == 'M'};
    bool const big = f.u16(2) == 43;
    std::uint64_t directory = 0;
    if (big) {
        if (f.u16(4) != 8 || f.u16(6) != 0)
            refuse(header_is(codec, "is malformed"));
        directory = f.u64(8);
    } else {
        directory = f.u32(4);
    }
    std::uint64_t const count = big ? f.u64(directory) : f.u16(directory);
    if (count == 0 || count > 4096)
        refuse(header_is(codec, fmt::format("has a directory of {} entries", count)));
    std::uint64_t const entries_at = directory + (big ? 8 : 2);
    std::uint64_t const entry_size = big ? 20 : 12;
    if (!f.has(entries_at, count * entry_size))
        throw ends_early{};

    std::vector<bool> seen(0x10000);
    std::vector<std::pair<std::uint16_t, tiff_entry>> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t const at = entries_at + i * entry_size;
        tiff_entry e;
        std::uint16_t const tag = f.u16(at);
        e.type = f.u16(at + 2);
        e.count = big ? f.u64(at + 4) : f.u32(at + 4);
        std::uint64_t const inline_size = big ? 8 : 4;
        std::uint64_t const value_field = at + (big ? 12 : 8);
        std::uint64_t const type_size = tiff_type_size(e.type);
        if (type_size != 0 && e.count <= inline_size / type_size)
            e.value_at = value_field;
        else
            e.value_at = big ? f.u64(value_field) : f.u32(value_field);
        if (seen[tag])
            refuse(header_is(codec, fmt::format("has tag {} twice", tag)));
        seen[tag] = true;
        entries.emplace_back(tag, e);
    }
    auto const find = [&](std::uint16_t tag) -> tiff_entry const* {
        auto const it = std::find_if(entries.begin(), entries.end(), [&](auto const& p) { return p.first == tag; });
        return it == entries.end() ? nullptr : &it->second;
    };
    auto const value_of = [&](tiff_entry const& e, std::uint64_t index) -> std::uint64_t {
        if (e.value_at > file.size() || index >= e.count)
            throw ends_early{};
        switch (e.type) {
        case 3: return f.u16(e.value_at + 2 * index);
        case 4: return f.u32(e.value_at + 4 * index);
        case 16: return f.u64(e.value_at + 8 * index);
        default: refuse(header_is(codec, "has a field of a type its decoder might read otherwise"));
        }
    };
    // One value, as libtiff takes it (of the types it converts without doubt).
    auto const scalar = [&](std::uint16_t tag, std::uint64_t otherwise) -> std::uint64_t {
        tiff_entry const* const e = find(tag);
        if (e == nullptr)
            return otherwise;
        if (e->count != 1)
            refuse(header_is(codec, fmt::format("has {} values for tag {}", e->count, tag)));
        std::uint64_t const v = value_of(*e, 0);
        if (v > std::numeric_limits<std::uint32_t>::max())
            refuse(header_is(codec, fmt::format("has a value of tag {} beyond what its decoder reads", tag)));
        return v;
    };
    auto const small = [&](std::uint16_t tag, std::uint64_t otherwise) {
        std::uint64_t const v = scalar(tag, otherwise);
        if (v > 0xffff)
            refuse(header_is(codec, fmt::format("has a value of tag {} beyond what its decoder reads", tag)));
        return v;
    };

    if (find(256) == nullptr || find(257) == nullptr)
        refuse(header_is(codec, "lacks the image's width or length"));
    std::uint64_t const width = scalar(256, 0);
    std::uint64_t const height = scalar(257, 0);
    std::uint64_t const samples = small(277, 1);
    if (samples < 1 || samples > 4)
        refuse(fmt::format("its TIFF header declares {} samples a pixel, more than the module decodes (4)", samples));
    // Tags with one value, or one for each sample (which must then agree).
    auto const per_sample = [&](std::uint16_t tag, std::uint64_t otherwise) -> std::uint64_t {
        tiff_entry const* const e = find(tag);
        if (e == nullptr || e->count == 1)
            return small(tag, otherwise);
        if (e->count < samples)
            refuse(header_is(codec, fmt::format("has {} values for tag {}", e->count, tag)));
        std::uint64_t const first = value_of(*e, 0);
        for (std::uint64_t i = 1; i < samples; ++i)
            if (value_of(*e, i) != first)
                refuse(header_is(codec, fmt::format("has values of tag {} that differ between samples", tag)));
        if (first > 0xffff)
            refuse(header_is(codec, fmt::format("has a value of tag {} beyond what its decoder reads", tag)));
        return first;
    };
    std::uint64_t const bits = per_sample(258, 1);
    if (bits != 1 && bits != 8 && bits != 10 && bits != 12 && bits != 14 && bits != 16 && bits != 32 && bits != 64)
        refuse(fmt::format("its TIFF header declares {}-bit samples, which the module does not decode", bits));
    std::uint64_t const compression = per_sample(259, 1);
    constexpr std::array<std::uint64_t, 11> compressions{1, 2, 3, 4, 5, 7, 8, 32773, 32946, 34925, 50000};
    if (std::find(compressions.begin(), compressions.end(), compression) == compressions.end())
        refuse(fmt::format("its TIFF header declares compression {}, which the module does not decode", compression));
    per_sample(339, 1); // the sample format: one value in every sample
    std::uint64_t const planar = small(284, 1);
    if (find(32997) != nullptr || find(32998) != nullptr)
        refuse(header_is(codec, "declares a depth of image or tile"));

    bool const has_tile_width = find(322) != nullptr;
    bool const tiled = has_tile_width || find(323) != nullptr;
    std::uint64_t tile_width = width;
    std::uint64_t tile_height = 0;
    if (tiled) {
        if (!has_tile_width || find(323) == nullptr)
            refuse(header_is(codec, "declares only one side of its tiles"));
        tile_width = scalar(322, 0);
        tile_height = scalar(323, 0);
        if (tile_width == 0 || tile_height == 0)
            refuse(header_is(codec, "declares empty tiles"));
    } else {
        tile_height = scalar(278, 0);
    }
    if (tile_height == 0 || (!tiled && tile_height == std::numeric_limits<std::uint32_t>::max()))
        tile_height = height;
    declared const size{static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)};
    check_size(size);
    // The decoder's buffers: a tile (or strip) of 4 bytes a pixel, and libtiff's of the samples.
    std::uint64_t const area = tile_width * tile_height;
    if (tile_width > largest_image_pixels || tile_height > largest_image_pixels || area > largest_image_pixels)
        refuse(fmt::format("its TIFF header declares {} x {} pixels a {}, more than the module decodes ({} pixels)", tile_width,
                           tile_height, tiled ? "tile" : "strip", largest_image_pixels));
    if (area * samples * bits / 8 > (std::uint64_t{1} << 30))
        refuse(fmt::format("its TIFF header declares {} bytes a {}, more than the module decodes (1 GiB)", area * samples * bits / 8,
                           tiled ? "tile" : "strip"));
    auto const ceil_div = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
    std::uint64_t const pieces = (tiled ? ceil_div(width, tile_width) : 1) * ceil_div(height, tile_height) * (planar == 2 ? samples : 1);
    if (pieces > (std::uint64_t{1} << 20))
        refuse(fmt::format("its TIFF header declares {} {}, more than the module decodes ({})", pieces, tiled ? "tiles" : "strips",
                           std::uint64_t{1} << 20));
    return size;
}

// ---------------------------------------------------------------------------------------------
// PNG: the IHDR chunk libpng requires first.

declared png_size(bytes file)
{
    fields const f{file, true};
    if (f.u32(8) != 13 || !holds(file, 12, "IHDR"))
        refuse(header_is(image_codec::png, "does not begin with its image header"));
    std::uint8_t const depth = f.u8(24);
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
        refuse(header_is(image_codec::png, fmt::format("declares {}-bit samples", depth)));
    f.u32(29); // the chunk's CRC
    return {f.u32(16), f.u32(20)};
}

// ---------------------------------------------------------------------------------------------
// JPEG 2000: the codestream's SIZ marker, which OpenJPEG reads the size and components from (and a
// JP2 file's boxes up to its codestream).

declared j2k_codestream_size(bytes file, std::uint64_t at, image_codec codec)
{
    fields const f{file, true};
    if (f.u16(at) != 0xff4f || f.u16(at + 2) != 0xff51)
        refuse(header_is(codec, "does not begin with a codestream's image size"));
    std::uint64_t const siz = at + 4;
    std::uint16_t const length = f.u16(siz);
    std::uint64_t const x1 = f.u32(siz + 4);
    std::uint64_t const y1 = f.u32(siz + 8);
    std::uint64_t const x0 = f.u32(siz + 12);
    std::uint64_t const y0 = f.u32(siz + 16);
    std::uint64_t const tile_width = f.u32(siz + 20);
    std::uint64_t const tile_height = f.u32(siz + 24);
    std::uint64_t const tile_x0 = f.u32(siz + 28);
    std::uint64_t const tile_y0 = f.u32(siz + 32);
    std::uint16_t const components = f.u16(siz + 36);
    if (length < 38 || (length - 38) % 3 != 0 || (length - 38) / 3 != components)
        refuse(header_is(codec, "has an image size of a wrong length"));
    if (components < 1 || components > 4)
        refuse(fmt::format("its {} header declares {} components, more than the module decodes (4)", codec_name(codec), components));
    if (x0 >= x1 || y0 >= y1)
        refuse(header_is(codec, "declares an empty image"));
    check_size({static_cast<std::int64_t>(x1 - x0), static_cast<std::int64_t>(y1 - y0)});
    if (tile_width == 0 || tile_height == 0 || tile_x0 > x0 || tile_y0 > y0 || tile_x0 + tile_width <= x0 || tile_y0 + tile_height <= y0
        || x1 - tile_x0 > int_max || y1 - tile_y0 > int_max || tile_width > int_max || tile_height > int_max)
        refuse(header_is(codec, "declares tiles its decoder does not read"));
    std::uint64_t const tiles = ((x1 - tile_x0 + tile_width - 1) / tile_width) * ((y1 - tile_y0 + tile_height - 1) / tile_height);
    if (tiles > 4096)
        refuse(fmt::format("its {} header declares {} tiles, more than the module decodes (4096)", codec_name(codec), tiles));
    for (std::uint64_t c = 0; c < components; ++c)
        if (f.u8(siz + 39 + 3 * c) == 0 || f.u8(siz + 40 + 3 * c) == 0)
            refuse(header_is(codec, "declares a component its decoder does not read"));
    return {static_cast<std::int64_t>(x1 - x0), static_cast<std::int64_t>(y1 - y0)};
}

struct jp2_box {
    std::uint32_t type = 0;
    std::uint64_t content = 0; // where its content begins
    std::uint64_t end = 0;
};

std::optional<jp2_box> jp2_next_box(fields const& f, std::uint64_t at, std::uint64_t end)
{
    if (at >= end)
        return std::nullopt;
    jp2_box box;
    std::uint64_t length = f.u32(at);
    box.type = f.u32(at + 4);
    box.content = at + 8;
    if (length == 1) {
        std::uint64_t const extended = f.u64(at + 8);
        if (extended >> 32 != 0)
            refuse(header_is(image_codec::jp2, "has a box beyond what its decoder reads"));
        length = extended;
        box.content = at + 16;
    } else if (length == 0) {
        length = end - at;
    }
    if (length < box.content - at || length > end - at)
        refuse(header_is(image_codec::jp2, "has a box of a wrong length"));
    box.end = at + length;
    return box;
}

constexpr std::uint32_t box_type(char const (&name)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24
           | static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16
           | static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 | static_cast<unsigned char>(name[3]);
}

declared jp2_size(bytes file)
{
    constexpr auto codec = image_codec::jp2;
    fields const f{file, true};
    auto const is_image_header_box = [](std::uint32_t type) {
        return type == box_type("ihdr") || type == box_type("colr") || type == box_type("bpcc") || type == box_type("pclr")
               || type == box_type("cmap") || type == box_type("cdef") || type == box_type("res ");
    };
    bool has_header = false;
    std::uint64_t at = 0;
    int index = 0;
    while (auto const box = jp2_next_box(f, at, file.size())) {
        if (index == 1 && box->type != box_type("ftyp"))
            refuse(header_is(codec, "lacks its file type box"));
        if (box->type == box_type("jp2c")) {
            if (!has_header)
                refuse(header_is(codec, "has its codestream before its header"));
            return j2k_codestream_size(file, box->content, codec);
        }
        if (box->type == box_type("jp2h")) {
            if (has_header)
                refuse(header_is(codec, "has two headers"));
            has_header = true;
            std::uint64_t inner = box->content;
            bool first = true;
            while (auto const sub = jp2_next_box(f, inner, box->end)) {
                if (first && sub->type != box_type("ihdr"))
                    refuse(header_is(codec, "does not begin its header with the image header"));
                if (sub->type == box_type("pclr") || sub->type == box_type("cmap"))
                    refuse(header_is(codec, "has a palette, which the module does not decode"));
                first = false;
                inner = sub->end;
            }
        } else if (is_image_header_box(box->type)) {
            refuse(header_is(codec, "has a header box outside its header"));
        }
        at = box->end;
        ++index;
    }
    refuse(header_is(codec, "has no codestream"));
}

// ---------------------------------------------------------------------------------------------
// OpenEXR: the attributes of a single scan-line part.

// Whether the library reads an attribute's value to exactly the length it declares: its readers
// of fixed-size types read their size whatever the length says, which would put the attributes after
// them elsewhere for the library than here. (Channel lists are checked where they are read.)
bool openexr_reads_as_long_as_declared(fields const& f, std::string const& type, std::size_t value, std::int32_t length)
{
    constexpr std::array<std::pair<std::string_view, std::int32_t>, 24> fixed{{
        {"box2i", 16}, {"box2f", 16}, {"chromaticities", 32}, {"compression", 1}, {"deepImageState", 1}, {"double", 8},
        {"envmap", 1}, {"float", 4}, {"int", 4}, {"keycode", 28}, {"lineOrder", 1}, {"m33f", 36}, {"m33d", 72}, {"m44f", 64},
        {"m44d", 128}, {"rational", 8}, {"tiledesc", 9}, {"timecode", 8}, {"v2i", 8}, {"v2f", 8}, {"v2d", 16}, {"v3i", 12},
        {"v3f", 12}, {"v3d", 24}}};
    auto const known = std::find_if(fixed.begin(), fixed.end(), [&](auto const& t) { return t.first == type; });
    if (known != fixed.end())
        return known->second == length;
    if (type == "floatvector")
        return length % 4 == 0;
    if (type == "preview") {
        std::int64_t const width = length >= 8 ? f.s32(value) : -1;
        std::int64_t const height = length >= 8 ? f.s32(value + 4) : -1;
        return width >= 0 && height >= 0 && width * height * 4 + 8 == length;
    }
    if (type == "stringvector") {
        std::int64_t read = 0;
        while (read < length) {
            if (length - read < 4)
                return false;
            std::int32_t const size = f.s32(value + static_cast<std::size_t>(read));
            read += 4;
            if (size < 0 || size > length - read)
                return false;
            read += size;
        }
        return true;
    }
    return type != "idmanifest"; // strings and unknown types are read to their length
}

declared openexr_size(bytes file)
{
    constexpr auto codec = image_codec::openexr;
    fields const f{file};
    std::uint32_t const version = f.u32(4);
    if ((version & 0x1800) != 0)
        refuse("its OpenEXR image is not a single scan-line part; the module decodes no other");
    if ((version & 0xff) != 2 || (version & ~std::uint32_t{0x6ff}) != 0)
        refuse(header_is(codec, "declares a version its decoder does not read"));
    if ((version & 0x200) != 0)
        refuse("its OpenEXR image is tiled; the module decodes scan-line OpenEXR only");

    std::size_t pos = 8;
    // A name of at most 255 bytes and its NUL.
    auto const name = [&] {
        std::string n;
        for (;;) {
            char const c = static_cast<char>(f.u8(pos++));
            if (c == '\0')
                return n;
            if (n.size() == 255)
                refuse(header_is(codec, "has a name too long"));
            n.push_back(c);
        }
    };
    std::set<std::string> seen;
    std::optional<declared> size;
    std::optional<int> compression;
    std::optional<std::int64_t> channels_bytes;
    std::int64_t channel_count = 0;
    for (;;) {
        std::string const attribute = name();
        if (attribute.empty())
            break;
        std::string const type = name();
        std::int32_t const length = f.s32(pos);
        pos += 4;
        if (length < 0 || !f.has(pos, static_cast<std::uint64_t>(length)))
            refuse(header_is(codec, "has an attribute of a wrong length"));
        if (!seen.insert(attribute).second)
            refuse(header_is(codec, fmt::format("has the attribute {} twice", attribute)));
        std::size_t const value = pos;
        std::size_t const end = pos + static_cast<std::size_t>(length);
        if (!openexr_reads_as_long_as_declared(f, type, value, length))
            refuse(header_is(codec, fmt::format("has an attribute {} its decoder would read past or short of its end", attribute)));
        if (attribute == "dataWindow") {
            if (type != "box2i" || length != 16)
                refuse(header_is(codec, "has a data window of a wrong type"));
            std::int64_t const x_min = f.s32(value);
            std::int64_t const y_min = f.s32(value + 4);
            std::int64_t const x_max = f.s32(value + 8);
            std::int64_t const y_max = f.s32(value + 12);
            size = declared{x_max - x_min + 1, y_max - y_min + 1};
        } else if (attribute == "compression") {
            if (type != "compression" || length != 1 || f.u8(value) > 9)
                refuse(header_is(codec, "declares a compression its decoder does not read"));
            compression = f.u8(value);
        } else if (attribute == "channels") {
            if (type != "chlist")
                refuse(header_is(codec, "has channels of a wrong type"));
            std::int64_t total = 0;
            std::size_t at = value;
            for (;;) {
                if (at >= end)
                    refuse(header_is(codec, "has a channel list of a wrong length"));
                std::size_t const name_end = static_cast<std::size_t>(std::find(file.begin() + static_cast<std::ptrdiff_t>(at),
                                                                                file.begin() + static_cast<std::ptrdiff_t>(end), 0)
                                                                      - file.begin());
                if (name_end >= end || name_end - at > 255)
                    refuse(header_is(codec, "has a channel list of a wrong length"));
                if (name_end == at) {
                    at = name_end + 1;
                    break;
                }
                at = name_end + 1;
                if (end - at < 16)
                    refuse(header_is(codec, "has a channel list of a wrong length"));
                std::int32_t const pixel_type = f.s32(at);
                std::int32_t const x_sampling = f.s32(at + 8);
                std::int32_t const y_sampling = f.s32(at + 12);
                if (pixel_type < 0 || pixel_type > 2 || x_sampling < 1 || y_sampling < 1)
                    refuse(header_is(codec, "declares a channel its decoder does not read"));
                total += pixel_type == 1 ? 2 : 4;
                ++channel_count;
                at += 16;
            }
            if (at != end)
                refuse(header_is(codec, "has a channel list of a wrong length"));
            channels_bytes = total;
        } else if (attribute == "type") {
            std::string_view const t(reinterpret_cast<char const*>(file.data() + value), static_cast<std::size_t>(length));
            if (t != "scanlineimage")
                refuse("its OpenEXR image is not a single scan-line part; the module decodes no other");
        } else if (attribute == "tiles" || attribute == "chunkCount" || attribute == "name" || attribute == "version") {
            refuse("its OpenEXR image is not a single scan-line part; the module decodes no other");
        }
        pos = end;
    }
    if (!size || !channels_bytes)
        refuse(header_is(codec, "lacks its data window or channels"));
    if (channel_count > 64)
        refuse(fmt::format("its OpenEXR header declares {} channels, more than the module decodes (64)", channel_count));
    // The lines the library decodes at once: a block of the compression's.
    constexpr std::array<std::int64_t, 10> block_lines{1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    std::int64_t const lines = block_lines[static_cast<std::size_t>(compression.value_or(3))];
    check_size(*size);
    if (size->width * *channels_bytes * lines > (std::int64_t{64} << 20))
        refuse(fmt::format("its OpenEXR header declares {} bytes a block of lines, more than the module decodes (64 MiB)",
                           size->width * *channels_bytes * lines));
    return *size;
}

// ---------------------------------------------------------------------------------------------

// The size the header of `file` declares, for the decoder `codec`.
declared header_size(image_codec codec, bytes file)
{
    switch (codec) {
    case image_codec::bmp: return bmp_size(file);
    case image_codec::radiance_hdr: return hdr_size(file);
    case image_codec::jpeg: return jpeg_size(file);
    case image_codec::webp: return webp_size(file);
    case image_codec::sun_raster: return sun_raster_size(file);
    case image_codec::pxm: return pxm_size(file);
    case image_codec::pam: return pam_size(file);
    case image_codec::pfm: return pfm_size(file);
    case image_codec::tiff: return tiff_size(file);
    case image_codec::png: return png_size(file);
    case image_codec::jp2: return jp2_size(file);
    case image_codec::j2k: return j2k_codestream_size(file, 0, image_codec::j2k);
    case image_codec::openexr: return openexr_size(file);
    }
    refuse("it begins like none of the image formats the module decodes");
}

} // namespace

char const* codec_name(image_codec codec) noexcept
{
    switch (codec) {
    case image_codec::bmp: return "BMP";
    case image_codec::radiance_hdr: return "Radiance HDR";
    case image_codec::jpeg: return "JPEG";
    case image_codec::webp: return "WebP";
    case image_codec::sun_raster: return "Sun raster";
    case image_codec::pxm: return "PBM/PGM/PPM";
    case image_codec::pam: return "PAM";
    case image_codec::pfm: return "PFM";
    case image_codec::tiff: return "TIFF";
    case image_codec::png: return "PNG";
    case image_codec::jp2: return "JPEG 2000";
    case image_codec::j2k: return "JPEG 2000 codestream";
    case image_codec::openexr: return "OpenEXR";
    }
    return "unknown";
}

std::optional<image_codec> codec_of(std::span<unsigned char const> start) noexcept
{
    bytes const s = start.first(std::min(start.size(), image_codec_signature_size));
    auto const starts = [&](std::string_view magic) { return holds(s, 0, magic); };
    using namespace std::string_view_literals;
    if (starts("BM"))
        return image_codec::bmp;
    if (starts("#?RGBE") || starts("#?RADIANCE"))
        return image_codec::radiance_hdr;
    if (starts("\xff\xd8\xff"))
        return image_codec::jpeg;
    if (s.size() >= 32) {
        WebPBitstreamFeatures features{};
        if (WebPGetFeatures(s.data(), 32, &features) == VP8_STATUS_OK)
            return image_codec::webp;
    }
    if (starts("\x59\xa6\x6a\x95"))
        return image_codec::sun_raster;
    bool const p_and_space = s.size() >= 3 && s[0] == 'P' && is_space(s[2]);
    if (p_and_space && s[1] >= '1' && s[1] <= '6')
        return image_codec::pxm;
    if (p_and_space && s[1] == '7')
        return image_codec::pam;
    if (p_and_space && (s[1] == 'f' || s[1] == 'F'))
        return image_codec::pfm;
    if (starts("II\x2a\x00"sv) || starts("MM\x00\x2a"sv) || starts("II\x2b\x00"sv) || starts("MM\x00\x2b"sv))
        return image_codec::tiff;
    if (starts("\x89PNG\r\n\x1a\n"))
        return image_codec::png;
    if (holds(s, 128, "DICM"))
        return std::nullopt; // DICOM
    if (starts("\x00\x00\x00\x0cjP  \r\n\x87\n"sv))
        return image_codec::jp2;
    if (starts("\xff\x4f\xff\x51"))
        return image_codec::j2k;
    if (starts("\x76\x2f\x31\x01"))
        return image_codec::openexr;
    return std::nullopt; // GDAL's NITF and DTED, or nothing
}

image_check check_image(std::span<unsigned char const> file)
{
    auto const codec = codec_of(file);
    if (!codec)
        return {{}, 0, 0, "it begins like none of the image formats the module decodes"};
    image_check check{*codec, 0, 0, {}};
    try {
        declared const size = header_size(*codec, file);
        check_size(size);
        check.width = static_cast<std::uint32_t>(size.width);
        check.height = static_cast<std::uint32_t>(size.height);
    } catch (refused& r) {
        check.refusal = std::move(r.why);
    } catch (ends_early const&) {
        check.refusal = header_is(*codec, "ends early");
    }
    return check;
}

} // namespace VirtualCamera
