#pragma once

// Interfaces of each kind for the registry and configuration-file tests.

#include "virtual_camera/registered_interface.h"

#include <charconv>
#include <memory>
#include <string>
#include <string_view>

namespace VirtualCamera::Testing {

inline constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

// A registered interface of that type text; a GEV one on the simulated network 10.0.e.x.
inline std::shared_ptr<registered_interface> make_interface(std::string tl_type, uint32_t e = 0)
{
    GenTL::Producer::InterfaceInfo info;
    info.id = "QRXVirt/" + tl_type + "0";
    info.display_name = "test interface";
    info.tl_type = tl_type;
    if (tl_type == "GEV") {
        info.gev.mac_address = simulated_mac_address(0xA0, 0x00, static_cast<uint8_t>(e));
        info.gev.default_ip_address = ip(10, 0, e, 2);
        info.gev.default_subnet_mask = ip(255, 255, 255, 0);
        info.gev.subnets = {{ip(10, 0, e, 2), ip(255, 255, 255, 0)}};
        info.gev.gateways = {ip(10, 0, e, 1)};
    }
    return registered_interface::create(std::move(info));
}

// The number at the end of a generated id or serial number ("QRXVirtualDevice/7", "ser_7").
inline uint64_t trailing_number(std::string_view text)
{
    auto const start = text.find_last_not_of("0123456789") + 1;
    uint64_t value = ~uint64_t{0};
    std::from_chars(text.data() + start, text.data() + text.size(), value);
    return value;
}

} // namespace VirtualCamera::Testing
