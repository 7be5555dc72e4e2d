/*
 * Turns reads and writes of named features into byte transfers on a register port, guided by a
 * GenApi XML document. The constructor parses the document and indexes its named nodes. After that
 * an access looks up the node, follows its links with resolve, describes the register with
 * register_of, and moves the bytes with read_bytes or write_bytes, while load and store convert
 * between bytes and numbers. Values are not cached, so each get of a register-backed feature goes
 * to the port. The index holds handles into the parsed document, so the two belong together.
 */
#include "gentl_consumer/node_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace gentl_consumer {

namespace {

constexpr std::int32_t err_not_implemented = -1003;
constexpr std::int32_t err_access_denied = -1005;
constexpr std::int32_t err_invalid_parameter = -1009;
constexpr std::int32_t err_io = -1010;
constexpr std::int32_t err_invalid_value = -1019;

constexpr std::array register_kinds{"IntReg", "MaskedIntReg", "FloatReg", "StringReg"};
constexpr std::array value_kinds{"Integer", "Float", "Boolean", "Enumeration", "String", "Command"};

template <std::size_t N>
bool is_one_of(std::array<char const*, N> const& kinds, std::string_view kind)
{
    return std::any_of(kinds.begin(), kinds.end(), [kind](char const* k) { return kind == k; });
}

std::string_view trimmed(std::string_view text)
{
    auto const first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// GenApi integer literal: signed decimal or "0x"-prefixed hexadecimal (taken as 64-bit pattern).
std::optional<std::int64_t> parse_integer(std::string_view text)
{
    text = trimmed(text);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::uint64_t u = 0;
        auto const [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), u, 16);
        if (ec != std::errc{} || end != text.data() + text.size()) {
            return std::nullopt;
        }
        // The bits are kept as they are: "0xFFFFFFFFFFFFFFFF" comes out as -1, and an address with
        // its top bit set is restored when register_of casts it back to unsigned.
        return static_cast<std::int64_t>(u);
    }
    std::int64_t v = 0;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> parse_double(std::string_view text)
{
    text = trimmed(text);
    double v = 0;
    // from_chars reads '.' as the decimal point in any locale. It stops at the first character it
    // cannot use, so the end check below is what refuses a text such as "1.5 ms".
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return v;
}

std::string_view text_of(pugi::xml_node node, char const* child)
{
    // A missing child gives an empty view, since pugixml allows these calls on empty handles. The
    // view points into the document and is valid only as long as the document is.
    return node.child(child).text().get();
}

// Bytes of a register to an unsigned number and back, in the register's byte order.
std::uint64_t load(unsigned char const* bytes, std::size_t n, bool big_endian)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The bytes FF FE get the shifts 8 and 0 in big-endian order and give 0xFFFE; in
        // little-endian order the shifts are 0 and 8 and the result is 0xFEFF.
        std::size_t const shift = 8 * (big_endian ? n - 1 - i : i);
        v |= static_cast<std::uint64_t>(bytes[i]) << shift;
    }
    return v;
}

void store(unsigned char* bytes, std::size_t n, bool big_endian, std::uint64_t v)
{
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t const shift = 8 * (big_endian ? n - 1 - i : i);
        bytes[i] = static_cast<unsigned char>(v >> shift);
    }
}

std::uint64_t low_mask(unsigned width)
{
    // A width of 64 is treated apart because shifting a 64-bit value by 64 is undefined. A width
    // of 4 gives 0xF.
    return width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}

} // namespace

// A value on its way between the typed accessors and a register. is_float tells which of i and d
// counts; the other stays 0. as_int rounds to the nearest whole number with halves away from zero,
// so a register holding 2.5 reads as 3 through get_int.
struct NodeMap::Number {
    bool is_float = false;
    std::int64_t i = 0;
    double d = 0;

    double as_double() const { return is_float ? d : static_cast<double>(i); }
    std::int64_t as_int() const { return is_float ? std::llround(d) : i; }
};

// All that one access needs to know about a register, built anew from the XML each time. lsb and
// msb count from the least significant bit as 0, whatever numbering the document uses for the
// register.
struct NodeMap::Register {
    std::string name;
    std::string kind;
    std::uint64_t address = 0;
    std::size_t length = 0;
    bool big_endian = false;
    bool is_signed = false;
    unsigned lsb = 0; // value bits of an integer register, lowest and highest
    unsigned msb = 63;
};

