/*
 * Keeps the nodes of a document in the order they were added and turns them into XML, either as a
 * new document or merged into an existing one. Look-ups are linear scans over that one list, so
 * the earliest match wins. The link check and the clean-up both compare links with the set of
 * stored Names, collected afresh on each call. Writing goes through the serialize_into overloads,
 * and a merge first asks the document search for an element of the same Name.
 */
#include "genicam_gen/document_builder.h"

#include <cstring>
#include <list>
#include <unordered_set>

#include "genicam_gen/document_search.h"
#include "genicam_gen/xml_writer.h"

namespace genicam_gen {

struct document_builder::data {
    // A linked list: stored nodes never move.
    std::list<node_variant> nodes;

    // Scans in insertion order, so the first of several equal Names is returned. The const methods
    // of the builder use it too: a const unique_ptr still gives access to mutable data.
    node_variant* fetch_internal_variant(std::string_view name)
    {
        for (auto& node : nodes) {
            if (fetch_name_from_variant(node) == name) {
                return &node;
            }
        }
        return nullptr;
    }

    node_base* fetch_internal_node(std::string_view name)
    {
        node_variant* node = fetch_internal_variant(name);
        return node ? &get_node_base(*node) : nullptr;
    }

    // The set holds views, not copies of the Names, so it may be used only while the nodes and
    // their Names stay unchanged. Equal Names collapse into one entry, which is enough for a
    // membership test.
    std::unordered_set<std::string_view> collect_names() const
    {
        std::unordered_set<std::string_view> names;
        for (const auto& node : nodes) {
            names.insert(fetch_name_from_variant(node));
        }
        return names;
    }
};

namespace {

// The selector list (pSelected) or the feature list (pFeature) of a node; null for other kinds.
template <class Node>
auto* resolvable_links(Node& node)
{
    // The member is detected at compile time, selectors first: a kind that had both lists would
    // give only its pSelected.
    if constexpr (requires { node.pSelected; }) {
        return &node.pSelected;
    } else if constexpr (requires { node.pFeature; }) {
        return &node.pFeature;
    } else {
        // The null is typed because callers dereference the result in code that is compiled for
        // each kind, even where it is not reached. Its constness follows the node's.
        return static_cast<std::conditional_t<std::is_const_v<Node>, const link_list*, link_list*>>(nullptr);
    }
}

} // namespace

// The special members are defined here because the header only declares data, and unique_ptr needs
// the complete type to destroy it.
document_builder::document_builder() : data_(std::make_unique<data>()) {}
document_builder::~document_builder() = default;
// A move hands over the whole list, so node addresses survive it. The source is left without a
// store and must be assigned to before it is used again.
document_builder::document_builder(document_builder&&) noexcept = default;
document_builder& document_builder::operator=(document_builder&&) noexcept = default;

node_variant& document_builder::add_node(const node_variant& node)
{
    return data_->nodes.emplace_back(node);
}

node_variant& document_builder::add_node(node_variant&& node)
{
    return data_->nodes.emplace_back(std::move(node));
}

// Tests the kind before the Name, so nodes of other kinds never hide a match. With a Float "X"
// added before an Integer "X", asking for the Integer finds it, while fetch_node returns the
// Float.
template <class Kind>
Kind* document_builder::fetch_kind(std::string_view name)
{
    for (auto& node : data_->nodes) {
        if (auto* n = std::get_if<Kind>(&node); n != nullptr && n->Name == name) {
            return n;
        }
    }
    return nullptr;
}

// Builds the node in place as the given alternative, so std::get cannot fail and the returned
// reference is to the stored node, not to the argument.
#define GENICAM_GEN_DEFINE_KIND(Kind)                                                          \
    Kind& document_builder::add_node(const Kind& node)                                         \
    {                                                                                          \
        return std::get<Kind>(data_->nodes.emplace_back(std::in_place_type<Kind>, node));      \
    }                                                                                          \
    Kind& document_builder::add_node(Kind&& node)                                              \
    {                                                                                          \
        return std::get<Kind>(data_->nodes.emplace_back(std::in_place_type<Kind>, std::move(node))); \
    }                                                                                          \
    Kind* document_builder::fetch_node_##Kind(std::string_view name)                           \
    {                                                                                          \
        return fetch_kind<Kind>(name);                                                         \
    }
GENICAM_GEN_FOR_EACH_KIND(GENICAM_GEN_DEFINE_KIND)
#undef GENICAM_GEN_DEFINE_KIND

node_base* document_builder::fetch_node(std::string_view name)
{
    return data_->fetch_internal_node(name);
}

const node_variant* document_builder::fetch_node_variant(std::string_view name) const
{
    return data_->fetch_internal_variant(name);
}

node_variant* document_builder::fetch_node_variant(std::string_view name)
{
    return data_->fetch_internal_variant(name);
}

bool document_builder::has_node(std::string_view name) const
{
    return data_->fetch_internal_variant(name) != nullptr;
}

void document_builder::cleanup()
{
    // Collected once before the loop: erasing links changes neither the nodes nor their Names, so
    // the views stay valid and one pass is enough.
    const auto names = data_->collect_names();
    for (auto& node : data_->nodes) {
        std::visit(
            [&](auto& n) {
                if (auto* links = resolvable_links(n)) {
                    std::erase_if(*links, [&](const link_elem& l) { return !names.contains(l.name); });
                }
            },
            node);
    }
}

bool document_builder::has_unresolved_links() const
{
    const auto names = data_->collect_names();
    for (const auto& node : data_->nodes) {
        // Applies the same test as cleanup without changing anything, and the loop ends at the
        // first node with a dangling link.
        const bool unresolved = std::visit(
            [&](const auto& n) {
                const auto* links = resolvable_links(n);
                return links != nullptr && std::any_of(links->begin(), links->end(), [&](const link_elem& l) {
                           return !names.contains(l.name);
                       });
            },
            node);
        if (unresolved) {
            return true;
        }
    }
    return false;
}

void document_builder::build(const RegisterDescription& description, pugi::xml_document& document) const
{
    auto declaration = document.append_child(pugi::node_declaration);
    declaration.set_name("xml");
    declaration.append_attribute("version").set_value("1.0");

    auto root = document.append_child("RegisterDescription");
    serialize_into(root, description);
    for (const auto& node : data_->nodes) {
        // The variant index picks the element name, so node_type_names must list the names in the
        // order of the variant's alternatives.
        auto element = root.append_child(node_type_names[node.index()].data());
        serialize_into(element, node);
    }
}

std::string document_builder::build(const RegisterDescription& description) const
{
    pugi::xml_document document;
    // Goes through the other overload, so the text and the document form cannot drift apart.
    build(description, document);
    return serialize_to_string(document);
}

void document_builder::build_into(pugi::xml_document& document) const
{
    // The root is the first RegisterDescription element, wherever a declaration or comment stands before it.
    pugi::xml_node root = document.child("RegisterDescription");
    if (!root) {
        return;
    }
    for (const auto& node : data_->nodes) {
        // The search also sees elements appended earlier in this loop. Two nodes of the same Name
        // therefore end up in one element, the later written over the earlier, whereas build gives
        // each its own.
        pugi::xml_node element = parser::lookup_feature_xml_node(root, fetch_name_from_variant(node));
        if (!element) {
            element = root.append_child(node_type_names[node.index()].data());
        }
        // An element that was found keeps its place but takes on the node's kind: an Integer
        // written over a Float becomes an Integer element.
        serialize_into(element, node);
    }
}

} // namespace genicam_gen
