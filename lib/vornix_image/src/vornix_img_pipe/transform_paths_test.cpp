// The paths and dispatch operations against recording fake kernels. The fakes form a kernel set
// with CPU mask 2, which no real set uses: calls with cpu_features 2 see only them.

#include "vornix_img_pipe/dispatch_functions.h"
#include "vornix_img_pipe/dispatch_table.h"
#include "vornix_img_pipe/modules.h"
#include "vornix_img_pipe/scope_profiler.h"
#include "vornix_img_pipe/transform_paths.h"
#include "vornix_img_pipe/transform_paths_test_kit.h"
#include "vornix_img_pipe/transform_pipe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory_resource>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace img_pipe::test_kit;
using enum img::fourcc;
using img_filter::dispatch::binary_function_info;
using img_filter::dispatch::func_list;

// In-place adjustments add 1 to the first byte so that a change of the image shows.
void touch(img::img_descriptor const& image) { image.planes[0].data[0] += 1; }

void fake_y_params(img::img_descriptor const& image, img_filter::filter::filter_params const& p)
{
    fake_log().add("y_params " + describe(image) + " " + std::to_string(p.brightness) + " " + std::to_string(p.contrast));
    touch(image);
}
// Unlike the y_params fake this one leaves the pixels alone, so its effect is seen in the log and
// not in the bytes.
void fake_uv_params(img::img_descriptor const& image, img_filter::filter::filter_params const& p)
{
    fake_log().add("uv_params " + describe(image) + " " + std::to_string(p.saturation) + " " + std::to_string(p.hue));
}
void fake_whitebalance(img::img_descriptor const& image, img_filter::filter::filter_params const&)
{
    fake_log().add("whitebalance " + describe(image));
}
void fake_tonemapping(img::img_descriptor const& image, img_filter::filter::filter_params const& p)
{
    fake_log().add("tonemapping " + describe(image) + " scratch " + std::to_string(p.scratch.size()));
}
void fake_pixelfix(img::img_descriptor const& image, img_filter::filter::filter_params const& p)
{
    // The pixel fix works on state kept in scratch memory, so the path must have taken a piece of
    // the block before it calls the kernel.
    EXPECT_NE(p.scratch.data(), nullptr);
    fake_log().add("pixelfix " + describe(image) + " scratch " + std::to_string(p.scratch.size()));
}
void fake_smooth(img::img_descriptor const& image, img_filter::filter::filter_params const&)
{
    fake_log().add("smooth " + describe(image));
}
// A failed ASSERT returns before the line is logged, so an image without memory also shows up as a
// missing "sharpen" line in the test's comparison.
void fake_sharpen(img::img_descriptor const& dst, img::img_descriptor const& src,
                  img_filter::filter::filter_params const& p)
{
    ASSERT_NE(dst.planes[0].data, nullptr);
    ASSERT_NE(src.planes[0].data, nullptr);
    fake_log().add("sharpen " + describe(dst) + " <- " + describe(src) + " " + std::to_string(p.sharpness));
}

// A kernel getter that answers K for whatever image type it is asked about, so no adjustment is
// skipped for want of a kernel. The kernel is a template argument because the getters are plain
// function pointers and cannot carry state.
template <img_filter::dispatch::filter_kernel K>
img_filter::dispatch::filter_kernel any_type(img::img_type const&)
{
    return K;
}
// Sharpening is offered between images of equal format; a pair of different formats gets null,
// which tells the path that there is no such kernel.
img_filter::dispatch::sharpness_kernel get_sharpen(img::img_type const& d, img::img_type const& s)
{
    return d.fourcc == s.fourcc ? &fake_sharpen : nullptr;
}

// Each entry names the destination format first and the source second, so {BA81, BGR3, ...} serves
// BGR3 to BA81. The gaps matter as much as the entries: tests rely on there being no BGR3 to RGB6
// and no Y411 to YU8p. Adding either changes what they prove.
constexpr std::array<binary_function_info, 14> conversions{{
    {BA81, BGR3, 1, 1, 1, 1, &fake_convert},
    {Y10p, BGR3, 1, 1, 1, 1, &fake_convert},
    {YUY2, BGR3, 1, 1, 1, 1, &fake_convert},
    {BGR4, BGR3, 1, 1, 1, 1, &fake_convert},
    {Y800, BGR3, 1, 1, 1, 1, &fake_convert},
    {BGR4, Y800, 1, 1, 1, 1, &fake_convert},
    {BGR3, Y800, 1, 1, 1, 1, &fake_convert},
    {I420, Y800, 2, 2, 2, 2, &fake_convert},
    {Y800, Y16, 1, 1, 1, 1, &fake_convert},
    {YU8p, YUY2, 2, 1, 2, 1, &fake_convert},
    {YUY2, YU8p, 2, 1, 2, 1, &fake_convert},
    {BGR3, YUY2, 2, 1, 2, 1, &fake_convert},
    {Y800, Y10p, 4, 1, 4, 1, &fake_convert},
    {BGR3, I420, 2, 2, 2, 2, &fake_convert},
}};

