// The two kernel sets: their words, the layout of their getter lists, what keeps the list order
// harmless, and how the dispatch reaches them by CPU mask.

#include "vornix_img_filter/dll_export/kernel_sets.h"
#include "vornix_img_filter/test_kit/dispatch_order.h"
#include "vornix_img_filter/test_kit/kernel_test_kit.h"
#include "vornix_img_lib/cpu_features.h"
#include "vornix_img_pipe/dispatch_functions.h"
#include "vornix_img_pipe/dispatch_table.h"
#include "vornix_img_pipe/transform_pipe.h"
#include "vornix_img_pipe/transform_state.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using img::fourcc;
using img_filter::dispatch::func_list;
using img_filter::test_kit::first_admitting_set;
using img_filter::test_kit::fourcc_text;
using img_filter::test_kit::test_image;
namespace c = img_filter::dll_export::c;
namespace neon = img_filter::dll_export::neon;

// Words 1 to 12 of a record, as addresses (null or not).
std::vector<void const*> single_words(func_list const& r)
{
    // The order here is what gives the words their numbers: index i holds word i + 1, and the mask
    // counts as word 0. The tests below state their expectations by these numbers, so inserting or
    // moving a line shifts them.
    return {reinterpret_cast<void const*>(r.get_by_matrix),
            reinterpret_cast<void const*>(r.get_by_edge),
            reinterpret_cast<void const*>(r.get_sharpness_denoise),
            reinterpret_cast<void const*>(r.get_tonemapping),
            reinterpret_cast<void const*>(r.get_whitebalance),
            reinterpret_cast<void const*>(r.get_y_params),
            reinterpret_cast<void const*>(r.get_uv_params),
            reinterpret_cast<void const*>(r.pixelfix),
            reinterpret_cast<void const*>(r.smooth_2x2),
            reinterpret_cast<void const*>(r.get_pol_visualization),
            reinterpret_cast<void const*>(r.get_pol_accumulation),
            reinterpret_cast<void const*>(r.get_pwl_float_to_8)};
}

// The getter lists are compared by pointer and count, which demands the same arrays and not just
// equal contents.
bool same_record(func_list const& a, func_list const& b)
{
    return a.cpu_mask == b.cpu_mask && single_words(a) == single_words(b) &&
           a.image_transform_getters == b.image_transform_getters &&
           a.image_transform_getter_count == b.image_transform_getter_count &&
           a.param_transform_getters == b.param_transform_getters &&
           a.param_transform_getter_count == b.param_transform_getter_count &&
           a.binary_info_getters == b.binary_info_getters && a.binary_info_getter_count == b.binary_info_getter_count;
}

TEST(KernelSets, MasksWordsAndListLengths)
{
    auto const portable = c::c_get_func_list();
    EXPECT_EQ(portable.cpu_mask, 1u);
    EXPECT_EQ(portable.image_transform_getter_count, 3u);
    EXPECT_EQ(portable.param_transform_getter_count, 2u);
    EXPECT_EQ(portable.binary_info_getter_count, 36u);
    // Set so far: the demosaic lookups (words 1 and 2), the sharpness and denoise getter (3),
    // tonemapping (4), white balance (5), the Y and UV adjustment getters (6 and 7), the 2 x 2
    // smoothing (9) and float Bayer to 8 bits (12) in both sets; the pixel fix (8) and the
    // polarization visualisation and accumulation (10 and 11) in the portable set only.
    auto const landed = [](std::size_t word) { return (word >= 1 && word <= 7) || word == 9 || word == 12; };
    // Adds words 8, 10 and 11 to the nine shared ones, which makes all twelve words of the
    // portable record non-null.
    auto const portable_landed = [&](std::size_t word) { return word == 8 || word == 10 || word == 11 || landed(word); };
    auto const portable_words = single_words(portable);
    // Comparing two truth values catches both directions: a word that should be set and is null,
    // and a word that is set although the list above does not name it.
    for (std::size_t i = 0; i < portable_words.size(); ++i)
        EXPECT_EQ(portable_words[i] != nullptr, portable_landed(i + 1)) << "portable word " << i + 1;

    auto const n = neon::neon_get_func_list();
    EXPECT_EQ(n.cpu_mask, 8u);
    auto const neon_words = single_words(n);
#if defined(QV9_HAVE_NEON)
    for (std::size_t i = 0; i < neon_words.size(); ++i)
        EXPECT_EQ(neon_words[i] != nullptr, landed(i + 1)) << "NEON word " << i + 1;
    // These lengths are fixed on purpose of comparison with the NEON lists, so adding or removing
    // a getter there means changing the number here.
    EXPECT_EQ(n.image_transform_getter_count, 2u);
    EXPECT_EQ(n.param_transform_getter_count, 2u);
    EXPECT_EQ(n.binary_info_getter_count, 21u);
#else
    // Built without the NEON kernels: the record stays, with null words and empty lists.
    for (auto const* word : neon_words)
        EXPECT_EQ(word, nullptr);
    EXPECT_EQ(n.image_transform_getter_count, 0u);
    EXPECT_EQ(n.param_transform_getter_count, 0u);
    EXPECT_EQ(n.binary_info_getter_count, 0u);
#endif
}

