// PWL decoding: the curve and its table, the pixel readers, the decoders against a model, the
// cached 8-bit map and float to 8 bits.

#include "vornix_img_filter/transform/pwl/pwl.h"

#include "vornix_img_filter/filter/auto_sample/pwl_pixel_readers.h"
#include "vornix_img_filter/test_kit/kernel_test_kit.h"
#include "vornix_img_filter/transform/pwl/pwl_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using img::fourcc;
using img_filter::test_kit::fourcc_text;
using img_filter::test_kit::test_image;
using img_filter::transform::transform_params;
namespace pwl = img_filter::transform::pwl;
namespace internal = transform_pwl_internal;

// Used as a gain, a gain in dB and a sample, since each path has to turn NaN into a defined pixel.
float const nan_f = std::numeric_limits<float>::quiet_NaN();

// Checks the float table against the integer curve, then the curve at its black level, at joints
// between pieces and at both ends.
TEST(PwlCurve, TableAndSampleValues)
{
    float const* lut = internal::get_lut_for_transform_pwl_to_float();
    // Exact equality is right here: 24-bit integers fit a float, and the scale is a power of two.
    for (int c = 0; c < 4096; ++c)
        ASSERT_EQ(lut[c], float(internal::transform_pwl_to_int_single_value(c)) * 0x1p-24f) << c;
    for (int c = 0; c <= 240; ++c)
        ASSERT_EQ(lut[c], 0.f) << c;
    struct point {
        int code;
        unsigned value;
    };
    // Codes 623 and 624 lie on either side of the first joint, 2654 and 2655 on either side of a
    // later one. The value drops there from 1500358 to 1500000, because each piece starts from its
    // own base. Codes -5 and 70000 lie outside the table and are handled by the curve function
    // alone.
    for (auto const p : std::vector<point>{{-5, 0}, {241, 1}, {623, 383}, {624, 384}, {1029, 1600}, {2654, 1500358},
                                           {2655, 1500000}, {3191, 5000000}, {4093, 16767534}, {4094, 16777215},
                                           {70000, 16777215}})
        EXPECT_EQ(internal::transform_pwl_to_int_single_value(p.code), p.value) << p.code;
    EXPECT_EQ(lut[241], 0x1p-24f);
    // This is (2^24 - 1) / 2^24, the largest float below 1.
    EXPECT_EQ(lut[4094], 0.99999994f);
    EXPECT_EQ(lut[4095], 0.99999994f);
    EXPECT_EQ(internal::transform_pwl_to_float_single_value(4093), lut[4093]);
}

TEST(PwlCurve, PixelReaders)
{
    float const* lut = internal::get_lut_for_transform_pwl_to_float();
    // The third byte carries both low nibbles, the first pixel's in its low half: 0x10 and 0xF
    // make 0x10F = 271, 0x20 and 0x3 make 0x203 = 515.
    std::uint8_t const pwl1[3] = {0x10, 0x20, 0x3F};
    EXPECT_EQ(pwl::calc_pwl12_mipi_pixel_to_float(pwl1, 0), lut[271]);
    EXPECT_EQ(pwl::calc_pwl12_mipi_pixel_to_float(pwl1, 1), lut[515]);
    // Stored low byte first. Shifted down by four, the first three words read as 4095, 240 and
    // 240; the second and third differ only in the dropped nibble.
    std::uint8_t const words[8] = {0xF0, 0xFF, 0x00, 0x0F, 0x0F, 0x0F, 0x88, 0x13}; // 0xFFF0, 0x0F00, 0x0F0F, 5000
    EXPECT_EQ(pwl::calc_pwl16H12_pixel_to_float(words, 0), lut[4095]);
    EXPECT_EQ(pwl::calc_pwl16H12_pixel_to_float(words, 1), lut[240]);
    EXPECT_EQ(pwl::calc_pwl16H12_pixel_to_float(words, 2), lut[240]);
    // A "PWL2" word above 4095 reads as 4095 instead of indexing past the table.
    EXPECT_EQ(pwl::calc_pwl12_pixel_to_float(words, 3), lut[4095]);
    // The same word is code 3840 for this reader, which takes the low bits and does not shift.
    EXPECT_EQ(pwl::calc_pwl12_pixel_to_float(words, 1), lut[0x0F00]);
}

