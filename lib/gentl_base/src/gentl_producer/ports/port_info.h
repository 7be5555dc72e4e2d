#pragma once

// The description of a port and the entries of its URL list.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace GenTL::Producer {

// The module a port belongs to, as PORT_INFO_MODULE names it.
enum class port_module_kind : uint8_t {
    TLSystem = 0,
    TLInterface = 1,
    TLDevice = 2,
    TLDataStream = 3,
    TLBuffer = 4,
    Device = 5,
};

struct PortInfo {
    std::string vendor;
    std::string model;
    std::string tl_type;
    std::string version;
    std::string port_name;
    port_module_kind module_kind = port_module_kind::TLSystem;
};

// One entry of a port's URL list. An entry made from a URL text alone carries the defaults.
struct PortUrlInfo {
    std::string url;
    int32_t schema_version_major = 1;
    int32_t schema_version_minor = 1;
    int32_t file_version_major = 1;
    int32_t file_version_minor = 0;
    int32_t file_version_subminor = 0;
    std::optional<int32_t> scheme; // 0 local, 1 web address, 2 file
    std::optional<std::array<uint8_t, 20>> sha1_hash;
    std::optional<uint64_t> register_address;
    std::optional<uint64_t> file_size;
    std::optional<std::string> file_name;

    PortUrlInfo() = default;
    explicit PortUrlInfo(std::string url_text) : url(std::move(url_text)) {}
};

// Register bases of the modules' register spaces, and the address of every module's document.
inline constexpr uint64_t system_register_base = 0xA120000;
inline constexpr uint64_t interface_register_base = 0xB120000;
inline constexpr uint64_t device_register_base = 0xC120000;
inline constexpr uint64_t remote_device_register_base = 0xD120000;
inline constexpr uint64_t data_stream_register_base = 0xE120000;
inline constexpr uint64_t genicam_document_address = 0xF0000000;

} // namespace GenTL::Producer