TEST(KernelSets, TwoCallsGiveTheSameRecordAndLists)
{
    // Each call returns its own copy, so equality here shows that the copies agree and that their
    // list pointers lead to the same arrays rather than to ones built per call.
    EXPECT_TRUE(same_record(c::c_get_func_list(), c::c_get_func_list()));
    EXPECT_TRUE(same_record(neon::neon_get_func_list(), neon::neon_get_func_list()));
}

TEST(KernelSets, ReportedFeaturesNameNeonOnlyOnArm)
{
#if !defined(__aarch64__)
    // The bit is tested by itself, so other features the processor reports do not matter.
    EXPECT_EQ(img_lib::cpu::get_features() & img::cpu::armv8_neon_a64, 0u);
#else
    EXPECT_NE(img_lib::cpu::get_features() & img::cpu::armv8_neon_a64, 0u);
#endif
}

// What keeps the list order harmless: within a set no destination and source pair is in two tables,
// nor in a table and an image-transform getter's answer; and every entry can run.
TEST(KernelSets, NoPairTwiceInASetAndEveryEntryRunnable)
{
    // A set with empty lists passes without entering the inner loops, so the same test serves
    // builds without the NEON kernels.
    for (auto const& set : {c::c_get_func_list(), neon::neon_get_func_list()}) {
        SCOPED_TRACE("set of mask " + std::to_string(set.cpu_mask));
        // Maps a destination and source pair to the index of the first table that holds it.
        std::map<std::pair<fourcc, fourcc>, std::size_t> table_of_pair;
        for (std::size_t t = 0; t < set.binary_info_getter_count; ++t) {
            // An assertion rather than an expectation, because the next line calls the pointer.
            ASSERT_NE(set.binary_info_getters[t], nullptr) << "table getter " << t;
            for (auto const& e : set.binary_info_getters[t]()) {
                auto const name = fourcc_text(e.dst) + " <- " + fourcc_text(e.src);
                EXPECT_TRUE(e.kernel && e.min_width >= 1 && e.min_height >= 1 && e.width_multiple >= 1 &&
                            e.height_multiple >= 1)
                    << name << " in table " << t;
                // emplace leaves an existing entry alone, so at->second is still the first table
                // when the pair comes up again. A repeat inside one table is accepted, as one pair
                // may have several entries with different size limits; a repeat from another table
                // fails.
                auto const [at, fresh] = table_of_pair.emplace(std::pair{e.dst, e.src}, t);
                EXPECT_TRUE(fresh || at->second == t) << name << " in tables " << at->second << " and " << t;

                // A size the entry admits, and a larger one.
                for (int scale : {1, 16}) {
                    // Minimum times step is a multiple of the step and, with both at least 1, not
                    // below the minimum. A minimum of 4 with a step of 2 gives 8 at scale 1 and
                    // 128 at scale 16.
                    img::dim const size{e.min_width * e.width_multiple * scale, e.min_height * e.height_multiple * scale};
                    auto const d = img::make_img_type(e.dst, size);
                    auto const s = img::make_img_type(e.src, size);
                    // The image-transform getters decide from the types alone, so they are probed
                    // with real sizes instead of being compared with a table. An answer here would
                    // mean that the order of the two kinds of list starts to matter.
                    for (auto const getter : set.image_transforms())
                        EXPECT_EQ(getter(d, s), nullptr) << name << " also answered by an image-transform getter";
                }
            }
        }
        for (auto const getter : set.image_transforms())
            EXPECT_NE(getter, nullptr);
        for (auto const getter : set.param_transforms())
            EXPECT_NE(getter, nullptr);
    }
}

