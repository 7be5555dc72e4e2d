#pragma once

// Reading an element of any of the 17 node kinds into the node variant, the kind taken from the
// element's name ("Integer", "IntSwissKnife", ...; exact and case-sensitive). Any other element
// name ("EnumEntry", "Group", "RegisterDescription", ...) and an element the kind's reader refuses
// give an empty result.

#include <optional>
#include <string_view>

#include <pugixml.hpp>

#include "genicam_gen/node_model.h"
#include "genicam_parser/xml_node_reader.h"

namespace genicam_gen::parser {

std::optional<node_variant> parse_node_to_variant(const pugi::xml_node& element);

// First finds the element of that Name (lookup_feature_xml_node: under the document's
// RegisterDescription root, through Groups), then reads it as above.
std::optional<node_variant> parse_node_to_variant(const pugi::xml_node& document_node, std::string_view name);

} // namespace genicam_gen::parser
