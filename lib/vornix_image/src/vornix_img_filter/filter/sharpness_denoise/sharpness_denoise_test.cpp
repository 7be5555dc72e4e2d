#include "vornix_img_filter/filter/sharpness_denoise/sharpness_denoise.h"
#include "vornix_img_filter/filter/sharpness_denoise/sharpness_denoise_lanes.h"

#include "vornix_img_filter/test_kit/kernel_test_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

namespace {

using img::fourcc;
using img_filter::filter::filter_params;
using img_filter::test_kit::fourcc_text;
using img_filter::test_kit::image_layout;
using img_filter::test_kit::test_image;
namespace sd = img_filter::filter::sharpness_denoise;

template <class T>
T sample(test_image const& image, int plane, int x, int y)
{
    T v;
    std::memcpy(&v, image.row(y, plane) + std::size_t(x) * sizeof(T), sizeof(T));
    return v;
}

template <class T>
void store(test_image& image, int plane, int x, int y, T v)
{
    std::memcpy(image.row(y, plane) + std::size_t(x) * sizeof(T), &v, sizeof(T));
}

// The neighbourhood of one sample, read from the source.
struct hood {
    int value = 0;
    int sum = 0;
    int grad = 0;
};

template <class T>
hood hood_at(test_image const& src, int plane, int x, int y)
{
    auto p = [&](int i, int j) { return int(sample<T>(src, plane, x + i, y + j)); };
    hood h;
    h.value = p(0, 0);
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i)
            h.sum += p(i, j);
    int const dv = p(-1, 1) + p(0, 1) + p(1, 1) - p(-1, -1) - p(0, -1) - p(1, -1);
    int const dh = p(1, -1) + p(1, 0) + p(1, 1) - p(-1, -1) - p(-1, 0) - p(-1, 1);
    h.grad = std::abs(dv) + std::abs(dh);
    return h;
}

// The whole-image frame without stripe neighbours: the two outer rows and columns on each side are
// copies, the rest is rule(neighbourhood).
template <class T, class Rule>
void model_plane(test_image& dst, test_image const& src, int plane, Rule rule)
{
    int const w = src.row_bytes(plane) / int(sizeof(T));
    int const h = src.rows(plane);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool const copied = y < 2 || y >= h - 2 || x < 2 || x >= w - 2;
            store<T>(dst, plane, x, y, copied ? sample<T>(src, plane, x, y) : T(rule(hood_at<T>(src, plane, x, y))));
        }
}

int rule_y8(hood const& n, int sharpness, int denoise)
{
    auto const f = sd::detail::calc_alg_params2_y8(denoise, sharpness);
    int const o = n.grad < 128 ? 2 * n.grad : 255;
    int v = n.value;
    if (f.denoise_gain != 0) {
        int const d = std::clamp(f.denoise_offset + (255 - o) * f.denoise_gain / 64, 0, 255);
        v = ((255 - d) * v + d * ((n.sum + 12) / 25)) / 255;
    }
    if (f.sharpen_centre != 0) {
        int const t = f.sharpen_centre * v - f.sharpen_sum * n.sum;
        v = ((255 - o) * v + o * std::min(t < 0 ? 0 : t >> 12, 255)) / 255;
    }
    return std::clamp(v, 0, 255);
}

// The 16-bit rule, its denoise weight (before the limit to 0 ... 1) from the factors and the edge g
// by weight(f, g, e), e = g x k.
template <class Weight>
int rule_y16_with(hood const& n, int sharpness, int denoise, Weight const& weight)
{
    auto const f = sd::detail::calc_alg_params(denoise, sharpness);
    float const g = float(n.grad < 32768 ? 2 * n.grad : 65535);
    float const e = g * (65537.f / 4294967296.f);
    float const sum = float(n.sum);
    float v = float(n.value);
    if (f.denoise_gain != 0.f) {
        float const w = std::clamp(weight(f, g, e), 0.f, 1.f);
        v = std::fma(-std::fma(-0.04f, sum, v), w, v);
    }
    if (f.sharpen_centre != 0.f) {
        float const t = std::clamp(std::fma(f.sharpen_centre, v, -(f.sharpen_sum * sum)), 0.f, 65535.f);
        v = std::fma(t - v, e, v);
    }
    return int(std::clamp(std::trunc(v), 0.f, 65535.f));
}

