// PAM: header lines as the decoder reads them (names of at most 8 bytes, values of at most 255).

#include "virtual_camera/generator/image_check/formats.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace VirtualCamera::image_checks {

namespace {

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

} // namespace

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
    std::string_view type; // the last one counts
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
                refuse(header_is(codec, fmt::format("declares a largest value ({}) its decoder does not read (at most 65535)", *max_value)));
            break;
        case pam_field::tupltype: {
            constexpr std::array<std::string_view, 6> types{"", "BLACKANDWHITE", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
            auto const found = std::find(types.begin(), types.end(), std::string_view(line.value).substr(0, line.value.find('\0')));
            if (found == types.end())
                refuse(header_is(codec, "declares a tuple type its decoder does not read"));
            type = *found;
            break;
        }
        default: break;
        }
    }
    if (!width || !height || !depth || !max_value)
        refuse(header_is(codec, "lacks a field its decoder needs"));
    if (*depth < 1)
        refuse(header_is(codec, fmt::format("declares {} samples a pixel, fewer than its decoder reads (1)", *depth)));
    if (*depth > 4)
        refuse(fmt::format("its PAM header declares {} samples a pixel, more than the module decodes (4)", *depth));
    if (type.empty() && !((*depth == 1 || *depth == 3) && *max_value < 256))
        refuse(header_is(codec, "declares no tuple type its decoder can infer"));
    // The tuple type tells the decoder what a pixel's samples are, DEPTH how many there are: where
    // they disagree, its colour decode reads past the samples of a row (one sample read as RGB) or
    // leaves part of the row unwritten.
    std::int64_t const samples = type == "RGB_ALPHA" ? 4 : type == "RGB" ? 3 : type == "GRAYSCALE_ALPHA" ? 2 : 1;
    if (!type.empty() && samples != *depth)
        refuse(fmt::format("its PAM header declares {} samples a pixel for the tuple type {}", *depth, type));
    return {*width, *height};
}

} // namespace VirtualCamera::image_checks
