/*
 * Parses a reference document once and answers look-ups against the resulting tree. Every public
 * look-up forwards to one template in the private data, which searches from the root element. A
 * null root is the single sign of unusable text, so each query tests it before searching.
 */
#include "genicam_parser/sfnc_xml.h"

#include <pugixml.hpp>

#include "genicam_gen/document_search.h"
#include "genicam_parser/xml_node_reader.h"

namespace genicam_gen::sfnc {

// Held through a pointer, so a move of the owner leaves the document in place and root keeps
// pointing into it.
struct sfnc_xml::data {
    pugi::xml_document document;
    pugi::xml_node root; // null when the text did not parse or has no RegisterDescription root

    template <class Kind>
    std::optional<Kind> lookup(std::string_view name) const
    {
        if (!root) {
            return std::nullopt;
        }
        if (auto found = parser::lookup_info<Kind>(root, name)) {
            // Only the node is handed out; whatever else the search result carries is dropped.
            return std::move(found->node);
        }
        return std::nullopt;
    }
};

sfnc_xml::sfnc_xml(const void* text, unsigned long size) : data_(std::make_unique<data>())
{
    if (text == nullptr || size == 0) {
        return;
    }
    // The library keeps what it read up to an error, so a failed parse must not be searched.
    if (data_->document.load_buffer(text, size, pugi::parse_default, pugi::encoding_auto)) {
        // A missing child comes back as a null node, so a wrong root name ends in the same state
        // as a failed parse.
        data_->root = data_->document.child("RegisterDescription");
    }
}

sfnc_xml::sfnc_xml(std::string_view text) : sfnc_xml(text.data(), text.size()) {}

// Defaulted here and not in the header, because destroying the data needs its complete type.
sfnc_xml::~sfnc_xml() = default;
sfnc_xml::sfnc_xml(sfnc_xml&&) noexcept = default;
sfnc_xml& sfnc_xml::operator=(sfnc_xml&&) noexcept = default;

std::optional<Command> sfnc_xml::lookup_Command(std::string_view name) const
{
    return data_->lookup<Command>(name);
}

std::optional<Boolean> sfnc_xml::lookup_Boolean(std::string_view name) const
{
    return data_->lookup<Boolean>(name);
}

std::optional<Integer> sfnc_xml::lookup_Integer(std::string_view name) const
{
    return data_->lookup<Integer>(name);
}

std::optional<Float> sfnc_xml::lookup_Float(std::string_view name) const
{
    return data_->lookup<Float>(name);
}

std::optional<Enumeration> sfnc_xml::lookup_Enumeration(std::string_view name) const
{
    return data_->lookup<Enumeration>(name);
}

std::optional<String> sfnc_xml::lookup_String(std::string_view name) const
{
    return data_->lookup<String>(name);
}

std::optional<Category> sfnc_xml::lookup_Category(std::string_view name) const
{
    return data_->lookup<Category>(name);
}

std::optional<Register> sfnc_xml::lookup_Register(std::string_view name) const
{
    return data_->lookup<Register>(name);
}

std::optional<Port> sfnc_xml::lookup_Port(std::string_view name) const
{
    return data_->lookup<Port>(name);
}

std::string_view sfnc_xml::find_Category_for_feature(std::string_view feature) const
{
    if (!data_->root) {
        return {};
    }
    const pugi::xml_node category = parser::find_category_node_for_feature(data_->root, feature);
    return category ? std::string_view(category.attribute("Name").value()) : std::string_view();
}

} // namespace genicam_gen::sfnc
