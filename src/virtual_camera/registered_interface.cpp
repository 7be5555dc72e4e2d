/*
 * Keeps the ordered list of simulated devices of one interface and builds the descriptions they
 * are registered with. New devices get a number from a process-wide counter and a description
 * shaped by the interface's type, while ready entries arrive in batches. Replacing or losing a
 * device only sets a flag on its entry; the entry leaves the list at the next clean-up, which also
 * swaps reset entries for fresh ones. The list is read and changed under the interface mutex, and
 * clean-up takes each reset entry's record mutex inside it.
 */
#include "virtual_camera/registered_interface.h"

#include "gentl_producer/GenTL.h"
#include "gentl_producer/module_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

namespace VirtualCamera {

namespace {

std::atomic<uint64_t> device_counter{0};

constexpr std::string_view vendor_name = "Quellmark";

// Type text, default model name and TL minor version of the devices of an interface type.
struct device_type {
    std::string_view type_text;
    std::string_view default_model;
    uint32_t tl_version_minor;
};

device_type device_type_of(std::string_view interface_type) noexcept
{
    // Types are compared after conversion by to_TLType rather than as text. Whatever matches
    // neither U3V nor GEV ends in the Custom row, so there is no failure case.
    auto const type = GenTL::to_TLType(interface_type);
    if (type == GenTL::to_TLType("U3V"))
        return {"U3V", "Virtual U3V Camera", 0};
    if (type == GenTL::to_TLType("GEV"))
        return {"GEV", "Virtual GEV Camera", 2};
    return {"Custom", "Virtual Camera", 0};
}

} // namespace

uint64_t take_device_number() noexcept
{
    // Relaxed order is enough: the atomic increment alone makes the numbers unique, and no other
    // data is published through the counter.
    return device_counter.fetch_add(1, std::memory_order_relaxed);
}

GenTL::Producer::DeviceInfo build_base_device_info(device_setup const& setup, std::string_view type_text,
    std::string_view default_model)
{
    GenTL::Producer::DeviceInfo info;
    info.id = setup.id;
    info.model = setup.model_name.empty() ? std::string(default_model) : setup.model_name;
    info.vendor = vendor_name;
    info.tl_type = type_text;
    info.tl_version_major = 1;
    info.tl_version_minor = 0;
    info.display_name = info.model;
    info.serial_number = setup.serial_number;
    info.version = setup.version;
    info.user_defined_name = setup.user_defined_name;
    info.access_status = GenTL::DEVICE_ACCESS_STATUS_READWRITE;
    return info;
}

std::shared_ptr<registered_interface> registered_interface::create(GenTL::Producer::InterfaceInfo info)
{
    return std::make_shared<registered_interface>(std::move(info));
}

registered_interface::registered_interface(GenTL::Producer::InterfaceInfo info) : info_(std::move(info)) {}

registered_interface::device_list registered_interface::devices() const
{
    std::scoped_lock lock(mutex_);
    return devices_;
}

GenTL::Producer::DeviceInfo registered_interface::describe_device(device_setup const& setup, uint32_t gev_index) const
{
    auto const type = device_type_of(info_.tl_type);
    auto info = build_base_device_info(setup, type.type_text, type.default_model);
    // Must follow the build call, which sets the minor version to 0; GEV devices need 2 here.
    info.tl_version_minor = type.tl_version_minor;
    if (type.type_text == "GEV") {
        info.gev_ip_address = info_.gev.default_ip_address + gev_index;
        info.gev_subnet_mask = info_.gev.default_subnet_mask;
        info.gev_gateway = info_.gev.gateways.empty() ? 0 : info_.gev.gateways.front();
        // With index 0 the address is 0x025156ABC000, with index 2 it is 0x025156ABC002. The IP
        // address above moves by the same index, so distinct indexes keep devices apart.
        info.gev_mac_address = simulated_mac_address(0xAB, 0xC0, 0x00) + gev_index;
    }
    return info;
}

void registered_interface::add_device(DeviceDesc const& desc, bool test)
{
    std::scoped_lock lock(mutex_);
    // Taken under the list mutex, so the numbers of devices added here rise in list order. One
    // number serves both the id and a generated serial number, and it is used up even when a
    // serial number is given.
    auto const n = take_device_number();
    device_setup setup{
        .id = fmt::format("QRXVirtualDevice/{}", n),
        .vendor = std::string(vendor_name),
        .model_name = desc.model_name,
        .serial_number = desc.serial_number.empty() ? fmt::format("ser_{}", n) : desc.serial_number,
        .version = desc.version,
        .user_defined_name = desc.user_defined_name,
    };
    // The index is always 0 here, so GEV devices added one by one share the interface's IP address
    // and one MAC address.
    auto device = registered_device::create(describe_device(setup, 0));
    device->user_defined_name.clear(); // only devices from a file or a re-creation carry the copy
    if (test) {
        device->test_features = true;
        device->props.GeneratorTransformEnable = false;
    }
    devices_.push_back(std::move(device));
}

void registered_interface::add_device_list(device_list const& devices)
{
    if (devices.empty())
        return;
    std::scoped_lock lock(mutex_);
    // Flags are set before the batch is appended, so entries sharing an id within the batch do not
    // mark each other. With a and b listed, a batch of two new b entries and c marks only the old
    // b, and the list holds five entries until the clean-up.
    for (auto const& existing : devices_) {
        bool const replaced = std::any_of(devices.begin(), devices.end(),
            [&](auto const& device) { return device->info.id == existing->info.id; });
        if (replaced)
            existing->lost = true;
    }
    devices_.insert(devices_.end(), devices.begin(), devices.end());
}

// Takes no lock itself: the unnamed parameter only makes the caller show one, and locking again
// would deadlock. An unknown id changes nothing.
void registered_interface::mark_device_lost(std::scoped_lock<std::mutex>&, std::string_view id)
{
    for (auto const& device : devices_)
        if (device->info.id == id)
            device->lost = true;
}

void registered_interface::cleanup_device_list()
{
    std::scoped_lock lock(mutex_);
    device_list kept, reset;
    kept.reserve(devices_.size());
    // The lost check comes first, so an entry with both flags is dropped instead of re-created.
    // Moving entries out leaves null pointers in the old list, which is why it is replaced whole
    // before the mutex is released.
    for (auto& device : devices_) {
        // Each flag read once: one set in between counts from the next clean-up on.
        if (device->lost)
            continue;
        (device->reset ? reset : kept).push_back(std::move(device));
    }
    // Replacements start with both flags false, so the next clean-up keeps them. The order lost,
    // reset, normal, both, reset2 becomes normal, new reset, new reset2.
    for (auto const& device : reset)
        kept.push_back(device->create_replacement());
    devices_ = std::move(kept);
}

} // namespace VirtualCamera
