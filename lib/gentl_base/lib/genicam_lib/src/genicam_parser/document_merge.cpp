#include "genicam_parser/document_merge.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "genicam_gen/xml_writer.h"

namespace genicam_gen {
namespace {

bool is_element_named(const pugi::xml_node& node, const char* name)
{
    return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

// The source root's content with Groups flattened away, in document order.
struct merge_list {
    std::vector<pugi::xml_node> categories;
    std::vector<pugi::xml_node> others;
};

void collect(const pugi::xml_node& parent, merge_list& list)
{
    for (const pugi::xml_node child : parent.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        if (is_element_named(child, "Group")) {
            collect(child, list);
        } else if (is_element_named(child, "Category")) {
            list.categories.push_back(child);
        } else {
            list.others.push_back(child);
        }
    }
}

// The first element below `parent` (through Groups, never a Group itself) with that Name,
// whatever its element name.
pugi::xml_node find_by_name(const pugi::xml_node& parent, std::string_view name)
{
    for (const pugi::xml_node child : parent.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        if (is_element_named(child, "Group")) {
            if (const pugi::xml_node found = find_by_name(child, name)) {
                return found;
            }
        } else if (child.attribute("Name").value() == name) {
            return child;
        }
    }
    return {};
}

// The MergePriority attribute as the XML library reads an integer ("-1", "0", "+1"); 0 without it.
int merge_priority(const pugi::xml_node& element)
{
    return element.attribute("MergePriority").as_int(0);
}

std::vector<std::string_view> pFeature_texts(const pugi::xml_node& element)
{
    std::vector<std::string_view> texts;
    for (const pugi::xml_node feature : element.children("pFeature")) {
        texts.emplace_back(feature.text().get());
    }
    return texts;
}

// Appends the features the source category lists and the destination element lacks, in source
// order (a text the source lists twice is appended twice).
void add_missing_features(pugi::xml_node destination, const pugi::xml_node& source)
{
    const std::vector<std::string_view> present = pFeature_texts(destination);
    for (const std::string_view feature : pFeature_texts(source)) {
        if (std::find(present.begin(), present.end(), feature) == present.end()) {
            destination.append_child("pFeature").text().set(std::string(feature).c_str());
        }
    }
}

// A source element of higher priority takes the namesake's place; a lower or equal one is dropped.
void replace_by_priority(const pugi::xml_node& found, const pugi::xml_node& source)
{
    if (merge_priority(source) > merge_priority(found)) {
        pugi::xml_node parent = found.parent();
        parent.insert_copy_after(source, found);
        parent.remove_child(found);
    }
}

} // namespace

bool merge_GenICam_documents(pugi::xml_document& destination, const pugi::xml_document& source)
{
    pugi::xml_node destination_root = destination.child("RegisterDescription");
    const pugi::xml_node source_root = source.child("RegisterDescription");
    if (!destination_root || !source_root) {
        return false;
    }
    merge_list list;
    collect(source_root, list);

    for (const pugi::xml_node& category : list.categories) {
        const pugi::xml_node found = find_by_name(destination_root, category.attribute("Name").value());
        if (!found) {
            destination_root.append_copy(category);
        } else if (is_element_named(found, "Category")) {
            add_missing_features(found, category);
        } else {
            // A namesake of another kind gets no pFeature children; priority decides as for
            // every other element.
            replace_by_priority(found, category);
        }
    }
    for (const pugi::xml_node& element : list.others) {
        const pugi::xml_node found = find_by_name(destination_root, element.attribute("Name").value());
        if (!found) {
            destination_root.append_copy(element);
        } else {
            replace_by_priority(found, element);
        }
    }
    return true;
}

std::string merge_GenICam_documents(std::string_view destination_text, std::string_view source_text)
{
    pugi::xml_document source;
    if (!source.load_buffer(source_text.data(), source_text.size(), pugi::parse_default, pugi::encoding_utf8)) {
        return {};
    }
    pugi::xml_document destination;
    if (!destination.load_buffer(destination_text.data(), destination_text.size(), pugi::parse_default,
                                 pugi::encoding_utf8)) {
        return {};
    }
    if (!merge_GenICam_documents(destination, source)) {
        return {};
    }
    return serialize_to_string(destination);
}

} // namespace genicam_gen