img_filter::dispatch::binary_table conversion_table() { return conversions; }
constexpr std::array<img_filter::dispatch::table_getter, 1> fake_tables{&conversion_table};

func_list fake_set()
{
    func_list f;
    // The mask ties the set to calls with cpu_features 2, the value the fixture puts into its
    // parameters.
    f.cpu_mask = fakes_only;
    f.get_sharpness_denoise = &get_sharpen;
    f.get_tonemapping = &any_type<fake_tonemapping>;
    f.get_whitebalance = &any_type<fake_whitebalance>;
    f.get_y_params = &any_type<fake_y_params>;
    f.get_uv_params = &any_type<fake_uv_params>;
    f.pixelfix = &fake_pixelfix;
    f.smooth_2x2 = &fake_smooth;
    // A func_list stores a bare pointer and a count. The array has static storage, so the pointer
    // stays valid in the copies of this set that end up in a dispatch table.
    f.binary_info_getters = fake_tables.data();
    f.binary_info_getter_count = fake_tables.size();
    return f;
}

using FakeKernels = fake_kernel_fixture<&fake_set>;

// Five destinations have a direct entry in the fake table, so the path needs no intermediate
// image. The scratch size of 0 confirms that none was reserved.
TEST_F(FakeKernels, ColourIntoSensorFormatsIsOneKernelCallWithoutScratch)
{
    for (auto code : {BA81, Y10p, YUY2, BGR4, Y800}) {
        owned_image src{BGR3, 8, 4};
        owned_image dst{code, 8, 4};
        ASSERT_TRUE(run(dst, src)) << name_of(code);
        // Taking the lines also empties the log, so the count of 1 belongs to this format and not
        // to the rounds before it.
        auto const lines = fake_log().take();
        ASSERT_EQ(lines.size(), 1u) << name_of(code);
        EXPECT_EQ(lines[0], "convert " + name_of(code) + " 8x4 <- BGR3 8x4 flags 0");
        EXPECT_EQ(state().scratch.size(), 0u);
    }
}

TEST_F(FakeKernels, LookupOrderIsPerSetTablesThenGetters)
{
    // Static because the probes are member functions of a local class, which cannot use automatic
    // variables of the test. It outlives the test body, so it is cleared first in case the test is
    // repeated in one process.
    static std::vector<std::string> order;
    order.clear();
    struct probes {
        // The comma operator records the visit and then returns an empty table. Finding nothing
        // keeps the lookup going, so each probe after it is reached as well.
        static img_filter::dispatch::binary_table table_a() { return order.push_back("A table"), img_filter::dispatch::binary_table{}; }
        static img_filter::dispatch::binary_table table_b() { return order.push_back("B table"), img_filter::dispatch::binary_table{}; }
        static img_filter::dispatch::binary_kernel getter_a(img::img_type const&, img::img_type const&)
        {
            return order.push_back("A getter"), nullptr;
        }
        static img_filter::dispatch::binary_kernel getter_b(img::img_type const&, img::img_type const&)
        {
            return order.push_back("B getter"), nullptr;
        }
    };
    // The arrays are static constexpr so that the captureless lambdas below can name them and the
    // sets can keep pointers to them.
    static constexpr std::array<img_filter::dispatch::table_getter, 1> tables_a{&probes::table_a};
    static constexpr std::array<img_filter::dispatch::table_getter, 1> tables_b{&probes::table_b};
    static constexpr std::array<img_filter::dispatch::image_transform_getter, 1> getters_a{&probes::getter_a};
    static constexpr std::array<img_filter::dispatch::image_transform_getter, 1> getters_b{&probes::getter_b};
    auto set_a = [] {
        return func_list{.cpu_mask = 2, .image_transform_getters = getters_a.data(), .image_transform_getter_count = 1,
                         .binary_info_getters = tables_a.data(), .binary_info_getter_count = 1};
    };
    auto set_b = [] {
        return func_list{.cpu_mask = 2, .image_transform_getters = getters_b.data(), .image_transform_getter_count = 1,
                         .binary_info_getters = tables_b.data(), .binary_info_getter_count = 1};
    };
    // The unary plus turns the captureless lambda into the plain function pointer that a
    // registration takes. A is registered before B, and the expected order depends on it.
    img_pipe::modules::scoped_func_list_registration a{+set_a};
    img_pipe::modules::scoped_func_list_registration b{+set_b};
    owned_image src{BGR3, 8, 4};
    owned_image dst{RGB6, 8, 4};
    // This test calls transform_image without going through transform_pipe, so it builds the
    // dispatch table itself. That must come after both registrations, or A and B would not be in
    // the table.
    state().dispatch_table = std::make_unique<std::vector<func_list>>(img_pipe::functions::create_filter_dispatch_table(2));
    // No set knows RGB6 from BGR3, so the search runs through all of them and fails. A match in an
    // earlier place would end it and leave later probes unrecorded.
    EXPECT_FALSE(img_pipe::functions::transform_image(state(), dst.desc, src.desc));
    // The registered fake set first (its table has no such entry, it has no getters), then A, then B.
    EXPECT_EQ(order, (std::vector<std::string>{"A table", "A getter", "B table", "B getter"}));
}

