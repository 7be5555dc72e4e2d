#pragma once

#include "gentl_consumer/error.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gentl_consumer {

// Register access of one port; both calls follow GCReadPort / GCWritePort (size in and out,
// GenTL error code out).
class RegisterPort {
public:
    virtual ~RegisterPort() = default;
    virtual std::int32_t read(std::uint64_t address, void* buffer, std::size_t* size) = 0;
    virtual std::int32_t write(std::uint64_t address, void const* buffer, std::size_t* size) = 0;
};

// Feature access by name over a GenApi XML document and the port behind it.
//
// Deliberately small. A feature node (Integer, Float, Boolean, Enumeration, String, Command)
// is followed through its pValue links, also through other value nodes, to a register node
// (IntReg, MaskedIntReg, FloatReg, StringReg), or ends in a constant Value. Registers need
// literal Address elements (summed) and a literal Length; Endianess and Sign are honoured.
// Not supported, reported as -1003: pAddress, pIndex, pLength, chunk ports, converters and
// swiss knives. Min, Max, Inc and access modes are not checked: the producer decides.
// Failures throw gentl_consumer::Error: -1009 for an unknown feature or enumeration entry,
// -1019 for a value the register cannot hold, the port's own code for a failed access.
class NodeMap {
public:
    // Throws Error(-1009) when the text is not a GenApi document.
    NodeMap(std::string_view xml, std::shared_ptr<RegisterPort> port);

    bool has(std::string_view name) const;
    // Element name of the node ("Integer", "IntReg", ...), empty when there is none.
    std::string kind(std::string_view name) const;

    std::int64_t get_int(std::string_view name) const;
    void set_int(std::string_view name, std::int64_t value) const;
    double get_float(std::string_view name) const;
    void set_float(std::string_view name, double value) const;
    bool get_bool(std::string_view name) const;
    void set_bool(std::string_view name, bool value) const;
    std::string get_string(std::string_view name) const;
    void set_string(std::string_view name, std::string_view value) const;
    // Enumerations by entry name: the entry's Symbolic, else its Name without "EnumEntry_<feature>_".
    std::string get_enum(std::string_view name) const;
    void set_enum(std::string_view name, std::string_view entry) const;
    std::vector<std::string> enum_entries(std::string_view name) const;
    // Writes the Command's CommandValue to its register.
    void execute(std::string_view name) const;

    pugi::xml_document const& document() const noexcept { return doc_; }

private:
    struct Number;
    struct Register;

    pugi::xml_node node(std::string_view name) const;
    pugi::xml_node resolve(pugi::xml_node feature) const;
    Register register_of(pugi::xml_node reg) const;
    Number read_number(std::string_view name, pugi::xml_node node) const;
    void write_number(std::string_view name, pugi::xml_node node, Number value) const;
    std::int64_t read_int_register(Register const& reg) const;
    void write_int_register(Register const& reg, std::int64_t value) const;
    void read_bytes(Register const& reg, void* buffer) const;
    void write_bytes(Register const& reg, void const* buffer) const;

    pugi::xml_document doc_;
    std::unordered_map<std::string, pugi::xml_node> nodes_;
    std::shared_ptr<RegisterPort> port_;
};

} // namespace gentl_consumer
