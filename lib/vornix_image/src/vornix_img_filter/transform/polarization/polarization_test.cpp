/*
 * Tests the pixel kernels, their getters, the size checks and the lookup tables against models
 * written out here. The comparing tests prefill a destination with a known pattern, copy it, let
 * the model write into the copy and the kernel into the original, and then compare the whole
 * allocations, so a stray write into row padding shows up as well. The ADI models call the same
 * direct angle and degree functions as the reference workers; the literal numbers in CellValues
 * pin those functions separately.
 */
#include "vornix_img_filter/transform/polarization/polarization.h"

#include "vornix_img_filter/test_kit/kernel_test_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using img::fourcc;
using img_filter::test_kit::fourcc_text;
using img_filter::test_kit::test_image;
namespace pol = img_filter::transform::polarization;
namespace helper = img_filter::transform::polarization::PolarizationToADIHelper;

// A destination of `rows` rows of `row_bytes` at `pitch`, `offset` bytes into its allocation (1: at
// an odd address), the allocation ending with the last row.
struct dst_buffer {
    // Declared before bytes because members are initialised in this order and the size of the
    // vector is computed from them.
    int row_bytes, rows, pitch, offset;
    std::vector<std::uint8_t> bytes;

    // The last row gets no padding: 4 bytes a row, 3 rows and padding 3 give a pitch of 7 and 7 *
    // 2 + 4 = 18 bytes. That is also the smallest length the size checks accept.
    dst_buffer(int row_bytes_, int rows_, int padding, std::uint8_t fill, int offset_ = 0)
        : row_bytes(row_bytes_), rows(rows_), pitch(row_bytes_ + padding), offset(offset_),
          bytes(std::size_t(offset + pitch * (rows - 1) + row_bytes), fill)
    {
    }
    // Counted from the first pixel, so the offset is left out.
    int length() const { return int(bytes.size()) - offset; }
    std::uint8_t* row(int y) { return bytes.data() + offset + std::size_t(y) * std::size_t(pitch); }
    template <class T>
    void set(int x, int y, T v)
    {
        // Copied bytewise, as an odd offset or pitch can put a 16-bit sample at an odd address.
        std::memcpy(row(y) + std::size_t(x) * sizeof(T), &v, sizeof(T));
    }
    img::img_descriptor desc(fourcc code, img::dim size)
    {
        // The descriptor borrows the vector's storage, so the buffer has to outlive it. Plane 0
        // alone is set; the workers find the other planes of a planar output from its pitch and
        // the output height.
        img::img_descriptor d;
        d.fourcc = code;
        d.dim = size;
        d.buffer_length = length();
        d.planes[0] = {bytes.data() + offset, pitch};
        return d;
    }
};

template <class T>
T at(test_image const& image, int x, int y)
{
    T v;
    // Source rows can start at odd addresses too, so the sample is copied out and not read through
    // a T pointer.
    std::memcpy(&v, image.row(y) + std::size_t(x) * sizeof(T), sizeof(T));
    return v;
}

struct reduction_case {
    fourcc src, dst;
    int sample_bytes;   // of the source
    int out_bytes;      // per output pixel in one row
    bool planar;
};

// The same ten pairs as in the getter's table; a pair added there is not covered until it is added
// here.
constexpr reduction_case reductions[] = {
    {fourcc::P180, fourcc::ADI1, 1, 4, false}, {fourcc::P180, fourcc::PPM1, 1, 4, false},
    {fourcc::P180, fourcc::ADp1, 1, 1, true},  {fourcc::P280, fourcc::ADp1, 1, 1, true},
    {fourcc::P280, fourcc::PPB1, 1, 4, false}, {fourcc::P116, fourcc::ADI2, 2, 8, false},
    {fourcc::P116, fourcc::PPM2, 2, 8, false}, {fourcc::P116, fourcc::ADp2, 2, 2, true},
    {fourcc::P216, fourcc::ADp2, 2, 2, true},  {fourcc::P216, fourcc::PPB2, 2, 8, false},
};

