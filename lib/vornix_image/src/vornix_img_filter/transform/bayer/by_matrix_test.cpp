/*
 * Checks the matrix demosaic kernels of the portable and NEON sets against a per-pixel model that
 * repeats each set's arithmetic in the same order of operations. The model forms six neighbourhood
 * sums per pixel, weights them with the factors of the pixel's phase, clamps, copies the border
 * columns and packs the result in the destination's format. The kernel tests loop over a list of
 * sets, so the same checks run for NEON wherever it is built. Others test the lookup limits or
 * compare kernels with each other. The model takes its weights from calc_by_mat_factors, as the
 * NEON kernels do, so the tests cover how factors are applied, not their values.
 */
#include "vornix_img_filter/transform/bayer/by_matrix.h"

#include "vornix_img_filter/dll_export/kernel_sets.h"
#include "vornix_img_filter/filter/by_matrix_factors/by_matrix_factors.h"
#include "vornix_img_filter/transform/bayer/bayer_test_support.h"
#include "vornix_img_lib/bayer_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace img_filter::transform {
namespace {

using bayer_test::bayer8_codes;
using img::fourcc;
using test_kit::test_image;

constexpr fourcc bayer16_codes[] = {fourcc::BG16, fourcc::GB16, fourcc::RG16, fourcc::BA16};

// Parameters with every adjustment away from zero and four different white balance gains, so that
// a kernel using the factors of the wrong phase or channel gives visibly different pixels.
transform_params vivid_params()
{
    transform_params p;
    p.whitebalance.enabled = true;
    p.whitebalance.gains = {1.3f, 1.f, 0.8f, 1.05f};
    p.color_matrix_enable = true;
    p.color_matrix = img::default_color_matrix;
    p.contrast = 0.2f;
    p.brightness = 0.1f;
    p.saturation = 1.4f;
    p.hue = 20.f;
    return p;
}

// ---- The stated rule, pixel by pixel ------------------------------------------------------------

using pixel_values = std::array<int, 3>;

// Reads one mosaic sample as an integer. Only rows are corrected at the edges: the caller keeps x
// between 2 and width - 3, so offsets of up to two columns stay inside the row.
int sample(test_image const& src, int x, int y)
{
    int const h = src.size().height;
    // Moving by two keeps the row's parity and with it the colour of the sample. With h = 4, row
    // -1 becomes 1, row -2 becomes 0, row 4 becomes 2 and row 5 becomes 3. The offsets reach at
    // most two rows out, so one correction is enough.
    y = y < 0 ? y + 2 : y >= h ? y - 2 : y; // the nearest row of the same phase
    auto const* row = src.row(y);
    bool const wide = img::get_fourcc_type_info(src.code()).bits_per_pixel == 16;
    return wide ? row[2 * x] | (row[2 * x + 1] << 8) : row[x];
}

// The two kernel sets' arithmetic: the portable sum order with its clamp, or the NEON fused chain
// with its saturating conversion to 32 bits before the clamp.
enum class set_kind { portable, neon };

// The limit is applied while the value is still a float, because converting a float beyond the int
// range is undefined. The conversion then truncates: with limit 255, 17.9 gives 17 and 1e30 gives
// 255.
int clamp_value(float v, float limit)
{
    if (std::isnan(v) || v < 0.f)
        return 0;
    return int(std::min(v, limit));
}

// Spells out in portable C++ what vcvtq_s32_f32 does: NaN becomes 0, values outside 32 bits
// saturate and the rest truncate toward zero. The range tests must come before int(v), which is
// undefined for such values. A value of 3e9 becomes 2147483647 and then the limit.
int neon_clamp_value(float v, int limit)
{
    int const converted = std::isnan(v)                ? 0
                          : v >= 2147483648.f         ? std::numeric_limits<int>::max()
                          : v < -2147483648.f         ? std::numeric_limits<int>::min()
                                                      : int(v);
    return std::clamp(converted, 0, limit);
}

// Weights the six sums and adds the offset for one channel. Float addition is not associative, so
// the grouping is part of the expected result: another order can change the last bit and, after
// truncation, the stored value by one.
int channel_value(set_kind set, float const* wt, float offset, float const S[6], float limit)
{
    if (set == set_kind::neon) {
        float v = offset;
        // The order of the chain in compute_block, where the sum at index 2 is added before the
        // one at index 1. Sorting the indices would make the model round differently from the
        // kernel.
        for (int i : {0, 2, 1, 3, 4, 5})
            v = std::fma(wt[i], S[i], v);
        return neon_clamp_value(v, int(limit));
    }
    // Four plain products are added in pairs, the fifth is fused onto that total, and the sixth is
    // fused onto the offset separately before the two parts are added.
    float const v = std::fma(wt[4], S[4], (wt[0] * S[0] + wt[1] * S[1]) + (wt[2] * S[2] + wt[3] * S[3])) +
                    std::fma(wt[5], S[5], offset);
    return clamp_value(v, limit);
}

// The three channels of every pixel: columns 2 ... w - 3 by the weighted sums, the two columns at
// each end copies of the nearest computed one.
std::vector<pixel_values> matrix_model_values(set_kind set, test_image const& src, img::fourcc dst_code, float limit,
                                              transform_params const& params)
{
    // The limit passed here must be the one used for clamping, since the factors are calculated
    // for that sample range: 255 for 8-bit and 65535 for 16-bit sources.
    auto const f = by_matrix_impl::calc_by_mat_factors(params, dst_code, limit);
    auto const p = img::by_transform::convert_bayer_fcc_to_pattern(src.code());
    int const w = src.size().width, h = src.size().height;
    std::vector<pixel_values> out(std::size_t(w * h));
    for (int y = 0; y < h; ++y) {
        for (int x = 2; x <= w - 3; ++x) {
            auto s = [&](int dx, int dy) { return float(sample(src, x + dx, y + dy)); };
            // The sums are exact although formed in float: four samples of 65535 give 262140, well
            // under the 2^24 up to which a float holds every integer. They therefore equal the
            // integer sums the NEON kernel converts afterwards, and rounding starts only with the
            // weights.
            float const S[6] = {s(0, 0),           s(-1, 0) + s(1, 0),  s(-2, 0) + s(2, 0),
                                s(0, -1) + s(0, 1), s(-1, -1) + s(1, -1) + s(-1, 1) + s(1, 1), s(0, -2) + s(0, 2)};
            // The phase depends on the parity of both coordinates and on the cell order p, so it
            // is looked up for each pixel. The NEON kernel gets the same choice from interleaved
            // lanes within a row and from p ^ 2 for odd rows.
            auto const& ph = f.phases[img::by_transform::phase_at(p, x, y)];
            for (int ch = 0; ch < 3; ++ch)
                out[std::size_t(y * w + x)][std::size_t(ch)] = channel_value(set, ph.weight[ch], ph.offset[ch], S, limit);
        }
        auto* row = &out[std::size_t(y * w)];
        // The borders are filled after the row's loop because they copy its results. At width 8
        // only columns 2 to 5 are computed; columns 0 and 1 repeat column 2, and columns 6 and 7
        // repeat column 5.
        row[0] = row[1] = row[2];
        row[w - 1] = row[w - 2] = row[w - 3];
    }
    return out;
}

// Stores the low byte first, the order in which sample reads 16-bit values. The value must already
// be clamped to 0 ... 65535, as higher bits are dropped.
void put16(std::uint8_t* p, int v) { p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8); }

