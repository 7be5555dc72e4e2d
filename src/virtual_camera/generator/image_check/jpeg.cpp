// JPEG: the whole stream walked marker by marker as libjpeg reads it, between and after its scans
// too (entropy-coded data skipped to the next marker, as libjpeg's marker reader finds it), up to
// where libjpeg stops: its end of image, the end of the bytes, a marker it fails on, or, in a file
// of one scan, what follows that scan (read only after the image is out). Bounded:
// - one frame header, whose size and components it keeps, and at most 4 Mi coefficient blocks
//   (512 MiB, the blocks of 4 full components of the largest frame);
// - at most 256 scans, which together decode at most 32 Mi blocks (8 passes over those 4
//   components). A scan header of 10 bytes and no data makes libjpeg visit every block of its
//   components (an empty arithmetic-coded refinement of the largest frame's luma costs 0.3 s), so
//   the scans, not the bytes, are what costs. cjpeg's progressive script, the longest common
//   encoders write, is 18 scans and 24 Mi blocks for 4 components of the largest frame;
// - a progressive scan decodes each coefficient once and then refines it a bit a scan (at most 13
//   bits, as the decoder reads), and a sequential file decodes each component in one scan: as the
//   format asks and libjpeg's encoder checks (its decoder only warns), so that no block is
//   decoded in full twice (up to 10 us a block, arithmetic-coded);
// - at most 1024 APP1 segments: OpenCV has libjpeg keep them, each added at the end of a list it
//   walks (262,144 empty ones, 1 MB, took 92 s); and the EXIF data of the first, which OpenCV
//   reads, as for PNG (up to 5,459 texts of 64 KiB copied from one segment).
// What a file within these bounds costs is then what its data make the decoder do. The costliest
// found, the largest frame of arithmetic-coded noise at quality 100 in 4 components whose AC is
// refined 6 bits (a script libjpeg's encoder writes), took 50 to 67 s and 1 GB with its bytes; the
// same noise in cjpeg's script 44 s (the bound benchmark's JPEG rows). The same bounds hold for a
// TIFF's JPEG strips or tiles, summed.

#include "virtual_camera/generator/image_check/formats.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace VirtualCamera::image_checks {

