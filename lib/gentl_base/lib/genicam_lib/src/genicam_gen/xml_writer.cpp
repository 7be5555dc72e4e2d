/*
 * Writes node structs and the document root into pugixml elements, turns a finished document into
 * text, and builds the local URL that identifies it. Each serialize_into overload for a node kind
 * starts with a base writer that clears and names the element, then appends the remaining children
 * through the element_writer it gets back. Numbers pass through the format functions, whose
 * std::to_chars output does not depend on the locale. Hash and size in the URL can be taken from
 * the document text, so that text has to be final before the URL is built.
 */
#include "genicam_gen/xml_writer.h"

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>

namespace genicam_gen {

// ---------------------------------------------------------------------------------------------
// Number texts

namespace {

// The argument types pick the std::to_chars overload. The buffer covers the longest result asked
// for here: the largest double in fixed notation has 309 digits, plus sign, point and six
// decimals, 317 characters in all.
template <class... Args>
std::string to_chars_string(Args... args)
{
    std::array<char, 512> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), args...);
    return std::string(buffer.data(), result.ptr);
}

} // namespace

std::string format_plain_hex(std::uint64_t value)
{
    // std::to_chars gives lower-case digits without prefix or padding, and the loop raises the
    // letters: 255 becomes "FF" and 0 becomes "0".
    std::string text = to_chars_string(value, 16);
    for (char& c : text) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::string format_prefixed_hex(std::uint64_t value)
{
    return "0x" + format_plain_hex(value);
}

std::string format_signed_hex_or_decimal(std::int64_t value)
{
    // Negative values stay decimal, because their hex form would be the 64-bit pattern: 16 gives
    // "0x10" and -16 gives "-16". parse_HexOrDecimal_t reads both back.
    return value < 0 ? format_signed_decimal(value) : format_prefixed_hex(static_cast<std::uint64_t>(value));
}

std::string format_signed_decimal(std::int64_t value)
{
    return to_chars_string(value);
}

std::string format_unsigned_decimal(std::uint64_t value)
{
    return to_chars_string(value);
}

std::string format_general_double(double value)
{
    // Seventeen significant digits are enough to read any finite double back unchanged, at the
    // price of longer texts: 0.1 becomes "0.10000000000000001".
    return to_chars_string(value, std::chars_format::general, 17);
}

std::string format_fixed_double(double value)
{
    // Writes exactly six decimals, so 0.5 becomes "0.500000" and anything finer is rounded.
    return to_chars_string(value, std::chars_format::fixed, 6);
}

// ---------------------------------------------------------------------------------------------
// Element writing

namespace {

// Appends child elements to one node element following the field-type rules.
class element_writer {
public:
    explicit element_writer(pugi::xml_node element) : element_(element) {}

    void attribute(const char* name, std::string_view value)
    {
        // The value is copied into a string because pugixml expects a terminated C string here and
        // a view need not end in NUL. The temporary may go at once, as pugixml keeps its own copy.
        element_.append_attribute(name).set_value(std::string(value).c_str());
    }

    // Written even when the text is empty.
    void always(const char* name, std::string_view value)
    {
        element_.append_child(name).text().set(std::string(value).c_str());
    }

    void text(const char* name, const std::string& value)
    {
        // An empty text counts as not set, which is why optional texts and single links leave no
        // element behind.
        if (!value.empty()) {
            always(name, value);
        }
    }

    void link(const char* name, const link_elem& link) { text(name, link.name); }

    void links(const char* name, const link_list& links)
    {
        // One element per link, all with the same name and in list order; unlike link(), this does
        // not test for an empty name.
        for (const auto& l : links) {
            always(name, l.name);
        }
    }

    template <class E>
    void keyword(const char* name, const std::optional<E>& value)
    {
        if (value) {
            always(name, GenICam::to_keyword(*value));
        }
    }

    template <class T, class Format>
    void number(const char* name, const std::optional<T>& value, Format format)
    {
        if (value) {
            always(name, format(*value));
        }
    }

    // Element X with the value, or "p" + X with the link; nothing when absent.
    template <class T, class Format>
    void value_or_link(const char* name, const genicam_gen::value_or_link<T>& field, Format format)
    {
        // A field that is neither value nor link writes nothing. With the name "Min", a value
        // gives element Min and a link gives element pMin.
        if (field.is_value()) {
            always(name, format(field.value));
        } else if (field.is_link()) {
            std::string link_name{"p"}; // appended, not "p" + name: no false -Wrestrict at -O3
            link_name += name;
            always(link_name.c_str(), field.link.name);
        }
    }

    // pVariable, Constant and Expression: attribute Name and the entry's content.
    template <class T, class Format>
    void named_entries(const char* name, const std::vector<std::pair<std::string, T>>& entries, Format format)
    {
        // Entries keep their order in the vector, and an entry with empty content still gets its
        // element.
        for (const auto& [entry_name, content] : entries) {
            auto child = element_.append_child(name);
            child.append_attribute("Name").set_value(entry_name.c_str());
            child.text().set(std::string(format(content)).c_str());
        }
    }

    pugi::xml_node node() const { return element_; }

private:
    // A pugixml handle and not a copy of the element: whatever is appended here lands in the
    // caller's document, which has to outlive the writer.
    pugi::xml_node element_;
};

// Formatters to pass as the Format argument of number, value_or_link and named_entries. The choice
// at each call decides the notation in the document.
const auto signed_decimal = [](long long v) { return format_signed_decimal(v); };
const auto unsigned_decimal = [](unsigned long long v) { return format_unsigned_decimal(v); };
const auto plain_hex = [](unsigned long long v) { return format_plain_hex(v); };
const auto general_double = [](double v) { return format_general_double(v); };
const auto fixed_double = [](double v) { return format_fixed_double(v); };
const auto boolean_digit = [](bool v) { return std::string(v ? "1" : "0"); };
// The reference return type is spelled out because a deduced one would copy the string.
const auto as_text = [](const std::string& v) -> const std::string& { return v; };
const auto link_name = [](const link_elem& l) -> const std::string& { return l.name; };

void reset_element(pugi::xml_node& element, std::string_view name)
{
    // Only attributes and children go; the element keeps its place under its parent. Serializing
    // into an element a second time therefore replaces its content and does not add to it.
    element.remove_attributes();
    element.remove_children();
    element.set_name(std::string(name).c_str());
}

// Clears and renames the element, then writes the part common to every node.
element_writer write_node_base(pugi::xml_node& element, std::string_view element_name, const node_base& node)
{
    // Has to run before anything else is written to the element, as it would erase it. The calls
    // that follow set the order of the children, which the GenApi schema prescribes, so a new
    // field belongs at its schema position and not simply at the end.
    reset_element(element, element_name);
    element_writer w(element);
    w.attribute("Name", node.Name);
    if (node.NameSpace) {
        w.attribute("NameSpace", GenICam::to_keyword(*node.NameSpace));
    }
    if (node.MergePriority) {
        w.attribute("MergePriority", GenICam::to_keyword(*node.MergePriority));
    }
    if (node.ExposeStatic) {
        w.attribute("ExposeStatic", GenICam::to_keyword(*node.ExposeStatic));
    }
    // The outer element is created only if there is an entry, so an empty Extension leaves no
    // trace.
    if (!node.Extension.empty()) {
        auto extension = element.append_child("Extension");
        for (const auto& [name, content] : node.Extension) {
            extension.append_child(name.c_str()).text().set(content.c_str());
        }
    }
    w.text("ToolTip", node.ToolTip);
    w.text("Description", node.Description);
    w.text("DisplayName", node.DisplayName);
    w.keyword("Visibility", node.Visibility);
    w.text("DocuURL", node.DocuURL);
    w.keyword("IsDeprecated", node.IsDeprecated);
    // Hex digits without prefix: 16 is written as "10", the form that parse_Hex_t reads.
    w.number("EventID", node.EventID, plain_hex);
    w.link("pIsImplemented", node.pIsImplemented);
    w.link("pIsAvailable", node.pIsAvailable);
    w.link("pIsLocked", node.pIsLocked);
    w.link("pBlockPolling", node.pBlockPolling);
    w.keyword("ImposedAccessMode", node.ImposedAccessMode);
    w.links("pError", node.pError);
    w.link("pAlias", node.pAlias);
    w.link("pCastAlias", node.pCastAlias);
    return w;
}

element_writer write_register_base(pugi::xml_node& element, std::string_view element_name, const register_base& node)
{
    auto w = write_node_base(element, element_name, node);
    w.keyword("Streamable", node.Streamable);
    for (long long address : node.Address) {
        w.always("Address", format_signed_hex_or_decimal(address));
    }
    // A register with no address of any kind gets address 0x0, so the document has at least one
    // address element for each register.
    if (node.Address.empty() && node.pAddress.empty() && node.pIndex.empty()) {
        w.always("Address", format_prefixed_hex(0));
    }
    w.links("pAddress", node.pAddress);
    // Written by hand because links() cannot set attributes. The two offsets are tested
    // independently, and both appear if both are set.
    for (const auto& index : node.pIndex) {
        auto child = element.append_child("pIndex");
        child.text().set(index.pIndex.name.c_str());
        if (index.Offset) {
            child.append_attribute("Offset").set_value(format_signed_hex_or_decimal(*index.Offset).c_str());
        }
        if (!index.pOffset.empty()) {
            child.append_attribute("pOffset").set_value(index.pOffset.name.c_str());
        }
    }
    // Exactly one of the two elements is written. Whatever is not a link takes the value branch,
    // so the length cannot go missing.
    if (node.Length.is_link()) {
        w.always("pLength", node.Length.link.name);
    } else {
        w.always("Length", format_unsigned_decimal(node.Length.value));
    }
    w.always("AccessMode", GenICam::to_keyword(node.AccessMode));
    // A register without a port refers to the node named "Device". Both branches are made views so
    // that the conditional has one type and copies no string.
    w.always("pPort", node.pPort.empty() ? std::string_view("Device") : std::string_view(node.pPort.name));
    w.keyword("Cachable", node.Cachable);
    w.number("PollingTime", node.PollingTime, unsigned_decimal);
    w.links("pInvalidator", node.pInvalidator);
    return w;
}

void write_EnumEntry(pugi::xml_node& parent, const EnumEntry& entry)
{
    auto element = parent.append_child("EnumEntry");
    // Clears and names the child just created, which changes nothing here but lets entries share
    // the base writer with the other nodes.
    auto w = write_node_base(element, "EnumEntry", entry);
    w.links("pInvalidator", entry.pInvalidator);
    w.always("Value", format_signed_decimal(entry.Value));
    w.number("NumericValue", entry.NumericValue, fixed_double);
    w.text("Symbolic", entry.Symbolic);
    w.keyword("IsSelfClearing", entry.IsSelfClearing);
}

// The converters and swiss knives share their leading elements.
template <class Kind, class ConstantFormat>
element_writer write_formula_head(pugi::xml_node& element, const Kind& node, ConstantFormat constant_format)
{
    // The element name follows from the node type. The caller chooses the notation of the
    // constants: a constant 2 becomes "2" with signed_decimal and "2.000000" with fixed_double. It
    // then appends its formulas after these elements.
    auto w = write_node_base(element, kind_name<Kind>, node);
    w.links("pInvalidator", node.pInvalidator);
    w.keyword("Streamable", node.Streamable);
    w.named_entries("pVariable", node.pVariable, link_name);
    w.named_entries("Constant", node.Constant, constant_format);
    w.named_entries("Expression", node.Expression, as_text);
    return w;
}

} // namespace

void serialize_into(pugi::xml_node& element, const Port& node)
{
    auto w = write_node_base(element, kind_name<Port>, node);
    w.links("pInvalidator", node.pInvalidator);
    // Either ChunkID as hex digits without prefix, or pChunkID with the name of the linked node.
    w.value_or_link("ChunkID", node.ChunkID, plain_hex);
    w.keyword("CacheChunkData", node.CacheChunkData);
}

void serialize_into(pugi::xml_node& element, const IntReg& node)
{
    auto w = write_register_base(element, kind_name<IntReg>, node);
    w.keyword("Sign", node.Sign);
    // Not optional in the struct, so it is written each time, while Sign above appears only if
    // set.
    w.always("Endianess", GenICam::to_keyword(node.Endianess));
    w.text("Unit", node.Unit);
    w.keyword("Representation", node.Representation);
    w.links("pSelected", node.pSelected);
}

void serialize_into(pugi::xml_node& element, const FloatReg& node)
{
    auto w = write_register_base(element, kind_name<FloatReg>, node);
    w.always("Endianess", GenICam::to_keyword(node.Endianess));
    w.text("Unit", node.Unit);
    w.keyword("Representation", node.Representation);
    w.keyword("DisplayNotation", node.DisplayNotation);
    w.number("DisplayPrecision", node.DisplayPrecision, signed_decimal);
}

void serialize_into(pugi::xml_node& element, const StringReg& node)
{
    // This kind has no fields beyond the register part, so the returned writer is not needed.
    write_register_base(element, kind_name<StringReg>, node);
}

void serialize_into(pugi::xml_node& element, const MaskedIntReg& node)
{
    auto w = write_register_base(element, kind_name<MaskedIntReg>, node);
    // Bit has two roles: alone it is the single bit, and with MSB set it is the lower end of the
    // range. Bit 4 with MSB 7 gives LSB 0x4 and MSB 0x7; without MSB it gives Bit 0x4.
    if (node.MSB) {
        w.always("LSB", format_prefixed_hex(node.Bit));
        w.always("MSB", format_prefixed_hex(*node.MSB));
    } else {
        w.always("Bit", format_prefixed_hex(node.Bit));
    }
    w.keyword("Sign", node.Sign);
    w.always("Endianess", GenICam::to_keyword(node.Endianess));
    w.text("Unit", node.Unit);
    w.keyword("Representation", node.Representation);
    w.links("pSelected", node.pSelected);
}

void serialize_into(pugi::xml_node& element, const Register& node)
{
    write_register_base(element, kind_name<Register>, node);
}

void serialize_into(pugi::xml_node& element, const Boolean& node)
{
    auto w = write_node_base(element, kind_name<Boolean>, node);
    w.links("pInvalidator", node.pInvalidator);
    w.keyword("Streamable", node.Streamable);
    // The value itself is written as "1" or "0"; the register values for on and off follow as
    // separate decimal numbers.
    w.value_or_link("Value", node.Value, boolean_digit);
    w.number("OnValue", node.OnValue, signed_decimal);
    w.number("OffValue", node.OffValue, signed_decimal);
    w.links("pSelected", node.pSelected);
}

void serialize_into(pugi::xml_node& element, const String& node)
{
    auto w = write_node_base(element, kind_name<String>, node);
    w.links("pInvalidator", node.pInvalidator);
    w.keyword("Streamable", node.Streamable);
    // A value that is set but empty still gives an empty Value element, because value_or_link does
    // not skip empty texts as text() does.
    w.value_or_link("Value", node.Value, as_text);
}

void serialize_into(pugi::xml_node& element, const Command& node)
{
    auto w = write_node_base(element, kind_name<Command>, node);
    w.links("pInvalidator", node.pInvalidator);
    w.value_or_link("Value", node.Value, signed_decimal);
    w.value_or_link("CommandValue", node.CommandValue, signed_decimal);
    w.number("PollingTime", node.PollingTime, unsigned_decimal);
}

void serialize_into(pugi::xml_node& element, const Integer& node)
{
    auto w = write_node_base(element, kind_name<Integer>, node);
    w.links("pInvalidator", node.pInvalidator);
    w.keyword("Streamable", node.Streamable);
    // Both copy lists use the same element name, so only their position before or after the value
    // tells them apart. These three calls must stay in this order.
    w.links("pValueCopy", node.pValueCopyBefore);
    w.value_or_link("Value", node.Value, signed_decimal);
    w.links("pValueCopy", node.pValueCopyAfter);
    w.value_or_link("Min", node.Min, signed_decimal);
    w.value_or_link("Max", node.Max, signed_decimal);
    w.value_or_link("Inc", node.Inc, signed_decimal);
    w.text("Unit", node.Unit);
    w.keyword("Representation", node.Representation);
    if (!node.ValidValueSet.empty()) {
        std::string set;
        for (long long v : node.ValidValueSet) {
            // A formatted number is never empty, so an empty string here means the first value.
            // {1, 16, -3} becomes "1;16;-3", which parse_ValidValueSet reads back.
            if (!set.empty()) {
                set += ';';
            }
            set += format_signed_decimal(v);
        }
        w.always("ValidValueSet", set);
    }
    w.links("pSelected", node.pSelected);
}

void serialize_into(pugi::xml_node& element, const Float& node)
{
    auto w = write_node_base(element, kind_name<Float>, node);
    w.links("pInvalidator", node.pInvalidator);
    w.keyword("Streamable", node.Streamable);
    // Values and limits use the 17-digit form, which keeps them exact; the formula kinds write
    // their constants with six decimals.
    w.value_or_link("Value", node.Value, general_double);
    w.value_or_link("Min", node.Min, general_double);
    w.value_or_link("Max", node.Max, general_double);
    w.value_or_link("Inc", node.Inc, general_double);
    w.text("Unit", node.Unit);
    w.keyword("Representation", node.Representation);
    w.keyword("DisplayNotation", node.DisplayNotation);
    w.number("DisplayPrecision", node.DisplayPrecision, signed_decimal);
}

void serialize_into(pugi::xml_node& element, const Enumeration& node)
{
    auto w = write_node_base(element, kind_name<Enumeration>, node);
    w.links("pInvalidator", node.pInvalidator);
    w.keyword("Streamable", node.Streamable);
    for (const auto& entry : node.EnumEntry) {
        // Appends straight to the element and not through w. Both refer to the same node, so the
        // entries still land between Streamable and the value.
        write_EnumEntry(element, entry);
    }
    w.value_or_link("Value", node.Value, signed_decimal);
    w.links("pSelected", node.pSelected);
    w.number("PollingTime", node.PollingTime, unsigned_decimal);
}

void serialize_into(pugi::xml_node& element, const Category& node)
{
    auto w = write_node_base(element, kind_name<Category>, node);
    w.links("pInvalidator", node.pInvalidator);
    // The list order becomes the order of the features in the document.
    w.links("pFeature", node.pFeature);
}

void serialize_into(pugi::xml_node& element, const IntConverter& node)
{
    auto w = write_formula_head(element, node, signed_decimal);
    // The formulas are written even when empty, in contrast to the optional texts below.
    w.always("FormulaTo", node.FormulaTo);
    w.always("FormulaFrom", node.FormulaFrom);
    w.link("pValue", node.pValue);
    w.text("Unit", node.Unit);
    w.keyword("Representation", node.Representation);
    w.keyword("Slope", node.Slope);
}

void serialize_into(pugi::xml_node& element, const Converter& node)
{
    // Same layout as IntConverter, but constants are written as fixed-point numbers and the
    // display fields and IsLinear are added.
    auto w = write_formula_head(element, node, fixed_double);
    w.always("FormulaTo", node.FormulaTo);
    w.always("FormulaFrom", node.FormulaFrom);
    w.link("pValue", node.pValue);
    w.text("Unit", node.Unit);
    w.keyword("Representation", node.Representation);
    w.keyword("DisplayNotation", node.DisplayNotation);
    w.number("DisplayPrecision", node.DisplayPrecision, signed_decimal);
    w.keyword("Slope", node.Slope);
    w.keyword("IsLinear", node.IsLinear);
}

void serialize_into(pugi::xml_node& element, const IntSwissKnife& node)
{
    auto w = write_formula_head(element, node, signed_decimal);
    w.always("Formula", node.Formula);
    w.text("Unit", node.Unit);
    w.keyword("Representation", node.Representation);
}

void serialize_into(pugi::xml_node& element, const SwissKnife& node)
{
    auto w = write_formula_head(element, node, fixed_double);
    // The swiss knives have one formula and no pValue: their inputs are the pVariable entries
    // written by the head.
    w.always("Formula", node.Formula);
    w.text("Unit", node.Unit);
    w.keyword("Representation", node.Representation);
    w.keyword("DisplayNotation", node.DisplayNotation);
    w.number("DisplayPrecision", node.DisplayPrecision, signed_decimal);
}

void serialize_into(pugi::xml_node& element, const node_variant& node)
{
    // Overload resolution picks the function for the kind held. Each kind in the variant needs an
    // overload of its own; without one it could convert back to node_variant and select this
    // function again.
    std::visit([&](const auto& n) { serialize_into(element, n); }, node);
}

void serialize_into(pugi::xml_node& element, const RegisterDescription& description)
{
    // Removes all children too, so the root has to be written before any node is appended to it.
    reset_element(element, "RegisterDescription");
    element_writer w(element);
    w.attribute("ModelName", convert_to_CName_t(description.ModelName));
    w.attribute("VendorName", convert_to_CName_t(description.VendorName));
    if (!description.ToolTip.empty()) {
        w.attribute("ToolTip", description.ToolTip);
    }
    w.attribute("StandardNameSpace", GenICam::to_keyword(description.StandardNameSpace));
    // These three attributes, the namespace below and the SchemaVersion in make_local_url name the
    // same schema version and have to change together.
    w.attribute("SchemaMajorVersion", "1");
    w.attribute("SchemaMinorVersion", "1");
    w.attribute("SchemaSubMinorVersion", "0");
    w.attribute("MajorVersion", format_unsigned_decimal(description.MajorVersion));
    w.attribute("MinorVersion", format_unsigned_decimal(description.MinorVersion));
    w.attribute("SubMinorVersion", format_unsigned_decimal(description.SubMinorVersion));
    // A GUID shorter than 36 characters ends at its first NUL; no NUL reaches the document.
    const auto guid_text = [](const std::array<char, 36>& guid) {
        // The bounded length matters: a full GUID fills all 36 characters and leaves no terminator
        // for strlen to find.
        return std::string_view(guid.data(), strnlen(guid.data(), guid.size()));
    };
    w.attribute("ProductGuid", guid_text(description.ProductGuid));
    w.attribute("VersionGuid", guid_text(description.VersionGuid));
    w.attribute("xmlns", "http://www.genicam.org/GenApi/Version_1_1");
    w.attribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    w.attribute("xsi:schemaLocation",
                "http://www.genicam.org/GenApi/Version_1_1 "
                "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd");
}

// ---------------------------------------------------------------------------------------------
// Text and file output

void xml_string_writer::write(const void* data, std::size_t size)
{
    // pugixml may deliver the output in several pieces, so each call appends.
    result_.append(static_cast<const char*>(data), size);
}

std::string serialize_to_string(const pugi::xml_document& document)
{
    std::string result;
    xml_string_writer writer(result);
    // Unlike xml_document::save, print adds no XML declaration of its own; the text has one only
    // if the document holds it as a node. The indentation is part of the text and so affects its
    // hash and size.
    document.print(writer, "\t", pugi::format_indent, pugi::encoding_utf8, 0);
    return result;
}

void write_file(std::string_view path, std::string_view data)
{
    // Binary mode keeps line ends as they are, so the file holds exactly the bytes that were
    // passed in and a hash or size taken from them still fits. Existing content is discarded.
    std::ofstream out(std::string(path), std::ios::binary | std::ios::trunc);
    if (!out) {
        return;
    }
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// ---------------------------------------------------------------------------------------------
// Document hash and URL

namespace {

// All five factors are odd, so multiplying by one modulo 2^64 maps different values to different
// results. Changing a constant, a rotation or the order of steps changes the hashes and with them
// the URLs.
constexpr std::uint64_t k0 = 0xC3A5C85C97CB3127ULL;
constexpr std::uint64_t k1 = 0xB492B66FBE98F273ULL;
constexpr std::uint64_t k2 = 0x9AE16A3B2F90404FULL;
constexpr std::uint64_t k3 = 0xC949D7C7509E6557ULL;
constexpr std::uint64_t kMul = 0x9DDFEA08EB382D69ULL;

// Assembles eight bytes with the lowest address as the least significant, whatever the byte order
// of the machine, and needs no alignment. The cast to unsigned keeps bytes above 0x7F from being
// sign-extended.
std::uint64_t word64(const char* p) noexcept
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    }
    return v;
}

std::uint32_t word32(const char* p) noexcept
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    }
    return v;
}

