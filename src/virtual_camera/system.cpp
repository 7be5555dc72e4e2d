/*
 * Keeps the list of registered interfaces and serves it to the framework, which enumerates
 * descriptions and opens entries by id. The constructor fills the list from the configuration file
 * if its variable is set, otherwise from the static configuration list; the dll_api methods change
 * it afterwards. One mutex guards the list, the test mode and the interface counter. Methods
 * change state under that mutex, release it, and only then raise the change event.
 */
#include "virtual_camera/system.h"

#include "virtcam_helper/environment.h"
#include "virtual_camera/interface.h"

#include "gentl_producer/logging.h"
#include "gentl_producer/module_info.h"
#include "gentl_producer/util/module_lifetime.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace VirtualCamera {

namespace {

// The description type text of a recognised transport-layer type, in to_TLType's numbering.
std::string_view type_text(std::string_view tl_type)
{
    static constexpr std::array<std::string_view, 12> names{
        "Unknown", "Mixed", "Custom", "GEV", "CL", "IIDC", "UVC", "CXP", "CLHS", "U3V", "Ethernet", "PCI"};
    // The test for a positive number comes before the cast, so zero and negative results as well
    // as numbers past the table end up as "Unknown".
    auto const number = GenTL::to_TLType(tl_type);
    return number > 0 && static_cast<std::size_t>(number) < names.size() ? names[number] : names[0];
}

// 10.0.<network>.<host>, the first dotted byte most significant.
constexpr uint32_t simulated_address(uint32_t network, uint32_t host)
{
    // Network 2 and host 2 give 0x0A000202, which is 10.0.2.2. Both parts must stay below 256, or
    // they carry into the next byte.
    return 0x0A000000u + network * 256u + host;
}

} // namespace

GenTL::Producer::InterfaceInfo make_interface_info(
    std::string id, std::string name, std::string const& tl_type, std::size_t index, uint32_t counter, bool test_mode)
{
    GenTL::Producer::InterfaceInfo info;
    // The id and name use the type text as passed, while tl_type below holds the recognised one.
    // An empty type at index 0 thus gets the id "QRXVirt/0" and the type "Unknown".
    info.id = id.empty() ? fmt::format("QRXVirt/{}{}", tl_type, index) : std::move(id);
    info.display_name = name.empty() ? fmt::format("QRX Virtual {} Interface #{}", tl_type, index) : std::move(name);
    info.tl_type = type_text(tl_type);
    if (info.tl_type == "GEV") {
        // The remainder runs from 0 to 254, so it fits both the address byte and the cast to
        // uint8_t below; counter 255 starts again at network 0.
        uint32_t const network = test_mode ? 0 : counter % 255;
        auto& gev = info.gev;
        gev.mac_address = simulated_mac_address(0xA0, 0x00, static_cast<uint8_t>(network));
        gev.default_ip_address = simulated_address(network, 2);
        gev.default_subnet_mask = 0xFFFFFF00;
        gev.default_gateway = 0;
        gev.subnets = {{simulated_address(network, 2), 0xFFFFFF00}};
        gev.gateways = {simulated_address(network, 1)};
    }
    return info;
}

GenTL::Producer::TransportLayerInfo const& System::TransportLayerInfo()
{
    // Built on the first call; later calls return a reference to the same object.
    static GenTL::Producer::Util::lasting<GenTL::Producer::TransportLayerInfo> const info(GenTL::Producer::TransportLayerInfo{
        .base_name = "qv9-virtcam",
        .vendor = "Quellmark",
        .model = "qv9-gentl-virtcam",
        .version = "1.1.1.158",
        .tl_type = "Custom",
        .display_name = "QV9 GenTL Virtual Camera Producer",
    });
    return info.get();
}

