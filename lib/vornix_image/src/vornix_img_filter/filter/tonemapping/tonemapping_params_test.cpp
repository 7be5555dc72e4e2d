/*
 * Checks how tonemapping factors are clamped, estimated and smoothed over calls, and how the power
 * curve and the tables derived from it are built and reused. Images are made in plain memory and
 * handed over as descriptors. The table tests plant a mark in a built table, or choose factors
 * that drive the curve to 0 or NaN, and then read single entries. The history test depends on call
 * order: a reset, one frame of the first image, twenty of the second, then the first again.
 */
#include "vornix_img_filter/filter/tonemapping/tonemapping_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

namespace {

using namespace img_filter::filter::tonemapping;
using img::fourcc;
using img::make_fourcc;

// `desc` points into `bytes`, so the two must stay together. A move keeps the pointer valid
// because the vector's buffer moves along, but a copy's `desc` would still refer to the source's
// buffer.
struct test_image {
    std::vector<std::uint8_t> bytes;
    img::img_descriptor desc;

    test_image(fourcc code, int w, int h, std::uint8_t fill = 0)
    {
        auto const type = img::make_img_type(code, {w, h});
        bytes.assign(std::size_t(type.buffer_length), fill);
        desc = img::make_img_desc_from_linear_memory(type, bytes.data());
    }
    std::uint8_t* row(int y) { return bytes.data() + std::ptrdiff_t(y) * desc.planes[0].pitch; }
};

// "Y800" with value f(x, y).
template <class F>
test_image y800(int w, int h, F f)
{
    test_image image(fourcc::Y800, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.row(y)[x] = std::uint8_t(f(x, y));
    return image;
}

TEST(Tonemapping, LogTableIsBuiltOnce)
{
    float const* table = detail::get_log_table();
    EXPECT_EQ(detail::get_log_table(), table);
    EXPECT_FLOAT_EQ(table[0], std::log(0.000023f));
    // The last entry is ln(0.000023 + 1), and ln(1 + e) is about e for small e.
    EXPECT_NEAR(table[65535], 0.000023f, 1e-6f);
}

TEST(Tonemapping, ManualFactorsAndQueries)
{
    tonemapping_factors f;
    f.intensity = 3.f;
    f.global_brightness = 0.25f;
    // The order is mean, power, scale, offset: 2 is cut to 1, -1 raised to 0, 5000 cut to 1000,
    // and -3 passes through.
    f.init_internal_state({2.f, -1.f, 5000.f, -3.f});
    EXPECT_EQ(f.mean, 1.f);
    EXPECT_EQ(f.power, 0.f);
    EXPECT_EQ(f.scale, 1000.f);
    EXPECT_EQ(f.offset, -3.f);
    EXPECT_EQ(f.intensity, 3.f);
    EXPECT_EQ(f.global_brightness, 0.25f);
    f.init_internal_state({std::numeric_limits<float>::quiet_NaN(), 0.5f, 2.f, 0.f});
    EXPECT_EQ(f.mean, 0.f);

    struct row {
        std::string_view code;
        int width;
        std::size_t scratch;
        bool can;
    };
    // The scratch size depends on bits per pixel and width only, not on whether the format can be
    // tonemapped. "BG10" at width 10 gives 2 x (16 x 10 / 8) = 40 although it is refused.
    for (auto const& r : std::vector<row>{{"BA81", 640, 1280, true},
                                          {"Y16 ", 640, 0, true},
                                          {"Y800", 640, 0, true},
                                          {"BG16", 10, 40, true},
                                          {"RGf0", 10, 80, true},
                                          {"BG10", 10, 40, false},
                                          {"YUY2", 10, 40, false},
                                          {"BGR4", 10, 80, false},
                                          {"\x01\x02\x03\x04", 10, 0, false}}) {
        auto const type = img::make_img_type(make_fourcc(r.code), {r.width, 480});
        EXPECT_EQ(get_scratch_space_size(type), r.scratch) << r.code;
        EXPECT_EQ(can_apply_tonemapping(type), r.can) << r.code;
    }
}

TEST(Tonemapping, CurveWithFullGlobalBrightnessIsFlat)
{
    auto table = std::make_unique<detail::pow_lookup_table>();
    // The arguments run intensity, power, global brightness, mean, unlike the member order of the
    // struct. With global brightness 1 the pixel drops out, so the entries are (0.4 x e^-0.5)^0.7,
    // about 0.371.
    detail::generate_pow_table_c(*table, 0.5f, 0.7f, 1.f, 0.4f);
    float const expected = std::pow(0.4f * std::exp(-0.5f), 0.7f);
    for (int k = 0; k < detail::curve_size; k += 4099)
        EXPECT_FLOAT_EQ(table->curve[std::size_t(k)], expected) << k;
}

TEST(Tonemapping, DerivedTableIsRebuiltOnlyWhenStale)
{
    auto table = std::make_unique<detail::pow_lookup_table>();
    tonemapping_factors f{0.f, 0.f, 0.5f, 0.7f, 1.f, 0.f};
    auto* mono8 = const_cast<std::uint8_t*>(detail::get_pow_precalc_mono8(*table, f));
    std::uint8_t const built = mono8[100];
    mono8[100] = std::uint8_t(built + 1); // a mark that a rebuild would overwrite
    EXPECT_EQ(detail::get_pow_precalc_mono8(*table, f)[100], built + 1);

    // The derived tables share one union, so building the 16-bit table overwrites the 8-bit one.
    // Its valid flag must fall, and the next 8-bit request has to build again, which removes the
    // mark.
    detail::get_pow_precalc_mono16(*table, f);
    EXPECT_EQ(table->derived_valid, (std::array<bool, 4>{false, true, false, false}));
    EXPECT_EQ(detail::get_pow_precalc_mono8(*table, f)[100], built);

    // A change of the output offset alone rebuilds the 8-bit table.
    mono8[100] = std::uint8_t(built + 1);
    // The offset already was 0, so nothing is stale and the mark survives.
    f.offset = 0.f;
    EXPECT_EQ(detail::get_pow_precalc_mono8(*table, f)[100], built + 1);
    f.offset = 0.1f;
    // An offset of 0.1 lifts the entry by about 25 steps of 255, so a rebuilt value cannot
    // coincide with the mark.
    EXPECT_NE(detail::get_pow_precalc_mono8(*table, f)[100], built + 1);
}

// On a zero curve v / (v + 0) is 1 for a positive v, hence 255 or 65535, while v = 0 gives 0 / 0,
// which must be stored as 0.
TEST(Tonemapping, DerivedTablesOfAZeroOrNaNCurveHoldDefinedValues)
{
    // Passed straight to the table functions, because calc_tonemapping_factors would clamp it to
    // 8.
    float const huge_intensity = 200.f; // e^-200 underflows to 0
    struct row {
        const char* what;
        tonemapping_factors factors;
    };
    for (auto const& r : std::vector<row>{{"mean 0, global brightness 1", {0.f, 1.f, 0.f, 1.f, 1.f, 0.f}},
                                          {"intensity whose exponential underflows", {huge_intensity, 0.f, 0.5f, 1.f, 1.f, 0.f}}}) {
        SCOPED_TRACE(r.what);
        auto table = std::make_unique<detail::pow_lookup_table>();
        auto const* mono8 = detail::get_pow_precalc_mono8(*table, r.factors);
        EXPECT_EQ(table->curve[0], 0.f);
        EXPECT_EQ(mono8[0], 0);
        for (int v = 1; v < 256; ++v)
            ASSERT_EQ(mono8[v], 255) << v;
        // Reuses the storage behind `mono8`, so the 8-bit checks have to come first.
        auto const* mono16 = detail::get_pow_precalc_mono16(*table, r.factors);
        EXPECT_EQ(mono16[0], 0);
        EXPECT_EQ(mono16[1], 65535);
        auto const* color8 = detail::get_pow_precalc_color8(*table, r.factors);
        EXPECT_EQ(color8[0], 0);
        EXPECT_EQ(color8[256 * 200 + 3], 255);
    }
    // Global brightness above 1 makes curve values NaN: their entries are 0.
    auto table = std::make_unique<detail::pow_lookup_table>();
    // The mix becomes v + 2 x (0.1 - v) = 0.2 - v, negative for v above 0.2, and a negative base
    // with exponent 0.7 gives NaN.
    tonemapping_factors const f{0.f, 2.f, 0.1f, 0.7f, 1.f, 0.f};
    auto const* mono8 = detail::get_pow_precalc_mono8(*table, f);
    int nan_entries = 0;
    for (int v = 1; v < 256; ++v)
        if (std::isnan(table->curve[std::size_t(256 * v)])) {
            ++nan_entries;
            EXPECT_EQ(mono8[v], 0) << v;
        }
    // Guards against the loop above passing without having met a NaN.
    EXPECT_GT(nan_entries, 0);
}

TEST(Tonemapping, ImagesWithoutContrastGiveZeroFactors)
{
    auto ctx = std::make_unique<detail::alg_context>();
    // The second image does have a ramp, but only 3 rows, and is expected to give zeros as well.
    for (auto const& image : {y800(64, 64, [](int, int) { return 90; }), y800(64, 3, [](int x, int) { return 4 * x; })}) {
        auto const f = calc_tonemapping_factors(image.desc, *ctx, 0.f, 0.f);
        EXPECT_EQ(f.power, 0.f);
        EXPECT_EQ(f.scale, 0.f);
        EXPECT_EQ(f.offset, 0.f);
    }
    test_image other(fourcc::BGR3, 64, 64, 7);
    EXPECT_EQ(calc_tonemapping_factors(other.desc, *ctx, 0.f, 0.f).power, 0.f);
}

// Nothing is compared: the calls only have to finish without indexing outside the tables, which a
// crash or a memory checker would show.
TEST(Tonemapping, FloatImagesOutsideTheRangeKeepIndicesInTheTables)
{
    test_image image(fourcc::RGf0, 32, 32);
    float const values[] = {1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 70000.f};
    // Shifting by 3 per row, with five values, brings each value into every column.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            std::memcpy(image.row(y) + 4 * x, &values[(x + 3 * y) % 5], 4);
    auto ctx = std::make_unique<detail::alg_context>();
    detail::calc_img_factors_for_tonemapping(image.desc);
    detail::calc_min_and_max_for_formula(image.desc, ctx->pow_table);
    calc_tonemapping_factors(image.desc, *ctx, 0.f, 0.f);
}

TEST(Tonemapping, AutoFactorsFollowTheHistoryRule)
{
    auto const a = y800(64, 64, [](int x, int) { return 4 * x; });
    auto const b = y800(64, 64, [](int x, int y) { return (x * y) % 256; });
    float const pa = detail::calc_img_factors_for_tonemapping(a.desc).power;
    float const pb = detail::calc_img_factors_for_tonemapping(b.desc).power;
    ASSERT_NE(pa, 0.f);
    ASSERT_NE(pb, 0.f);
    // Equal exponents would make the smoothing steps below invisible.
    ASSERT_NE(pa, pb);

    auto ctx = std::make_unique<detail::alg_context>();
    mark_reset_context(*ctx);
    auto f = calc_tonemapping_factors(a.desc, *ctx, 20.f, 3.f);
    EXPECT_EQ(f.intensity, 8.f);
    EXPECT_EQ(f.global_brightness, 1.f);
    EXPECT_EQ(f.power, pa); // the first call takes the exponent directly
    EXPECT_GT(f.scale, 0.f);
    // Scale and offset together map the smoothed minimum to 0 and the smoothed maximum to 1.
    EXPECT_FLOAT_EQ(f.scale, 1.f / (ctx->smoothed_max - ctx->smoothed_min));
    EXPECT_FLOAT_EQ(f.offset, -ctx->smoothed_min / (ctx->smoothed_max - ctx->smoothed_min));

    float expected = pa;
    for (int call = 2; call <= 21; ++call) {
        f = calc_tonemapping_factors(b.desc, *ctx, 0.f, 0.f);
        // Each call covers a fifth of the remaining distance, so after these 20 calls about
        // 0.8^20, or 1 %, of the gap between pa and pb is left.
        expected += (pb - expected) * 0.2f;
        EXPECT_FLOAT_EQ(f.power, expected) << call;
    }
    // From the 22nd call on: towards the median of the last 21 (20 of them pb), not towards pa.
    f = calc_tonemapping_factors(a.desc, *ctx, 0.f, 0.f);
    // The frame given was `a`, yet the target stays pb: a single differing frame does not move the
    // median.
    expected += (pb - expected) * 0.2f;
    EXPECT_FLOAT_EQ(f.power, expected);

    // After a reset the history starts afresh.
    mark_reset_context(*ctx);
    EXPECT_EQ(calc_tonemapping_factors(a.desc, *ctx, 0.f, 0.f).power, pa);
}

} // namespace