// --- Through the dispatch ---------------------------------------------------------------------------

struct dispatch_state {
    img_pipe::transform_state_object object{{}};

    // Sets the mask and a dispatch table built from that same mask, so that the two agree and the
    // test, not the processor it runs on, chooses the kernel sets. The state owns the table.
    explicit dispatch_state(unsigned mask)
    {
        auto& state = object.state();
        state.cpu_mask = mask;
        state.dispatch_table = std::make_unique<std::vector<func_list>>(img_pipe::functions::create_filter_dispatch_table(mask));
    }

    // Converts a random source; true when a kernel ran. An unanswered call must leave dst alone.
    bool convert(fourcc dst_code, fourcc src_code, img::dim size)
    {
        test_image src(src_code, size), dst(dst_code, size);
        src.fill_random(3);
        // A known fill makes a stray write visible: when no kernel ran, the destination is
        // compared with a second image filled the same way.
        dst.fill(0x5A);
        bool const ran = img_pipe::functions::transform_image(object.state(), dst.desc(), src.desc());
        if (!ran) {
            test_image untouched(dst_code, size);
            untouched.fill(0x5A);
            EXPECT_TRUE(img_filter::test_kit::same_pixels(untouched, dst)) << "destination written without a kernel";
        }
        // The result says that a kernel was found and run, not that its pixels are right; the
        // frame path test at the end checks values.
        return ran;
    }
};

TEST(KernelSetDispatch, MaskChoosesTheSets)
{
    struct row {
        unsigned mask;
        fourcc dst, src;
        int width;
        bool found;
    };
    // Mask 9 is 1 + 8 and admits both sets, while mask 2 belongs to neither, so even a plain
    // conversion finds nothing. BGR3 from RGB6 at width 3 shows the fallback: the NEON set alone
    // refuses it, yet under mask 9 the portable set takes it.
    std::vector<row> rows{
        {1, fourcc::BGR4, fourcc::BGR3, 5, true},  {1, fourcc::BGR3, fourcc::RGB6, 4, true},
        {1, fourcc::BGR4, fourcc::HSV3, 1, true},  {9, fourcc::BGR3, fourcc::RGB6, 3, true},
        {9, fourcc::BGR4, fourcc::BGR3, 5, true},  {2, fourcc::BGR4, fourcc::BGR3, 5, false},
#if defined(QV9_HAVE_NEON)
        // The NEON set alone: its tables only, from their minimum widths.
        {8, fourcc::BGR4, fourcc::BGR3, 5, false}, {8, fourcc::BGR3, fourcc::RGB6, 3, false},
        {8, fourcc::BGR3, fourcc::RGB6, 4, true},  {8, fourcc::BGR4, fourcc::RGB6, 1, false},
        {8, fourcc::BGR4, fourcc::RGB6, 2, true},  {8, fourcc::RGB6, fourcc::Y16, 1, true},
        {8, fourcc::BGR3, fourcc::Y800, 1, true},
#else
        {8, fourcc::BGR3, fourcc::RGB6, 4, false},
#endif
    };
    for (auto const& r : rows) {
        // A fresh state per row keeps the mask and table of one row from reaching the next.
        dispatch_state state(r.mask);
        EXPECT_EQ(state.convert(r.dst, r.src, {r.width, 3}), r.found)
            << "mask " << r.mask << ": " << fourcc_text(r.dst) << " <- " << fourcc_text(r.src) << " " << r.width
            << " wide";
    }
}

TEST(KernelSetDispatch, NeonKernelFromItsMinimumWidthPortableBelow)
{
    // The mask expected where a NEON kernel should win: 8 when the set has tables, otherwise 1, so
    // the same expectations hold in both builds. The initialiser still finds the namespace despite
    // the variable of the same name, because lookup of a name before :: ignores variables.
    unsigned const neon = neon::neon_get_func_list().binary_info_getter_count > 0 ? 8 : 1;
    // Width 3 is below the NEON minimum of 4 and goes to the portable set. At width 4 both sets
    // could serve the pair, so the second expectation also fixes that NEON is asked first.
    EXPECT_EQ(first_admitting_set(9, fourcc::BGR3, fourcc::RGB6, {3, 2}), 1u);
    EXPECT_EQ(first_admitting_set(9, fourcc::BGR3, fourcc::RGB6, {4, 2}), neon);
    EXPECT_EQ(first_admitting_set(9, fourcc::BGR4, fourcc::RGB6, {1, 2}), 1u);
    EXPECT_EQ(first_admitting_set(9, fourcc::BGR4, fourcc::RGB6, {2, 2}), neon);
    EXPECT_EQ(first_admitting_set(9, fourcc::BGR3, fourcc::Y800, {1, 1}), neon);
    // The frame path of BGRa8 and BGRa16 buffers has no NEON kernel: portable on every CPU.
    EXPECT_EQ(first_admitting_set(9, fourcc::BGR4, fourcc::BGR3, {1920, 1080}), 1u);
    EXPECT_EQ(first_admitting_set(9, fourcc::RGB6, fourcc::BGR3, {1920, 1080}), 1u);
}