std::uint64_t rot(std::uint64_t v, unsigned s) noexcept
{
    // Rotates right. Zero is handled apart because shifting a 64-bit value by 64 is undefined; s
    // must stay below 64.
    return s == 0 ? v : (v >> s) | (v << (64 - s));
}

std::uint64_t mix(std::uint64_t v) noexcept
{
    // Folds the top 17 bits onto the lowest ones. Multiplication carries changes only upwards, so
    // without this step high bits would not reach low ones.
    return v ^ (v >> 47);
}

// Reduces two words to one. The arguments are not interchangeable, as v enters a second time after
// the first multiplication.
std::uint64_t pair16(std::uint64_t u, std::uint64_t v) noexcept
{
    std::uint64_t a = mix((u ^ v) * kMul);
    std::uint64_t b = mix((v ^ a) * kMul);
    return b * kMul;
}

struct hash_pair {
    std::uint64_t first;
    std::uint64_t second;
};

hash_pair weak(const char* p, std::uint64_t a, std::uint64_t b) noexcept
{
    // Reads 32 bytes from p, which the caller has to guarantee; a and b carry the state so far.
    const std::uint64_t w = word64(p), x = word64(p + 8), y = word64(p + 16), z = word64(p + 24);
    a += w;
    b = rot(b + a + z, 21);
    // Keeps the sum before x and y are added, because the second result needs this earlier value.
    const std::uint64_t c = a;
    a += x;
    a += y;
    b += rot(a, 44);
    return {a + z, b + c};
}

