// YUV kernels: decoders, repacking, "YUGp" decoders and re-mosaicing, each portable and NEON
// kernel against a model written from its rule, the two colour rules against each other over every
// sample triple, the rules' own value lists, and the dispatch choosing the rule by width.

#include "vornix_img_filter/test_kit/kernel_test_kit.h"
#include "vornix_img_filter/transform/yuv/yuv.h"
#include "vornix_img_pipe/dispatch_functions.h"
#include "vornix_img_pipe/dispatch_table.h"
#include "vornix_img_pipe/transform_state.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using img::fourcc;
using namespace img_filter::test_kit;
namespace yuv = img_filter::transform::yuv;
using img_filter::dispatch::binary_function_info;
using img_filter::dispatch::binary_kernel;
using img_filter::dispatch::binary_table;

// --- The rules ------------------------------------------------------------------------------------------

struct bgr {
    int b, g, r;
    // Lets whole pixels be compared in one expectation; all three channels must match.
    friend bool operator==(bgr, bgr) = default;
};

int clamp255(int v) { return std::clamp(v, 0, 255); }
// C++ division truncates toward zero, so negative values are negated, rounded up and negated back:
// -1 gives -1, -64 gives -1 and -65 gives -2. That equals an arithmetic shift right by 6.
int floor_div64(int v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }

// Portable: U weight 21 in green, rounding constant 31, floor division.
bgr portable_rule(int y, int u, int v)
{
    // Chroma is centred first, giving -128 to 127. The result lists blue, green, red, in the order
    // of the struct's members.
    u -= 128, v -= 128;
    return {clamp255(floor_div64(64 * y + 111 * u + 31)), clamp255(floor_div64(64 * y - 21 * u - 45 * v + 31)),
            clamp255(floor_div64(64 * y + 88 * v + 31))};
}
// The same with a division toward zero, as the Bayer kernels state it.
bgr portable_rule_truncating(int y, int u, int v)
{
    u -= 128, v -= 128;
    // Truncation and floor differ only for negative sums, where truncation gives 0 or less and
    // floor gives -1 or less. The clamp turns both into 0, so this rule and the floor version
    // agree after clamping.
    return {clamp255((64 * y + 111 * u + 31) / 64), clamp255((64 * y - 21 * u - 45 * v + 31) / 64),
            clamp255((64 * y + 88 * v + 31) / 64)};
}
// NEON: U weight 22 in green, halves rounded up.
bgr neon_rule(int y, int u, int v)
{
    u -= 128, v -= 128;
    // Adding 32, half of the divisor, before the floor rounds to nearest: a sum of 96 gives 128 /
    // 64 = 2, whereas the portable constant gives 127 / 64 = 1.
    return {clamp255(floor_div64(64 * y + 111 * u + 32)), clamp255(floor_div64(64 * y - 22 * u - 45 * v + 32)),
            clamp255(floor_div64(64 * y + 88 * v + 32))};
}
using colour_rule = bgr (*)(int, int, int);

// 16-bit: the portable float rule and the NEON fixed-point rule, as (B, G, R).
std::array<unsigned, 3> portable_rule16(unsigned Y, unsigned U, unsigned V)
{
    float const k = 1.f / 65535.f;
    // The model uses fused multiply-adds as the kernel does. A separate multiply and add rounds
    // twice and could change the last bit, which the exact comparison would report.
    float const y = float(Y) * k, u = std::fma(float(U), k, -0.5f), v = std::fma(float(V), k, -0.5f);
    // Limits first and truncates afterwards, so 1.0 and everything above it give 65535 and
    // negative values give 0.
    auto q = [](float x) { return x < 0.f ? 0u : unsigned(std::min(x, 1.f) * 65535.f); };
    return {q(std::fma(1.77f, u, y)), q(std::fma(-0.714f, v, std::fma(-0.344f, u, y))), q(std::fma(1.403f, v, y))};
}
std::array<unsigned, 3> neon_rule16(unsigned Y, unsigned U, unsigned V)
{
    // Computed in 64 bits, so the model cannot overflow and is independent of the lane width the
    // kernel depends on.
    std::int64_t const y = std::int64_t(Y) * 16384, u = std::int64_t(U) - 32768, v = std::int64_t(V) - 32768;
    // Adding 8192 before the shift rounds to nearest. The clamp stands in for the kernel's
    // saturating narrowing.
    auto q = [](std::int64_t x) { return unsigned(std::clamp<std::int64_t>((x + 8192) >> 14, 0, 65535)); };
    return {q(y + 28999 * u), q(y - 5636 * u - 11698 * v), q(y + 22986 * v)};
}
using colour_rule16 = std::array<unsigned, 3> (*)(unsigned, unsigned, unsigned);

// --- Layouts, written from the byte tables -----------------------------------------------------------

struct yuv_sample {
    // Plain integers, so the rules can subtract 128 without wrapping.
    int y, u, v;
};

// The luma and chroma that pixel (x, row) of a YUV image carries.
yuv_sample sample_at(test_image const& s, int x, int row)
{
    auto const* p = s.row(row);
    switch (s.code()) {
    case fourcc::YU8p: return {p[x], s.row(row, 1)[x], s.row(row, 2)[x]};
    // Both coordinates are halved for chroma: pixel (5, 3) reads sample 2 of chroma row 1.
    case fourcc::I420: return {p[x], s.row(row / 2, 1)[x / 2], s.row(row / 2, 2)[x / 2]};
    // Moves to the pixel's four-byte group first. Pixel 5 lies in the group at byte 8, so its luma
    // is byte 10, and its U and V are bytes 9 and 11.
    case fourcc::YUY2: p += x / 2 * 4; return {p[x % 2 * 2], p[1], p[3]};
    // The same groups with luma on the odd bytes: pixel 5 takes luma from byte 11, U from byte 8
    // and V from byte 10.
    case fourcc::UYVY: p += x / 2 * 4; return {p[1 + x % 2 * 2], p[0], p[2]};
    case fourcc::Y411: {
        // Four pixels occupy six bytes. Pixel 6 is the third of the group at byte 6, so its luma
        // is at 6 + 4 = 10 and its chroma at 6 and 9.
        p += x / 4 * 6;
        constexpr int luma[4] = {1, 2, 4, 5};
        return {p[luma[x % 4]], p[0], p[3]};
    }
    case fourcc::Y412: {
        p += x / 4 * 6;
        // Here the luma pairs come first and the chroma bytes sit at 2 and 5 of the group.
        constexpr int luma[4] = {0, 1, 3, 4};
        return {p[luma[x % 4]], p[2], p[5]};
    }
    // Records a failure without ending the test; the zero sample lets the caller carry on.
    default: ADD_FAILURE() << "no YUV layout " << fourcc_text(s.code()); return {};
    }
}