NodeMap::NodeMap(std::string_view xml, std::shared_ptr<RegisterPort> port)
    : port_(std::move(port))
{
    // load_buffer parses a copy, so the caller's text may go away after construction. Both checks
    // below are needed: a failed parse can leave a partial tree whose root already has the right
    // name.
    auto const parsed = doc_.load_buffer(xml.data(), xml.size());
    auto const root = doc_.document_element();
    if (!parsed || std::string_view(root.name()) != "RegisterDescription") {
        throw Error(err_invalid_parameter, fmt::format("Not a GenApi document: {}", parsed.description()));
    }
    // Nodes are the root's children; Group elements only bundle them. The first of a name wins.
    auto index = [this](auto&& self, pugi::xml_node parent) -> void {
        for (auto const child : parent.children()) {
            if (std::string_view(child.name()) == "Group") {
                // A lambda cannot name itself, so it is passed to itself as an argument. Groups
                // may be nested, and a Group's own Name is not indexed.
                self(self, child);
            } else if (auto const name = child.attribute("Name"); name) {
                // emplace leaves an existing key alone, which is what keeps the first node of a
                // name.
                nodes_.emplace(name.value(), child);
            }
        }
    };
    index(index, root);
}

bool NodeMap::has(std::string_view name) const
{
    return nodes_.contains(std::string(name));
}

std::string NodeMap::kind(std::string_view name) const
{
    auto const it = nodes_.find(std::string(name));
    return it == nodes_.end() ? std::string() : std::string(it->second.name());
}

// The throwing lookup, used for feature names as well as for the targets of pValue and
// pCommandValue; a link to a node that does not exist therefore fails with the same error as an
// unknown feature.
pugi::xml_node NodeMap::node(std::string_view name) const
{
    auto const it = nodes_.find(std::string(name));
    if (it == nodes_.end()) {
        throw Error(err_invalid_parameter, fmt::format("Unknown node '{}'", name));
    }
    return it->second;
}

// Follows pValue links to the register that holds the value, or to the node that holds it as a
// constant.
pugi::xml_node NodeMap::resolve(pugi::xml_node n) const
{
    std::string_view const start = n.attribute("Name").value();
    // The bound ends links that form a ring, such as A to B and back to A. A chain may pass
    // through at most 32 nodes, its end included.
    for (int depth = 0; depth < 32; ++depth) {
        std::string_view const kind = n.name();
        if (is_one_of(register_kinds, kind)) {
            return n;
        }
        if (!is_one_of(value_kinds, kind)) {
            throw Error(err_not_implemented,
                        fmt::format("'{}' leads to {} '{}', which is not supported", start, kind,
                                    n.attribute("Name").value()));
        }
        // pValue is looked for first, so a node that has both pValue and Value is followed and its
        // constant ignored.
        auto const link = n.child("pValue");
        if (!link) {
            if (!n.child("Value")) {
                throw Error(err_not_implemented, fmt::format("'{}' has neither pValue nor Value", start));
            }
            return n;
        }
        n = node(trimmed(link.text().get()));
    }
    throw Error(err_not_implemented, fmt::format("pValue links from '{}' do not end", start));
}

