#pragma once

// Writing nodes as GenApi schema 1.1 XML, printing documents, and the "local:" document URL.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "genicam_gen/node_model.h"

namespace genicam_gen {

// Each clears the element (attributes and children), renames it after the kind and writes the node.
void serialize_into(pugi::xml_node& element, const Port& node);
void serialize_into(pugi::xml_node& element, const IntReg& node);
void serialize_into(pugi::xml_node& element, const FloatReg& node);
void serialize_into(pugi::xml_node& element, const StringReg& node);
void serialize_into(pugi::xml_node& element, const MaskedIntReg& node);
void serialize_into(pugi::xml_node& element, const Register& node);
void serialize_into(pugi::xml_node& element, const Boolean& node);
void serialize_into(pugi::xml_node& element, const String& node);
void serialize_into(pugi::xml_node& element, const Command& node);
void serialize_into(pugi::xml_node& element, const Integer& node);
void serialize_into(pugi::xml_node& element, const Float& node);
void serialize_into(pugi::xml_node& element, const Enumeration& node);
void serialize_into(pugi::xml_node& element, const Category& node);
void serialize_into(pugi::xml_node& element, const IntConverter& node);
void serialize_into(pugi::xml_node& element, const Converter& node);
void serialize_into(pugi::xml_node& element, const IntSwissKnife& node);
void serialize_into(pugi::xml_node& element, const SwissKnife& node);
// Writes whichever kind the variant holds.
void serialize_into(pugi::xml_node& element, const node_variant& node);
// Clears the element, renames it "RegisterDescription" and writes the root attributes.
void serialize_into(pugi::xml_node& element, const RegisterDescription& description);

// The XML library's writer interface feeding a string.
class xml_string_writer final : public pugi::xml_writer {
public:
    explicit xml_string_writer(std::string& result) : result_(result) {}
    void write(const void* data, std::size_t size) override;

private:
    std::string& result_;
};

// Prints every child of the document, one tab per nesting level, UTF-8. Adds no declaration.
std::string serialize_to_string(const pugi::xml_document& document);

// Writes the bytes to the file (created or truncated); gives up silently when it cannot be opened.
void write_file(std::string_view path, std::string_view data);

// 64-bit hash of a document text (CityHash64 family).
std::uint64_t hash_document_text(std::string_view text) noexcept;

// "local:{file}_{hash:X}.xml;{address:X};{length:X}?SchemaVersion=1.1.0"
std::string build_document_local_url(std::string_view file_name, unsigned long long address,
                                     std::string_view document);
// The same with a given id in place of the hash and a given size in place of the length.
std::string build_document_local_url(std::string_view file_name, unsigned long long id, std::size_t address,
                                     std::size_t size);

// Number texts of the writer; none depends on the locale.
std::string format_plain_hex(std::uint64_t value);               // 255 -> "FF"
std::string format_prefixed_hex(std::uint64_t value);            // 255 -> "0xFF"
std::string format_signed_hex_or_decimal(std::int64_t value);    // -4 -> "-4", 4096 -> "0x1000"
std::string format_signed_decimal(std::int64_t value);           // -4 -> "-4"
std::string format_unsigned_decimal(std::uint64_t value);
std::string format_general_double(double value);                 // as "%.17g" in the C locale
std::string format_fixed_double(double value);                   // as "%f" in the C locale

} // namespace genicam_gen