// The chroma plane of "I420": the mean of each computed 2 x 2 block (rounded portable, truncated
// NEON), then columns 0 and 1 take column 2, columns cw - 2 and cw - 1 take column cw - 3, in this
// order.
void write_i420_chroma(set_kind set, test_image& dst, std::vector<pixel_values> const& v, int w, int h)
{
    // Adding 2 before the shift by 2 rounds to nearest. A block sum of 7 gives (7 + 2) >> 2 = 2 in
    // the portable set and 7 >> 2 = 1 in NEON; a sum of 5 gives 1 in both.
    int const rounding = set == set_kind::portable ? 2 : 0;
    int const cw = w / 2;
    for (int plane = 1; plane <= 2; ++plane)
        for (int cy = 0; cy < h / 2; ++cy) {
            auto* row = dst.row(cy, plane);
            // Chroma column k covers pixel columns 2k and 2k + 1, so k = 1 ... cw - 2 uses exactly
            // the computed columns 2 ... w - 3 and none of the copied ones.
            for (int k = 1; k <= cw - 2; ++k) {
                auto at = [&](int x, int y) { return v[std::size_t(y * w + x)][std::size_t(plane)]; };
                row[k] = std::uint8_t((at(2 * k, 2 * cy) + at(2 * k + 1, 2 * cy) + at(2 * k, 2 * cy + 1) +
                                       at(2 * k + 1, 2 * cy + 1) + rounding) >> 2);
            }
            // The order shows at width 8, where cw is 4 and only columns 1 and 2 are computed. The
            // left copy first overwrites column 1 with column 2, then the right copy reads column
            // 1, so the whole row ends up with the value of column 2. Swapped, it would hold that
            // of column 1.
            row[0] = row[1] = row[2];
            row[cw - 2] = row[cw - 1] = row[cw - 3];
        }
}

