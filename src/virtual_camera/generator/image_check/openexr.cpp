// OpenEXR: the attributes of a single scan-line part, and what its blocks make the library do.
// Beyond the pixels the decode keeps, the library decompresses every channel of every block (so the
// channels' bytes of the whole image are bounded, not only a block's), keeps several copies of
// each header attribute (so their number is bounded; their bytes cost about 20 ns and 2 bytes of
// memory a byte of the file), and builds a Huffman table for each PIZ block and for the AC data
// of each DWA block: one of 65,537 codes of 58 bits, 49 KB of file, costs seconds to build, so each
// table is read here and bounded by the values it decodes. Other compressions cost their bytes.

#include "virtual_camera/generator/image_check/formats.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace VirtualCamera::image_checks {

namespace {

// The most channels the module decodes.
constexpr std::int64_t largest_openexr_channels = 64;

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

// A channel as the library lays out its samples: bytes a sample, and its sampling.
struct exr_channel {
    std::int64_t bytes = 0;
    std::int64_t x_sampling = 1;
    std::int64_t y_sampling = 1;
};

// The library's numSamples: the multiples of s in [a, b].
std::int64_t samples_between(std::int64_t s, std::int64_t a, std::int64_t b)
{
    auto const floor_div = [](std::int64_t x, std::int64_t d) { return x >= 0 ? x / d : -((-x + d - 1) / d); };
    std::int64_t const a1 = floor_div(a, s);
    std::int64_t const b1 = floor_div(b, s);
    return b1 - a1 + (a1 * s < a ? 0 : 1);
}

struct exr_layout {
    std::vector<exr_channel> const& channels;
    std::int64_t y_min = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t lines = 1; // a block's