int rule_y16(hood const& n, int sharpness, int denoise)
{
    return rule_y16_with(n, sharpness, denoise, [](auto const& f, float, float e) {
        return std::fma(1.f - e, f.denoise_gain, f.denoise_offset);
    });
}

void model(test_image& dst, test_image const& src, int sharpness, int denoise)
{
    bool const wide = src.code() == fourcc::Y16 || src.code() == fourcc::YUGp;
    auto luma = [&](hood const& n) { return wide ? rule_y16(n, sharpness, denoise) : rule_y8(n, sharpness, denoise); };
    auto mean = [](hood const& n) { return n.sum / 25; };
    if (wide)
        model_plane<std::uint16_t>(dst, src, 0, luma);
    else
        model_plane<std::uint8_t>(dst, src, 0, luma);
    for (int plane = 1; plane < src.plane_count(); ++plane) {
        if (denoise == 0) {
            for (int y = 0; y < src.rows(plane); ++y)
                std::memcpy(dst.row(y, plane), src.row(y, plane), std::size_t(src.row_bytes(plane)));
        } else if (wide) {
            model_plane<std::uint16_t>(dst, src, plane, mean);
        } else {
            model_plane<std::uint8_t>(dst, src, plane, mean);
        }
    }
}

filter_params levels(int sharpness, int denoise)
{
    filter_params p;
    p.sharpness = sharpness;
    p.denoise = denoise;
    return p;
}

constexpr fourcc all_codes[] = {fourcc::Y800, fourcc::Y16, fourcc::YU8p, fourcc::YUGp};

// Sharpness, denoise: off, both mid, both at the top, out of range, a negative denoise level.
constexpr std::pair<int, int> level_pairs[] = {{0, 0},  {5, 10}, {14, 25}, {1, 20}, {9, 3},
                                               {15, 0}, {-1, 0}, {0, -5},  {3, 40}, {12, 15}};

// The kernels' denoise factors at every level: b from the fused d x 6.4 - 128, and the two forms
// describing one filter (S = 64 C, F = 256 Z to integer precision).
TEST(SharpnessDenoise, DenoiseFactorsOfAllLevels)
{
    for (int d = 0; d <= 25; ++d) {
        SCOPED_TRACE(d);
        int const b = int(std::fma(float(d), 6.4f, -128.f));
        int const gain = b >= 0 ? 64 + b : 64 - (-b) / 2;
        int const q = b >= 0 ? -(b / 2) : (-b) / 4;
        auto const fixed = sd::detail::calc_alg_params2_y8(d, 0);
        EXPECT_EQ(fixed.denoise_gain, gain);
        EXPECT_EQ(fixed.denoise_offset, 4 * (q + b / 8 - 16));
        auto const fl = sd::detail::calc_alg_params(d, 0);
        EXPECT_NEAR(float(fixed.denoise_gain), 64.f * fl.denoise_gain, 1.f);
        EXPECT_NEAR(float(fixed.denoise_offset), 256.f * fl.denoise_offset, 4.f);
    }
}

