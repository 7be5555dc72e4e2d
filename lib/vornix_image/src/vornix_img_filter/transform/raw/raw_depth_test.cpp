// Raw depth conversions: the readers' edge values, every packing and destination against a model
// written from the bit rules, and what the getters refuse.

#include "vornix_img_filter/transform/raw/raw_depth.h"

#include "vornix_img_filter/test_kit/kernel_test_kit.h"
#include "vornix_img_lib/fcc1x_packed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using img::fourcc;
using img::fcc1x_packed::fccXX_pack_type;
using img_filter::dispatch::binary_kernel;
using img_filter::test_kit::fourcc_text;
using img_filter::test_kit::test_image;
namespace fp = img_filter::transform::fcc1x_packed;
namespace tr = img_filter::transform;

// One mono source code per packing, by pack type.
constexpr fourcc mono_of[7] = {fourcc::Y10, fourcc::Y10P, fourcc::Y10p, fourcc::Y12,
                               fourcc::Y1DP, fourcc::Y12P, fourcc::Y12p};
// Indexed by pack type like the codes above, so the two arrays must stay in the same order.
constexpr int bits_of[7] = {10, 10, 10, 12, 12, 12, 12};

// Sample x of a row, from the bit rules of each packing (b0, b1, ... the bytes of its group).
unsigned model_sample(int type, std::uint8_t const* row, int x)
{
    // Assembles the word byte by byte in little-endian order, so the model does not depend on the
    // host's byte order or on alignment.
    auto word = [&](int i) { return unsigned(row[2 * i]) | unsigned(row[2 * i + 1]) << 8; };
    switch (type) {
    case 0:
    // The whole word is returned, including bits above the sample; dropping them is left to
    // model_store, which is how the wrapping rule gets tested.
    case 3: return word(x);
    case 1: {
        std::uint8_t const* b = row + 5 * (x / 4);
        int const i = x % 4;
        // The fifth byte holds two low bits per pixel, pixel 0 lowest. For 12 34 56 78 E4, pixel 1
        // is (0x34 << 2) + 1 = 0xD1, as bits 2 and 3 of 0xE4 are 01.
        return (unsigned(b[i]) << 2) + ((b[4] >> (2 * i)) & 3u);
    }
    case 2: {
        std::uint8_t const* b = row + 5 * (x / 4);
        std::uint64_t n = 0;
        // The five bytes form one 40-bit little-endian number with pixel 0 in the lowest ten bits.
        // It needs a 64-bit type, since the last byte is shifted by 32.
        for (int i = 0; i < 5; ++i)
            n |= std::uint64_t(b[i]) << (8 * i);
        // For 12 34 56 78 E4 the number is 0xE478563412; shifting it by 10 and masking gives 0x18D
        // for pixel 1, which is 0x6340 once MSB-aligned.
        return unsigned(n >> (10 * (x % 4))) & 0x3FFu;
    }
    case 4: {
        std::uint8_t const* b = row + 3 * (x / 2);
        // Bytes AB CD EF give 0xABF and 0xCDE: the shared nibble byte is the last one, its low
        // nibble belonging to the even pixel.
        return x % 2 == 0 ? (unsigned(b[0]) << 4) + (b[2] & 15u) : (unsigned(b[1]) << 4) + (b[2] >> 4);
    }
    case 5: {
        std::uint8_t const* b = row + 3 * (x / 2);
        // The same bytes give 0xABD and 0xEFC here, because the nibble byte sits in the middle.
        return x % 2 == 0 ? (unsigned(b[0]) << 4) + (b[1] & 15u) : (unsigned(b[2]) << 4) + (b[1] >> 4);
    }
    // Pack type 6, reached as the default so that each path returns a value.
    default: {
        std::uint8_t const* b = row + 3 * (x / 2);
        // The group reads as a 24-bit little-endian number: AB CD EF gives 0xDAB, then 0xEFC.
        return x % 2 == 0 ? b[0] + ((b[1] & 15u) << 8) : (b[1] >> 4) + (unsigned(b[2]) << 4);
    }
    }
}