// The luma alone (planar images may have no chroma sample for an odd last column).
int luma_at(test_image const& s, int x, int row)
{
    // For an "I420" image of width 3 a chroma row has one byte, so asking for a full sample at
    // column 2 would read past it. "Y800" is listed because it has no chroma and no case in the
    // sample reader.
    bool const planar = s.code() == fourcc::YU8p || s.code() == fourcc::I420 || s.code() == fourcc::Y800;
    return planar ? s.row(row)[x] : sample_at(s, x, row).y;
}

void put_pixel(test_image& d, int x, int row, bgr c)
{
    switch (d.code()) {
    case fourcc::BGR3: {
        auto* p = d.row(row) + 3 * x;
        p[0] = std::uint8_t(c.b), p[1] = std::uint8_t(c.g), p[2] = std::uint8_t(c.r);
        break;
    }
    case fourcc::BGR4: {
        auto* p = d.row(row) + 4 * x;
        // Alpha is part of the model, so a kernel that leaves the fourth byte unwritten or writes
        // another value fails.
        p[0] = std::uint8_t(c.b), p[1] = std::uint8_t(c.g), p[2] = std::uint8_t(c.r), p[3] = 255;
        break;
    }
    // A destination without a case here is reported as a failure and not skipped silently.
    default: ADD_FAILURE() << "no colour layout " << fourcc_text(d.code());
    }
}

image_model decoder_model(colour_rule rule)
{
    // The rule is captured by value, so the returned model stays usable after this function has
    // ended.
    return [rule](test_image& d, test_image const& s) {
        for (int row = 0; row < d.size().height; ++row)
            for (int x = 0; x < d.size().width; ++x) {
                auto const [y, u, v] = sample_at(s, x, row);
                // Mono ignores the colour rule, so the portable and the NEON model expect the same
                // bytes here.
                if (d.code() == fourcc::Y800)
                    d.row(row)[x] = std::uint8_t(y);
                else
                    put_pixel(d, x, row, rule(y, u, v));
            }
    };
}

// Repacking: "YU8p" repeats each pixel's chroma, packed layouts average their group's, "I420"
// averages 2 x 2 blocks ("YU8p") or the two rows of a group's chroma (packed).
void repack_model(test_image& d, test_image const& s)
{
    int const w = d.size().width, h = d.size().height;
    switch (d.code()) {
    case fourcc::YU8p:
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x) {
                // Reading a full sample for every pixel repeats the chroma of packed sources
                // across their group.
                auto const [y, u, v] = sample_at(s, x, row);
                d.row(row, 0)[x] = std::uint8_t(y), d.row(row, 1)[x] = std::uint8_t(u), d.row(row, 2)[x] = std::uint8_t(v);
            }
        break;
    case fourcc::YUY2:
    case fourcc::Y411:
    case fourcc::Y412: {
        // Pixels and bytes per group: 2 in 4 bytes for "YUY2", 4 in 6 bytes for the 4:1:1 layouts.
        int const n = d.code() == fourcc::YUY2 ? 2 : 4, bytes = n == 2 ? 4 : 6;
        // The two trailing zeros for "YUY2" fill the array; the loop over n = 2 pixels does not
        // reach them.
        std::array<int, 4> const luma = d.code() == fourcc::YUY2   ? std::array{0, 2, 0, 0}
                                        : d.code() == fourcc::Y411 ? std::array{1, 2, 4, 5}
                                                                   : std::array{0, 1, 3, 4};
        int const upos = d.code() == fourcc::YUY2 ? 1 : d.code() == fourcc::Y411 ? 0 : 2;
        int const vpos = d.code() == fourcc::YUY2 ? 3 : d.code() == fourcc::Y411 ? 3 : 5;
        for (int row = 0; row < h; ++row)
            for (int k = 0; k < w / n; ++k) {
                auto* g = d.row(row) + k * bytes;
                // Summed as integers, since four bytes can add up to 1020.
                int su = 0, sv = 0;
                for (int i = 0; i < n; ++i) {
                    g[luma[std::size_t(i)]] = s.row(row, 0)[k * n + i];
                    su += s.row(row, 1)[k * n + i], sv += s.row(row, 2)[k * n + i];
                }
                // One truncating division per group: U values 3, 4, 4, 4 sum to 15 and give 3.
                g[upos] = std::uint8_t(su / n), g[vpos] = std::uint8_t(sv / n);
            }
        break;
    }
    case fourcc::I420:
        // Luma is taken at full size, including an odd last column, through the reader that does
        // not touch chroma.
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x)
                d.row(row)[x] = std::uint8_t(luma_at(s, x, row));
        // Halved sizes round down, so an odd last row or column has no chroma sample in the
        // expected image.
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c)
                for (int plane = 1; plane <= 2; ++plane) {
                    int value;
                    if (s.code() == fourcc::YU8p) {
                        // Both pointers start at the block's left column, one in each of its two
                        // rows.
                        auto const* a = s.row(2 * r, plane) + 2 * c;
                        auto const* b = s.row(2 * r + 1, plane) + 2 * c;
                        // The four samples are summed before dividing. Averaging by rows would
                        // lose more: 1, 2 over 1, 0 gives 4 / 4 = 1, but row averages of 1 and 0
                        // would give 0.
                        value = (a[0] + a[1] + b[0] + b[1]) / 4;
                    } else if (s.code() == fourcc::Y800) {
                        value = 128;
                    } else {
                        // The two pixels of a column pair share one group, so one sample per row
                        // is enough. With 4:1:1 sources, chroma columns 0 and 1 both come from
                        // group 0 and get equal values.
                        auto const p0 = sample_at(s, 2 * c, 2 * r), p1 = sample_at(s, 2 * c, 2 * r + 1);
                        value = plane == 1 ? (p0.u + p1.u) / 2 : (p0.v + p1.v) / 2;
                    }
                    d.row(r, plane)[c] = std::uint8_t(value);
                }
        break;
    case fourcc::Y800:
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x)
                d.row(row)[x] = std::uint8_t(luma_at(s, x, row));
        break;
    default: ADD_FAILURE() << "no repack model for " << fourcc_text(d.code());
    }
}

