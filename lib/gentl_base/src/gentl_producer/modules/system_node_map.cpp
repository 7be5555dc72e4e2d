// The transport layer's node map: the producer's information, the interface list with an
// interface selector and the values of the selected interface, the list update command and the
// list-changed event.
#include "gentl_producer/system_impl.h"
#include "gentl_producer/info_answers.h"

namespace GenTL::Producer {

namespace {

using genicam_gen::value_or_link;
using Util::getter_fn;

// Shared by the selector and the list-changed event below. Both must carry the same id, or the
// event would no longer refer to the selector.
constexpr unsigned long long interface_list_event_id = 0x4001;

// The getter keeps a reference to the system and asks GetInfo at the time of the read, so the text
// is live and the system must outlive the register map. `length` is the size of the register in
// bytes, and a text has to fit in it together with its NUL.
void addInfoString(SystemImpl& system, Util::GenApiInterfaceBuilder& builder, std::string name, TL_INFO_CMD cmd,
    std::size_t length)
{
    builder.add_sfnc_query(std::move(name), length, Util::char_getter_fn([&system, cmd](char* buffer, std::size_t size) {
        INFO_DATATYPE type{};
        size_t available = size;
        return system.GetInfo(cmd, &type, buffer, &available);
    }));
}

void addInfoUInt32(SystemImpl& system, Util::GenApiInterfaceBuilder& builder, std::string name, TL_INFO_CMD cmd)
{
    builder.add_sfnc_query(std::move(name), getter_fn<unsigned int>([&system, cmd](unsigned int& value) {
        INFO_DATATYPE type{};
        size_t size = sizeof value;
        return system.GetInfo(cmd, &type, &value, &size);
    }));
}

} // namespace

// The order of the calls is the order of the features in the document, which the tests compare.
// The lambdas run later, when a client accesses a register, and possibly on several threads, so
// they rely on the atomic selector and the list mutex.
Error SystemImpl::build_register_map(Util::GenApiInterfaceBuilder& builder)
{
    addInfoString(*this, builder, "TLID", TL_INFO_ID, 4128);
    addInfoString(*this, builder, "TLVendorName", TL_INFO_VENDOR, 256);
    addInfoString(*this, builder, "TLModelName", TL_INFO_MODEL, 256);
    addInfoString(*this, builder, "TLVersion", TL_INFO_VERSION, 256);
    addInfoString(*this, builder, "TLFileName", TL_INFO_NAME, 256);
    addInfoString(*this, builder, "TLDisplayName", TL_INFO_DISPLAYNAME, 256);
    addInfoString(*this, builder, "TLPath", TL_INFO_PATHNAME, 4096);
    // Fixed when the map is built, unlike the queries around it. GEV and U3V are translated to the
    // entry names clients expect; another type, such as "Custom", becomes the entry name
    // unchanged.
    builder.add_sfnc_constant_enum("TLType",
        info_.tl_type == "GEV" ? "GigEVision" : info_.tl_type == "U3V" ? "USB3Vision" : info_.tl_type);
    addInfoUInt32(*this, builder, "GenTLVersionMajor", TL_INFO_GENTL_VER_MAJOR);
    addInfoUInt32(*this, builder, "GenTLVersionMinor", TL_INFO_GENTL_VER_MINOR);
    builder.add_sfnc_int_constant("GenTLSFNCVersionMajor", 1);
    builder.add_sfnc_int_constant("GenTLSFNCVersionMinor", 2);
    // Passes nullptr because a command has no way to return whether the list changed; clients
    // learn that from the event or by reading the selector's maximum again.
    builder.add_sfnc_command("InterfaceUpdateList", [this] { return UpdateInterfaceList(nullptr, 1000); });

    // Leaves the range check to GetInterfaceID, so a bad selector gives that method's error text
    // and not the one used below.
    builder.add_sfnc_query("InterfaceID", 256, Util::char_getter_fn([this](char* buffer, std::size_t length) {
        size_t size = length;
        return GetInterfaceID(interface_selector_.load(), buffer, &size);
    }));
    builder.add_sfnc_query("InterfaceDisplayName", 256, Util::char_getter_fn([this](char* buffer, std::size_t length) {
        // The lock covers the check, the indexing and the copy, so an update cannot shrink the
        // list in between. The selector is loaded once, because a second load could return an
        // index that was never checked.
        std::lock_guard lock(interface_list_mutex_);
        auto const index = interface_selector_.load();
        if (index >= interface_list_.size())
            return Error(GC_ERR_INVALID_INDEX, "Unexpected interface selector");
        size_t size = length;
        return return_string(buffer, &size, interface_list_[index].display_name);
    }));

    auto& selector = builder.add_element_sfnc<genicam_gen::Integer>("InterfaceSelector");
    selector.Min = value_or_link<long long>(0LL);
    selector.EventID = interface_list_event_id;
    auto& value_register = builder.add_GenICam_register("InterfaceSelectorRegister",
        getter_fn<unsigned int>([this](unsigned int& value) {
            value = interface_selector_.load();
            return Error();
        }),
        Util::setter_fn<unsigned int>([this](unsigned int value) {
            // Stores any value without a range check; the features that depend on it report the
            // error. With two interfaces, writing 5 succeeds and reading InterfaceDisplayName then
            // fails with GC_ERR_INVALID_INDEX.
            interface_selector_.store(value);
            return Error();
        }));
    // Another consumer can move the same selector through the port, so a cached value could be
    // stale.
    value_register.Cachable = GenICam::CachingMode_t::NoCache;
    selector.Value = value_or_link<long long>::make_link(value_register.Name);
    auto const& max_register =
        builder.add_GenICam_register("InterfaceSelectorMaxRegister", getter_fn<unsigned int>([this](unsigned int& value) {
            std::lock_guard lock(interface_list_mutex_);
            // An empty list needs its own case because size() - 1 would wrap around. The maximum
            // is therefore 0 for no interface as well as for one, and only reading a selected
            // value tells the two apart.
            value = interface_list_.empty() ? 0 : static_cast<unsigned int>(interface_list_.size() - 1);
            return Error();
        }));
    selector.Max = value_or_link<long long>::make_link(max_register.Name);

    // Only a GEV transport layer gets these nodes; for other types they are absent from the
    // document. Each getter picks one member of the selected interface's info and fails with an
    // invalid index when the selector is out of range.
    if (info_.tl_type == "GEV") {
        builder.add_sfnc_mac_query("GevInterfaceMACAddress",
            build_query_if_info_value<long long>([](InterfaceInfo const& i) { return i.gev.mac_address; }));
        builder.add_sfnc_ip_query("GevInterfaceDefaultIPAddress",
            build_query_if_info_value<unsigned int>([](InterfaceInfo const& i) { return i.gev.default_ip_address; }));
        builder.add_sfnc_ip_query("GevInterfaceDefaultSubnetMask",
            build_query_if_info_value<unsigned int>([](InterfaceInfo const& i) { return i.gev.default_subnet_mask; }));
        builder.add_sfnc_ip_query("GevInterfaceDefaultGateway",
            build_query_if_info_value<unsigned int>([](InterfaceInfo const& i) { return i.gev.default_gateway; }));
    }

    builder.add_sfnc_event_value("EventInterfaceListChanged", interface_list_event_id);
    return {};
}

} // namespace GenTL::Producer