std::uint64_t hash_up_to_16(const char* s, std::uint64_t n) noexcept
{
    if (n >= 9) {
        // The two words overlap for fewer than 16 bytes: for n = 9 they cover bytes 0 to 7 and 1
        // to 8. Every byte counts and nothing past the end is read.
        const std::uint64_t a = word64(s), b = word64(s + n - 8);
        return pair16(a, rot(b + n, static_cast<unsigned>(n))) ^ b;
    }
    if (n >= 4) {
        // Covers 4 to 8 bytes with two possibly overlapping words. The shift stays within 32 bits,
        // so the top three bits of the first word drop out before widening; a 64-bit shift would
        // give other hashes.
        const std::uint64_t t = static_cast<std::uint32_t>(word32(s) << 3);
        return pair16(n + t, word32(s + n - 4));
    }
    // First, middle and last byte cover all of one to three bytes: n = 2 reads bytes 0, 1 and 1,
    // and n = 3 reads 0, 1 and 2.
    if (n > 0) {
        const std::uint64_t a = static_cast<unsigned char>(s[0]);
        const std::uint64_t b = static_cast<unsigned char>(s[n / 2]);
        const std::uint64_t c = static_cast<unsigned char>(s[n - 1]);
        const std::uint64_t y = a + 256 * b;
        const std::uint64_t z = n + 4 * c;
        return mix((y * k2) ^ (z * k3)) * k2;
    }
    // Empty text has a fixed hash and s is not read, so a view without data is acceptable.
    return k2;
}

