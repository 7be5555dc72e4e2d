#pragma once

// The builder of one module's GenApi node map.
//
// At the first access to a module's port, the port creates a builder over its register map, lets
// the module describe its features to it and then calls build_and_register, which writes the
// document, stores its text in the register map and returns the "local:" URL the port announces.
// Standard features take their node (texts, visibility, entries, category) from the module's
// standard features reference, so that only values and register bindings are the module's own.
//
// Node references returned by the add operations stay valid for the builder's life. A builder
// that is destroyed without a successful build_and_register returns the register map to the
// state it found it in, so the next access can build again from scratch. One thread uses a
// builder from construction to destruction.

#include <mutex>
#include <string>
#include <string_view>

#include "genicam_gen/document_builder.h"
#include "genicam_gen/node_model.h"
#include "genicam_parser/sfnc_xml.h"
#include "gentl_producer/error.h"
#include "gentl_producer/expected.h"
#include "gentl_producer/genapi/register_map.h"

namespace GenTL::Producer::Util {

// What a module tells about its node map document; becomes the document root.
struct GenApiDocumentInfoBase {
    std::string vendor_name;
    std::string model_name;
    std::string tool_tip; // may be empty: the model name stands for it
};

// The document root for a module's description.
genicam_gen::RegisterDescription to_register_desc(const GenApiDocumentInfoBase& info);

class GenApiInterfaceBuilder {
public:
    GenApiInterfaceBuilder(GenICamRegisterMap& register_map, std::string_view sfnc_reference,
                           std::string_view port_name, const GenApiDocumentInfoBase& info);
    ~GenApiInterfaceBuilder();
    GenApiInterfaceBuilder(const GenApiInterfaceBuilder&) = delete;
    GenApiInterfaceBuilder& operator=(const GenApiInterfaceBuilder&) = delete;

    genicam_gen::document_builder& document() noexcept { return document_; }
    GenICamRegisterMap& register_map() noexcept { return register_map_; }
    const std::string& port_name() const noexcept { return port_name_; }

    // --- Standard nodes, constants, categories ---

    // The reference's node of that kind and Name with its category chain, or a bare node with
    // only the Name when the reference lacks it. For Integer, Float, Boolean, String,
    // Enumeration, Command and Register.
    template <class Kind>
    Kind& add_element_sfnc(std::string_view name);
    // The same for the Port node.
    template <class Kind>
    Kind& add_element_unchecked(std::string_view name);
    // A new node with only its Name; no reference, no category.
    template <class Kind>
    Kind& add_element_non_sfnc(std::string_view name)
    {
        return document_.add_node(Kind(std::string(name)));
    }

    // The standard Integer with a read-only literal value.
    genicam_gen::Integer& add_sfnc_int_constant(std::string name, long long value);
    // The standard Enumeration, read-only, reduced to the one entry (Value 0 when the reference
    // lacks it), whose value becomes the Enumeration's.
    void add_sfnc_constant_enum(std::string name, std::string_view entry);
    // The standard Enumeration, read-only, with one new entry of Value 0 in place of its entries.
    genicam_gen::EnumEntry& add_sfnc_constant_enum_with_custom_entry(std::string name, std::string_view entry);
    // Lists the node in the document's Category of that name, at the end or at the front; no
    // duplicate test. Nothing happens when the document has no such Category.
    void add_to_specific_category(const genicam_gen::node_base& node, std::string_view category, bool at_end);
    // Files the feature in its standard category, copying missing categories up to the root.
    void resolve_category(std::string_view feature);

    // A document merged into the built one; empty (the default) for none.
    void set_extra_document(std::string text) { extra_document_ = std::move(text); }

    // Writes the document, stores it at `address` in the register map and returns its URL. Fails,
    // leaving the register map as the builder found it, when a register was refused or the extra
    // document cannot be merged.
    GenTL::expected<std::string> build_and_register(unsigned long long address);
    // Writes the document (without dropping unresolved links) to "{prefix}-{port}-{hash}.xml".
    void debug_write_to_file(std::string prefix) const;

