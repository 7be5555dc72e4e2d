// Colour and mono conversions: every kernel and its NEON twin against models written from the
// depth and HSV rules, the rules' own examples, OpenCV where it converts the same way, and every
// 24-bit input of the optimised kernels.

#include "vornix_img_filter/test_kit/kernel_test_kit.h"
#include "vornix_img_filter/transform/hsv/hsv_to_rgb.h"
#include "vornix_img_filter/transform/mono_to_bgr/mono_to_bgr.h"
#include "vornix_img_filter/transform/rgb/bgr_to_bgr.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <vector>

namespace {

using img::fourcc;
using namespace img_filter::test_kit;
namespace t = img_filter::transform;
using img_filter::dispatch::binary_kernel;
using img_filter::dispatch::binary_table;

// --- The stated rules, pixel by pixel --------------------------------------------------------------

std::uint16_t rd16(std::uint8_t const* p) { return std::uint16_t(p[0] | p[1] << 8); }
// Stores the low byte first whatever the host's byte order, matching rd16. v is expected to be at
// most 65535; higher bits would be dropped by the cast.
void wr16(std::uint8_t* p, unsigned v)
{
    p[0] = std::uint8_t(v & 0xFF);
    p[1] = std::uint8_t(v >> 8);
}
// Depth rules: widening is a shift left by 8, narrowing a truncating shift right by 8.
unsigned widen(unsigned v8) { return v8 * 256; }
// Drops the fraction without rounding: 0x01FF gives 1 and 0x00FF gives 0. It undoes widen exactly,
// but widen(255) is 65280, not 65535, which is why full alpha is written as a literal 65535 in the
// rules.
unsigned narrow(unsigned v16) { return v16 / 256; }

void put_bgr3(std::uint8_t* d, unsigned b, unsigned g, unsigned r)
{
    d[0] = std::uint8_t(b), d[1] = std::uint8_t(g), d[2] = std::uint8_t(r);
}
void put_bgr4(std::uint8_t* d, unsigned b, unsigned g, unsigned r, unsigned a)
{
    put_bgr3(d, b, g, r);
    d[3] = std::uint8_t(a);
}
// Writes four 16-bit words, 8 bytes in all. Blue comes first in memory and alpha last, despite the
// order of letters in the name.
void put_rgb6(std::uint8_t* d, unsigned b, unsigned g, unsigned r, unsigned a)
{
    wr16(d, b), wr16(d + 2, g), wr16(d + 4, r), wr16(d + 6, a);
}

// HSV to (B, G, R): 15-bit expansion, six sectors of 5461, the full channel taking the raw v.
std::array<unsigned, 3> hsv_rule(unsigned h, unsigned s, unsigned v)
{
    // Repeats the top bits of x below it, so that 0 stays 0 and 255 becomes 32640 + 127 = 32767,
    // the full 15-bit range.
    auto x15 = [](unsigned x) { return (x << 7) | (x >> 1); };
    unsigned const H = x15(h), S = x15(s), V = x15(v);
    // k is the sector and f6 the position inside it, scaled to 15 bits. The remainder is at most
    // 5460, so f6 is at most 32760 and 32767 - f6 cannot wrap below zero. Hue 255 expands to
    // 32767, which gives k = 6 with remainder 1.
    unsigned const k = H / 5461, f6 = 6 * (H % 5461);
    // The product of two 15-bit values fits in 32 bits. The shift by 22 removes 15 bits of scale
    // and 7 more to return to 8 bits. With S = 0 and v = 255 this gives 255, but v = 1 expands to
    // V = 128 and gives 0.
    unsigned const P = (V * (32767 - S)) >> 22;
    // Q is the falling channel. For h = 43 at full saturation and value, H = 5525, k = 1 and f6 =
    // 384; the inner product gives 383, and 32384 * 32767 >> 22 is 252.
    unsigned const Q = ((32767 - ((f6 * S) >> 15)) * V) >> 22;
    // T is the rising channel, the same formula as Q with the position counted from the sector's
    // far end. For h = 42, f6 = 32382 leaves 385, and the result is again 252.
    unsigned const T = ((32767 - (((32767 - f6) * S) >> 15)) * V) >> 22;
    // (B, G, R) per sector; sector 6 is sector 0.
    std::array<std::array<unsigned, 3>, 6> const by_sector{{
        {P, T, v}, {P, v, Q}, {T, v, P}, {v, Q, P}, {v, P, T}, {Q, P, v}}};
    return by_sector[k % 6];
}

// The name is more than a label for failures: the exhaustive test looks its rules up by this text,
// so renaming a case means changing it there too.
struct rule_case {
    char const* name;
    fourcc dst, src;
    pixel_rule rule;
};

std::vector<rule_case> const& rules()
{
    // Built once and kept for the whole run. The exhaustive test takes begin() and end() from
    // separate calls, which works only because each call returns the same vector.
    static std::vector<rule_case> const list{
        {"mono8 to BGR3", fourcc::BGR3, fourcc::Y800, [](auto* d, auto* s) { put_bgr3(d, s[0], s[0], s[0]); }},
        {"mono8 to BGR4", fourcc::BGR4, fourcc::Y800, [](auto* d, auto* s) { put_bgr4(d, s[0], s[0], s[0], 255); }},
        {"mono8 to RGB6", fourcc::RGB6, fourcc::Y800,
         [](auto* d, auto* s) { put_rgb6(d, widen(s[0]), widen(s[0]), widen(s[0]), 65535); }},
        {"mono16 to BGR3", fourcc::BGR3, fourcc::Y16,
         [](auto* d, auto* s) { put_bgr3(d, narrow(rd16(s)), narrow(rd16(s)), narrow(rd16(s))); }},
        {"mono16 to BGR4", fourcc::BGR4, fourcc::Y16,
         [](auto* d, auto* s) { put_bgr4(d, narrow(rd16(s)), narrow(rd16(s)), narrow(rd16(s)), 255); }},
        {"mono16 to RGB6", fourcc::RGB6, fourcc::Y16,
         [](auto* d, auto* s) { put_rgb6(d, rd16(s), rd16(s), rd16(s), 65535); }},
        {"RGB6 to BGR3", fourcc::BGR3, fourcc::RGB6,
         [](auto* d, auto* s) { put_bgr3(d, narrow(rd16(s)), narrow(rd16(s + 2)), narrow(rd16(s + 4))); }},
        {"RGB6 to BGR4, alpha carried", fourcc::BGR4, fourcc::RGB6,
         [](auto* d, auto* s) {
             // Alpha is truncated like the colours, so a source alpha of 0x00FF arrives as 0.
             put_bgr4(d, narrow(rd16(s)), narrow(rd16(s + 2)), narrow(rd16(s + 4)), narrow(rd16(s + 6)));
         }},
        {"BGR4 to BGR3", fourcc::BGR3, fourcc::BGR4, [](auto* d, auto* s) { put_bgr3(d, s[0], s[1], s[2]); }},
        {"BGR4 to RGB6, alpha generated", fourcc::RGB6, fourcc::BGR4,
         [](auto* d, auto* s) { put_rgb6(d, widen(s[0]), widen(s[1]), widen(s[2]), 65535); }},
        {"BGR3 to BGR4", fourcc::BGR4, fourcc::BGR3, [](auto* d, auto* s) { put_bgr4(d, s[0], s[1], s[2], 255); }},
        {"BGR3 to RGB6", fourcc::RGB6, fourcc::BGR3,
         [](auto* d, auto* s) { put_rgb6(d, widen(s[0]), widen(s[1]), widen(s[2]), 65535); }},
        {"HSV4 to BGR4", fourcc::BGR4, fourcc::HSV4,
         [](auto* d, auto* s) {
             // The fourth source byte is not read; the alpha written is a constant 255.
             auto const [b, g, r] = hsv_rule(s[0], s[1], s[2]);
             put_bgr4(d, b, g, r, 255);
         }},
        {"HSV3 to BGR4", fourcc::BGR4, fourcc::HSV3,
         [](auto* d, auto* s) {
             auto const [b, g, r] = hsv_rule(s[0], s[1], s[2]);
             put_bgr4(d, b, g, r, 255);
         }},
    };
    return list;
}

// --- The kernel tables ---------------------------------------------------------------------------------

std::vector<binary_table> portable_tables()
{
    return {t::get_MONO8_to_BGR_c(), t::get_MONO16_to_BGR_c(), t::get_BGRA64_to_BGR_c(), t::get_BGRXX_to_BGRXX_c(),
            t::get_transform_hsv_to_rgb_c()};
}

std::vector<binary_table> neon_tables()
{
#if defined(QV9_HAVE_NEON)
    // The BGR-to-BGR and HSV conversions have no table here, so their rules are checked with the
    // portable kernel alone.
    return {t::get_MONO8_to_BGR_neon(), t::get_MONO16_to_BGR_neon(), t::get_BGRA64_to_BGR_neon()};
#else
    // With no tables, a NEON lookup finds nothing and loops over the NEON entries do no work, so
    // the tests need few conditions of their own.
    return {};
#endif
}

binary_kernel portable_kernel(fourcc dst, fourcc src)
{
    // The vector of tables is a temporary that is gone after this statement. The entry is still
    // read below, so it has to point into the tables' own storage, not into the vector.
    auto const* entry = find_entry(portable_tables(), dst, src);
    return entry ? entry->kernel : nullptr;
}

TEST(ColourConversionTables, EntriesAndMinimumSizes)
{
    // Every portable entry admits 1 x 1 images; the NEON entries differ only in minimum width.
    std::size_t portable = 0;
    for (auto const table : portable_tables())
        for (auto const& e : table) {
            ++portable;
            EXPECT_TRUE(e.kernel && e.min_width == 1 && e.min_height == 1 && e.width_multiple == 1 &&
                        e.height_multiple == 1);
        }
    // The same number as the cases in rules(). The rule test walks that list and not the tables,
    // so this count is what shows that a new kernel entry still needs a rule.
    EXPECT_EQ(portable, 14u);

    struct neon_row {
        fourcc dst, src;
        int min_width;
    };
    // Compared by position, so the order has to be that of neon_tables() and of the entries within
    // each table.
    std::vector<neon_row> const expected{
        {fourcc::BGR3, fourcc::Y800, 1}, {fourcc::BGR4, fourcc::Y800, 1}, {fourcc::RGB6, fourcc::Y800, 1},
        {fourcc::BGR3, fourcc::Y16, 1},  {fourcc::BGR4, fourcc::Y16, 1},  {fourcc::RGB6, fourcc::Y16, 1},
        {fourcc::BGR3, fourcc::RGB6, 4}, {fourcc::BGR4, fourcc::RGB6, 2},
    };
    std::vector<neon_row> actual;
    for (auto const table : neon_tables())
        for (auto const& e : table) {
            EXPECT_TRUE(e.kernel && e.min_height == 1 && e.width_multiple == 1 && e.height_multiple == 1);
            actual.push_back({e.dst, e.src, e.min_width});
        }
#if defined(QV9_HAVE_NEON)
    // Stops the test on a length mismatch, because the loop indexes actual by the length of
    // expected. Builds without NEON skip the comparison, as actual is empty there.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(actual[i].dst == expected[i].dst && actual[i].src == expected[i].src &&
                    actual[i].min_width == expected[i].min_width)
            << "NEON entry " << i;
#endif
}