TEST_F(FakeKernels, StripedConversionCallsTheKernelOncePerStripe)
{
    auto* pool = img_pipe::thread_pool_create({.thread_count = 2});
    ASSERT_NE(pool, nullptr);
    {
        // The inner scope ends the life of this state, which holds the pool, before the pool is
        // released below.
        img_pipe::transform_state_object pooled{{.thread_count = 4, .use_thread_count = true, .pool = pool, .use_pool = true}};
        owned_image src{BGR3, 8, 480};
        // 480 lines over 4 threads give four stripes of 120 lines. The destination starts with the
        // read_only flag so that the logged flags show what the stripes inherit along with their
        // own marks.
        owned_image dst{Y800, 8, 480, 0, img::img_descriptor::read_only};
        ASSERT_TRUE(img_pipe::transform_pipe(pooled, dst.desc, src.desc, params, results));
        auto lines = fake_log().take();
        // Stripes may finish in any order, so the lines are sorted before the comparison. The
        // order is that of text, which puts "flags 10" and "flags 11" ahead of "flags 9".
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, (std::vector<std::string>{"convert Y800 8x120 <- BGR3 8x120 flags 10",
                                                   "convert Y800 8x120 <- BGR3 8x120 flags 11",
                                                   "convert Y800 8x120 <- BGR3 8x120 flags 11",
                                                   "convert Y800 8x120 <- BGR3 8x120 flags 9"}));
        // The fake conversion fills just the stripe it is given. Finding 0x5A in every byte
        // therefore proves that the four stripes cover the image without a gap.
        EXPECT_TRUE(std::all_of(dst.bytes.begin(), dst.bytes.end(), [](auto v) { return v == 0x5A; }));
    }
    img_pipe::thread_pool_release(pool);
}

// The same conversion runs with a writable and with a read-only source, both filled from 7
// upwards. The log is identical in both rounds, so the first source byte has to tell them apart: 8
// when the source itself was adjusted, 7 when a scratch copy was.
TEST_F(FakeKernels, ReadOnlySourceIsAdjustedOnACopy)
{
    params.brightness = 10;
    for (std::uint32_t flags : {0u, unsigned(img::img_descriptor::read_only)}) {
        owned_image src{Y800, 8, 4, 7, flags};
        owned_image dst{BGR4, 8, 4};
        ASSERT_TRUE(run(dst, src));
        EXPECT_EQ(src.bytes[0], flags != 0 ? 7 : 8);
        auto const lines = fake_log().take();
        EXPECT_EQ(lines, (std::vector<std::string>{"y_params Y800 8x4 0.039062 0.000000",
                                                   "convert BGR4 8x4 <- Y800 8x4 flags 0"}));
    }
}