TEST(SharpnessDenoise, GetterTakesEqualTypesOfTheFourCodes)
{
    auto const t = [](fourcc c, int w, int h) { return img::make_img_type(c, {w, h}); };
    EXPECT_EQ(sd::get_sharpness_denoise_c(t(fourcc::Y800, 1, 1), t(fourcc::Y800, 1, 1)), &sd::detail::apply_y8_c_v0);
    EXPECT_EQ(sd::get_sharpness_denoise_c(t(fourcc::YU8p, 9, 3), t(fourcc::YU8p, 9, 3)), &sd::detail::apply_y8_c_v0);
    EXPECT_EQ(sd::get_sharpness_denoise_c(t(fourcc::Y16, 7, 7), t(fourcc::Y16, 7, 7)), &sd::detail::apply_y16_c_v0);
    EXPECT_EQ(sd::get_sharpness_denoise_c(t(fourcc::YUGp, 7, 7), t(fourcc::YUGp, 7, 7)), &sd::detail::apply_y16_c_v0);
    EXPECT_EQ(sd::get_sharpness_denoise_c(t(fourcc::Y800, 8, 8), t(fourcc::Y16, 8, 8)), nullptr);
    EXPECT_EQ(sd::get_sharpness_denoise_c(t(fourcc::Y800, 8, 8), t(fourcc::Y800, 8, 9)), nullptr);
    EXPECT_EQ(sd::get_sharpness_denoise_c(t(fourcc::Y800, 9, 8), t(fourcc::Y800, 8, 8)), nullptr);
    EXPECT_EQ(sd::get_sharpness_denoise_c(t(fourcc::BGR3, 8, 8), t(fourcc::BGR3, 8, 8)), nullptr);
    EXPECT_EQ(sd::get_sharpness_denoise_c(t(fourcc::RAW1, 8, 8), t(fourcc::RAW1, 8, 8)), nullptr);
}

// Every code, size, layout and level pair against the model, with destinations pre-filled with two
// patterns; the source and the padding stay untouched.
TEST(SharpnessDenoise, PortableKernelsFollowTheRules)
{
    constexpr img::dim sizes[] = {{15, 9}, {16, 7}, {17, 6}, {31, 5}, {32, 8}, {33, 7}, {4, 9}, {5, 5}, {9, 4}, {1, 1}, {6, 2}};
    std::uint32_t seed = 1;
    for (auto code : all_codes)
        for (auto size : sizes)
            for (auto const& layout : img_filter::test_kit::standard_layouts())
                for (auto [sharpness, denoise] : level_pairs) {
                    SCOPED_TRACE(fourcc_text(code) + " " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                                 " " + layout.to_string() + " sharpness " + std::to_string(sharpness) + " denoise " +
                                 std::to_string(denoise));
                    test_image src(code, size, layout);
                    src.fill_random(seed++);
                    auto const before = src.pixels();
                    auto const kernel = sd::get_sharpness_denoise_c(img::make_img_type(code, size), img::make_img_type(code, size));
                    ASSERT_NE(kernel, nullptr);
                    for (std::uint8_t prefill : {0x00, 0xFF}) {
                        test_image dst(code, size, layout);
                        dst.fill(prefill);
                        test_image expected(code, size);
                        model(expected, src, sharpness, denoise);
                        kernel(dst.desc(), src.desc(), levels(sharpness, denoise));
                        ASSERT_TRUE(img_filter::test_kit::same_pixels(expected, dst));
                        EXPECT_EQ(dst.damaged_canary(), "");
                        EXPECT_EQ(src.pixels(), before);
                    }
                }
}

// A flat image keeps its value at every level: no edge, and its mean is the value itself.
TEST(SharpnessDenoise, FlatImagesStayFlat)
{
    for (auto code : {fourcc::Y800, fourcc::Y16})
        for (std::uint8_t value : {0x00, 0x01, 0x80, 0xFF})
            for (int sharpness = 0; sharpness <= 14; ++sharpness)
                for (int denoise : {0, 1, 10, 20, 25}) {
                    test_image src(code, {12, 12});
                    src.fill(value);
                    test_image dst(code, {12, 12});
                    sd::get_sharpness_denoise_c(img::make_img_type(code, {12, 12}), img::make_img_type(code, {12, 12}))(
                        dst.desc(), src.desc(), levels(sharpness, denoise));
                    EXPECT_TRUE(img_filter::test_kit::same_pixels(src, dst))
                        << fourcc_text(code) << " " << int(value) << " " << sharpness << " " << denoise;
                }
}