std::uint64_t hash_17_to_32(const char* s, std::uint64_t n) noexcept
{
    // Two words from the front and two from the end. For n = 17 they cover bytes 0 to 15 and 1 to
    // 16, so no length in the range leaves a gap.
    const std::uint64_t a = word64(s) * k1;
    const std::uint64_t b = word64(s + 8);
    const std::uint64_t c = word64(s + n - 8) * k2;
    const std::uint64_t d = word64(s + n - 16) * k0;
    return pair16(rot(a - b, 43) + rot(c, 30) + d, a + rot(b ^ k3, 20) - c + n);
}

std::uint64_t hash_33_to_64(const char* s, std::uint64_t n) noexcept
{
    // The first round takes the leading 32 bytes and the second the trailing 32, which overlap
    // below 64. Each leaves a pair, vf with vs and wf with ws, and the last two lines merge them
    // crosswise.
    std::uint64_t z = word64(s + 24);
    std::uint64_t a = word64(s) + (n + word64(s + n - 16)) * k0;
    std::uint64_t b = rot(a + z, 52);
    std::uint64_t c = rot(a, 37);
    a += word64(s + 8);
    c += rot(a, 7);
    a += word64(s + 16);
    const std::uint64_t vf = a + z;
    const std::uint64_t vs = b + rot(a, 31) + c;
    // Starts the second round: a is replaced, while z carries over from the first.
    a = word64(s + 16) + word64(s + n - 32);
    z += word64(s + n - 8);
    b = rot(a + z, 52);
    c = rot(a, 37);
    a += word64(s + n - 24);
    c += rot(a, 7);
    a += word64(s + n - 16);
    const std::uint64_t wf = a + z;
    const std::uint64_t ws = b + rot(a, 31) + c;
    const std::uint64_t r = mix((vf + ws) * k2 + (wf + vs) * k0);
    return mix(r * k0 + vs) * k2;
}

} // namespace

