/*
 * Reads one XML element into the node kind that its element name states. The name gives a
 * node_type, which indexes a table holding one reader per alternative of the variant. That reader
 * calls parse_node, which tests the Name attribute and the kind's refusals, fills the common part
 * and then calls the read_own_elements overload of the kind; five of those overloads are defined
 * here. An unknown element name and a refused element both come back as an empty optional.
 */
#include "genicam_parser/xml_variant_reader.h"

#include <array>
#include <utility>

#include "genicam_gen/document_search.h"
#include "xml_reader_internal.h"

namespace genicam_gen::parser {
namespace detail {

using namespace GenICam::impl;

// Bit wins; without an accepted Bit, LSB and MSB are read each on its own. MSB set means the
// node covers the bits from Bit to MSB.
void read_own_elements(const pugi::xml_node& element, MaskedIntReg& node)
{
    // A Bit whose text the parser refuses counts as absent: "x" with LSB 1 and MSB 4 gives Bit 1
    // and MSB 4. An accepted Bit 3 leaves the other two unread and MSB as it was.
    if (auto bit = parse_nonNegativeHexOrDecimal_t(child_text(element, "Bit"))) {
        node.Bit = *bit;
    } else {
        if (auto lsb = parse_nonNegativeHexOrDecimal_t(child_text(element, "LSB"))) {
            node.Bit = *lsb;
        }
        if (auto msb = parse_nonNegativeHexOrDecimal_t(child_text(element, "MSB"))) {
            node.MSB = *msb;
        }
    }
    // A missing or refused Sign is left unset, while Endianess keeps the default of the model, so
    // a caller cannot tell a missing Endianess from one that states the default.
    read_optional(element, "Sign", node.Sign, parse_Sign_t);
    read_kept_default(element, "Endianess", node.Endianess, parse_Endianess_t);
    read_text(element, "Unit", node.Unit);
    read_optional(element, "Representation", node.Representation, parse_IntRepresentation_t);
    fill_gen_element(node.pSelected, element, "pSelected");
}

namespace {

// The elements every converter and swiss knife starts with.
template <class Kind, class ConstantParser>
void read_formula_head(const pugi::xml_node& element, Kind& node, ConstantParser parse_constant)
{
    fill_gen_element(node.pInvalidator, element, "pInvalidator");
    read_optional(element, "Streamable", node.Streamable, parse_YesNo_t);
    // The lists are appended to, so the node must arrive with empty ones; parse_node passes a new
    // node each time.
    read_formula_variables(element, node, parse_constant);
}

// The converters' elements after the head. DisplayNotation, DisplayPrecision and IsLinear of a
// Converter are not read.
template <class Kind, class RepresentationParser>
void read_converter_tail(const pugi::xml_node& element, Kind& node, RepresentationParser parse_representation)
{
    read_text(element, "FormulaTo", node.FormulaTo);
    read_text(element, "FormulaFrom", node.FormulaFrom);
    fill_gen_element(node.pValue, element, "pValue");
    read_text(element, "Unit", node.Unit);
    read_optional(element, "Representation", node.Representation, parse_representation);
    read_optional(element, "Slope", node.Slope, parse_Slope_t);
}

// The swiss knives' elements after the head. DisplayNotation and DisplayPrecision of a SwissKnife
// are not read.
template <class Kind, class RepresentationParser>
void read_swiss_knife_tail(const pugi::xml_node& element, Kind& node, RepresentationParser parse_representation)
{
    read_text(element, "Formula", node.Formula);
    read_text(element, "Unit", node.Unit);
    read_optional(element, "Representation", node.Representation, parse_representation);
}

} // namespace

void read_own_elements(const pugi::xml_node& element, IntConverter& node)
{
    // The integer kinds take hex or decimal constants, so "0x10" is stored as 16; Converter and
    // SwissKnife below read theirs as floating point.
    read_formula_head(element, node, parse_HexOrDecimal_t);
    read_converter_tail(element, node, parse_IntRepresentation_t);
}

void read_own_elements(const pugi::xml_node& element, Converter& node)
{
    read_formula_head(element, node, parse_xs_float);
    read_converter_tail(element, node, parse_FloatRepresentation_t);
}

void read_own_elements(const pugi::xml_node& element, IntSwissKnife& node)
{
    read_formula_head(element, node, parse_HexOrDecimal_t);
    read_swiss_knife_tail(element, node, parse_IntRepresentation_t);
}

void read_own_elements(const pugi::xml_node& element, SwissKnife& node)
{
    read_formula_head(element, node, parse_xs_float);
    read_swiss_knife_tail(element, node, parse_FloatRepresentation_t);
}

} // namespace detail

// Emits the five readers as linkable code for units that see only a declaration of the template.
template std::optional<MaskedIntReg> parse_node<MaskedIntReg>(const pugi::xml_node&);
template std::optional<IntConverter> parse_node<IntConverter>(const pugi::xml_node&);
template std::optional<Converter> parse_node<Converter>(const pugi::xml_node&);
template std::optional<IntSwissKnife> parse_node<IntSwissKnife>(const pugi::xml_node&);
template std::optional<SwissKnife> parse_node<SwissKnife>(const pugi::xml_node&);

namespace {

using variant_reader = std::optional<node_variant> (*)(const pugi::xml_node&);

// Gives all the kinds' readers one signature, so that their addresses fit in one array.
template <class Kind>
std::optional<node_variant> read_as_variant(const pugi::xml_node& element)
{
    if (auto node = parse_node<Kind>(element)) {
        return node_variant(std::in_place_type<Kind>, std::move(*node));
    }
    return std::nullopt;
}

// One reader per alternative of the variant, indexed by node_type.
template <std::size_t... I>
constexpr std::array<variant_reader, sizeof...(I)> make_variant_readers(std::index_sequence<I...>)
{
    return {&read_as_variant<std::variant_alternative_t<I, node_variant>>...};
}

// The order follows node_variant, so node_type must number the kinds in that same order. A
// node_type_count that is too large fails to compile, one that is too small leaves the last kinds
// without a reader.
constexpr auto variant_readers = make_variant_readers(std::make_index_sequence<node_type_count>{});

} // namespace

std::optional<node_variant> parse_node_to_variant(const pugi::xml_node& element)
{
    const auto kind = node_type_from_string(element.name());
    if (!kind) {
        return std::nullopt;
    }
    // The index is not range-checked; it relies on node_type values below node_type_count.
    return variant_readers[static_cast<std::size_t>(*kind)](element);
}

std::optional<node_variant> parse_node_to_variant(const pugi::xml_node& document_node, std::string_view name)
{
    // A Name that is not found and an element that is refused give the same empty result.
    const pugi::xml_node element = lookup_feature_xml_node(document_node, name);
    if (!element) {
        return std::nullopt;
    }
    return parse_node_to_variant(element);
}

} // namespace genicam_gen::parser
