/*
 * Finds elements in a parsed GenApi document by Name, by tag and Name, or by the feature a
 * Category lists, and maps element names to node kinds. The XML look-ups share one depth-first
 * walk that sees through Groups and differ only in the predicate they pass. A miss is reported as
 * a null node or an empty optional, not as an error.
 */
#include "genicam_gen/document_search.h"

#include <cstring>

namespace genicam_gen {

std::optional<node_type> node_type_from_string(std::string_view element_name) noexcept
{
    for (std::size_t i = 0; i < node_type_names.size(); ++i) {
        if (node_type_names[i] == element_name) {
            // The position in the table becomes the enum value, so the table and node_type must
            // keep the same order.
            return static_cast<node_type>(i);
        }
    }
    return std::nullopt;
}

namespace parser {
namespace {

bool is_group(const pugi::xml_node& node)
{
    return node.type() == pugi::node_element && std::strcmp(node.name(), "Group") == 0;
}

// Depth-first over the children of `parent` in document order, descending into Groups (which are
// never matched themselves); returns the first child the predicate accepts.
template <class Predicate>
pugi::xml_node find_child(const pugi::xml_node& parent, const Predicate& matches)
{
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (is_group(child)) {
            // A Group without a match does not end the search; it goes on with the Group's next
            // sibling.
            if (pugi::xml_node found = find_child(child, matches)) {
                return found;
            }
        } else if (child.type() == pugi::node_element && matches(child)) {
            return child;
        }
    }
    return {};
}

bool has_name(const pugi::xml_node& element, std::string_view name)
{
    // pugixml gives an empty string for a missing attribute, so an empty name matches elements
    // that have no Name.
    return element.attribute("Name").value() == name;
}

} // namespace

pugi::xml_node lookup_feature_xml_node(const pugi::xml_node& start, std::string_view name)
{
    const pugi::xml_node first = start.first_child();
    // Accepts the document or the root itself. Only the very first child is tested, so if a
    // declaration, comment or other element precedes the root, the caller must pass the root.
    const pugi::xml_node parent =
        (first.type() == pugi::node_element && std::strcmp(first.name(), "RegisterDescription") == 0) ? first
                                                                                                       : start;
    return find_child(parent, [&](const pugi::xml_node& child) { return has_name(child, name); });
}

std::optional<node_type> lookup_node_type(const pugi::xml_node& start, std::string_view name)
{
    const pugi::xml_node element = lookup_feature_xml_node(start, name);
    if (!element) {
        return std::nullopt;
    }
    // Empty also when the element exists but its tag is not a known kind.
    return node_type_from_string(element.name());
}

pugi::xml_node find_category_node_for_feature(const pugi::xml_node& root, std::string_view feature)
{
    return find_child(root, [&](const pugi::xml_node& child) {
        if (std::strcmp(child.name(), "Category") != 0) {
            return false;
        }
        // Steps from one pFeature to the next, skipping other children of the Category.
        for (pugi::xml_node f = child.child("pFeature"); f; f = f.next_sibling("pFeature")) {
            if (f.text().get() == feature) {
                return true;
            }
        }
        return false;
    });
}

pugi::xml_node lookup_xml_node(const pugi::xml_node& parent, std::string_view element_name, std::string_view name)
{
    return find_child(parent, [&](const pugi::xml_node& child) {
        return child.name() == element_name && has_name(child, name);
    });
}

} // namespace parser
} // namespace genicam_gen