// Rows of a few blocks of 64 columns and a part, as wide as the kernels' chunks of columns (1024)
// and wider (one and two full chunks and one sample beyond), on random and on smooth images, where edge weights span the whole range and the
// denoise weight takes every value.
TEST(SharpnessDenoise, WideAndSmoothEightBitImages)
{
    constexpr img::dim sizes[] = {{70, 5}, {261, 7}, {1028, 5}, {1029, 6}, {2053, 5}};
    std::mt19937 noise(3);
    for (auto code : {fourcc::Y800, fourcc::YU8p})
        for (auto size : sizes)
            for (bool smooth : {false, true})
                for (auto [sharpness, denoise] : {std::pair{5, 10}, {14, 25}, {0, 20}, {9, 0}}) {
                    SCOPED_TRACE(fourcc_text(code) + " " + std::to_string(size.width) + " smooth " +
                                 std::to_string(smooth) + " sharpness " + std::to_string(sharpness) + " denoise " +
                                 std::to_string(denoise));
                    test_image src(code, size);
                    src.fill_random(std::uint32_t(size.width));
                    if (smooth)
                        for (int plane = 0; plane < src.plane_count(); ++plane)
                            for (int y = 0; y < src.rows(plane); ++y)
                                for (int x = 0; x < src.row_bytes(plane); ++x)
                                    src.row(y, plane)[x] = std::uint8_t(
                                        128 + 100 * std::sin(x / 23.0 + y / 3.0) + int(noise() % 7) - 3);
                    test_image expected(code, size);
                    model(expected, src, sharpness, denoise);
                    test_image dst(code, size);
                    sd::detail::apply_y8_c_v0(dst.desc(), src.desc(), levels(sharpness, denoise));
                    EXPECT_TRUE(img_filter::test_kit::same_pixels(expected, dst));
                }
}

// The quotients of the 16-bit lanes equal the exact ones over every dividend the rule can form: x / 25
// of 5 x 5 sums plus 12 and x / 255 of sums of two byte products (both up to where their forms
// hold), and the sharpening shift of every a v - sum at each level.
TEST(SharpnessDenoise, LaneQuotientsAreExact)
{
    using namespace sd::detail;
    for (unsigned x = 0; x <= 43689; ++x)
        ASSERT_EQ(div25(std::uint16_t(x)), x / 25) << x;
    for (unsigned x = 0; x <= 65534; ++x)
        ASSERT_EQ(div255(std::uint16_t(x)), x / 255) << x;
    for (int sharpness = 1; sharpness <= 14; ++sharpness) {
        SCOPED_TRACE(sharpness);
        auto const f = calc_alg_params2_y8(0, sharpness);
        auto const lanes = lane_factors_of(f);
        ASSERT_EQ(lanes.centre * f.sharpen_sum, f.sharpen_centre);
        ASSERT_EQ(lanes.sum_scale, 16 * f.sharpen_sum);
        // With C = a S, C v - S sum = S u for u = a v - sum, which runs from -25 x 255 to 255 a.
        for (int u = -25 * 255; u <= 255 * lanes.centre; ++u) {
            int const t = f.sharpen_sum * u;
            ASSERT_EQ(clamp_byte(mul_high(std::int16_t(u), lanes.sum_scale)), t < 0 ? 0 : std::min(t >> 12, 255))
                << u;
        }
    }
}

