// Bayer, PWL, polarization and in-place adjustment paths against recording fake kernels: which
// kernels run, in which order, on which images and with which parameter records. The fakes form a
// kernel set with CPU mask 2, which no real set uses.

#include "vornix_img_filter/filter/pixelfix/pixelfix_params.h"
#include "vornix_img_lib/fourcc_groups.h"
#include "vornix_img_lib/overlay.h"
#include "vornix_img_pipe/dispatch_table.h"
#include "vornix_img_pipe/modules.h"
#include "vornix_img_pipe/transform_helpers.h"
#include "vornix_img_pipe/transform_paths.h"
#include "vornix_img_pipe/transform_paths_test_kit.h"
#include "vornix_img_pipe/transform_pipe.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace img_pipe::test_kit;
using img_filter::dispatch::func_list;
using img_filter::transform::transform_params;
using lines = std::vector<std::string>;

// Conversions the fakes refuse, as "DST <- SRC" (plain) or "DST <= SRC" (with parameters).
std::vector<std::string>& refused()
{
    // One list for the whole test program, read by the getters whenever a kernel is looked up.
    // Tests replace its contents, and the fixture empties it.
    static std::vector<std::string> list;
    return list;
}

bool is_refused(std::string const& pair)
{
    // Compares whole strings, so the arrow and the padding of a name count: the code Y16 is
    // written with its trailing blank.
    return std::find(refused().begin(), refused().end(), pair) != refused().end();
}

// Printed after the paths have normalized the gains, so limits show up in the log: a requested
// gain of 5 appears as 4.
std::string gains(img::whitebalance_params const& wb)
{
    return fmt::format("wb {} {:g}/{:g}/{:g}/{:g}", int(wb.enabled), wb.gains[0], wb.gains[1], wb.gains[2], wb.gains[3]);
}

// Logs each adjustment the matrix demosaic can carry, so a value that is passed on by mistake,
// such as white balance already applied to the mosaic, changes the line and fails the test.
void fake_matrix(img::img_descriptor const& dst, img::img_descriptor const& src, transform_params const& p)
{
    fake_log().add(fmt::format("matrix {} <- {} sat {:g} hue {:g} b {:g} c {:g} cm {} {}", describe(dst), describe(src),
                               p.saturation, p.hue, p.brightness, p.contrast, int(p.color_matrix_enable),
                               gains(p.whitebalance)));
    // Leaves a known mark in the image, which lets tests see that a kernel wrote it and which
    // plane it took for which.
    mark_written(dst);
}

// Includes saturation although the edge route must leave it at 1, so a wrong choice of route
// becomes visible.
void fake_edge(img::img_descriptor const& dst, img::img_descriptor const& src, transform_params const& p)
{
    fake_log().add(fmt::format("edge {} <- {} empia {} cm {} sat {:g} {}", describe(dst), describe(src),
                               int(p.empia_fix), int(p.color_matrix_enable), p.saturation, gains(p.whitebalance)));
    mark_written(dst);
}

// Takes the four 8-bit and the four 16-bit patterns. Codes of 10 and 12 bits are left out, which
// forces a path to convert them before it asks for a demosaic.
bool is_demosaic_source(img::fourcc code)
{
    return code == BA81 || code == GBRG || code == GRBG || code == RGGB || code == BG16 || code == GB16 ||
           code == BA16 || code == RG16;
}

// The portable demosaic rules: equal even sizes of at least 8 x 4 (matrix) or 4 x 2 (edge).
img_filter::dispatch::param_kernel get_matrix(img::img_type d, img::img_type s)
{
    // A 6 x 4 image fails here on its width but passes the edge rule below, which gives the tests
    // a size that separates the two routes.
    bool const fits = d.dim == s.dim && s.dim.width >= 8 && s.dim.height >= 4 && s.dim.width % 2 == 0 &&
                      s.dim.height % 2 == 0 && is_demosaic_source(s.fourcc);
    return fits ? &fake_matrix : nullptr;
}

img_filter::dispatch::param_kernel get_edge(img::img_type d, img::img_type s)
{
    // A width of 7 is refused by both demosaics because it is odd.
    bool const fits = d.dim == s.dim && s.dim.width >= 4 && s.dim.height >= 2 && s.dim.width % 2 == 0 &&
                      s.dim.height % 2 == 0 && is_demosaic_source(s.fourcc);
    return fits ? &fake_edge : nullptr;
}

// Builds the same key that the refusal list holds. The arrow is part of the key, so the plain and
// the parametrized kernel of one pair can be refused separately.
std::string pair_of(img::img_type const& d, img::img_type const& s, char const* arrow)
{
    return name_of(d.fourcc) + arrow + name_of(s.fourcc);
}

// Any plain conversion between any sizes, unless refused.
img_filter::dispatch::binary_kernel get_convert(img::img_type const& d, img::img_type const& s)
{
    // A null kernel is how a set says it has no such conversion, so a refusal looks to the path
    // like a kernel set without it.
    return is_refused(pair_of(d, s, " <- ")) ? nullptr : &fake_convert;
}

// Logs whether a PWL map came along, which tells the gain route from the plain white balance
// decode.
void fake_param_convert(img::img_descriptor const& dst, img::img_descriptor const& src, transform_params const& p)
{
    fake_log().add(fmt::format("convert+params {} <- {} {} map {}", describe(dst), describe(src), gains(p.whitebalance),
                               p.pwl_map != nullptr ? "set" : "none"));
    mark_written(dst);
}

img_filter::dispatch::param_kernel get_param_convert(img::img_type const& d, img::img_type const& s)
{
    // Looks for the other arrow, so refusing "BA81 <= BG10" still leaves the plain reduction
    // available.
    return is_refused(pair_of(d, s, " <= ")) ? nullptr : &fake_param_convert;
}

// The mode is logged because the path chooses the output code by it.
void fake_visualise(img::img_descriptor const& dst, img::img_descriptor const& src, transform_params const& p)
{
    fake_log().add(fmt::format("visualise {} <- {} mode {}", describe(dst), describe(src), p.polarization_mode));
    mark_written(dst);
}

img_filter::dispatch::param_kernel get_visualise(img::img_type const&, img::img_type const&) { return &fake_visualise; }

// Takes four images and logs them in call order, which pins the first argument as the destination
// and the other three as the planes combined into it.
void fake_accumulate(img::img_descriptor d0, img::img_descriptor d1, img::img_descriptor d2, img::img_descriptor d3)
{
    fake_log().add("accumulate " + describe(d0) + " <- " + describe(d1) + ", " + describe(d2) + ", " + describe(d3));
}

img_filter::dispatch::pol_accu_kernel get_accumulate(img::img_type const&) { return &fake_accumulate; }

// Logs the gain it was given, so a test can show that the tonemapping route passes 0 whatever the
// caller asked for.
void fake_pwl_to_8(img::img_descriptor const& dst, img::img_descriptor const& src, transform_params const& p)
{
    fake_log().add(fmt::format("pwl8 {} <- {} gain {:g}", describe(dst), describe(src), p.pwl_gain_db));
    mark_written(dst);
}