NodeMap::Register NodeMap::register_of(pugi::xml_node reg) const
{
    Register r;
    r.name = reg.attribute("Name").value();
    r.kind = reg.name();
    // With one of these the address or length depends on another node. The register is refused,
    // because the literal elements alone would give a wrong place or size.
    for (char const* unsupported : {"pAddress", "pIndex", "pLength"}) {
        if (reg.child(unsupported)) {
            throw Error(err_not_implemented, fmt::format("Register '{}' uses {}, which is not supported", r.name, unsupported));
        }
    }
    if (auto const port = reg.child("pPort"); port) {
        auto const it = nodes_.find(std::string(trimmed(port.text().get())));
        // Only a port node with a ChunkID is refused. A pPort naming a node that is not in the
        // document passes, as the name plays no further part: all access goes through port_.
        if (it != nodes_.end() && it->second.child("ChunkID")) {
            throw Error(err_not_implemented, fmt::format("Register '{}' lies in a chunk port, which is not supported", r.name));
        }
    }
    for (auto const address : reg.children("Address")) {
        auto const a = parse_integer(address.text().get());
        if (!a) {
            throw Error(err_invalid_parameter, fmt::format("Register '{}' has a bad Address", r.name));
        }
        // Unsigned addition wraps around, so a negative Address acts as an offset: 0x1000 and -16
        // add up to 0xFF0.
        r.address += static_cast<std::uint64_t>(*a);
    }
    auto const length = parse_integer(text_of(reg, "Length"));
    bool const numeric = r.kind != "StringReg";
    // Numeric registers are limited to 8 bytes because they are read into 8-byte buffers and
    // combined into one 64-bit number. A StringReg may have any positive length, and a FloatReg
    // must match the size of a float or a double.
    if (!length || *length <= 0 || (numeric && *length > 8) || (r.kind == "FloatReg" && *length != 4 && *length != 8)) {
        throw Error(err_invalid_parameter, fmt::format("Register '{}' has no usable Length", r.name));
    }
    r.length = static_cast<std::size_t>(*length);
    // Any text but "BigEndian" means little-endian, and any but "Signed" means unsigned; a missing
    // element counts the same way.
    r.big_endian = trimmed(text_of(reg, "Endianess")) == "BigEndian";
    r.is_signed = trimmed(text_of(reg, "Sign")) == "Signed";
    r.msb = static_cast<unsigned>(8 * r.length - 1);

    if (r.kind == "MaskedIntReg") {
        // A readable Bit takes precedence over LSB and MSB and serves as both ends, giving a field
        // one bit wide.
        auto const bit = parse_integer(text_of(reg, "Bit"));
        auto const lsb = bit ? bit : parse_integer(text_of(reg, "LSB"));
        auto const msb = bit ? bit : parse_integer(text_of(reg, "MSB"));
        auto const top = static_cast<std::int64_t>(r.msb);
        if (!lsb || !msb || *lsb < 0 || *msb < 0 || *lsb > top || *msb > top) {
            throw Error(err_invalid_parameter, fmt::format("Register '{}' has no usable bit range", r.name));
        }
        // Big-endian registers number their bits from the most significant one.
        auto const to_bit = [&](std::int64_t b) { return static_cast<unsigned>(r.big_endian ? top - b : b); };
        // In a big-endian register of 4 bytes top is 31, so LSB 31 and MSB 28 become bits 0 and 3.
        // min and max let the document give the two ends in either order, which keeps the width
        // computed from them positive.
        r.lsb = std::min(to_bit(*lsb), to_bit(*msb));
        r.msb = std::max(to_bit(*lsb), to_bit(*msb));
    }
    return r;
}

// The buffer must have room for reg.length bytes. The port receives that length in size and
// reports the amount moved there, so a short read is caught even when the return code is 0.
void NodeMap::read_bytes(Register const& reg, void* buffer) const
{
    std::size_t size = reg.length;
    if (auto const rc = port_->read(reg.address, buffer, &size); rc != 0) {
        throw Error(rc, fmt::format("Reading register '{}' at 0x{:X} failed ({})", reg.name, reg.address, rc));
    }
    if (size != reg.length) {
        throw Error(err_io, fmt::format("Reading register '{}' delivered {} of {} bytes", reg.name, size, reg.length));
    }
}

// Sends reg.length bytes from the buffer, with the same check for a short transfer as read_bytes.
// It can be const, like the setters above it, because it changes the device and no member of the
// map.
void NodeMap::write_bytes(Register const& reg, void const* buffer) const
{
    std::size_t size = reg.length;
    if (auto const rc = port_->write(reg.address, buffer, &size); rc != 0) {
        throw Error(rc, fmt::format("Writing register '{}' at 0x{:X} failed ({})", reg.name, reg.address, rc));
    }
    if (size != reg.length) {
        throw Error(err_io, fmt::format("Writing register '{}' took {} of {} bytes", reg.name, size, reg.length));
    }
}

std::int64_t NodeMap::read_int_register(Register const& reg) const
{
    std::array<unsigned char, 8> bytes{};
    read_bytes(reg, bytes.data());
    unsigned const width = reg.msb - reg.lsb + 1;
    std::uint64_t const v = (load(bytes.data(), reg.length, reg.big_endian) >> reg.lsb) & low_mask(width);
    // Extends the sign of a narrow field: 0xFFFE in 16 bits has bit 15 set, so the upper 48 bits
    // are filled with ones and the result is -2. A field of 64 bits needs no filling, as the cast
    // alone gives the sign.
    if (reg.is_signed && width < 64 && (v >> (width - 1)) != 0) {
        return static_cast<std::int64_t>(v | ~low_mask(width));
    }
    return static_cast<std::int64_t>(v);
}