System::System() : SystemImpl(TransportLayerInfo())
{
    if (auto* logger = GenTL::Debug::get_module_logger_raw(spdlog::level::info))
        logger->set_level(spdlog::level::warn);

    // When the variable is set, the configuration list is not read at all and test_mode_ stays
    // false.
    if (auto const path = rmx_helper::get_environment_variable(init_file_variable)) {
        std::string type;
        {
            // The type is copied out in a scope of its own because dll_api_add_interface locks the
            // same non-recursive mutex; calling it with the lock held would deadlock.
            std::lock_guard lock(mutex_);
            type = default_tl_type_;
        }
        dll_api_add_interface("", "", type, false);
        // The shared pointer is copied under the lock, so the file is read without holding the
        // mutex.
        std::shared_ptr<registered_interface> first;
        {
            std::lock_guard lock(mutex_);
            first = interfaces_.front();
        }
        // A file that cannot be loaded leaves the interface empty; the loader logs why.
        (void)first->load_from_file(*path);
        return;
    }

    auto const setup = get_static_init_list();
    {
        // Must come before the loop: adding an interface reads test_mode_, and without it the GEV
        // interfaces would get networks 0, 1, 2 instead of all 0.
        std::lock_guard lock(mutex_);
        test_mode_ = setup.test_mode;
    }
    for (auto const& entry : setup.interfaces) {
        dll_api_add_interface("", entry.name, entry.tl_type, false);
        std::shared_ptr<registered_interface> added;
        {
            std::lock_guard lock(mutex_);
            // New interfaces are appended, so the one just added is at the back.
            added = interfaces_.back();
        }
        for (auto const& desc : entry.devices)
            added->add_device(desc, setup.test_mode);
    }
}

System::~System() = default;

void System::dll_api_add_interface(std::string id, std::string name, std::string tl_type, bool only_if_empty)
{
    {
        std::lock_guard lock(mutex_);
        // The check and the insertion share one lock, so two callers asking for a first interface
        // cannot both add one. A refused call uses up no counter value and raises no event.
        if (only_if_empty && !interfaces_.empty())
            return;
        // The size before insertion becomes the index in the generated id, while the counter picks
        // the network. After two interfaces and a clear, a new GEV interface is "QRXVirt/GEV0"
        // again but sits on network 2, at 10.0.2.2.
        auto const counter = interface_counter_++;
        interfaces_.push_back(registered_interface::create(
            make_interface_info(std::move(id), std::move(name), tl_type, interfaces_.size(), counter, test_mode_)));
    }
    notify_interface_list_changed();
}

void System::dll_api_clear(std::string_view tl_type)
{
    std::vector<std::shared_ptr<registered_interface>> released; // let go after the mutex
    {
        std::lock_guard lock(mutex_);
        // The swap empties the list at once and leaves destruction of the entries for after the
        // unlock. The counter and the test mode survive a clear.
        released.swap(interfaces_);
        default_tl_type_ = tl_type;
    }
    released.clear();
    notify_interface_list_changed();
}

// The device goes to the interface added last; with an empty list the call does nothing.
void System::dll_api_add_device(DeviceDesc const& desc)
{
    std::string id;
    {
        std::lock_guard lock(mutex_);
        if (interfaces_.empty())
            return;
        auto const& last = interfaces_.back();
        last->add_device(desc, false);
        // The id is copied because the reference into the list is valid only under the lock, and
        // the lookup below must run without it to keep the lock order.
        id = last->info().id;
    }
    // An interface that is not open has nobody to notify; its new device is already registered.
    if (auto iface = get_Interface(id))
        iface->notify_device_list_changed();
}

std::shared_ptr<Interface> System::get_Interface(std::string_view id) const
{
    return std::dynamic_pointer_cast<Interface>(find_opened_interface(std::string(id)));
}

// The timeout is ignored, as the list is in memory and there is nothing to wait for. Descriptions
// are copied in the order the interfaces were added.
GenTL::expected<std::vector<GenTL::Producer::InterfaceInfo>> System::EnumInterfacesImpl(uint64_t)
{
    std::lock_guard lock(mutex_);
    std::vector<GenTL::Producer::InterfaceInfo> list;
    list.reserve(interfaces_.size());
    for (auto const& entry : interfaces_)
        list.push_back(entry->info());
    return list;
}

GenTL::expected<std::shared_ptr<GenTL::Producer::IInterface>> System::OpenInterfaceImpl(
    GenTL::Producer::InterfaceInfo const& info)
{
    std::lock_guard lock(mutex_);
    // Looked up again by id, because the list may have been cleared since the caller enumerated
    // it. An entry added later under the same generated id matches as well.
    auto const found = std::find_if(interfaces_.begin(), interfaces_.end(),
        [&](auto const& entry) { return entry->info().id == info.id; });
    if (found == interfaces_.end())
        return GenTL::make_unexpected_text(
            GenTL::GC_ERR_INVALID_PARAMETER, "Failed to find interface '{}' in running list.", info.id);
    // shared_from_this needs the system to be owned by a shared_ptr, which the factory ensures by
    // creating it with make_shared.
    return std::shared_ptr<GenTL::Producer::IInterface>(
        std::make_shared<Interface>(shared_from_this(), *found));
}

} // namespace VirtualCamera