    // The bytes the library decompresses lines first..last into (its bytesPerLine, summed).
    std::int64_t block_bytes(std::int64_t first, std::int64_t last) const
    {
        std::int64_t total = 0;
        for (auto const& c : channels)
            total += c.bytes * (width / c.x_sampling) * samples_between(c.y_sampling, first, last);
        return total;
    }
};

// What building a Huffman table costs OpenEXR's decoder: it gives each code longer than 14 bits
// a list under its first 14 bits, grown one element at a time (a copy of the whole list each), and
// its plain decoder compares a long code with every code of its list. An encoder codes only the
// values its data hold (and a run code), and the lists it makes stay short: measured on noise of
// every kind, their squares summed stay under the values the table decodes. The check allows
// 16 times that, so that building a table costs a few copies a value, where a table of 65,537
// codes of 58 bits in one list costs seconds.
void check_huffman_table(bytes table, std::int64_t values, std::int64_t block)
{
    fields const f{table};
    if (table.size() < 20)
        return; // no table
    std::int64_t const first = f.s32(0);
    std::int64_t const last = f.s32(4);
    constexpr std::int64_t symbols = 65537;
    if (first < 0 || first >= symbols || last < 0 || last >= symbols)
        return; // refused by the decoder before its table
    // The code lengths, 6 bits each, with runs of zeros (59-62: 2-5, 63: 6 and 8 bits more).
    std::vector<std::uint8_t> length(static_cast<std::size_t>(symbols), 0);
    std::size_t at = 20;
    std::uint64_t buffer = 0;
    int buffered = 0;
    auto const bits = [&](int n) -> std::optional<std::uint64_t> {
        while (buffered < n) {
            if (at >= table.size())
                return std::nullopt;
            buffer = (buffer << 8) | table[at++];
            buffered += 8;
        }
        buffered -= n;
        return (buffer >> buffered) & ((std::uint64_t{1} << n) - 1);
    };
    for (std::int64_t symbol = first; symbol <= last; ++symbol) {
        auto const l = bits(6);
        if (!l)
            return; // a table cut short: the decoder stops before building it
        if (*l == 63) {
            auto const run = bits(8);
            if (!run)
                return;
            symbol += static_cast<std::int64_t>(*run) + 6 - 1;
        } else if (*l >= 59) {
            symbol += static_cast<std::int64_t>(*l) - 59 + 2 - 1;
        } else {
            length[static_cast<std::size_t>(symbol)] = static_cast<std::uint8_t>(*l);
        }
        if (symbol > last)
            return; // a run past the table's end: refused by the decoder
    }
    // The canonical codes, as the decoder assigns them.
    std::array<std::uint64_t, 59> next{};
    std::int64_t codes = 0;
    for (auto const l : length)
        if (l != 0) {
            ++next[l];
            ++codes;
        }
    std::uint64_t code = 0;
    for (int l = 58; l > 0; --l) {
        std::uint64_t const following = (code + next[static_cast<std::size_t>(l)]) >> 1;
        next[static_cast<std::size_t>(l)] = code;
        code = following;
    }
    std::vector<std::uint32_t> long_codes(std::size_t{1} << 14, 0);
    for (auto const l : length)
        if (l > 14) {
            std::uint64_t const c = next[l]++;
            ++long_codes[static_cast<std::size_t>((c >> (l - 14)) & ((1u << 14) - 1))];
        } else if (l != 0) {
            ++next[l];
        }
    std::uint64_t squares = 0;
    for (auto const n : long_codes)
        squares += std::uint64_t{n} * n;
    auto const most = static_cast<std::uint64_t>(values + 1);
    if (static_cast<std::uint64_t>(codes) > most || squares > largest_huffman_lists_factor * most)
        refuse(fmt::format("its OpenEXR block {} holds a Huffman table its decoder would take long to build ({} codes for {} values, "
                           "long codes listed {} times over)",
                           block, codes, values, squares));
}

// Walks the blocks as the library finds them (its offset table, or where that holds a 0, the
// blocks one after another from its end) and checks the Huffman table of each: a PIZ block's, or
// the AC data's of a DWA block.
void check_huffman_tables(bytes file, std::uint64_t table_at, exr_layout const& layout, bool piz)
{
    fields const f{file};
    std::int64_t const blocks = (layout.height + layout.lines - 1) / layout.lines;
    std::vector<std::uint64_t> offsets(static_cast<std::size_t>(blocks));
    for (std::size_t i = 0; i < offsets.size(); ++i)
        offsets[i] = f.has(table_at + 8 * i, 8) ? f.u64(table_at + 8 * i) : 0;
    if (std::find(offsets.begin(), offsets.end(), 0) != offsets.end()) {
        // Rebuilt where the library rebuilds it, in the file's line order (increasing here; a
        // decreasing file's blocks are the same set).
        std::uint64_t at = table_at + 8 * offsets.size();
        for (auto& offset : offsets) {
            if (!f.has(at, 8) || f.s32(at + 4) < 0)
                break;
            offset = at;
            at += 8 + f.u32(at + 4);
        }
    }
    for (std::int64_t i = 0; i < blocks; ++i) {
        std::uint64_t const at = offsets[static_cast<std::size_t>(i)];
        if (at == 0 || !f.has(at, 8))
            continue;
        std::int64_t const data_size = f.s32(at + 4);
        std::int64_t const first = layout.y_min + i * layout.lines;
        std::int64_t const raw = layout.block_bytes(first, std::min(first + layout.lines, layout.y_min + layout.height) - 1);
        if (data_size < 0 || data_size >= raw || !f.has(at + 8, static_cast<std::uint64_t>(data_size)))
            continue; // stored raw, or refused by the library
        bytes const data = file.subspan(static_cast<std::size_t>(at + 8), static_cast<std::size_t>(data_size));
        fields const d{data};
        if (piz) {
            // Bitmap bounds, the bitmap, the Huffman data's length.
            if (!d.has(0, 4))
                continue;
            std::uint64_t const low = d.u16(0);
            std::uint64_t const high = d.u16(2);
            std::uint64_t const huffman_at = 4 + (low <= high ? high - low + 1 : 0) + 4;
            if (!d.has(huffman_at - 4, 4))
                continue;
            std::int64_t const length = d.s32(huffman_at - 4);
            if (length < 0 || !d.has(huffman_at, static_cast<std::uint64_t>(length)))
                continue;
            check_huffman_table(data.subspan(static_cast<std::size_t>(huffman_at), static_cast<std::size_t>(length)), raw / 2, i);
        } else {
            // Eleven 64-bit counts, from version 2 the channel rules, the other data, the AC data.
            if (!d.has(0, 88))
                continue;
            std::uint64_t const version = d.u64(0);
            std::uint64_t const other = d.u64(16);
            std::uint64_t const ac_size = d.u64(24);
            std::uint64_t const ac_count = d.u64(64);
            std::uint64_t const ac_compression = d.u64(80);
            std::uint64_t ac_at = 88;
            if (version >= 2) {
                if (!d.has(88, 2))
                    continue;
                ac_at += d.u16(88);
            }
            if (ac_compression != 0 || ac_size == 0 || other > data.size() || !d.has(ac_at + other, ac_size))
                continue;
            auto const values = static_cast<std::int64_t>(std::min<std::uint64_t>(ac_count, static_cast<std::uint64_t>(raw / 2)));
            check_huffman_table(data.subspan(static_cast<std::size_t>(ac_at + other), static_cast<std::size_t>(ac_size)), values, i);
        }
    }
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
                refuse(header_is(codec, "has a name longer than its decoder reads (255 bytes)"));
            n.push_back(c);
        }
    };
    std::set<std::string> seen;
    std::optional<declared> size;
    std::optional<int> compression;
    std::optional<std::int64_t> channels_bytes;
    std::int64_t channel_count = 0;
    std::vector<exr_channel> channels; // at most the first largest_openexr_channels: more are refused
    std::int64_t y_min = 0;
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
        if (seen.size() > largest_openexr_attributes)
            refuse(fmt::format("its OpenEXR header has more attributes than the module decodes ({})", largest_openexr_attributes));
        std::size_t const value = pos;
        std::size_t const end = pos + static_cast<std::size_t>(length);
        if (!openexr_reads_as_long_as_declared(f, type, value, length))
            refuse(header_is(codec, fmt::format("has an attribute {} its decoder would read past or short of its end", attribute)));
        if (attribute == "dataWindow") {
            if (type != "box2i" || length != 16)
                refuse(header_is(codec, "has a data window of a wrong type"));
            std::int64_t const x_min = f.s32(value);
            y_min = f.s32(value + 4);
            std::int64_t const x_max = f.s32(value + 8);
            std::int64_t const y_max = f.s32(value + 12);
            size = declared{x_max - x_min + 1, y_max - y_min + 1};
        } else if (attribute == "compression") {
            if (type != "compression" || length != 1)
                refuse(header_is(codec, "declares a compression its decoder does not read"));
            if (f.u8(value) > 9)
                refuse(header_is(codec, fmt::format("declares compression {}, which its decoder does not read (0 to 9)", f.u8(value))));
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
                if (name_end >= end)
                    refuse(header_is(codec, "has a channel list of a wrong length"));
                if (name_end - at > 255)
                    refuse(header_is(codec, "has a channel name longer than its decoder reads (255 bytes)"));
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
                if (pixel_type < 0 || pixel_type > 2)
                    refuse(header_is(codec, fmt::format("declares a channel of pixel type {}, which its decoder does not read (0 to 2)",
                                                        pixel_type)));
                if (x_sampling < 1 || y_sampling < 1)
                    refuse(header_is(codec, "declares a channel its decoder does not read"));
                total += pixel_type == 1 ? 2 : 4;
                if (++channel_count <= largest_openexr_channels)
                    channels.push_back({pixel_type == 1 ? 2 : 4, x_sampling, y_sampling});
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
    if (channel_count > largest_openexr_channels)
        refuse(fmt::format("its OpenEXR header declares {} channels, more than the module decodes ({})", channel_count,
                           largest_openexr_channels));
    // The lines the library decodes at once: a block of the compression's.
    constexpr std::array<std::int64_t, 10> block_lines{1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    std::int64_t const lines = block_lines[static_cast<std::size_t>(compression.value_or(3))];
    check_size(*size);
    if (size->width * *channels_bytes * lines > (std::int64_t{64} << 20))
        refuse(fmt::format("its OpenEXR header declares {} bytes a block of lines, more than the module decodes (64 MiB)",
                           size->width * *channels_bytes * lines));
    exr_layout const layout{channels, y_min, size->width, size->height, lines};
    // The library decompresses every channel, also those the decode does not keep.
    if (std::int64_t const all = layout.block_bytes(y_min, y_min + size->height - 1); all > largest_openexr_bytes)
        refuse(fmt::format("its OpenEXR channels hold {} bytes, more than the module decodes ({} MiB)", all, largest_openexr_bytes >> 20));
    int const kind = compression.value_or(3);
    if (kind == 4 || kind == 8 || kind == 9)
        check_huffman_tables(file, pos, layout, kind == 4);
    return *size;
}

} // namespace VirtualCamera::image_checks
