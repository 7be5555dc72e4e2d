#pragma once

// Finding GenApi elements in a parsed document. Every search walks the tree in document order,
// treats Group elements as transparent (their children are searched in their place) and returns
// the first match; Names compare byte for byte.

#include <optional>
#include <string_view>

#include <pugixml.hpp>

#include "genicam_gen/node_model.h"

namespace genicam_gen {

// The kind of an element name ("Integer"); empty for anything else (also "EnumEntry", "Group").
std::optional<node_type> node_type_from_string(std::string_view element_name) noexcept;

namespace parser {

// The first feature element (of any element name) whose Name attribute equals `name`. Searched
// under the start node, or under its first child when that is the RegisterDescription element.
pugi::xml_node lookup_feature_xml_node(const pugi::xml_node& start, std::string_view name);

// The node_type of the element lookup_feature_xml_node finds; empty when none or no node kind.
std::optional<node_type> lookup_node_type(const pugi::xml_node& start, std::string_view name);

// The first Category under the root (through Groups) with a pFeature naming the feature.
pugi::xml_node find_category_node_for_feature(const pugi::xml_node& root, std::string_view feature);

// The first element below `parent` (through Groups, starting at its own children) with that
// element name and Name attribute.
pugi::xml_node lookup_xml_node(const pugi::xml_node& parent, std::string_view element_name, std::string_view name);

// Reads one element as the given kind; empty when the reader refuses the element. The instances
// live with the XML node reader.
template <class Kind>
std::optional<Kind> parse_node(const pugi::xml_node& element);

template <class Kind>
struct lookup_info_data {
    Kind node;
    pugi::xml_node element;
};

// The first element of the kind with that Name under the root, read with the node reader.
template <class Kind>
std::optional<lookup_info_data<Kind>> lookup_info(const pugi::xml_node& root, std::string_view name)
{
    const pugi::xml_node element = lookup_xml_node(root, kind_name<Kind>, name);
    if (!element) {
        return std::nullopt;
    }
    auto node = parse_node<Kind>(element);
    if (!node) {
        return std::nullopt;
    }
    return lookup_info_data<Kind>{std::move(*node), element};
}

} // namespace parser
} // namespace genicam_gen