// Assembled from bytes, low byte first, so it needs no alignment and does not depend on the host's
// byte order.
std::uint16_t rd16(std::uint8_t const* p) { return std::uint16_t(p[0] | p[1] << 8); }

image_model yuv16_model(colour_rule16 rule)
{
    return [rule](test_image& d, test_image const& s) {
        for (int row = 0; row < d.size().height; ++row)
            for (int x = 0; x < d.size().width; ++x) {
                auto const c = rule(rd16(s.row(row, 0) + 2 * x), rd16(s.row(row, 1) + 2 * x), rd16(s.row(row, 2) + 2 * x));
                if (d.code() == fourcc::RGB6) {
                    auto* p = d.row(row) + 8 * x;
                    for (int i = 0; i < 4; ++i) {
                        // The rule returns three channels; the fourth word is the opaque alpha,
                        // which the model checks as well.
                        unsigned const w = i < 3 ? c[std::size_t(i)] : 65535u;
                        p[2 * i] = std::uint8_t(w & 0xFF), p[2 * i + 1] = std::uint8_t(w >> 8);
                    }
                } else {
                    // The 8-bit destinations take the high byte of the 16-bit result, so the
                    // limiting and rounding happen at 16 bits and the final step truncates.
                    put_pixel(d, x, row, {int(c[0] >> 8), int(c[1] >> 8), int(c[2] >> 8)});
                }
            }
    };
}

// Channel of each site: [pattern][row parity][column parity], 0 blue, 1 green, 2 red.
int bayer_channel(fourcc code, int row, int x)
{
    // Written out here separately from the kernels' own pattern table, so a mistake in one of them
    // shows up as a mismatch.
    constexpr int bggr[2][2] = {{0, 1}, {1, 2}}, gbrg[2][2] = {{1, 0}, {2, 1}}, rggb[2][2] = {{2, 1}, {1, 0}},
                  grbg[2][2] = {{1, 2}, {0, 1}};
    // A code other than the first three falls through to the last pattern, so callers must pass
    // one of the four.
    auto const& t = code == fourcc::BA81 ? bggr : code == fourcc::GBRG ? gbrg : code == fourcc::RGGB ? rggb : grbg;
    return t[row % 2][x % 2];
}

image_model bayer_model(colour_rule rule)
{
    return [rule](test_image& d, test_image const& s) {
        for (int row = 0; row < d.size().height; ++row)
            for (int x = 0; x < d.size().width; ++x) {
                auto const [y, u, v] = sample_at(s, x, row);
                auto const c = rule(y, u, v);
                // All three channels are computed and one is kept, while the portable kernel
                // computes just the one its site needs. The results must agree.
                int const ch = bayer_channel(d.code(), row, x);
                d.row(row)[x] = std::uint8_t(ch == 0 ? c.b : ch == 1 ? c.g : c.r);
            }
    };
}

// --- Tables and sizes --------------------------------------------------------------------------------------

std::vector<binary_table> portable_tables()
{
    // A new kernel table has to be added here, or the lookups and the loops over all entries will
    // not see it.
    return {yuv::get_YUV8p_to_BGR_c(),          yuv::get_YUV8p_to_MONO8_c(),
            yuv::get_YUV422_to_BGR_c(),         yuv::get_YUV422_to_MONO8_c(),
            yuv::get_YUV420_planar_to_BGR_c(),  yuv::get_YUV420_planar_tofrom_MONO8_c(),
            yuv::get_YUV411_packed_to_BGR_c(),  yuv::get_YUV411_packed_to_MONO8_c(),
            yuv::get_YUV8p_to_YUV420_planar_c(), yuv::get_YUV422_YUYV_to_YUV8p_c(),
            yuv::get_YUV422_YUYV_to_YUV420_planar_c(), yuv::get_YUV411_packed_to_YUV420_planar_c(),
            yuv::get_YUV411_packed_and_YUV8p_c(), yuv::get_YUV16p_to_BGR_c(),
            yuv::get_YUV8p_to_by8_c()};
}

std::vector<binary_table> neon_tables()
{
#if defined(QV9_HAVE_NEON)
    return {yuv::get_YUV8p_to_BGR_neon(),          yuv::get_YUV422_to_MONO8_neon(),
            yuv::get_YUV422_to_BGR_neon(),         yuv::get_YUV420_planar_to_BGR_neon(),
            yuv::get_YUV411_packed_to_MONO8_neon(), yuv::get_YUV411_packed_to_BGR_neon(),
            yuv::get_YUV8p_to_YUV420_planar_neon(), yuv::get_YUV422_YUYV_to_YUV8p_neon(),
            yuv::get_YUV422_YUYV_to_YUV420_planar_neon(), yuv::get_YUV411_packed_and_YUV8p_neon(),
            yuv::get_YUV411_packed_to_YUV420_planar_neon(), yuv::get_YUV16p_to_BGR_neon(),
            yuv::get_YUV8p_to_by8_neon()};
#else
    // Without NEON the list is empty. Tests that need the set test for this and skip, while the
    // pair checks simply find no NEON entry.
    return {};
#endif
}

bool admits(binary_function_info const& e, img::dim size)
{
    // The multiples matter as well as the minimums: an entry with minimum 16 and multiple 2 admits
    // widths 16 and 18 but refuses 17.
    return size.width >= e.min_width && size.height >= e.min_height && size.width % e.width_multiple == 0 &&
           size.height % e.height_multiple == 0;
}

// Widths 1 to 64 (past every NEON minimum plus two steps) at heights 1 to 4, and a few large
// sizes; only those the entry admits.
std::vector<img::dim> sizes_for(binary_function_info const& e)
{
    std::vector<img::dim> all;
    // Small widths cover tails of every length, and heights 1 to 4 cover both row parities and up
    // to two chroma rows.
    for (int h = 1; h <= 4; ++h)
        for (int w = 1; w <= 64; ++w)
            all.push_back({w, h});
    // The large sizes mix odd, even and multiple-of-four widths. 1922 x 2 is the only one of them
    // with an even height, so it is the large case for entries with a height multiple of 2.
    for (img::dim const big : {img::dim{260, 5}, img::dim{1024, 3}, img::dim{1922, 2}, img::dim{1921, 3}})
        all.push_back(big);
    std::vector<img::dim> sizes;
    // The filter keeps kernels from being called with sizes their entry excludes, such as odd
    // widths for packed sources.
    std::copy_if(all.begin(), all.end(), std::back_inserter(sizes), [&](img::dim d) { return admits(e, d); });
    return sizes;
}

