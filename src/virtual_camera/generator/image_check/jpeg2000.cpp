// JPEG 2000: the codestream's SIZ marker, which OpenJPEG reads the size and components from (and a
// JP2 file's boxes up to its codestream).

#include "virtual_camera/generator/image_check/formats.h"

#include <optional>

namespace VirtualCamera::image_checks {

namespace {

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

} // namespace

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
    if (components < 1)
        refuse(header_is(codec, "declares 0 components, fewer than its decoder reads (1)"));
    if (components > 4)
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

} // namespace VirtualCamera::image_checks
