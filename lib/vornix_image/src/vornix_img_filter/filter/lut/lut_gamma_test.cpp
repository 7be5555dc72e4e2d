// Lookup tables on mono and planar luma, and the gamma table.

#include "vornix_img_filter/filter/gamma/gamma.h"
#include "vornix_img_filter/filter/lut/lut.h"

#include "vornix_img_filter/test_kit/kernel_test_kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

using img::fourcc;
using img_filter::test_kit::fourcc_text;
using img_filter::test_kit::test_image;

// Tables that add one (wrapping): a sample mapped twice shows.
std::unique_ptr<img::single_channel_lut> plus_one()
{
    // The tables take over 128 KiB, so they live on the heap rather than on the test's stack.
    auto lut = std::make_unique<img::single_channel_lut>();
    for (int i = 0; i < 256; ++i)
        lut->lut8[std::size_t(i)] = std::uint8_t(i + 1);
    for (int i = 0; i < 65536; ++i)
        lut->lut16[std::size_t(i)] = std::uint16_t(i + 1);
    return lut;
}

// Compares the mapped image byte by byte with a copy taken beforehand, so changes to other planes
// or other formats show up as well as wrong values in plane 0.
TEST(Lut, ChangesPlaneZeroOfItsFourCodesOnly)
{
    auto const lut = plus_one();
    struct code_case {
        fourcc code;
        int bytes; // of a plane-0 sample; 0 when the image must stay as it is
    };
    for (auto const& c : {code_case{fourcc::Y800, 1}, code_case{fourcc::YU8p, 1}, code_case{fourcc::Y16, 2},
                          code_case{fourcc::YUGp, 2}, code_case{fourcc::BGR3, 0}, code_case{fourcc::RGGB, 0},
                          code_case{fourcc::RAW2, 0}}) {
        for (auto const& layout : img_filter::test_kit::standard_layouts()) {
            SCOPED_TRACE(fourcc_text(c.code) + " " + layout.to_string());
            // `before` keeps its own default layout; the comparison goes through row(), so the two
            // images may differ in padding.
            test_image image(c.code, {7, 3}, layout), before(c.code, {7, 3});
            image.fill_random(5);
            before.copy_pixels_from(image);
            img_filter::lut::apply_lut(image.desc(), *lut);
            EXPECT_EQ(image.damaged_canary(), "");
            for (int p = 0; p < image.plane_count(); ++p)
                for (int y = 0; y < image.rows(p); ++y)
                    for (int x = 0; x < image.row_bytes(p); ++x) {
                        int expected = before.row(y, p)[x];
                        if (p == 0 && c.bytes == 1)
                            expected = (expected + 1) & 0xFF;
                        if (p == 0 && c.bytes == 2) {
                            // `x & ~1` and `x | 1` are the low and high byte of the sample that
                            // holds byte x. A sample 0x00FF becomes 0x0100, so byte 0 is expected
                            // as 0x00 and byte 1 as 0x01, which shows that the carry crosses the
                            // bytes.
                            unsigned const word = before.row(y, p)[x & ~1] | before.row(y, p)[x | 1] << 8;
                            unsigned const mapped = (word + 1) & 0xFFFF;
                            expected = (x & 1) ? mapped >> 8 : mapped & 0xFF;
                        }
                        ASSERT_EQ(image.row(y, p)[x], expected) << "plane " << p << " row " << y << " byte " << x;
                    }
        }
    }
}

// The layouts are meant to reach both the single run over a tight plane and the loop over padded
// rows. From an all-zero image a sample reads 1 if mapped once, 0 if missed and 2 if mapped twice.
TEST(Lut, Raw16MapsEverySampleOnceTightOrPadded)
{
    auto const lut = plus_one();
    for (int width : {1, 3, 4}) {
        for (auto const& layout : img_filter::test_kit::standard_layouts()) {
            test_image image(fourcc::Y16, {width, 3}, layout);
            image.fill(0);
            img_filter::lut::apply_RAW16(image.desc(), lut->lut16.data());
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < width; ++x) {
                    std::uint16_t v;
                    // memcpy reads the sample without requiring the row to be aligned for 16-bit
                    // access.
                    std::memcpy(&v, image.row(y) + 2 * x, 2);
                    EXPECT_EQ(v, 1) << width << " wide, " << layout.to_string() << " at " << x << ", " << y;
                }
            EXPECT_EQ(image.damaged_canary(), "");
        }
    }
}

TEST(Gamma, TableValues)
{
    auto lut = std::make_unique<img::single_channel_lut>();
    img_filter::gamma::fill_gamma_lut_table(*lut, 1.f);
    // The 8-bit factor lies just above 1/255, so truncation after scaling by 255 gives i and not i
    // - 1.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(lut->lut8[std::size_t(i)], i);
    for (int i = 0; i < 65536; ++i)
        ASSERT_EQ(lut->lut16[std::size_t(i)], std::uint16_t(std::int64_t(i) * 65280 / 65536)) << i;
    // 65535 x 65280 / 65536 is about 65279.004: with exponent 1 the 16-bit curve ends below 65280.
    EXPECT_EQ(lut->lut16[65535], 65279);

    img_filter::gamma::fill_gamma_lut_table(*lut, 0.5f);
    // 64 x 0.003921569 is about 0.251, its root about 0.501, and 255 times that is 127.75,
    // truncated to 127.
    EXPECT_EQ(lut->lut8[64], 127);
    EXPECT_EQ(lut->lut8[0], 0);
    EXPECT_EQ(lut->lut8[255], 255);
    EXPECT_EQ(lut->lut16[16384], 32640); // sqrt(1/4) x 65280

    // A negative power: entry 0 is infinite and clamps to the top; a NaN power gives zeros.
    img_filter::gamma::fill_gamma_lut_table(*lut, -1.f);
    EXPECT_EQ(lut->lut8[0], 255);
    EXPECT_EQ(lut->lut16[0], 65535);
    // 65536 / 65535 x 65280 is about 65280.996, which truncation takes to 65280, still below the
    // clamp.
    EXPECT_EQ(lut->lut16[65535], 65280);
    img_filter::gamma::fill_gamma_lut_table(*lut, std::numeric_limits<float>::quiet_NaN());
    // An entry with x below 1 shows the NaN clamp; pow gives 1 for a base of exactly 1 even when
    // the exponent is NaN.
    EXPECT_EQ(lut->lut8[100], 0);
    EXPECT_EQ(lut->lut16[100], 0);
}

} // namespace