// --- Kernels against the rules -------------------------------------------------------------------------

TEST(ColourConversions, PortableAndNeonKernelsFollowTheRulesOnOddSizes)
{
    auto const sizes = odd_sizes();
    for (auto const& r : rules()) {
        auto const* entry = find_entry(portable_tables(), r.dst, r.src);
        ASSERT_NE(entry, nullptr) << r.name;
        kernel_case c{r.name, r.dst, r.src, per_pixel_model(r.rule), entry->kernel};
        // The NEON kernel is handed over together with its own minimum size, since it can be
        // larger than the portable one: RGB6 to BGR3 needs a width of 4.
        if (auto const* neon = find_entry(neon_tables(), r.dst, r.src)) {
            c.neon = neon->kernel;
            c.neon_min = {neon->min_width, neon->min_height};
        }
        check_kernel_case(c, sizes);
        // Ends at the first conversion that fails; the rules after it are then not run.
        if (HasFailure())
            return;
    }
}

// The rules' own examples. Each source pixel is repeated over a row of 9 so that the NEON kernels
// convert it both in their vector steps and in their single-pixel tail.
TEST(ColourConversions, WorkedExamples)
{
    struct example {
        fourcc dst, src;
        std::vector<std::uint8_t> src_pixel, dst_pixel;
    };
    auto w16 = [](std::initializer_list<unsigned> words) {
        std::vector<std::uint8_t> bytes;
        for (unsigned w : words) {
            bytes.push_back(std::uint8_t(w & 0xFF));
            bytes.push_back(std::uint8_t(w >> 8));
        }
        return bytes;
    };
    // The values separate truncation from rounding: 0x01FF and 0x80FF must give 1 and 128, where
    // rounding would give 2 and 129. The BGR4 source with alpha 0 must still produce 65535,
    // showing that its alpha is generated rather than carried.
    std::vector<example> const examples{
        {fourcc::RGB6, fourcc::BGR3, {255, 255, 255}, w16({65280, 65280, 65280, 65535})},
        {fourcc::BGR4, fourcc::RGB6, w16({0x01FF, 0x80FF, 0xFFFF, 0x00FF}), {1, 128, 255, 0}},
        {fourcc::BGR3, fourcc::RGB6, w16({0x01FF, 0x80FF, 0xFFFF, 0x00FF}), {1, 128, 255}},
        {fourcc::RGB6, fourcc::BGR4, {10, 20, 30, 0}, w16({2560, 5120, 7680, 65535})},
        {fourcc::BGR4, fourcc::BGR3, {10, 20, 30}, {10, 20, 30, 255}},
        {fourcc::BGR3, fourcc::BGR4, {10, 20, 30, 40}, {10, 20, 30}},
        {fourcc::BGR4, fourcc::Y16, w16({0x1234}), {0x12, 0x12, 0x12, 255}},
        {fourcc::RGB6, fourcc::Y16, w16({0x1234}), w16({0x1234, 0x1234, 0x1234, 65535})},
        {fourcc::BGR3, fourcc::Y16, w16({0x01FF}), {1, 1, 1}},
        {fourcc::RGB6, fourcc::Y800, {255}, w16({65280, 65280, 65280, 65535})},
        {fourcc::BGR4, fourcc::Y800, {7}, {7, 7, 7, 255}},
        {fourcc::BGR3, fourcc::Y800, {7}, {7, 7, 7}},
    };
    for (auto const& ex : examples) {
        std::vector<std::pair<char const*, binary_kernel>> kernels{{"portable", portable_kernel(ex.dst, ex.src)}};
        if (auto const* neon = find_entry(neon_tables(), ex.dst, ex.src))
            kernels.emplace_back("NEON", neon->kernel);
        for (auto const& [name, kernel] : kernels) {
            SCOPED_TRACE(std::string(name) + " " + fourcc_text(ex.dst) + " <- " + fourcc_text(ex.src));
            ASSERT_NE(kernel, nullptr);
            test_image src(ex.src, {9, 1});
            for (int x = 0; x < 9; ++x)
                std::copy(ex.src_pixel.begin(), ex.src_pixel.end(), src.row(0) + x * ex.src_pixel.size());
            test_image dst(ex.dst, {9, 1});
            // 0x5A occurs in none of the expected pixels, so a pixel the kernel leaves unwritten
            // fails the comparison.
            dst.fill(0x5A);
            kernel(dst.desc(), src.desc());
            for (int x = 0; x < 9; ++x)
                EXPECT_TRUE(std::equal(ex.dst_pixel.begin(), ex.dst_pixel.end(), dst.row(0) + x * ex.dst_pixel.size()))
                    << "pixel " << x;
        }
    }
}

