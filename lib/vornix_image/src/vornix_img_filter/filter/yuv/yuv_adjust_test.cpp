// Y and UV adjustments: each variant (reference, portable, NEON) against a model of its own rule on
// random images of odd widths in every layout, the value list, neutral and non-finite parameters
// leaving the planes unwritten, and the dispatch taking the portable kernels below 16 pixels.

#include "vornix_img_filter/dll_export/kernel_sets.h"
#include "vornix_img_filter/filter/tools/yuv_factors.h"
#include "vornix_img_filter/filter/yuv/yuv_adjust.h"
#include "vornix_img_filter/test_kit/kernel_test_kit.h"
#include "vornix_img_pipe/dispatch_functions.h"
#include "vornix_img_pipe/dispatch_table.h"
#include "vornix_img_pipe/transform_state.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using img::fourcc;
using img_filter::filter::filter_params;
using namespace img_filter::test_kit;
namespace f = img_filter::filter;
using img_filter::dispatch::filter_kernel;
using getter = filter_kernel (*)(img::img_type const&);

// Selects which arithmetic the models below follow. The reference works in floats and rounds,
// while portable and NEON share truncated fixed-point factors and part ways only in how they shift
// the chroma products.
enum class variant { reference, portable, neon };

char const* name(variant v) { return v == variant::reference ? "reference" : v == variant::portable ? "portable" : "NEON"; }

// --- The rules, per sample ----------------------------------------------------------------------------

int round_clamp(float v, int range) { return int(std::clamp(std::round(v), 0.f, float(range))); }
// Divides by 2^bits rounding toward minus infinity, as the arithmetic shift of the NEON kernel
// does. For v = -33 and bits = 5 it gives -((33 + 31) >> 5) = -2, where -33 / 32 would give -1.
int floor_shift(int v, int bits) { return v >= 0 ? v >> bits : -((-v + (1 << bits) - 1) >> bits); }

// Expected luma of one sample. `range` is 255 or 65535 and also chooses the offset scale, so no
// other value may be passed. The factors are not tested for being finite here, so callers pass
// finite, non-neutral parameters only.
int y_rule(variant which, int range, filter_params const& p, int Y)
{
    auto const k = img_filter::tools::calc_y_factors(p.brightness, p.contrast);
    if (which == variant::reference)
        return round_clamp(std::fma(k.gain, float(Y), k.offset * float(range)), range);
    int const gi = int(std::trunc(k.gain * 64.f));
    int const oi = int(std::trunc(k.offset * (range == 255 ? 256.f : 65536.f)));
    // With gain 1 and offset 0.5, gi is 64 and oi is 128 for 8 bits, so Y = 100 gives 128 + 6400 /
    // 64 = 228. The clamp comes last because the sum may leave the range on either side. At 16
    // bits 192 x 65535 still fits an int.
    return std::clamp(oi + gi * Y / 64, 0, range);
}

struct uv {
    int u, v;
};

// Expected U and V of one pixel. Both results come from the same pair of inputs with k0 and k1
// exchanged, so the caller must read U and V before it writes either.
uv uv_rule(variant which, int range, filter_params const& p, int U, int V)
{
    bool const bits8 = range == 255;
    // Must stay equal to max_fixed_saturation of the kernels, otherwise the cases above that limit
    // would be compared against other factors.
    float const saturation = which == variant::reference ? p.saturation : std::clamp(p.saturation, 0.f, 3.99999f);
    auto const k = img_filter::tools::calc_uv_factors(saturation, p.hue);
    if (which == variant::reference) {
        float const c = k.offset * float(range);
        // The comparison with the kernel is exact, so the nesting is part of the rule: U is added
        // to the offset first, then V, and each fma rounds once.
        return {round_clamp(std::fma(k.k1, float(V), std::fma(k.k0, float(U), c)), range),
                round_clamp(std::fma(k.k0, float(V), std::fma(k.k1, float(U), c)), range)};
    }
    int const scale = bits8 ? 32 : 64, bits = bits8 ? 5 : 6;
    auto fixed = [&](float x) {
        int const v = int(std::trunc(x * float(scale)));
        // A factor of 3.99999 becomes 127.9997 and truncates to 127, while one of -5 gives -160
        // and is held at -128. The 16-bit factors are not limited, as their products are formed in
        // 32-bit lanes.
        return bits8 ? std::clamp(v, -128, 127) : v;
    };
    int const k0 = fixed(k.k0), k1 = fixed(k.k1), ci = int(std::trunc(k.offset * (bits8 ? 256.f : 65536.f)));
    if (which == variant::portable) // the whole sum divided, truncating toward zero
        return {std::clamp(ci + (k0 * U + k1 * V) / scale, 0, range), std::clamp(ci + (k1 * U + k0 * V) / scale, 0, range)};
    // Flooring each product by itself differs from dividing the sum: products of -1 and -1 give -1
    // + -1 = -2 here, but -2 / 32 = 0 in the portable rule.
    return {std::clamp(ci + floor_shift(k0 * U, bits) + floor_shift(k1 * V, bits), 0, range),
            std::clamp(ci + floor_shift(k1 * U, bits) + floor_shift(k0 * V, bits), 0, range)};
}