// Checks the pair's portable kernel against the portable model and its NEON kernel (where the NEON
// set has one) against the NEON model, each over the sizes its own entry admits.
void check_pair(fourcc dst, fourcc src, image_model const& portable_model, image_model const& neon_model)
{
    SCOPED_TRACE(fourcc_text(dst) + " <- " + fourcc_text(src));
    // The pointer is used after the temporary list of tables is gone, so the lookup has to return
    // the address of an entry in the kernels' static arrays.
    auto const* c = find_entry(portable_tables(), dst, src);
    // A fatal assertion leaves this helper only; the calling test goes on with its next pair.
    ASSERT_NE(c, nullptr) << "no portable kernel";
    check_kernel_case({"portable", dst, src, portable_model, c->kernel}, sizes_for(*c));
    // A missing NEON kernel is no failure, because some pairs, such as "Y800" from "YU8p", have
    // just a portable one.
    if (auto const* n = find_entry(neon_tables(), dst, src))
        check_kernel_case({"NEON", dst, src, neon_model, n->kernel}, sizes_for(*n));
}

// --- Decoders ----------------------------------------------------------------------------------------------

TEST(YuvDecoders, EveryLayoutAndDestinationFollowsItsRule)
{
    for (fourcc const src : {fourcc::YU8p, fourcc::YUY2, fourcc::UYVY, fourcc::Y411, fourcc::Y412, fourcc::I420})
        for (fourcc const dst : {fourcc::BGR3, fourcc::BGR4, fourcc::Y800}) {
            if (dst == fourcc::Y800 && src == fourcc::I420)
                continue; // below, with its reverse
            // The same call serves mono and colour: for "Y800" both models return the luma and the
            // rules are not used.
            check_pair(dst, src, decoder_model(portable_rule), decoder_model(neon_rule));
        }
}

TEST(YuvDecoders, MonoToAndFromI420)
{
    // Luma copied; "I420" <- "Y800" also at odd widths, with width / 2 chroma bytes of 128.
    check_pair(fourcc::Y800, fourcc::I420, repack_model, repack_model);
    auto const* e = find_entry(portable_tables(), fourcc::I420, fourcc::Y800);
    ASSERT_NE(e, nullptr);
    // Checked separately because the size filter would silently drop odd widths if the entry
    // stopped admitting them.
    EXPECT_TRUE(admits(*e, {3, 2}));
    auto model = [](test_image& d, test_image const& s) {
        // The expected image is built without the shared repacking model. A 3 x 2 image has 6 luma
        // bytes and one chroma byte in each of the two planes.
        for (int row = 0; row < d.size().height; ++row)
            std::memcpy(d.row(row), s.row(row), std::size_t(d.size().width));
        for (int plane = 1; plane <= 2; ++plane)
            for (int r = 0; r < d.size().height / 2; ++r)
                std::memset(d.row(r, plane), 128, std::size_t(d.size().width / 2));
    };
    check_pair(fourcc::I420, fourcc::Y800, model, model);
}

// The rules' value list: (Y, U, V) -> portable and NEON (B, G, R), through the "YU8p" kernels.
struct rule_value {
    int y, u, v;
    bgr portable, neon;
};
// The last entry traced: U 32 and V 132 centre to -96 and 4. Green is 6400 + 2016 - 180 + 31 =
// 8267, giving 129, against 6400 + 2112 - 180 + 32 = 8364, giving 130. Red is 6783 against 6784,
// giving 105 and 106. Blue is negative and limited to 0.
constexpr rule_value rule_values[] = {
    {128, 128, 128, {128, 128, 128}, {128, 128, 128}}, // grey
    {16, 128, 128, {16, 16, 16}, {16, 16, 16}},        // full range: no offset of 16
    {235, 128, 128, {235, 235, 235}, {235, 235, 235}},
    {0, 0, 128, {0, 42, 0}, {0, 44, 0}},               // U weight 21 against 22
    {0, 128, 132, {0, 0, 5}, {0, 0, 6}},               // rounding constant 31 against 32
    {255, 255, 255, {255, 124, 255}, {255, 122, 255}},
    {145, 54, 34, {17, 235, 16}, {17, 237, 16}},
    {128, 0, 128, {0, 170, 128}, {0, 172, 128}},
    {128, 255, 128, {255, 86, 128}, {255, 84, 128}},
    {100, 32, 132, {0, 129, 105}, {0, 130, 106}},
};

bgr decode_one(binary_kernel kernel, int y, int u, int v)
{
    // Eight equal pixels give a vector kernel a full step, although just one result is wanted.
    test_image src(fourcc::YU8p, {8, 1}), dst(fourcc::BGR3, {8, 1});
    std::memset(src.row(0, 0), y, 8), std::memset(src.row(0, 1), u, 8), std::memset(src.row(0, 2), v, 8);
    run_checked(kernel, dst, src);
    // Reads the last of the eight pixels, at byte 21, so a kernel that stops early is noticed too.
    auto const* p = dst.row(0) + 7 * 3;
    return {p[0], p[1], p[2]};
}

TEST(YuvDecoders, RuleValues)
{
    auto const* c = find_entry(portable_tables(), fourcc::BGR3, fourcc::YU8p);
    auto const* n = find_entry(neon_tables(), fourcc::BGR3, fourcc::YU8p);
    for (auto const& t : rule_values) {
        SCOPED_TRACE(testing::Message() << "Y " << t.y << " U " << t.u << " V " << t.v);
        // The models are checked against the literal values before the kernels are, so a failure
        // shows whether the model or the kernel is off.
        EXPECT_EQ(portable_rule(t.y, t.u, t.v), t.portable);
        EXPECT_EQ(neon_rule(t.y, t.u, t.v), t.neon);
        EXPECT_EQ(decode_one(c->kernel, t.y, t.u, t.v), t.portable);
        // The NEON expectation is skipped when the build has no such kernel; the model above is
        // still checked.
        if (n) {
            EXPECT_EQ(decode_one(n->kernel, t.y, t.u, t.v), t.neon);
        }
    }
}

