// The interface's node map: its own information, the device list with a device selector and the
// values of the selected device, the list update command and the list-changed event, and for
// GigE Vision interfaces the subnets, gateways and the selected device's network values.
#include "gentl_producer/modules/interface_impl.h"

#include <fmt/format.h>

#include <functional>
#include <type_traits>

namespace GenTL::Producer {

namespace {

using genicam_gen::link_elem;
using genicam_gen::value_or_link;
using Util::getter_fn;

// Has to equal the id that notify_device_list_changed sends, or the nodes tied to it would miss
// the event.
constexpr unsigned long long device_list_event_id = 0x3001;

// A selector over a list: "<name>MaxRegister", "<name>AvailableRegister" and "<name>Register"
// (the value, kept in an atomic), then the standard Integer `name` over them. `count` tells the
// list's current length.
genicam_gen::Integer& add_selector(Util::GenApiInterfaceBuilder& builder, std::string const& name,
    std::function<std::size_t()> count, std::atomic<uint32_t>& selector, std::string const& invalidator,
    std::optional<unsigned long long> event_id)
{
    // The getters outlive this call, so they copy count. The selector is captured by reference and
    // must live as long as the node map.
    auto& max_register = builder.add_GenICam_register(name + "MaxRegister", getter_fn<unsigned int>(
        [count](unsigned int& value) {
            auto const n = count();
            // Three items give a maximum of 2. The empty list is handled apart because 0 - 1 would
            // wrap around in an unsigned type.
            value = n == 0 ? 0 : static_cast<unsigned int>(n - 1);
            return Error();
        }));
    auto& available_register = builder.add_GenICam_register(name + "AvailableRegister", getter_fn<bool>(
        [count](bool& value) {
            value = count() != 0;
            return Error();
        }));
    auto& value_register = builder.add_GenICam_register(name + "Register",
        getter_fn<unsigned int>([&selector](unsigned int& value) {
            value = selector.load();
            return Error();
        }),
        Util::setter_fn<unsigned int>([&selector](unsigned int value) {
            // Stored without a range check. The list may shrink after a valid write anyway, so
            // every getter that indexes by the selector compares it with the current length.
            selector.store(value);
            return Error();
        }));
    // Keeps GenICam from caching the value, so each read takes it from the atomic.
    value_register.Cachable = GenICam::CachingMode_t::NoCache;
    // Running the invalidator command makes GenICam drop the cached values of these registers.
    // Lists that cannot change pass an empty name and need no such link.
    if (!invalidator.empty())
        for (genicam_gen::register_base* reg : {static_cast<genicam_gen::register_base*>(&max_register),
                 static_cast<genicam_gen::register_base*>(&available_register),
                 static_cast<genicam_gen::register_base*>(&value_register)})
            reg->pInvalidator = {link_elem{invalidator}};
    // Maximum and availability follow the list's length, so they are tied to the event; the
    // selector's stored value does not depend on it.
    if (event_id) {
        max_register.EventID = event_id;
        available_register.EventID = event_id;
    }

    auto& integer = builder.add_element_sfnc<genicam_gen::Integer>(name);
    integer.Value = value_or_link<long long>::make_link(value_register.Name);
    integer.Min = value_or_link<long long>(0LL);
    integer.Max = value_or_link<long long>::make_link(max_register.Name);
    // An empty list gives the range 0 to 0, which looks like one valid index; only the
    // availability link tells it from a list of one item.
    integer.pIsAvailable = link_elem{available_register.Name};
    integer.EventID = event_id;
    return integer;
}

} // namespace

// Adds the nodes common to all interface types first, then the GigE Vision ones. The getters run
// later, capture this and lock the mutex themselves, so nodes must not be read or executed by code
// that already holds it.
Error InterfaceImpl::build_register_map(Util::GenApiInterfaceBuilder& builder)
{
    // A getter yielding `pick(item)` for the item at `selector`, read under the interface mutex;
    // past the end it fails with -1017 naming the feature, the selector and the list length.
    auto const item_query = [this]<class Value, class Item, class Pick>(std::type_identity<Value>,
                                std::vector<Item> const& items, std::atomic<uint32_t> const& selector,
                                std::string name, Pick pick) {
        // Holds a reference to the vector, not a copy. UpdateDeviceList replaces the contents in
        // place, so a later read sees the new list.
        return getter_fn<Value>([this, &items, &selector, name = std::move(name), pick](Value& value) {
            std::lock_guard lock(mutex_);
            auto const index = selector.load();
            // With two devices and selector 2 the text is "GevDeviceIPAddress (2) >= num items
            // (2)".
            if (index >= items.size())
                return make_error_text(GC_ERR_INVALID_INDEX, "{} ({}) >= num items ({})", name, index, items.size());
            value = static_cast<Value>(pick(items[index]));
            return Error();
        });
    };
    // Captures locals by reference, which holds because it is called only while the map is being
    // built. The getter it registers comes from item_query and keeps no reference to them.
    auto const ip_query = [&](std::string const& name, auto const& items, std::atomic<uint32_t> const& selector,
                              auto pick, std::string const& availability) -> genicam_gen::Integer& {
        auto& node = builder.add_sfnc_ip_query(
            name, item_query(std::type_identity<unsigned int>(), items, selector, name, pick));
        node.pIsAvailable = link_elem{availability};
        return node;
    };
    auto const info_string = [&](std::string name, INTERFACE_INFO_CMD cmd) {
        builder.add_sfnc_query(std::move(name), 256, Util::char_getter_fn([this, cmd](char* buffer, std::size_t length) {
            INFO_DATATYPE type{};
            size_t size = length;
            return GetInfo(cmd, &type, buffer, &size);
        }));
    };
    // The lock guards against an update replacing the list while its size is read.
    auto const device_count = [this] {
        std::lock_guard lock(mutex_);
        return device_list_.size();
    };
    // A number of the selected device, or -1017 "DeviceSelector >= iNumDevices".
    auto const selected_number = [this](auto pick) {
        // The pick function is copied into the getter, which is called long after this function
        // has returned.
        return getter_fn<unsigned int>([this, pick](unsigned int& value) {
            std::lock_guard lock(mutex_);
            auto const index = device_selector_.load();
            if (index >= device_list_.size())
                return Error(GC_ERR_INVALID_INDEX, "DeviceSelector >= iNumDevices");
            value = pick(device_list_[index]);
            return Error();
        });
    };
    // Spelled out by hand, so it has to match the name add_selector forms from "DeviceSelector"
    // and "AvailableRegister".
    std::string const device_available = "DeviceSelectorAvailableRegister";

    info_string("InterfaceID", INTERFACE_INFO_ID);
    info_string("InterfaceDisplayName", INTERFACE_INFO_DISPLAYNAME);
    // GEV and U3V get their GenICam names; another type is passed on unchanged.
    builder.add_sfnc_constant_enum("InterfaceType",
        info_.tl_type == "GEV" ? "GigEVision" : info_.tl_type == "U3V" ? "USB3Vision" : info_.tl_type);
    builder.add_sfnc_int_constant("InterfaceTLVersionMajor", 1);
    builder.add_sfnc_int_constant("InterfaceTLVersionMinor", 5);
    // Added before the selector, which needs this node's name as its invalidator. The changed flag
    // is not wanted here, hence the null pointer.
    auto const& update_register =
        builder.add_sfnc_command("DeviceUpdateList", [this] { return UpdateDeviceList(nullptr, 1000); });

    builder.add_sfnc_event_value("EventDeviceListChanged", device_list_event_id);

    // The reference is used again below after more nodes have been added, so the builder must not
    // move existing elements.
    auto& device_selector =
        add_selector(builder, "DeviceSelector", device_count, device_selector_, update_register.Name, device_list_event_id);

    for (auto const& [name, cmd] : {std::pair{"DeviceID", DEVICE_INFO_ID}, std::pair{"DeviceVendorName", DEVICE_INFO_VENDOR},
             std::pair{"DeviceModelName", DEVICE_INFO_MODEL}, std::pair{"DeviceSerialNumber", DEVICE_INFO_SERIAL_NUMBER}})
        builder.add_sfnc_query(name, 256, build_device_string_query(cmd)).pIsAvailable = link_elem{device_available};

    builder.add_GenICam_register("DeviceVersion_Register", 64, Util::text_getter_fn([this](std::string& text) {
        return get_current_GenICam_selected_DeviceVersion(text);
    }));
    auto& version = builder.add_expert_read_only<genicam_gen::String>("DeviceVersion", "Version of the remote Device.",
        "Device Version", "DeviceVersion_Register", "DeviceEnumeration");
    version.pIsAvailable = link_elem{device_available};
    // Tells GenICam that the version depends on the selector, so it is read again for another
    // device.
    device_selector.pSelected.push_back(link_elem{version.Name});

    // A device without a user-defined name has none to read: the register is unavailable just
    // as the feature is, so that no reader tries it.
    constexpr char const* user_id_available = "DeviceUserID_AvailableRegister";
    auto& user_id = builder.add_element_sfnc<genicam_gen::String>("DeviceUserID");
    // Links are made by name, so the node may refer to registers that are added only afterwards.
    user_id.Value = value_or_link<std::string>::make_link("DeviceUserIDRegister");
    user_id.pIsAvailable = link_elem{user_id_available};
    builder.add_GenICam_register("DeviceUserIDRegister", 128, build_device_string_query(DEVICE_INFO_USER_DEFINED_NAME))
        .pIsAvailable = link_elem{user_id_available};
    builder.add_GenICam_register(user_id_available, getter_fn<bool>([this](bool& value) {
        std::lock_guard lock(mutex_);
        auto const index = device_selector_.load();
        // The bounds check must come first, as it guards the indexing. An empty name still counts
        // as present: only an absent optional makes the feature unavailable.
        value = index < device_list_.size() && device_list_[index].user_defined_name.has_value();
        return Error();
    }));

    builder.add_sfnc_enum_query("DeviceAccessStatus", getter_fn<unsigned int>([this](unsigned int& value) {
        int32_t status = 0;
        auto result = selected_device_access_status(status);
        // Assigned even on failure, when the returned error and not the number is what counts. For
        // an open device the status comes from the device, so it can differ from the listed one.
        value = static_cast<unsigned int>(status);
        return result;
    })).pIsAvailable = link_elem{device_available};
    builder.add_sfnc_query("DeviceTLVersionMajor", selected_number([](DeviceInfo const& d) { return d.tl_version_major; }))
        .pIsAvailable = link_elem{device_available};
    builder.add_sfnc_query("DeviceTLVersionMinor", selected_number([](DeviceInfo const& d) { return d.tl_version_minor; }))
        .pIsAvailable = link_elem{device_available};

    // Other interface types are complete here, and the empty result means success.
    if (info_.tl_type != "GEV")
        return {};

    auto& mac = builder.add_sfnc_int_constant("GevInterfaceMACAddress", static_cast<long long>(info_.gev.mac_address));
    mac.Representation = GenICam::IntRepresentation_t::MACAddress;

    // Refers to a member of the const info_, so the captured reference stays valid as long as the
    // interface and the subnets cannot change. That is why the selector below gets neither an
    // invalidator nor an event.
    auto const& subnets = info_.gev.subnets;
    add_selector(builder, "GevInterfaceSubnetSelector", [&subnets] { return subnets.size(); }, subnet_selector_, {}, {});
    ip_query("GevInterfaceSubnetIPAddress", subnets, subnet_selector_,
        [](GEVSubnet const& s) { return s.ip_address; }, "GevInterfaceSubnetSelectorAvailableRegister");
    ip_query("GevInterfaceSubnetMask", subnets, subnet_selector_,
        [](GEVSubnet const& s) { return s.subnet_mask; }, "GevInterfaceSubnetSelectorAvailableRegister");

    auto const& gateways = info_.gev.gateways;
    add_selector(builder, "GevInterfaceGatewaySelector", [&gateways] { return gateways.size(); }, gateway_selector_, {}, {});
    // A gateway is stored as a plain 32-bit address, so the item itself is the value.
    ip_query("GevInterfaceGateway", gateways, gateway_selector_, [](uint32_t g) { return g; },
        "GevInterfaceGatewaySelectorAvailableRegister");

    // Unlike subnets and gateways, this list can be replaced at run time, so these getters depend
    // on the lock and bounds check in item_query.
    ip_query("GevDeviceIPAddress", device_list_, device_selector_,
        [](DeviceInfo const& d) { return d.gev_ip_address; }, device_available);
    ip_query("GevDeviceSubnetMask", device_list_, device_selector_,
        [](DeviceInfo const& d) { return d.gev_subnet_mask; }, device_available);
    ip_query("GevDeviceGateway", device_list_, device_selector_,
        [](DeviceInfo const& d) { return d.gev_gateway; }, device_available);
    builder.add_sfnc_mac_query("GevDeviceMACAddress",
        item_query(std::type_identity<long long>(), device_list_, device_selector_, "GevDeviceMACAddress",
            [](DeviceInfo const& d) { return d.gev_mac_address; }))
        .pIsAvailable = link_elem{device_available};
    return {};
}

} // namespace GenTL::Producer