// --- HSV -------------------------------------------------------------------------------------------

std::array<int, 3> hsv_bgr(binary_kernel kernel, fourcc src_code, std::uint8_t h, std::uint8_t s, std::uint8_t v)
{
    test_image src(src_code, {1, 1});
    // In an HSV4 pixel the fourth byte keeps 0x77, so a kernel that copied it to alpha would fail
    // the check for 255 below.
    src.fill(0x77);
    src.row(0)[0] = h, src.row(0)[1] = s, src.row(0)[2] = v;
    test_image dst(fourcc::BGR4, {1, 1});
    dst.fill(0);
    kernel(dst.desc(), src.desc());
    EXPECT_EQ(dst.row(0)[3], 255);
    return {dst.row(0)[0], dst.row(0)[1], dst.row(0)[2]};
}

TEST(HsvToBgr, HueBoundaries)
{
    struct row {
        std::uint8_t h;
        std::array<int, 3> bgr;
    };
    // The hues lie on or beside the sector edges at full saturation and value. Hue 85 expands to
    // 10922 = 2 * 5461, exactly the start of sector 2, so it is pure green; hue 254 is still in
    // sector 5 and keeps a blue of 5.
    row const rows[] = {
        {0, {0, 0, 255}},     {42, {0, 252, 255}}, {43, {0, 255, 252}},  {85, {0, 255, 0}},
        {128, {255, 252, 0}}, {170, {255, 0, 0}},  {213, {252, 0, 255}}, {254, {5, 0, 255}},
        {255, {0, 0, 255}}, // sector 6 is red again
    };
    for (fourcc const code : {fourcc::HSV3, fourcc::HSV4})
        for (auto const& r : rows)
            EXPECT_EQ(hsv_bgr(portable_kernel(fourcc::BGR4, code), code, r.h, 255, 255), r.bgr)
                << fourcc_text(code) << " hue " << int(r.h);
}