// --- Images ----------------------------------------------------------------------------------------------

bool wide(fourcc code) { return code == fourcc::Y16 || code == fourcc::YUGp; }
// Puts a 16-bit sample together from its bytes, low byte first, so it also works where the
// layout's offset leaves samples at odd addresses.
int get(test_image const& im, int plane, int row, int x)
{
    auto const* p = im.row(row, plane);
    return wide(im.code()) ? p[2 * x] | p[2 * x + 1] << 8 : p[x];
}
// Stores in the byte order that get() reads. The value must already be clamped to the format's
// range, since higher bits are dropped.
void set(test_image& im, int plane, int row, int x, int v)
{
    auto* p = im.row(row, plane);
    if (wide(im.code()))
        p[2 * x] = std::uint8_t(v & 0xFF), p[2 * x + 1] = std::uint8_t(v >> 8);
    else
        p[x] = std::uint8_t(v);
}

// Changes plane 0 only. As same_pixels compares every plane, a luma kernel that touches chroma
// fails against this model too.
void y_model(variant which, test_image& im, filter_params const& p)
{
    int const range = wide(im.code()) ? 65535 : 255;
    for (int row = 0; row < im.size().height; ++row)
        for (int x = 0; x < im.size().width; ++x)
            set(im, 0, row, x, y_rule(which, range, p, get(im, 0, row, x)));
}

// Walks the U and V planes with the image's own width and height, which needs formats with one
// chroma sample per pixel, as the two formats tested here are.
void uv_model(variant which, test_image& im, filter_params const& p)
{
    int const range = wide(im.code()) ? 65535 : 255;
    for (int row = 0; row < im.size().height; ++row)
        for (int x = 0; x < im.size().width; ++x) {
            auto const r = uv_rule(which, range, p, get(im, 1, row, x), get(im, 2, row, x));
            set(im, 1, row, x, r.u), set(im, 2, row, x, r.v);
        }
}

// Ties a rule to the getters that should obey it. min_width is the smallest width at which both
// getters give a kernel, so tests that call the result directly must not go below it.
struct variant_getters {
    variant which;
    getter y, uv;
    int min_width;
};

std::vector<variant_getters> variants()
{
    std::vector<variant_getters> list{{variant::reference, f::get_apply_y_params_ref, f::get_apply_uv_params_ref, 1},
                                      {variant::portable, f::get_apply_y_params_c, f::get_apply_uv_params_c, 1}};
#if defined(QV9_HAVE_NEON)
    list.push_back({variant::neon, f::get_apply_y_params_neon, f::get_apply_uv_params_neon, 16});
#endif
    return list;
}

// Sets the luma pair and leaves saturation and hue at their defaults, which neither the luma
// kernels nor y_rule read.
filter_params y_params(float brightness, float contrast)
{
    filter_params p;
    p.brightness = brightness, p.contrast = contrast;
    return p;
}
filter_params uv_params(float saturation, float hue)
{
    filter_params p;
    p.saturation = saturation, p.hue = hue;
    return p;
}