TEST(YuvDecoders, TheTwoRulesDifferOnlyAsStated)
{
    // Over every triple: the truncating division equals the floor shift, NEON red and blue are
    // equal or one higher and NEON green lies 2 below to 3 above the portable value.
    if (!exhaustive_checks_enabled())
        GTEST_SKIP() << "exhaustive sweeps run in the optimised build";
    // Running extremes that start at 0; the sweep has to reach both bounds exactly, so a rule that
    // came closer to the other would fail too.
    int green_low = 0, green_high = 0;
    for (int y = 0; y < 256; ++y)
        for (int u = 0; u < 256; ++u)
            for (int v = 0; v < 256; ++v) {
                auto const p = portable_rule(y, u, v), n = neon_rule(y, u, v);
                if (!(portable_rule_truncating(y, u, v) == p))
                    FAIL() << "truncation differs at " << y << " " << u << " " << v;
                // The red and blue sums differ by 1 before the division, which can raise the
                // quotient by one step at most.
                if (n.r - p.r < 0 || n.r - p.r > 1 || n.b - p.b < 0 || n.b - p.b > 1)
                    FAIL() << "red or blue off at " << y << " " << u << " " << v;
                // The green sums differ by 1 - u, with u centred: from -126 at u = 127 to 129 at u
                // = -128. That is about -1.97 to 2.02 steps of 64, which the floor widens to -2
                // and 3.
                green_low = std::min(green_low, n.g - p.g), green_high = std::max(green_high, n.g - p.g);
            }
    EXPECT_EQ(green_low, -2);
    EXPECT_EQ(green_high, 3);
}

// A 4096 x 4096 "YU8p" image whose pixel i holds Y = i & 0xFF, U = (i >> 8) & 0xFF, V = i >> 16.
test_image all_triples()
{
    // 4096 x 4096 is 256 x 256 x 256, so each triple appears exactly once.
    test_image image(fourcc::YU8p, {4096, 4096});
    for (int row = 0; row < 4096; ++row)
        for (int x = 0; x < 4096; ++x) {
            // Row 1, column 5 is pixel 4101, which holds Y 5, U 16 and V 0. The largest index,
            // 16777215, shifted by 16 gives 255, so V fits a byte.
            int const i = row * 4096 + x;
            image.row(row, 0)[x] = std::uint8_t(i & 0xFF);
            image.row(row, 1)[x] = std::uint8_t((i >> 8) & 0xFF);
            image.row(row, 2)[x] = std::uint8_t(i >> 16);
        }
    return image;
}

TEST(YuvDecoders, EveryTripleMatchesItsModel)
{
    // Each rule's "YU8p" -> "BGR3" kernel and its four Bayer kernels (over which every site meets
    // every channel) against the rule, bit for bit.
    if (!exhaustive_checks_enabled())
        GTEST_SKIP() << "exhaustive sweeps run in the optimised build";
    // Built once and used by both rule sets, since the sweep's source is large and is only read.
    auto const src = all_triples();
    struct kernel_rule {
        std::vector<binary_table> tables;
        colour_rule rule;
    };
    constexpr std::array patterns{fourcc::BA81, fourcc::GBRG, fourcc::RGGB, fourcc::GRBG};
    // Pairs each table set with the rule it has to follow; swapping them would fail, as the two
    // rules differ in many triples.
    for (auto const& [tables, rule] : {kernel_rule{portable_tables(), portable_rule}, kernel_rule{neon_tables(), neon_rule}}) {
        if (tables.empty())
            continue;
        // The colour image and the four mosaics are produced first and compared afterwards in one
        // walk over the pixels.
        test_image colour(fourcc::BGR3, src.size());
        find_entry(tables, fourcc::BGR3, fourcc::YU8p)->kernel(colour.desc(), src.desc());
        std::vector<test_image> mosaics;
        for (fourcc const pattern : patterns) {
            // The mosaic is created before the kernel runs, because the kernel writes through the
            // descriptor of the newest element.
            mosaics.emplace_back(pattern, src.size());
            find_entry(tables, pattern, fourcc::YU8p)->kernel(mosaics.back().desc(), src.desc());
        }
        for (int row = 0; row < 4096; ++row) {
            std::uint8_t const *Y = src.row(row, 0), *U = src.row(row, 1), *V = src.row(row, 2), *p = colour.row(row);
            // One row pointer per pattern, fetched once per row, which keeps the inner loop to
            // plain indexing.
            std::array<std::uint8_t const*, 4> sites{};
            for (std::size_t k = 0; k < patterns.size(); ++k)
                sites[k] = mosaics[k].row(row);
            for (int x = 0; x < 4096; ++x, p += 3) {
                auto const c = rule(Y[x], U[x], V[x]);
                // Plain comparisons with a single fatal failure are used here, because an
                // expectation per pixel would be slow over 16777216 pixels and could flood the
                // log.
                if (p[0] != c.b || p[1] != c.g || p[2] != c.r)
                    FAIL() << "BGR3 at Y " << int(Y[x]) << " U " << int(U[x]) << " V " << int(V[x]);
                // Ordered blue, green, red to match the numbers the site lookup returns.
                int const channels[3] = {c.b, c.g, c.r};
                for (std::size_t k = 0; k < patterns.size(); ++k)
                    if (sites[k][x] != channels[bayer_channel(patterns[k], row, x)])
                        FAIL() << fourcc_text(patterns[k]) << " at row " << row << " column " << x;
            }
        }
    }
}

