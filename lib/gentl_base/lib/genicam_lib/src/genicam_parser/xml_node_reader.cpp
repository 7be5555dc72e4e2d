/*
 * Turns GenApi node elements of a parsed XML tree into typed node structures. One function reads
 * what all node kinds share, another what the register kinds share, and a read_own_elements
 * overload per kind reads the rest. They rest on small fill functions for links, link lists and
 * values that may be literal or linked, and on number conversions that do not depend on the
 * locale. Some Integer and Float elements are refused as a whole, and the explicit instantiations
 * at the end fix the kinds that can be read.
 */
#include "genicam_parser/xml_node_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "xml_reader_internal.h"

namespace genicam_gen::parser {
namespace detail {

using namespace GenICam::impl;

// Gives the name of the link form of an element: Value becomes pValue.
std::string add_link_prefix(std::string_view name)
{
    std::string prefixed = "p";
    prefixed += name;
    return prefixed;
}

namespace {

// The same characters as isspace in the C locale, whatever locale is set.
constexpr bool is_c_space(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool is_digit(char c, bool hex) noexcept
{
    if (c >= '0' && c <= '9') {
        return true;
    }
    // Setting this bit turns an ASCII capital into its small letter, so A to F and a to f pass the
    // same test.
    const char lower = static_cast<char>(c | 0x20);
    return hex && lower >= 'a' && lower <= 'f';
}

// Whether an unsigned number text (digits with an optional point, then an optional exponent) that a
// double cannot hold is too large rather than too small. The power of its first non-zero digit,
// written exponent included, decides: such numbers lie hundreds of powers away from one.
bool is_overflow(std::string_view text, bool hex) noexcept
{
    // Powers are counted in units of the exponent's base: ten, or two for hexadecimal digits.
    const long long digit_power = hex ? 4 : 1;
    // Stops a very long exponent from growing further. The next step, 2^48 times ten plus a digit,
    // still fits a long long, and so does the final sum with the power.
    constexpr long long saturation = 1LL << 48;
    long long power = 0;
    bool nonzero_seen = false;
    bool after_point = false;
    std::size_t i = 0;
    // Finds the position of the first non-zero digit. Digits from there up to the point raise the
    // power, and zeros between the point and that digit lower it. In 123 the power is 3, in 0.001
    // it is -2; leading zeros before the point count for nothing.
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !after_point) {
            after_point = true;
        } else if (!is_digit(c, hex)) {
            break;
        } else if (nonzero_seen || c != '0') {
            nonzero_seen = true;
            if (!after_point) {
                power += digit_power;
            }
        } else if (after_point) {
            power -= digit_power;
        }
    }
    long long exponent = 0;
    // The exponent letter is p for hexadecimal digits, since e is a digit there.
    if (i < text.size() && (text[i] | 0x20) == (hex ? 'p' : 'e')) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            ++i;
        }
        for (; i < text.size() && is_digit(text[i], false); ++i) {
            exponent = std::min(exponent * 10 + (text[i] - '0'), saturation);
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    // For 123e400 the sum is 3 + 400 = 403, too large; for 0.001e-400 it is -2 - 400 = -402, too
    // small. Zero is a good enough border because the caller asks only about numbers far outside
    // the range.
    return power + exponent > 0;
}

} // namespace

// Reads the number at the start of the text and ignores what follows it. std::from_chars takes no
// leading blanks, no plus sign and no 0x prefix, so these are handled by hand first. The text "
// -0x1.8p1 mm" gives -3: the sign is set aside, the prefix selects hexadecimal, 1.8 is 1.5 and p1
// doubles it.
double text_to_double(std::string_view text) noexcept
{
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::string_view number = text.substr(i);
    // A text without a number gives an unsigned zero; the conversion below must not read a second sign.
    if (number.empty() || number[0] == '+' || number[0] == '-') {
        return 0.0;
    }
    auto format = std::chars_format::general;
    if (number.size() >= 2 && number[0] == '0' && (number[1] | 0x20) == 'x') {
        // Hexadecimal digits must follow the prefix; otherwise the number is the leading "0".
        const std::string_view digits = number.substr(2);
        // A digit may follow the prefix directly or after a point, so 0x.8 is hexadecimal, while
        // 0x and 0xg are read as the 0 before the x.
        const bool has_digits = !digits.empty() && (is_digit(digits[0], true) ||
                                                    (digits[0] == '.' && digits.size() > 1 && is_digit(digits[1], true)));
        if (!has_digits) {
            return negative ? -0.0 : 0.0;
        }
        number = digits;
        format = std::chars_format::hex;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value, format);
    // The conversion leaves the value untouched in this case, so the result must be chosen here.
    // 1e400 becomes infinity and 1e-400 becomes zero, and the sign is added at the end.
    if (error == std::errc::result_out_of_range) {
        // Beyond the range of a double: infinity when too large, zero when too small.
        value = is_overflow(number, format == std::chars_format::hex) ? HUGE_VAL : 0.0;
    } else if (error != std::errc()) {
        // No number was found, so the sign is dropped too: -abc gives plain zero.
        return 0.0;
    }
    return negative ? -value : value;
}

// An element without text counts as 0, so a caller that must tell a missing element from a zero
// has to test for the element first.
long long text_to_llong(const pugi::xml_node& element)
{
    return element.text().as_llong(0);
}

// Appends one link per child in document order and does not remove repeats. The target is not
// cleared, so it is meant to be filled once per node.
void fill_gen_element(link_list& target, const pugi::xml_node& parent, const char* name)
{
    for (const pugi::xml_node child : parent.children(name)) {
        target.push_back(link_elem{std::string(text_of(child))});
    }
}

// A missing or empty child leaves the target as it was.
void fill_gen_element(link_elem& target, const pugi::xml_node& parent, const char* name)
{
    const std::string_view text = child_text(parent, name);
    if (!text.empty()) {
        target.name = text;
    }
}

// This overload and the next two differ only in how they convert literal text; the choice between
// literal and link is made in the shared helper.
void fill_gen_element(value_or_link<long long>& target, const pugi::xml_node& parent, const char* name)
{
    fill_value_or_link(target, parent, name, text_to_llong);
}

void fill_gen_element(value_or_link<unsigned long long>& target, const pugi::xml_node& parent, const char* name)
{
    // Text that is not a non-negative number gives 0.
    fill_value_or_link(target, parent, name, [](const pugi::xml_node& element) -> unsigned long long {
        return parse_nonNegativeHexOrDecimal_t(text_of(element)).value_or(0);
    });
}

void fill_gen_element(value_or_link<double>& target, const pugi::xml_node& parent, const char* name)
{
    fill_value_or_link(target, parent, name,
                       [](const pugi::xml_node& element) { return text_to_double(text_of(element)); });
}

// Reads the part common to all nodes, and is used for enumeration entries as well.
void fill_node_base(const pugi::xml_node& element, node_base& node)
{
    // A missing attribute reads as empty text, which goes through the parser like any other. Text
    // that the parser rejects clears the field.
    const auto attribute_keyword = [&](const char* name, auto& field, auto parser) {
        if (auto value = parser(std::string_view(element.attribute(name).value()))) {
            field = *value;
        } else {
            field.reset();
        }
    };
    attribute_keyword("NameSpace", node.NameSpace, parse_NameSpace_t);
    attribute_keyword("MergePriority", node.MergePriority, parse_MergePriority_t);
    attribute_keyword("ExposeStatic", node.ExposeStatic, parse_YesNo_t);
    // Takes the first Extension element and keeps its direct child elements as pairs of name and
    // text in document order; loose text and comments between them are skipped.
    for (const pugi::xml_node entry : element.child("Extension").children()) {
        if (entry.type() == pugi::node_element) {
            node.Extension.emplace_back(entry.name(), std::string(text_of(entry)));
        }
    }
    read_text(element, "ToolTip", node.ToolTip);
    read_text(element, "Description", node.Description);
    read_text(element, "DisplayName", node.DisplayName);
    read_optional(element, "Visibility", node.Visibility, parse_Visibility_t);
    read_text(element, "DocuURL", node.DocuURL);
    read_optional(element, "IsDeprecated", node.IsDeprecated, parse_YesNo_t);
    read_optional(element, "EventID", node.EventID, parse_Hex_t);
    fill_gen_element(node.pIsImplemented, element, "pIsImplemented");
    fill_gen_element(node.pIsAvailable, element, "pIsAvailable");
    fill_gen_element(node.pIsLocked, element, "pIsLocked");
    fill_gen_element(node.pBlockPolling, element, "pBlockPolling");
    read_optional(element, "ImposedAccessMode", node.ImposedAccessMode, parse_Access_t);
    fill_gen_element(node.pError, element, "pError");
    fill_gen_element(node.pAlias, element, "pAlias");
    fill_gen_element(node.pCastAlias, element, "pCastAlias");
}

void fill_register_base(const pugi::xml_node& element, register_base& node)
{
    read_optional(element, "Streamable", node.Streamable, parse_YesNo_t);
    // An Address whose text is not a number is left out without affecting the others.
    for (const pugi::xml_node address : element.children("Address")) {
        if (auto value = parse_HexOrDecimal_t(text_of(address))) {
            node.Address.push_back(*value);
        }
    }
    fill_gen_element(node.pAddress, element, "pAddress");
    for (const pugi::xml_node index : element.children("pIndex")) {
        register_pIndex_entry entry;
        entry.pIndex.name = text_of(index);
        // An absent or unreadable Offset keeps the entry's initial state, and an absent pOffset
        // gives an empty link name. The entry itself is added in either case, so the list has one
        // item per pIndex element.
        if (auto offset = parse_HexOrDecimal_t(index.attribute("Offset").value())) {
            entry.Offset = *offset;
        }
        entry.pOffset.name = index.attribute("pOffset").value();
        node.pIndex.push_back(std::move(entry));
    }
    fill_gen_element(node.Length, element, "Length");
    read_kept_default(element, "AccessMode", node.AccessMode, parse_Access_t);
    fill_gen_element(node.pPort, element, "pPort");
    read_optional(element, "Cachable", node.Cachable, parse_CachingMode_t);
    read_optional(element, "PollingTime", node.PollingTime, parse_nonNegativeHexOrDecimal_t);
    fill_gen_element(node.pInvalidator, element, "pInvalidator");
}

namespace {

// ChunkID is written as hexadecimal digits; a "0x" prefix is accepted as well. Refused: 0.
unsigned long long read_chunk_id(const pugi::xml_node& element)
{
    // The prefix is removed because the parser is given bare digits: 1F and 0x1F both give 31, and
    // 10 means 16 here.
    std::string_view text = text_of(element);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    return parse_Hex_t(text).value_or(0);
}

// xs:boolean first ("1", "true", "0", "false"); any other text counts as a number tested against 0.
bool read_boolean_value(const pugi::xml_node& element)
{
    if (auto value = parse_xs_boolean(text_of(element))) {
        return *value;
    }
    // So 2 is true, while a word such as yes converts to 0 and is false.
    return text_to_llong(element) != 0;
}

} // namespace

void read_own_elements(const pugi::xml_node& element, Port& node)
{
    fill_gen_element(node.pInvalidator, element, "pInvalidator");
    fill_value_or_link(node.ChunkID, element, "ChunkID", read_chunk_id);
    read_optional(element, "CacheChunkData", node.CacheChunkData, parse_YesNo_t);
}

void read_own_elements(const pugi::xml_node& element, IntReg& node)
{
    read_optional(element, "Sign", node.Sign, parse_Sign_t);
    read_kept_default(element, "Endianess", node.Endianess, parse_Endianess_t);
    read_text(element, "Unit", node.Unit);
    read_optional(element, "Representation", node.Representation, parse_IntRepresentation_t);
    fill_gen_element(node.pSelected, element, "pSelected");
}

void read_own_elements(const pugi::xml_node& element, FloatReg& node)
{
    read_kept_default(element, "Endianess", node.Endianess, parse_Endianess_t);
    read_text(element, "Unit", node.Unit);
    read_optional(element, "Representation", node.Representation, parse_FloatRepresentation_t);
    read_optional(element, "DisplayNotation", node.DisplayNotation, parse_DisplayNotation_t);
    read_optional(element, "DisplayPrecision", node.DisplayPrecision, parse_HexOrDecimal_t);
}

// These two kinds read nothing beyond what registers share; the empty overloads complete the set
// for the kinds instantiated at the end.
void read_own_elements(const pugi::xml_node&, StringReg&) {}

void read_own_elements(const pugi::xml_node&, Register&) {}

void read_own_elements(const pugi::xml_node& element, Boolean& node)
{
    fill_gen_element(node.pInvalidator, element, "pInvalidator");
    read_optional(element, "Streamable", node.Streamable, parse_YesNo_t);
    fill_value_or_link(node.Value, element, "Value", read_boolean_value);
    read_optional(element, "OnValue", node.OnValue, parse_HexOrDecimal_t);
    read_optional(element, "OffValue", node.OffValue, parse_HexOrDecimal_t);
    fill_gen_element(node.pSelected, element, "pSelected");
}

void read_own_elements(const pugi::xml_node& element, String& node)
{
    fill_gen_element(node.pInvalidator, element, "pInvalidator");
    read_optional(element, "Streamable", node.Streamable, parse_YesNo_t);
    fill_value_or_link(node.Value, element, "Value",
                       [](const pugi::xml_node& value) { return std::string(text_of(value)); });
}

void read_own_elements(const pugi::xml_node& element, Command& node)
{
    fill_gen_element(node.pInvalidator, element, "pInvalidator");
    fill_gen_element(node.Value, element, "Value");
    fill_gen_element(node.CommandValue, element, "CommandValue");
    read_optional(element, "PollingTime", node.PollingTime, parse_nonNegativeHexOrDecimal_t);
}

// An Integer that selects its value by index is refused, but an empty pIndex does not count. Keep
// the specialisations above the parse_node instantiations, since a specialisation must be declared
// before a use that would instantiate the general template.
template <>
bool is_refused<Integer>(const pugi::xml_node& element)
{
    return !child_text(element, "pIndex").empty();
}

// Unlike Integer, Float has no reading of pValueCopy, so an element that uses it is refused
// instead of losing the copies.
template <>
bool is_refused<Float>(const pugi::xml_node& element)
{
    return !child_text(element, "pValueCopy").empty() || !child_text(element, "pIndex").empty();
}

namespace {

// A null node is not an element, so the sibling walks below end by themselves at either end of the
// list.
bool is_element_named(const pugi::xml_node& node, const char* name)
{
    return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

// Value wins over pValue; pValue takes the unbroken runs of pValueCopy right before and after it.
void read_integer_value(const pugi::xml_node& element, Integer& node)
{
    // With a literal present, pValue and its copies are not looked at. Text that is not a number
    // gives 0.
    if (const pugi::xml_node value = element.child("Value")) {
        node.Value.kind = value_or_link_kind::value;
        node.Value.value = parse_HexOrDecimal_t(text_of(value)).value_or(0);
        return;
    }
    const pugi::xml_node link = element.child("pValue");
    if (!link) {
        return;
    }
    // Goes back to the start of the run first and then collects forwards, so the list keeps
    // document order. For copies A and B, then pValue, then copy C, the before list is A, B and
    // the after list is C. With no copy in front, first_copy stays at the link and the collecting
    // loop does not run.
    pugi::xml_node first_copy = link;
    while (is_element_named(first_copy.previous_sibling(), "pValueCopy")) {
        first_copy = first_copy.previous_sibling();
    }
    for (pugi::xml_node copy = first_copy; copy != link; copy = copy.next_sibling()) {
        node.pValueCopyBefore.push_back(link_elem{std::string(text_of(copy))});
    }
    node.Value.kind = value_or_link_kind::link;
    node.Value.link.name = text_of(link);
    node.Value.value = 0;
    // Stops at the first sibling of another kind; a pValueCopy further on is not taken.
    for (pugi::xml_node copy = link.next_sibling(); is_element_named(copy, "pValueCopy"); copy = copy.next_sibling()) {
        node.pValueCopyAfter.push_back(link_elem{std::string(text_of(copy))});
    }
}

} // namespace

void read_own_elements(const pugi::xml_node& element, Integer& node)
{
    fill_gen_element(node.pInvalidator, element, "pInvalidator");
    read_optional(element, "Streamable", node.Streamable, parse_YesNo_t);
    read_integer_value(element, node);
    fill_gen_element(node.Min, element, "Min");
    fill_gen_element(node.Max, element, "Max");
    fill_gen_element(node.Inc, element, "Inc");
    read_text(element, "Unit", node.Unit);
    read_optional(element, "Representation", node.Representation, parse_IntRepresentation_t);
    const std::vector<std::int64_t> set = parse_ValidValueSet(child_text(element, "ValidValueSet"));
    // Assigning through iterators converts each number to the field's own element type and
    // replaces any earlier content.
    node.ValidValueSet.assign(set.begin(), set.end());
    fill_gen_element(node.pSelected, element, "pSelected");
}

void read_own_elements(const pugi::xml_node& element, Float& node)
{
    fill_gen_element(node.pInvalidator, element, "pInvalidator");
    read_optional(element, "Streamable", node.Streamable, parse_YesNo_t);
    fill_gen_element(node.Value, element, "Value");
    fill_gen_element(node.Min, element, "Min");
    fill_gen_element(node.Max, element, "Max");
    fill_gen_element(node.Inc, element, "Inc");
    read_text(element, "Unit", node.Unit);
    read_optional(element, "Representation", node.Representation, parse_FloatRepresentation_t);
    read_optional(element, "DisplayNotation", node.DisplayNotation, parse_DisplayNotation_t);
    read_optional(element, "DisplayPrecision", node.DisplayPrecision, parse_HexOrDecimal_t);
}

namespace {

// An entry is kept even without a Name attribute; the Name rule of nodes does not apply to it.
EnumEntry read_enum_entry(const pugi::xml_node& element)
{
    // A missing attribute gives an empty name.
    EnumEntry entry(element.attribute("Name").value());
    fill_node_base(element, entry);
    fill_gen_element(entry.pInvalidator, element, "pInvalidator");
    // Value and NumericValue are set only if their element is there, so an entry without them
    // keeps its initial state and is not given a zero that the document never stated.
    if (const pugi::xml_node value = element.child("Value")) {
        entry.Value = text_to_llong(value);
    }
    if (const pugi::xml_node numeric = element.child("NumericValue")) {
        entry.NumericValue = text_to_double(text_of(numeric));
    }
    read_text(element, "Symbolic", entry.Symbolic);
    read_optional(element, "IsSelfClearing", entry.IsSelfClearing, parse_YesNo_t);
    return entry;
}

} // namespace

void read_own_elements(const pugi::xml_node& element, Enumeration& node)
{
    fill_gen_element(node.pInvalidator, element, "pInvalidator");
    read_optional(element, "Streamable", node.Streamable, parse_YesNo_t);
    // Entries keep document order and are not checked for repeated names or values.
    for (const pugi::xml_node entry : element.children("EnumEntry")) {
        node.EnumEntry.push_back(read_enum_entry(entry));
    }
    fill_gen_element(node.Value, element, "Value");
    fill_gen_element(node.pSelected, element, "pSelected");
    read_optional(element, "PollingTime", node.PollingTime, parse_nonNegativeHexOrDecimal_t);
}

void read_own_elements(const pugi::xml_node& element, Category& node)
{
    fill_gen_element(node.pInvalidator, element, "pInvalidator");
    // The order and any repeats of the listed features are kept, which the category look-ups and
    // their tests depend on.
    fill_gen_element(node.pFeature, element, "pFeature");
}

} // namespace detail

// A new node kind needs its read_own_elements overload above and a line here. EnumEntry has no
// line because it is read only as part of its Enumeration.
template std::optional<Port> parse_node<Port>(const pugi::xml_node&);
template std::optional<IntReg> parse_node<IntReg>(const pugi::xml_node&);
template std::optional<FloatReg> parse_node<FloatReg>(const pugi::xml_node&);
template std::optional<StringReg> parse_node<StringReg>(const pugi::xml_node&);
template std::optional<Register> parse_node<Register>(const pugi::xml_node&);
template std::optional<Boolean> parse_node<Boolean>(const pugi::xml_node&);
template std::optional<String> parse_node<String>(const pugi::xml_node&);
template std::optional<Command> parse_node<Command>(const pugi::xml_node&);
template std::optional<Integer> parse_node<Integer>(const pugi::xml_node&);
template std::optional<Float> parse_node<Float>(const pugi::xml_node&);
template std::optional<Enumeration> parse_node<Enumeration>(const pugi::xml_node&);
template std::optional<Category> parse_node<Category>(const pugi::xml_node&);

} // namespace genicam_gen::parser
