#pragma once

// One parsed standard feature reference document, answering the standard definition of a named
// feature as a node of a given kind and the standard category that lists it.

#include <memory>
#include <optional>
#include <string_view>

#include "genicam_gen/node_model.h"

namespace genicam_gen::sfnc {

class sfnc_xml {
public:
    // Parses a copy of the text (encoding detected). A text that does not parse, or has no
    // RegisterDescription root, gives an object whose look-ups all answer empty.
    sfnc_xml(const void* data, unsigned long size);
    explicit sfnc_xml(std::string_view text);
    ~sfnc_xml();

    sfnc_xml(sfnc_xml&&) noexcept;
    sfnc_xml& operator=(sfnc_xml&&) noexcept;
    sfnc_xml(const sfnc_xml&) = delete;
    sfnc_xml& operator=(const sfnc_xml&) = delete;

    // The first element of the kind with that Name, through Groups, read by the node reader;
    // empty when there is none or the reader refuses it.
    std::optional<Command> lookup_Command(std::string_view name) const;
    std::optional<Boolean> lookup_Boolean(std::string_view name) const;
    std::optional<Integer> lookup_Integer(std::string_view name) const;
    std::optional<Float> lookup_Float(std::string_view name) const;
    std::optional<Enumeration> lookup_Enumeration(std::string_view name) const;
    std::optional<String> lookup_String(std::string_view name) const;
    std::optional<Category> lookup_Category(std::string_view name) const;
    std::optional<Register> lookup_Register(std::string_view name) const;
    std::optional<Port> lookup_Port(std::string_view name) const;

    // The Name of the first Category (document order) listing the feature, as a view into the
    // parsed document valid for the object's life; empty when none lists it.
    std::string_view find_Category_for_feature(std::string_view feature) const;

private:
    struct data;
    std::unique_ptr<data> data_;
};

} // namespace genicam_gen::sfnc