// Both fixes are requested, yet one runs: for Y800 the smoothing wins and no "pixelfix" line
// appears. For Y16 neither is applied and the brightness and contrast step is the only one logged.
TEST_F(FakeKernels, MonoFixesAreExclusiveSmoothingFirst)
{
    params.smooth_2x2 = true;
    params.empia_fix = true;
    owned_image src{Y800, 8, 4};
    owned_image dst{Y800, 8, 4};
    ASSERT_TRUE(run(dst, src));
    EXPECT_EQ(fake_log().take(), (std::vector<std::string>{"smooth Y800 8x4", "y_params Y800 8x4 0.000000 0.000000"}));
    owned_image src16{Y16, 8, 4};
    owned_image dst16{Y16, 8, 4};
    ASSERT_TRUE(run(dst16, src16));
    EXPECT_EQ(fake_log().take(), (std::vector<std::string>{"y_params Y16  8x4 0.000000 0.000000"}));
    EXPECT_EQ(dst16.bytes[1], src16.bytes[1]);
}

// Values outside the range are limited before they are scaled. Brightness 300 reaches the kernel
// as 0.996094, which is 255/256, and contrast -100 arrives as -0.25.
TEST_F(FakeKernels, BrightnessAndContrastAreClamped)
{
    params.brightness = 300;
    params.contrast = -100;
    owned_image src{Y800, 8, 4};
    owned_image dst{Y800, 8, 4};
    ASSERT_TRUE(run(dst, src));
    EXPECT_EQ(fake_log().take(), (std::vector<std::string>{"y_params Y800 8x4 0.996094 -0.250000"}));
}

// The case that needs both scratch pieces at once. The fix must not write to the read-only source,
// so it runs on a copy of 64 x 64 = 4096 bytes, and sharpening then reads that copy and writes the
// destination.
TEST_F(FakeKernels, PixelFixPieceFitsTheBlockWithReadOnlySourceAndSharpening)
{
    params.sharpness = 1;
    params.q417_pixelfix = true;
    owned_image src{Y800, 64, 64, 0, img::img_descriptor::read_only};
    owned_image dst{Y800, 64, 64};
    ASSERT_TRUE(run(dst, src));
    EXPECT_EQ(state().info.scratch_size, 9408u + 4096u); // the 9396-byte state rounded to 32, and the copy
    EXPECT_EQ(fake_log().take(), (std::vector<std::string>{"pixelfix Y800 64x64 scratch 9396",
                                                           "y_params Y800 64x64 0.000000 0.000000",
                                                           "sharpen Y800 64x64 <- Y800 64x64 1"}));
}

// The read-only source would need a copy of 256 x 256 = 65536 bytes, more than the block reserved
// for this pair of images. The path has to give up before any kernel runs, which the empty log and
// the unchanged destination show.
TEST_F(FakeKernels, PieceTheBlockCannotHoldStopsThePath)
{
    params.brightness = 1;
    owned_image src{Y800, 256, 256, 0, img::img_descriptor::read_only}; // larger than the destination
    owned_image dst{BGR4, 8, 8, 9};
    auto const before = dst.bytes;
    EXPECT_FALSE(run(dst, src));
    EXPECT_EQ(dst.bytes, before);
    EXPECT_TRUE(fake_log().take().empty());
}

TEST_F(FakeKernels, MissingConversionStopsThePathAndLeavesTheDestination)
{
    // A hue other than 0 makes the parameters non-neutral. With neutral ones, equal formats are
    // served by a plain copy and the missing conversion would not be noticed.
    params.hue = 0.5f;
    owned_image src{Y411, 8, 4};
    owned_image dst{Y411, 8, 4, 3};
    auto const before = dst.bytes;
    EXPECT_FALSE(run(dst, src)); // no "YU8p" <- "Y411" kernel
    EXPECT_EQ(dst.bytes, before);
    EXPECT_TRUE(fake_log().take().empty());
    // The first step exists, the last does not: still false, destination untouched.
    params.sharpness = 1;
    owned_image yuy2{YUY2, 8, 4};
    owned_image out{YUY2, 8, 4, 3};
    auto const out_before = out.bytes;
    // A table with the way into the working format and no way back, so the path fails at its last
    // step and not at its first.
    struct only_to_yu8p {
        static img_filter::dispatch::binary_table table()
        {
            static constexpr std::array<binary_function_info, 1> t{{{YU8p, YUY2, 1, 1, 1, 1, &fake_convert}}};
            return t;
        }
    };
    static constexpr std::array<img_filter::dispatch::table_getter, 1> tables{&only_to_yu8p::table};
    auto set = [] { return func_list{.cpu_mask = 4, .binary_info_getters = tables.data(), .binary_info_getter_count = 1}; };
    img_pipe::modules::scoped_func_list_registration partial{+set};
    // Mask 4 selects the set registered just above and hides the fixture's fakes. That is why the
    // log holds the one conversion and no adjustment lines.
    params.state_params.cpu_features = 4;
    EXPECT_FALSE(run(out, yuy2));
    EXPECT_EQ(out.bytes, out_before);
    EXPECT_EQ(fake_log().take(), (std::vector<std::string>{"convert YU8p 8x4 <- YUY2 8x4 flags 0"}));
}

