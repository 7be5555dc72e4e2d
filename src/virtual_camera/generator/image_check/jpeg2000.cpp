// JPEG 2000 (a JP2 file's boxes up to its codestream, and the codestream, raw or boxed): the
// codestream's main header and every tile-part header, read as OpenJPEG reads them, and what they
// make the decoder do. OpenJPEG lays out every code block, precinct and packet a header declares,
// and runs every coding pass a packet header signals, however few bytes follow; so the walk lays
// out each tile as the decoder will (tile_cost) and bounds, over the whole file:
//   - the bit-planes of every sample (each is up to three coding passes over the sample; a few
//     random bytes a code block make every pass work): at most what the largest frame needs in 4
//     components of 8-bit samples with 12 bit-planes each. Coders write 9 to 11 for 8-bit samples
//     (the precision, 2 guard bits, the bands' gain), a few more in the coarsest bands, so every
//     8-bit image of the largest frame passes; 16-bit ones up to about 0.85 of it in colour, 0.65
//     with alpha;
//   - code blocks (some 350 bytes and a few microseconds each to lay out, and more to decode) and
//     precincts (some 550 bytes each), each at most as many as code blocks of 32 x 32 make in 4
//     components of the largest frame, and a quarter more for their edges;
//   - packets (layers times precincts: each is read, empty or not),
//   - the steps of the packet iterator (a position progression visits every position on a grid
//     as fine as its smallest precinct, however few precincts there are),
//   - its table of packets met (layers x resolutions x components x most precincts, 2 bytes each).
// The costliest file found under these bounds (the bound benchmark's row) takes about a minute of
// CPU and 1.4 GB at the largest frame, against some 43 s and 0.8 GB for the codecs' own lossless
// file of noise.
// Where OpenJPEG would read a header otherwise than the format defines it, or than this walk (a
// marker twice, a COC before its COD, a component it does not have, a tile-part out of order,
// markers of JPEG 2000's extensions), the file is refused rather than guessed at; and where OpenCV
// would refuse the image only after the whole decode (subsampled, off the origin, a colour space it
// does not hand back in colour), it is refused from its header.

#include "virtual_camera/generator/image_check/formats.h"

#include <array>
#include <optional>
#include <vector>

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

// ------------------------------------------------------------------------------------------------
// The codestream

enum marker : std::uint16_t {
    SOC = 0xff4f, CAP = 0xff50, SIZ = 0xff51, COD = 0xff52, COC = 0xff53, TLM = 0xff55, PLM = 0xff57, PLT = 0xff58,
    CPF = 0xff59, QCD = 0xff5c, QCC = 0xff5d, RGN = 0xff5e, POC = 0xff5f, PPM = 0xff60, PPT = 0xff61, CRG = 0xff63,
    COM = 0xff64, SOT = 0xff90, SOD = 0xff93, EOC = 0xffd9,
};

constexpr int max_components = 4;
constexpr int max_resolutions = 33; // OpenJPEG's
constexpr int max_bands = 3 * max_resolutions - 2;

// The bounds; see the comment at the top. Code blocks and precincts: as many as code blocks of
// 32 x 32 make in 4 components of the largest frame, and a quarter more for their edges.
constexpr std::uint64_t max_code_blocks = largest_image_pixels * 4 / 1024 * 5 / 4;
constexpr std::uint64_t max_precincts = max_code_blocks;
constexpr std::uint64_t max_packets = std::uint64_t{1} << 22;
constexpr std::uint64_t max_iterator_steps = std::uint64_t{1} << 26;
constexpr std::uint64_t max_packet_table_bytes = std::uint64_t{64} << 20;
// The bit-planes of every sample: those of the largest frame in 4 components of 8-bit samples as
// the coders write them (9 to 11 bit-planes a band, and more in the few samples of the coarsest
// ones), 12 a sample.
constexpr std::uint64_t frame_components = 4;
constexpr std::uint64_t frame_bit_planes = 12;
constexpr std::uint64_t max_bit_plane_samples = largest_image_pixels * frame_components * frame_bit_planes;
// A code block's passes stop at 30 bit-planes: OpenJPEG decodes no more.
constexpr int most_bit_planes = 30;