void NodeMap::write_int_register(Register const& reg, std::int64_t value) const
{
    unsigned const width = reg.msb - reg.lsb + 1;
    bool fits = false;
    if (reg.is_signed) {
        // A signed field of 16 bits takes -32768 to 32767, an unsigned one of 4 bits takes 0 to
        // 15. At width 64 every value fits, and testing that first avoids the overflow in negating
        // 1 << 63.
        fits = width >= 64 || (value >= -(std::int64_t{1} << (width - 1)) && value < (std::int64_t{1} << (width - 1)));
    } else {
        fits = value >= 0 && static_cast<std::uint64_t>(value) <= low_mask(width);
    }
    if (!fits) {
        throw Error(err_invalid_value, fmt::format("{} does not fit register '{}'", value, reg.name));
    }

    std::array<unsigned char, 8> bytes{};
    // The mask cuts off the sign bits above the field: -300 in 16 bits becomes 0xFED4. Without it
    // they would spill into the neighbouring bits of a masked register.
    std::uint64_t const field = (static_cast<std::uint64_t>(value) & low_mask(width)) << reg.lsb;
    std::uint64_t raw = field;
    // A masked register shares its bytes with other bits, so those are read first and kept. For
    // bits 4 to 7, an old 0xA5 and the value 3 give (0xA5 & ~0xF0) | 0x30 = 0x35. Setting such a
    // register therefore needs read access too.
    if (reg.kind == "MaskedIntReg") {
        read_bytes(reg, bytes.data());
        raw = (load(bytes.data(), reg.length, reg.big_endian) & ~(low_mask(width) << reg.lsb)) | field;
    }
    store(bytes.data(), reg.length, reg.big_endian, raw);
    write_bytes(reg, bytes.data());
}

// The result has the type of the node where the links end, not that of the feature: a Float
// leading to an IntReg gives an integer, which as_double then converts. The name is used for
// messages only.
NodeMap::Number NodeMap::read_number(std::string_view name, pugi::xml_node feature) const
{
    auto const target = resolve(feature);
    std::string_view const kind = target.name();
    if (kind == "IntReg" || kind == "MaskedIntReg") {
        return {false, read_int_register(register_of(target)), 0};
    }
    if (kind == "FloatReg") {
        auto const reg = register_of(target);
        std::array<unsigned char, 8> bytes{};
        read_bytes(reg, bytes.data());
        std::uint64_t const raw = load(bytes.data(), reg.length, reg.big_endian);
        // The bits are reinterpreted, not converted: 0x40200000 in a 4-byte register is 2.5.
        // bit_cast needs types of equal size, hence the narrowing to 32 bits first.
        double const d = reg.length == 4 ? std::bit_cast<float>(static_cast<std::uint32_t>(raw)) : std::bit_cast<double>(raw);
        return {true, 0, d};
    }
    if (kind == "StringReg" || kind == "String") {
        throw Error(err_invalid_parameter, fmt::format("'{}' holds a text, not a number", name));
    }

    auto const literal = text_of(target, "Value");
    // A constant is read by the kind of the node that holds it: "1.5" is readable in a Float but
    // not in an Integer. A Boolean takes a number or the words true and false, which count as 1
    // and 0.
    if (kind == "Float") {
        if (auto const d = parse_double(literal)) {
            return {true, 0, *d};
        }
    } else if (auto const i = parse_integer(literal)) {
        return {false, *i, 0};
    } else if (kind == "Boolean" && (trimmed(literal) == "true" || trimmed(literal) == "false")) {
        return {false, trimmed(literal) == "true" ? 1 : 0, 0};
    }
    throw Error(err_invalid_parameter, fmt::format("'{}' has an unreadable Value", name));
}