// The four output values of a cell by the stated rules: ADI (with 0) or D, B, A, C.
template <class T>
std::array<int, 4> cell_values(fourcc dst, int a, int b, int c, int d)
{
    int const x = d - a, y = b - c;
    // These destinations take the raw samples; the other listed ones carry angle, degree,
    // intensity and 0.
    if (dst == fourcc::PPM1 || dst == fourcc::PPB1 || dst == fourcc::PPM2 || dst == fourcc::PPB2)
        return {d, b, a, c};
    // The sample size picks the formulas. The 8-bit and 16-bit degrees differ in rounding as well
    // as in scale, so neither can be derived from the other.
    if (sizeof(T) == 1)
        return {helper::computeAngle(x, y), helper::computeNormalizedLinearity(helper::computeLinearity(x, y), a + d),
                (a + d + 1) >> 1, 0};
    return {helper::computeAngle16bit(x, y), helper::computeNormalizedLinearity16bit(a + d, x, y), (a + d + 1) >> 1, 0};
}

template <class T>
void reduction_model(dst_buffer& out, test_image const& src, reduction_case const& c)
{
    int const ow = src.size().width / 2, oh = src.size().height / 2;
    for (int oy = 0; oy < oh; ++oy)
        for (int ox = 0; ox < ow; ++ox) {
            auto const v = cell_values<T>(c.dst, at<T>(src, 2 * ox, 2 * oy), at<T>(src, 2 * ox + 1, 2 * oy),
                                          at<T>(src, 2 * ox, 2 * oy + 1), at<T>(src, 2 * ox + 1, 2 * oy + 1));
            for (int i = 0; i < 4; ++i) {
                // Value i goes to plane i, which starts i * oh rows down, or to sample i of the
                // pixel. Bytes between the rows keep the fill.
                if (c.planar)
                    out.set(ox, i * oh + oy, T(v[std::size_t(i)]));
                else
                    out.set(4 * ox + i, oy, T(v[std::size_t(i)]));
            }
        }
}

// The table holds exactly the values of the direct functions, for every difference of two samples.
TEST(Polarization, TablesHoldTheDirectValues)
{
    // The pointers may still be null before this call, so it has to come before they are read.
    helper::init_LUT_arrays();
    auto const* centre = helper::detail::m_angleLinearityLUTCenterPtr_;
    ASSERT_NE(centre, nullptr);
    EXPECT_EQ(centre, helper::detail::m_angleLinearityLUT_ + 256 * 512 + 256);
    // Mismatches are counted and asserted once at the end, since the loops compare 511 * 511 =
    // 261121 differences and 131072 quotients.
    int wrong = 0;
    for (int x = -255; x <= 255; ++x)
        for (int y = -255; y <= 255; ++y) {
            auto const e = centre[x * 512 + y];
            wrong += e.angle != helper::computeAngle(x, y) || e.linearity != helper::computeLinearity(x, y);
        }
    // This includes row 0, where the quotient is defined as 0, and row 511, one above the largest
    // sum of two bytes.
    for (int s = 0; s < 512; ++s)
        for (int l = 0; l < 256; ++l)
            wrong += helper::detail::m_linearityDivisionLUT_[s * 256 + l] != helper::computeNormalizedLinearity(l, s);
    EXPECT_EQ(wrong, 0);
}

TEST(Polarization, CellValues)
{
    // Worked by hand. Cell 0, 128, 128, 255 has x = 255 and y = 0: angle 128, linearity 180,
    // degree 180 * 255 / 255 = 180, intensity 256 >> 1 = 128. Cell 255, 0, 0, 0 has x = -255, the
    // angle pi that is capped to the top of the range. The cell of zeros covers the zero sum.
    struct cell_case {
        int a, b, c, d;
        std::array<int, 4> adi8, adi16;
    } const cases[] = {
        {100, 100, 100, 100, {128, 0, 100, 0}, {32768, 0, 100, 0}},
        {0, 128, 128, 255, {128, 180, 128, 0}, {32768, 46340, 128, 0}},
        {255, 0, 0, 0, {255, 180, 128, 0}, {65535, 46340, 128, 0}},
        {0, 0, 0, 0, {128, 0, 0, 0}, {32768, 0, 0, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b) + " " + std::to_string(c.c) + " " +
                     std::to_string(c.d));
        EXPECT_EQ(cell_values<std::uint8_t>(fourcc::ADI1, c.a, c.b, c.c, c.d), c.adi8);
        EXPECT_EQ(cell_values<std::uint16_t>(fourcc::ADI2, c.a, c.b, c.c, c.d), c.adi16);
    }
    // Full-range samples: x = 65535 over a sum of 65535 is the same ratio as 255 over 255 and
    // gives 46340 again, and the intensity is 65536 >> 1 = 32768.
    EXPECT_EQ(cell_values<std::uint16_t>(fourcc::ADI2, 0, 0, 0, 65535), (std::array<int, 4>{32768, 46340, 32768, 0}));
}