// Runs the getter's kernel in place on every layout of a random image and compares with the model.
void check_adjustment(getter get, fourcc code, img::dim size, filter_params const& p,
                      void (*model)(variant, test_image&, filter_params const&), variant which)
{
    // A failed ASSERT leaves this helper only, not the test that called it, which is why the
    // callers ask HasFailure afterwards.
    auto const kernel = get(img::make_img_type(code, size));
    ASSERT_NE(kernel, nullptr) << fourcc_text(code) << " " << size.width;
    test_image original(code, size);
    // The seed depends on the size alone (16 x 1 gives 497), so a failure repeats and every
    // variant sees the same samples for a given format and size.
    original.fill_random(std::uint32_t(size.width * 31 + size.height));
    test_image expected(code, size);
    expected.copy_pixels_from(original);
    model(which, expected, p);
    for (auto const& layout : standard_layouts()) {
        // The kernel overwrites its input, so each layout needs a new image filled from the
        // untouched original.
        test_image image(code, size, layout);
        image.copy_pixels_from(original);
        kernel(image.desc(), p);
        EXPECT_TRUE(same_pixels(expected, image)) << layout.to_string();
        EXPECT_EQ(image.damaged_canary(), "");
    }
}

// Covers each remainder a row can leave after groups of 8 or 4. A minimum of 1 gives widths 1 to
// 40 and a minimum of 16 gives 16 to 40, at heights 1 to 3. The long row of 333 leaves 5 samples
// after groups of 8 and 1 after groups of 4.
std::vector<img::dim> sizes_from(int min_width)
{
    std::vector<img::dim> sizes;
    for (int h = 1; h <= 3; ++h)
        for (int w = min_width; w <= std::max(40, min_width + 24); ++w)
            sizes.push_back({w, h});
    sizes.push_back({333, 5});
    return sizes;
}

TEST(YAdjustment, EveryVariantFollowsItsRule)
{
    // Contrast 2 takes gain x Y to 192 x 255, beyond int16; negative contrast, brightness both ways.
    filter_params const params[] = {y_params(0.5f, 0.f), y_params(0.f, 2.f), y_params(1.f, 2.f), y_params(-0.3f, -1.2f),
                                    y_params(0.2f, 0.7f), y_params(-1.f, -2.f)};
    for (auto const& v : variants())
        for (fourcc const code : {fourcc::Y800, fourcc::YU8p, fourcc::Y16, fourcc::YUGp})
            for (auto const& p : params)
                for (auto const size : sizes_from(v.min_width)) {
                    SCOPED_TRACE(testing::Message() << name(v.which) << " " << fourcc_text(code) << " brightness "
                                                    << p.brightness << " contrast " << p.contrast);
                    check_adjustment(v.y, code, size, p, y_model, v.which);
                    // Stops at the first failing case, as a broken kernel would otherwise report
                    // nearly every size and layout.
                    if (testing::Test::HasFailure())
                        return;
                }
}

TEST(UvAdjustment, EveryVariantFollowsItsRule)
{
    // The saturations lie at zero, between, on the fixed-point limit and above it. At 5 the
    // reference uses the full value while the other two variants use the limit.
    filter_params const params[] = {uv_params(0.f, 0.f), uv_params(1.f, 0.5f), uv_params(1.7f, 0.3f), uv_params(0.6f, -0.8f),
                                    uv_params(5.f, 0.1f), uv_params(3.99999f, 1.f), uv_params(2.f, -0.25f)};
    for (auto const& v : variants())
        for (fourcc const code : {fourcc::YU8p, fourcc::YUGp})
            for (auto const& p : params)
                for (auto const size : sizes_from(v.min_width)) {
                    SCOPED_TRACE(testing::Message() << name(v.which) << " " << fourcc_text(code) << " saturation "
                                                    << p.saturation << " hue " << p.hue);
                    check_adjustment(v.uv, code, size, p, uv_model, v.which);
                    if (testing::Test::HasFailure())
                        return;
                }
}

