#pragma once

// Reads a GenApi node map the way a real consumer does: a full GenICam parser (Aravis) loads
// the document, and its feature reads and writes go to a port's register access. Every
// failure is collected with the feature's name; an empty list means the node map conforms.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace genicam_conformance {

// The shape of GCReadPort / GCWritePort: size in and out, GenTL error code out (0 = success).
using PortRead = std::function<std::int32_t(std::uint64_t address, void* buffer, std::size_t* size)>;
using PortWrite = std::function<std::int32_t(std::uint64_t address, void const* buffer, std::size_t* size)>;

struct Options {
    // Writes the value just read back to every readable and writable integer, float, boolean
    // and enumeration feature (with range checks on, as a consumer's write has them).
    bool write_back = true;
    // The node map's selector indexes an empty list, so the features of the selected entry
    // answer -1017 (invalid index), a module's documented answer for a selector past the end:
    // their failures go to Report::no_entry_selected instead of Report::failures.
    bool selects_from_empty_list = false;
    // Features that must fail, each with the GenTL code its port access must answer: such a
    // failure goes to Report::expected_failures. The same feature failing otherwise, or not at
    // all, is a fault.
    std::map<std::string, std::int32_t> expected_failures;
};

// A feature and a text about it: what failed (with the parser's error text) or why it was skipped.
struct Finding {
    std::string feature; // the node's name; empty for faults of the whole document
    std::string message;
};

// A value as read: the interface it was read through ("Integer", "Float", "Boolean",
// "Enumeration", "String", "Register") and its text (decimal numbers, "true" / "false", the
// current entry's name, the string; empty for raw registers).
struct FeatureValue {
    std::string kind;
    std::string text;

    bool operator==(FeatureValue const&) const = default;
};

struct Report {
    std::vector<Finding> failures;
    // Features whose value was read (and written back) without error, in walk order.
    std::vector<std::string> features_read;
    // Features that cannot be read outside their context, with the reason: the values an event
    // carries (their port has an EventID) read only from an event's data, and the values of chunk
    // data (their port has a ChunkID) only from a buffer's data.
    std::vector<Finding> skipped;
    // The failures Options::expected_failures lists, each with the code it answered.
    std::vector<Finding> expected_failures;
    // With Options::selects_from_empty_list: the failures that answered -1017.
    std::vector<Finding> no_entry_selected;
    // The value of each feature in features_read.
    std::map<std::string, FeatureValue> values;

    bool ok() const noexcept { return failures.empty(); }
};

// One failure per line, "<feature>: <message>".
std::string describe(Report const& report);
std::ostream& operator<<(std::ostream& out, Report const& report);
std::ostream& operator<<(std::ostream& out, FeatureValue const& value);

// Loads `xml` into the parser with a device whose memory access calls `read` / `write`, then
// walks the features reachable from "Root" through categories, followed by every other
// feature node of the document. Each implemented, available and readable value feature is
// read through its type's interface (enumeration, boolean, integer, float, string, raw
// register); commands are never executed. Never throws for faults of the node map or port.
Report check_node_map(std::string_view xml, PortRead read, PortWrite write, Options const& options = {});

// check_node_map over an in-process register map: the map's own document, read and written
// through its read(address, buffer, length&) and write(address, buffer, length&), whose
// results carry the GenTL code (code()).
template <class RegisterMap>
Report check_register_map(RegisterMap const& map, Options const& options = {})
{
    auto through = [&map](auto access) {
        return [&map, access](std::uint64_t address, auto buffer, std::size_t* size) {
            std::size_t length = *size;
            auto const result = (map.*access)(address, buffer, length);
            *size = length;
            return static_cast<std::int32_t>(result.code());
        };
    };
    return check_node_map(map.genicam_document_string(), through(&RegisterMap::read), through(&RegisterMap::write),
        options);
}

} // namespace genicam_conformance
