#pragma once

// The registry of simulated devices behind one virtual interface, and the configuration file
// its devices load from and store to.

#include "virtual_camera/registered_device.h"

#include "gentl_producer/error.h"
#include "gentl_producer/modules/module_description.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace VirtualCamera {

// A device to create; any text may be empty.
struct DeviceDesc {
    std::string model_name{};
    std::string serial_number{};
    std::string version{};
    std::string user_defined_name{};
    bool operator==(DeviceDesc const&) const = default;
};

// First three bytes of every simulated MAC address, interfaces' and devices' alike. Locally
// administered and unicast (second-lowest bit of the first byte set, lowest clear), so it can
// name no real adapter.
inline constexpr uint32_t mac_vendor_prefix = 0x02'51'56;

// The 48-bit address of the vendor prefix followed by three bytes.
constexpr uint64_t simulated_mac_address(uint8_t b3, uint8_t b4, uint8_t b5) noexcept
{
    return uint64_t{mac_vendor_prefix} << 24 | uint64_t{b3} << 16 | uint64_t{b4} << 8 | b5;
}

// The texts a device description is built from.
struct device_setup {
    std::string id;
    std::string vendor;
    std::string model_name;
    std::string serial_number;
    std::string version;
    std::string user_defined_name;
};

// The description common to every interface type: the model name (or `default_model` when the
// setup has none) is also the display name, the vendor is always "Quellmark", TL version 1.0,
// access status read-write, GEV fields zero.
GenTL::Producer::DeviceInfo build_base_device_info(device_setup const& setup, std::string_view type_text,
    std::string_view default_model);

// The next value of the process-wide device-id counter (0 first; never handed out twice).
uint64_t take_device_number() noexcept;

class registered_interface {
public:
    using device_list = std::vector<std::shared_ptr<registered_device>>;

    static std::shared_ptr<registered_interface> create(GenTL::Producer::InterfaceInfo info);
    explicit registered_interface(GenTL::Producer::InterfaceInfo info);
    registered_interface(registered_interface const&) = delete;
    registered_interface& operator=(registered_interface const&) = delete;

    GenTL::Producer::InterfaceInfo const& info() const noexcept { return info_; }

    // Guards the device list; taken by the operations below and by the interface module. Lock
    // order: a system's mutex before this one.
    std::mutex& mutex() const noexcept { return mutex_; }
    // The list, read with the mutex held (the lock proves it).
    device_list const& devices(std::scoped_lock<std::mutex>& held) const noexcept { return devices_; }
    // A copy of the list.
    device_list devices() const;

    // Registers one new device at the end of the list, with an id and (when `desc` has none) a
    // serial number from the device-id counter. `test`: the device offers the test features and
    // starts with the simulated device effects off.
    void add_device(DeviceDesc const& desc, bool test);
    // Appends ready entries in their order; devices already listed with an id of the batch are
    // marked lost (only the flag). Duplicates within the batch are all appended.
    void add_device_list(device_list const& devices);
    // Marks every device with that id lost; the caller holds the mutex.
    void mark_device_lost(std::scoped_lock<std::mutex>& held, std::string_view id);
    // Drops lost devices (also when reset too) and re-creates reset ones at the end of the list,
    // in their order, from their description and storage.
    void cleanup_device_list();

    // Adds every device of the configuration file at `path`, or none: -1001 and the interface
    // unchanged on any failure. The file is read and parsed without the mutex; one that cannot
    // be opened or read counts as empty. Only a regular file of at most 64 MiB is read: anything
    // else (a FIFO, a device such as /dev/zero, a larger file) fails at once, logged.
    GenTL::Error load_from_file(std::string_view path);
    // The same from the file's text.
    GenTL::Error load_from_text(std::string_view text);
    // Writes every device to `path`, replacing the file only once the new text is complete
    // (`replace_file_contents`: -1010 on failure), or prints the devices (indented) when `path`
    // begins with "stdout". Texts that are not valid UTF-8 are written with U+FFFD in place of
    // their invalid bytes (logged), so the file loads back. Holds the mutex throughout.
    GenTL::Error store_json(std::string_view path);

private:
    // The description of a device of this interface; on a GEV interface the `gev_index`-th
    // address after the interface's own and the vendor prefix's AB:C0:00 plus `gev_index`.
    GenTL::Producer::DeviceInfo describe_device(device_setup const& setup, uint32_t gev_index) const;
    // Reads the devices of a configuration file; the JSON library's exceptions pass.
    GenTL::Error parse_device_list(std::string_view text, device_list& loaded) const;

    GenTL::Producer::InterfaceInfo const info_;
    mutable std::mutex mutex_;
    device_list devices_;
};

} // namespace VirtualCamera