// Compares the two models and runs no kernel. It holds for the kernels because the test above ties
// each of them to its model exactly.
TEST(UvAdjustment, NeonLiesZeroToTwoBelowPortable)
{
    // Each product shifted on its own (floor) can only lose against the whole sum divided
    // toward zero: 0, 1 or 2 below.
    for (int range : {255, 65535})
        for (auto const& p : {uv_params(1.7f, 0.3f), uv_params(0.6f, -0.8f), uv_params(2.5f, 0.7f)}) {
            int lo = 0, hi = 0;
            // A step of 257 reaches 65535 in 255 steps, so both ranges are sampled at 256 values
            // per channel, the two ends included.
            for (int u = 0; u <= range; u += range == 255 ? 1 : 257)
                for (int v = 0; v <= range; v += range == 255 ? 1 : 257) {
                    auto const c = uv_rule(variant::portable, range, p, u, v);
                    auto const n = uv_rule(variant::neon, range, p, u, v);
                    // Both results are clamped to the same range, which can shrink their
                    // difference but never widen it.
                    lo = std::min({lo, n.u - c.u, n.v - c.v}), hi = std::max({hi, n.u - c.u, n.v - c.v});
                }
            EXPECT_GE(lo, -2) << range;
            EXPECT_LE(hi, 0) << range;
        }
}

// The value list: an 8-bit sample before and after, for each variant.
struct adjust_value {
    char const* what;
    filter_params params;
    bool chroma;
    // Luma cases leave before_v and the second value of each result pair at 0, and these are not
    // checked.
    int before_u, before_v;     // Y in before_u for luma cases
    int after_u, after_v;       // portable and NEON
    // Kept apart because the reference rounds where the others truncate, although the cases listed
    // so far agree. Offset 0.5 shows why they can: 0.5 x 255 = 127.5 plus 100 rounds to 228, the
    // same as 128 + 100.
    int ref_after_u, ref_after_v;
};

TEST(YuvAdjustments, ValueList)
{
    adjust_value const values[] = {
        {"g 1, o 0.5: 100 -> 228", y_params(0.5f, 0.f), false, 100, 0, 228, 0, 228, 0},
        {"contrast 2: 200 -> 255", y_params(0.f, 2.f), false, 200, 0, 255, 0, 255, 0},
        {"contrast 2: 50 -> 0", y_params(0.f, 2.f), false, 50, 0, 0, 0, 0, 0},
        {"saturation 0: 128", uv_params(0.f, 0.f), true, 30, 220, 128, 128, 128, 128},
        {"hue 0.5 exchanges U and V", uv_params(1.f, 0.5f), true, 30, 220, 220, 30, 220, 30},
    };
    for (auto const& v : variants())
        for (auto const& t : values) {
            SCOPED_TRACE(std::string(name(v.which)) + ": " + t.what);
            test_image image(fourcc::YU8p, {16, 1});
            // The luma plane and the U plane both take before_u, so one image serves luma and
            // chroma cases.
            for (int x = 0; x < 16; ++x)
                image.row(0, 0)[x] = std::uint8_t(t.before_u), image.row(0, 1)[x] = std::uint8_t(t.before_u),
                image.row(0, 2)[x] = std::uint8_t(t.before_v);
            (t.chroma ? v.uv : v.y)(img::make_img_type(fourcc::YU8p, {16, 1}))(image.desc(), t.params);
            bool const ref = v.which == variant::reference;
            int const plane = t.chroma ? 1 : 0;
            // Sample 15 lies in the row's last group, which the NEON kernel computes a second time
            // from saved samples. Were it read back from the row instead, the first case would go
            // 100 -> 228 -> 255.
            EXPECT_EQ(image.row(0, plane)[15], ref ? t.ref_after_u : t.after_u);
            if (t.chroma) {
                EXPECT_EQ(image.row(0, 2)[15], ref ? t.ref_after_v : t.after_v);
            }
        }
    // A saturation above 3.99999 acts as 3.99999 in the fixed-point kernels only.
    for (auto const& v : variants()) {
        test_image a(fourcc::YU8p, {16, 2}), b(fourcc::YU8p, {16, 2});
        a.fill_random(8), b.copy_pixels_from(a);
        auto const kernel = v.uv(img::make_img_type(fourcc::YU8p, {16, 2}));
        kernel(a.desc(), uv_params(7.f, 0.2f));
        kernel(b.desc(), uv_params(3.99999f, 0.2f));
        // Checks both directions: the fixed-point variants must give equal images, and the
        // reference must give different ones.
        EXPECT_EQ(bool(same_pixels(a, b)), v.which != variant::reference) << name(v.which);
    }
}

// An image in read-only pages: any write to it ends the test program.
struct read_only_image {
    std::size_t bytes = 0;
    void* memory = nullptr;
    img::img_descriptor desc;