TEST(HsvToBgr, NoSaturationIsGreyExceptAtValueOne)
{
    auto const kernel = portable_kernel(fourcc::BGR4, fourcc::HSV3);
    for (int h = 0; h < 256; ++h)
        for (int v = 0; v < 256; ++v) {
            auto const bgr = hsv_bgr(kernel, fourcc::HSV3, std::uint8_t(h), 0, std::uint8_t(v));
            // At zero saturation the computed channels come back equal to v for every value but 1,
            // where 128 * 32767 >> 22 is 0.
            if (v != 1) {
                ASSERT_EQ(bgr, (std::array<int, 3>{v, v, v})) << "h " << h << " v " << v;
            } else {
                // The channel taking the raw byte shows 1, the computed ones 0.
                ASSERT_EQ(bgr[0] + bgr[1] + bgr[2], 1) << "h " << h;
            }
        }
    // Which channel shows the 1 depends on the sector: hue 0 is in sector 0, where red takes the
    // raw byte, and hue 85 in sector 2, where green does.
    EXPECT_EQ(hsv_bgr(kernel, fourcc::HSV3, 0, 0, 1), (std::array<int, 3>{0, 0, 1}));
    EXPECT_EQ(hsv_bgr(kernel, fourcc::HSV3, 85, 0, 1), (std::array<int, 3>{0, 1, 0}));
}