// The code of pixel x of a row, from the storage rules.
unsigned model_code(fourcc code, std::uint8_t const* row, int x)
{
    // Unpacks the bytes by hand instead of calling the library's readers, so an error in those
    // cannot cancel out in the comparison.
    if (code == fourcc::PWL1) {
        std::uint8_t const* b = row + 3 * (x / 2);
        return x % 2 == 0 ? (unsigned(b[0]) << 4) + (b[2] & 15u) : (unsigned(b[1]) << 4) + (b[2] >> 4);
    }
    unsigned const word = unsigned(row[2 * x]) | unsigned(row[2 * x + 1]) << 8;
    return code == fourcc::PWL2 ? std::min(word, 4095u) : word >> 4;
}

// Position (even/odd row, even/odd column) to channel R, Gr, B, Gb for RGGB.
std::size_t rggb_channel(int x, int y)
{
    // The last two entries are swapped against cell order because channel 2 is B and channel 3 is
    // Gb: x = 1, y = 1 looks up entry 3 and gets channel 2.
    static constexpr std::size_t channel[4] = {0, 1, 3, 2};
    return channel[2 * (y % 2) + x % 2];
}

std::vector<img::dim> pwl_sizes(fourcc code)
{
    std::vector<img::dim> sizes;
    // Odd widths are left out for "PWL1", whose reader leaves an unpaired last pixel unwritten;
    // the other two formats take every size.
    for (auto const size : img_filter::test_kit::odd_sizes())
        if (code != fourcc::PWL1 || size.width % 2 == 0)
            sizes.push_back(size);
    return sizes;
}

float sample_f(test_image const& image, int x, int y)
{
    float v;
    // Rows are addressed in bytes; the copy reads a float without assuming alignment.
    std::memcpy(&v, image.row(y) + 4 * x, 4);
    return v;
}

TEST(PwlDecoders, ToFloatPlainAndWhiteBalanced)
{
    float const* lut = internal::get_lut_for_transform_pwl_to_float();
    auto const table = pwl::get_transform_pwl_to_fccfloat_c();
    // The entries are checked by position, so reordering the table fails here even when every
    // kernel is right.
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].src, fourcc::PWL2);
    EXPECT_EQ(table[1].src, fourcc::PWL1);
    EXPECT_EQ(table[2].src, fourcc::PWL3);
    transform_params wb;
    wb.whitebalance.enabled = true;
    // In the order R, Gr, B, Gb. The gain 2.5 pushes bright codes over the cap, 0.5 never does,
    // and NaN must turn every B pixel into 1, black ones included.
    wb.whitebalance.gains = {2.5f, 0.5f, nan_f, 1.25f};
    for (auto const& e : table) {
        // The expected image comes from the curve table and the hand-written unpacking, which
        // leaves the kernel's reading and placing of codes under test.
        auto const plain = img_filter::test_kit::image_model([&](test_image& dst, test_image const& src) {
            for (int y = 0; y < src.size().height; ++y)
                for (int x = 0; x < src.size().width; ++x) {
                    float const v = lut[model_code(src.code(), src.row(y), x)];
                    std::memcpy(dst.row(y) + 4 * x, &v, 4);
                }
        });
        img_filter::test_kit::check_kernel_case({"plain", e.dst, e.src, plain, e.kernel}, pwl_sizes(e.src));

        // With white balance: min(value x gain, 1), a NaN product giving 1.
        for (auto const size : {img::dim{6, 3}, img::dim{10, 5}}) {
            SCOPED_TRACE(fourcc_text(e.src));
            test_image src(e.src, size), dst(fourcc::RGf0, size);
            src.fill_random(std::uint32_t(size.width));
            auto const d = img::make_img_type(fourcc::RGf0, size), s = img::make_img_type(e.src, size);
            auto const kernel = pwl::get_transform_pwl_to_fccfloat_wb_c(d, s);
            ASSERT_NE(kernel, nullptr);
            kernel(dst.desc(), src.desc(), wb);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                    // Gains are looked up by channel here, while the kernel first reorders them
                    // into cells; a wrong reordering shows up as a mismatch.
                    float const p = lut[model_code(e.src, src.row(y), x)] * wb.whitebalance.gains[rggb_channel(x, y)];
                    ASSERT_EQ(sample_f(dst, x, y), p < 1.f ? p : 1.f) << x << ", " << y;
                }
            // White balance off: the plain conversion.
            transform_params off = wb;
            off.whitebalance.enabled = false;
            // The same kernel pointer is reused: the switch is read from the parameters at run
            // time, not when the kernel is chosen. Every pixel of dst is overwritten.
            kernel(dst.desc(), src.desc(), off);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    ASSERT_EQ(sample_f(dst, x, y), lut[model_code(e.src, src.row(y), x)]);
        }
    }
}