// The result of one converted sample: MSB-aligned 16 bits or the high 8, both wrapping.
void model_store(std::uint8_t* row, int x, unsigned v, int bits, int dst_bits)
{
    if (dst_bits == 16) {
        // The mask drops what the shift pushes above 16 bits: a 10-bit 0x3FF becomes 0xFFC0, while
        // 0x400 becomes 0.
        unsigned const out = (v << (16 - bits)) & 0xFFFFu;
        row[2 * x] = std::uint8_t(out);
        row[2 * x + 1] = std::uint8_t(out >> 8);
    } else {
        // The cast keeps the low 8 bits after the shift, so a 12-bit word of 0x1010 gives 0x101
        // and is stored as 0x01.
        row[x] = std::uint8_t(v >> (bits - 8));
    }
}

img_filter::test_kit::image_model packing_model(int type, int dst_bits)
{
    // The type and depth are captured by value because the returned model outlives this call.
    return [=](test_image& dst, test_image const& src) {
        for (int y = 0; y < src.size().height; ++y)
            for (int x = 0; x < src.size().width; ++x)
                model_store(dst.row(y), x, model_sample(type, src.row(y), x), bits_of[type], dst_bits);
    };
}

// Widths 1 to 80 at heights 1 to 3 and two large sizes, of whole groups of `step` pixels.
std::vector<img::dim> whole_group_sizes(int step)
{
    std::vector<img::dim> sizes;
    // Widths below 16 run the scalar tail alone, multiples of 16 run vector steps alone, and the
    // others run both, so the seam between the two is tested at every possible tail length. A step
    // of 4 gives 20 widths per height.
    for (int h = 1; h <= 3; ++h)
        for (int w = step; w <= 80; w += step)
            sizes.push_back({w, h});
    // Rounded down to whole groups, because a partial last group is not converted and would differ
    // from the model.
    sizes.push_back({1920 - 1920 % step, 3});
    // 260 is 16 steps of 16 pixels and a tail of 4, and divides by each group size in use.
    sizes.push_back({260, 5});
    return sizes;
}

// A NEON table, or the portable one where the NEON kernels are not built.
img_filter::dispatch::binary_table neon_table([[maybe_unused]] img_filter::dispatch::binary_table (*getter)() noexcept,
                                              img_filter::dispatch::binary_table portable = {})
{
#if defined(QV9_HAVE_NEON)
    return getter();
#else
    // Empty by default, so callers that index the result must first check for that or pass a
    // portable table.
    return portable;
#endif
}

binary_kernel decoder(int dst_bits, fourcc dst, fourcc src, img::dim size, bool neon = false, img::dim src_size = {})
{
    auto const d = img::make_img_type(dst, size);
    // A default-constructed source size stands for "same as the destination"; only the refusal
    // cases pass a different one.
    auto const s = img::make_img_type(src, src_size == img::dim{} ? size : src_size);
    if (neon) {
#if defined(QV9_HAVE_NEON)
        return dst_bits == 16 ? fp::get_transform_fcc10or12_packed_to_fcc16_neon_v0(d, s)
                              : fp::get_transform_fcc10or12_packed_to_fcc8_neon_v0(d, s);
#else
        // A build without NEON yields null, the same answer as a refusal, so a caller cannot tell
        // the two apart.
        return nullptr;
#endif
    }
    return dst_bits == 16 ? fp::get_transform_fcc10or12_packed_to_fcc16_c(d, s)
                          : fp::get_transform_fcc10or12_packed_to_fcc8_c(d, s);
}

