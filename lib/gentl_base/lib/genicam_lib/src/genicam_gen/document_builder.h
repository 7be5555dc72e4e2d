#pragma once

// The ordered, append-only store of one GenApi document's nodes.
//
// Nodes keep their address for the builder's lifetime, so the references and pointers handed out
// stay valid however many nodes follow. Nodes are never removed or merged; look-ups by Name find
// the node added first.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <pugixml.hpp>

#include "genicam_gen/node_model.h"

namespace genicam_gen {

#define GENICAM_GEN_FOR_EACH_KIND(X)                                                                        \
    X(Port) X(IntReg) X(FloatReg) X(StringReg) X(MaskedIntReg) X(Register) X(Boolean) X(String) X(Command) \
    X(Integer) X(Float) X(Enumeration) X(Category) X(IntConverter) X(Converter) X(IntSwissKnife) X(SwissKnife)

class document_builder {
public:
    struct data;

    document_builder();
    ~document_builder();
    document_builder(const document_builder&) = delete;
    document_builder& operator=(const document_builder&) = delete;
    document_builder(document_builder&&) noexcept;
    document_builder& operator=(document_builder&&) noexcept;

    node_variant& add_node(const node_variant& node);
    node_variant& add_node(node_variant&& node);

#define GENICAM_GEN_DECLARE_KIND(Kind)                          \
    Kind& add_node(const Kind& node);                           \
    Kind& add_node(Kind&& node);                                \
    Kind* fetch_node_##Kind(std::string_view name);
    GENICAM_GEN_FOR_EACH_KIND(GENICAM_GEN_DECLARE_KIND)
#undef GENICAM_GEN_DECLARE_KIND

    // The first node of any kind with that Name, or null.
    node_base* fetch_node(std::string_view name);
    const node_variant* fetch_node_variant(std::string_view name) const;
    node_variant* fetch_node_variant(std::string_view name);
    bool has_node(std::string_view name) const;

    // Drops the pSelected (IntReg, MaskedIntReg, Boolean, Integer, Enumeration) and pFeature
    // (Category) links that name no stored node; every other link stays as it is.
    void cleanup();
    // True when cleanup would drop at least one link.
    bool has_unresolved_links() const;

    // Appends the declaration, the root and every node to the (empty) document.
    void build(const RegisterDescription& description, pugi::xml_document& document) const;
    // The same document as text, tab-indented.
    std::string build(const RegisterDescription& description) const;
    // Writes every node into the document's RegisterDescription element: over the element of the
    // same Name where there is one (also inside a Group), else appended at the end of the root.
    // A document without a RegisterDescription element is left unchanged.
    void build_into(pugi::xml_document& document) const;

private:
    template <class Kind>
    Kind* fetch_kind(std::string_view name);

    std::unique_ptr<data> data_;
};

} // namespace genicam_gen