TEST(PwlDecoders, GettersRefuse)
{
    auto const rg = img::make_img_type(fourcc::RGf0, {8, 4});
    // Only the heights differ, 5 against 4.
    EXPECT_EQ(pwl::get_transform_pwl_to_fccfloat_wb_c(img::make_img_type(fourcc::RGf0, {8, 5}),
                                                       img::make_img_type(fourcc::PWL2, {8, 4})),
              nullptr);
    EXPECT_EQ(pwl::get_transform_pwl_to_fccfloat_wb_c(img::make_img_type(fourcc::RGf0, {7, 4}),
                                                       img::make_img_type(fourcc::PWL1, {7, 4})),
              nullptr); // the last group of an odd "PWL1" row lies past the row
    EXPECT_NE(pwl::get_transform_pwl_to_fccfloat_wb_c(rg, img::make_img_type(fourcc::PWL1, {8, 4})), nullptr);
    // A source that is not PWL reaches the default branch of the switch.
    EXPECT_EQ(pwl::get_transform_pwl_to_fccfloat_wb_c(rg, img::make_img_type(fourcc::RG16, {8, 4})), nullptr);
    // Sizes agree, but the 8-bit kernels write RGGB and no other mosaic.
    EXPECT_EQ(pwl::get_transform_pwl12_to_fcc8_c(img::make_img_type(fourcc::GRBG, {8, 4}),
                                                 img::make_img_type(fourcc::PWL3, {8, 4})),
              nullptr);
    // Width 7 is fine for "PWL3", where each pixel has a word of its own.
    EXPECT_NE(pwl::get_transform_pwl12_to_fcc8_c(img::make_img_type(fourcc::RGGB, {7, 4}),
                                                 img::make_img_type(fourcc::PWL3, {7, 4})),
              nullptr);
    // The plain decoders come as a table without a size check, so the limit to even widths has to
    // be carried by the entry itself.
    auto const* odd = img_filter::test_kit::find_entry(pwl::get_transform_pwl_to_fccfloat_c(), fourcc::RGf0, fourcc::PWL1);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->width_multiple, 2);
}

TEST(PwlMap, BuildsOnChangeOnly)
{
    // Kept on the heap, as the four tables alone take 16 KiB.
    auto map = std::make_unique<img_filter::transform::pwl12_to_fcc8_wb_map_data>();
    img::whitebalance_params off;
    // A fresh map has white balance marked on and a first gain of -1. This call has it off with
    // gains of 1, so the keys differ and the tables are built.
    pwl::update_pwl12_to_fcc8_wb_map_data(*map, {0.f}, off); // the first content never matches
    float const* lut = internal::get_lut_for_transform_pwl_to_float();
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(map->tables[k][4095], 255);
        EXPECT_EQ(map->tables[k][240], 0);
        for (int c = 0; c < 4096; ++c) {
            // From here on value x 255 is at least one half, so adding 0.5 reaches 1 before
            // truncation.
            if (lut[c] >= 0.5f / 255.f) {
                ASSERT_GE(map->tables[k][std::size_t(c)], 1) << c;
            }
        }
    }
    EXPECT_EQ(map->wb_enabled, 0);

    // Unchanged inputs leave the map alone.
    map->tables[2][1000] = 77;
    // A rebuild would replace the 77, since code 1000 is so dark that its true entry is 0.
    pwl::update_pwl12_to_fcc8_wb_map_data(*map, {0.f}, off);
    EXPECT_EQ(map->tables[2][1000], 77);
    // A new gain in dB rebuilds all four tables.
    for (auto& t : map->tables)
        t[3000] = 0;
    // 6 dB is a factor of about 1.995. The entry for code 3000, just set to 0, has to come back in
    // every table: its linear value of about 0.2235 gives 114.
    pwl::update_pwl12_to_fcc8_wb_map_data(*map, {6.f}, off);
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(map->tables[k][3000], std::uint8_t(std::fmin(std::fma(255.f * std::pow(10.f, 0.3f), lut[3000], 0.5f), 255.f)));

    // Gains clamped to 0..4 (NaN 0) with white balance on; NaN and huge gains in dB stay defined.
    img::whitebalance_params on;
    on.enabled = true;
    on.gains = {nan_f, 9.f, -2.f, 1.f};
    pwl::update_pwl12_to_fcc8_wb_map_data(*map, {0.f}, on);
    // The map stores the limited gains, not the ones passed in. Comparing against them also means
    // that a change from 9 to 5 would not trigger a rebuild.
    EXPECT_EQ(map->gains, (std::array<float, 4>{0.f, 4.f, 0.f, 1.f}));
    // A zero gain leaves only the rounding term 0.5, which truncates to 0.
    EXPECT_EQ(map->tables[0][4095], 0);
    // The limited gain of 4 gives 8 here; a gain of 1 would give 2.
    EXPECT_EQ(map->tables[1][2000], std::uint8_t(std::fmin(std::fma(4.f * 255.f, lut[2000], 0.5f), 255.f)));
    // The NaN spreads from the level through the factor into every entry, where the comparison
    // with 0 fails and stores 0.
    pwl::update_pwl12_to_fcc8_wb_map_data(*map, {nan_f}, on);
    EXPECT_EQ(map->tables[3][4095], 0);
    // The level overflows to infinity. Code 4095 is then capped at 255, while code 0 multiplies
    // infinity by 0 and gets NaN, hence 0.
    pwl::update_pwl12_to_fcc8_wb_map_data(*map, {1e30f}, on);
    EXPECT_EQ(map->tables[3][4095], 255);
    EXPECT_EQ(map->tables[3][0], 0);
}