std::uint64_t hash_document_text(std::string_view text) noexcept
{
    const char* s = text.data();
    const std::uint64_t n = text.size();
    if (n <= 16) {
        return hash_up_to_16(s, n);
    }
    if (n <= 32) {
        return hash_17_to_32(s, n);
    }
    if (n <= 64) {
        return hash_33_to_64(s, n);
    }

    // The state is seeded from the last 64 bytes, so the loop below can work on whole blocks and
    // needs no special case for the tail. The reads are in range because n is above 64 here.
    std::uint64_t x = word64(s + n - 40);
    std::uint64_t y = word64(s + n - 16) + word64(s + n - 56);
    std::uint64_t z = pair16(word64(s + n - 48) + n, word64(s + n - 24));
    hash_pair v = weak(s + n - 64, n, z);
    hash_pair w = weak(s + n - 32, y + k1, x);
    x = x * k1 + word64(s);

    // Rounds n - 1 down to a multiple of 64, which leaves 1 to 64 bytes that the seed has already
    // covered. Both n = 65 and n = 128 give one block, and n = 129 gives two.
    const std::uint64_t m = (n - 1) & ~std::uint64_t{63};
    for (std::uint64_t p = 0; p < m; p += 64) {
        const char* b = s + p;
        // Each step uses values changed by the one before, so the statements cannot be reordered.
        // In particular, v is renewed from the old w.first before w itself is replaced.
        x = rot(x + y + v.first + word64(b + 8), 37) * k1;
        y = rot(y + v.second + word64(b + 48), 42) * k1;
        x ^= w.second;
        y += v.first + word64(b + 40);
        z = rot(z + w.first, 33) * k1;
        v = weak(b, v.second * k1, x + w.first);
        w = weak(b + 32, z + w.second, y + word64(b + 16));
        std::swap(z, x);
    }
    return pair16(pair16(v.first, w.first) + mix(y) * k1 + z, pair16(v.second, w.second) + x);
}

namespace {
std::string make_local_url(std::string_view file_name, std::uint64_t id, std::uint64_t address, std::uint64_t size)
{
    std::string url = "local:";
    url += file_name;
    url += '_';
    // Id, address and size are upper-case hex without prefix: 26, 4096 and 47 become 1A, 1000 and
    // 2F.
    url += format_plain_hex(id);
    url += ".xml;";
    url += format_plain_hex(address);
    url += ';';
    url += format_plain_hex(size);
    url += "?SchemaVersion=1.1.0";
    return url;
}
} // namespace

std::string build_document_local_url(std::string_view file_name, unsigned long long id, std::size_t address,
                                     std::size_t size)
{
    // Here the caller supplies the id and the size; the overload with three arguments derives both
    // from the document.
    return make_local_url(file_name, id, address, size);
}

std::string build_document_local_url(std::string_view file_name, unsigned long long address,
                                     std::string_view document)
{
    // Hash and size come from the same view, which must be the complete final text. A later
    // change, even to whitespace, would leave both out of step with the document.
    return make_local_url(file_name, hash_document_text(document), address, document.size());
}

} // namespace genicam_gen