// Mono from packed and "I420" against OpenCV, which takes the luma the same way.
TEST(YuvDecoders, MonoAgreesWithOpenCv)
{
    struct pair_code {
        fourcc src;
        int code;
        int cv_type;
        int cv_rows;
    };
    // Even in both directions, as "I420" needs, while 18 is not a multiple of 4, 8 or 16. Four
    // rows make the 4 x 3 / 2 = 6 matrix rows listed for "I420".
    img::dim const size{18, 4};
    for (auto const [src_code, cv_code, cv_type, cv_rows] :
         {pair_code{fourcc::YUY2, cv::COLOR_YUV2GRAY_YUY2, CV_8UC2, 4}, pair_code{fourcc::UYVY, cv::COLOR_YUV2GRAY_UYVY, CV_8UC2, 4},
          pair_code{fourcc::I420, cv::COLOR_YUV2GRAY_I420, CV_8UC1, 6}}) {
        test_image src(src_code, size), dst(fourcc::Y800, size);
        src.fill_random(5);
        run_checked(find_entry(portable_tables(), fourcc::Y800, src_code)->kernel, dst, src);
        // OpenCV's I420 is one block: the luma rows and then the chroma; only the luma is read.
        std::vector<std::uint8_t> block(std::size_t(size.width) * 2 * std::size_t(cv_rows));
        // Copies the first plane without padding, so the matrix can use its default step. For
        // "I420" that is 4 rows of 18 bytes, and the chroma part of the block stays 0.
        for (int row = 0; row < size.height; ++row)
            std::memcpy(block.data() + std::size_t(row) * std::size_t(src.row_bytes()), src.row(row), std::size_t(src.row_bytes()));
        cv::Mat const in(cv_rows, size.width, cv_type, block.data());
        cv::Mat out;
        cv::cvtColor(in, out, cv_code);
        // Only the visible width of each row is compared, since the two images may have different
        // pitches.
        for (int row = 0; row < size.height; ++row)
            EXPECT_EQ(0, std::memcmp(out.ptr(row), dst.row(row), std::size_t(size.width))) << fourcc_text(src_code) << " row " << row;
    }
}

// --- Repacking ---------------------------------------------------------------------------------------------

TEST(YuvRepacking, EveryPairFollowsItsRule)
{
    // Each pair lists the destination first and the source second, the order the lookup expects.
    std::vector<std::pair<fourcc, fourcc>> const pairs{
        {fourcc::I420, fourcc::YU8p}, {fourcc::YU8p, fourcc::YUY2}, {fourcc::YUY2, fourcc::YU8p},
        {fourcc::I420, fourcc::YUY2}, {fourcc::I420, fourcc::Y411}, {fourcc::I420, fourcc::Y412},
        {fourcc::YU8p, fourcc::Y411}, {fourcc::Y411, fourcc::YU8p}, {fourcc::YU8p, fourcc::Y412},
        {fourcc::Y412, fourcc::YU8p},
    };
    // One model serves both kernel sets: unlike the colour rules, repacking must give the same
    // bytes in either.
    for (auto const& [dst, src] : pairs)
        check_pair(dst, src, repack_model, repack_model);
}

TEST(YuvRepacking, PackedThroughYU8pAndBackIsExact)
{
    for (fourcc const packed : {fourcc::YUY2, fourcc::Y411, fourcc::Y412})
        for (auto const& tables : {portable_tables(), neon_tables()}) {
            auto const* to = find_entry(tables, fourcc::YU8p, packed);
            auto const* back = find_entry(tables, packed, fourcc::YU8p);
            // A set without one of the two directions is passed over, and an empty NEON list has
            // neither.
            if (!to || !back)
                continue;
            // 32 is a multiple of both group sizes, 2 and 4, so no partial group is left at a
            // row's end.
            img::dim const size{32, 3};
            test_image src(packed, size), planar(fourcc::YU8p, size), again(packed, size);
            src.fill_random(9);
            run_checked(to->kernel, planar, src);
            // Unpacking repeats a chroma sample over its group, and averaging equal samples
            // returns it: 4 x 77 / 4 = 77. The opposite round trip would lose chroma detail.
            run_checked(back->kernel, again, planar);
            EXPECT_TRUE(same_pixels(src, again)) << fourcc_text(packed);
        }
}

TEST(YuvRepacking, AveragesTruncate)
{
    // "YUY2" <- "YU8p" with U 10, 11 writes 10; "Y411" <- "YU8p" with U 1..4 writes 2; "I420" <-
    // "YU8p" of U 255, 255, 255, 254 writes 254; "I420" <- "YUY2" with U 100 over 101 writes 100.
    for (auto const& tables : {portable_tables(), neon_tables()}) {
        if (tables.empty())
            continue;
        // 16 pixels hold eight groups of two or four groups of four, and two rows are the least
        // "I420" accepts.
        img::dim const size{16, 2};
        test_image planar(fourcc::YU8p, size);
        // Clears Y and V as well, so the source is fully defined although only U is checked.
        planar.fill(0);
        for (int x = 0; x < 16; ++x)
            for (int row = 0; row < 2; ++row)
                planar.row(row, 1)[x] = std::uint8_t(x % 2 == 0 ? 10 : 11);
        test_image yuy2(fourcc::YUY2, size);
        run_checked(find_entry(tables, fourcc::YUY2, fourcc::YU8p)->kernel, yuy2, planar);
        // Byte 1 is the U of the first "YUY2" group. The average is 10.5, so rounding to nearest
        // would have written 11.
        EXPECT_EQ(yuy2.row(0)[1], 10);
        for (int x = 0; x < 16; ++x)
            planar.row(0, 1)[x] = std::uint8_t(x % 4 + 1);
        test_image y411(fourcc::Y411, size);
        run_checked(find_entry(tables, fourcc::Y411, fourcc::YU8p)->kernel, y411, planar);
        // Byte 0 is the U of the first "Y411" group: 10 / 4 is 2.5, which truncates to 2.
        EXPECT_EQ(y411.row(0)[0], 2);
        for (int x = 0; x < 16; ++x)
            planar.row(0, 1)[x] = 255, planar.row(1, 1)[x] = std::uint8_t(x % 2 ? 254 : 255);
        test_image i420(fourcc::I420, size);
        run_checked(find_entry(tables, fourcc::I420, fourcc::YU8p)->kernel, i420, planar);
        // The block sums to 1019, and 1019 / 4 is 254.75, so a rounding kernel would give 255
        // here.
        EXPECT_EQ(i420.row(0, 1)[0], 254);
        // Overwrites the U byte of all eight groups in both rows of the image written earlier; its
        // luma and V are left alone.
        for (int k = 0; k < 8; ++k)
            yuy2.row(0)[4 * k + 1] = 100, yuy2.row(1)[4 * k + 1] = 101;
        run_checked(find_entry(tables, fourcc::I420, fourcc::YUY2)->kernel, i420, yuy2);
        // Chroma sample 3 comes from group 3 of both rows: 201 / 2 truncates to 100.
        EXPECT_EQ(i420.row(0, 1)[3], 100);
    }
}