    // --- Registers backed by the module (register entries answer their reads and writes) ---

    // A register node with Name, Length, AccessMode and pPort; no entry. For IntReg, FloatReg,
    // StringReg and Register.
    template <class Kind>
    Kind& add_internal_register(std::string name, std::size_t length, GenICam::Access_t access);

    // AccessMode follows the callables given: getter and setter RW, getter RO, setter WO. Here and
    // below, an integer register's Sign follows the value type (bool and unsigned types Unsigned).
    genicam_gen::IntReg& add_GenICam_register(std::string name, command_fn command);
    genicam_gen::IntReg& add_GenICam_register(std::string name, getter_fn<bool> getter, setter_fn<bool> setter = {});
    genicam_gen::IntReg& add_GenICam_register(std::string name, getter_fn<int> getter, setter_fn<int> setter = {});
    genicam_gen::IntReg& add_GenICam_register(std::string name, getter_fn<unsigned int> getter,
                                              setter_fn<unsigned int> setter = {});
    genicam_gen::IntReg& add_GenICam_register(std::string name, getter_fn<long long> getter,
                                              setter_fn<long long> setter = {});
    genicam_gen::IntReg& add_GenICam_register(std::string name, getter_fn<unsigned long long> getter,
                                              setter_fn<unsigned long long> setter = {});
    genicam_gen::FloatReg& add_GenICam_register(std::string name, getter_fn<float> getter,
                                                setter_fn<float> setter = {});
    genicam_gen::FloatReg& add_GenICam_register(std::string name, getter_fn<double> getter,
                                                setter_fn<double> setter = {});
    genicam_gen::StringReg& add_GenICam_register(std::string name, std::size_t length, char_getter_fn getter,
                                                 char_setter_fn setter = {});
    genicam_gen::StringReg& add_GenICam_register(std::string name, std::size_t length, text_getter_fn getter,
                                                 text_setter_fn setter = {});
    genicam_gen::Register& add_GenICam_register(std::string name, std::size_t length, span_getter_fn getter,
                                                span_setter_fn setter = {});

    // Registers bound to a module variable (RW, NoCache); the variable must outlive the port.
    genicam_gen::IntReg& add_value_ref_register(std::string name, bool& variable, change_fn on_write = {});
    genicam_gen::IntReg& add_value_ref_register(std::string name, int& variable, change_fn on_write = {});
    genicam_gen::IntReg& add_value_ref_register(std::string name, unsigned int& variable, change_fn on_write = {});
    genicam_gen::IntReg& add_value_ref_register(std::string name, long long& variable, change_fn on_write = {});
    genicam_gen::IntReg& add_value_ref_register(std::string name, unsigned long long& variable,
                                                change_fn on_write = {});
    genicam_gen::FloatReg& add_value_ref_register(std::string name, float& variable, change_fn on_write = {});
    genicam_gen::FloatReg& add_value_ref_register(std::string name, double& variable, change_fn on_write = {});
    // A text register of `length` bytes. Consumer threads read and write the text under `guard`;
    // the module must hold the same mutex whenever it reads or writes the text. `on_write` runs
    // after the mutex is released.
    genicam_gen::StringReg& add_value_ref_register(std::string name, std::size_t length, std::string& value,
                                                   std::mutex& guard, change_fn on_write = {});