    read_only_image(fourcc code, img::dim size)
    {
        auto const type = img::make_img_type(code, size);
        long const page = sysconf(_SC_PAGESIZE);
        // Rounds up to whole pages, the unit in which protection works: 5000 bytes with pages of
        // 4096 become 8192.
        bytes = (std::size_t(type.buffer_length) + std::size_t(page) - 1) / std::size_t(page) * std::size_t(page);
        memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::memset(memory, 77, bytes);
        // Has to follow the memset, which would itself fault on protected pages.
        mprotect(memory, bytes, PROT_READ);
        desc = img::make_img_desc_from_linear_memory(type, memory);
    }
    ~read_only_image() { munmap(memory, bytes); }
    // The destructor unmaps the pages, so a copy would unmap them twice.
    read_only_image(read_only_image const&) = delete;
    read_only_image& operator=(read_only_image const&) = delete;
};

TEST(YuvAdjustments, NeutralAndNonFiniteParametersLeaveThePlanesUnwritten)
{
    float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Infinite luma parameters are absent because y_factors_of turns back only NaN before it
    // computes the factors, while an infinite hue is expected to leave the chroma unwritten.
    filter_params const y_cases[] = {y_params(0.f, 0.f), y_params(nan, 0.f), y_params(0.f, nan), y_params(nan, nan)};
    filter_params const uv_cases[] = {uv_params(1.f, 0.f), uv_params(nan, 0.f), uv_params(1.f, nan), uv_params(1.f, inf),
                                      uv_params(1.f, -inf), uv_params(nan, inf)};
    for (auto const& v : variants())
        for (fourcc const code : {fourcc::YU8p, fourcc::YUGp}) {
            // A width of 32 is enough for every variant's getter, whose result is called below
            // without a null test.
            read_only_image image(code, {32, 3});
            auto const type = img::make_img_type(code, {32, 3});
            for (auto const& p : y_cases)
                v.y(type)(image.desc, p);
            for (auto const& p : uv_cases)
                v.uv(type)(image.desc, p);
        }
    SUCCEED() << "no kernel wrote to the read-only planes";
}

TEST(YuvAdjustments, DispatchTakesPortableBelowSixteenPixels)
{
#if defined(QV9_HAVE_NEON)
    EXPECT_EQ(f::get_apply_uv_params_neon(img::make_img_type(fourcc::YU8p, {15, 4})), nullptr);
    EXPECT_NE(f::get_apply_uv_params_neon(img::make_img_type(fourcc::YU8p, {16, 4})), nullptr);
    EXPECT_EQ(f::get_apply_y_params_neon(img::make_img_type(fourcc::Y800, {15, 4})), nullptr);
#endif
    // Null is the getters' answer to a format they do not serve: BGR3 has no luma plane and Y800
    // has no chroma planes.
    EXPECT_EQ(f::get_apply_y_params_c(img::make_img_type(fourcc::BGR3, {15, 4})), nullptr);
    EXPECT_EQ(f::get_apply_uv_params_c(img::make_img_type(fourcc::Y800, {15, 4})), nullptr);

    // Through the pipeline's wrappers with both sets admitted: 15 wide follows the portable rule.
    img_pipe::transform_state_object object{{}};
    object.state().cpu_mask = 9;
    // The table is built with the same mask as the state holds, so that both describe the same
    // kernel sets.
    object.state().dispatch_table = std::make_unique<std::vector<img_filter::dispatch::func_list>>(
        img_pipe::functions::create_filter_dispatch_table(9));
    test_image image(fourcc::YU8p, {15, 4}), expected(fourcc::YU8p, {15, 4});
    image.fill_random(2), expected.copy_pixels_from(image);
    // The two calls work on different planes, chroma here and luma next, so their order does not
    // affect the result.
    img_pipe::functions::apply_saturation_hue_params(object.state(), image.desc(), 1.7f, 0.3f);
    img_pipe::functions::apply_brightness_contrast_params(object.state(), image.desc(), 0.1f, 0.5f);
    uv_model(variant::portable, expected, uv_params(1.7f, 0.3f));
    y_model(variant::portable, expected, y_params(0.1f, 0.5f));
    // The match is exact, so a NEON chroma result, which may lie up to 2 lower, would show up
    // here.
    EXPECT_TRUE(same_pixels(expected, image));
}

} // namespace
