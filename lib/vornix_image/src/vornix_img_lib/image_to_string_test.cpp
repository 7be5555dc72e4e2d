/*
 * Checks the display names and the composed texts against literal strings. One test walks the
 * shared code list, so a code added there without a name is caught without editing this test.
 */
#include "vornix_img_lib/image_to_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using img::fourcc;
using img::make_fourcc;

TEST(ImageText, DisplayNamesOfKnownUnknownAndZeroCodes)
{
    EXPECT_EQ(img::to_string_view(fourcc::none), "NULL");
    EXPECT_EQ(img::to_string_view(fourcc::Y10p), "MONO10_PACKED");
    EXPECT_EQ(img::to_string_view(fourcc::Y10P), "MONO10_MIPI_PACKED");
    EXPECT_EQ(img::to_string_view(fourcc::BA10), "GRBG10");
    EXPECT_EQ(img::to_string_view(fourcc::BA81), "BGGR8");
    EXPECT_EQ(img::to_string_view(fourcc::Y16), "Mono16");
    EXPECT_EQ(img::to_string_view(fourcc::PWL2), "PWL RGGB 16-bit, lowest 12-bit data");
    EXPECT_EQ(img::to_string_view(fourcc::P1Cp), "Polarization Mono12 spacked 90 45 135 0");

    auto const unknown = img::to_string_view(make_fourcc("ABCD"));
    EXPECT_TRUE(unknown.empty());
    // Null data shows that the fallback return was taken, since a view of an empty literal would
    // have a non-null pointer.
    EXPECT_EQ(unknown.data(), nullptr);
}

TEST(ImageText, EveryKnownCodeHasADisplayName)
{
// Each list entry expands to one check, and #name puts the enumerator into the failure message.
// The header has already included the same list in this translation unit, so the list must stay
// includable more than once.
#define QV9_FOURCC(name, a, b, c, d) EXPECT_FALSE(img::to_string_view(fourcc::name).empty()) << #name;
#include "vornix_img_lib/fourcc_codes.def"
#undef QV9_FOURCC
}

TEST(ImageText, TypeAndDescriptorTexts)
{
    EXPECT_EQ(img_lib::to_string(img::dim{640, 480}), "640/480");
    EXPECT_EQ(img_lib::to_string(img::dim{-3, 0}), "-3/0");

    EXPECT_EQ(img_lib::to_string(img::make_img_type(fourcc::Y800, {1, 1})), "[Mono8] (1/1)");
    EXPECT_EQ(img_lib::to_string(img::make_img_type(make_fourcc("ABCD"), {8, 2})), "[ABCD] (8/2)");
    // The length of 99 must leave no trace, because the type text holds only code and size.
    EXPECT_EQ(img_lib::to_string(img::img_type{fourcc::none, {4, 4}, 99}), "[NULL] (4/4)");
    // Characters of an unnamed code are taken as they are, including zero bytes.
    EXPECT_EQ(img_lib::to_string(img::img_type{make_fourcc("AB"), {1, 2}, 0}), std::string("[AB\0\0] (1/2)", 12));

    // The planes stay null, as the text needs none of them.
    img::img_descriptor desc;
    desc.fourcc = fourcc::BGR3;
    desc.dim = {640, 480};
    desc.buffer_length = 921600;
    EXPECT_EQ(img_lib::to_string(desc), "[BGR24] (640/480) [921600]");
    desc.buffer_length = 1000000; // the view's own length, not the type's
    EXPECT_EQ(img_lib::to_string(desc), "[BGR24] (640/480) [1000000]");
}

} // namespace
