// The configuration file of a virtual interface: its devices with their identity, feature
// values and user sets, as one JSON document {"Devices": [{"Device": {...}, "Properties": {...},
// "UserSet1": {...}, "UserSet2": {...}}, ...]}.
#include "virtual_camera/registered_interface.h"
#include "virtual_camera/replace_file.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <fstream>
#include <iostream>
#include <sstream>

namespace VirtualCamera {

namespace {

using nlohmann::json;

constexpr std::string_view load_failed = "Failed to load virtual interface config file.";

GenTL::Error invalid_data_format(json::exception const& e)
{
    spdlog::error("Invalid data format ({})", e.what());
    return GenTL::Error(GenTL::GC_ERR_ERROR, load_failed);
}

// An optional text member of the identity: absent gives "", anything but a string fails.
std::string optional_text(json const& identity, char const* key)
{
    auto const it = identity.find(key);
    return it == identity.end() ? std::string() : it->get<std::string>();
}

// The whole content of a file; empty when it cannot be opened or read.
std::string read_file(std::string_view path)
{
    std::ifstream input{std::string(path), std::ios::binary};
    std::ostringstream text;
    if (input.is_open() && !(text << input.rdbuf()))
        return {};
    return std::move(text).str();
}

} // namespace

GenTL::Error registered_interface::parse_device_list(std::string_view text, device_list& loaded) const
{
    json root = json::parse(text, nullptr, true, false);
    auto& devices = root.at("Devices");
    if (!devices.is_array())
        return GenTL::Error(GenTL::GC_ERR_ERROR, "Failed to load virtual interface config file. Missing 'Devices' entry.");

    uint32_t gev_index = 0;
    for (auto& element : devices) {
        auto const& identity = element.at("Device");
        device_setup setup;
        setup.id = identity.at("Id").get<std::string>();
        setup.vendor = "Quellmark";
        setup.model_name = optional_text(identity, "ModelName");
        setup.serial_number = optional_text(identity, "SerialNumber");
        setup.user_defined_name = optional_text(identity, "UserDefinedName");
        if (setup.serial_number.empty())
            setup.serial_number = fmt::format("ser_{}", take_device_number());
        auto device = registered_device::create(describe_device(setup, gev_index++));
        if (auto error = device->load_prop_and_UserSets(element); error.failed())
            return error;
        loaded.push_back(std::move(device));
    }
    return {};
}

GenTL::Error registered_interface::load_from_file(std::string_view path)
{
    return load_from_text(read_file(path));
}

GenTL::Error registered_interface::load_from_text(std::string_view text)
{
    device_list loaded;
    try {
        if (auto error = parse_device_list(text, loaded); error.failed())
            return error;
    } catch (json::exception const& e) {
        return invalid_data_format(e);
    }
    add_device_list(loaded);
    return {};
}

GenTL::Error registered_interface::store_json(std::string_view path)
{
    std::scoped_lock lock(mutex_);
    std::string text;
    bool const to_stdout = path.starts_with("stdout");
    try {
        json root = {{"Devices", json::array()}};
        auto& list = root["Devices"];
        for (auto const& device : devices_) {
            json element = {{"Device",
                {{"Id", device->info.id}, {"ModelName", device->info.model},
                    {"SerialNumber", device->info.serial_number},
                    {"UserDefinedName", device->info.user_defined_name.value_or(std::string())}}}};
            device->store_prop_and_UserSets(element);
            list.push_back(std::move(element));
        }
        text = to_stdout ? root.dump(4) : root.dump();
    } catch (json::exception const& e) {
        return invalid_data_format(e);
    }
    if (to_stdout) {
        std::cout << text << std::flush;
        return {};
    }
    return replace_file_contents(path, text);
}

} // namespace VirtualCamera