// Converts one group's bytes with the getter's kernel and gives the destination's samples.
std::vector<unsigned> convert_group(int dst_bits, fourcc src_code, std::vector<std::uint8_t> const& bytes, int pixels)
{
    fourcc const dst_code = dst_bits == 16 ? fourcc::Y16 : fourcc::Y800;
    test_image src(src_code, {pixels, 1});
    // The bytes must fit the row that `pixels` samples take in the source packing, such as 3 bytes
    // for 2 pixels or 5 for 4.
    std::copy(bytes.begin(), bytes.end(), src.row(0));
    test_image dst(dst_code, {pixels, 1});
    auto const kernel = decoder(dst_bits, dst_code, src_code, {pixels, 1});
    // A fatal assertion needs a function returning void, so the failure is recorded here and the
    // empty result keeps the null kernel from being called.
    EXPECT_NE(kernel, nullptr);
    if (!kernel)
        return {};
    img_filter::test_kit::run_checked(kernel, dst, src);
    std::vector<unsigned> out;
    // 16-bit samples are read back low byte first, which checks the stored byte order along with
    // the value.
    for (int x = 0; x < pixels; ++x)
        out.push_back(dst_bits == 16 ? unsigned(dst.row(0)[2 * x]) | unsigned(dst.row(0)[2 * x + 1]) << 8
                                     : dst.row(0)[x]);
    return out;
}

TEST(RawDepth, EdgeValuesOfEveryLayout)
{
    struct edge {
        fourcc src;
        std::vector<std::uint8_t> bytes;
        std::vector<unsigned> to16, to8;
    };
    // Expected values are written out by hand and not taken from the model, so a mistake shared by
    // model and kernel would still show. Three packings get the same bytes AB CD EF, which makes a
    // mix-up between them visible.
    std::vector<edge> const edges{
        {fourcc::Y10, {0xFF, 0x03}, {0xFFC0}, {0xFF}},
        {fourcc::Y12, {0xFF, 0x0F}, {0xFFF0}, {0xFF}},
        // Words with bits above the sample wrap, they do not saturate.
        {fourcc::Y10, {0x00, 0x04}, {0x0000}, {0x00}},
        {fourcc::Y10, {0xFF, 0xFF}, {0xFFC0}, {0xFF}},
        {fourcc::Y12, {0x10, 0x10}, {0x0100}, {0x01}},
        {fourcc::Y12P, {0xAB, 0xCD, 0xEF}, {0xABD0, 0xEFC0}, {0xAB, 0xEF}},
        {fourcc::Y1DP, {0xAB, 0xCD, 0xEF}, {0xABF0, 0xCDE0}, {0xAB, 0xCD}},
        {fourcc::Y12p, {0xAB, 0xCD, 0xEF}, {0xDAB0, 0xEFC0}, {0xDA, 0xEF}},
        {fourcc::Y10P, {0x12, 0x34, 0x56, 0x78, 0xE4}, {0x1200, 0x3440, 0x5680, 0x78C0}, {0x12, 0x34, 0x56, 0x78}},
        {fourcc::Y10p, {0x12, 0x34, 0x56, 0x78, 0xE4}, {0x0480, 0x6340, 0xE140, 0xE440}, {0x04, 0x63, 0xE1, 0xE4}},
    };
    for (auto const& e : edges) {
        SCOPED_TRACE(fourcc_text(e.src));
        // The number of expected 16-bit samples sets the image width, so it has to be a whole
        // number of groups.
        int const pixels = int(e.to16.size());
        EXPECT_EQ(convert_group(16, e.src, e.bytes, pixels), e.to16);
        EXPECT_EQ(convert_group(8, e.src, e.bytes, pixels), e.to8);
    }

    // 8 <-> 16: no bit replication up, the high byte down.
    auto const up = tr::get_transform_fcc8_to_fcc16_c();
    auto const down = tr::get_transform_fcc16_to_fcc8_c();
    // Fatal, because entry 4 is indexed below. That entry is the Y16 and Y800 pair, whose place
    // the partner table test pins.
    ASSERT_EQ(up.size(), 6u);
    ASSERT_EQ(down.size(), 6u);
    test_image y8(fourcc::Y800, {1, 1}), y16(fourcc::Y16, {1, 1});
    y8.row(0)[0] = 0xFF;
    img_filter::test_kit::run_checked(up[4].kernel, y16, y8);
    EXPECT_EQ(y16.row(0)[0], 0x00);
    EXPECT_EQ(y16.row(0)[1], 0xFF);
    // The word is 0x01FF, chosen because rounding would give 2 where cutting gives 1. The 8-bit
    // image still holds 0xFF from before, so a kernel that wrote nothing would fail too.
    y16.row(0)[0] = 0xFF;
    y16.row(0)[1] = 0x01;
    img_filter::test_kit::run_checked(down[4].kernel, y8, y16);
    EXPECT_EQ(y8.row(0)[0], 0x01);
}