// With neutral parameters equal formats are copied and no kernel is called. A hue of 2 is limited
// to 1 and sends the image through YU8p: converted in, chroma adjusted, luma adjusted, converted
// back.
TEST_F(FakeKernels, PackedYuvOntoItself)
{
    owned_image src{YUY2, 8, 4, 1};
    owned_image dst{YUY2, 8, 4, 50};
    ASSERT_TRUE(run(dst, src)); // neutral: a copy
    EXPECT_EQ(dst.bytes, src.bytes);
    EXPECT_TRUE(fake_log().take().empty());
    params.hue = 2.f;
    ASSERT_TRUE(run(dst, src));
    EXPECT_EQ(fake_log().take(), (std::vector<std::string>{"convert YU8p 8x4 <- YUY2 8x4 flags 0",
                                                           "uv_params YU8p 8x4 1.000000 1.000000",
                                                           "y_params YU8p 8x4 0.000000 0.000000",
                                                           "convert YUY2 8x4 <- YU8p 8x4 flags 0"}));
}

// The fake table converts to I420, not to YV12, and the fake marks the chroma planes of I420 with
// 0x11 and 0x22. Finding them swapped in the YV12 image shows that the path presents the
// destination as I420 with its chroma planes exchanged.
TEST_F(FakeKernels, Yv12DestinationGetsVThenU)
{
    owned_image src{Y800, 8, 4};
    owned_image dst{YV12, 8, 4};
    ASSERT_TRUE(run(dst, src));
    EXPECT_EQ(dst.desc.planes[1].data[0], 0x22); // V
    EXPECT_EQ(dst.desc.planes[2].data[0], 0x11); // U
}

TEST_F(FakeKernels, AutomaticTonemappingReportsItsFactors)
{
    // Automatic factors are the default here: the first run computes them from the image and
    // reports them in the results. The second run uses manual factors, reports nothing and takes
    // no scratch memory for tone mapping.
    params.tonemapping.enable = true;
    owned_image src{Y800, 64, 64};
    owned_image dst{Y800, 64, 64};
    ASSERT_TRUE(run(dst, src));
    ASSERT_TRUE(results.tonemapping.has_value());
    EXPECT_TRUE(results.tonemapping->enable);
    // Results and log both still hold the first run, so they are emptied. Otherwise the checks
    // below would see its factors and its lines.
    results = {};
    fake_log().take();
    params.tonemapping.auto_factors = false; // manual factors 0: the default curve applies
    ASSERT_TRUE(run(dst, src));
    EXPECT_FALSE(results.tonemapping.has_value());
    EXPECT_EQ(fake_log().take(), (std::vector<std::string>{"tonemapping Y800 64x64 scratch 0",
                                                           "y_params Y800 64x64 0.000000 0.000000"}));
}

TEST_F(FakeKernels, CachedPathForDescriptorsDifferingInLengthPitchOrPointers)
{
    owned_image src{BGR3, 8, 4};
    owned_image dst{Y800, 8, 4};
    ASSERT_TRUE(run(dst, src));
    state().info.scratch_size = 12345; // a marker a new selection would overwrite
    // Room for four lines of 64 bytes, against 8 bytes a line in the original. Pointer, pitch and
    // length all change while format and size stay the same.
    std::vector<std::uint8_t> other(64 * 4);
    img::img_descriptor moved = dst.desc;
    moved.planes[0] = {other.data(), 64};
    moved.buffer_length = int(other.size());
    ASSERT_TRUE(img_pipe::transform_pipe(object, moved, src.desc, params, results));
    EXPECT_EQ(state().info.scratch_size, 12345u);
    owned_image wider{Y800, 10, 4};
    owned_image wider_src{BGR3, 10, 4};
    ASSERT_TRUE(run(wider, wider_src));
    // A width of 10 in place of 8 is a new image type, so a path is selected again. The direct
    // conversion needs no scratch memory, and its 0 replaces the marker.
    EXPECT_EQ(state().info.scratch_size, 0u);
}