bayer_test::demosaic_model matrix_model(transform_params const& params, set_kind set = set_kind::portable)
{
    // The parameters and the set are captured by value, so the returned model can be called after
    // matrix_model's arguments are gone. It has to return void because FAIL() is used inside it.
    return [params, set](test_image& dst, test_image const& src) {
        bool const wide = img::get_fourcc_type_info(src.code()).bits_per_pixel == 16;
        float const limit = wide ? 65535.f : 255.f;
        auto const values = matrix_model_values(set, src, dst.code(), limit, params);
        int const w = src.size().width, h = src.size().height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                auto const& c = values[std::size_t(y * w + x)];
                switch (dst.code()) {
                case fourcc::BGR3: std::copy_n(std::array<std::uint8_t, 3>{std::uint8_t(c[2]), std::uint8_t(c[1]), std::uint8_t(c[0])}.data(), 3, dst.row(y) + 3 * x); break;
                case fourcc::BGR4: {
                    // From 16-bit sources BGR4 keeps the top byte of each channel, without
                    // rounding: 0x12FF is stored as 0x12. From 8-bit sources the value is already
                    // a byte.
                    int const shift = wide ? 8 : 0;
                    auto* p = dst.row(y) + 4 * x;
                    p[0] = std::uint8_t(c[2] >> shift), p[1] = std::uint8_t(c[1] >> shift), p[2] = std::uint8_t(c[0] >> shift), p[3] = 255;
                    break;
                }
                case fourcc::RGB6: {
                    auto* p = dst.row(y) + 8 * x;
                    put16(p, c[2]), put16(p + 2, c[1]), put16(p + 4, c[0]), put16(p + 6, 65535);
                    break;
                }
                case fourcc::YU8p:
                    for (int i = 0; i < 3; ++i)
                        dst.row(y, i)[x] = std::uint8_t(c[std::size_t(i)]);
                    break;
                case fourcc::YUGp:
                    for (int i = 0; i < 3; ++i)
                        put16(dst.row(y, i) + 2 * x, c[std::size_t(i)]);
                    break;
                case fourcc::Y16: put16(dst.row(y) + 2 * x, c[0]); break;
                // Only luma is written per pixel. Each chroma sample needs four pixels from two
                // rows, so those planes follow once the loops are done.
                case fourcc::I420: dst.row(y)[x] = std::uint8_t(c[0]); break;
                default: FAIL() << "no model for " << test_kit::fourcc_text(dst.code());
                }
            }
        if (dst.code() == fourcc::I420)
            write_i420_chroma(set, dst, values, w, h);
    };
}

// ---- Lookups and tables -------------------------------------------------------------------------

img::img_type type_of(fourcc code, int w, int h) { return {code, {w, h}, 0}; }