TEST(RawDepth, PartnerTablesPairEveryCellOrder)
{
    // The 16-bit code comes first in each pair. The order matters as well as the content, since
    // other tests index the tables by position.
    std::vector<std::pair<fourcc, fourcc>> const pairs{{fourcc::BG16, fourcc::BA81}, {fourcc::GB16, fourcc::GBRG},
                                                       {fourcc::RG16, fourcc::RGGB}, {fourcc::BA16, fourcc::GRBG},
                                                       {fourcc::Y16, fourcc::Y800},  {fourcc::RAW2, fourcc::RAW1}};
    // Without NEON the fallback makes the portable table run through the loop twice, so the checks
    // need no build condition.
    for (auto const& table : {tr::get_transform_fcc8_to_fcc16_c(), neon_table(tr::get_transform_fcc8_to_fcc16_neon, tr::get_transform_fcc8_to_fcc16_c())}) {
        ASSERT_EQ(table.size(), pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            EXPECT_EQ(table[i].dst, pairs[i].first);
            EXPECT_EQ(table[i].src, pairs[i].second);
        }
    }
    for (auto const& table : {tr::get_transform_fcc16_to_fcc8_c(), neon_table(tr::get_transform_fcc16_to_fcc8_neon, tr::get_transform_fcc16_to_fcc8_c())}) {
        ASSERT_EQ(table.size(), pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            // The same pairs with the roles swapped: the 8-bit code is now the destination.
            EXPECT_EQ(table[i].dst, pairs[i].second);
            EXPECT_EQ(table[i].src, pairs[i].first);
        }
    }
}

TEST(RawDepth, EightAndSixteenBitsFollowTheirRule)
{
    using img_filter::test_kit::check_kernel_case;
    auto const up = tr::get_transform_fcc8_to_fcc16_c();
    // No fallback is passed here, so a build without NEON gives an empty table and a null NEON
    // kernel below, instead of the portable kernel posing as the NEON one.
    auto const up_neon = neon_table(tr::get_transform_fcc8_to_fcc16_neon);
    auto const down = tr::get_transform_fcc16_to_fcc8_c();
    auto const down_neon = neon_table(tr::get_transform_fcc16_to_fcc8_neon);
    // One pixel is a whole group for these depths, so each width from 1 to 80 is covered.
    auto const sizes = whole_group_sizes(1);
    for (std::size_t i = 0; i < up.size(); ++i) {
        // The portable and NEON kernels are paired by index, which relies on both tables having
        // the same order.
        check_kernel_case({"8 to 16", up[i].dst, up[i].src, img_filter::test_kit::per_pixel_model([](std::uint8_t* d, std::uint8_t const* s) {
                               d[0] = 0;
                               d[1] = s[0];
                           }),
                           up[i].kernel, up_neon.empty() ? nullptr : up_neon[i].kernel},
                          sizes);
        check_kernel_case({"16 to 8", down[i].dst, down[i].src,
                           img_filter::test_kit::per_pixel_model([](std::uint8_t* d, std::uint8_t const* s) { d[0] = s[1]; }),
                           down[i].kernel, down_neon.empty() ? nullptr : down_neon[i].kernel},
                          sizes);
    }
}