// What COD or COC sets for a component.
struct component_coding {
    int resolutions = 0;
    int block_width = 0; // exponents
    int block_height = 0;
    std::array<int, max_resolutions> precinct_width{};
    std::array<int, max_resolutions> precinct_height{};
};

// What QCD or QCC sets for a component.
struct quantization {
    int style = 0;
    int guard_bits = 0;
    int bands = 0; // exponents given
    std::array<int, max_bands> exponent{};
};

struct progression {
    int order = 0;
    int resolution_start = 0;
    int resolution_end = 0;
    int component_start = 0;
    int component_end = 0;
    int layer_end = 0;
};

// The coding of a tile as OpenJPEG holds it: the main header's, then what the tile's header changes.
struct coding {
    int order = 0;
    int layers = 0;
    std::array<component_coding, max_components> component{};
    std::array<quantization, max_components> quant{};
    std::array<int, max_components> roi_shift{};
    std::vector<progression> changes; // POC
    bool has_cod = false;
    bool has_qcd = false;
};

struct image_layout {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t tile_width = 0;
    std::int64_t tile_height = 0;
    std::int64_t tiles_across = 0;
    int components = 0;
};

// What the tiles met so far make the decoder do.
struct cost {
    std::uint64_t code_blocks = 0;
    std::uint64_t precincts = 0;
    std::uint64_t packets = 0;
    std::uint64_t iterator_steps = 0;
    std::uint64_t bit_plane_samples = 0; // each sample of a band times the band's bit-planes
};

constexpr std::int64_t ceil_pow2(std::int64_t a, std::int64_t b) { return (a + (std::int64_t{1} << b) - 1) >> b; }
constexpr std::int64_t floor_pow2(std::int64_t a, std::int64_t b) { return a >> b; }

[[noreturn]] void refuse_header(image_codec codec, std::string_view what) { refuse(header_is(codec, what)); }

void refuse_above(image_codec codec, std::string_view what, std::uint64_t count, std::uint64_t bound)
{
    if (count > bound)
        refuse(fmt::format("its {} header declares {} {}, more than the module decodes ({})", codec_name(codec), count, what, bound));
}

// Code blocks of one band across one resolution's precincts: a precinct's count of blocks across
// depends only on its column, its count down only on its row.
std::uint64_t band_code_blocks(std::int64_t start_x, std::int64_t start_y, int group_width, int group_height,
                               std::int64_t columns, std::int64_t rows, std::int64_t const (&band)[4], int block_width,
                               int block_height)
{
    auto const blocks_along = [&](std::int64_t start, int group, std::int64_t count, std::int64_t band0, std::int64_t band1, int block) {
        std::uint64_t sum = 0;
        for (std::int64_t i = 0; i < count; ++i) {
            std::int64_t const from = std::max(start + i * (std::int64_t{1} << group), band0);
            std::int64_t const to = std::min(start + (i + 1) * (std::int64_t{1} << group), band1);
            // Never negative for an image and tiles from the origin, whose bands begin where their
            // first precincts do.
            std::int64_t const n = ((ceil_pow2(to, block) << block) - (floor_pow2(from, block) << block)) >> block;
            sum += static_cast<std::uint64_t>(n);
        }
        return sum;
    };
    return blocks_along(start_x, group_width, columns, band[0], band[2], block_width)
           * blocks_along(start_y, group_height, rows, band[1], band[3], block_height);
}

