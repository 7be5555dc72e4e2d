/*
 * Assembles the GenApi XML document of one port and hands its text to the register map. Standard
 * nodes take one path: a lookup by kind in the reference, a move into the document, then a climb
 * through the categories that hold the feature. The constructor takes a checkpoint of the map
 * before features are added, and registered_ tells the destructor whether to return to it. Errors
 * met while registers are added surface in build_and_register, which then drops dangling links,
 * writes the text, forms the URL and stores the text, in that order.
 */
#include "gentl_producer/genapi/interface_builder.h"

#include <array>

#include <fmt/format.h>

#include "genicam_gen/xml_writer.h"
#include "genicam_parser/document_merge.h"
#include "gentl_producer/util/write_file.h"

namespace GenTL::Producer::Util {
namespace {

// Has no general body, so a kind without a specialisation below fails to build instead of quietly
// finding nothing.
template <class Kind>
std::optional<Kind> lookup(const genicam_gen::sfnc::sfnc_xml& reference, std::string_view name);

// The argument serves twice: as the type genicam_gen::Integer and, pasted, as the method
// lookup_Integer. It must therefore be the bare kind name.
#define GENTL_BUILDER_LOOKUP(Kind)                                                                           \
    template <>                                                                                              \
    std::optional<genicam_gen::Kind> lookup<genicam_gen::Kind>(const genicam_gen::sfnc::sfnc_xml& reference, \
                                                               std::string_view name)                       \
    {                                                                                                        \
        return reference.lookup_##Kind(name);                                                                \
    }
// Each kind that add_standard is instantiated with needs its line here, Port included because the
// constructor adds one.
GENTL_BUILDER_LOOKUP(Integer)
GENTL_BUILDER_LOOKUP(Float)
GENTL_BUILDER_LOOKUP(Boolean)
GENTL_BUILDER_LOOKUP(String)
GENTL_BUILDER_LOOKUP(Enumeration)
GENTL_BUILDER_LOOKUP(Command)
GENTL_BUILDER_LOOKUP(Register)
GENTL_BUILDER_LOOKUP(Port)
#undef GENTL_BUILDER_LOOKUP

} // namespace

genicam_gen::RegisterDescription to_register_desc(const GenApiDocumentInfoBase& info)
{
    genicam_gen::RegisterDescription desc;
    desc.ModelName = genicam_gen::convert_to_CName_t(info.model_name);
    desc.VendorName = genicam_gen::convert_to_CName_t(info.vendor_name);
    // The fallback is the model name as given, not the converted one: "My Model" gives ModelName
    // "My_Model" but the tool tip "My Model".
    desc.ToolTip = info.tool_tip.empty() ? info.model_name : info.tool_tip;
    desc.StandardNameSpace = GenICam::StandardNameSpace_t::None;
    desc.MajorVersion = 1;
    desc.MinorVersion = 0;
    desc.SubMinorVersion = 0;
    // Both GUIDs are fixed, so they do not tell the documents of two modules apart; the text hash
    // in the URL does.
    desc.ProductGuid = genicam_gen::make_guid("C8DD6F1C-A5F0-420C-A3FC-E95F877B734E");
    desc.VersionGuid = genicam_gen::make_guid("E8B31BCB-7E97-42C8-90A6-40746A49B549");
    return desc;
}

GenApiInterfaceBuilder::GenApiInterfaceBuilder(GenICamRegisterMap& register_map, std::string_view sfnc_reference,
                                               std::string_view port_name, const GenApiDocumentInfoBase& info)
    : register_map_(register_map), reference_(sfnc_reference), info_(info),
      checkpoint_(register_map.make_checkpoint())
{
    // The Port goes in first and heads the document. Its name is read back from the node, so links
    // in pPort match the node that was really added.
    port_name_ = add_element_unchecked<genicam_gen::Port>(port_name).Name;
}

GenApiInterfaceBuilder::~GenApiInterfaceBuilder()
{
    // After a failed build_and_register this is a second rollback to the same checkpoint, so
    // rollback must tolerate being repeated.
    if (!registered_) {
        register_map_.rollback(checkpoint_);
    }
}

template <class Kind>
Kind& GenApiInterfaceBuilder::add_standard(std::string_view name)
{
    auto found = lookup<Kind>(reference_, name);
    if (!found) {
        // A bare node is not filed anywhere; the caller has to list it in a category if consumers
        // are to find it by browsing.
        return document_.add_node(Kind(std::string(name)));
    }
    Kind& node = document_.add_node(std::move(*found));
    // Adds Category nodes while `node` is still held, which relies on add_node leaving existing
    // nodes where they are.
    resolve_category(node.Name);
    return node;
}

template <class Kind>
Kind& GenApiInterfaceBuilder::add_element_sfnc(std::string_view name)
{
    return add_standard<Kind>(name);
}

// Same path as add_element_sfnc; the two differ in the kinds instantiated below.
template <class Kind>
Kind& GenApiInterfaceBuilder::add_element_unchecked(std::string_view name)
{
    return add_standard<Kind>(name);
}

// The template bodies live in this source file, so other translation units can link only against
// the kinds listed here.
template genicam_gen::Integer& GenApiInterfaceBuilder::add_element_sfnc<genicam_gen::Integer>(std::string_view);
template genicam_gen::Float& GenApiInterfaceBuilder::add_element_sfnc<genicam_gen::Float>(std::string_view);
template genicam_gen::Boolean& GenApiInterfaceBuilder::add_element_sfnc<genicam_gen::Boolean>(std::string_view);
template genicam_gen::String& GenApiInterfaceBuilder::add_element_sfnc<genicam_gen::String>(std::string_view);
template genicam_gen::Enumeration& GenApiInterfaceBuilder::add_element_sfnc<genicam_gen::Enumeration>(
    std::string_view);
template genicam_gen::Command& GenApiInterfaceBuilder::add_element_sfnc<genicam_gen::Command>(std::string_view);
template genicam_gen::Register& GenApiInterfaceBuilder::add_element_sfnc<genicam_gen::Register>(std::string_view);
template genicam_gen::Port& GenApiInterfaceBuilder::add_element_unchecked<genicam_gen::Port>(std::string_view);

// Climbs from the feature towards the root. For GenTLVersionMajor it copies SystemInformation,
// then Root, and ends because Root is in no category itself.
void GenApiInterfaceBuilder::resolve_category(std::string_view feature)
{
    std::string name(feature);
    for (;;) {
        const std::string category(reference_.find_Category_for_feature(name));
        if (category.empty()) {
            return;
        }
        // The climb ends at a category already in the document; if an earlier climb copied it, its
        // parents were handled then.
        if (genicam_gen::Category* present = document_.fetch_node_Category(category)) {
            present->add_feature(genicam_gen::link_elem{name});
            return;
        }
        auto standard = reference_.lookup_Category(category);
        if (!standard) {
            return;
        }
        // Copied whole; links to features this module lacks are dropped when the document is built.
        document_.add_node(std::move(*standard));
        // The copied category is the feature of the next round, so that it gets filed in its own
        // parent.
        name = category;
    }
}

genicam_gen::Integer& GenApiInterfaceBuilder::add_sfnc_int_constant(std::string name, long long value)
{
    genicam_gen::Integer& node = add_element_sfnc<genicam_gen::Integer>(name);
    // Replaces whatever the reference holds as value, a link included, so the node ends up with a
    // literal and no pValue.
    node.Value = genicam_gen::value_or_link<long long>(value);
    node.ImposedAccessMode = GenICam::Access_t::RO;
    return node;
}

void GenApiInterfaceBuilder::add_sfnc_constant_enum(std::string name, std::string_view entry)
{
    genicam_gen::Enumeration& node = add_element_sfnc<genicam_gen::Enumeration>(name);
    node.ImposedAccessMode = GenICam::Access_t::RO;
    // Keeps the named entry and erases the others. For TLType, "Custom" leaves one entry whose
    // Value 6 becomes the node's; an unknown name leaves none and takes the else branch.
    node.erase_omitted_elements(std::array<std::string_view, 1>{entry});
    if (!node.EnumEntry.empty()) {
        node.Value = genicam_gen::value_or_link<long long>(node.EnumEntry.front().Value);
    } else {
        node.push_element(std::string(entry), std::string(entry), 0);
    }
}

genicam_gen::EnumEntry& GenApiInterfaceBuilder::add_sfnc_constant_enum_with_custom_entry(std::string name,
                                                                                        std::string_view entry)
{
    genicam_gen::Enumeration& node = add_element_sfnc<genicam_gen::Enumeration>(name);
    node.ImposedAccessMode = GenICam::Access_t::RO;
    // Drops an entry of the same name too, so the new one has Value 0 whatever the reference gave
    // it.
    node.EnumEntry.clear();
    return node.push_element(std::string(entry), std::string(entry), 0);
}

genicam_gen::Integer& GenApiInterfaceBuilder::add_sfnc_event_value(const std::string& name,
                                                                   unsigned long long event_id)
{
    add_element_non_sfnc<genicam_gen::Port>(name + "Port").EventID = event_id;
    genicam_gen::IntReg event_register(name + "Register");
    event_register.Length = genicam_gen::value_or_link<unsigned long long>(2ULL);
    event_register.AccessMode = GenICam::Access_t::RO;
    // The register hangs on the event's own port, not on port_name_, and gets no entry in the
    // register map.
    event_register.pPort = genicam_gen::link_elem{name + "Port"};
    document_.add_node(std::move(event_register));
    genicam_gen::Integer& feature = add_element_sfnc<genicam_gen::Integer>(name);
    feature.Value = genicam_gen::value_or_link<long long>::make_link(name + "Register");
    return feature;
}

template <class Kind>
Kind& GenApiInterfaceBuilder::add_expert_read_only(std::string name, std::string tool_tip, std::string display_name,
                                                   const std::string& value_node, std::string_view category)
{
    Kind node(std::move(name));
    node.ToolTip = std::move(tool_tip);
    // Reads the node's copy because tool_tip has just been moved from.
    node.Description = node.ToolTip;
    node.DisplayName = std::move(display_name);
    node.Visibility = GenICam::Visibility_t::Expert;
    node.ImposedAccessMode = GenICam::Access_t::RO;
    // The link type follows the kind's Value, so one body serves String and Integer.
    node.Value = decltype(node.Value)::make_link(value_node);
    Kind& added = document_.add_node(std::move(node));
    add_to_specific_category(added, category, true);
    return added;
}

template genicam_gen::String& GenApiInterfaceBuilder::add_expert_read_only<genicam_gen::String>(
    std::string, std::string, std::string, const std::string&, std::string_view);
template genicam_gen::Integer& GenApiInterfaceBuilder::add_expert_read_only<genicam_gen::Integer>(
    std::string, std::string, std::string, const std::string&, std::string_view);

void GenApiInterfaceBuilder::add_to_specific_category(const genicam_gen::node_base& node, std::string_view category,
                                                      bool at_end)
{
    // Only the document is searched, not the reference: a standard feature of that category must
    // have been added before.
    genicam_gen::Category* target = document_.fetch_node_Category(category);
    if (target == nullptr) {
        return;
    }
    genicam_gen::link_elem link{node.Name};
    if (at_end) {
        target->pFeature.push_back(std::move(link));
    } else {
        target->pFeature.insert(target->pFeature.begin(), std::move(link));
    }
}

// An empty result means that the merge failed; build_and_register relies on this.
std::string GenApiInterfaceBuilder::build_text() const
{
    std::string text = document_.build(to_register_desc(info_));
    if (!extra_document_.empty()) {
        text = genicam_gen::merge_GenICam_documents(text, extra_document_);
    }
    return text;
}

GenTL::expected<std::string> GenApiInterfaceBuilder::build_and_register(unsigned long long address)
{
    if (registered_) {
        return GenTL::make_unexpected_text(GC_ERR_ERROR, "The node map of port '{}' is already registered.",
                                           port_name_);
    }
    // The add operations return nodes and cannot report a refused register, so the map keeps the
    // error until here.
    if (register_map_.build_error().failed()) {
        // Copied before the rollback, which also resets the map's error so that a later builder
        // can succeed.
        GenTL::Error error = register_map_.build_error();
        register_map_.rollback(checkpoint_);
        return GenTL::make_unexpected(std::move(error));
    }
    // Must run after the last feature is added, since links to nodes still absent are dropped now.
    document_.cleanup();
    std::string text = build_text();
    if (text.empty()) {
        // Only a failed merge gives no text; serving it would announce an empty document.
        register_map_.rollback(checkpoint_);
        return GenTL::make_unexpected_text(GC_ERR_ERROR,
                                           "The additional document of port '{}' could not be merged.", port_name_);
    }
    // The URL carries the length and hash of the text, so it has to be formed before the text is
    // moved away.
    std::string url = genicam_gen::build_document_local_url(port_name_, address, text);
    register_map_.set_genicam_document_string(address, std::move(text));
    // Set only after the text is stored; from here on the destructor leaves the registers in
    // place.
    registered_ = true;
    return url;
}

void GenApiInterfaceBuilder::debug_write_to_file(std::string prefix) const
{
    const std::string text = build_text();
    // The hash in the name keeps dumps of different texts apart, while an unchanged document maps
    // to the same file.
    const std::string file_name =
        fmt::format("{}-{}-{}.xml", prefix, port_name_, genicam_gen::hash_document_text(text));
    (void)write_file(file_name, std::string_view(text));
}

} // namespace GenTL::Producer::Util
