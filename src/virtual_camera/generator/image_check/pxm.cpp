// PBM/PGM/PPM: numbers as the decoder's ReadNumber reads them (white space and # comments before
// each, one byte after each taken with it).

#include "virtual_camera/generator/image_check/formats.h"

namespace VirtualCamera::image_checks {

namespace {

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

} // namespace

declared pxm_size(bytes file)
{
    byte_stream s{file, 1};
    int const kind = s.get();
    bool const bitmap = kind == '1' || kind == '4';
    std::int64_t const width = pxm_number(s);
    std::int64_t const height = pxm_number(s);
    std::int64_t const max_value = bitmap ? 1 : pxm_number(s);
    if (max_value < 1 || max_value > 65535)
        refuse(header_is(image_codec::pxm, fmt::format("declares a largest value ({}) its decoder does not read (1 to 65535)", max_value)));
    return {width, height};
}

} // namespace VirtualCamera::image_checks