// Lays out one tile as opj_tcd_init_tile and the packet iterator do, adding what it costs.
void tile_cost(image_codec codec, image_layout const& image, coding const& c, std::int64_t tile_index, cost& total)
{
    std::int64_t const tx0 = (tile_index % image.tiles_across) * image.tile_width;
    std::int64_t const ty0 = (tile_index / image.tiles_across) * image.tile_height;
    std::int64_t const tx1 = std::min(tx0 + image.tile_width, image.width);
    std::int64_t const ty1 = std::min(ty0 + image.tile_height, image.height);

    struct resolution_layout {
        std::int64_t across = 0; // precincts
        std::int64_t down = 0;
    };
    std::array<std::array<resolution_layout, max_resolutions>, max_components> layout{};
    std::uint64_t most_precincts = 0;
    int most_resolutions = 0;
    std::uint64_t tile_precincts = 0;
    for (int comp = 0; comp < image.components; ++comp) {
        component_coding const& cc = c.component[static_cast<std::size_t>(comp)];
        quantization const& q = c.quant[static_cast<std::size_t>(comp)];
        int const shift = c.roi_shift[static_cast<std::size_t>(comp)];
        most_resolutions = std::max(most_resolutions, cc.resolutions);
        for (int r = 0; r < cc.resolutions; ++r) {
            int const level = cc.resolutions - 1 - r;
            std::int64_t const rx0 = ceil_pow2(tx0, level), ry0 = ceil_pow2(ty0, level);
            std::int64_t const rx1 = ceil_pow2(tx1, level), ry1 = ceil_pow2(ty1, level);
            int const pdx = cc.precinct_width[static_cast<std::size_t>(r)];
            int const pdy = cc.precinct_height[static_cast<std::size_t>(r)];
            std::int64_t const px0 = floor_pow2(rx0, pdx) << pdx, py0 = floor_pow2(ry0, pdy) << pdy;
            std::int64_t const px1 = ceil_pow2(rx1, pdx) << pdx, py1 = ceil_pow2(ry1, pdy) << pdy;
            std::int64_t const across = rx0 == rx1 ? 0 : (px1 - px0) >> pdx;
            std::int64_t const down = ry0 == ry1 ? 0 : (py1 - py0) >> pdy;
            layout[static_cast<std::size_t>(comp)][static_cast<std::size_t>(r)] = {across, down};
            std::uint64_t const precincts = static_cast<std::uint64_t>(across) * static_cast<std::uint64_t>(down);
            most_precincts = std::max(most_precincts, precincts);
            tile_precincts += precincts;
            refuse_above(codec, "precincts", total.precincts + tile_precincts, max_precincts);

            std::int64_t const group_x = r == 0 ? px0 : ceil_pow2(px0, 1);
            std::int64_t const group_y = r == 0 ? py0 : ceil_pow2(py0, 1);
            int const group_width = r == 0 ? pdx : pdx - 1;
            int const group_height = r == 0 ? pdy : pdy - 1;
            int const block_width = std::min(cc.block_width, group_width);
            int const block_height = std::min(cc.block_height, group_height);
            for (int b = r == 0 ? 0 : 1; b <= (r == 0 ? 0 : 3); ++b) {
                std::int64_t band[4];
                if (b == 0) {
                    band[0] = rx0, band[1] = ry0, band[2] = rx1, band[3] = ry1;
                } else {
                    std::int64_t const bx = b & 1, by = b >> 1;
                    band[0] = ceil_pow2(tx0 - (bx << level), level + 1);
                    band[1] = ceil_pow2(ty0 - (by << level), level + 1);
                    band[2] = ceil_pow2(tx1 - (bx << level), level + 1);
                    band[3] = ceil_pow2(ty1 - (by << level), level + 1);
                }
                total.code_blocks += band_code_blocks(group_x, group_y, group_width, group_height, across, down, band,
                                                      block_width, block_height);
                refuse_above(codec, "code blocks", total.code_blocks, max_code_blocks);

                // The band's bit-planes: its step's exponent and the guard bits, and the ROI shift.
                int const band_index = r == 0 ? 0 : 3 * (r - 1) + b;
                int const exponent = q.style == 1 ? std::max(q.exponent[0] - (band_index == 0 ? 0 : (band_index - 1) / 3), 0)
                                                  : q.exponent[static_cast<std::size_t>(band_index)];
                int const planes = std::clamp(exponent + q.guard_bits - 1 + shift, 0, most_bit_planes);
                std::uint64_t const area = static_cast<std::uint64_t>(std::max<std::int64_t>(band[2] - band[0], 0))
                                           * static_cast<std::uint64_t>(std::max<std::int64_t>(band[3] - band[1], 0));
                total.bit_plane_samples += area * static_cast<std::uint64_t>(planes);
            }
        }
    }
    if (total.bit_plane_samples > max_bit_plane_samples)
        refuse(fmt::format("its {} header declares {} bit-planes of samples to decode, more than the module decodes ({}: "
                           "{} components of the largest frame, {} bit-planes a sample)",
                           codec_name(codec), total.bit_plane_samples, max_bit_plane_samples, frame_components, frame_bit_planes));
    total.precincts += tile_precincts;

    // The packet iterator's table: a flag for every layer, resolution, component and precinct.
    std::uint64_t const table = (static_cast<std::uint64_t>(c.layers) + 1) * static_cast<std::uint64_t>(most_resolutions)
                                * static_cast<std::uint64_t>(image.components) * most_precincts * 2;
    refuse_above(codec, "bytes of packets to track in a tile", table, max_packet_table_bytes);
    total.packets += static_cast<std::uint64_t>(c.layers) * tile_precincts;
    refuse_above(codec, "packets", total.packets, max_packets);

    // The iterator's steps, progression after progression.
    std::vector<progression> orders = c.changes;
    if (orders.empty())
        orders.push_back({c.order, 0, most_resolutions, 0, image.components, c.layers});
    auto const precincts_of = [&](int comp, int r) {
        auto const& l = layout[static_cast<std::size_t>(comp)][static_cast<std::size_t>(r)];
        return static_cast<std::uint64_t>(l.across) * static_cast<std::uint64_t>(l.down);
    };
    for (progression const& p : orders) {
        std::uint64_t steps = 0;
        std::uint64_t const layers = static_cast<std::uint64_t>(std::min(p.layer_end, c.layers));
        if (p.order <= 1) { // LRCP, RLCP: every layer, resolution, component and precinct of the range
            for (int r = p.resolution_start; r < p.resolution_end; ++r)
                for (int comp = p.component_start; comp < p.component_end; ++comp)
                    steps += layers * (1 + (r < c.component[static_cast<std::size_t>(comp)].resolutions ? precincts_of(comp, r) : 0));
        } else { // RPCL, PCRL, CPRL: every position of a grid as fine as the smallest precinct
            auto const grid = [&](int from, int to) {
                std::int64_t dx = 0, dy = 0;
                for (int comp = from; comp < to; ++comp) {
                    component_coding const& cc = c.component[static_cast<std::size_t>(comp)];
                    for (int r = 0; r < cc.resolutions; ++r) {
                        int const level = cc.resolutions - 1 - r;
                        int const ex = cc.precinct_width[static_cast<std::size_t>(r)] + level;
                        int const ey = cc.precinct_height[static_cast<std::size_t>(r)] + level;
                        if (ex < 32)
                            dx = dx == 0 ? std::int64_t{1} << ex : std::min(dx, std::int64_t{1} << ex);
                        if (ey < 32)
                            dy = dy == 0 ? std::int64_t{1} << ey : std::min(dy, std::int64_t{1} << ey);
                    }
                }
                if (dx == 0 || dy == 0)
                    return std::uint64_t{0};
                auto const positions = [](std::int64_t from_, std::int64_t to_, std::int64_t step) {
                    return static_cast<std::uint64_t>(1 + (to_ + step - 1) / step - 1 - from_ / step);
                };
                return positions(tx0, tx1, dx) * positions(ty0, ty1, dy);
            };
            std::uint64_t const resolutions = static_cast<std::uint64_t>(std::max(p.resolution_end - p.resolution_start, 0));
            if (p.order == 4) {
                for (int comp = p.component_start; comp < p.component_end; ++comp)
                    steps += grid(comp, comp + 1) * resolutions;
            } else {
                steps += grid(0, image.components) * resolutions * static_cast<std::uint64_t>(p.component_end - p.component_start);
            }
            for (int r = p.resolution_start; r < std::min(p.resolution_end, most_resolutions); ++r)
                for (int comp = p.component_start; comp < p.component_end; ++comp)
                    if (r < c.component[static_cast<std::size_t>(comp)].resolutions)
                        steps += layers * precincts_of(comp, r);
        }
        total.iterator_steps += steps;
        refuse_above(codec, "steps of its packet iterator", total.iterator_steps, max_iterator_steps);
    }
}