img_filter::dispatch::param_kernel get_pwl_to_8(img::img_type const& d, img::img_type const& s)
{
    // Shares the parametrized arrow with the general conversion, so a single entry in the list
    // refuses a pair for both getters.
    return is_refused(pair_of(d, s, " <= ")) ? nullptr : &fake_pwl_to_8;
}

// In-place steps are logged and add 1 to the first byte, so that where they ran shows.
template <char const* Name>
void fake_in_place(img::img_descriptor const& image, img_filter::filter::filter_params const& p)
{
    // Appended piece by piece: "text" + string gives GCC 12 false -Wrestrict warnings at -O3.
    std::string line = Name;
    line.append(" ").append(describe(image));
    // Only white balance has its gains logged; the other in-place steps are identified by name and
    // image.
    if (std::string_view(Name) == "whitebalance")
        line.append(" ").append(gains(p.whitebalance));
    fake_log().add(line);
    // Starting from a first byte of 7, an image that was worked on once shows 8 and an untouched
    // one still shows 7.
    image.planes[0].data[0] += 1;
}

// A string literal cannot be a template argument, so the names are arrays at namespace scope,
// whose addresses can be.
constexpr char whitebalance_name[] = "whitebalance";
constexpr char tonemapping_name[] = "tonemapping";
constexpr char y_params_name[] = "y_params";
constexpr char uv_params_name[] = "uv_params";

// Accepts any image type, so whether an in-place step runs depends on the path's own decision.
template <char const* Name>
img_filter::dispatch::filter_kernel any_image(img::img_type const&)
{
    return &fake_in_place<Name>;
}

// The filter parameters are not logged; the tests check where sharpening happens, not how strong
// it is.
void fake_sharpen(img::img_descriptor const& dst, img::img_descriptor const& src, img_filter::filter::filter_params const&)
{
    fake_log().add("sharpen " + describe(dst) + " <- " + describe(src));
    mark_written(dst);
}

img_filter::dispatch::sharpness_kernel get_sharpen(img::img_type const& d, img::img_type const& s)
{
    // Sharpening must stay within one format, so a path that tried to sharpen and convert in one
    // step would get no kernel.
    return d.fourcc == s.fourcc ? &fake_sharpen : nullptr;
}

// At namespace scope because the function list keeps plain pointers into these arrays, which must
// outlive each table built from it.
constexpr std::array<img_filter::dispatch::image_transform_getter, 1> conversions{&get_convert};
constexpr std::array<img_filter::dispatch::param_getter, 1> param_conversions{&get_param_convert};

// Assembles the one kernel set the paths can find in these tests. Getters not assigned here keep
// their default.
func_list fake_set()
{
    func_list f;
    // The mask keeps real kernels out of the table, so each kernel that runs is a fake and leaves
    // a log line.
    f.cpu_mask = fakes_only;
    f.get_by_matrix = &get_matrix;
    f.get_by_edge = &get_edge;
    f.get_sharpness_denoise = &get_sharpen;
    f.get_tonemapping = &any_image<tonemapping_name>;
    f.get_whitebalance = &any_image<whitebalance_name>;
    f.get_y_params = &any_image<y_params_name>;
    f.get_uv_params = &any_image<uv_params_name>;
    f.get_pol_visualization = &get_visualise;
    f.get_pol_accumulation = &get_accumulate;
    f.get_pwl_float_to_8 = &get_pwl_to_8;
    // Pointer and count go together: a getter added to the array is picked up through size()
    // without further change.
    f.image_transform_getters = conversions.data();
    f.image_transform_getter_count = conversions.size();
    f.param_transform_getters = param_conversions.data();
    f.param_transform_getter_count = param_conversions.size();
    return f;
}

using adjust = std::function<void(img::img_transform_params&)>;

class Paths : public fake_kernel_fixture<&fake_set> {
protected:
    // Cleared both before and after a test, so a refusal set by one test cannot change the route
    // of another, even if a test stops early.
    Paths() { refused().clear(); }
    ~Paths() override { refused().clear(); }

    // Runs one case on fresh parameters and images and returns the log.
    lines run_case(img::fourcc dst_code, img::fourcc src_code, adjust const& change, int w = 8, int h = 4,
                   std::uint32_t src_flags = 0)
    {
        // A copy, so that the settings of one table row do not carry over into the next.
        auto p = params;
        change(p);
        // The fourth argument sets the first byte of the image, and the following bytes count up
        // from it.
        owned_image src{src_code, w, h, 0, src_flags};
        owned_image dst{dst_code, w, h, 0};
        img::transform_param_results r;
        EXPECT_TRUE(img_pipe::transform_pipe(object, dst.desc, src.desc, p, r));
        // Taking the log also empties it, which gives the next row a clean start even when this
        // one failed.
        return fake_log().take();
    }
};

adjust const none = [](img::img_transform_params&) {};

// Expected tail of an edge demosaic line with no adjustment passed on.
std::string const edge_neutral = "empia 0 cm 0 sat 1 wb 0 1/1/1/1";
// The same for the matrix demosaic. White balance is 0 here even in rows that enable it, because
// the gains were applied to the mosaic beforehand.
std::string const matrix_neutral = "sat 1 hue 0 b 0 c 0 cm 0 wb 0 1/1/1/1";

// 8-bit Bayer into colour and planar YUV: the demosaic route each setting takes.
TEST_F(Paths, Bayer8IntoColourRoutes)
{
    struct route_case {
        char const* what;
        img::fourcc dst;
        adjust change;
        lines expected;
    };
    // Each row changes as little as possible from the default, so the expected lines show what
    // that setting does to the route. One line means a direct demosaic. Gamma and sharpening add
    // YU8p stages, while white balance and tonemapping add a line in front that names the mosaic.
    // In the white balance row the gains 5 and -1 arrive as 4 and 0.
    std::vector<route_case> const cases{
        {"default: one edge demosaic", BGR3, none, {"edge BGR3 8x4 <- BA81 8x4 " + edge_neutral}},
        {"matrix demosaic asked for", BGR3, [](auto& p) { p.use_matrix_demosaic = true; },
         {"matrix BGR3 8x4 <- BA81 8x4 " + matrix_neutral}},
        {"saturation: matrix demosaic carries it", BGR3, [](auto& p) { p.saturation = 1.5f; },
         {"matrix BGR3 8x4 <- BA81 8x4 sat 1.5 hue 0 b 0 c 0 cm 0 wb 0 1/1/1/1"}},
        {"gamma: through YU8p", BGR3, [](auto& p) { p.gamma = 0.8f; },
         {"matrix YU8p 8x4 <- BA81 8x4 " + matrix_neutral, "convert BGR3 8x4 <- YU8p 8x4 flags 0"}},
        {"sharpening: through two YU8p", BGR4, [](auto& p) { p.sharpness = 2; },
         {"matrix YU8p 8x4 <- BA81 8x4 " + matrix_neutral, "sharpen YU8p 8x4 <- YU8p 8x4",
          "convert BGR4 8x4 <- YU8p 8x4 flags 0"}},
        {"YV12: the matrix route on an I420 view", YV12, none, {"matrix I420 8x4 <- BA81 8x4 " + matrix_neutral}},
        {"colour matrix and flat-area smoothing reach the edge demosaic", BGR3,
         [](auto& p) { p.color_matrix_enable = true, p.empia_fix = true; },
         {"edge BGR3 8x4 <- BA81 8x4 empia 1 cm 1 sat 1 wb 0 1/1/1/1"}},
        {"white balance in the raw domain, gains clamped", BGR3,
         [](auto& p) { p.whitebalance = {true, {5.f, -1.f, 2.f, 1.f}}; },
         {"whitebalance BA81 8x4 wb 1 4/0/2/1", "edge BGR3 8x4 <- BA81 8x4 " + edge_neutral}},
        {"tonemapping in the raw domain", BGR3, [](auto& p) { p.tonemapping.enable = true, p.tonemapping.auto_factors = false; },
         {"tonemapping BA81 8x4", "edge BGR3 8x4 <- BA81 8x4 " + edge_neutral}},
        {"green averaging without its kernel: as without", BGR3, [](auto& p) { p.bayer_green_averaging = true; },
         {"edge BGR3 8x4 <- BA81 8x4 " + edge_neutral}},
    };
    // The log is compared as a whole, so an extra kernel or a different order fails as well as an
    // absent one.
    for (auto const& c : cases)
        EXPECT_EQ(run_case(c.dst, BA81, c.change), c.expected) << c.what;
    // The rows after the gamma row have a neutral gamma, so the value also shows that they left
    // the table alone.
    EXPECT_EQ(state().algorithm_data->gamma, 0.8f); // the gamma case filled the table
}