void NodeMap::write_number(std::string_view name, pugi::xml_node feature, Number value) const
{
    auto const target = resolve(feature);
    std::string_view const kind = target.name();
    if (kind == "IntReg" || kind == "MaskedIntReg") {
        // A whole float is accepted for an integer register, so 17.0 is stored as 17, while 1.5 is
        // refused, not rounded. NaN ends here too, since it is unequal to itself; infinity passes
        // and is stopped by the range check below, which also keeps llround within 64 bits.
        if (value.is_float && value.d != std::trunc(value.d)) {
            throw Error(err_invalid_value, fmt::format("'{}' takes whole numbers only", name));
        }
        if (value.is_float && !(std::abs(value.d) < 0x1p63)) {
            throw Error(err_invalid_value, fmt::format("'{}' cannot hold {}", name, value.d));
        }
        write_int_register(register_of(target), value.as_int());
    } else if (kind == "FloatReg") {
        auto const reg = register_of(target);
        std::array<unsigned char, 8> bytes{};
        // A 4-byte register stores the value in single precision, so 0.1 reads back as a slightly
        // different double, while 2.5 comes back exactly.
        std::uint64_t const raw = reg.length == 4 ? std::bit_cast<std::uint32_t>(static_cast<float>(value.as_double()))
                                                  : std::bit_cast<std::uint64_t>(value.as_double());
        store(bytes.data(), reg.length, reg.big_endian, raw);
        write_bytes(reg, bytes.data());
    } else if (kind == "StringReg") {
        throw Error(err_invalid_parameter, fmt::format("'{}' holds a text, not a number", name));
    } else {
        // resolve stopped at a literal Value, so there is no register to write to.
        throw Error(err_access_denied, fmt::format("'{}' has a constant value", name));
    }
}

std::int64_t NodeMap::get_int(std::string_view name) const
{
    return read_number(name, node(name)).as_int();
}

void NodeMap::set_int(std::string_view name, std::int64_t value) const
{
    write_number(name, node(name), {false, value, 0});
}

double NodeMap::get_float(std::string_view name) const
{
    return read_number(name, node(name)).as_double();
}

void NodeMap::set_float(std::string_view name, double value) const
{
    write_number(name, node(name), {true, 0, value});
}

bool NodeMap::get_bool(std::string_view name) const
{
    auto const n = node(name);
    auto const v = read_number(name, n).as_int();
    // Other kinds have no on and off values, so any number but 0 counts as true.
    if (std::string_view(n.name()) != "Boolean") {
        return v != 0;
    }
    // Both are taken from the named node itself, not from nodes further along its links. set_bool
    // uses the same defaults of 1 and 0, so that a written value is recognised when read back.
    auto const on = parse_integer(text_of(n, "OnValue")).value_or(1);
    auto const off = parse_integer(text_of(n, "OffValue")).value_or(0);
    if (v != on && v != off) {
        throw Error(err_invalid_value, fmt::format("'{}' holds {}, neither its OnValue nor its OffValue", name, v));
    }
    return v == on;
}

void NodeMap::set_bool(std::string_view name, bool value) const
{
    auto const n = node(name);
    std::int64_t v = value ? 1 : 0;
    if (std::string_view(n.name()) == "Boolean") {
        v = value ? parse_integer(text_of(n, "OnValue")).value_or(1) : parse_integer(text_of(n, "OffValue")).value_or(0);
    }
    write_number(name, n, {false, v, 0});
}

std::string NodeMap::get_string(std::string_view name) const
{
    auto const target = resolve(node(name));
    std::string_view const kind = target.name();
    if (kind == "String") {
        // The text is not trimmed here, unlike names and numbers taken from the document.
        return std::string(text_of(target, "Value"));
    }
    if (kind != "StringReg") {
        throw Error(err_invalid_parameter, fmt::format("'{}' is not a text", name));
    }
    auto const reg = register_of(target);
    std::string text(reg.length, '\0');
    read_bytes(reg, text.data());
    // Cuts the text at its first NUL. c_str adds a terminator after the last byte, so strlen stays
    // within bounds when the text fills the whole register.
    text.resize(std::strlen(text.c_str()));
    return text;
}