// One main or tile-part header's markers, read into `c` as OpenJPEG reads them.
class header_reader {
public:
    header_reader(image_codec codec, image_layout const& image, coding& c, bool main) : codec_(codec), image_(image), c_(c), main_(main) {}

    void read(std::uint16_t id, fields const& f, std::uint64_t at, std::uint64_t length)
    {
        std::uint64_t const end = at + length;
        switch (id) {
        case COD: cod(f, at, end); break;
        case COC: coc(f, at, end); break;
        case QCD: qcd(f, at, end); break;
        case QCC: qcc(f, at, end); break;
        case RGN: rgn(f, at, end); break;
        case POC: poc(f, at, end); break;
        default: break;
        }
    }

private:
    void once(bool& seen, std::string_view what)
    {
        if (seen)
            refuse_header(codec_, fmt::format("has {} twice", what));
        seen = true;
    }
    int component_index(fields const& f, std::uint64_t at)
    {
        int const comp = f.u8(at);
        if (comp >= image_.components)
            refuse_header(codec_, "codes a component the image does not have");
        return comp;
    }

    // SPcod or SPcoc: returns where it ends.
    std::uint64_t coding_style(fields const& f, std::uint64_t at, bool precincts, component_coding& cc)
    {
        cc.resolutions = f.u8(at) + 1;
        cc.block_width = f.u8(at + 1) + 2;
        cc.block_height = f.u8(at + 2) + 2;
        int const block_style = f.u8(at + 3);
        int const transform = f.u8(at + 4);
        if (cc.resolutions > max_resolutions || cc.block_width > 10 || cc.block_height > 10 || cc.block_width + cc.block_height > 12
            || (block_style & 0x80) != 0 || transform > 1)
            refuse_header(codec_, "declares a coding its decoder does not read");
        at += 5;
        for (int r = 0; r < cc.resolutions; ++r) {
            int const size = precincts ? f.u8(at++) : 0xff;
            cc.precinct_width[static_cast<std::size_t>(r)] = precincts ? size & 0xf : 15;
            cc.precinct_height[static_cast<std::size_t>(r)] = precincts ? size >> 4 : 15;
            if (precincts && r > 0 && ((size & 0xf) == 0 || (size >> 4) == 0))
                refuse_header(codec_, "declares a coding its decoder does not read");
        }
        return at;
    }