TEST(RawDepth, EveryPackingIntoEveryDestinationFollowsItsRule)
{
    using img_filter::test_kit::check_kernel_case;
    for (int type = 0; type < 7; ++type) {
        // The group size comes from the library, so the widths stay whole groups for each packing:
        // the getters refuse others.
        int const step = img_filter::transform::raw_depth::group_pixels(fccXX_pack_type(type));
        auto const sizes = whole_group_sizes(step);
        for (int dst_bits : {16, 8}) {
            // Any cell order or mono into any destination of the family: "BG10" into "Y16 " too.
            fourcc const bayer_src = img::fcc1x_packed::get_fcc1x_pack_info(fourcc::BG10).pack_type == type
                                         ? fourcc::BG10
                                         : mono_of[type];
            // Cell order is not part of the conversion, so sources and destinations of different
            // orders are combined on purpose and must all give the same samples.
            for (fourcc const dst : dst_bits == 16 ? std::vector{fourcc::Y16, fourcc::BG16, fourcc::RAW2}
                                                   : std::vector{fourcc::Y800, fourcc::RGGB, fourcc::RAW1}) {
                SCOPED_TRACE(fourcc_text(dst) + " <- " + fourcc_text(bayer_src));
                // Each kernel is fetched once for a small size and then run at all the sizes, so
                // the choice may depend on the codes but not on the particular width.
                auto const portable = decoder(dst_bits, dst, bayer_src, {step, 1});
                auto const neon = decoder(dst_bits, dst, bayer_src, {step * 16, 2}, true);
                // Only the portable kernel is required, as the NEON one is null in builds without
                // it.
                ASSERT_NE(portable, nullptr);
                check_kernel_case({"packing", dst, bayer_src, packing_model(type, dst_bits), portable, neon}, sizes);
            }
        }
    }
}

TEST(RawDepth, GettersRefuseWhatTheyCannotConvert)
{
    struct refusal {
        fourcc dst, src;
        img::dim dst_size, src_size;
    };
    // The first two widths leave part of a group: 6 is not a multiple of 4, nor 5 of 2.
    std::vector<refusal> const cases{
        {fourcc::Y16, fourcc::Y10P, {6, 2}, {6, 2}},  // a partial last group would read past the row
        {fourcc::Y16, fourcc::Y12p, {5, 2}, {5, 2}},
        {fourcc::Y16, fourcc::Y10, {8, 2}, {8, 3}},   // unequal sizes
        {fourcc::Y16, fourcc::Y16, {8, 2}, {8, 2}},   // pack type 7
        {fourcc::Y16, fourcc::BA81, {8, 2}, {8, 2}},
        {fourcc::BGR3, fourcc::Y10, {8, 2}, {8, 2}},  // outside the families
        {fourcc::Y800, fourcc::Y10, {8, 2}, {8, 2}},  // 8-bit destination for the 16-bit getter
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(fourcc_text(c.dst) + " <- " + fourcc_text(c.src));
        auto const d = img::make_img_type(c.dst, c.dst_size);
        auto const s = img::make_img_type(c.src, c.src_size);
        EXPECT_EQ(fp::get_transform_fcc10or12_packed_to_fcc16_c(d, s), nullptr);
        EXPECT_EQ(decoder(16, c.dst, c.src, c.dst_size, true, c.src_size), nullptr);
        // Swaps the two mono destinations so that a case keeps its meaning for the 8-bit getter: a
        // fitting depth stays fitting and a wrong one stays wrong, while BGR3 is outside both
        // families.
        auto const d8 = img::make_img_type(c.dst == fourcc::Y16 ? fourcc::Y800 : c.dst == fourcc::Y800 ? fourcc::Y16 : c.dst,
                                           c.dst_size);
        EXPECT_EQ(fp::get_transform_fcc10or12_packed_to_fcc8_c(d8, s), nullptr);
        EXPECT_EQ(decoder(8, d8.fourcc, c.src, c.dst_size, true, c.src_size), nullptr);
    }
    // Whole groups are accepted.
    EXPECT_NE(fp::get_transform_fcc10or12_packed_to_fcc16_c(img::make_img_type(fourcc::Y16, {8, 1}),
                                                             img::make_img_type(fourcc::Y10P, {8, 1})),
              nullptr);

    // The unlisted 35-entry table asks the same whole groups.
    auto const table = fp::get_transform_fcc10or12_packed_to_fcc8_c_();
    ASSERT_EQ(table.size(), 35u);
    EXPECT_EQ(table[0].dst, fourcc::BA81);
    EXPECT_EQ(table[0].src, fourcc::BG12);
    EXPECT_EQ(table[34].src, fourcc::Y10P);
    // The table gives the whole-group rule as data: Y10P stores four pixels in five bytes, so its
    // widths must be multiples of 4.
    EXPECT_EQ(table[34].width_multiple, 4);
    EXPECT_EQ(table[5].width_multiple, 2);
}

} // namespace
