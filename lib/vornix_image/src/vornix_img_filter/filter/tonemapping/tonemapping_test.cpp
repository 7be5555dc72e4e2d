/*
 * Compares the tonemapping kernels, fetched through their getters, with a slow per-pixel model
 * that reads an untouched source and writes a separate image. The model follows either the
 * portable or the NEON arithmetic, since the two pick slightly different curve entries and round
 * differently. A second group of tests plants a curve whose values equal their indices, so that an
 * output pixel reveals which entry was read, including for NaN and out-of-range samples. The rest
 * covers which formats and sizes the getters accept and what happens when the scratch is too
 * small. The NEON tests are built only where QV9_HAVE_NEON is defined.
 */
#include "vornix_img_filter/filter/tonemapping/tonemapping.h"

#include "vornix_img_filter/filter/float_limits.h"
#include "vornix_img_filter/test_kit/kernel_test_kit.h"
#include "vornix_img_lib/cpu_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <vector>

namespace {

using img::fourcc;
using img_filter::filter::filter_params;
using img_filter::test_kit::fourcc_text;
using img_filter::test_kit::test_image;
namespace tm = img_filter::filter::tonemapping;
namespace tmd = img_filter::filter::tonemapping::detail;

// Equals 1 / 65535 to within one part in 2^32, because 65535 x 65537 = 2^32 - 1. Multiplying by it
// brings a 16-bit sample to 0..1.
constexpr float k = 65537.f / 4294967296.f;

tm::tonemapping_factors some_factors()
{
    tm::tonemapping_factors f;
    f.intensity = 0.5f;
    f.global_brightness = 0.3f;
    f.mean = 0.4f;
    f.power = 0.6f;
    f.scale = 1.3f;
    f.offset = -0.05f;
    return f;
}

// Copies the bytes instead of dereferencing a T pointer, because some layouts may start a row at
// an address not aligned for T. `x` counts samples, not bytes.
template <class T>
T sample(test_image const& image, int x, int y)
{
    T v;
    std::memcpy(&v, image.row(y) + std::size_t(x) * sizeof(T), sizeof(T));
    return v;
}

template <class T>
void set_sample(test_image& image, int x, int y, T v)
{
    std::memcpy(image.row(y) + std::size_t(x) * sizeof(T), &v, sizeof(T));
}

// Random samples; float ones within 0..1.
void fill(test_image& image, std::uint32_t seed)
{
    image.fill_random(seed);
    // Among the formats used here 32 bits per pixel means float samples. Random bit patterns would
    // contain NaN and huge values, so those images are overwritten with k / 65535, both ends of
    // 0..1 included.
    if (img::get_fourcc_type_info(image.code()).bits_per_pixel != 32)
        return;
    std::mt19937 rng(seed);
    for (int y = 0; y < image.size().height; ++y)
        for (int x = 0; x < image.size().width; ++x)
            set_sample(image, x, y, float(rng() % 65536) / 65535.f);
}

// The neighbours v, p, q of (x, y) by the stated rule, read from the unfiltered image.
template <class T>
struct neighbours {
    // v is the pixel itself, p its horizontal neighbour and q a sample of the adjacent row.
    T v, p, q;
};

// Away from the last column the three samples are one of each colour. Beside a green pixel lies
// one of the other colours and below it the second; beside a red or blue pixel lies green, and the
// missing colour is diagonal. Width and height must be at least 2, or the mirrored positions fall
// outside the image.
template <class T>
neighbours<T> neighbours_of(test_image const& src, int x, int y, bool green_even)
{
    int const w = src.size().width, h = src.size().height;
    // The last row takes the row above instead. The model can read it from the source, whereas the
    // in-place kernel has already rewritten it and needs its saved copy.
    int const below = y + 1 < h ? y + 1 : y - 1;
    // Green sits where column plus row is even if even rows start with green, otherwise where the
    // sum is odd.
    auto const green = [&](int cx) { return ((cx + y) & 1) == (green_even ? 0 : 1); };
    if (x + 1 < w)
        return {sample<T>(src, x, y), sample<T>(src, x + 1, y),
                green(x) ? sample<T>(src, x, below) : sample<T>(src, x + 1, below)};
    // the last column: the odd columns' choice, mirrored
    return {sample<T>(src, x, y), sample<T>(src, x - 1, y),
            green(1) ? sample<T>(src, x, below) : sample<T>(src, x - 1, below)};
}

// The whole-image model of the three Bayer depths.
// The index rules: portable, or NEON (a rounded third with a slightly small factor for 16 bits,
// a multiplier just below 21845 with an unsigned conversion for float).
enum class index_rule { portable, neon };

// Reads only `src` and writes only `expected`, so the order of pixels does not matter. The curve
// is brought up to date before it is read. The expressions keep the operation order of the chosen
// rule, because regrouping float arithmetic could change the last bit and break an exact
// comparison.
void bayer_model(test_image& expected, test_image const& src, tm::tonemapping_factors const& f,
                 tmd::pow_lookup_table& table, index_rule rule = index_rule::portable)
{
    bool const neon = rule == index_rule::neon;
    bool const green_even = tmd::even_rows_start_green(src.code());
    int const bits = img::get_fourcc_type_info(src.code()).bits_per_pixel;
    expected.copy_pixels_from(src);
    tmd::update_pow_table(table, f);
    std::vector<std::uint8_t> color8;
    if (bits == 8) {
        auto const* lut = tmd::get_pow_precalc_color8(table, f);
        color8.assign(lut, lut + 65536);
    }
    auto const& curve = table.curve;
    for (int y = 0; y < src.size().height; ++y)
        for (int x = 0; x < src.size().width; ++x) {
            if (bits == 8) {
                auto const n = neighbours_of<std::uint8_t>(src, x, y, green_even);
                // The row of the table is the pixel and the column the truncated mean: v = 200, p
                // = 100, q = 51 sum to 351, mean 117, entry 256 x 200 + 117 = 51317.
                set_sample(expected, x, y, color8[256u * n.v + (n.v + n.p + n.q) / 3u]);
            } else if (bits == 16) {
                auto const n = neighbours_of<std::uint16_t>(src, x, y, green_even);
                float const v = n.v;
                unsigned const sum = n.v + n.p + n.q;
                // Both forms are the same fraction, the NEON one multiplied through by 65535. The
                // indices differ: 2730 / 8192 is slightly below a third, so a sum of 196605 gives
                // 65519 there and 65535 in the portable form.
                float const e = neon ? v * (65535.f * f.scale) / (65535.f * curve[(sum * 2730 + 4096) >> 13] + v) +
                                           65535.f * f.offset
                                     : (65535.f * f.scale) * k * v / (v * k + curve[sum / 3u]) + 65535.f * f.offset;
                set_sample(expected, x, y, std::uint16_t(img_filter::filter::to_index(e, 65535)));
            } else {
                auto const n = neighbours_of<float>(src, x, y, green_even);
                // 21845 is 65535 / 3, so three samples of 1.0 reach index 65535. The smaller NEON
                // factor gives about 65534.99, which truncates to 65534.
                int const m = img_filter::filter::to_index((n.v + n.p + n.q) * (neon ? 21844.998046875f : 21845.f), 65535);
                float const e = f.scale * n.v / (curve[std::size_t(m)] + n.v) + f.offset;
                // std::clamp would hand a NaN through, so it is replaced first. It arises from 0 /
                // 0 when both the sample and the curve entry are 0.
                set_sample(expected, x, y, std::isnan(e) ? 0.f : std::clamp(e, 0.f, 1.f));
            }
        }
}

// The record keeps the addresses of `f` and `ctx`, so both must outlive the kernel call.
filter_params params_for(tm::tonemapping_factors const& f, tmd::alg_context& ctx, std::vector<std::byte>& scratch)
{
    filter_params p;
    p.tonemapping_factors = &f;
    p.tonemapping_context = &ctx;
    p.scratch = scratch;
    return p;
}

// Four colour orders at three depths: 8 bits, 16 bits and float.
constexpr fourcc bayer_codes[] = {fourcc::BA81, fourcc::RGGB, fourcc::GRBG, fourcc::GBRG,
                                  fourcc::BA16, fourcc::GB16, fourcc::BG16, fourcc::RG16,
                                  fourcc::BAf0, fourcc::GBf0, fourcc::BGf0, fourcc::RGf0};

using getter = img_filter::dispatch::filter_kernel (*)(img::img_type const&) noexcept;

// The getter's kernel for the image, run on it with a scratch of the size it needs.
void run(getter get, test_image& image, tm::tonemapping_factors const& f, tmd::alg_context& ctx)
{
    // The getter's result is called without a null test, so callers must pass a format and size
    // that the getter serves.
    std::vector<std::byte> scratch(tm::get_scratch_space_size(image.desc()));
    get(img::make_img_type(image.code(), image.size()))(image.desc(), params_for(f, ctx, scratch));
}

// Every Bayer code at widths around the NEON steps and small heights, in every layout: the kernel
// the getter gives must equal the model, leave the padding alone and use only its scratch.
void check_bayer_kernels(getter get, std::span<fourcc const> codes, int min_width,
                         index_rule rule = index_rule::portable)
{
    // 15, 16, 17 and 31, 32, 33 lie on both sides of one and two steps of 16, which leaves
    // differing remainders at the row end.
    constexpr int widths[] = {2, 3, 4, 5, 15, 16, 17, 18, 19, 31, 32, 33};
    constexpr int heights[] = {2, 3, 4, 7};
    auto const f = some_factors();
    auto ctx = std::make_unique<tmd::alg_context>();
    // The model has a table of its own, so a kernel that failed to bring its context's curve up to
    // date would not be covered by the model having done it.
    auto model_table = std::make_unique<tmd::pow_lookup_table>();
    std::uint32_t seed = 3;
    for (auto code : codes)
        for (int w : widths)
            for (int h : heights)
                for (auto const& layout : img_filter::test_kit::standard_layouts()) {
                    if (w < min_width)
                        continue;
                    SCOPED_TRACE(fourcc_text(code) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                                 layout.to_string());
                    auto const kernel = get(img::make_img_type(code, {w, h}));
                    ASSERT_NE(kernel, nullptr);
                    test_image image(code, {w, h}, layout);
                    // A new seed for each image, so no two cases share their content.
                    fill(image, seed++);
                    test_image expected(code, {w, h});
                    // Has to run before the kernel, which overwrites `image` in place.
                    bayer_model(expected, image, f, *model_table, rule);
                    std::vector<std::byte> scratch(tm::get_scratch_space_size(image.desc()));
                    kernel(image.desc(), params_for(f, *ctx, scratch));
                    EXPECT_TRUE(img_filter::test_kit::same_pixels(expected, image));
                    // Catches writes into the padding, which the pixel comparison does not look
                    // at.
                    EXPECT_EQ(image.damaged_canary(), "");
                }
}

TEST(Tonemapping, PortableGetterTakesMonoAtAnySizeAndBayerFrom2x2)
{
    // Mono samples are mapped one by one without neighbours, so even an empty image gets a kernel.
    EXPECT_NE(tm::get_transform_function_c(img::make_img_type(fourcc::Y800, {0, 0})), nullptr);
    EXPECT_NE(tm::get_transform_function_c(img::make_img_type(fourcc::Y16, {1, 1})), nullptr);
    EXPECT_NE(tm::get_transform_function_c(img::make_img_type(fourcc::Y800, {5, 1})),
              tm::get_transform_function_c(img::make_img_type(fourcc::Y16, {5, 1})));
    for (auto code : bayer_codes) {
        SCOPED_TRACE(fourcc_text(code));
        EXPECT_NE(tm::get_transform_function_c(img::make_img_type(code, {2, 2})), nullptr);
        // One column or one row leaves no horizontal or vertical neighbour to read.
        EXPECT_EQ(tm::get_transform_function_c(img::make_img_type(code, {1, 8})), nullptr);
        EXPECT_EQ(tm::get_transform_function_c(img::make_img_type(code, {8, 1})), nullptr);
    }
    EXPECT_EQ(tm::get_transform_function_c(img::make_img_type(fourcc::BGR3, {8, 8})), nullptr);
    EXPECT_EQ(tm::get_transform_function_c(img::make_img_type(fourcc::YU8p, {8, 8})), nullptr);
}

TEST(Tonemapping, PortableBayerKernelsFollowTheRule)
{
    check_bayer_kernels(tm::get_transform_function_c, bayer_codes, 2);
}


// A scratch one byte short of the size the image needs: nothing changes.
TEST(Tonemapping, ShortScratchLeavesBayerImagesAlone)
{
    auto const f = some_factors();
    auto ctx = std::make_unique<tmd::alg_context>();
    for (auto code : {fourcc::BA81, fourcc::BG16, fourcc::BGf0}) {
        SCOPED_TRACE(fourcc_text(code));
        test_image image(code, {17, 5});
        fill(image, 9);
        auto const before = image.pixels();
        // The size asked for is twice a row, 34 bytes for the 8-bit code at width 17. The 33 given
        // here would hold the one saved row of 17 but are still refused: the check is against the
        // reported size and comes before anything is written.
        std::vector<std::byte> scratch(tm::get_scratch_space_size(image.desc()) - 1);
        tm::get_transform_function_c(img::make_img_type(code, {17, 5}))(image.desc(), params_for(f, *ctx, scratch));
        EXPECT_EQ(image.pixels(), before);
        std::vector<std::byte> none;
        tm::get_transform_function_c(img::make_img_type(code, {17, 5}))(image.desc(), params_for(f, *ctx, none));
        EXPECT_EQ(image.pixels(), before);
    }
}

// Mono images: every sample through the derived table of its depth, whatever the scratch.
TEST(Tonemapping, MonoKernelsMapThroughTheirTable)
{
    auto const f = some_factors();
    auto ctx = std::make_unique<tmd::alg_context>();
    auto model_table = std::make_unique<tmd::pow_lookup_table>();
    for (auto code : {fourcc::Y800, fourcc::Y16})
        for (img::dim size : {img::dim{0, 0}, img::dim{1, 1}, img::dim{17, 3}, img::dim{33, 2}})
            for (auto const& layout : img_filter::test_kit::standard_layouts()) {
                SCOPED_TRACE(fourcc_text(code) + " " + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + " " + layout.to_string());
                test_image image(code, size, layout);
                fill(image, 21);
                test_image expected(code, size);
                expected.copy_pixels_from(image);
                for (int y = 0; y < size.height; ++y)
                    for (int x = 0; x < size.width; ++x) {
                        if (code == fourcc::Y800)
                            set_sample(expected, x, y,
                                       tmd::get_pow_precalc_mono8(*model_table, f)[sample<std::uint8_t>(image, x, y)]);
                        else
                            set_sample(expected, x, y,
                                       tmd::get_pow_precalc_mono16(*model_table, f)[sample<std::uint16_t>(image, x, y)]);
                    }
                // Mono formats report a scratch size of 0, so an empty one must be enough.
                std::vector<std::byte> no_scratch;
                tm::get_transform_function_c(img::make_img_type(code, size))(image.desc(),
                                                                            params_for(f, *ctx, no_scratch));
                EXPECT_TRUE(img_filter::test_kit::same_pixels(expected, image));
                EXPECT_EQ(image.damaged_canary(), "");
            }
}

// A curve that names its index (P[m] = m with the factors it claims to be built for), so that a
// sample of value v = 1 comes out as 1 / (m + 1).
std::unique_ptr<tmd::alg_context> indexing_context(tm::tonemapping_factors const& f)
{
    // The four factors stored here must match those later passed to the kernel, otherwise the
    // update would replace the planted curve with a computed one. Scale and offset are not among
    // them and may differ.
    auto ctx = std::make_unique<tmd::alg_context>();
    auto& t = ctx->pow_table;
    t.intensity = f.intensity;
    t.global_brightness = f.global_brightness;
    t.mean = f.mean;
    t.power = f.power;
    for (int i = 0; i < tmd::curve_size; ++i)
        t.curve[std::size_t(i)] = float(i);
    return ctx;
}

// Float samples: the index of three samples of 1.0 is 65535; samples beyond 0..1 or NaN keep the
// index within the table, and a NaN result is stored as 0.
TEST(Tonemapping, FloatIndexStaysInTheTable)
{
    auto f = some_factors();
    // With scale 1 and offset 0 the output is just v / (v + m), from which the index m can be
    // read.
    f.scale = 1.f;
    f.offset = 0.f;
    auto ctx = indexing_context(f);
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // `a` fills column 0 and `b` column 1. Apart from the NaN case they are equal, so the expected
    // value does not depend on which neighbour the colour order selects; a NaN in `a` makes the
    // sum NaN either way.
    struct row_case {
        float a, b;
        float expect_a; // what the first sample becomes (2 x 2 image, both rows equal)
    } const cases[] = {
        {1.f, 1.f, 1.f / 65536.f},
        {0.f, 0.f, 0.f},         // 0 / (P[0] + 0): NaN stored as 0
        {nan, 0.5f, 0.f},        // NaN sample, NaN index gives 0
        {5.f, 5.f, 5.f / 65540.f}, // index clamped to 65535
        {-1.f, -1.f, 1.f},       // index 0: -1 / (0 - 1) = 1
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
        test_image image(fourcc::BGf0, {2, 2});
        for (int y = 0; y < 2; ++y) {
            set_sample(image, 0, y, c.a);
            set_sample(image, 1, y, c.b);
        }
        run(tm::get_transform_function_c, image, f, *ctx);
        EXPECT_EQ(sample<float>(image, 0, 0), c.expect_a);
    }
}

// 16 bits: three samples of 65535 take index 65535; 0 / 0 (v = 0 on a zero curve) is stored as 0.
TEST(Tonemapping, SixteenBitIndexAndZeroOverZero)
{
    auto f = some_factors();
    f.scale = 1.f;
    f.offset = 0.f;
    auto ctx = indexing_context(f);
    test_image image(fourcc::BG16, {2, 2});
    image.fill(0xFF);
    run(tm::get_transform_function_c, image, f, *ctx);
    float const v = 65535.f;
    // Comes to 65535 / 65536, truncated to 0. Index 65534 would give 65535 / 65535 = 1, so an
    // index one too low would be noticed.
    auto const expect = std::uint16_t(65535.f * k * v / (v * k + 65535.f));
    EXPECT_EQ(sample<std::uint16_t>(image, 0, 0), expect);
    EXPECT_EQ(sample<std::uint16_t>(image, 1, 1), expect);

    // The stored factors still match, so the zeroed curve is used as it is.
    ctx->pow_table.curve.fill(0.f);
    image.fill(0);
    run(tm::get_transform_function_c, image, f, *ctx);
    // 2 x 2 samples of two bytes each.
    EXPECT_EQ(image.pixels(), std::vector<std::uint8_t>(8, 0));
}

#if defined(QV9_HAVE_NEON)
TEST(Tonemapping, NeonGetterTakes16BitAndFloatBayerFrom16Wide)
{
    for (auto code : bayer_codes) {
        SCOPED_TRACE(fourcc_text(code));
        // The NEON getter leaves 8-bit Bayer images unserved, as it does mono ones.
        bool const served = img::get_fourcc_type_info(code).bits_per_pixel != 8;
        EXPECT_EQ(tm::get_transform_function_neonv8_v0(img::make_img_type(code, {16, 2})) != nullptr, served);
        EXPECT_EQ(tm::get_transform_function_neonv8_v0(img::make_img_type(code, {15, 2})), nullptr);
        EXPECT_EQ(tm::get_transform_function_neonv8_v0(img::make_img_type(code, {16, 1})), nullptr);
    }
    EXPECT_EQ(tm::get_transform_function_neonv8_v0(img::make_img_type(fourcc::Y16, {64, 64})), nullptr);
}

TEST(Tonemapping, NeonBayerKernelsFollowTheirRule)
{
    constexpr fourcc codes[] = {fourcc::BA16, fourcc::GB16, fourcc::BG16, fourcc::RG16,
                                fourcc::BAf0, fourcc::GBf0, fourcc::BGf0, fourcc::RGf0};
    // The minimum of 16 skips the narrower widths, for which the getter returns no kernel.
    check_bayer_kernels(tm::get_transform_function_neonv8_v0, codes, 16, index_rule::neon);
}

// Three neighbouring samples at the top of the range: index 65519 (16 bits) and 65534 (float);
// float NaN and samples beyond 0..1 keep the index in the table.
TEST(Tonemapping, NeonIndexAtTheTopAndOutside)
{
    auto f = some_factors();
    f.scale = 1.f;
    f.offset = 0.f;
    auto ctx = indexing_context(f);
    {
        test_image image(fourcc::BG16, {16, 2});
        image.fill(0xFF);
        run(tm::get_transform_function_neonv8_v0, image, f, *ctx);
        float const v = 65535.f;
        // About 65535 / 65520, truncated to 1, where the portable index 65535 would give 0.
        EXPECT_EQ(sample<std::uint16_t>(image, 0, 0), std::uint16_t(v * 65535.f / (65535.f * 65519.f + v)));
    }
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct row_case {
        // A value of 1 reads entry 65534 and gives 1 / (65534 + 1), 5 is clamped to entry 65535,
        // and -1 falls to entry 0, giving -1 / (0 - 1) = 1.
        float value, expect;
    } const cases[] = {{1.f, 1.f / 65535.f}, {nan, 0.f}, {5.f, 5.f / 65540.f}, {-1.f, 1.f}};
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.value));
        test_image image(fourcc::BGf0, {16, 2});
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 16; ++x)
                set_sample(image, x, y, c.value);
        run(tm::get_transform_function_neonv8_v0, image, f, *ctx);
        // The first, an inner and the last column, the last being the one with mirrored
        // neighbours. Row 1 is the bottom row, which depends on the saved copy of row 0.
        for (int x : {0, 7, 15})
            EXPECT_EQ(sample<float>(image, x, 1), c.expect) << "column " << x;
    }
}
#endif

} // namespace
