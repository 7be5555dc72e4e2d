// OpenEXR: the attributes of a single scan-line part.

#include "virtual_camera/generator/image_check/formats.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace VirtualCamera::image_checks {

namespace {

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

} // namespace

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

} // namespace VirtualCamera::image_checks