TEST(PwlDecoders, ToEightBitsThroughTheMap)
{
    auto map = std::make_unique<img_filter::transform::pwl12_to_fcc8_wb_map_data>();
    img::whitebalance_params wb;
    wb.enabled = true;
    // Four different gains, so that two swapped tables would show in the output.
    wb.gains = {1.5f, 0.75f, 3.f, 1.f};
    pwl::update_pwl12_to_fcc8_wb_map_data(*map, {3.f}, wb);
    transform_params params;
    // The parameters hold just a pointer, so the map must outlive the kernel calls. The gains are
    // set in the map alone, which shows that the kernel needs nothing else.
    params.pwl_map = map.get();
    for (fourcc src : {fourcc::PWL1, fourcc::PWL2, fourcc::PWL3}) {
        // Takes its values from the map under test, so this checks the choice of table and the
        // code reading; the content of the tables is covered by the test above.
        auto const model = img_filter::test_kit::image_model([&](test_image& dst, test_image const& s) {
            for (int y = 0; y < s.size().height; ++y)
                for (int x = 0; x < s.size().width; ++x)
                    dst.row(y)[x] = map->tables[rggb_channel(x, y)][model_code(s.code(), s.row(y), x)];
        });
        for (auto const size : pwl_sizes(src)) {
            SCOPED_TRACE(fourcc_text(src) + " " + std::to_string(size.width) + " x " + std::to_string(size.height));
            test_image s(src, size), expected(fourcc::RGGB, size);
            s.fill_random(std::uint32_t(size.width * 7 + size.height));
            model(expected, s);
            // Only the destination layout varies; the source is filled once per size and shared by
            // all of them.
            for (auto const& layout : img_filter::test_kit::standard_layouts()) {
                test_image dst(fourcc::RGGB, size, layout);
                auto const kernel = pwl::get_transform_pwl12_to_fcc8_c(img::make_img_type(fourcc::RGGB, size),
                                                                       img::make_img_type(src, size));
                ASSERT_NE(kernel, nullptr);
                kernel(dst.desc(), s.desc(), params);
                ASSERT_TRUE(img_filter::test_kit::same_pixels(expected, dst)) << layout.to_string();
                EXPECT_EQ(dst.damaged_canary(), "");
            }
        }
    }
}