    void cod(fields const& f, std::uint64_t at, std::uint64_t end)
    {
        once(seen_cod_, "COD");
        // OpenJPEG reads a POC's layers against the layers known when it meets the POC.
        if (seen_poc_)
            refuse_header(codec_, "has a POC before its COD");
        if (std::any_of(seen_coc_.begin(), seen_coc_.end(), [](bool b) { return b; }))
            refuse_header(codec_, "has a COC before its COD"); // OpenJPEG lets the later COD win
        int const style = f.u8(at);
        c_.order = f.u8(at + 1);
        c_.layers = f.u16(at + 2);
        int const transform = f.u8(at + 4);
        if ((style & ~7) != 0 || c_.order > 4 || c_.layers < 1 || transform > 1)
            refuse_header(codec_, "declares a coding its decoder does not read");
        component_coding cc;
        if (coding_style(f, at + 5, (style & 1) != 0, cc) != end)
            refuse_header(codec_, "has a COD of a wrong length");
        c_.component.fill(cc);
        c_.has_cod = true;
    }

    void coc(fields const& f, std::uint64_t at, std::uint64_t end)
    {
        int const comp = component_index(f, at);
        once(seen_coc_[static_cast<std::size_t>(comp)], "a COC for one component");
        int const style = f.u8(at + 1);
        if (coding_style(f, at + 2, (style & 1) != 0, c_.component[static_cast<std::size_t>(comp)]) != end)
            refuse_header(codec_, "has a COC of a wrong length");
    }

    void quantization_style(fields const& f, std::uint64_t at, std::uint64_t end, quantization& q)
    {
        int const s = f.u8(at);
        q.style = s & 0x1f;
        q.guard_bits = s >> 5;
        if (q.style > 2)
            refuse_header(codec_, "declares a quantization its decoder does not read");
        std::uint64_t const size = end - at - 1;
        std::uint64_t const bands = q.style == 0 ? size : q.style == 1 ? 1 : size / 2;
        if ((q.style == 1 && size != 2) || (q.style == 2 && size % 2 != 0) || bands > max_bands || bands == 0)
            refuse_header(codec_, "has a quantization of a wrong length");
        q.bands = static_cast<int>(bands);
        for (std::uint64_t b = 0; b < bands; ++b)
            q.exponent[b] = q.style == 0 ? f.u8(at + 1 + b) >> 3 : f.u16(at + 1 + 2 * b) >> 11;
    }

