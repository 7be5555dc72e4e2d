// PFM: three fields, each up to the first white space (at most 2048 bytes), read with atoi.

#include "virtual_camera/generator/image_check/formats.h"

#include <string>
#include <string_view>

namespace VirtualCamera::image_checks {

namespace {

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

} // namespace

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

} // namespace VirtualCamera::image_checks