void NodeMap::set_string(std::string_view name, std::string_view value) const
{
    auto const target = resolve(node(name));
    std::string_view const kind = target.name();
    if (kind == "String") {
        throw Error(err_access_denied, fmt::format("'{}' has a constant value", name));
    }
    if (kind != "StringReg") {
        throw Error(err_invalid_parameter, fmt::format("'{}' is not a text", name));
    }
    auto const reg = register_of(target);
    // A text exactly as long as the register is allowed; it is stored without a NUL, which
    // get_string can read.
    if (value.size() > reg.length) {
        throw Error(err_invalid_value, fmt::format("A text of {} bytes does not fit register '{}' of {} bytes",
                                                   value.size(), reg.name, reg.length));
    }
    // The whole register is written, the text padded with NUL bytes.
    std::string bytes(reg.length, '\0');
    std::copy(value.begin(), value.end(), bytes.begin());
    write_bytes(reg, bytes.data());
}

namespace {

// Gives the name under which callers see an entry. For the feature PixelFormat,
// "EnumEntry_PixelFormat_Mono8" becomes "Mono8"; a Name that lacks the prefix, or has nothing
// after it, is returned whole.
std::string entry_name(pugi::xml_node entry, std::string_view feature)
{
    if (auto const symbolic = trimmed(text_of(entry, "Symbolic")); !symbolic.empty()) {
        return std::string(symbolic);
    }
    std::string_view name = entry.attribute("Name").value();
    auto const prefix = fmt::format("EnumEntry_{}_", feature);
    if (name.starts_with(prefix) && name.size() > prefix.size()) {
        name.remove_prefix(prefix.size());
    }
    return std::string(name);
}

} // namespace

std::vector<std::string> NodeMap::enum_entries(std::string_view name) const
{
    auto const n = node(name);
    if (std::string_view(n.name()) != "Enumeration") {
        throw Error(err_invalid_parameter, fmt::format("'{}' is not an Enumeration", name));
    }
    std::vector<std::string> entries;
    for (auto const entry : n.children("EnumEntry")) {
        entries.push_back(entry_name(entry, name));
    }
    return entries;
}

std::string NodeMap::get_enum(std::string_view name) const
{
    auto const n = node(name);
    if (std::string_view(n.name()) != "Enumeration") {
        throw Error(err_invalid_parameter, fmt::format("'{}' is not an Enumeration", name));
    }
    auto const v = read_number(name, n).as_int();
    for (auto const entry : n.children("EnumEntry")) {
        // An entry without a readable Value compares unequal and is passed over. If several
        // entries share a value, the first in the document gives the name.
        if (parse_integer(text_of(entry, "Value")) == v) {
            return entry_name(entry, name);
        }
    }
    throw Error(err_invalid_value, fmt::format("'{}' holds {}, which names no entry", name, v));
}

void NodeMap::set_enum(std::string_view name, std::string_view entry_text) const
{
    auto const n = node(name);
    if (std::string_view(n.name()) != "Enumeration") {
        throw Error(err_invalid_parameter, fmt::format("'{}' is not an Enumeration", name));
    }
    for (auto const entry : n.children("EnumEntry")) {
        // Accepts the name that get_enum returns as well as the full Name attribute; the first
        // entry that matches either way is used.
        if (entry_name(entry, name) == entry_text || entry_text == entry.attribute("Name").value()) {
            auto const v = parse_integer(text_of(entry, "Value"));
            if (!v) {
                throw Error(err_invalid_parameter, fmt::format("Entry '{}' of '{}' has no usable Value", entry_text, name));
            }
            write_number(name, n, {false, *v, 0});
            return;
        }
    }
    throw Error(err_invalid_parameter, fmt::format("'{}' has no entry '{}'", name, entry_text));
}

void NodeMap::execute(std::string_view name) const
{
    auto const n = node(name);
    if (std::string_view(n.name()) != "Command") {
        throw Error(err_invalid_parameter, fmt::format("'{}' is not a Command", name));
    }
    std::int64_t command_value = 1;
    // pCommandValue takes precedence over CommandValue, and its node is read anew on each call. A
    // Command with neither writes 1.
    if (auto const link = n.child("pCommandValue"); link) {
        auto const source = trimmed(link.text().get());
        command_value = read_number(source, node(source)).as_int();
    } else if (n.child("CommandValue")) {
        auto const v = parse_integer(text_of(n, "CommandValue"));
        if (!v) {
            throw Error(err_invalid_parameter, fmt::format("'{}' has an unreadable CommandValue", name));
        }
        command_value = *v;
    }
    write_number(name, n, {false, command_value, 0});
}

} // namespace gentl_consumer