    void qcd(fields const& f, std::uint64_t at, std::uint64_t end)
    {
        once(seen_qcd_, "QCD");
        if (std::any_of(seen_qcc_.begin(), seen_qcc_.end(), [](bool b) { return b; }))
            refuse_header(codec_, "has a QCC before its QCD"); // OpenJPEG lets the later QCD win
        quantization q;
        quantization_style(f, at, end, q);
        c_.quant.fill(q);
        c_.has_qcd = true;
    }

    void qcc(fields const& f, std::uint64_t at, std::uint64_t end)
    {
        int const comp = component_index(f, at);
        once(seen_qcc_[static_cast<std::size_t>(comp)], "a QCC for one component");
        quantization_style(f, at + 1, end, c_.quant[static_cast<std::size_t>(comp)]);
    }

    void rgn(fields const& f, std::uint64_t at, std::uint64_t end)
    {
        if (end - at != 3)
            refuse_header(codec_, "has an RGN of a wrong length");
        int const comp = component_index(f, at);
        once(seen_rgn_[static_cast<std::size_t>(comp)], "an RGN for one component");
        if (f.u8(at + 1) != 0)
            refuse_header(codec_, "declares a region its decoder does not read");
        c_.roi_shift[static_cast<std::size_t>(comp)] = f.u8(at + 2);
    }

    void poc(fields const& f, std::uint64_t at, std::uint64_t end)
    {
        once(seen_poc_, "POC");
        // OpenJPEG adds a tile's changes to the main header's, where the format replaces them.
        if (!main_ && !c_.changes.empty())
            refuse_header(codec_, "changes its progression in the main header and in a tile");
        if ((end - at) % 7 != 0 || end == at || (end - at) / 7 > 31)
            refuse_header(codec_, "has a POC of a wrong length");
        for (; at < end; at += 7) {
            progression p;
            p.resolution_start = f.u8(at);
            p.component_start = f.u8(at + 1);
            p.layer_end = f.u16(at + 2);
            p.resolution_end = f.u8(at + 4);
            p.component_end = f.u8(at + 5);
            p.order = f.u8(at + 6);
            p.layer_end = std::min(p.layer_end, c_.layers);
            // A component end of 0 is 256 in the format, none to OpenJPEG: refused with the empty ranges.
            if (p.order > 4 || p.resolution_start >= p.resolution_end
                || p.component_start >= std::min(p.component_end, image_.components) || p.layer_end < 1)
                refuse_header(codec_, "declares a progression its decoder does not follow");
            p.component_end = std::min(p.component_end, image_.components);
            c_.changes.push_back(p);
        }
    }

    image_codec codec_;
    image_layout const& image_;
    coding& c_;
    bool main_;
    bool seen_cod_ = false;
    bool seen_qcd_ = false;
    bool seen_poc_ = false;
    std::array<bool, max_components> seen_coc_{};
    std::array<bool, max_components> seen_qcc_{};
    std::array<bool, max_components> seen_rgn_{};
};

// Refuses a coding whose quantization leaves a band without its step.
void check_complete(image_codec codec, image_layout const& image, coding const& c)
{
    for (int comp = 0; comp < image.components; ++comp) {
        auto const& q = c.quant[static_cast<std::size_t>(comp)];
        int const bands = 3 * (c.component[static_cast<std::size_t>(comp)].resolutions - 1) + 1;
        if (q.style != 1 && q.bands < bands)
            refuse_header(codec, "quantizes fewer bands than it codes");
    }
}

struct tile_state {
    int parts = 0;       // tile-parts met
    int parts_total = 0; // as a TNsot declared it; 0 where none did
    bool coded = false;
    coding c;
};