// Equal formats with neutral parameters are copied, so the runs succeed under masks that hide the
// fakes. A changed mask builds a new table, and a repeated mask keeps the table at its address.
TEST_F(FakeKernels, DispatchTableFollowsTheCpuMask)
{
    owned_image src{BGR3, 8, 4};
    owned_image dst{BGR3, 8, 4};
    params.state_params.cpu_features = 0;
    ASSERT_TRUE(run(dst, src));
    auto const* first = state().dispatch_table.get();
    params.state_params.cpu_features = 8;
    ASSERT_TRUE(run(dst, src));
    EXPECT_EQ(state().cpu_mask, 8u);
    auto const* second = state().dispatch_table.get();
    EXPECT_NE(second, first);
    ASSERT_TRUE(run(dst, src));
    EXPECT_EQ(state().dispatch_table.get(), second);
}

// A memory resource that refuses every allocation.
struct refusing_resource final : std::pmr::memory_resource {
    void* do_allocate(std::size_t, std::size_t) override { throw std::bad_alloc(); }
    // Nothing was ever handed out, so there is nothing to give back.
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(std::pmr::memory_resource const& other) const noexcept override { return this == &other; }
};

TEST_F(FakeKernels, ScratchBlockThatCannotBeHadIsNoPathAndTheNextCallSelectsAgain)
{
    params.hue = 0.5f;
    owned_image src{YUY2, 8, 4};
    owned_image dst{YUY2, 8, 4};
    refusing_resource refusing;
    // The scratch block comes from the default resource, so replacing that makes its allocation
    // fail. The run is checked with EXPECT, not ASSERT, so that the previous resource is put back
    // even when the check fails; the refusing one is a local object.
    auto* previous = std::pmr::set_default_resource(&refusing);
    EXPECT_FALSE(run(dst, src));
    std::pmr::set_default_resource(previous);
    // The failed selection must not stay cached. With path and types cleared, the next call with
    // the same images selects again instead of running a path that has no block.
    EXPECT_EQ(state().info.binary_fn, nullptr);
    EXPECT_EQ(state().dst_type, img::img_type{});
    EXPECT_EQ(state().scratch.block(), nullptr);
    fake_log().take();
    EXPECT_TRUE(run(dst, src));
    EXPECT_NE(state().scratch.block(), nullptr);
    // The four lines are the full YUY2 route: into YU8p, chroma, luma, and back.
    EXPECT_EQ(fake_log().take().size(), 4u);
}

// Pieces are handed out in steps of 32 bytes from one block. Of 96 bytes the 1-byte request uses
// 32, so 64 remain: 65 is refused without moving the position, and 64 then fits exactly.
TEST(ScratchSpace, PiecesAndBlockReuse)
{
    img_pipe::transform_state state{{}};
    ASSERT_TRUE(state.scratch.allocate_backing_store(96));
    auto* block = state.scratch.block();
    EXPECT_EQ(state.alloc_scratch_ptr(0), nullptr);
    EXPECT_EQ(state.alloc_scratch_ptr(1), block);
    EXPECT_EQ(state.scratch.used(), 32u);
    EXPECT_EQ(state.alloc_scratch_span(0).size(), 0u);
    EXPECT_EQ(state.alloc_scratch_ptr(65), nullptr); // would pass the end: nothing consumed
    EXPECT_EQ(state.scratch.used(), 32u);
    EXPECT_EQ(state.alloc_scratch_span(64).size(), 64u);
    ASSERT_TRUE(state.scratch.allocate_backing_store(96)); // same size: same block, pieces reset
    EXPECT_EQ(state.scratch.block(), block);
    EXPECT_EQ(state.scratch.used(), 0u);
    ASSERT_TRUE(state.scratch.allocate_backing_store(64));
    EXPECT_EQ(state.scratch.size(), 64u);
}