// The whole per-sample rule in 16-bit lanes against the integer rule with exact quotients at every
// level pair, over edge weights from 0 to 255 and a grid of values and sums.
TEST(SharpnessDenoise, LaneRuleEqualsTheIntegerRule)
{
    using namespace sd::detail;
    using lane_rule = std::uint16_t (*)(std::uint16_t, std::uint16_t, std::uint16_t, lane_factors const&) noexcept;
    constexpr lane_rule lane_rules[2][2] = {{apply_lanes<false, false>, apply_lanes<false, true>},
                                            {apply_lanes<true, false>, apply_lanes<true, true>}};
    for (int sharpness = 0; sharpness <= 14; ++sharpness)
        for (int denoise = 0; denoise <= 25; ++denoise) {
            auto const f = calc_alg_params2_y8(denoise, sharpness);
            auto const lanes = lane_factors_of(f);
            auto const rule = lane_rules[f.denoise_gain != 0][f.sharpen_centre != 0];
            for (int grad = 0; grad <= 128; grad += grad >= 126 ? 1 : 3) {
                int const o = grad < 128 ? 2 * grad : 255;
                for (int v : {0, 1, 51, 102, 153, 204, 254, 255})
                    for (int sum = 0; sum <= 25 * 255; sum += (sum < 10 || sum >= 6365) ? 1 : 251)
                        ASSERT_EQ(rule(std::uint16_t(v), std::uint16_t(o), std::uint16_t(sum), lanes),
                                  std::clamp(sharpness_denoise_y8_apply_c(v, o, sum, f), 0, 255))
                            << "sharpness " << sharpness << " denoise " << denoise << " v " << v << " o " << o
                            << " sum " << sum;
            }
        }
}

// Stripes that may read two rows beyond their edges give the whole image's rows.
TEST(SharpnessDenoise, StripesEqualTheWholeImage)
{
    constexpr img::dim size{33, 23};
    for (auto code : all_codes) {
        SCOPED_TRACE(fourcc_text(code));
        test_image src(code, size);
        src.fill_random(7);
        test_image whole(code, size);
        auto const kernel = sd::get_sharpness_denoise_c(img::make_img_type(code, size), img::make_img_type(code, size));
        kernel(whole.desc(), src.desc(), levels(6, 12));

        test_image striped(code, size);
        // A stripe edge lies at least two rows inside the image, as the flags promise two rows beyond it.
        constexpr int bounds[] = {0, 2, 4, 9, 10, 17, 21, 23};
        for (std::size_t s = 0; s + 1 < std::size(bounds); ++s) {
            int const top = bounds[s];
            int const rows = bounds[s + 1] - top;
            auto stripe = [&](img::img_descriptor d) {
                for (int plane = 0; plane < src.plane_count(); ++plane)
                    d.planes[std::size_t(plane)].data += std::ptrdiff_t(top) * d.planes[std::size_t(plane)].pitch;
                d.dim.height = rows;
                d.flags = (top > 0 ? img::img_descriptor::rows_above_valid : 0u) |
                          (top + rows < size.height ? img::img_descriptor::rows_below_valid : 0u);
                return d;
            };
            kernel(stripe(striped.desc()), stripe(src.desc()), levels(6, 12));
        }
        EXPECT_TRUE(img_filter::test_kit::same_pixels(whole, striped));
    }
}

// The per-sample rule on its own: a strong edge takes the sharpened value whole; flat areas keep
// their value; the top of the range stays at 255.
TEST(SharpnessDenoise, EightBitSampleRule)
{
    using sd::detail::sharpness_denoise_y8_apply_c;
    auto const f = sd::detail::calc_alg_params2_y8(20, 1);
    EXPECT_EQ(sharpness_denoise_y8_apply_c(255, 0, 25 * 255, f), 255);
    EXPECT_EQ(sharpness_denoise_y8_apply_c(100, 0, 25 * 100, f), 100);
    // Edge weight 255: denoise weight F alone (never positive), the sharpened value replaces v.
    auto const sharp = sd::detail::calc_alg_params2_y8(25, 14);
    int const t = std::min((sharp.sharpen_centre * 200 - sharp.sharpen_sum * 2500) >> 12, 255);
    EXPECT_EQ(sharpness_denoise_y8_apply_c(200, 255, 2500, sharp), t);
    for (int v = 0; v < 256; v += 5)
        for (int grad = 0; grad < 300; grad += 7)
            for (int sum = 0; sum <= 25 * 255; sum += 97) {
                hood const n{v, sum, grad};
                int const o = grad < 128 ? 2 * grad : 255;
                EXPECT_EQ(std::clamp(sharpness_denoise_y8_apply_c(v, o, sum, sd::detail::calc_alg_params2_y8(13, 8)), 0, 255),
                          rule_y8(n, 8, 13));
            }
}