TEST(KernelSetDispatch, EveryColourPairFoundUnderThePortableMask)
{
    std::vector<std::pair<fourcc, fourcc>> const pairs{
        {fourcc::BGR3, fourcc::Y800}, {fourcc::BGR4, fourcc::Y800}, {fourcc::RGB6, fourcc::Y800},
        {fourcc::BGR3, fourcc::Y16},  {fourcc::BGR4, fourcc::Y16},  {fourcc::RGB6, fourcc::Y16},
        {fourcc::BGR3, fourcc::RGB6}, {fourcc::BGR4, fourcc::RGB6}, {fourcc::BGR3, fourcc::BGR4},
        {fourcc::RGB6, fourcc::BGR4}, {fourcc::BGR4, fourcc::BGR3}, {fourcc::RGB6, fourcc::BGR3},
        {fourcc::BGR4, fourcc::HSV4}, {fourcc::BGR4, fourcc::HSV3},
    };
    // The smallest image, 1 x 1, is used because a size minimum or step above 1 would refuse it.
    // Under mask 9 this shows that adding the NEON set does not hide a pair the portable set can
    // convert.
    for (unsigned const mask : {1u, 9u}) {
        dispatch_state state(mask);
        for (auto const& [d, s] : pairs)
            EXPECT_TRUE(state.convert(d, s, {1, 1})) << "mask " << mask << ": " << fourcc_text(d) << " <- " << fourcc_text(s);
    }
}

// The virtual camera's frame path: "BGR3" frames into BGRa8 ("BGR4") and BGRa16 ("RGB6") buffers.
TEST(KernelSetDispatch, FramePathOfBgraBuffersThroughThePipe)
{
    // No dispatch_state here: the object is passed as constructed, so the pipe works with its own
    // choice of kernel sets, and the expected pixels must hold whichever set answers.
    img_pipe::transform_state_object object{{}};
    // The width 33 is one more than a multiple of 2, 4, 8, 16 and 32, so a kernel that works in
    // blocks of such a size has a last pixel left over to handle.
    test_image src(fourcc::BGR3, {33, 5});
    src.fill_random(11);
    test_image bgr4(fourcc::BGR4, {33, 5}), rgb6(fourcc::RGB6, {33, 5});
    // Both conversions are asserted, since comparing pixels after a failed one would only add
    // noise.
    ASSERT_TRUE(img_pipe::transform_pipe(object, bgr4.desc(), src.desc(), img::transform_state_params{}));
    ASSERT_TRUE(img_pipe::transform_pipe(object, rgb6.desc(), src.desc(), img::transform_state_params{}));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 33; ++x)
            for (int c = 0; c < 4; ++c) {
                // The source has three channels per pixel, so the fourth channel of the
                // destination has no source byte and is expected to be opaque: 255 in 8 bits and
                // 65535 in 16.
                unsigned const v = c < 3 ? src.row(y)[3 * x + c] : 255u;
                // Widening shifts the value into the high byte and leaves the low byte 0, rather
                // than repeating it: 171 becomes 43776, and 255 becomes 65280 and not 65535.
                unsigned const w = c < 3 ? v << 8 : 65535u;
                ASSERT_EQ(bgr4.row(y)[4 * x + c], v) << x << "," << y;
                // An RGB6 pixel takes 8 bytes, two per channel with the low byte first. The shift
                // binds tighter than the |, so the bytes 0 and 171 are joined as 0 | 171 << 8,
                // which is 43776.
                ASSERT_EQ(rgb6.row(y)[8 * x + 2 * c] | rgb6.row(y)[8 * x + 2 * c + 1] << 8, w) << x << "," << y;
            }
}

} // namespace