// The demosaic writes through an I420 view, where U comes before V. YV12 stores V first, so the
// mark of the view's V plane, 0x22, must turn up in plane 1 of the destination and that of U,
// 0x11, in plane 2.
TEST_F(Paths, Bayer8IntoYv12GetsVThenU)
{
    owned_image src{BA81, 8, 4};
    owned_image dst{YV12, 8, 4};
    ASSERT_TRUE(run(dst, src));
    EXPECT_EQ(dst.desc.planes[1].data[0], 0x22);
    EXPECT_EQ(dst.desc.planes[2].data[0], 0x11);
}

// Shows through the first source byte whether white balance ran on the caller's image or on a
// copy.
TEST_F(Paths, Bayer8RawStepsWorkOnACopyOfAReadOnlySource)
{
    // White balance is the writing step here; without one the source would be read directly and no
    // copy made.
    params.whitebalance.enabled = true;
    for (bool averaging : {false, true}) {
        // Green averaging writes the mosaic into a scratch image first: the raw steps then work
        // there and leave even a writable source alone.
        params.bayer_green_averaging = averaging;
        for (std::uint32_t flags : {0u, unsigned(img::img_descriptor::read_only)}) {
            // The first byte is 7, so the fake white balance turns it into 8 if it is given this
            // very image.
            owned_image src{BA81, 8, 4, 7, flags};
            owned_image dst{BGR3, 8, 4};
            ASSERT_TRUE(run(dst, src));
            // 8 is expected just for a writable source without averaging, where the path is
            // allowed to work in place.
            EXPECT_EQ(src.bytes[0], flags != 0 || averaging ? 7 : 8) << averaging;
            // White balance and the edge demosaic; copying the mosaic is not a kernel call and
            // leaves no line.
            EXPECT_EQ(fake_log().take().size(), 2u);
        }
    }
}

TEST_F(Paths, Bayer8TooSmallForTheMatrixDemosaic)
{
    // 6 x 4 is below the matrix minimum of 8 x 4 but above the edge minimum of 4 x 2.
    owned_image src{BA81, 6, 4};
    owned_image dst{BGR3, 6, 4, 3};
    // Kept to show that a refused conversion leaves the destination exactly as it was.
    auto const before = dst.bytes;
    params.use_matrix_demosaic = true;
    // The path does not fall back to the edge demosaic when the matrix one was asked for and is
    // refused.
    EXPECT_FALSE(run(dst, src));
    EXPECT_EQ(dst.bytes, before);
    params.use_matrix_demosaic = false;
    EXPECT_TRUE(run(dst, src));
    // 0x5A is the mark the fakes leave in the first plane.
    EXPECT_EQ(dst.bytes[0], 0x5A);
    // The single line also shows that the failed run before it called no kernel.
    EXPECT_EQ(fake_log().take(), lines{"edge BGR3 6x4 <- BA81 6x4 " + edge_neutral});
}

// 10-, 12- and 16-bit Bayer into 16- and 8-bit colour.
TEST_F(Paths, DeeperBayerIntoColour)
{
    // Adds a refusal list to the route table, so that the second choice of a path can be forced.
    struct deep_case {
        char const* what;
        img::fourcc dst;
        img::fourcc src;
        adjust change;
        std::vector<std::string> refuse;
        lines expected;
    };
    // RGB6 rows demosaic a 16-bit mosaic and use YUGp for gamma or sharpening; rows with 8-bit
    // colour first reduce to an 8-bit mosaic. The two BG10 rows with white balance form a pair:
    // with the combined kernel the gains travel in the reduction, and with that kernel refused
    // they follow as a separate step. In both a gain of 9 arrives as 4, and it is applied once.
    std::vector<deep_case> const cases{
        {"12-bit unpacked to 16 first", RGB6, BG12, none, {},
         {"convert BG16 8x4 <- BG12 8x4 flags 0", "matrix RGB6 8x4 <- BG16 8x4 " + matrix_neutral}},
        {"16-bit used directly", RGB6, BG16, none, {}, {"matrix RGB6 8x4 <- BG16 8x4 " + matrix_neutral}},
        {"16-bit with gamma through YUGp", RGB6, BA16, [](auto& p) { p.gamma = 2.f; }, {},
         {"matrix YUGp 8x4 <- BA16 8x4 " + matrix_neutral, "convert RGB6 8x4 <- YUGp 8x4 flags 0"}},
        {"packed with sharpening", RGB6, GRCp, [](auto& p) { p.denoise = 1; }, {},
         {"convert BA16 8x4 <- GRCp 8x4 flags 0", "matrix YUGp 8x4 <- BA16 8x4 " + matrix_neutral,
          "sharpen YUGp 8x4 <- YUGp 8x4", "convert RGB6 8x4 <- YUGp 8x4 flags 0"}},
        {"16-bit, green averaging without its kernel: as without", RGB6, GB16,
         [](auto& p) { p.bayer_green_averaging = true; }, {},
         {"matrix RGB6 8x4 <- GB16 8x4 " + matrix_neutral}},
        {"16-bit white balance in place", RGB6, RG16, [](auto& p) { p.whitebalance.enabled = true; }, {},
         {"whitebalance RG16 8x4 wb 1 1/1/1/1", "matrix RGB6 8x4 <- RG16 8x4 " + matrix_neutral}},
        {"8-bit colour: reduced with white balance in one pass", BGR3, BG10,
         [](auto& p) { p.whitebalance = {true, {9.f, 1.f, 1.f, 1.f}}; }, {},
         {"convert+params BA81 8x4 <- BG10 8x4 wb 1 4/1/1/1 map none", "edge BGR3 8x4 <- BA81 8x4 " + edge_neutral}},
        {"8-bit colour: plain reduction, white balance afterwards", BGR4, BG10,
         [](auto& p) { p.whitebalance = {true, {9.f, 1.f, 1.f, 1.f}}; }, {"BA81 <= BG10"},
         {"convert BA81 8x4 <- BG10 8x4 flags 0", "whitebalance BA81 8x4 wb 1 4/1/1/1",
          "edge BGR4 8x4 <- BA81 8x4 " + edge_neutral}},
        {"without white balance: plain reduction", I420, GB16, none, {},
         {"convert GBRG 8x4 <- GB16 8x4 flags 0", "matrix I420 8x4 <- GBRG 8x4 " + matrix_neutral}},
    };
    for (auto const& c : cases) {
        // Assigned for each row, which also drops the refusals of the row before.
        refused() = c.refuse;
        EXPECT_EQ(run_case(c.dst, c.src, c.change), c.expected) << c.what;
    }
}

