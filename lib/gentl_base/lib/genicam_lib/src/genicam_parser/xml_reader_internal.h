#pragma once

// Shared by the typed and the variant reader; not part of the library's interface.
//
// Reading conventions: "the element X" is the first child element named exactly X; its text is
// its first text or CDATA child taken as it stands (absent element or text: the empty text).

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <pugixml.hpp>

#include "genicam_gen/node_model.h"
#include "genicam_gen/value_parsers.h"

namespace genicam_gen::parser::detail {

inline std::string_view text_of(const pugi::xml_node& element)
{
    return element.text().get();
}

inline std::string_view child_text(const pugi::xml_node& parent, const char* name)
{
    return text_of(parent.child(name));
}

// "p" followed by the name: "Value" gives "pValue".
std::string add_link_prefix(std::string_view name);

// The double at the start of a text, 0 when it starts with no number. Leading blanks and one "+"
// are skipped first; the conversion itself does not depend on the locale.
double text_to_double(std::string_view text) noexcept;

// The signed number at the start of a text in the XML library's reading (decimal or "0x" hex,
// optional sign, leading blanks skipped, clamped to the 64-bit range), 0 when there is none.
long long text_to_llong(const pugi::xml_node& element);

// optional (parser): set when the parser accepts the element's text, unset otherwise.
template <class T, class Parser>
void read_optional(const pugi::xml_node& parent, const char* name, std::optional<T>& field, Parser parser)
{
    if (auto value = parser(child_text(parent, name))) {
        field = static_cast<T>(*value);
    } else {
        field.reset();
    }
}

// kept default (parser): written only when the parser accepts the text.
template <class T, class Parser>
void read_kept_default(const pugi::xml_node& parent, const char* name, T& field, Parser parser)
{
    if (auto value = parser(child_text(parent, name))) {
        field = static_cast<T>(*value);
    }
}

inline void read_text(const pugi::xml_node& parent, const char* name, std::string& field)
{
    field = child_text(parent, name);
}

// The reading forms of the element named `name`, chosen by the field's type.
void fill_gen_element(link_list& target, const pugi::xml_node& parent, const char* name);
void fill_gen_element(link_elem& target, const pugi::xml_node& parent, const char* name);
void fill_gen_element(value_or_link<long long>& target, const pugi::xml_node& parent, const char* name);
void fill_gen_element(value_or_link<unsigned long long>& target, const pugi::xml_node& parent, const char* name);
void fill_gen_element(value_or_link<double>& target, const pugi::xml_node& parent, const char* name);

// Element X read by `read_value`, else "p" + X as link, else the field stays as it was.
template <class T, class ReadValue>
void fill_value_or_link(value_or_link<T>& target, const pugi::xml_node& parent, const char* name,
                        ReadValue read_value)
{
    if (const pugi::xml_node value = parent.child(name)) {
        target.kind = value_or_link_kind::value;
        target.value = read_value(value);
        return;
    }
    if (const pugi::xml_node link = parent.child(add_link_prefix(name).c_str())) {
        target.kind = value_or_link_kind::link;
        target.link.name = text_of(link);
        target.value = T{};
    }
}

// The common part (every kind and EnumEntry) and the register part (the five register kinds).
void fill_node_base(const pugi::xml_node& element, node_base& node);
void fill_register_base(const pugi::xml_node& element, register_base& node);

// The pVariable, Constant and Expression lists of the converters and swiss knives; a constant
// the parser refuses is dropped.
template <class Kind, class ConstantParser>
void read_formula_variables(const pugi::xml_node& element, Kind& node, ConstantParser parse_constant)
{
    for (const pugi::xml_node v : element.children("pVariable")) {
        node.pVariable.emplace_back(v.attribute("Name").value(), link_elem{std::string(text_of(v))});
    }
    for (const pugi::xml_node c : element.children("Constant")) {
        if (auto value = parse_constant(text_of(c))) {
            node.Constant.emplace_back(c.attribute("Name").value(), *value);
        }
    }
    for (const pugi::xml_node e : element.children("Expression")) {
        node.Expression.emplace_back(e.attribute("Name").value(), std::string(text_of(e)));
    }
}

// Each kind's own elements, read after the common and register parts. The overloads of the
// twelve kinds with typed look-ups live with the node reader, the other five with the variant
// reader.
void read_own_elements(const pugi::xml_node& element, Port& node);
void read_own_elements(const pugi::xml_node& element, IntReg& node);
void read_own_elements(const pugi::xml_node& element, FloatReg& node);
void read_own_elements(const pugi::xml_node& element, StringReg& node);
void read_own_elements(const pugi::xml_node& element, MaskedIntReg& node);
void read_own_elements(const pugi::xml_node& element, Register& node);
void read_own_elements(const pugi::xml_node& element, Boolean& node);
void read_own_elements(const pugi::xml_node& element, String& node);
void read_own_elements(const pugi::xml_node& element, Command& node);
void read_own_elements(const pugi::xml_node& element, Integer& node);
void read_own_elements(const pugi::xml_node& element, Float& node);
void read_own_elements(const pugi::xml_node& element, Enumeration& node);
void read_own_elements(const pugi::xml_node& element, Category& node);
void read_own_elements(const pugi::xml_node& element, IntConverter& node);
void read_own_elements(const pugi::xml_node& element, Converter& node);
void read_own_elements(const pugi::xml_node& element, IntSwissKnife& node);
void read_own_elements(const pugi::xml_node& element, SwissKnife& node);

// The kinds' own refusals, tested right after the Name rule.
template <class Kind>
bool is_refused(const pugi::xml_node&)
{
    return false;
}
template <>
bool is_refused<Integer>(const pugi::xml_node& element);
template <>
bool is_refused<Float>(const pugi::xml_node& element);

} // namespace genicam_gen::parser::detail

namespace genicam_gen::parser {

template <class Kind>
std::optional<Kind> parse_node(const pugi::xml_node& element)
{
    const pugi::xml_attribute name = element.attribute("Name");
    if (!name || detail::is_refused<Kind>(element)) {
        return std::nullopt;
    }
    Kind node;
    node.Name = name.value();
    detail::fill_node_base(element, node);
    if constexpr (std::is_base_of_v<register_base, Kind>) {
        detail::fill_register_base(element, node);
    }
    detail::read_own_elements(element, node);
    return node;
}

} // namespace genicam_gen::parser
