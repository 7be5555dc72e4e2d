#pragma once

// Parsers of the GenApi schema's simple value types. Each takes a text view and returns its value,
// or an empty optional when the text is refused. Numbers are read from the start of the text and
// whatever follows the number is ignored ("12px" reads as 12). No parser trims blanks.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "genicam_gen/genicam_types.h"

namespace GenICam::impl {

// The whole text must be one of the enumeration's keywords, same case.
template <class E>
constexpr std::optional<E> parse_keyword(std::string_view text) noexcept
{
    const auto& values = enum_keywords<E>::values;
    for (std::size_t i = 0; i < std::size(values); ++i) {
        if (values[i] == text) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

inline std::optional<Access_t> parse_Access_t(std::string_view t) noexcept { return parse_keyword<Access_t>(t); }
inline std::optional<CachingMode_t> parse_CachingMode_t(std::string_view t) noexcept
{
    return parse_keyword<CachingMode_t>(t);
}
inline std::optional<DisplayNotation_t> parse_DisplayNotation_t(std::string_view t) noexcept
{
    return parse_keyword<DisplayNotation_t>(t);
}
inline std::optional<Endianess_t> parse_Endianess_t(std::string_view t) noexcept
{
    return parse_keyword<Endianess_t>(t);
}
inline std::optional<FloatRepresentation_t> parse_FloatRepresentation_t(std::string_view t) noexcept
{
    return parse_keyword<FloatRepresentation_t>(t);
}
inline std::optional<IntRepresentation_t> parse_IntRepresentation_t(std::string_view t) noexcept
{
    return parse_keyword<IntRepresentation_t>(t);
}
inline std::optional<MergePriority_t> parse_MergePriority_t(std::string_view t) noexcept
{
    return parse_keyword<MergePriority_t>(t);
}
inline std::optional<NameSpace_t> parse_NameSpace_t(std::string_view t) noexcept
{
    return parse_keyword<NameSpace_t>(t);
}
inline std::optional<Sign_t> parse_Sign_t(std::string_view t) noexcept { return parse_keyword<Sign_t>(t); }
inline std::optional<Slope_t> parse_Slope_t(std::string_view t) noexcept { return parse_keyword<Slope_t>(t); }
inline std::optional<StandardNameSpace_t> parse_StandardNameSpace_t(std::string_view t) noexcept
{
    return parse_keyword<StandardNameSpace_t>(t);
}
inline std::optional<Visibility_t> parse_Visibility_t(std::string_view t) noexcept
{
    return parse_keyword<Visibility_t>(t);
}
inline std::optional<YesNo_t> parse_YesNo_t(std::string_view t) noexcept { return parse_keyword<YesNo_t>(t); }

// "1" and "true" give true, "0" and "false" give false.
std::optional<bool> parse_xs_boolean(std::string_view text) noexcept;

// "0x"/"0X" and hex digits (the 64-bit pattern as signed value), or an optional "-" and decimal digits.
std::optional<std::int64_t> parse_HexOrDecimal_t(std::string_view text) noexcept;
// "0x"/"0X" and hex digits, or decimal digits.
std::optional<std::uint64_t> parse_nonNegativeHexOrDecimal_t(std::string_view text) noexcept;
// As the non-negative form, but a decimal zero is refused ("0x0" is accepted).
std::optional<std::uint64_t> parse_PositiveHexOrDecimal_t(std::string_view text) noexcept;
// Hex digits without prefix.
std::optional<std::uint64_t> parse_Hex_t(std::string_view text) noexcept;
// An optional "+", then a number in fixed or exponent notation; locale-independent.
std::optional<double> parse_xs_float(std::string_view text) noexcept;
// Entries separated by ";", each in the HexOrDecimal form; refused entries are skipped.
std::vector<std::int64_t> parse_ValidValueSet(std::string_view text);

// An ASCII letter, then ASCII letters, digits and "_".
bool is_valid_CName_t(std::string_view text) noexcept;
std::optional<std::string_view> parse_CName_t(std::string_view text) noexcept;
// At least 9 characters beginning with "http://".
std::optional<std::string_view> parse_DocUrl_t(std::string_view text) noexcept;
// At least 36 characters with "-" at positions 8, 13, 18 and 23; gives the first 36.
std::optional<std::array<char, 36>> parse_GUID_t(std::string_view text) noexcept;

} // namespace GenICam::impl
