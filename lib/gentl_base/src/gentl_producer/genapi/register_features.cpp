// The builder's operations that create registers together with their register map entries.

#include "gentl_producer/genapi/interface_builder.h"

#include <type_traits>

namespace GenTL::Producer::Util {
namespace {

using GenICam::Access_t;

// Derives a node's AccessMode from the functions supplied: a getter alone gives RO, a setter alone
// WO. With neither the result is RO, unlike create_indexed_register, which then settles on RW.
Access_t access_by_presence(bool readable, bool writable) noexcept
{
    if (readable && writable) {
        return Access_t::RW;
    }
    return writable ? Access_t::WO : Access_t::RO;
}

// Floating-point types map to FloatReg and the rest, bool included, to IntReg. The macros below
// use it for their return types, so it must agree with the overloads declared in the class.
template <class T>
using register_kind_for = std::conditional_t<std::is_floating_point_v<T>, genicam_gen::FloatReg, genicam_gen::IntReg>;

// An integer register states the sign of the value it holds: without it a consumer takes the
// bytes as unsigned, reads a negative value as a huge one and refuses to write it back. Other
// register kinds have no Sign.
template <class T, class Kind>
Kind& with_sign_of(Kind& node) noexcept
{
    // Has to be if constexpr: for a FloatReg the assignment is discarded, where a plain if would
    // fail to compile.
    if constexpr (std::is_same_v<Kind, genicam_gen::IntReg>) {
        // std::is_signed_v<bool> is false, so bool registers become Unsigned, as do the unsigned
        // types; int and long long become Signed.
        node.Sign = std::is_signed_v<T> ? GenICam::Sign_t::Signed : GenICam::Sign_t::Unsigned;
    }
    return node;
}

} // namespace

// First step for the registers whose node the builder makes itself. It creates only the document
// node and sets no Address, so each caller must follow up with the matching register map call.
template <class Kind>
Kind& GenApiInterfaceBuilder::add_internal_register(std::string name, std::size_t length, Access_t access)
{
    Kind node(std::move(name));
    node.Length = genicam_gen::value_or_link<unsigned long long>(length);
    node.AccessMode = access;
    // The link names the port given to the builder; a consumer reaches the register's bytes
    // through that port.
    node.pPort = genicam_gen::link_elem{port_name_};
    // The returned reference is to the stored node. Later changes, such as Cachable, Sign or
    // Address, must go through it, because the local node has been moved from.
    return document_.add_node(std::move(node));
}

// The template's body is in this source file, so other translation units can link only against the
// kinds instantiated explicitly here. Using a further kind elsewhere needs another line.
template genicam_gen::IntReg& GenApiInterfaceBuilder::add_internal_register<genicam_gen::IntReg>(std::string,
                                                                                                 std::size_t,
                                                                                                 Access_t);
template genicam_gen::FloatReg& GenApiInterfaceBuilder::add_internal_register<genicam_gen::FloatReg>(
    std::string, std::size_t, Access_t);
template genicam_gen::StringReg& GenApiInterfaceBuilder::add_internal_register<genicam_gen::StringReg>(
    std::string, std::size_t, Access_t);
template genicam_gen::Register& GenApiInterfaceBuilder::add_internal_register<genicam_gen::Register>(
    std::string, std::size_t, Access_t);

// --- add_GenICam_register ---

genicam_gen::IntReg& GenApiInterfaceBuilder::add_GenICam_register(std::string name, command_fn command)
{
    // The command function takes no argument, so the written byte can only trigger it and its
    // value is not passed on. Nothing can be read back, hence WO.
    auto& node = add_internal_register<genicam_gen::IntReg>(std::move(name), 1, Access_t::WO);
    register_map_.add(node, std::move(command));
    return node;
}

template <class Kind, class T>
Kind& GenApiInterfaceBuilder::add_typed_register(std::string name, getter_fn<T> getter, setter_fn<T> setter)
{
    // The access must be worked out before the functions are moved into the map below, since a
    // moved-from function object may test as empty. For T = long long with both functions this
    // gives Length 8 and RW.
    auto& node = add_internal_register<Kind>(std::move(name), sizeof(T),
                                             access_by_presence(bool(getter), bool(setter)));
    // The map is given the stored node rather than a copy, so the document and the map entry
    // concern the same object.
    register_map_.add(node, std::move(getter), std::move(setter));
    return with_sign_of<T>(node);
}

// Defines one ordinary overload per value type, all forwarding to the same template. For double it
// expands to a function returning FloatReg& with an eight-byte register.
#define GENTL_BUILDER_TYPED_REGISTER(T)                                                                      \
    register_kind_for<T>& GenApiInterfaceBuilder::add_GenICam_register(std::string name, getter_fn<T> getter, \
                                                                       setter_fn<T> setter)                  \
    {                                                                                                        \
        return add_typed_register<register_kind_for<T>, T>(std::move(name), std::move(getter),               \
                                                           std::move(setter));                               \
    }
// Every type in this list needs a matching declaration in the class, otherwise the definition does
// not compile.
GENTL_BUILDER_TYPED_REGISTER(bool)
GENTL_BUILDER_TYPED_REGISTER(int)
GENTL_BUILDER_TYPED_REGISTER(unsigned int)
GENTL_BUILDER_TYPED_REGISTER(long long)
GENTL_BUILDER_TYPED_REGISTER(unsigned long long)
GENTL_BUILDER_TYPED_REGISTER(float)
GENTL_BUILDER_TYPED_REGISTER(double)
#undef GENTL_BUILDER_TYPED_REGISTER

template <class Kind, class Getter, class Setter>
Kind& GenApiInterfaceBuilder::add_sized_register(std::string name, std::size_t length, Getter getter,
                                                 Setter setter)
{
    // Text and raw blocks have no sizeof to go by, so the caller's length is used as it stands. As
    // with typed registers, the access is derived before the functions are moved.
    auto& node =
        add_internal_register<Kind>(std::move(name), length, access_by_presence(bool(getter), bool(setter)));
    register_map_.add(node, std::move(getter), std::move(setter));
    return node;
}

// Text through a raw buffer: the getter gets a pointer and a size, and fills the bytes itself.
genicam_gen::StringReg& GenApiInterfaceBuilder::add_GenICam_register(std::string name, std::size_t length,
                                                                     char_getter_fn getter, char_setter_fn setter)
{
    return add_sized_register<genicam_gen::StringReg>(std::move(name), length, std::move(getter), std::move(setter));
}

// The same StringReg, but the callbacks work with std::string and std::string_view instead of a
// buffer. The function type alone selects between the two overloads.
genicam_gen::StringReg& GenApiInterfaceBuilder::add_GenICam_register(std::string name, std::size_t length,
                                                                     text_getter_fn getter, text_setter_fn setter)
{
    return add_sized_register<genicam_gen::StringReg>(std::move(name), length, std::move(getter), std::move(setter));
}

// Raw bytes become a plain Register, so a consumer sees a block and not text or a number.
genicam_gen::Register& GenApiInterfaceBuilder::add_GenICam_register(std::string name, std::size_t length,
                                                                    span_getter_fn getter, span_setter_fn setter)
{
    return add_sized_register<genicam_gen::Register>(std::move(name), length, std::move(getter), std::move(setter));
}

// --- add_value_ref_register ---

template <class Kind, class T>
Kind& GenApiInterfaceBuilder::add_value_ref(std::string name, T& variable, change_fn on_write)
{
    // There are no functions to derive the access from: a variable can be both read and assigned,
    // so the node is RW.
    auto& node = add_internal_register<Kind>(std::move(name), sizeof(T), Access_t::RW);
    // The producer may change the variable at any time without a write through the node map, so a
    // cached value would go stale unnoticed.
    node.Cachable = GenICam::CachingMode_t::NoCache;
    // The variable is handed over by reference and must outlive its use by the register map.
    register_map_.add(node, variable, std::move(on_write));
    return with_sign_of<T>(node);
}

// Only the register kind is spelled out; T is deduced from the variable, so Length and Sign follow
// its real type.
#define GENTL_BUILDER_VALUE_REF(T)                                                                                \
    register_kind_for<T>& GenApiInterfaceBuilder::add_value_ref_register(std::string name, T& variable,           \
                                                                         change_fn on_write)                      \
    {                                                                                                             \
        return add_value_ref<register_kind_for<T>>(std::move(name), variable, std::move(on_write));               \
    }
GENTL_BUILDER_VALUE_REF(bool)
GENTL_BUILDER_VALUE_REF(int)
GENTL_BUILDER_VALUE_REF(unsigned int)
GENTL_BUILDER_VALUE_REF(long long)
GENTL_BUILDER_VALUE_REF(unsigned long long)
GENTL_BUILDER_VALUE_REF(float)
GENTL_BUILDER_VALUE_REF(double)
#undef GENTL_BUILDER_VALUE_REF

genicam_gen::StringReg& GenApiInterfaceBuilder::add_value_ref_register(std::string name, std::size_t length,
                                                                       std::string& value, std::mutex& guard,
                                                                       change_fn on_write)
{
    // The length is the register's fixed size and doesn't depend on the string's current size: the
    // test module gives 16 bytes to "hello", which has 5 letters.
    auto& node = add_internal_register<genicam_gen::StringReg>(std::move(name), length, Access_t::RW);
    node.Cachable = GenICam::CachingMode_t::NoCache;
    // The mutex protects the string only if other code that touches it locks the same one. Both
    // objects belong to the caller and must outlive their use by the map.
    register_map_.add(node, value, guard, std::move(on_write));
    return node;
}

// --- add_register (the caller's node) ---

template <class Kind, class Getter, class Setter>
Kind& GenApiInterfaceBuilder::add_caller_register(Kind node, Getter getter, Setter setter)
{
    // Replaces any port the caller may have set, so the register belongs to this builder's port.
    // AccessMode is not derived from the functions here but stays as the caller set it.
    node.pPort = genicam_gen::link_elem{port_name_};
    // Stored first, so that the map call and the returned reference both concern the document's
    // node and not the parameter, which dies on return.
    Kind& stored = document_.add_node(std::move(node));
    register_map_.add(stored, std::move(getter), std::move(setter));
    return stored;
}

// Five of these overloads take the same IntReg, so the getter and setter types decide which one is
// called. The Sign is overwritten after storing: with T = int a node that came in as Unsigned ends
// up Signed.
#define GENTL_BUILDER_CALLER_REGISTER(T)                                                                       \
    register_kind_for<T>& GenApiInterfaceBuilder::add_register(register_kind_for<T> node, getter_fn<T> getter, \
                                                               setter_fn<T> setter)                            \
    {                                                                                                          \
        return with_sign_of<T>(add_caller_register(std::move(node), std::move(getter), std::move(setter)));     \
    }
GENTL_BUILDER_CALLER_REGISTER(bool)
GENTL_BUILDER_CALLER_REGISTER(int)
GENTL_BUILDER_CALLER_REGISTER(unsigned int)
GENTL_BUILDER_CALLER_REGISTER(long long)
GENTL_BUILDER_CALLER_REGISTER(unsigned long long)
GENTL_BUILDER_CALLER_REGISTER(float)
GENTL_BUILDER_CALLER_REGISTER(double)
#undef GENTL_BUILDER_CALLER_REGISTER

genicam_gen::StringReg& GenApiInterfaceBuilder::add_register(genicam_gen::StringReg node, text_getter_fn getter,
                                                             text_setter_fn setter)
{
    // Text has no sign, so the stored node is returned without with_sign_of.
    return add_caller_register(std::move(node), std::move(getter), std::move(setter));
}

// Creates one node that stands for count elements of eight bytes each, the element being picked by
// the node that index links to.
genicam_gen::IntReg& GenApiInterfaceBuilder::create_indexed_register(std::string_view name,
                                                                     genicam_gen::link_elem index,
                                                                     std::size_t count, indexed_getter_fn getter,
                                                                     indexed_setter_fn setter)
{
    // Reserved up front because the node's Address depends on it: four elements take 32 bytes in
    // one contiguous range.
    const unsigned long long address = register_map_.allocate_address_range(8ULL * count);
    Access_t access = Access_t::RW;
    // Only when exactly one function is present is the access narrowed; with both, or with
    // neither, it stays RW.
    if (bool(getter) != bool(setter)) {
        access = getter ? Access_t::RO : Access_t::WO;
    }
    // Length is the size of one element, not of the whole range, since a single access moves one
    // value.
    auto& node = add_internal_register<genicam_gen::IntReg>(std::string(name), 8, access);
    node.Address.push_back(static_cast<long long>(address));
    // The offset of 8 is multiplied by the index value and added to Address, so index 2 reads at
    // address + 16. It must equal the element size used for the reservation and for Length, or
    // neighbouring elements would overlap or be skipped.
    node.pIndex.push_back({std::move(index), 8LL, {}});
    // The functions are attached to the address range instead of the node, and they receive the
    // element number: in the test module element 2 yields 20.
    register_map_.add_indexed_rw_functions(address, count, std::move(getter), std::move(setter));
    // The callbacks work with long long, so the node is marked Signed.
    return with_sign_of<long long>(node);
}

// --- Standard features over registers ---

template <class Feature, class AddRegister>
Feature& GenApiInterfaceBuilder::add_query(std::string name, AddRegister&& add_register_named)
{
    // The name is passed as a copy because the register's name is built from it next. This
    // reference is used again after the register has been added, so the document must not relocate
    // its nodes.
    Feature& feature = add_element_sfnc<Feature>(name);
    std::string register_name = name + "Register";
    // Passes a copy, as the same string is still needed for the link below. The callable runs once
    // and before this function returns, which lets callers capture by reference and move their
    // getter out.
    add_register_named(register_name);
    // Value has a different type in different feature classes; decltype picks the right make_link
    // for whichever Feature is used. A feature "Abc" ends up linked to "AbcRegister".
    feature.Value = decltype(feature.Value)::make_link(std::move(register_name));
    return feature;
}

// The query overloads pass a getter and no setter, so the registers behind them come out as RO.
genicam_gen::String& GenApiInterfaceBuilder::add_sfnc_query(std::string name, std::size_t length,
                                                            char_getter_fn getter)
{
    return add_query<genicam_gen::String>(std::move(name), [&](std::string reg) {
        add_GenICam_register(std::move(reg), length, std::move(getter));
    });
}

genicam_gen::String& GenApiInterfaceBuilder::add_sfnc_query(std::string name, std::size_t length,
                                                            text_getter_fn getter)
{
    return add_query<genicam_gen::String>(std::move(name), [&](std::string reg) {
        add_GenICam_register(std::move(reg), length, std::move(getter));
    });
}

// Backed by a four-byte Unsigned register; the unsigned long long overload below differs only in
// using eight bytes.
genicam_gen::Integer& GenApiInterfaceBuilder::add_sfnc_query(std::string name, getter_fn<unsigned int> getter)
{
    return add_query<genicam_gen::Integer>(
        std::move(name), [&](std::string reg) { add_GenICam_register(std::move(reg), std::move(getter)); });
}

genicam_gen::Integer& GenApiInterfaceBuilder::add_sfnc_query(std::string name, getter_fn<unsigned long long> getter)
{
    return add_query<genicam_gen::Integer>(
        std::move(name), [&](std::string reg) { add_GenICam_register(std::move(reg), std::move(getter)); });
}

genicam_gen::Float& GenApiInterfaceBuilder::add_sfnc_query(std::string name, getter_fn<float> getter)
{
    return add_query<genicam_gen::Float>(
        std::move(name), [&](std::string reg) { add_GenICam_register(std::move(reg), std::move(getter)); });
}

// A Boolean feature over an IntReg of sizeof(bool) bytes, as there is no separate register kind
// for bool.
genicam_gen::Boolean& GenApiInterfaceBuilder::add_sfnc_query(std::string name, getter_fn<bool> getter)
{
    return add_query<genicam_gen::Boolean>(
        std::move(name), [&](std::string reg) { add_GenICam_register(std::move(reg), std::move(getter)); });
}

genicam_gen::Integer& GenApiInterfaceBuilder::add_sfnc_mac_query(std::string name, getter_fn<long long> getter)
{
    // A MAC address has 48 bits, too many for a 32-bit register, hence the long long getter.
    auto& node = add_query<genicam_gen::Integer>(
        std::move(name), [&](std::string reg) { add_GenICam_register(std::move(reg), std::move(getter)); });
    // Changes only how a consumer displays the number; the register still delivers a plain
    // integer.
    node.Representation = GenICam::IntRepresentation_t::MACAddress;
    return node;
}

genicam_gen::Integer& GenApiInterfaceBuilder::add_sfnc_ip_query(std::string name, getter_fn<unsigned int> getter)
{
    // An IPv4 address fills exactly the 32 bits of the unsigned int getter.
    auto& node = add_query<genicam_gen::Integer>(
        std::move(name), [&](std::string reg) { add_GenICam_register(std::move(reg), std::move(getter)); });
    node.Representation = GenICam::IntRepresentation_t::IPV4Address;
    return node;
}

// The register delivers the number of an enumeration entry. No entries are added here, so the
// getter has to return values that the feature's entries define.
genicam_gen::Enumeration& GenApiInterfaceBuilder::add_sfnc_enum_query(std::string name,
                                                                      getter_fn<unsigned int> getter)
{
    return add_query<genicam_gen::Enumeration>(
        std::move(name), [&](std::string reg) { add_GenICam_register(std::move(reg), std::move(getter)); });
}

genicam_gen::IntReg& GenApiInterfaceBuilder::add_sfnc_command(std::string name, command_fn command)
{
    // Here the register comes before the feature, and name is copied because the feature needs it
    // afterwards.
    auto& reg = add_GenICam_register(name + "Register", std::move(command));
    auto& feature = add_element_sfnc<genicam_gen::Command>(name);
    // Linking through the stored node's Name keeps feature and register in step even if the suffix
    // changes.
    feature.Value = genicam_gen::value_or_link<long long>::make_link(reg.Name);
    // Returns the register and not the Command feature, unlike the queries above, which return the
    // feature.
    return reg;
}

} // namespace GenTL::Producer::Util
