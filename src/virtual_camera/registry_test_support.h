#pragma once

// Interfaces of each kind and a captured log for the registry, configuration-file and export
// tests.

#include "virtual_camera/registered_interface.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <memory>
#include <sstream>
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

// The default logger writes into a string while this lives.
class CapturedLog {
public:
    CapturedLog() : previous_(spdlog::default_logger())
    {
        spdlog::set_default_logger(std::make_shared<spdlog::logger>(
            "captured", std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)));
    }
    ~CapturedLog() { spdlog::set_default_logger(previous_); }
    CapturedLog(CapturedLog const&) = delete;
    CapturedLog& operator=(CapturedLog const&) = delete;

    // What was logged since the last call.
    std::string take()
    {
        auto text = stream_.str();
        stream_.str({});
        return text;
    }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> previous_;
};

} // namespace VirtualCamera::Testing