// 20000 x 20000 pixels at 3 bytes make 1.2 billion bytes, and the two such images of the YUV path
// make 2.4 billion, which no 32-bit signed integer holds. The last value is the 9408 and 4096
// bytes of the pixel fix test added up.
TEST(ScratchSpace, SizesInSixtyFourBits)
{
    auto const yuy2 = img::img_type{YUY2, {20000, 20000}, 0};
    EXPECT_EQ(img_pipe::impl::transform_yuv_to_yuv_via_yuv8p_info(yuy2, yuy2).scratch_size, 2'400'000'000u);
    EXPECT_EQ(img_pipe::calc_scratch_image_size(YU8p, {20000, 20000}), 1'200'000'000u);
    EXPECT_EQ(img_pipe::calc_scratch_image_size(I420, {30000, 30000}), 1'350'000'000u);
    auto const y800 = img::make_img_type(Y800, {64, 64});
    EXPECT_EQ(img_pipe::impl::transform_Mono8or16_to_Mono8or16_info(y800, y800).scratch_size, 13504u);
}

// The table is kept together with the exponent it was filled for and is refilled when another one
// is asked for. The profiler counts the fills: of the four requests -1, 1, 1 and 2.2, the first
// matches the fresh block and the third repeats the second.
TEST(AlgorithmData, GammaTableCachedByItsExponent)
{
    auto* profiler = scope_profiler::detail::create_profiler();
    auto* previous = scope_profiler::detail::register_threadlocal_profiler(profiler);
    {
        img_pipe::transform_state state{{}};
        auto const& zero = state.get_lut_context(-1.f); // a fresh block holds -1 and a zero table
        EXPECT_TRUE(std::all_of(zero.lut8.begin(), zero.lut8.end(), [](auto v) { return v == 0; }));
        state.get_lut_context(1.f);
        state.get_lut_context(1.f);
        EXPECT_EQ(state.algorithm_data->gamma, 1.f);
        state.get_lut_context(2.2f);
        EXPECT_EQ(state.algorithm_data->gamma, 2.2f);
    }
    auto const dump = scope_profiler::detail::dump_current_timings(profiler);
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(dump[0][0].name, "get_lut_context");
    EXPECT_EQ(dump[0][0].count, 2u); // filled for 1 and 2.2 only
    // The thread's previous profiler is put back first, so that the thread no longer refers to
    // this one when it is destroyed.
    scope_profiler::detail::register_threadlocal_profiler(previous);
    scope_profiler::detail::destroy_profiler(profiler);
}

TEST(AlgorithmData, CreatedOnDemandOrAtConstruction)
{
    img_pipe::transform_state lazy{{}};
    EXPECT_EQ(lazy.algorithm_data, nullptr);
    // Resetting must cope with a state whose algorithm data has not been created.
    lazy.reset_state(); // nothing to reset yet
    img_pipe::transform_state eager{{.preallocate = true}};
    ASSERT_NE(eager.algorithm_data, nullptr);
    EXPECT_EQ(eager.algorithm_data->gamma, -1.f);
    EXPECT_EQ(eager.algorithm_data->pwl_map.gains[0], -1.f);
    EXPECT_EQ(eager.algorithm_data->tonemapping_context.pow_table.intensity, -1000.f);
    // Releasing a null state has to be accepted; returning from the call is the whole check.
    img_pipe::deallocate_transform_state(nullptr);
}

TEST(TransformImageSection, NamedAfterBothImages)
{
    // There is no fixture here, so the test registers the fake set and builds the dispatch table
    // for mask 2 by itself.
    img_pipe::modules::scoped_func_list_registration registration{&fake_set};
    auto* profiler = scope_profiler::detail::create_profiler();
    auto* previous = scope_profiler::detail::register_threadlocal_profiler(profiler);
    img_pipe::transform_state state{{}};
    state.dispatch_table = std::make_unique<std::vector<func_list>>(img_pipe::functions::create_filter_dispatch_table(2));
    owned_image src{BGR3, 8, 4};
    owned_image dst{Y800, 8, 4};
    EXPECT_TRUE(img_pipe::functions::transform_image(state, dst.desc, src.desc));
    auto const dump = scope_profiler::detail::dump_current_timings(profiler);
    ASSERT_EQ(dump.size(), 1u);
    // The bracketed numbers are the buffer lengths: 8 x 4 x 3 = 96 bytes for BGR24 and 8 x 4 = 32
    // for Mono8.
    EXPECT_EQ(dump[0][0].name, "transform_image [BGR24] (8/4) [96] -> [Mono8] (8/4) [32]");
    scope_profiler::detail::register_threadlocal_profiler(previous);
    scope_profiler::detail::destroy_profiler(profiler);
    // The log is shared by the whole process, so the line of this conversion is removed.
    fake_log().take();
}

} // namespace
