/*
 * Turns call arguments and info answers into "label = value" text for trace lines. Each
 * print_param overload appends its piece to a string owned by the caller, so longer lines grow
 * from successive calls, as in print_info_outputs. Labels written as wrapper expressions are first
 * shortened by cut_label. For typed info answers the INFO_DATATYPE picks the C++ type, and
 * print_typed reads the value through read_value.
 */
#include "gentl_producer/tracing/trace_params.h"

#include <algorithm>
#include <cstring>

namespace GenTL::Debug {

namespace detail {

namespace {

// Copies the bytes instead of casting the pointer, so the data may lie at an address that is not
// aligned for T. The caller must make sure that sizeof(T) bytes can be read.
template <class T>
T read_value(void const* data) noexcept
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

auto to(text& out)
{
    return std::back_inserter(out);
}

// "<cast> <label> = <value>" of the plain info data types, the value read from `data`.
template <class T>
void print_typed(text& out, char const* cast, std::string_view label, void const* data)
{
    if (!data) {
        fmt::format_to(to(out), "{} {} = <null>", cast, label);
        return;
    }
    auto const value = read_value<T>(data);
    // The flag and pointer types need their own branch: a flag of 2 prints as true, and a pointer
    // is converted to an integer because {:#x} does not accept pointers.
    if constexpr (std::is_same_v<T, bool8_t>)
        fmt::format_to(to(out), "{} {} = {}", cast, label, value != 0 ? "true" : "false");
    else if constexpr (std::is_same_v<T, void*>)
        fmt::format_to(to(out), "{} {} = {:#x}", cast, label, reinterpret_cast<uintptr_t>(value));
    else
        fmt::format_to(to(out), "{} {} = {}", cast, label, value);
}

} // namespace

std::string sanitize_string_newlines(std::string_view value)
{
    // A carriage return wins even when a line feed comes first: "a\nb\rc" is cut at the \r and
    // keeps its \n.
    auto cut = value.find('\r');
    if (cut == std::string_view::npos)
        cut = value.find('\n');
    if (cut == std::string_view::npos)
        return std::string(value);
    std::string out(value.substr(0, cut));
    out += " (...)";
    return out;
}

// Returns a view into the label, so the label must outlive the result. For example,
// "Debug::dump_buffer( pBuffer, *piSize )" cut between '(' and ',' gives " pBuffer", with the
// leading blank kept.
std::string_view cut_label(std::string_view label, char open, char close, bool last_close)
{
    auto const begin = label.find(open);
    auto const end = last_close ? label.rfind(close) : label.find(close);
    // A label without both marks in the right order is used whole, which lets plain names pass
    // through.
    if (begin == std::string_view::npos || end == std::string_view::npos || end <= begin)
        return label;
    return label.substr(begin + 1, end - begin - 1);
}

void print_param(text& out, char const* label, void const* pointer)
{
    if (!pointer)
        fmt::format_to(to(out), "{} = <null>", label);
    else
        fmt::format_to(to(out), "{} = {:#x}", label, reinterpret_cast<uintptr_t>(pointer));
}

void print_param(text& out, char const* label, void* const* pointer)
{
    if (!pointer) {
        fmt::format_to(to(out), "{} = <null>", label);
        return;
    }
    // The star marks that the outer pointer was followed: "*phTL = <null>" is a stored null
    // handle, "phTL = <null>" a missing place to store one.
    out += '*';
    print_param(out, label, static_cast<void const*>(*pointer));
}

void print_param(text& out, char const* label, char const* value)
{
    if (!value)
        fmt::format_to(to(out), "{} = <null>", label);
    else
        fmt::format_to(to(out), "{} = \"{}\"", label, sanitize_string_newlines(value));
}

void print_param(text& out, char const* label, bool8_t const* flag)
{
    if (!flag)
        fmt::format_to(to(out), "{} = <null>", label);
    else
        fmt::format_to(to(out), "*{} = {}", label, *flag != 0 ? "true" : "false");
}

void print_param(text& out, char const* label, dump_hex address)
{
    fmt::format_to(to(out), "{} = {:#x}", cut_label(label, '{', '}', true), address.value);
}

void print_param(text& out, char const* label, dump_buffer bytes)
{
    auto const name = cut_label(label, '(', ',', true);
    // Null data counts as null only when bytes were promised; with size 0 it falls through and
    // prints as "<> Bytes".
    if (!bytes.data && bytes.size > 0) {
        fmt::format_to(to(out), "{} = <null>", name);
        return;
    }
    auto const* data = static_cast<unsigned char const*>(bytes.data);
    fmt::format_to(to(out), "{} = <", name);
    // A size of 20 prints the first 16 bytes and then "... ".
    for (size_t i = 0; i < std::min<size_t>(bytes.size, 16); ++i)
        fmt::format_to(to(out), "{:02x}", data[i]);
    if (bytes.size > 16)
        out += "... ";
    out += "> Bytes";
    // The number is read in the host's byte order: on a little-endian machine 0a 01 02 03 gives
    // 0x302010a.
    if (bytes.size == 4)
        fmt::format_to(to(out), " (u32 0x{:x})", read_value<uint32_t>(data));
    else if (bytes.size == 8)
        fmt::format_to(to(out), " (u64 0x{:x})", read_value<uint64_t>(data));
}

void print_param(text& out, char const* label, dump_void_ptr value)
{
    auto const name = cut_label(label, '(', ',', false);
    // Without a type the data cannot be interpreted, so it is not read even when it is present.
    if (!value.type) {
        fmt::format_to(to(out), "{} = <no type>", name);
        return;
    }
    auto const type = static_cast<int32_t>(*value.type);
    auto const* data = value.data;
    switch (type) {
    // The text is read up to its terminating zero, which must therefore exist. Unlike the plain
    // text overload, this one keeps line breaks.
    case INFO_DATATYPE_STRING:
        if (!data)
            fmt::format_to(to(out), "(char*){} = <nullptr>", name);
        else
            fmt::format_to(to(out), "(char*){} = \"{}\"", name, static_cast<char const*>(data));
        return;
    case INFO_DATATYPE_INT16: return print_typed<int16_t>(out, "*(int16_t*)", name, data);
    case INFO_DATATYPE_UINT16: return print_typed<uint16_t>(out, "*(uint16_t*)", name, data);
    case INFO_DATATYPE_INT32: return print_typed<int32_t>(out, "*(int32_t*)", name, data);
    case INFO_DATATYPE_UINT32: return print_typed<uint32_t>(out, "*(uint32_t*)", name, data);
    case INFO_DATATYPE_INT64: return print_typed<int64_t>(out, "*(int64_t*)", name, data);
    case INFO_DATATYPE_UINT64: return print_typed<uint64_t>(out, "*(uint64_t*)", name, data);
    case INFO_DATATYPE_FLOAT64: return print_typed<double>(out, "*(double*)", name, data);
    case INFO_DATATYPE_PTR: return print_typed<void*>(out, "*(void**)", name, data);
    case INFO_DATATYPE_BOOL8: return print_typed<bool8_t>(out, "*(bool*)", name, data);
    case INFO_DATATYPE_SIZET: return print_typed<size_t>(out, "*(size_t*)", name, data);
    case INFO_DATATYPE_PTRDIFF: return print_typed<ptrdiff_t>(out, "*(ptrdiff_t*)", name, data);
    // Only the address is shown, since neither the type nor the arguments tell how many bytes
    // there are.
    case INFO_DATATYPE_UNKNOWN:
    case INFO_DATATYPE_STRINGLIST:
    case INFO_DATATYPE_BUFFER:
        fmt::format_to(to(out), "{} = {:#x}", name, reinterpret_cast<uintptr_t>(data));
        return;
    case INFO_DATATYPE_QRX_SIZET3:
        if (!data) {
            fmt::format_to(to(out), "{} = <null>", name);
        } else {
            // Three size_t values lie back to back, at offsets 0, 1 and 2 times sizeof(size_t).
            auto const* p = static_cast<unsigned char const*>(data);
            fmt::format_to(to(out), "{} = [0]: {}, [1]: {} [2]: {}", name, read_value<size_t>(p),
                read_value<size_t>(p + sizeof(size_t)), read_value<size_t>(p + 2 * sizeof(size_t)));
        }
        return;
    // Reached by type numbers without a case above; the number itself is printed so that the line
    // still tells which one came.
    default:
        fmt::format_to(to(out), "(unknown type id={}){} = {:#x}", type, name, reinterpret_cast<uintptr_t>(data));
        return;
    }
}

} // namespace detail

std::string print_info_outputs(INFO_DATATYPE const* piType, char const* value_label, void const* pBuffer,
    char const* size_label, size_t const* piSize)
{
    std::string out;
    if (piType)
        detail::print_param(out, "*piType", *piType);
    else
        out += "*piType = <null>";
    out += ", ";
    // piType goes on as a pointer, so a null one gives "<no type>" for the value as well.
    detail::print_param(out, value_label, dump_void_ptr{pBuffer, piType});
    out += ", ";
    if (piSize)
        fmt::format_to(std::back_inserter(out), "{} = {}", size_label, *piSize);
    else
        fmt::format_to(std::back_inserter(out), "{} = <null>", size_label);
    return out;
}

} // namespace GenTL::Debug