#if defined(QV9_HAVE_NEON)
// The NEON 8-bit rule: products in 16-bit lanes, each division by 255 a shift of its own product.
int rule_y8_neon(hood const& n, int sharpness, int denoise)
{
    auto const f = sd::detail::calc_alg_params2_y8(denoise, sharpness);
    int const o = n.grad < 128 ? 2 * n.grad : 255;
    int z = n.value;
    if (f.denoise_gain != 0) {
        int const d = std::clamp(f.denoise_offset + (((255 - o) * f.denoise_gain) >> 6), 0, 255);
        int const mean = ((n.sum + 12) * 1310) >> 15;
        z = (((255 - d) * z) >> 8) + ((mean * d) >> 8);
    }
    if (f.sharpen_centre != 0) {
        int const t = std::clamp(((f.sharpen_centre * z) >> 12) - ((f.sharpen_sum * n.sum) >> 12), 0, 255);
        z = ((o * t) >> 8) + (((255 - o) * z) >> 8);
    }
    return z;
}

// The NEON 16-bit rule: the portable one with the denoise weight (C + Z) - (C x k) x g fused.
int rule_y16_neon(hood const& n, int sharpness, int denoise)
{
    return rule_y16_with(n, sharpness, denoise, [](auto const& f, float g, float) {
        return std::fma(-(f.denoise_gain * (65537.f / 4294967296.f)), g, f.denoise_gain + f.denoise_offset);
    });
}

// The NEON kernels' rules; 8-bit chroma rows of 32 samples and more average by (sum x 1310) >> 15,
// 16-bit ones by float(sum) x 0.04, which is sum / 25.
void model_neon(test_image& dst, test_image const& src, int sharpness, int denoise)
{
    bool const wide = src.code() == fourcc::Y16 || src.code() == fourcc::YUGp;
    if (wide)
        model_plane<std::uint16_t>(dst, src, 0, [&](hood const& n) { return rule_y16_neon(n, sharpness, denoise); });
    else
        model_plane<std::uint8_t>(dst, src, 0, [&](hood const& n) { return rule_y8_neon(n, sharpness, denoise); });
    for (int plane = 1; plane < src.plane_count(); ++plane) {
        bool const stepped = !wide && src.row_bytes(plane) >= 32;
        auto const mean = [stepped](hood const& n) { return stepped ? (n.sum * 1310) >> 15 : n.sum / 25; };
        if (denoise == 0) {
            for (int y = 0; y < src.rows(plane); ++y)
                std::memcpy(dst.row(y, plane), src.row(y, plane), std::size_t(src.row_bytes(plane)));
        } else if (wide) {
            model_plane<std::uint16_t>(dst, src, plane, mean);
        } else {
            model_plane<std::uint8_t>(dst, src, plane, mean);
        }
    }
}

TEST(SharpnessDenoise, NeonGetterTakesTheFourCodesFrom16Wide)
{
    auto const t = [](fourcc c, int w, int h) { return img::make_img_type(c, {w, h}); };
    EXPECT_EQ(sd::get_sharpness_denoise_neon_v0(t(fourcc::Y800, 16, 1), t(fourcc::Y800, 16, 1)),
              &sd::detail::apply_y8_neon_v0);
    EXPECT_EQ(sd::get_sharpness_denoise_neon_v0(t(fourcc::YU8p, 32, 4), t(fourcc::YU8p, 32, 4)),
              &sd::detail::apply_y8_neon_v0);
    EXPECT_EQ(sd::get_sharpness_denoise_neon_v0(t(fourcc::Y800, 15, 8), t(fourcc::Y800, 15, 8)), nullptr);
    EXPECT_EQ(sd::get_sharpness_denoise_neon_v0(t(fourcc::Y800, 16, 8), t(fourcc::Y800, 17, 8)), nullptr);
    EXPECT_EQ(sd::get_sharpness_denoise_neon_v0(t(fourcc::Y16, 16, 8), t(fourcc::Y16, 16, 8)),
              &sd::detail::apply_y16_neon_v0);
    EXPECT_EQ(sd::get_sharpness_denoise_neon_v0(t(fourcc::YUGp, 15, 8), t(fourcc::YUGp, 15, 8)), nullptr);
    EXPECT_EQ(sd::get_sharpness_denoise_neon_v0(t(fourcc::BGR3, 64, 8), t(fourcc::BGR3, 64, 8)), nullptr);
}