// Pins the order of the table entries as well as their minimum width and height. The 16-bit tables
// differ between the sets: the portable one lists BGR4 before RGB6, the NEON one RGB6 before BGR4.
TEST(BayerMatrixTables, EntriesInStatedOrderWithTheirLimits)
{
    bayer_test::expect_table(by_matrix::get_Bayer16_to_dst_c(), {fourcc::YUGp, fourcc::BGR4, fourcc::RGB6, fourcc::Y16},
                             bayer16_codes, 8, 4);
    bayer_test::expect_table(by_matrix::get_Bayer8_to_dst_c(), {fourcc::YU8p, fourcc::BGR4, fourcc::BGR3}, bayer8_codes,
                             8, 4);
    bayer_test::expect_table(by_matrix::get_Bayer8_to_YUV420_planar_c(), {fourcc::I420}, bayer8_codes, 8, 4);
#if defined(QV9_HAVE_NEON)
    bayer_test::expect_table(by_matrix::get_Bayer16_to_dst_neon(),
                             {fourcc::YUGp, fourcc::RGB6, fourcc::BGR4, fourcc::Y16}, bayer16_codes, 32, 4);
    bayer_test::expect_table(by_matrix::get_Bayer8_to_dst_neon(), {fourcc::YU8p, fourcc::BGR4, fourcc::BGR3},
                             bayer8_codes, 32, 4);
    bayer_test::expect_table(by_matrix::get_Bayer8_to_YUV420_planar_neon(), {fourcc::I420}, bayer8_codes, 36, 4);
#endif
}

