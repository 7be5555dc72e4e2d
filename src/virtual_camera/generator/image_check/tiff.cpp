// TIFF: the first directory, as libtiff reads it and OpenCV then sizes its buffers.

#include "virtual_camera/generator/image_check/formats.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

namespace VirtualCamera::image_checks {

namespace {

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

// Compression 7: each of the first `pieces` strips or tiles is a JPEG stream, which libjpeg decodes
// as libtiff hands it over.
void check_jpeg_pieces_of(bytes file, fields const& f, tiff_entry const* offsets, tiff_entry const* sizes, std::uint64_t pieces)
{
    if (offsets == nullptr || sizes == nullptr)
        return; // libtiff decodes nothing without them
    auto const value = [&](tiff_entry const& e, std::uint64_t i) -> std::uint64_t {
        switch (e.type) {
        case 3: return f.u16(e.value_at + 2 * i);
        case 4: return f.u32(e.value_at + 4 * i);
        case 16: return f.u64(e.value_at + 8 * i);
        default: return 0;
        }
    };
    std::vector<file_range> ranges;
    for (std::uint64_t i = 0; i < std::min({offsets->count, sizes->count, pieces}); ++i)
        ranges.push_back({value(*offsets, i), value(*sizes, i)});
    check_jpeg_pieces(file, ranges);
}

} // namespace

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
        refuse(header_is(codec, fmt::format("has a directory of {} entries; its decoder reads 1 to 4096", count)));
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
    if (samples < 1)
        refuse(header_is(codec, "declares 0 samples a pixel, fewer than its decoder reads (1)"));
    if (samples > 4)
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
    if (compression == 7)
        check_jpeg_pieces_of(file, f, find(tiled ? 324 : 273), find(tiled ? 325 : 279), pieces);
    return size;
}

} // namespace VirtualCamera::image_checks