namespace {

constexpr std::uint64_t most_blocks = 4 * largest_image_pixels / 64;
constexpr int most_scans = 256;
constexpr std::uint64_t most_block_scans = 8 * most_blocks;
constexpr int most_saved_app1 = 1024;

struct component {
    int id = 0;
    int h = 1;
    int v = 1;
    std::uint64_t width_in_blocks = 0;
    std::uint64_t height_in_blocks = 0;
};

struct frame {
    bool progressive = false;
    int count = 0;
    std::array<component, 4> components{};
    std::uint64_t mcus = 0; // of an interleaved scan
    declared size;
};

// What the streams of one file have made the decoder do so far.
struct jpeg_work {
    std::uint64_t blocks = 0;      // coefficient blocks of the frames
    std::uint64_t block_scans = 0; // blocks decoded, summed over the scans
    int saved_app1 = 0;
};

// libjpeg's next_marker: any bytes up to an 0xff, fill bytes, and 0xff 0x00 as more such bytes.
// (Entropy-coded data is skipped this way too: a stream's bytes are mostly that.)
int next_marker(fields const& f, std::size_t& pos)
{
    for (;;) {
        std::size_t const from = std::min(pos, f.b.size());
        auto const* const ff = static_cast<unsigned char const*>(std::memchr(f.b.data() + from, 0xff, f.b.size() - from));
        if (ff == nullptr)
            throw ends_early{};
        pos = static_cast<std::size_t>(ff - f.b.data()) + 1;
        int marker = 0;
        do
            marker = f.u8(pos++);
        while (marker == 0xff);
        if (marker != 0)
            return marker;
    }
}

frame read_frame(fields const& f, std::size_t pos, std::string_view name, int marker, jpeg_work& work)
{
    std::uint16_t const length = f.u16(pos);
    std::uint8_t const precision = f.u8(pos + 2);
    std::uint16_t const height = f.u16(pos + 3);
    std::uint16_t const width = f.u16(pos + 5);
    int const count = f.u8(pos + 7);
    if (height == 0 || width == 0 || count == 0)
        refuse(fmt::format("its {} header declares an empty image", name));
    if (length != 8 + 3 * count)
        refuse(fmt::format("its {} header has a frame header of a wrong length", name));
    if (precision != 8)
        refuse(fmt::format("its {} header declares {}-bit samples, which its decoder does not read", name, precision));
    check_size({width, height});
    if (count > 4)
        refuse(fmt::format("its {} header declares {} components, more than the module decodes (4)", name, count));
    frame fr;
    fr.progressive = marker == 0xc2 || marker == 0xca;
    fr.count = count;
    fr.size = {width, height};
    int max_h = 1;
    int max_v = 1;
    for (int c = 0; c < count; ++c) {
        std::size_t const at = pos + 8 + 3 * static_cast<std::size_t>(c);
        int const factors = f.u8(at + 1);
        component& comp = fr.components[static_cast<std::size_t>(c)];
        comp = {f.u8(at), factors >> 4, factors & 15, 0, 0};
        if (comp.h < 1 || comp.h > 4 || comp.v < 1 || comp.v > 4)
            refuse(fmt::format("its {} header declares sampling factors of {} x {}, outside what its decoder reads (1 to 4)", name,
                               comp.h, comp.v));
        max_h = std::max(max_h, comp.h);
        max_v = std::max(max_v, comp.v);
    }
    // The coefficients of a whole image, as libjpeg keeps them for a progressive or multi-scan
    // file: each component's blocks rounded up to its sampling factors (what an interleaved scan
    // visits).
    auto const ceil_div = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
    std::uint64_t const mcus_across = ceil_div(width, 8 * static_cast<std::uint64_t>(max_h));
    fr.mcus = mcus_across * ceil_div(height, 8 * static_cast<std::uint64_t>(max_v));
    std::uint64_t blocks = 0;
    for (int c = 0; c < count; ++c) {
        component& comp = fr.components[static_cast<std::size_t>(c)];
        auto const h = static_cast<std::uint64_t>(comp.h);
        auto const v = static_cast<std::uint64_t>(comp.v);
        comp.width_in_blocks = ceil_div(width * h, 8 * static_cast<std::uint64_t>(max_h));
        comp.height_in_blocks = ceil_div(height * v, 8 * static_cast<std::uint64_t>(max_v));
        blocks += fr.mcus * h * v;
    }
    work.blocks += blocks;
    if (work.blocks > most_blocks)
        refuse(fmt::format("its {} header declares {} coefficient blocks, more than the module decodes ({})", name, work.blocks,
                           most_blocks));
    return fr;
}

// What libjpeg tracks of a stream's scans.
struct scans_state {
    int scans = 0;
    bool multiple = false; // libjpeg reads scans after the first
    std::array<std::array<int, 64>, 4> coefficient_bits{}; // progressive: the last Al, or -1
    std::array<bool, 4> sent{};                            // sequential
};

// A scan header at `pos` (past its marker): refused where libjpeg would fail on it, or where it
// makes the decoder work beyond the bounds.
void read_scan(fields const& f, std::size_t pos, std::string_view name, frame const& fr, scans_state& s, jpeg_work& work)
{
    std::uint16_t const length = f.u16(pos);
    int const n = f.u8(pos + 2);
    if (n < 1 || n > 4 || length != 6 + 2 * n)
        refuse(fmt::format("its {} stream has a scan header of a wrong length", name));
    // libjpeg's match: the first of the frame's first four components with that id whose place in
    // the scan's list is not taken yet; a component twice fails.
    std::array<int, 4> in_scan{};
    for (int i = 0; i < n; ++i) {
        int const id = f.u8(pos + 3 + 2 * static_cast<std::size_t>(i));
        int found = -1;
        for (int c = 0; c < std::min(fr.count, 4) && found < 0; ++c)
            if (fr.components[static_cast<std::size_t>(c)].id == id && c >= i)
                found = c;
        if (found < 0 || std::find(in_scan.begin(), in_scan.begin() + i, found) != in_scan.begin() + i)
            refuse(fmt::format("its {} stream has a scan of a component its frame does not declare", name));
        in_scan[static_cast<std::size_t>(i)] = found;
    }
    std::size_t const at = pos + 3 + 2 * static_cast<std::size_t>(n);
    int const ss = f.u8(at);
    int const se = f.u8(at + 1);
    int const ah = f.u8(at + 2) >> 4;
    int const al = f.u8(at + 2) & 15;

    std::uint64_t blocks = 0;
    int blocks_in_mcu = 0;
    for (int i = 0; i < n; ++i) {
        component const& comp = fr.components[static_cast<std::size_t>(in_scan[static_cast<std::size_t>(i)])];
        blocks += n == 1 ? comp.width_in_blocks * comp.height_in_blocks : fr.mcus * static_cast<std::uint64_t>(comp.h * comp.v);
        blocks_in_mcu += comp.h * comp.v;
    }
    if (n > 1 && blocks_in_mcu > 10)
        refuse(fmt::format("its {} stream has a scan of more blocks a unit than its decoder reads", name));

    if (fr.progressive) {
        bool const dc = ss == 0;
        if ((dc && se != 0) || (!dc && (se < ss || se > 63 || n != 1)) || (ah != 0 && al != ah - 1) || al > 13)
            refuse(fmt::format("its {} stream has a progressive scan its decoder does not read", name));
        for (int i = 0; i < n; ++i) {
            auto& bits = s.coefficient_bits[static_cast<std::size_t>(in_scan[static_cast<std::size_t>(i)])];
            for (int k = ss; k <= se; ++k) {
                // First the coefficient's high bits, then one more bit a scan.
                int& last = bits[static_cast<std::size_t>(k)];
                if (last < 0 && ah != 0)
                    refuse(fmt::format("its {} stream refines coefficient {} of a component before decoding it", name, k));
                if (last >= 0 && ah == 0)
                    refuse(fmt::format("its {} stream decodes coefficient {} of a component again", name, k));
                if (last >= 0 && ah != last)
                    refuse(fmt::format("its {} stream refines coefficient {} of a component out of order", name, k));
                last = al;
            }
        }
    } else {
        for (int i = 0; i < n; ++i) {
            auto const c = static_cast<std::size_t>(in_scan[static_cast<std::size_t>(i)]);
            if (s.sent[c])
                refuse(fmt::format("its {} stream decodes a component in two scans", name));
            s.sent[c] = true;
        }
    }
    if (s.scans == 0)
        s.multiple = fr.progressive || n < fr.count;
    if (++s.scans > most_scans)
        refuse(fmt::format("its {} stream has {} scans, more than the module decodes ({})", name, s.scans, most_scans));
    work.block_scans += blocks;
    if (work.block_scans > most_block_scans)
        refuse(fmt::format("its {} scans decode {} blocks, more than the module decodes ({})", name, work.block_scans,
                           most_block_scans));
}

// Walks one stream from its start of image to where libjpeg stops reading it: its end of image,
// the end of the bytes, or, once a scan began, a marker libjpeg fails on (after the image, for a
// file of one scan). Returns the frame's size.
declared walk_stream(bytes stream, std::string_view name, jpeg_work& work, bool saves_app1)
{
    fields const f{stream, true};
    std::size_t pos = 2; // past the start of image
    std::optional<frame> fr;
    scans_state s;
    for (auto& bits : s.coefficient_bits)
        bits.fill(-1);
    try {
        for (;;) {
            int const marker = next_marker(f, pos);
            bool const scanning = s.scans > 0;
            switch (marker) {
            case 0xc0: case 0xc1: case 0xc2: case 0xc9: case 0xca:
                if (scanning)
                    return fr->size;
                if (fr)
                    refuse(fmt::format("its {} header has two frame headers", name));
                fr = read_frame(f, pos, name, marker, work);
                pos += f.u16(pos);
                break;
            case 0xda:
                if (!fr)
                    refuse(fmt::format("its {} header has a scan before its frame header", name));
                if (scanning && !s.multiple)
                    return fr->size;
                read_scan(f, pos, name, *fr, s, work);
                pos += f.u16(pos);
                break;
            case 0xd9:
                if (!scanning)
                    refuse(fmt::format("its {} header ends before its first scan", name));
                return fr->size;
            case 0xd8:
                if (!scanning)
                    refuse(fmt::format("its {} header begins twice", name));
                return fr->size;
            case 0xd0: case 0xd1: case 0xd2: case 0xd3: case 0xd4: case 0xd5: case 0xd6: case 0xd7: case 0x01:
                break;
            case 0xc4: case 0xcc: case 0xdb: case 0xdd:
            case 0xdc: case 0xfe:
            case 0xe0: case 0xe1: case 0xe2: case 0xe3: case 0xe4: case 0xe5: case 0xe6: case 0xe7:
            case 0xe8: case 0xe9: case 0xea: case 0xeb: case 0xec: case 0xed: case 0xee: case 0xef: {
                std::uint16_t const length = f.u16(pos);
                if (length < 2) {
                    if (!scanning)
                        refuse(fmt::format("its {} header has a segment of a wrong length", name));
                    bool const tables = marker == 0xc4 || marker == 0xcc || marker == 0xdb || marker == 0xdd;
                    if (tables)
                        return fr->size; // libjpeg fails on it
                    pos += 2;            // and skips no more of the others
                    break;
                }
                if (marker == 0xe1 && saves_app1) {
                    if (++work.saved_app1 > most_saved_app1)
                        refuse(fmt::format("its {} stream has {} APP1 segments, more than the module decodes ({})", name,
                                           work.saved_app1, most_saved_app1));
                    // OpenCV reads the first one kept before the scans as EXIF data, past its first 6 bytes.
                    if (work.saved_app1 == 1 && !scanning && length > 8) {
                        std::size_t const from = std::min(pos + 8, stream.size());
                        bytes const exif = stream.subspan(from, std::min<std::size_t>(length - 8u, stream.size() - from));
                        if (exif_text_bytes(exif) > largest_exif_text)
                            refuse(fmt::format("its EXIF data make the decoder copy more than {} MiB of text", largest_exif_text >> 20));
                    }
                }
                pos += length;
                break;
            }
            default:
                if (scanning)
                    return fr->size;
                refuse(fmt::format("its {} header has a marker (0x{:02x}) its decoder does not read", name, marker));
            }
        }
    } catch (ends_early const&) {
        // Cut short once its scans began, a stream has cost what was walked.
        if (s.scans == 0)
            throw;
        return fr->size;
    }
}

} // namespace

declared jpeg_size(bytes file)
{
    jpeg_work work;
    // OpenCV has libjpeg keep APP1 segments, for the EXIF data in the first.
    return walk_stream(file, "JPEG", work, true);
}

void check_jpeg_pieces(std::vector<bytes> const& pieces)
{
    // Each stream is walked alone: the tables of a JPEGTables tag change what libjpeg decodes, not
    // how much.
    jpeg_work work;
    for (bytes const stream : pieces) {
        // libtiff fails on a piece that is no JPEG stream, or one cut short before its scans; it
        // costs no decode.
        if (stream.size() < 2 || stream[0] != 0xff || stream[1] != 0xd8)
            continue;
        try {
            walk_stream(stream, "JPEG-in-TIFF", work, false);
        } catch (ends_early const&) {
        }
    }
}

} // namespace VirtualCamera::image_checks
