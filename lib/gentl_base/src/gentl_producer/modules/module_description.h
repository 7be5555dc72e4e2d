#pragma once

// Plain records in which the concrete producer describes the interfaces and devices it offers.
// The generic modules keep them in their lists, compare them to detect changes and answer info
// queries from them.

#include "gentl_producer/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace GenTL::Producer {

// One subnet of a GigE Vision interface.
struct GEVSubnet {
    uint32_t ip_address = 0;
    uint32_t subnet_mask = 0;
    bool operator==(GEVSubnet const&) const = default;
};

// The GigE Vision part of an interface description; all zero and empty for other interfaces.
struct GEVInterfaceInfo {
    uint64_t mac_address = 0;
    uint32_t default_ip_address = 0;
    uint32_t default_subnet_mask = 0;
    uint32_t default_gateway = 0;
    std::vector<uint32_t> gateways;
    std::vector<GEVSubnet> subnets;
    bool operator==(GEVInterfaceInfo const&) const = default;
};

// Description of one interface. The id is also the interface port's id and its handle name.
struct InterfaceInfo {
    std::string id;
    std::string display_name;
    std::string tl_type; // "GEV", "U3V", "Custom", ...
    GEVInterfaceInfo gev;
    bool operator==(InterfaceInfo const&) const = default;
};

// Carried by every device description; nothing in this producer fills it.
struct UVCDeviceInfo {
    std::string device_path;
    std::string unique_id;
    bool operator==(UVCDeviceInfo const&) const = default;
};

// Description of one device. An absent optional text differs from a present empty one.
struct DeviceInfo {
    std::string id; // the key of the device list and the device handle's name
    std::string model;
    std::string vendor;
    std::string tl_type;
    uint32_t tl_version_major = 0;
    uint32_t tl_version_minor = 0;
    std::string display_name;
    std::string serial_number; // empty: none
    std::string version;       // empty: none
    std::optional<std::string> user_defined_name;
    std::optional<std::string> manufacturer_info;
    std::optional<std::string> family_name;
    int32_t access_status = 0; // DEVICE_ACCESS_STATUS before opening
    uint32_t gev_ip_address = 0;
    uint32_t gev_subnet_mask = 0;
    uint32_t gev_gateway = 0;
    uint64_t gev_mac_address = 0;
    UVCDeviceInfo uvc;
    uint32_t reserved_1 = 0;
    uint32_t reserved_2 = 0;
    uint32_t reserved_3 = 0;
    bool operator==(DeviceInfo const&) const = default;
};

// INTERFACE_INFO_ID, _DISPLAYNAME and _TLTYPE from a description; -1003 for other commands.
Error return_interface_info(InterfaceInfo const& info, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize) noexcept;

// The DEVICE_INFO answers from a description; -1003 for other commands and for an absent
// user-defined name, -1014 for an empty serial number or version.
Error return_device_info(DeviceInfo const& info, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
    size_t* piSize) noexcept;

} // namespace GenTL::Producer