// Planes in separate allocations with unequal pitches, one of them negative: every kernel with a
// planar side gives the bytes it gives for tightly packed planes.
struct plane_memory {
    // Owns the memory the descriptor points into. Growing the outer vector moves the blocks
    // without moving their bytes, so earlier plane pointers stay valid. A copy of this struct
    // would still point into the original's blocks.
    std::vector<std::vector<std::uint8_t>> blocks;
    img::img_descriptor desc;

    plane_memory(test_image const& model, std::array<int, 3> padding, int flipped_plane)
    {
        // Starts from the model's descriptor to keep its type and size; just the plane pointers
        // and pitches are replaced.
        desc = model.desc();
        for (int p = 0; p < model.plane_count(); ++p) {
            int const stride = model.row_bytes(p) + padding[std::size_t(p)];
            int const rows = model.rows(p);
            // The padding holds a fixed byte unlike ordinary neighbouring data, so a kernel that
            // reads into it is likely to change the result.
            blocks.emplace_back(std::size_t(std::max(1, rows * stride)), std::uint8_t(0xA5));
            auto& pl = desc.planes[std::size_t(p)];
            if (p == flipped_plane) {
                // A flipped plane starts at its last stored row and walks backwards. With 4 rows
                // at a stride of 49, row 0 is at byte 147 and row 3 at byte 0.
                pl.data = blocks.back().data() + std::ptrdiff_t(rows - 1) * stride;
                pl.pitch = -stride;
            } else {
                pl.data = blocks.back().data();
                pl.pitch = stride;
            }
            // Fills the plane through the pointer and pitch just set, so the same addressing works
            // for both directions.
            for (int row = 0; row < rows; ++row)
                std::memcpy(pl.data + std::ptrdiff_t(row) * pl.pitch, model.row(row, p), std::size_t(model.row_bytes(p)));
        }
    }
    void copy_to(test_image& image) const
    {
        // Gathers the planes back into an ordinary image for comparison; padding bytes are left
        // out.
        for (int p = 0; p < image.plane_count(); ++p)
            for (int row = 0; row < image.rows(p); ++row)
                std::memcpy(image.row(row, p),
                            desc.planes[std::size_t(p)].data + std::ptrdiff_t(row) * desc.planes[std::size_t(p)].pitch,
                            std::size_t(image.row_bytes(p)));
    }
};

TEST(YuvKernels, PlanesByTheirOwnPointerAndPitch)
{
    for (auto const& tables : {portable_tables(), neon_tables()})
        for (auto const table : tables)
            for (auto const& e : table) {
                bool const planar_dst = img::get_fourcc_type_info(e.dst).plane_count > 1;
                bool const planar_src = img::get_fourcc_type_info(e.src).plane_count > 1;
                // Pairs with a single plane on both sides are not the subject here and are passed
                // over.
                if (!planar_dst && !planar_src)
                    continue;
                SCOPED_TRACE(fourcc_text(e.dst) + " <- " + fourcc_text(e.src));
                // The kernels are called directly, without a size check, so this size must meet
                // the minimum and multiples of every entry in the tables.
                img::dim const size{32, 4};
                test_image src(e.src, size), expected(e.dst, size), actual(e.dst, size);
                src.fill_random(21);
                // Both images start with the same fill, so bytes a kernel leaves unwritten compare
                // equal.
                expected.fill(0x33), actual.fill(0x33);
                e.kernel(expected.desc(), src.desc());
                // The source flips plane 2 and the destination plane 1, so a kernel that takes one
                // plane's pitch for another goes wrong. A single-plane side has neither index and
                // is only padded.
                plane_memory const s(src, {3, 10, 17}, 2);
                plane_memory d(actual, {12, 5, 1}, 1);
                // The run on separate planes must reproduce the result obtained from the images'
                // own layout.
                e.kernel(d.desc, s.desc);
                d.copy_to(actual);
                EXPECT_TRUE(same_pixels(expected, actual));
            }
}

// --- 16-bit planar ------------------------------------------------------------------------------------------

TEST(Yuv16Decoders, EveryDestinationFollowsItsRule)
{
    // The two models are kept apart because the float and the fixed-point rule differ by small
    // amounts; each kernel has to match its own exactly.
    for (fourcc const dst : {fourcc::RGB6, fourcc::BGR4, fourcc::BGR3})
        check_pair(dst, fourcc::YUGp, yuv16_model(portable_rule16), yuv16_model(neon_rule16));
}

TEST(Yuv16Decoders, RuleValuesAndTheTwoRulesClose)
{
    struct value {
        unsigned y, u, v;
        std::array<unsigned, 3> portable, neon; // B, G, R
    };
    // Green of the third entry: the float rule gives 0.471 x 65535 = 30866.98, truncated to 30866.
    // The fixed-point rule gives 65535 - 17334 x 32767 / 16384 = 30868.06, rounded to 30868.
    value const values[] = {
        {0, 0, 0, {0, 34668, 0}, {0, 34668, 0}},
        {32768, 32768, 32768, {32768, 32767, 32768}, {32768, 32768, 32768}},
        {65535, 65535, 65535, {65535, 30866, 65535}, {65535, 30868, 65535}},
        {0, 65535, 65535, {57998, 0, 45972}, {57996, 0, 45971}},
    };
    for (auto const& t : values) {
        EXPECT_EQ(portable_rule16(t.y, t.u, t.v), t.portable) << t.y << " " << t.u << " " << t.v;
        EXPECT_EQ(neon_rule16(t.y, t.u, t.v), t.neon) << t.y << " " << t.u << " " << t.v;
    }
    std::uint32_t state = 12345;
    // A fixed start value makes the sequence repeatable. The unsigned arithmetic wraps by
    // definition, and the shift keeps the upper 16 bits, so each value is a full-range sample.
    auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 16; };
    for (int i = 0; i < 200000; ++i) {
        // Separate declarators are evaluated in order, so y, u and v take successive values on
        // every compiler.
        unsigned const y = next(), u = next(), v = next();
        auto const p = portable_rule16(y, u, v), n = neon_rule16(y, u, v);
        // Compares the two models, not the kernels. The limit of 2 leaves room for truncation
        // against rounding and for the different scaling of the weights.
        for (int c = 0; c < 3; ++c)
            ASSERT_LE(std::abs(int(p[std::size_t(c)]) - int(n[std::size_t(c)])), 2) << y << " " << u << " " << v;
    }
}