    // The caller's register node; pPort becomes the builder's port, a missing Length the value's
    // width, and AccessMode stays as the caller set it; Sign follows the value type.
    genicam_gen::IntReg& add_register(genicam_gen::IntReg node, getter_fn<bool> getter, setter_fn<bool> setter);
    genicam_gen::IntReg& add_register(genicam_gen::IntReg node, getter_fn<int> getter, setter_fn<int> setter);
    genicam_gen::IntReg& add_register(genicam_gen::IntReg node, getter_fn<unsigned int> getter,
                                      setter_fn<unsigned int> setter);
    genicam_gen::IntReg& add_register(genicam_gen::IntReg node, getter_fn<long long> getter,
                                      setter_fn<long long> setter);
    genicam_gen::IntReg& add_register(genicam_gen::IntReg node, getter_fn<unsigned long long> getter,
                                      setter_fn<unsigned long long> setter);
    genicam_gen::FloatReg& add_register(genicam_gen::FloatReg node, getter_fn<float> getter,
                                        setter_fn<float> setter);
    genicam_gen::FloatReg& add_register(genicam_gen::FloatReg node, getter_fn<double> getter,
                                        setter_fn<double> setter);
    genicam_gen::StringReg& add_register(genicam_gen::StringReg node, text_getter_fn getter, text_setter_fn setter);

    // `count` signed 64-bit elements, the element chosen by the value of the index node.
    genicam_gen::IntReg& create_indexed_register(std::string_view name, genicam_gen::link_elem index,
                                                 std::size_t count, indexed_getter_fn getter,
                                                 indexed_setter_fn setter);

    // --- Standard features over read-only registers named "<feature>Register" ---

    genicam_gen::String& add_sfnc_query(std::string name, std::size_t length, char_getter_fn getter);
    genicam_gen::String& add_sfnc_query(std::string name, std::size_t length, text_getter_fn getter);
    genicam_gen::Integer& add_sfnc_query(std::string name, getter_fn<unsigned int> getter);
    genicam_gen::Integer& add_sfnc_query(std::string name, getter_fn<unsigned long long> getter);
    genicam_gen::Float& add_sfnc_query(std::string name, getter_fn<float> getter);
    genicam_gen::Boolean& add_sfnc_query(std::string name, getter_fn<bool> getter);
    genicam_gen::Integer& add_sfnc_mac_query(std::string name, getter_fn<long long> getter);
    genicam_gen::Integer& add_sfnc_ip_query(std::string name, getter_fn<unsigned int> getter);
    genicam_gen::Enumeration& add_sfnc_enum_query(std::string name, getter_fn<unsigned int> getter);
    // The standard Command over a write-only register that runs `command` on every write.
    // Returns the register.
    genicam_gen::IntReg& add_sfnc_command(std::string name, command_fn command);
    // The standard Integer an event carries: a Port "<name>Port" the event `event_id` feeds, a
    // read-only 2-byte IntReg "<name>Register" on it, and the Integer `name` reading that register.
    genicam_gen::Integer& add_sfnc_event_value(const std::string& name, unsigned long long event_id);
    // A read-only Expert feature of its own (String or Integer) whose value is the node
    // `value_node`, appended to `category`. Its description repeats the tool tip.
    template <class Kind>
    Kind& add_expert_read_only(std::string name, std::string tool_tip, std::string display_name,
                               const std::string& value_node, std::string_view category);

private:
    template <class Kind>
    Kind& add_standard(std::string_view name);
    template <class Feature, class AddRegister>
    Feature& add_query(std::string name, AddRegister&& add_register_named);
    template <class Kind, class T>
    Kind& add_typed_register(std::string name, getter_fn<T> getter, setter_fn<T> setter);
    template <class Kind, class T>
    Kind& add_value_ref(std::string name, T& variable, change_fn on_write);
    template <class Kind, class Getter, class Setter>
    Kind& add_sized_register(std::string name, std::size_t length, Getter getter, Setter setter);
    template <class Kind, class Getter, class Setter>
    Kind& add_caller_register(Kind node, Getter getter, Setter setter);
    std::string build_text() const;

    GenICamRegisterMap& register_map_;
    genicam_gen::document_builder document_;
    genicam_gen::sfnc::sfnc_xml reference_;
    std::string port_name_;
    std::string extra_document_;
    GenApiDocumentInfoBase info_;
    GenICamRegisterMap::checkpoint checkpoint_;
    bool registered_ = false;
};

} // namespace GenTL::Producer::Util
