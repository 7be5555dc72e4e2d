/*
 * Pairs each schema enumeration with a table of its keywords, so that a value turns into text by
 * plain indexing. The enumerators carry no explicit numbers and count from 0, which makes their
 * order part of the contract: an enumerator and its keyword must sit at the same position in both
 * lists.
 */
#pragma once

// The simple types of the GenApi schema: its keyword enumerations with their keyword tables.

#include <cstdint>
#include <string_view>

namespace GenICam {

// RW comes first, so a value-initialised Access_t means RW.
enum class Access_t : std::int32_t { RW, RO, WO };
enum class Visibility_t : std::int32_t { Beginner, Expert, Guru, Invisible };
enum class CachingMode_t : std::int32_t { WriteThrough, WriteAround, NoCache };
enum class IntRepresentation_t : std::int32_t {
    Linear, Logarithmic, Boolean, PureNumber, HexNumber, IPV4Address, MACAddress
};
enum class FloatRepresentation_t : std::int32_t { Linear, Logarithmic, PureNumber };
enum class DisplayNotation_t : std::int32_t { Automatic, Fixed, Scientific };
enum class Endianess_t : std::int32_t { LittleEndian, BigEndian };
enum class Sign_t : std::int32_t { Signed, Unsigned };
enum class Slope_t : std::int32_t { Increasing, Decreasing, Varying, Automatic };
enum class NameSpace_t : std::int32_t { Custom, Standard };
enum class StandardNameSpace_t : std::int32_t { None, IIDC, GEV, CL, U3V, CXP, CLHS };
// Keywords "-1", "0" and "+1".
enum class MergePriority_t : std::int32_t { MinusOne, Zero, PlusOne };
enum class YesNo_t : std::int32_t { No, Yes };

// The keywords of an enumeration, indexed by value.
template <class E>
struct enum_keywords;

// The primary template is declared but not defined, so to_keyword on an enumeration without a
// table fails to compile.
#define GENICAM_ENUM_KEYWORDS(E, ...)                                  \
    template <>                                                        \
    struct enum_keywords<E> {                                          \
        static constexpr std::string_view values[] = {__VA_ARGS__};    \
    }

GENICAM_ENUM_KEYWORDS(Access_t, "RW", "RO", "WO");
GENICAM_ENUM_KEYWORDS(Visibility_t, "Beginner", "Expert", "Guru", "Invisible");
GENICAM_ENUM_KEYWORDS(CachingMode_t, "WriteThrough", "WriteAround", "NoCache");
GENICAM_ENUM_KEYWORDS(IntRepresentation_t, "Linear", "Logarithmic", "Boolean", "PureNumber", "HexNumber",
                      "IPV4Address", "MACAddress");
GENICAM_ENUM_KEYWORDS(FloatRepresentation_t, "Linear", "Logarithmic", "PureNumber");
GENICAM_ENUM_KEYWORDS(DisplayNotation_t, "Automatic", "Fixed", "Scientific");
GENICAM_ENUM_KEYWORDS(Endianess_t, "LittleEndian", "BigEndian");
GENICAM_ENUM_KEYWORDS(Sign_t, "Signed", "Unsigned");
GENICAM_ENUM_KEYWORDS(Slope_t, "Increasing", "Decreasing", "Varying", "Automatic");
GENICAM_ENUM_KEYWORDS(NameSpace_t, "Custom", "Standard");
GENICAM_ENUM_KEYWORDS(StandardNameSpace_t, "None", "IIDC", "GEV", "CL", "U3V", "CXP", "CLHS");
// The text is not the underlying number: MinusOne is stored as 0 and yields "-1".
GENICAM_ENUM_KEYWORDS(MergePriority_t, "-1", "0", "+1");
GENICAM_ENUM_KEYWORDS(YesNo_t, "No", "Yes");

#undef GENICAM_ENUM_KEYWORDS

// Keyword of a value; an empty text for a value outside the enumeration.
template <class E>
constexpr std::string_view to_keyword(E value) noexcept
{
    const auto& values = enum_keywords<E>::values;
    // A negative value wraps to a huge index and fails the range test below, like one that is too
    // large. For Access_t, WO is 2 and gives "WO", while 3 is not below the size 3 and gives empty
    // text.
    const auto i = static_cast<std::size_t>(value);
    return i < std::size(values) ? values[i] : std::string_view{};
}

} // namespace GenICam