// The 16-bit mosaic needs no unpacking, so white balance would work on the caller's image: it does
// when the image is writable (7 becomes 8), and a read-only one is copied first and keeps 7.
TEST_F(Paths, SixteenBitSourceIsCopiedWhenReadOnly)
{
    params.whitebalance.enabled = true;
    for (std::uint32_t flags : {0u, unsigned(img::img_descriptor::read_only)}) {
        owned_image src{BG16, 8, 4, 7, flags};
        owned_image dst{RGB6, 8, 4};
        ASSERT_TRUE(run(dst, src));
        EXPECT_EQ(src.bytes[0], flags != 0 ? 7 : 8);
    }
}

TEST_F(Paths, MissingConversionOrRefusedPieceStopsADeeperBayerPath)
{
    // Source and destination sizes are given separately, since one of the rows makes them differ.
    struct stop_case {
        char const* what;
        img::fourcc dst;
        img::dim dst_size;
        img::fourcc src;
        img::dim src_size;
        std::vector<std::string> refuse;
    };
    // In the first row the info function plans two buffers of 6 x 32 = 192 bytes from the 8 x 4
    // destination, while the path asks for two YUGp images of 16 x 8, 768 bytes each. The next two
    // rows refuse the first conversion of their path. In the last, 7 x 4 gets through the
    // reduction and then finds no demosaic, because its width is odd.
    std::vector<stop_case> const cases{
        {"buffers follow the larger source", RGB6, {8, 4}, BG10, {16, 8}, {}},
        {"no unpacking kernel", RGB6, {8, 4}, BG10, {8, 4}, {"BG16 <- BG10"}},
        {"no reduction kernel", BGR3, {8, 4}, BG12, {8, 4}, {"BA81 <- BG12"}},
        {"no demosaic for an odd size", BGR3, {7, 4}, BG12, {7, 4}, {}},
    };
    for (auto const& c : cases) {
        refused() = c.refuse;
        owned_image src{c.src, c.src_size.width, c.src_size.height};
        owned_image dst{c.dst, c.dst_size.width, c.dst_size.height, 9};
        // The destination is written by the last kernel of a path, so a stop at any earlier point
        // must leave it unchanged.
        auto const before = dst.bytes;
        EXPECT_FALSE(run(dst, src)) << c.what;
        EXPECT_EQ(dst.bytes, before) << c.what;
        // A path may have logged steps before it stopped; they are dropped so that they do not
        // reach the next row.
        fake_log().take();
    }
}