// Every reduction the getter offers, on random sources of even and odd sizes in the top-down
// layouts, into destinations pre-filled with two patterns, with and without row padding, and with
// an odd padding at an odd address (16-bit samples off their alignment).
TEST(Polarization, ReductionsFollowTheRules)
{
    // The last two sizes are odd in one direction. The getter still accepts them, as 7 x 2 and 8 x
    // 2 are their integer halves, and the kernel must then leave the destination as it was.
    constexpr img::dim sizes[] = {{2, 2}, {4, 6}, {30, 4}, {32, 2}, {34, 6}, {62, 10}, {66, 4}, {15, 4}, {16, 5}};
    std::uint32_t seed = 1;
    for (auto const& c : reductions)
        for (auto size : sizes)
            for (int src_padding : {0, 12, 13})
                for (int dst_padding : {0, 6, 7})
                    for (std::uint8_t fill : {0x00, 0xA5}) {
                        SCOPED_TRACE(fourcc_text(c.src) + " -> " + fourcc_text(c.dst) + " " +
                                     std::to_string(size.width) + "x" + std::to_string(size.height) + " padding " +
                                     std::to_string(src_padding) + "/" + std::to_string(dst_padding) + " fill " +
                                     std::to_string(fill));
                        // an odd padding comes with an odd plane address
                        test_image src(c.src, size, {src_padding, false, src_padding % 2});
                        // Each combination gets its own seed, counted up from 1, so sources differ
                        // while the sequence of seeds repeats from run to run.
                        src.fill_random(seed++);
                        img::dim const out{size.width / 2, size.height / 2};
                        // A planar output stacks its four planes in one buffer of four times the
                        // height.
                        int const rows = c.planar ? 4 * out.height : out.height;
                        dst_buffer dst(out.width * c.out_bytes, rows, dst_padding, fill, dst_padding % 2);
                        // Copied after the fill, so that row padding and refused calls are
                        // compared with the fill pattern.
                        dst_buffer expected = dst;
                        bool const whole_cells = size.width % 2 == 0 && size.height % 2 == 0;
                        if (whole_cells) {
                            if (c.sample_bytes == 1)
                                reduction_model<std::uint8_t>(expected, src, c);
                            else
                                reduction_model<std::uint16_t>(expected, src, c);
                        }
                        auto const kernel = pol::get_transform_func_c(img::make_img_type(c.dst, out),
                                                                      img::make_img_type(c.src, size));
                        ASSERT_NE(kernel, nullptr);
                        // A kernel returns nothing, so a refusal can be seen in the unchanged
                        // bytes alone.
                        kernel(dst.desc(c.dst, out), src.desc());
                        EXPECT_EQ(dst.bytes, expected.bytes);
                    }
}

TEST(Polarization, GetterWantsExactlyHalfTheSource)
{
    auto const get = [](fourcc dst, img::dim d, fourcc src, img::dim s) {
        return pol::get_transform_func_c(img::make_img_type(dst, d), img::make_img_type(src, s));
    };
    EXPECT_NE(get(fourcc::ADI1, {320, 240}, fourcc::P180, {640, 480}), nullptr);
    EXPECT_EQ(get(fourcc::ADI1, {321, 240}, fourcc::P180, {640, 480}), nullptr);
    EXPECT_NE(get(fourcc::ADI1, {320, 240}, fourcc::P180, {641, 480}), nullptr); // refused by its check
    // 1 / 2 is 0, so the halves do match here; the minimum source size of 2 is what refuses the
    // pair.
    EXPECT_EQ(get(fourcc::ADI1, {0, 0}, fourcc::P180, {1, 1}), nullptr);
    // The sizes fit in this line and the next two, and the pair of codes is what is missing from
    // the table.
    EXPECT_EQ(get(fourcc::ADI2, {4, 4}, fourcc::P180, {8, 8}), nullptr);
    EXPECT_EQ(get(fourcc::PPB1, {4, 4}, fourcc::P180, {8, 8}), nullptr);
    EXPECT_EQ(get(fourcc::ADI1, {4, 4}, fourcc::P280, {8, 8}), nullptr);

    // This getter ignores the destination type: BGR4 stays the same while the source code turns
    // the answer from a kernel to null.
    EXPECT_NE(pol::get_transform_vis_func_c(img::make_img_type(fourcc::BGR4, {4, 4}),
                                            img::make_img_type(fourcc::ADC1, {4, 4})),
              nullptr);
    EXPECT_EQ(pol::get_transform_vis_func_c(img::make_img_type(fourcc::BGR4, {4, 4}),
                                            img::make_img_type(fourcc::P116, {4, 4})),
              nullptr);
    EXPECT_NE(pol::get_transform_pol_accu_c(img::make_img_type(fourcc::ADC2, {4, 4})), nullptr);
    EXPECT_EQ(pol::get_transform_pol_accu_c(img::make_img_type(fourcc::ADI1, {4, 4})), nullptr);
}