// `least_components`: how many components the colour space the decoder is told (or assumes) needs
// for an image in colour: OpenCV decodes the whole image before it finds out.
declared codestream_size(bytes file, std::uint64_t at, image_codec codec, int least_components)
{
    fields const f{file, true};
    if (f.u16(at) != SOC || f.u16(at + 2) != SIZ)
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
    if (components > max_components)
        refuse(fmt::format("its {} header declares {} components, more than the module decodes (4)", codec_name(codec), components));
    if (components < least_components)
        refuse(header_is(codec, "has fewer than 3 components and no grey colour space, which its decoder does not hand back in colour"));
    if (x0 >= x1 || y0 >= y1)
        refuse(header_is(codec, "declares an empty image"));
    check_size({static_cast<std::int64_t>(x1 - x0), static_cast<std::int64_t>(y1 - y0)});
    // OpenCV decodes the whole image and only then refuses one that does not begin at the origin.
    if (x0 != 0 || y0 != 0)
        refuse(header_is(codec, "places its image off the origin, which its decoder does not hand back"));
    if (tile_width == 0 || tile_height == 0 || tile_x0 > x0 || tile_y0 > y0 || tile_x0 + tile_width <= x0 || tile_y0 + tile_height <= y0
        || x1 - tile_x0 > int_max || y1 - tile_y0 > int_max || tile_width > int_max || tile_height > int_max)
        refuse(header_is(codec, "declares tiles its decoder does not read"));
    std::uint64_t const tiles_across = (x1 - tile_x0 + tile_width - 1) / tile_width;
    std::uint64_t const tiles = tiles_across * ((y1 - tile_y0 + tile_height - 1) / tile_height);
    if (tiles > 4096)
        refuse(fmt::format("its {} header declares {} tiles, more than the module decodes (4096)", codec_name(codec), tiles));
    image_layout image{static_cast<std::int64_t>(x1), static_cast<std::int64_t>(y1), static_cast<std::int64_t>(tile_width),
                       static_cast<std::int64_t>(tile_height), static_cast<std::int64_t>(tiles_across), components};
    for (std::uint64_t c = 0; c < components; ++c) {
        int const size = f.u8(siz + 38 + 3 * c);
        if (f.u8(siz + 39 + 3 * c) == 0 || f.u8(siz + 40 + 3 * c) == 0)
            refuse(header_is(codec, "declares a component its decoder does not read"));
        // Likewise a subsampled component: OpenCV refuses it after the whole decode.
        if (f.u8(siz + 39 + 3 * c) != 1 || f.u8(siz + 40 + 3 * c) != 1)
            refuse(header_is(codec, "subsamples a component, which its decoder does not hand back"));
        if ((size & 0x7f) + 1 > 31)
            refuse(header_is(codec, "declares a component its decoder does not read"));
    }
    declared const size{static_cast<std::int64_t>(x1 - x0), static_cast<std::int64_t>(y1 - y0)};

    // The main header.
    coding main;
    std::uint64_t pos = siz + 2 + length - 2;
    {
        header_reader reader(codec, image, main, true);
        bool seen_crg = false, seen_cap = false, seen_cpf = false;
        for (;;) {
            std::uint16_t const id = f.u16(pos);
            if (id == SOT)
                break;
            std::uint16_t const len = f.u16(pos + 2);
            if (len < 2 || !f.has(pos + 2, len))
                refuse_header(codec, "has a marker of a wrong length");
            switch (id) {
            case COD: case COC: case QCD: case QCC: case RGN: case POC: reader.read(id, f, pos + 4, len - 2u); break;
            case TLM: case PLM: case PPM: case COM: break;
            case CRG: if (std::exchange(seen_crg, true)) refuse_header(codec, "has CRG twice"); break;
            case CAP: if (std::exchange(seen_cap, true)) refuse_header(codec, "has CAP twice"); break;
            case CPF: if (std::exchange(seen_cpf, true)) refuse_header(codec, "has CPF twice"); break;
            default: refuse_header(codec, fmt::format("has a marker {:04X} the module does not decode", id));
            }
            pos += 2u + len;
        }
        if (!main.has_cod || !main.has_qcd)
            refuse_header(codec, "lacks its coding or its quantization");
        check_complete(codec, image, main);
    }

    // The tile-parts, in the codestream's order.
    std::vector<tile_state> tile(tiles);
    cost total;
    std::uint64_t const end = file.size();
    for (;;) {
        std::uint16_t const id = f.u16(pos);
        if (id == EOC)
            break;
        if (id != SOT || f.u16(pos + 2) != 10)
            refuse_header(codec, "has a tile-part its decoder does not read");
        std::uint64_t const index = f.u16(pos + 4);
        std::uint64_t const psot = f.u32(pos + 6);
        int const part = f.u8(pos + 10);
        int const parts = f.u8(pos + 11);
        if (index >= tiles)
            refuse_header(codec, "has a tile-part of a tile the image does not have");
        tile_state& t = tile[index];
        if (part != t.parts || (parts != 0 && part >= parts) || (t.parts_total != 0 && parts != 0 && parts != t.parts_total)
            || (t.parts_total != 0 && part >= t.parts_total))
            refuse_header(codec, "has its tile-parts out of order");
        if (parts != 0)
            t.parts_total = parts;
        if (part == 0)
            t.c = main;
        ++t.parts;
        // A tile-part reaches its Psot, or the codestream's end where that is 0.
        std::uint64_t const part_end = psot == 0 ? end - 2 : pos + psot;
        if ((psot != 0 && psot < 14) || part_end > end || (psot == 0 && (end - pos < 14 || f.u16(end - 2) != EOC)))
            refuse_header(codec, "has a tile-part of a wrong length");
        std::uint64_t p = pos + 12;
        {
            header_reader reader(codec, image, t.c, false);
            for (;;) {
                std::uint16_t const m = f.u16(p);
                if (m == SOD)
                    break;
                std::uint16_t const len = f.u16(p + 2);
                if (len < 2 || p + 2 + len > part_end)
                    refuse_header(codec, "has a marker of a wrong length");
                switch (m) {
                case COD: case COC: case QCD: case QCC: case RGN: case POC:
                    if (part != 0)
                        refuse_header(codec, "codes a tile after its first tile-part");
                    reader.read(m, f, p + 4, len - 2u);
                    break;
                case PPT: case PLT: case COM: break;
                default: refuse_header(codec, fmt::format("has a marker {:04X} the module does not decode", m));
                }
                p += 2u + len;
            }
        }
        if (p + 2 > part_end)
            refuse_header(codec, "has a tile-part of a wrong length");
        if (part == 0)
            check_complete(codec, image, t.c);
        if (!t.coded) {
            t.coded = true;
            tile_cost(codec, image, t.c, static_cast<std::int64_t>(index), total);
        }
        pos = part_end;
        if (psot == 0)
            break;
        if (pos == end)
            break; // no EOC: OpenJPEG decodes what it has
    }
    return size;
}

} // namespace