// Bayer into raw, same-pattern Bayer and mono.
TEST_F(Paths, BayerIntoRawAndMono)
{
    // Uses fixed sizes and no refusals; what varies is how much of the adjustment a raw or mono
    // output takes.
    struct raw_case {
        char const* what;
        img::fourcc dst;
        img::fourcc src;
        adjust change;
        lines expected;
    };
    // Shared by several rows to show where the same request has an effect and where it is ignored.
    auto const wb = [](img::img_transform_params& p) { p.whitebalance.enabled = true; };
    // White balance needs a Bayer pattern: RAW2 gets it under the source's 16-bit pattern, while
    // the RAW1 row logs the conversion alone. Copies leave no line because they are not kernels,
    // so a plain 16-bit copy has an empty log. The mono rows go through BGR3 and ignore the white
    // balance that was asked for.
    std::vector<raw_case> const cases{
        {"10-bit into RAW2: a BA16 mosaic with the gains", RAW2, BA10, wb,
         {"convert BA16 8x4 <- BA10 8x4 flags 0", "whitebalance BA16 8x4 wb 1 1/1/1/1"}},
        {"10-bit into RAW1: no white balance", RAW1, GB10, wb, {"convert RAW1 8x4 <- GB10 8x4 flags 0"}},
        {"12-bit into its 16-bit pattern", GB16, GBCP, wb,
         {"convert GB16 8x4 <- GBCP 8x4 flags 0", "whitebalance GB16 8x4 wb 1 1/1/1/1"}},
        {"8-bit onto itself: a copy with white balance", RGGB, RGGB, wb, {"whitebalance RGGB 8x4 wb 1 1/1/1/1"}},
        {"16-bit into RAW2: a copy", RAW2, BG16, none, {}},
        {"12-bit into RAW2 with averaging and no averaging kernel", RAW2, RG12,
         [](auto& p) { p.bayer_green_averaging = true; }, {"convert RG16 8x4 <- RG12 8x4 flags 0"}},
        {"8-bit into mono: edge demosaic, then mono", Y800, GRBG, wb,
         {"edge BGR3 8x4 <- GRBG 8x4 " + edge_neutral, "convert Y800 8x4 <- BGR3 8x4 flags 0"}},
        {"12-bit into mono: reduced first", Y800, BA12, none,
         {"convert GRBG 8x4 <- BA12 8x4 flags 0", "edge BGR3 8x4 <- GRBG 8x4 " + edge_neutral,
          "convert Y800 8x4 <- BGR3 8x4 flags 0"}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(run_case(c.dst, c.src, c.change), c.expected) << c.what;
}

// When averaging is refused, raw_copy must still deliver the mosaic instead of failing or leaving
// the destination empty. White balance is off, so the bytes have to match the source exactly.
TEST_F(Paths, GreenAveragingWithoutItsKernelCopiesTheMosaic)
{
    params.bayer_green_averaging = true;
    owned_image src{BA81, 2, 2, 40};
    // Starts from other values than the source, so equal bytes can only come from the copy.
    owned_image dst{RAW1, 2, 2, 0};
    ASSERT_TRUE(run(dst, src));
    EXPECT_EQ(dst.bytes, src.bytes);
    // The same through the 16-bit path, where each sample takes two bytes.
    owned_image src16{BG16, 2, 2, 40};
    owned_image dst16{RAW2, 2, 2, 0};
    ASSERT_TRUE(run(dst16, src16));
    EXPECT_EQ(dst16.bytes, src16.bytes);
}

// PWL into float Bayer and into colour.
TEST_F(Paths, PwlIntoColour)
{
    // Builds an adjustment for a given gain, so that the same route can be run with and without
    // one.
    auto const tonemapped = [](float gain) {
        return adjust{[gain](auto& p) {
            p.tonemapping.enable = true, p.tonemapping.auto_factors = false, p.pwl_gain_db = gain;
        }};
    };
    // Four steps: decode to float, tonemap in float, reduce to 8 bits, demosaic. The reduction
    // logs gain 0, and no second tonemapping line appears for the RGGB mosaic.
    lines const with_tonemapping{"convert+params RGf0 8x4 <- PWL2 8x4 wb 0 1/1/1/1 map none", "tonemapping RGf0 8x4",
                                 "pwl8 RGGB 8x4 <- RGf0 8x4 gain 0", "edge BGR4 8x4 <- RGGB 8x4 " + edge_neutral};
    EXPECT_EQ(run_case(BGR4, PWL2, tonemapped(0.f)), with_tonemapping);
    EXPECT_EQ(run_case(BGR4, PWL2, tonemapped(40.f)), with_tonemapping); // the gain does not apply
    // Without tonemapping the map carries gain and white balance; white balance is not applied again.
    EXPECT_EQ(run_case(BGR4, PWL1, [](auto& p) { p.whitebalance.enabled = true, p.pwl_gain_db = -3.f; }),
              (lines{"convert+params RGGB 8x4 <- PWL1 8x4 wb 1 1/1/1/1 map set",
                     "edge BGR4 8x4 <- RGGB 8x4 " + edge_neutral}));
    // Float output is a single decode. The gain of 9 leaves no trace, as no map is set, and the
    // last white balance gain of 5 is limited to 4.
    EXPECT_EQ(run_case(RGf0, PWL3, [](auto& p) { p.whitebalance = {true, {2.f, 1.f, 1.f, 5.f}}, p.pwl_gain_db = 9.f; }),
              lines{"convert+params RGf0 8x4 <- PWL3 8x4 wb 1 2/1/1/4 map none"});
}

TEST_F(Paths, PwlStopsAtItsFirstMissingConversion)
{
    // Runs both routes, because each begins with a different conversion: into RGGB without
    // tonemapping, into RGf0 with it.
    for (bool tonemap : {false, true}) {
        params.tonemapping.enable = tonemap;
        // A gain that is not a number goes through the gain limiting and the map update before the
        // refused conversion is reached.
        params.pwl_gain_db = std::numeric_limits<float>::quiet_NaN();
        // One entry per route, and the pass with the other setting does not need it.
        refused() = {"RGGB <= PWL2", "RGf0 <= PWL2"};
        owned_image src{PWL2, 8, 4};
        owned_image dst{BGR4, 8, 4, 9};
        auto const before = dst.bytes;
        EXPECT_FALSE(run(dst, src));
        EXPECT_EQ(dst.bytes, before);
        // The refused conversion is the first kernel of either route, so nothing may have run
        // before it.
        EXPECT_TRUE(fake_log().take().empty());
    }
}

// In-place adjustment (the unary path list).
TEST_F(Paths, UnaryRoutes)
{
    // One image serves as source and destination, so a row has a single code.
    struct unary_case {
        char const* what;
        img::fourcc code;
        adjust change;
        lines expected;
    };
    // Common start of the expected lines for rows that differ in the adjustment values alone.
    std::string const matrix = "matrix BGR3 8x4 <- BA81 8x4 ";
    // Neutral 8- and 16-bit Bayer needs just the in-place white balance. Other settings send the
    // image through colour or YUV and back into its own format, which is why the last line of
    // those rows writes the code the row began with. Brightness 64 is passed on as 64/256 = 0.25
    // and contrast 32 as 0.125. Where white balance is combined with another adjustment it runs on
    // the mosaic, and the demosaic that follows logs it as off.
    std::vector<unary_case> const cases{
        {"8-bit, neutral with white balance: in place", BA81, [](auto& p) { p.whitebalance.enabled = true; },
         {"whitebalance BA81 8x4 wb 1 1/1/1/1"}},
        {"8-bit, pixel fix: the full route", BA81, [](auto& p) { p.q417_pixelfix = true; },
         {"edge BGR3 8x4 <- BA81 8x4 " + edge_neutral, "convert BA81 8x4 <- BGR3 8x4 flags 0"}},
        {"8-bit, 2x2 smoothing: the full route", GBRG, [](auto& p) { p.smooth_2x2 = true; },
         {"edge BGR3 8x4 <- GBRG 8x4 " + edge_neutral, "convert GBRG 8x4 <- BGR3 8x4 flags 0"}},
        {"8-bit, green averaging without its kernel: the full route on the image", BA81,
         [](auto& p) { p.bayer_green_averaging = true, p.whitebalance.enabled = true; },
         {"whitebalance BA81 8x4 wb 1 1/1/1/1", "edge BGR3 8x4 <- BA81 8x4 " + edge_neutral,
          "convert BA81 8x4 <- BGR3 8x4 flags 0"}},
        {"8-bit, sharpening: YU8p with sharpening", BA81, [](auto& p) { p.sharpness = 1, p.gamma = 2.f; },
         {"matrix YU8p 8x4 <- BA81 8x4 " + matrix_neutral, "sharpen YU8p 8x4 <- YU8p 8x4",
          "convert BA81 8x4 <- YU8p 8x4 flags 0"}},
        {"8-bit, gamma: YU8p", BA81, [](auto& p) { p.gamma = 2.f, p.hue = 0.5f; },
         {"matrix YU8p 8x4 <- BA81 8x4 sat 1 hue 0.5 b 0 c 0 cm 0 wb 0 1/1/1/1",
          "convert BA81 8x4 <- YU8p 8x4 flags 0"}},
        {"8-bit, colour adjustment: BGR3", BA81, [](auto& p) { p.brightness = 64; },
         {matrix + "sat 1 hue 0 b 0.25 c 0 cm 0 wb 0 1/1/1/1", "convert BA81 8x4 <- BGR3 8x4 flags 0"}},
        {"8-bit, colour matrix with matrix demosaic", BA81,
         [](auto& p) { p.color_matrix_enable = true, p.use_matrix_demosaic = true; },
         {matrix + "sat 1 hue 0 b 0 c 0 cm 1 wb 0 1/1/1/1", "convert BA81 8x4 <- BGR3 8x4 flags 0"}},
        {"8-bit, white balance once, then off", BA81,
         [](auto& p) { p.whitebalance.enabled = true, p.contrast = 32; },
         {"whitebalance BA81 8x4 wb 1 1/1/1/1", matrix + "sat 1 hue 0 b 0 c 0.125 cm 0 wb 0 1/1/1/1",
          "convert BA81 8x4 <- BGR3 8x4 flags 0"}},
        {"16-bit, neutral: in place", BG16, [](auto& p) { p.whitebalance.enabled = true; },
         {"whitebalance BG16 8x4 wb 1 1/1/1/1"}},
        {"12-bit, neutral: through RGB6", BG12, none,
         {"convert BG16 8x4 <- BG12 8x4 flags 0", "matrix RGB6 8x4 <- BG16 8x4 " + matrix_neutral,
          "convert BG12 8x4 <- RGB6 8x4 flags 0"}},
        {"mono, sharpening on a copy", Y800, [](auto& p) { p.sharpness = 1; },
         {"y_params Y800 8x4", "sharpen Y800 8x4 <- Y800 8x4"}},
        {"packed mono through Y16", Y10p, none,
         {"convert Y16  8x4 <- Y10p 8x4 flags 0", "y_params Y16  8x4", "convert Y10p 8x4 <- Y16  8x4 flags 0"}},
        {"packed YUV through YU8p", YUY2, [](auto& p) { p.hue = 0.25f; },
         {"convert YU8p 8x4 <- YUY2 8x4 flags 0", "uv_params YU8p 8x4", "y_params YU8p 8x4",
          "convert YUY2 8x4 <- YU8p 8x4 flags 0"}},
    };
    for (auto const& c : cases) {
        auto p = params;
        c.change(p);
        owned_image image{c.code, 8, 4};
        // The overload without a destination selects the in-place paths.
        EXPECT_TRUE(img_pipe::transform_pipe(object, image.desc, p, results)) << c.what;
        EXPECT_EQ(fake_log().take(), c.expected) << c.what;
    }
}

// An in-place path does its work in scratch and converts back at the end. If that last conversion
// is refused, the caller must find the image unchanged, not half processed.
TEST_F(Paths, UnaryPathWritesTheImageOnlyInItsLastConversion)
{
    struct last_case {
        img::fourcc code;
        adjust change;
        std::string refuse;
    };
    // Each row refuses the conversion back into the image's own code, so all earlier steps succeed
    // first. None of the rows asks for white balance, which may work on the image directly.
    std::vector<last_case> const cases{
        {BA81, [](auto& p) { p.q417_pixelfix = true; }, "BA81 <- BGR3"},
        {BA81, [](auto& p) { p.gamma = 2.f; }, "BA81 <- YU8p"},
        {BG12, none, "BG12 <- RGB6"},
        {Y12p, [](auto& p) { p.sharpness = 1; }, "Y12p <- Y16 "},
        {Y411, none, "Y411 <- YU8p"},
    };
    for (auto const& c : cases) {
        auto p = params;
        c.change(p);
        // Replaces the list with the single pair of this row.
        refused() = {c.refuse};
        owned_image image{c.code, 8, 4, 3};
        auto const before = image.bytes;
        EXPECT_FALSE(img_pipe::transform_pipe(object, image.desc, p, results)) << c.refuse;
        EXPECT_EQ(image.bytes, before) << c.refuse;
        // The steps before the refused one have logged their lines, which are discarded here.
        fake_log().take();
    }
}

// Polarization.
TEST_F(Paths, PolarizationVisualisation)
{
    struct vis_case {
        img::fourcc src;
        int mode;
        lines expected;
    };
    // The source is 16 x 8 and each derived plane 8 x 4, as one 2 x 2 group of samples makes one
    // output pixel. Mono sources end in a plain conversion to BGR4. Colour sources end in a matrix
    // demosaic, because their reduced plane is still a Bayer mosaic. Mode -3 is expected to give
    // the same steps as mode 1.
    std::vector<vis_case> const cases{
        {P180, -3, {"convert ADp1 8x4 <- P180 16x8 flags 0", "convert BGR4 8x4 <- Y800 8x4 flags 0"}},
        {P180, 1, {"convert ADp1 8x4 <- P180 16x8 flags 0", "convert BGR4 8x4 <- Y800 8x4 flags 0"}},
        {P180, 2, {"visualise ADI1 8x4 <- P180 16x8 mode 2", "convert BGR4 8x4 <- HSV4 8x4 flags 0"}},
        {P180, 3, {"visualise Y800 8x4 <- P180 16x8 mode 3", "convert BGR4 8x4 <- Y800 8x4 flags 0"}},
        {P180, 4,
         {"convert ADI1 8x4 <- P180 16x8 flags 0", "visualise Y800 8x4 <- ADI1 8x4 mode 4",
          "convert BGR4 8x4 <- Y800 8x4 flags 0"}},
        {P180, 7, {"convert ADI1 8x4 <- P180 16x8 flags 0", "convert BGR4 8x4 <- HSV4 8x4 flags 0"}},
        {P280, 0, {"convert ADp1 8x4 <- P280 16x8 flags 0", "matrix BGR4 8x4 <- BA81 8x4 " + matrix_neutral}},
        {P280, 3, {"visualise Y800 8x4 <- P280 16x8 mode 3", "matrix BGR4 8x4 <- BA81 8x4 " + matrix_neutral}},
        {P280, 4,
         {"convert ADI1 8x4 <- P180 16x8 flags 0", "visualise Y800 8x4 <- ADI1 8x4 mode 4",
          "matrix BGR4 8x4 <- BA81 8x4 " + matrix_neutral}},
    };
    for (auto const& c : cases) {
        auto p = params;
        // The mode is the only setting that changes, so a difference between rows with the same
        // source comes from it.
        p.polarization_mode = c.mode;
        owned_image src{c.src, 16, 8};
        owned_image dst{BGR4, 8, 4};
        EXPECT_TRUE(img_pipe::transform_pipe(object, dst.desc, src.desc, p, results)) << c.mode;
        EXPECT_EQ(fake_log().take(), c.expected) << name_of(c.src) << " " << c.mode;
    }
}

// For a colour source this mode produces a text instead of a picture, so the result is compared
// with the same text drawn directly.
TEST_F(Paths, ColourPolarizationModeFiveDrawsANotice)
{
    params.polarization_mode = 5;
    owned_image src{P280, 128, 96};
    owned_image dst{BGR4, 64, 48, 1};
    // Starts with the same bytes as the destination, since the text covers only a part of the
    // image.
    owned_image expected{BGR4, 64, 48, 1};
    img_lib::overlay::render_text(expected.desc, {-1, -1}, 3, "Not intended for Color cameras",
                                  {0xFFFFFFFF, 0xFF0000FF});
    ASSERT_TRUE(run(dst, src));
    EXPECT_EQ(dst.bytes, expected.bytes);
    // Guards against both images being left untouched, in which case the comparison above would
    // pass as well.
    EXPECT_NE(dst.bytes, owned_image(BGR4, 64, 48, 1).bytes);
    EXPECT_EQ(dst.bytes[0], 1); // outside the box
    // The notice is drawn without any kernel from the table.
    EXPECT_TRUE(fake_log().take().empty());
}

// Covers outputs that keep all samples (raw) and outputs that have one value per 2 x 2 group.
TEST_F(Paths, PolarizationRawAndReducedOutputs)
{
    struct pol_case {
        img::fourcc dst;
        img::fourcc src;
        lines expected;
    };
    // The two colour planes of a polarization image each get a matrix demosaic, so this line
    // occurs twice in a row of the table.
    std::string const matrix_rgb6 = "matrix RGB6 8x4 <- BG16 8x4 " + matrix_neutral;
    std::string const matrix_bgr4 = "matrix BGR4 8x4 <- BA81 8x4 " + matrix_neutral;
    // Packed 12-bit sources are read as packed mono of the same layout and unpacked to Y16 first,
    // then viewed as a 16-bit polarization image. Accumulated colour outputs reduce the source to
    // planes, demosaic the two Bayer ones and hand them to the accumulation together with a mono
    // plane.
    std::vector<pol_case> const cases{
        {RAW2, P1Cp, {"convert RAW2 16x8 <- Y12p 16x8 flags 0"}},
        {RAW2, P2CP, {"convert RAW2 16x8 <- Y12P 16x8 flags 0"}},
        {PPM2, P1CP, {"convert Y16  16x8 <- Y12P 16x8 flags 0", "convert PPM2 8x4 <- P116 16x8 flags 0"}},
        {ADI1, P180, {"convert ADI1 8x4 <- P180 16x8 flags 0"}},
        {ADC1, P280,
         {"convert ADp1 8x4 <- P280 16x8 flags 0", matrix_bgr4, matrix_bgr4,
          "accumulate ADC1 8x4 <- Y800 8x4, BGR4 8x4, BGR4 8x4"}},
        {ADC2, P2Cp,
         {"convert Y16  16x8 <- Y12p 16x8 flags 0", "convert ADp2 8x4 <- P216 16x8 flags 0", matrix_rgb6, matrix_rgb6,
          "accumulate ADC2 8x4 <- Y16  8x4, RGB6 8x4, RGB6 8x4"}},
    };
    for (auto const& c : cases) {
        // Raw outputs have the size of the source, 16 x 8; the others have half of it in each
        // direction.
        bool const raw = c.dst == RAW1 || c.dst == RAW2;
        owned_image src{c.src, 16, 8};
        owned_image dst{c.dst, raw ? 16 : 8, raw ? 8 : 4};
        EXPECT_TRUE(run(dst, src)) << name_of(c.dst) << " <- " << name_of(c.src);
        EXPECT_EQ(fake_log().take(), c.expected) << name_of(c.dst) << " <- " << name_of(c.src);
    }
}

TEST_F(Paths, PolarizationRawCopyTakesTheShorterLength)
{
    owned_image src{P180, 16, 8, 1};
    // Half the source's height, the same height, and one and a half times as much: the copy is
    // limited by the destination, by neither, and by the source.
    for (int dst_height : {4, 8, 12}) {
        owned_image dst{RAW1, 16, dst_height, 200};
        ASSERT_TRUE(run(dst, src));
        // The common length; just this many bytes may be written.
        auto const n = std::min(dst.bytes.size(), src.bytes.size());
        EXPECT_TRUE(std::equal(dst.bytes.begin(), dst.bytes.begin() + std::ptrdiff_t(n), src.bytes.begin()));
        if (dst.bytes.size() > n) {
            // Reached for the tallest destination alone. With n = 128 the expected value is 328
            // modulo 256, which is 72, the byte the image was created with.
            EXPECT_EQ(dst.bytes[n], std::uint8_t(200 + n)); // the rest as it was
        }
    }
}

// Each output pixel stands for a 2 x 2 group, so the source must have even sides and the
// destination exactly half of each.
TEST_F(Paths, PolarizationOutputsNeedHalfAnEvenSource)
{
    struct size_case {
        img::fourcc dst;
        img::dim dst_size;
        img::fourcc src;
        img::dim src_size;
    };
    // The rows have, in order: an odd source width, an odd source height, a destination as large
    // as the source, a destination with the full height, and a source of odd width with a tiny
    // destination.
    std::vector<size_case> const cases{
        {ADI1, {32, 32}, P180, {65, 64}}, {ADI1, {8, 4}, P180, {16, 9}}, {PPB1, {8, 4}, P280, {8, 4}},
        {BGR4, {8, 8}, P180, {16, 8}},    {BGR4, {1, 1}, P280, {3, 2}},
    };
    for (auto const& c : cases) {
        owned_image src{c.src, c.src_size.width, c.src_size.height};
        owned_image dst{c.dst, c.dst_size.width, c.dst_size.height, 5};
        auto const before = dst.bytes;
        // In this mode a colour source would be drawn on without any kernel, so the size check has
        // to come before the drawing as well.
        params.polarization_mode = 5;
        EXPECT_FALSE(run(dst, src)) << name_of(c.dst) << " " << c.src_size.width << "x" << c.src_size.height;
        EXPECT_EQ(dst.bytes, before);
        EXPECT_TRUE(fake_log().take().empty());
    }
    // The support queries stay size-free.
    EXPECT_TRUE(img_pipe::get_transform_support_info(ADI1, P180).valid);
    // A colour source into BGR4 reports group 7; the size table at the end of these tests shows
    // group 8 for a mono one.
    EXPECT_TRUE(img_pipe::get_transform_support_info(BGR4, P280).param_flags[7]);
    // Not every pair has a path: a 16-bit mono polarization image cannot be asked for as BGR4.
    EXPECT_FALSE(img_pipe::get_transform_support_info(BGR4, P116).valid);
}

TEST_F(Paths, AdiPlanesAreFourOnePlaneViews)
{
    // The helper is called directly here, not through transform_pipe, so the test has to set up
    // the kernel table and the scratch memory itself.
    state().dispatch_table = std::make_unique<std::vector<func_list>>(img_pipe::functions::create_filter_dispatch_table(2));
    // Enough for the larger case: four planes of 8 x 5 samples at 2 bytes are 320 bytes.
    ASSERT_TRUE(state().scratch.allocate_backing_store(4096));
    struct planes_case {
        img::fourcc src;
        std::array<img::fourcc, 4> codes;
        int sample_bytes;
    };
    // The outer planes are mono and the two in the middle are Bayer, in 8 and in 16 bits.
    for (auto const& c : {planes_case{P280, {Y800, BA81, BA81, Y800}, 1}, planes_case{P216, {Y16, BG16, BG16, Y16}, 2}}) {
        // Gives the memory of the previous case back before the next allocation.
        state().scratch.reset();
        // The height of 10 makes planes of 5 rows, so plane offsets are checked for an odd number
        // of rows too.
        owned_image src{c.src, 16, 10};
        auto const planes = img_pipe::impl::transform_helper::transform_polarization_bayerXX_to_ADI_planes(state(), src.desc);
        auto const* base = planes[0].planes[0].data;
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(planes[i].fourcc, c.codes[i]);
            EXPECT_EQ(planes[i].dim, (img::dim{8, 5}));
            EXPECT_EQ(planes[i].planes[0].pitch, 8 * c.sample_bytes);
            EXPECT_EQ(planes[i].buffer_length, 5 * 8 * c.sample_bytes);
            // The planes follow each other without gaps: 5 x 8 = 40 bytes apart for 8-bit samples
            // and 80 for 16-bit ones.
            EXPECT_EQ(planes[i].planes[0].data, base + std::ptrdiff_t(i) * 5 * 8 * c.sample_bytes);
            // Each view has to be a complete one-plane image, or a demosaic kernel would see
            // planes that are not its own.
            EXPECT_EQ(planes[i].planes[1].data, nullptr);
        }
    }
}

// Info functions: adjustment groups and scratch bytes (pieces rounded to 32 bytes).
TEST(PathInfo, FlagsAndScratchSizes)
{
    using namespace img_pipe::impl;
    // The expected flag sets, by group index. Entries not listed are false.
    constexpr std::array<bool, 10> none_set{};
    constexpr std::array<bool, 10> adjusting{true, true, true, true, true, true, true, false, false, false};
    constexpr std::array<bool, 10> raw_only{false, true};
    constexpr std::array<bool, 10> mono{false, false, false, true, true, true, true};
    constexpr std::array<bool, 10> yuv{false, false, true, true, true, true, true};
    // Takes the flags by value, so setting one more group leaves the shared constant unchanged.
    auto with = [](std::array<bool, 10> f, std::size_t i) { return f[i] = true, f; };
    auto t = [](img::fourcc code, int w, int h) { return img::make_img_type(code, {w, h}); };
    // The expected sizes are written as sums of the pieces, so a wrong one can be traced to its
    // buffer. In the row with odd sizes, BGR3 at 3 x 3 takes 27 bytes, which is rounded up to 32.
    struct info_case {
        char const* what;
        transform_info info;
        std::array<bool, 10> flags;
        std::uint64_t scratch;
    };
    // 64 x 64 unless said otherwise: w·h = 4096; TM of an image is 2·w·bits/8.
    std::vector<info_case> const cases{
        {"by8 to colour", transform_by8_to_bgr_info(t(BGR3, 64, 64), t(BA81, 64, 64)), adjusting, 384 + 6 * 4096 + 4096},
        {"deeper Bayer to RGB6", transform_by10or12or16_to_bgra64_info(t(RGB6, 64, 64), t(BG10, 64, 64)), adjusting,
         1024 + 12 * 4096},
        {"deeper Bayer to BGR4", transform_by10or12or16_to_bgra32_info(t(BGR4, 64, 64), t(BG12, 64, 64)), adjusting,
         512 + 7 * 4096 + 8192},
        {"PWL to BGR4", transform_pwl_bayer_to_x_info(t(BGR4, 64, 64), t(PWL2, 64, 64)), with(adjusting, 9),
         512 + 11 * 4096 + img_pipe::calc_scratch_image_size(PWL2, {64, 64})},
        {"raw 10 to 16", transform_fcc10or12_to_fcc8or16_info(t(BG16, 64, 64), t(BG10, 64, 64)), raw_only, 0},
        {"raw 8", transform_by8_to_raw8_info(t(RAW1, 64, 64), t(BA81, 64, 64)), raw_only, 0},
        {"raw 16", transform_by16_to_raw16_info(t(RAW2, 64, 64), t(BG16, 64, 64)), raw_only, 0},
        {"PWL to float", transform_pwl_bayer_to_float_image_info(t(RGf0, 64, 64), t(PWL1, 64, 64)), raw_only, 0},
        {"raw 1x to RAW2", transform_by1x_to_raw16_info(t(RAW2, 64, 64), t(BG12, 64, 64)), raw_only, 8192},
        {"Bayer 8 to mono", transform_Bayer8_to_MONO8_info(t(Y800, 64, 64), t(BA81, 64, 64)), none_set, 3 * 4096},
        {"Bayer XX to mono", transform_BayerXX_to_MONO8_info(t(Y800, 64, 64), t(BG16, 64, 64)), none_set, 4 * 4096},
        {"odd sizes round each piece", transform_Bayer8_to_MONO8_info(t(Y800, 3, 3), t(BA81, 3, 3)), none_set, 32},
        {"unary by8", transform_unary_by8_info(t(BA81, 64, 64)), adjusting, 128 + 4096 + 9 * 4096},
        {"unary by1x", transform_unary_by1X_via_bgra64_info(t(BG12, 64, 64)), adjusting, 256 + 22 * 4096},
        {"unary mono", transform_unary_Mono8or16_info(t(Y800, 64, 64)), mono, 9408 + 4096},
        {"unary packed mono", transform_unary_Mono10or12_info(t(Y10p, 64, 64)), mono,
         img_pipe::impl::round_scratch_piece(img_filter::filter::q417_pixelfix::get_scratch_space_size(
             img::img_type{Y16, {64, 64}, 8192})) +
             4 * 4096},
        {"unary packed YUV", transform_unary_YCbCr411_info(t(YUY2, 64, 64)), yuv, 256 + 6 * 4096},
        {"P180 into BGR4", transform_polarization_img_to_XX_info(t(BGR4, 32, 32), t(P180, 64, 64)), with(none_set, 8),
         5 * 1024},
        {"P280 into BGR4", transform_polarization_img_to_XX_info(t(BGR4, 32, 32), t(P280, 64, 64)), with(none_set, 7),
         20 * 1024},
        {"P116 into BGR4: no path", transform_polarization_img_to_XX_info(t(BGR4, 32, 32), t(P116, 64, 64)), none_set, 0},
        {"P2Cp into ADC2", transform_polarization_img_to_XX_info(t(ADC2, 32, 32), t(P2Cp, 64, 64)), none_set,
         2 * 4096 + 24 * 1024},
        {"P280 into ADC1", transform_polarization_img_to_XX_info(t(ADC1, 32, 32), t(P280, 64, 64)), none_set, 12 * 1024},
        {"P180 into PPM1", transform_polarization_img_to_XX_info(t(PPM1, 32, 32), t(P180, 64, 64)), none_set, 0},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.info.param_flags, c.flags) << c.what;
        // An exact comparison, since too small a figure makes a path fail at run time and too
        // large a one wastes memory unnoticed.
        EXPECT_EQ(c.info.scratch_size, c.scratch) << c.what;
    }
    // A pair without a path is reported by an empty function pointer, with no flags and no
    // scratch.
    EXPECT_EQ(transform_polarization_img_to_XX_info(t(BGR4, 32, 32), t(P116, 64, 64)).binary_fn, nullptr);
    EXPECT_NE(transform_unary_by8_info(t(BA81, 8, 4)).unary_fn, nullptr);
    // An in-place path fills the unary pointer alone, which is how the two kinds are told apart.
    EXPECT_EQ(transform_unary_by8_info(t(BA81, 8, 4)).binary_fn, nullptr);
    // 64-bit products.
    EXPECT_EQ(transform_BayerXX_to_MONO8_info(t(Y800, 50000, 50000), t(BG16, 50000, 50000)).scratch_size,
              10'000'000'000u);
}

TEST(PathInfo, PackedBayerCodes)
{
    using namespace img::fourcc_groups;
    using img_pipe::impl::transform_helper::is_bayer_packed_trans_fcc;
    // Counts matches instead of checking each code, so the total also pins the size of the groups.
    int packed = 0;
    for (auto const& group : {B10, B10p, B10P, B12, B12p, B12P, B12D})
        for (auto code : group)
            packed += is_bayer_packed_trans_fcc(code) ? 1 : 0;
    // Seven groups of four patterns each, all of them recognised.
    EXPECT_EQ(packed, 28);
    // Bayer codes of 8 and 16 bits need no unpacking. The last two are packed but not Bayer codes,
    // so they must not be taken for a mosaic to unpack.
    for (auto code : {BG16, GB16, BA16, RG16, BA81, Y12p, P1CP})
        EXPECT_FALSE(is_bayer_packed_trans_fcc(code)) << name_of(code);
}

} // namespace