// --- Every 24-bit input --------------------------------------------------------------------------------

TEST(ColourConversionsExhaustive, EveryHsvAndBgrValue)
{
    if (!exhaustive_checks_enabled())
        GTEST_SKIP() << "exhaustive sweeps run in the optimised build only";
    struct sweep {
        fourcc dst, src;
        char const* rule;
    };
    for (auto const& s : {sweep{fourcc::BGR4, fourcc::HSV3, "HSV3 to BGR4"}, sweep{fourcc::BGR4, fourcc::BGR3, "BGR3 to BGR4"},
                          sweep{fourcc::RGB6, fourcc::BGR3, "BGR3 to RGB6"}}) {
        SCOPED_TRACE(s.rule);
        auto const src = all_24bit_values(s.src);
        // Compares the text and not the pointers, as the two names are separate literals. A name
        // that matches no rule is caught by the assertion before r is dereferenced.
        auto const r = std::find_if(rules().begin(), rules().end(), [&](auto const& c) { return std::string(c.name) == s.rule; });
        ASSERT_NE(r, rules().end());
        test_image actual(s.dst, src.size());
        portable_kernel(s.dst, s.src)(actual.desc(), src.desc());
        EXPECT_TRUE(pixels_follow_rule(actual, src, r->rule));
    }
}

