#pragma once

#include "gentl_producer/error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace GenTL {

// Number of a transport-layer type text ("Custom" 2, "GEV" 3, ...); 0 for any other text.
int32_t to_TLType(std::string_view type) noexcept;

} // namespace GenTL

namespace GenTL::Producer {

// Static description of the producer, filled by the concrete producer.
struct TransportLayerInfo {
    std::string base_name; // start of the transport-layer id: "<base_name>@<module path>"
    std::string vendor;
    std::string model;
    std::string version;
    std::string tl_type;
    std::string display_name;
};

struct GEVSubnet {
    uint32_t ip_address = 0;
    uint32_t subnet_mask = 0;
    bool operator==(GEVSubnet const&) const = default;
};

struct GEVInterfaceInfo {
    uint64_t mac_address = 0;
    uint32_t default_ip_address = 0;
    uint32_t default_subnet_mask = 0;
    uint32_t default_gateway = 0;
    std::vector<uint32_t> gateways;
    std::vector<GEVSubnet> subnets;
    bool operator==(GEVInterfaceInfo const&) const = default;
};

// Description of one interface as the concrete producer enumerates it.
struct InterfaceInfo {
    std::string id;
    std::string display_name;
    std::string tl_type;
    GEVInterfaceInfo gev;
    bool operator==(InterfaceInfo const&) const = default;
};

// INTERFACE_INFO_ID, _DISPLAYNAME and _TLTYPE from a description; -1003 for other commands.
Error return_interface_info(InterfaceInfo const& info, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize) noexcept;

} // namespace GenTL::Producer