// The eight checks as one table: at the exact limits they hold, one byte short of any of them
// (or an odd size where cells are read) they do not.
TEST(Polarization, PrerequisiteChecksAtTheirLimits)
{
    using check5 = bool (*)(int, int, int, int, int) noexcept;
    // The numbers restate the layout behind each check, so a layout changed in the code has to be
    // changed here as well.
    struct limit_case {
        char const* name;
        check5 check;
        bool cells;
        int src_bytes, dst_bytes, planes;
    } const cases[] = {
        {"ADI", helper::checkPrerequisitesForTransformPolarizationPatternToReducedADI, true, 1, 4, 1},
        {"ADI 16", helper::checkPrerequisitesForTransformPolarizationPatternToReducedADI16bit, true, 2, 8, 1},
        {"ADI planar", helper::checkPrerequisitesForTransformPolarizationPatternToReducedADIPlanar, true, 1, 1, 4},
        {"ADI planar 16", helper::checkPrerequisitesForTransformPolarizationPatternToReducedADIPlanar16bit, true, 2, 2,
         4},
        {"minimum", helper::checkPrerequisitesForTransformPolarizationPatternToMinimum, true, 1, 1, 1},
        {"reflection", helper::checkPrerequisitesForTransformADIToReducedReflection, false, 4, 1, 1},
    };
    int const w = 6, h = 4;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        int const ow = c.cells ? w / 2 : w, oh = c.cells ? h / 2 : h;
        // The tight layout. For ADI at 6 x 4 that is ow = 3, oh = 2, dp = 12 and dl = 12 * 1 + 12
        // = 24.
        int const sp = w * c.src_bytes, dp = ow * c.dst_bytes, dl = dp * (oh * c.planes - 1) + ow * c.dst_bytes;
        EXPECT_TRUE(c.check(w, h, sp, dp, dl));
        int const rows = oh * c.planes;
        EXPECT_FALSE(c.check(w, h, sp - 1, dp, dl));
        EXPECT_FALSE(c.check(w, h, sp, dp - 1, dl));
        EXPECT_FALSE(c.check(w, h, sp, dp, dl - 1));
        // A wider pitch moves the later rows: ADI now needs 13 + 12 = 25 bytes, one more than dl.
        // The next line adds a byte for each of the rows - 1 pitch steps, and the check holds
        // again.
        EXPECT_FALSE(c.check(w, h, sp, dp + 1, dl));
        EXPECT_TRUE(c.check(w, h, sp, dp + 1, dl + rows - 1));
        EXPECT_FALSE(c.check(0, h, sp, dp, dl));
        EXPECT_FALSE(c.check(w, 0, sp, dp, dl));
        // 5 x 4 and 6 x 3 need no more room than 6 x 4, so evenness alone decides: the cell checks
        // refuse and reflection accepts.
        EXPECT_EQ(c.check(w - 1, h, sp, dp, dl), !c.cells);
        EXPECT_EQ(c.check(w, h - 1, sp, dp, dl), !c.cells);
    }

    using check7 = bool (*)(int, int, int, int, int, int, int) noexcept;
    struct shuffle_case {
        char const* name;
        check7 check;
        int sample;
    } const shuffles[] = {{"shuffle", helper::checkPrerequisitesForShuffleADIColor, 1},
                          {"shuffle 16", helper::checkPrerequisitesForShuffleADIColor16bit, 2}};
    for (auto const& c : shuffles) {
        SCOPED_TRACE(c.name);
        // For 8-bit samples p1 = 6, p2 = 24, dp = 48 and dl = 192; p2 serves as the third pitch
        // too.
        int const p1 = w * c.sample, p2 = 4 * w * c.sample, dp = 8 * w * c.sample, dl = dp * h;
        EXPECT_TRUE(c.check(w, h, p1, p2, p2, dp, dl));
        // This line and the four after it take one byte from a single limit, so a check that left
        // out one of them would fail on its own line.
        EXPECT_FALSE(c.check(w, h, p1 - 1, p2, p2, dp, dl));
        EXPECT_FALSE(c.check(w, h, p1, p2 - 1, p2, dp, dl));
        EXPECT_FALSE(c.check(w, h, p1, p2, p2 - 1, dp, dl));
        EXPECT_FALSE(c.check(w, h, p1, p2, p2, dp - 1, dl));
        EXPECT_FALSE(c.check(w, h, p1, p2, p2, dp, dl - 1));
        EXPECT_FALSE(c.check(0, h, p1, p2, p2, dp, dl));
        EXPECT_FALSE(c.check(w, 0, p1, p2, p2, dp, dl));
        // Odd sizes pass, since no cells are read here.
        EXPECT_TRUE(c.check(w - 1, h - 1, p1, p2, p2, dp, dl));
    }
}