// Against the NEON rules on odd sizes, every code, layout and level pair. Beside the portable 8-bit
// kernel the largest difference found over these images is 10 levels (the separately shifted products, then
// amplified by the sharpening).
TEST(SharpnessDenoise, NeonKernelFollowsItsRule)
{
    constexpr img::dim sizes[] = {{16, 7}, {17, 6}, {31, 5}, {32, 8}, {33, 7}, {47, 9}, {66, 6}, {71, 7}};
    std::uint32_t seed = 100;
    int largest = 0;
    for (auto code : all_codes)
        for (auto size : sizes)
            for (auto const& layout : img_filter::test_kit::standard_layouts())
                for (auto [sharpness, denoise] : level_pairs) {
                    SCOPED_TRACE(fourcc_text(code) + " " + std::to_string(size.width) + "x" +
                                 std::to_string(size.height) + " " + layout.to_string() + " sharpness " +
                                 std::to_string(sharpness) + " denoise " + std::to_string(denoise));
                    test_image src(code, size, layout);
                    src.fill_random(seed++);
                    auto const before = src.pixels();
                    for (std::uint8_t prefill : {0x00, 0xFF}) {
                        test_image dst(code, size, layout);
                        dst.fill(prefill);
                        test_image expected(code, size);
                        model_neon(expected, src, sharpness, denoise);
                        sd::get_sharpness_denoise_neon_v0(img::make_img_type(code, size),
                                                          img::make_img_type(code, size))(dst.desc(), src.desc(),
                                                                                          levels(sharpness, denoise));
                        ASSERT_TRUE(img_filter::test_kit::same_pixels(expected, dst));
                        EXPECT_EQ(dst.damaged_canary(), "");
                        EXPECT_EQ(src.pixels(), before);
                    }
                    if (code != fourcc::Y800 && code != fourcc::YU8p)
                        continue;
                    test_image portable(code, size);
                    sd::detail::apply_y8_c_v0(portable.desc(), src.desc(), levels(sharpness, denoise));
                    test_image neon(code, size);
                    sd::detail::apply_y8_neon_v0(neon.desc(), src.desc(), levels(sharpness, denoise));
                    auto const a = portable.pixels(), b = neon.pixels();
                    for (std::size_t i = 0; i < a.size(); ++i)
                        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
                }
    EXPECT_LE(largest, 10) << "largest NEON-portable difference";
}

// A flat area of 255: 252 at sharpness 1 and denoise 20, 253 at sharpness 0 and denoise 20; an
// area of 1 averages to 0.
TEST(SharpnessDenoise, NeonFlatAreas)
{
    test_image src(fourcc::Y800, {20, 8});
    src.fill(255);
    test_image dst(fourcc::Y800, {20, 8});
    sd::detail::apply_y8_neon_v0(dst.desc(), src.desc(), levels(1, 20));
    EXPECT_EQ(dst.row(4)[10], 252);
    sd::detail::apply_y8_neon_v0(dst.desc(), src.desc(), levels(0, 20));
    EXPECT_EQ(dst.row(4)[10], 253);

    test_image ones(fourcc::Y800, {40, 8});
    ones.fill(1);
    test_image mean(fourcc::Y800, {40, 8});
    sd::detail::apply_y8_plane_5x5_avg_neon_v0(mean.desc(), ones.desc());
    EXPECT_EQ(mean.row(4)[20], 0);
    EXPECT_EQ(mean.row(4)[1], 1);
}
#endif

} // namespace
