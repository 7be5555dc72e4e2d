#pragma once

// Reading GenApi XML elements back into nodes.
//
// genicam_gen::parser::parse_node<Kind> (declared with the document search) reads one element as
// the given kind, whatever the element's own name is. It is lenient: elements a kind does not
// know are ignored and a malformed keyword or number leaves its field unset or at its default.
// Only three conditions refuse an element, giving an empty result: it has no Name attribute, an
// Integer has a non-empty pIndex, or a Float has a non-empty pValueCopy or pIndex.
//
// Instances exist for all 17 node kinds. The result owns all its texts and keeps no reference
// into the document. Nothing here throws, logs, locks or changes the document.

#include <optional>

#include <pugixml.hpp>

#include "genicam_gen/document_search.h"
#include "genicam_gen/node_model.h"

namespace genicam_gen::parser {

extern template std::optional<Port> parse_node<Port>(const pugi::xml_node&);
extern template std::optional<IntReg> parse_node<IntReg>(const pugi::xml_node&);
extern template std::optional<FloatReg> parse_node<FloatReg>(const pugi::xml_node&);
extern template std::optional<StringReg> parse_node<StringReg>(const pugi::xml_node&);
extern template std::optional<MaskedIntReg> parse_node<MaskedIntReg>(const pugi::xml_node&);
extern template std::optional<Register> parse_node<Register>(const pugi::xml_node&);
extern template std::optional<Boolean> parse_node<Boolean>(const pugi::xml_node&);
extern template std::optional<String> parse_node<String>(const pugi::xml_node&);
extern template std::optional<Command> parse_node<Command>(const pugi::xml_node&);
extern template std::optional<Integer> parse_node<Integer>(const pugi::xml_node&);
extern template std::optional<Float> parse_node<Float>(const pugi::xml_node&);
extern template std::optional<Enumeration> parse_node<Enumeration>(const pugi::xml_node&);
extern template std::optional<Category> parse_node<Category>(const pugi::xml_node&);
extern template std::optional<IntConverter> parse_node<IntConverter>(const pugi::xml_node&);
extern template std::optional<Converter> parse_node<Converter>(const pugi::xml_node&);
extern template std::optional<IntSwissKnife> parse_node<IntSwissKnife>(const pugi::xml_node&);
extern template std::optional<SwissKnife> parse_node<SwissKnife>(const pugi::xml_node&);

} // namespace genicam_gen::parser