// A destination one byte short: the kernels write nothing.
TEST(Polarization, ShortDestinationGetsNothing)
{
    for (auto const& c : reductions) {
        SCOPED_TRACE(fourcc_text(c.src) + " -> " + fourcc_text(c.dst));
        test_image src(c.src, {8, 6});
        src.fill_random(4);
        img::dim const out{4, 3};
        // Three output rows, or four planes of three; without padding the length starts right at
        // the limit.
        dst_buffer dst(out.width * c.out_bytes, c.planar ? 12 : 3, 0, 0x5A);
        auto desc = dst.desc(c.dst, out);
        // The stated length shrinks while the allocation stays whole, so a kernel that ignored the
        // length would still write inside the vector and be exposed by the comparison.
        desc.buffer_length -= 1;
        pol::get_transform_func_c(img::make_img_type(c.dst, out), img::make_img_type(c.src, {8, 6}))(desc, src.desc());
        EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(dst.bytes.size(), 0x5A));
    }
}

TEST(Polarization, VisualisationsByMode)
{
    // Modes 2 and 3 halve the 10 x 6 pattern to 5 x 3; mode 4 reads the ADI image and keeps 10 x
    // 6.
    img::dim const size{10, 6}, out{5, 3};
    test_image pattern(fourcc::P180, size);
    pattern.fill_random(8);
    test_image adi(fourcc::ADI1, size);
    adi.fill_random(9);
    // intensity 200 with degree 51 gives 160, with degree 255 gives 0
    adi.row(0)[1] = 51;
    adi.row(0)[2] = 200;
    // Bytes 5 and 6 are degree and intensity of pixel 1, at 4 * 1 + 1 and 4 * 1 + 2.
    adi.row(0)[5] = 255;
    adi.row(0)[6] = 200;
    img_filter::transform::transform_params params;
    // One kernel serves all modes. It is asked for with P180 and later gets the ADI image too, as
    // it goes by the mode and not by the source's code.
    auto const viz = pol::get_transform_vis_func_c(img::make_img_type(fourcc::BGR4, out),
                                                   img::make_img_type(fourcc::P180, size));
    ASSERT_NE(viz, nullptr);
    // Modes 0, 1 and 5 have no case in the kernel; for them expected stays a plain copy of the
    // fill.
    for (int mode : {0, 1, 2, 3, 4, 5})
        for (std::uint8_t fill : {0x00, 0xFF}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " fill " + std::to_string(fill));
            bool const reflection = mode == 4;
            img::dim const dst_size = reflection ? size : out;
            // Mode 2 writes four bytes a pixel, modes 3 and 4 write one.
            dst_buffer dst(dst_size.width * (mode == 2 ? 4 : 1), dst_size.height, 3, fill);
            dst_buffer expected = dst;
            for (int y = 0; y < dst_size.height; ++y)
                for (int x = 0; x < dst_size.width; ++x) {
                    if (mode == 2 || mode == 3) {
                        int const a = pattern.row(2 * y)[2 * x], b = pattern.row(2 * y)[2 * x + 1],
                                  c = pattern.row(2 * y + 1)[2 * x], d = pattern.row(2 * y + 1)[2 * x + 1];
                        if (mode == 3) {
                            expected.set(x, y, std::uint8_t(std::min({a, b, c, d})));
                            continue;
                        }
                        auto const v = cell_values<std::uint8_t>(fourcc::ADI1, a, b, c, d);
                        // Mode 2 keeps angle, degree and the final 0 of ADI and puts 255 in place
                        // of the intensity.
                        for (int i = 0; i < 4; ++i)
                            expected.set(4 * x + i, y, std::uint8_t(i == 2 ? 255 : v[std::size_t(i)]));
                    } else if (reflection) {
                        int const i = adi.row(y)[4 * x + 2], dg = adi.row(y)[4 * x + 1];
                        // No clamp is needed: with dg up to 255, i * dg / 255 is at most i.
                        expected.set(x, y, std::uint8_t(i - i * dg / 255));
                    }
                }
            params.polarization_mode = mode;
            viz(dst.desc(fourcc::BGR4, dst_size), reflection ? adi.desc() : pattern.desc(), params);
            EXPECT_EQ(dst.bytes, expected.bytes);
            if (reflection) {
                // Literal results catch a mistake that the model above and the kernel might share.
                EXPECT_EQ(dst.bytes[0], 160);
                EXPECT_EQ(dst.bytes[1], 0);
            }
        }
}