TEST(Yuv16Decoders, EightBitOutputIsTheHighByte)
{
    // Y 0x80FF with neutral chroma gives 0x80FF in both rules (NEON exactly, portable within its
    // float error), and 128 in "BGR3".
    for (auto const& tables : {portable_tables(), neon_tables()}) {
        if (tables.empty())
            continue;
        test_image src(fourcc::YUGp, {8, 1}), dst(fourcc::BGR3, {8, 1}), wide(fourcc::RGB6, {8, 1});
        for (int x = 0; x < 8; ++x)
            for (int p = 0; p < 3; ++p) {
                // Neutral chroma is 32768 at this depth, and the samples are stored low byte
                // first.
                unsigned const w = p == 0 ? 0x80FF : 32768;
                src.row(0, p)[2 * x] = std::uint8_t(w & 0xFF), src.row(0, p)[2 * x + 1] = std::uint8_t(w >> 8);
            }
        run_checked(find_entry(tables, fourcc::BGR3, fourcc::YUGp)->kernel, dst, src);
        run_checked(find_entry(tables, fourcc::RGB6, fourcc::YUGp)->kernel, wide, src);
        // Compares the blue of the last pixel in both outputs, so the relation between them holds
        // whatever the exact 16-bit value is.
        EXPECT_EQ(dst.row(0)[3 * 7], (rd16(wide.row(0) + 8 * 7) >> 8));
        // The exact expectation applies only if the 16-bit result came out as stated, which leaves
        // room for the float rule's error.
        if (rd16(wide.row(0) + 8 * 7) == 0x80FF) {
            EXPECT_EQ(dst.row(0)[3 * 7], 128);
        }
    }
}

// --- Bayer -----------------------------------------------------------------------------------------------------

TEST(YuvToBayer, EverySiteTakesItsChannel)
{
    // The truncating form of the portable rule is used here; after clamping it equals the floor
    // form, so the portable kernel must match either.
    for (fourcc const dst : {fourcc::BA81, fourcc::GBRG, fourcc::RGGB, fourcc::GRBG})
        check_pair(dst, fourcc::YU8p, bayer_model(portable_rule_truncating), bayer_model(neon_rule));
}

// --- Through the dispatch ---------------------------------------------------------------------------------------

struct dispatch_state {
    img_pipe::transform_state_object object{{}};
    explicit dispatch_state(unsigned mask)
    {
        // The mask and the table are set together from one argument, so the choice of kernels
        // depends on the test and not on the machine it runs on. Changing one without the other
        // would leave the state inconsistent.
        object.state().cpu_mask = mask;
        object.state().dispatch_table = std::make_unique<std::vector<img_filter::dispatch::func_list>>(
            img_pipe::functions::create_filter_dispatch_table(mask));
    }
};

TEST(YuvDispatch, WidthPicksTheRule)
{
    // Without NEON kernels the rows that expect the NEON rule could not be met.
    if (neon_tables().empty())
        GTEST_SKIP() << "no NEON kernels in this build";
    struct row {
        fourcc dst, src;
        img::dim size;
        bool neon;
    };
    // Sizes on both sides of each NEON entry's limits. For "RGGB", 15 is below the minimum of 16
    // and 17 breaks the width multiple of 2, so both fall back to the portable kernel.
    row const rows[] = {
        {fourcc::BGR3, fourcc::YUY2, {6, 2}, false},  {fourcc::BGR3, fourcc::YUY2, {8, 2}, true},
        {fourcc::BGR4, fourcc::I420, {14, 2}, false}, {fourcc::BGR4, fourcc::I420, {16, 2}, true},
        {fourcc::RGGB, fourcc::YU8p, {8, 3}, false},  {fourcc::RGGB, fourcc::YU8p, {15, 3}, false},
        {fourcc::RGGB, fourcc::YU8p, {16, 3}, true},  {fourcc::RGGB, fourcc::YU8p, {17, 3}, false},
        {fourcc::BGR3, fourcc::YUGp, {7, 1}, false},  {fourcc::BGR3, fourcc::YUGp, {8, 1}, true},
    };
    // One state serves all rows, so the choice has to be made again from each image's size.
    dispatch_state both(9);
    for (auto const& r : rows) {
        SCOPED_TRACE(fourcc_text(r.dst) + " <- " + fourcc_text(r.src) + " " + std::to_string(r.size.width));
        test_image src(r.src, r.size), dst(r.dst, r.size), expected(r.dst, r.size);
        src.fill_random(4);
        // Goes through the public transform call, without naming a kernel; the pixels then reveal
        // which rule was used.
        ASSERT_TRUE(img_pipe::functions::transform_image(both.object.state(), dst.desc(), src.desc()));
        // Builds the expected image with the rule of the kernel that should have been chosen.
        // Random content makes the two rules differ in at least some pixels, which is what exposes
        // a wrong choice.
        if (r.src == fourcc::YUGp)
            yuv16_model(r.neon ? neon_rule16 : portable_rule16)(expected, src);
        else if (r.dst == fourcc::RGGB)
            bayer_model(r.neon ? neon_rule : portable_rule)(expected, src);
        else
            decoder_model(r.neon ? neon_rule : portable_rule)(expected, src);
        EXPECT_TRUE(same_pixels(expected, dst));
    }
}

TEST(YuvDispatch, EveryPairFoundUnderThePortableMask)
{
    dispatch_state portable(1);
    for (auto const table : portable_tables())
        for (auto const& e : table) {
            // Derived from the entry's own limits and valid as long as the minimum is a multiple
            // of the required multiple: minimum 4 with multiple 4 gives width 12.
            img::dim const size{e.min_width * 3, e.min_height * 2};
            test_image src(e.src, size), dst(e.dst, size);
            // Only checks that the dispatch finds and runs a kernel; the pixel values are covered
            // by the tests above.
            EXPECT_TRUE(img_pipe::functions::transform_image(portable.object.state(), dst.desc(), src.desc()))
                << fourcc_text(e.dst) << " <- " << fourcc_text(e.src);
        }
}

} // namespace
