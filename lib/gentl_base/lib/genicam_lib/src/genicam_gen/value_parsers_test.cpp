/*
 * Checks the value parsers against tables of input texts and expected optionals, one test per
 * family of parsers. Most rows sit on a limit or just past it, or show where reading stops, so
 * they fix the accepted grammar as well as the values. Each table is run by a loop that prints the
 * quoted input on failure, which identifies the row and makes blanks visible. The tests share only
 * the limit constants and the row type.
 */
#include "genicam_gen/value_parsers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace GenICam::impl {
namespace {

constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();

// One input with its result, where nullopt means the text must be refused. Comparing whole
// optionals lets a single EXPECT_EQ cover both outcomes.
template <class T>
struct case_row {
    std::string_view text;
    std::optional<T> expected;
};

TEST(ValueParsers, HexOrDecimal)
{
    // The first five rows pin both ends of the signed range, from either side. "0b1" and "12abc"
    // show that reading stops at the first character that is no digit, while "0xG" and "-" have no
    // digit at all and are refused.
    const case_row<std::int64_t> rows[] = {
        {"-9223372036854775808", i64_min},
        {"0x8000000000000000", i64_min},
        {"9223372036854775807", i64_max},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"0xFFFFFFFFFFFFFFFF", -1},
        {"0x1FFFFFFFFFFFFFFFF", std::nullopt},
        {"0x00000000000000000001", 1}, // leading zeros do not count against the limit
        {"007", 7},
        {"-00012", -12},
        {"-0", 0},
        {"12abc", 12},
        {"0b1", 0},
        {"0x1G", 1},
        {"0XaB", 0xAB},
        {"0xG", std::nullopt},
        {"0x", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"x1", std::nullopt},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(parse_HexOrDecimal_t(r.text), r.expected) << '"' << r.text << '"';
    }
}

TEST(ValueParsers, UnsignedForms)
{
    // The first two rows are the largest 64-bit value and its successor. A minus is no digit, so
    // "-1" is refused and does not wrap around.
    const case_row<std::uint64_t> non_negative[] = {
        {"18446744073709551615", u64_max},
        {"18446744073709551616", std::nullopt},
        {"0xffffffffffffffff", u64_max},
        {"-1", std::nullopt},
        {"0", 0},
        {"42px", 42},
        {"", std::nullopt},
    };
    for (const auto& r : non_negative) {
        EXPECT_EQ(parse_nonNegativeHexOrDecimal_t(r.text), r.expected) << '"' << r.text << '"';
    }

    // Zero is refused in decimal whatever its length, yet accepted with the hex prefix.
    const case_row<std::uint64_t> positive[] = {
        {"0", std::nullopt}, {"000", std::nullopt}, {"0x0", 0}, {"1", 1}, {"0x10", 16},
    };
    for (const auto& r : positive) {
        EXPECT_EQ(parse_PositiveHexOrDecimal_t(r.text), r.expected) << '"' << r.text << '"';
    }

    // Seventeen significant digits overflow, but leading zeros do not count. "0x1" gives 0 because
    // this form knows no prefix and stops at the x.
    const case_row<std::uint64_t> hex[] = {
        {"FF", 255},
        {"ff", 255},
        {"g", std::nullopt},
        {"10000000000000000", std::nullopt},
        {"000000000000000000FF", 255},
        {"0x1", 0},
        {"", std::nullopt},
    };
    for (const auto& r : hex) {
        EXPECT_EQ(parse_Hex_t(r.text), r.expected) << '"' << r.text << '"';
    }
}