// ADI and two colour images into "ADC1"/"ADC2"; all four images must share the first's size. Even
// paddings, and odd ones at odd plane addresses.
TEST(Polarization, AccumulationJoinsThreeImages)
{
    for (int const layout : {0, 1, 2, 3}) {
        // layout combines two properties: 0 and 1 have even pitches and addresses, 2 and 3 odd
        // ones, and within each pair the first uses 1-byte and the second 2-byte samples.
        int const odd = layout / 2, sample = 1 + layout % 2;
        SCOPED_TRACE(odd ? "odd pitches and addresses" : "even pitches");
        fourcc const adi_code = sample == 1 ? fourcc::Y800 : fourcc::Y16;
        fourcc const colour = sample == 1 ? fourcc::BGR4 : fourcc::BGR4; // four samples a pixel either way
        fourcc const out_code = sample == 1 ? fourcc::ADC1 : fourcc::ADC2;
        img::dim const size{7, 3};
        test_image first(adi_code, size, {4 + odd, false, odd});
        first.fill_random(1);
        // colour images of four samples of `sample` bytes: as many bytes as 1 or 2 "BGR4" pixels
        test_image second(colour, {size.width * sample, size.height}, {8 + odd, false, odd});
        test_image third(colour, {size.width * sample, size.height}, {odd, false, odd});
        second.fill_random(2);
        third.fill_random(3);
        // The colour images were allocated sample times as wide. Their descriptors are set back to
        // the true size so that all four dims agree, while the pitch still covers the full rows.
        auto second_desc = second.desc(), third_desc = third.desc();
        second_desc.dim = size;
        third_desc.dim = size;
        for (std::uint8_t fill : {0x00, 0xFF}) {
            dst_buffer dst(8 * sample * size.width, size.height, 6 + odd, fill, odd);
            dst_buffer expected = dst;
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                    // A pixel is 4 samples in the colour images and 8 in the output.
                    std::uint8_t const* q = second.row(y) + 4 * sample * x;
                    std::uint8_t const* r = third.row(y) + 4 * sample * x;
                    std::uint8_t* o = expected.row(y) + 8 * sample * x;
                    std::memcpy(o, first.row(y) + sample * x, std::size_t(sample));
                    for (int i = 0; i < 3; ++i) {
                        // i = 0, 1, 2 takes colour samples 2, 1, 0; sample 3 is not copied.
                        std::memcpy(o + (1 + i) * sample, q + (2 - i) * sample, std::size_t(sample));
                        std::memcpy(o + (4 + i) * sample, r + (2 - i) * sample, std::size_t(sample));
                    }
                    std::memset(o + 7 * sample, 0, std::size_t(sample));
                }
            auto const accumulate = pol::get_transform_pol_accu_c(img::make_img_type(out_code, size));
            ASSERT_NE(accumulate, nullptr);
            accumulate(dst.desc(out_code, size), first.desc(), second_desc, third_desc);
            EXPECT_EQ(dst.bytes, expected.bytes);

            // a second or third source of another size: nothing written
            dst_buffer untouched(8 * sample * size.width, size.height, 6, fill);
            // One row or one column less in a single source is enough for a refusal. Both calls
            // get the same buffer, so the comparison at the end covers both.
            auto small = third_desc;
            small.dim.height -= 1;
            accumulate(untouched.desc(out_code, size), first.desc(), second_desc, small);
            auto narrow = second_desc;
            narrow.dim.width -= 1;
            accumulate(untouched.desc(out_code, size), first.desc(), narrow, third_desc);
            EXPECT_EQ(untouched.bytes, std::vector<std::uint8_t>(untouched.bytes.size(), fill));
        }
    }
}

} // namespace