TEST(PwlFloatToEight, PortableRoundsNeonTruncates)
{
    auto const type = [](fourcc c, int w) { return img::make_img_type(c, {w, 1}); };
    auto const portable = pwl::get_transform_fccfloat_to_fcc8_c(type(fourcc::RGGB, 16), type(fourcc::RGf0, 16));
    ASSERT_NE(portable, nullptr);
    // A change of mosaic order is refused, because the kernel does not move samples.
    EXPECT_EQ(pwl::get_transform_fccfloat_to_fcc8_c(type(fourcc::RGGB, 16), type(fourcc::BGf0, 16)), nullptr);
    EXPECT_NE(pwl::get_transform_fccfloat_to_fcc8_c(type(fourcc::Y800, 3), type(fourcc::MONf, 3)), nullptr);
    EXPECT_NE(pwl::get_transform_fccfloat_to_fcc8_c(type(fourcc::RAW1, 3), type(fourcc::RAWf, 3)), nullptr);
    // The NEON kernel works in blocks of 16 and cannot cover a shorter row, so its getter refuses
    // width 15. The portable one accepts width 3 above.
    EXPECT_EQ(pwl::get_transform_fccfloat_to_fcc8_neon_v0(type(fourcc::RGGB, 15), type(fourcc::RGf0, 15)), nullptr);

    // 0.5 and 0.25 tell the two kernels apart: 127.5 becomes 128 or 127, and 63.75 becomes 64 or
    // 63. The others cover both limits, NaN and infinity, where the results agree.
    std::vector<float> const values{0.5f, 1.2f, -0.1f, nan_f, std::numeric_limits<float>::infinity(), 0.f, 1.f, 0.25f};
    std::vector<int> const rounded{128, 255, 0, 0, 255, 0, 255, 64};
    std::vector<int> const truncated{127, 255, 0, 0, 255, 0, 255, 63};
    test_image src(fourcc::RGf0, {16, 1}), dst(fourcc::RGGB, {16, 1});
    // The eight values are written twice to fill 16 pixels, the narrowest row the NEON kernel
    // takes.
    for (int x = 0; x < 16; ++x)
        std::memcpy(src.row(0) + 4 * x, &values[std::size_t(x % 8)], 4);
    transform_params params; // 0 dB
    portable(dst.desc(), src.desc(), params);
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(dst.row(0)[x], rounded[std::size_t(x % 8)]) << x;
#if defined(QV9_HAVE_NEON)
    auto const neon = pwl::get_transform_fccfloat_to_fcc8_neon_v0(type(fourcc::RGGB, 16), type(fourcc::RGf0, 16));
    ASSERT_NE(neon, nullptr);
    neon(dst.desc(), src.desc(), params);
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(dst.row(0)[x], truncated[std::size_t(x % 8)]) << x;

    // Random images of odd widths, padded and bottom-up, with a gain: each against its own model,
    // NEON never above portable and at most one below.
    params.pwl_gain_db = 2.5f;
    // Recomputed here instead of calling float_to_8_factor, about 340 for 2.5 dB.
    float const f = std::pow(10.f, 2.5f * 0.05f) * 255.f;
    // The widths are 16, 23, 30 and so on to 79. Only 16 is a whole number of steps; at 23 the
    // last step starts at pixel 7 and writes nine pixels a second time.
    for (int width = 16; width <= 80; width += 7)
        for (auto const& layout : img_filter::test_kit::standard_layouts()) {
            img::dim const size{width, 3};
            test_image s(fourcc::GBf0, size, layout), a(fourcc::GBRG, size, layout), b(fourcc::GBRG, size, layout);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < width; ++x) {
                    // Runs from -0.02 to about 1.05, so both the lower limit and the cap at 255
                    // are reached; with this gain the cap starts near 0.75.
                    float const v = float((x * 37 + y * 101) % 97) / 90.f - 0.02f;
                    std::memcpy(s.row(y) + 4 * x, &v, 4);
                }
            auto const d = img::make_img_type(fourcc::GBRG, size), t = img::make_img_type(fourcc::GBf0, size);
            pwl::get_transform_fccfloat_to_fcc8_c(d, t)(a.desc(), s.desc(), params);
            pwl::get_transform_fccfloat_to_fcc8_neon_v0(d, t)(b.desc(), s.desc(), params);
            EXPECT_EQ(b.damaged_canary(), "");
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < width; ++x) {
                    float const v = sample_f(s, x, y);
                    float const r = std::fma(v, f, 0.5f), q = v * f;
                    int const want_a = r > 0.f ? int(std::fmin(r, 255.f)) : 0;
                    int const want_b = q > 0.f ? int(std::fmin(q, 255.f)) : 0;
                    ASSERT_EQ(a.row(y)[x], want_a);
                    ASSERT_EQ(b.row(y)[x], want_b);
                    ASSERT_LE(b.row(y)[x], a.row(y)[x]);
                    // Adding one half before truncation raises the result by 0 or 1, never more.
                    ASSERT_GE(b.row(y)[x] + 1, a.row(y)[x]);
                }
        }
#else
    (void)truncated;
#endif
}

} // namespace