// --- Sizes that write nothing ------------------------------------------------------------------------------

TEST(ColourConversions, EmptyOrNegativeSizesWriteNothing)
{
    std::vector<std::pair<std::string, binary_kernel>> kernels;
    for (auto const& tables : {portable_tables(), neon_tables()})
        for (auto const table : tables)
            for (auto const& e : table)
                kernels.emplace_back(fourcc_text(e.dst) + " <- " + fourcc_text(e.src), e.kernel);
    // The kernels are called directly, without the table's minimum size of 1 being applied, so
    // each has to return by itself when a dimension is zero or negative.
    for (auto const& [name, kernel] : kernels)
        for (img::dim const size : {img::dim{0, 4}, img::dim{-1, 4}, img::dim{4, 0}, img::dim{4, -3}}) {
            // Four rows of 64 bytes hold a 4 x 4 image of even the widest format, 8 bytes a pixel.
            // The two fills differ, so copied source bytes would show in the destination.
            std::vector<std::uint8_t> dst_memory(256, 0x33), src_memory(256, 0x44);
            img::img_descriptor dst, src;
            dst.dim = src.dim = size;
            dst.planes[0] = {dst_memory.data(), 64};
            src.planes[0] = {src_memory.data(), 64};
            kernel(dst, src);
            EXPECT_EQ(dst_memory, std::vector<std::uint8_t>(256, 0x33)) << name << " " << size.width << "x" << size.height;
        }
}

// --- OpenCV where it converts the same way ---------------------------------------------------------------

TEST(ColourConversions, SameAsOpenCv)
{
    struct row {
        fourcc dst, src;
        int cv_dst_type, cv_src_type, code;
    };
    // Each pair keeps its channel depth, because cvtColor does not change depth; conversions that
    // widen or narrow are left to the rules. For 16-bit grey, OpenCV also writes an alpha of
    // 65535.
    row const rows[] = {
        {fourcc::BGR4, fourcc::BGR3, CV_8UC4, CV_8UC3, cv::COLOR_BGR2BGRA},
        {fourcc::BGR3, fourcc::BGR4, CV_8UC3, CV_8UC4, cv::COLOR_BGRA2BGR},
        {fourcc::BGR3, fourcc::Y800, CV_8UC3, CV_8UC1, cv::COLOR_GRAY2BGR},
        {fourcc::BGR4, fourcc::Y800, CV_8UC4, CV_8UC1, cv::COLOR_GRAY2BGRA},
        {fourcc::RGB6, fourcc::Y16, CV_16UC4, CV_16UC1, cv::COLOR_GRAY2BGRA},
    };
    img::dim const size{1001, 7};
    for (auto const& r : rows) {
        SCOPED_TRACE(fourcc_text(r.dst) + " <- " + fourcc_text(r.src));
        test_image src(r.src, size), dst(r.dst, size);
        src.fill_random(7);
        portable_kernel(r.dst, r.src)(dst.desc(), src.desc());
        // Wraps the test image's memory without copying it, so the image's pitch has to be passed
        // as the step.
        cv::Mat const cv_src(size.height, size.width, r.cv_src_type, src.row(0), std::size_t(src.desc().planes[0].pitch));
        cv::Mat cv_dst;
        cv::cvtColor(cv_src, cv_dst, r.code);
        ASSERT_EQ(cv_dst.type(), r.cv_dst_type);
        // Compared row by row over the pixel bytes only, since cv_dst allocates its own memory and
        // its step need not equal the pitch of dst.
        for (int y = 0; y < size.height; ++y)
            ASSERT_EQ(0, std::memcmp(cv_dst.ptr(y), dst.row(y), std::size_t(dst.row_bytes()))) << "row " << y;
    }
}

} // namespace