TEST(ValueParsers, Float)
{
    // "1,5" gives 1.0, as the comma ends the number in every locale. Exact comparison works
    // because parser and compiler both round to the nearest double.
    const case_row<double> rows[] = {
        {"+1.5", 1.5},      {"1.5", 1.5},           {"-2e3", -2000.0},        {"2.5V", 2.5},
        {"0.1", 0.1},       {"1e400", std::nullopt}, {"+", std::nullopt},      {"", std::nullopt},
        {"++1", std::nullopt}, {"abc", std::nullopt}, {",5", std::nullopt},    {"1,5", 1.0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(parse_xs_float(r.text), r.expected) << '"' << r.text << '"';
    }
    // The word is accepted as infinity, whereas the overflowing "1e400" above is refused.
    const auto inf = parse_xs_float("inf");
    // Has to be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(inf.has_value());
    EXPECT_TRUE(std::isinf(*inf));
}

TEST(ValueParsers, ValidValueSet)
{
    // Order and duplicates are kept ("2;2;1"), and empty entries, also after a trailing separator,
    // add nothing.
    const std::pair<std::string_view, std::vector<std::int64_t>> rows[] = {
        {"1;;0x10;x;-3", {1, 16, -3}},
        {";", {}},
        {"", {}},
        {"5", {5}},
        {"2;2;1", {2, 2, 1}},
        {"7;", {7}},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(parse_ValidValueSet(text), expected) << '"' << text << '"';
    }
}

TEST(ValueParsers, Keywords)
{
    EXPECT_EQ(parse_Access_t("RW"), Access_t::RW);
    EXPECT_EQ(parse_Access_t("WO"), Access_t::WO);
    // Case differences and blanks on either side count as different keywords.
    for (std::string_view refused : {"rw", "Rw", "RW ", "", " RW"}) {
        EXPECT_FALSE(parse_Access_t(refused).has_value()) << '"' << refused << '"';
    }
    // The sign belongs to the keyword, so a bare "1" is refused below.
    EXPECT_EQ(parse_MergePriority_t("+1"), MergePriority_t::PlusOne);
    EXPECT_EQ(parse_MergePriority_t("-1"), MergePriority_t::MinusOne);
    EXPECT_FALSE(parse_MergePriority_t("1").has_value());
    EXPECT_EQ(parse_IntRepresentation_t("MACAddress"), IntRepresentation_t::MACAddress);
    EXPECT_EQ(parse_FloatRepresentation_t("PureNumber"), FloatRepresentation_t::PureNumber);
    // The two representation types have separate keyword tables; this one lacks HexNumber.
    EXPECT_FALSE(parse_FloatRepresentation_t("HexNumber").has_value());
    EXPECT_EQ(parse_Slope_t("Automatic"), Slope_t::Automatic);
    EXPECT_EQ(parse_StandardNameSpace_t("CLHS"), StandardNameSpace_t::CLHS);
    EXPECT_EQ(parse_YesNo_t("Yes"), YesNo_t::Yes);
    EXPECT_EQ(parse_Visibility_t("Invisible"), Visibility_t::Invisible);
    EXPECT_EQ(parse_CachingMode_t("NoCache"), CachingMode_t::NoCache);
    EXPECT_EQ(parse_Endianess_t("BigEndian"), Endianess_t::BigEndian);
    EXPECT_EQ(parse_Sign_t("Unsigned"), Sign_t::Unsigned);
    EXPECT_EQ(parse_NameSpace_t("Standard"), NameSpace_t::Standard);
    EXPECT_EQ(parse_DisplayNotation_t("Scientific"), DisplayNotation_t::Scientific);

    EXPECT_EQ(parse_xs_boolean("true"), true);
    EXPECT_EQ(parse_xs_boolean("1"), true);
    EXPECT_EQ(parse_xs_boolean("false"), false);
    EXPECT_EQ(parse_xs_boolean("0"), false);
    EXPECT_FALSE(parse_xs_boolean("True").has_value());
}

TEST(ValueParsers, Texts)
{
    for (std::string_view ok : {"a_1", "Gain", "X"}) {
        EXPECT_TRUE(is_valid_CName_t(ok)) << ok;
        EXPECT_EQ(parse_CName_t(ok), ok);
    }
    // Each entry breaks one rule: leading digit, leading underscore, no character, hyphen, blank.
    for (std::string_view bad : {"1a", "_a", "", "Gain-Auto", "a b"}) {
        EXPECT_FALSE(is_valid_CName_t(bad)) << bad;
        EXPECT_FALSE(parse_CName_t(bad).has_value()) << bad;
    }

    // Eight characters, one short of the minimum that the next line meets. The https text is long
    // enough and fails on its prefix.
    EXPECT_FALSE(parse_DocUrl_t("http://a").has_value());
    EXPECT_EQ(parse_DocUrl_t("http://ab"), "http://ab");
    EXPECT_FALSE(parse_DocUrl_t("https://example").has_value());

    const std::string_view guid = "8A4C5D21-3E7B-4F10-9C2A-51D6E0B7F334";
    const auto parsed = parse_GUID_t(guid);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(std::string_view(parsed->data(), parsed->size()), guid);
    // The temporary string lives until the end of the full expression, so the view into it is
    // valid during the call.
    EXPECT_TRUE(parse_GUID_t(std::string(guid) + "tail").has_value());
    EXPECT_FALSE(parse_GUID_t(guid.substr(0, 35)).has_value());
    // Long enough, but with the wrong separator at position 8.
    EXPECT_FALSE(parse_GUID_t("8A4C5D21_3E7B-4F10-9C2A-51D6E0B7F334").has_value());
}

} // namespace
} // namespace GenICam::impl