TEST(BayerMatrixTables, PortableSetAnswersItsMatrixLookup)
{
    auto const set = dll_export::c::c_get_func_list();
    // A fatal assertion, since the cases below call through this pointer.
    ASSERT_NE(set.get_by_matrix, nullptr);
    struct lookup_case {
        img::img_type dst, src;
        bool found;
    };
    // Two accepted cases sit exactly on the 8 x 4 minimum. Each refused case breaks a single
    // condition, so it shows which check failed: width 9, for instance, is above the minimum and
    // is refused only for being odd.
    lookup_case const cases[] = {
        {type_of(fourcc::RGB6, 8, 4), type_of(fourcc::RG16, 8, 4), true},
        {type_of(fourcc::BGR3, 640, 480), type_of(fourcc::GRBG, 640, 480), true},
        {type_of(fourcc::I420, 8, 4), type_of(fourcc::BA81, 8, 4), true},
        {type_of(fourcc::BGR3, 8, 4), type_of(fourcc::RGGB, 8, 6), false}, // unequal sizes
        {type_of(fourcc::BGR3, 6, 4), type_of(fourcc::RGGB, 6, 4), false}, // below the minimum width
        {type_of(fourcc::BGR3, 8, 2), type_of(fourcc::RGGB, 8, 2), false}, // below the minimum height
        {type_of(fourcc::BGR3, 9, 4), type_of(fourcc::RGGB, 9, 4), false}, // odd width
        {type_of(fourcc::BGR3, 8, 5), type_of(fourcc::RGGB, 8, 5), false}, // odd height
        {type_of(fourcc::BGR3, 8, 4), type_of(fourcc::RG16, 8, 4), false}, // no Bayer 16 into BGR3
        {type_of(fourcc::Y800, 8, 4), type_of(fourcc::RGGB, 8, 4), false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(set.get_by_matrix(c.dst, c.src) != nullptr, c.found)
            << test_kit::fourcc_text(c.dst.fourcc) << " from " << test_kit::fourcc_text(c.src.fourcc) << " "
            << c.src.dim.width << "x" << c.src.dim.height;
}

#if defined(QV9_HAVE_NEON)
TEST(BayerMatrixTables, NeonSetAnswersItsMatrixLookupFromItsMinimumWidths)
{
    auto const set = dll_export::neon::neon_get_func_list();
    ASSERT_NE(set.get_by_matrix, nullptr);
    struct lookup_case {
        fourcc dst, src;
        int width;
        bool found;
    };
    // The widths come in even pairs on both sides of each minimum, 32 against 30 and 36 against
    // 34, so that the refusal comes from the minimum and not from parity. Width 33 is large enough
    // and tests parity alone.
    lookup_case const cases[] = {
        {fourcc::BGR3, fourcc::RGGB, 32, true}, {fourcc::BGR3, fourcc::RGGB, 30, false},
        {fourcc::Y16, fourcc::BA16, 32, true},  {fourcc::Y16, fourcc::BA16, 30, false},
        {fourcc::I420, fourcc::GBRG, 36, true}, {fourcc::I420, fourcc::GBRG, 34, false},
        {fourcc::BGR3, fourcc::RGGB, 33, false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(set.get_by_matrix(type_of(c.dst, c.width, 4), type_of(c.src, c.width, 4)) != nullptr, c.found)
            << test_kit::fourcc_text(c.dst) << " from " << test_kit::fourcc_text(c.src) << " " << c.width << " wide";
    // Both widths are acceptable here; only the heights, 4 and 6, disagree.
    EXPECT_EQ(set.get_by_matrix(type_of(fourcc::BGR3, 32, 4), type_of(fourcc::RGGB, 32, 6)), nullptr);
}
#endif

// ---- Kernels against the model ------------------------------------------------------------------

struct family_case {
    // A view of the source code array, not a copy. The kernel test recognises the 16-bit family by
    // comparing this view's data pointer with bayer16_codes, so a family built on a copy of that
    // array would be compared byte by byte.
    std::span<fourcc const> srcs;
    std::vector<fourcc> dsts;
};

using lookup_fn = dispatch::param_kernel (*)(img::img_type, img::img_type);

// A kernel set's matrix lookup with the widths its table cases run at (NEON from its minimum
// widths, with an overlapping last step; "I420" from 36).
struct set_case {
    set_kind set;
    lookup_fn lookup;
    std::vector<int> widths, i420_widths;
};

std::vector<set_case> matrix_sets()
{
    // The portable widths start at the table minimum of 8, where just four columns are computed.
    std::vector<set_case> sets{{set_kind::portable, get_mtx_bayer_to_dst_c_func, {8, 10, 30}, {8, 10, 30}}};
#if defined(QV9_HAVE_NEON)
    // At width 32 an 8-bit row has 28 computed columns, 2 to 29. Steps of 16 start at columns 2
    // and 14, so columns 14 to 17 are computed twice and must come out the same. New widths have
    // to be even and not below the table minimum.
    sets.push_back({set_kind::neon, get_mtx_bayer_to_dst_func_neon, {32, 34, 46}, {36, 38}});
#endif
    return sets;
}

// The largest difference between two images of one code, sample by sample (words when `wide`);
// in the chroma planes of "I420" the portable sample minus the other.
struct sample_difference {
    int largest = 0;
    // Both start at 0, so the range always includes 0 and identical planes leave it at 0 ... 0.
    // The sign is kept because the two sets may differ in one direction only.
    int chroma_low = 0, chroma_high = 0; // range of portable - other in the "I420" chroma planes
};

// The portable image's planes, rows and row lengths drive the loops, so both images must have the
// same code and size.
sample_difference compare_samples(test_image const& portable, test_image const& other, bool wide)
{
    sample_difference d;
    for (int plane = 0; plane < portable.plane_count(); ++plane)
        for (int y = 0; y < portable.rows(plane); ++y)
            for (int i = 0; i < portable.row_bytes(plane); i += wide ? 2 : 1) {
                auto sample = [&](test_image const& image) {
                    auto const* p = image.row(y, plane) + i;
                    // 16-bit samples are joined before subtracting. 0x0100 and 0x00FF differ by 1
                    // as words, but their low bytes alone differ by 255.
                    return wide ? p[0] | p[1] << 8 : int(p[0]);
                };
                int const diff = sample(portable) - sample(other);
                if (portable.code() == fourcc::I420 && plane > 0) {
                    d.chroma_low = std::min(d.chroma_low, diff);
                    d.chroma_high = std::max(d.chroma_high, diff);
                } else {
                    d.largest = std::max(d.largest, std::abs(diff));
                }
            }
    return d;
}

TEST(BayerMatrixKernels, FollowTheRuleForEveryCellOrderDestinationAndSize)
{
    family_case const families[] = {
        {bayer8_codes, {fourcc::YU8p, fourcc::BGR4, fourcc::BGR3, fourcc::I420}},
        {bayer16_codes, {fourcc::YUGp, fourcc::BGR4, fourcc::RGB6, fourcc::Y16}},
    };
    auto const params = vivid_params();
    std::uint32_t seed = 1;
    for (auto const& set : matrix_sets())
        for (auto const& family : families)
            for (auto src : family.srcs)
                for (auto dst : family.dsts)
                    for (int w : dst == fourcc::I420 ? set.i420_widths : set.widths)
                        for (int h : {4, 6, 10}) {
                            SCOPED_TRACE(std::string(set.set == set_kind::neon ? "NEON " : "portable ") +
                                         test_kit::fourcc_text(dst) + " from " + test_kit::fourcc_text(src) + " " +
                                         std::to_string(w) + "x" + std::to_string(h));
                            auto const kernel = set.lookup(type_of(dst, w, h), type_of(src, w, h));
                            ASSERT_NE(kernel, nullptr);
                            // The seed is raised before each call, so every combination gets its
                            // own number, and the comparison with the portable kernel below fills
                            // its source from the same one.
                            bayer_test::check_against_model(kernel, dst, src, {w, h}, params,
                                                            matrix_model(params, set.set), ++seed);
                            if (set.set == set_kind::portable)
                                continue;
                            // Beside its portable twin: within one unit, "I420" chroma at most one below.
                            test_image source(src, {w, h});
                            source.fill_random(seed);
                            test_image neon(dst, {w, h}), portable(dst, {w, h});
                            set.lookup(type_of(dst, w, h), type_of(src, w, h))(neon.desc(), source.desc(), params);
                            get_mtx_bayer_to_dst_c_func(type_of(dst, w, h), type_of(src, w, h))(portable.desc(),
                                                                                               source.desc(), params);
                            // BGR4 is compared by bytes even from a 16-bit source, because it
                            // stores only the top byte of each channel.
                            bool const words = family.srcs.data() == bayer16_codes && dst != fourcc::BGR4;
                            auto const d = compare_samples(portable, neon, words);
                            EXPECT_LE(d.largest, 1);
                            // Portable minus NEON must be 0 or 1 in the chroma planes: rounding a
                            // block sum can give one more than truncating it, never less.
                            EXPECT_GE(d.chroma_low, 0);
                            EXPECT_LE(d.chroma_high, 1);
                        }
}

std::string set_name(set_kind set) { return set == set_kind::neon ? "NEON" : "portable"; }

// The chroma sums of the even row wait on the stack one block at a time: widths around the block
// (NEON: a last block shorter than a step starts its steps in the block before).
TEST(BayerMatrixKernels, I420AcrossChromaBlockBoundaries)
{
    auto const params = vivid_params();
    // Each stored pair sum covers two pixel columns, hence twice the number of pairs.
    int const block = 2 * by_matrix::yuv420_block_pairs;
    for (auto const& set : matrix_sets())
        for (int w : {block, block + 2, block + 4, block + 6, block + 20, 2 * block + 4, 2 * block + 6}) {
            SCOPED_TRACE(set_name(set.set) + ", width " + std::to_string(w));
            auto const kernel = set.lookup(type_of(fourcc::I420, w, 4), type_of(fourcc::RGGB, w, 4));
            ASSERT_NE(kernel, nullptr);
            bayer_test::check_against_model(kernel, fourcc::I420, fourcc::RGGB, {w, 4}, params,
                                            matrix_model(params, set.set), 7);
        }
}

// "I420" is "YU8p" of the same mosaic through the same set: the same Y, and inside the border
// columns the 2 x 2 means of its U and V (rounded portable, truncated NEON).
TEST(BayerMatrixKernels, I420IsSubsampledYU8p)
{
    auto const params = vivid_params();
    // One width for both sets: 38 is even and above the NEON minimum of 36 for I420.
    int const w = 38, h = 10;
    test_image src(fourcc::GRBG, {w, h});
    src.fill_random(5);
    for (auto const& set : matrix_sets()) {
        SCOPED_TRACE(set_name(set.set));
        int const rounding = set.set == set_kind::portable ? 2 : 0;
        test_image yuv(fourcc::YU8p, {w, h}), i420(fourcc::I420, {w, h});
        set.lookup(type_of(fourcc::YU8p, w, h), type_of(fourcc::GRBG, w, h))(yuv.desc(), src.desc(), params);
        set.lookup(type_of(fourcc::I420, w, h), type_of(fourcc::GRBG, w, h))(i420.desc(), src.desc(), params);
        for (int y = 0; y < h; ++y)
            ASSERT_TRUE(std::equal(yuv.row(y), yuv.row(y) + w, i420.row(y))) << "Y row " << y;
        for (int plane = 1; plane <= 2; ++plane)
            for (int cy = 0; cy < h / 2; ++cy)
                for (int k = 2; k <= w / 2 - 3; ++k) {
                    int const sum = yuv.row(2 * cy, plane)[2 * k] + yuv.row(2 * cy, plane)[2 * k + 1] +
                                    yuv.row(2 * cy + 1, plane)[2 * k] + yuv.row(2 * cy + 1, plane)[2 * k + 1];
                    ASSERT_EQ(i420.row(cy, plane)[k], (sum + rounding) >> 2)
                        << "plane " << plane << " row " << cy << " column " << k;
                }
    }
}

// The filter reaches two rows up and down, so the rows at a stripe's edge depend on samples
// outside the stripe, whereas the outer edges of the image have to do with rows of their own.
// Equality with the whole image needs both cases handled.
TEST(BayerMatrixKernels, StripesEqualTheWholeImageAndOutsideRowsStayUnread)
{
    auto const params = vivid_params();
    struct stripe_case {
        fourcc src, dst;
    };
    stripe_case const cases[] = {{fourcc::GBRG, fourcc::BGR3}, {fourcc::BA81, fourcc::YU8p},
                                 {fourcc::RGGB, fourcc::I420}, {fourcc::BG16, fourcc::RGB6},
                                 {fourcc::GB16, fourcc::YUGp}};
    // Even and above every minimum width in either set, so one size serves all the cases.
    img::dim const size{46, 20};
    for (auto const& set : matrix_sets())
        for (auto const& c : cases) {
            SCOPED_TRACE(set_name(set.set) + " " + test_kit::fourcc_text(c.dst) + " from " + test_kit::fourcc_text(c.src));
            test_image src(c.src, size);
            src.fill_random(11);
            auto const kernel = set.lookup(type_of(c.dst, size.width, size.height), type_of(c.src, size.width, size.height));
            ASSERT_NE(kernel, nullptr);
            bayer_test::check_stripes(kernel, c.dst, src, params, {4, 8, 16});
            bayer_test::check_stripes(kernel, c.dst, src, params, {12});
            bayer_test::check_poisoned_surroundings(kernel, c.dst, src, params);
        }
}

// A NaN saturation reaches the weights as it is: its channels store 0 instead of converting a NaN.
// A huge one gives finite values far beyond the 32-bit range, which clamp like any other; both
// widths hold whole blocks of columns.
TEST(BayerMatrixKernels, NaNAndHugeWeightsClamp)
{
    for (float saturation : {std::numeric_limits<float>::quiet_NaN(), 1e30f})
        for (auto const& set : matrix_sets()) {
            auto params = vivid_params();
            params.saturation = saturation;
            // The NEON I420 table accepts nothing narrower than 36, although its other
            // destinations start at 32.
            int const w = set.set == set_kind::portable ? 30 : 36;
            for (auto [src, dst] : {std::pair{fourcc::RGGB, fourcc::BGR3}, std::pair{fourcc::RGGB, fourcc::I420},
                                    std::pair{fourcc::RG16, fourcc::RGB6}, std::pair{fourcc::RG16, fourcc::YUGp}}) {
                SCOPED_TRACE(set_name(set.set) + " " + test_kit::fourcc_text(dst) + " from " +
                             test_kit::fourcc_text(src) + " saturation " + std::to_string(saturation));
                auto const kernel = set.lookup(type_of(dst, w, 4), type_of(src, w, 4));
                bayer_test::check_against_model(kernel, dst, src, {w, 4}, params, matrix_model(params, set.set), 3);
            }
            // The check for zeros applies to NaN alone. With a saturation of 1e30 a channel may
            // land on either end of the range, depending on the sign of its sum, and the model
            // comparison above covers that.
            if (!std::isnan(saturation))
                continue;
            test_image src(fourcc::RGGB, {w, 4});
            src.fill(200);
            test_image dst(fourcc::BGR3, {w, 4});
            // A nonzero fill beforehand, so that a byte the kernel failed to write would not pass
            // for a stored 0.
            dst.fill(0x55);
            set.lookup(type_of(fourcc::BGR3, w, 4), type_of(fourcc::RGGB, w, 4))(dst.desc(), src.desc(), params);
            auto const pixels = dst.pixels();
            EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t v) { return v == 0; }))
                << set_name(set.set);
        }
}

} // namespace
} // namespace img_filter::transform