// A raw codestream has no colour space: OpenCV takes it as sRGB.
declared j2k_codestream_size(bytes file, std::uint64_t at, image_codec codec) { return codestream_size(file, at, codec, 3); }

declared jp2_size(bytes file)
{
    constexpr auto codec = image_codec::jp2;
    fields const f{file, true};
    auto const is_image_header_box = [](std::uint32_t type) {
        return type == box_type("ihdr") || type == box_type("colr") || type == box_type("bpcc") || type == box_type("pclr")
               || type == box_type("cmap") || type == box_type("cdef") || type == box_type("res ");
    };
    bool has_header = false;
    int least_components = 3; // sRGB, sYCC, or a space OpenCV takes as sRGB
    std::uint64_t at = 0;
    int index = 0;
    while (auto const box = jp2_next_box(f, at, file.size())) {
        if (index == 1 && box->type != box_type("ftyp"))
            refuse(header_is(codec, "lacks its file type box"));
        if (box->type == box_type("jp2c")) {
            if (!has_header)
                refuse(header_is(codec, "has its codestream before its header"));
            return codestream_size(file, box->content, codec, least_components);
        }
        if (box->type == box_type("jp2h")) {
            if (has_header)
                refuse(header_is(codec, "has two headers"));
            has_header = true;
            std::uint64_t inner = box->content;
            bool first = true;
            bool has_colour = false;
            while (auto const sub = jp2_next_box(f, inner, box->end)) {
                if (first && sub->type != box_type("ihdr"))
                    refuse(header_is(codec, "does not begin its header with the image header"));
                if (sub->type == box_type("pclr") || sub->type == box_type("cmap"))
                    refuse(header_is(codec, "has a palette, which the module does not decode"));
                // The first colour box counts, and only an enumerated space (method 1) names one.
                if (sub->type == box_type("colr") && !std::exchange(has_colour, true) && sub->end - sub->content >= 7
                    && f.u8(sub->content) == 1) {
                    std::uint32_t const space = f.u32(sub->content + 3);
                    if (space == 12 || space == 24) // CMYK, e-sYCC
                        refuse(header_is(codec, "declares a colour space its decoder does not hand back"));
                    if (space == 17) // grey
                        least_components = 1;
                }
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
