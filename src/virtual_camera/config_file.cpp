// The configuration file of a virtual interface: its devices with their identity, feature
// values and user sets, as one JSON document {"Devices": [{"Device": {...}, "Properties": {...},
// "UserSet1": {...}, "UserSet2": {...}}, ...]}.
#include "virtual_camera/registered_interface.h"
#include "virtual_camera/replace_file.h"

#include "gentl_producer/default_logger.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace VirtualCamera {

namespace {

using nlohmann::json;

constexpr std::string_view load_failed = "Failed to load virtual interface config file.";
constexpr std::string_view store_failed = "Failed to store virtual interface config file.";

// The largest configuration file read; a larger one (or an endless one such as /dev/zero) fails
// the load.
constexpr std::size_t max_file_size = std::size_t{64} << 20;

GenTL::Error invalid_data_format(std::string_view reason, std::string_view failed = load_failed)
{
    GenTL::Debug::log_to_default(spdlog::level::err, "Invalid data format ({})", reason);
    return GenTL::Error(GenTL::GC_ERR_ERROR, failed);
}

// An optional text member of the identity: absent gives "", anything but a string fails.
std::string optional_text(json const& identity, char const* key)
{
    auto const it = identity.find(key);
    return it == identity.end() ? std::string() : it->get<std::string>();
}

// The content of a configuration file: its text (empty when it cannot be opened or read), or why
// it is refused.
struct file_content {
    std::string text;
    std::string refusal;
};

// Reads only what has an end: a regular file of at most `max_file_size` bytes. It is opened
// without blocking, so that a FIFO without a writer is refused at once instead of holding the
// caller (the transport layer opens it under the library's initialisation lock).
file_content read_file(std::string_view path)
{
    int const fd = ::open(std::string(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    file_content content;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        content.refusal = fmt::format("'{}' is not a regular file", path);
    } else {
        char buffer[65536];
        for (;;) {
            ssize_t const n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n < 0)
                    content.text.clear(); // unreadable: empty
                break;
            }
            if (content.text.size() + static_cast<std::size_t>(n) > max_file_size) {
                content.text.clear();
                content.refusal = fmt::format("'{}' is larger than {} bytes", path, max_file_size);
                break;
            }
            content.text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return content;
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
    auto const content = read_file(path);
    if (!content.refusal.empty())
        return invalid_data_format(content.refusal);
    return load_from_text(content.text);
}

GenTL::Error registered_interface::load_from_text(std::string_view text)
{
    device_list loaded;
    try {
        if (auto error = parse_device_list(text, loaded); error.failed())
            return error;
    } catch (json::exception const& e) {
        return invalid_data_format(e.what());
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
        int const indent = to_stdout ? 4 : -1;
        try {
            text = root.dump(indent);
        } catch (json::type_error const& e) {
            if (e.id != 316) // a text that is not valid UTF-8
                throw;
            // Kept loadable: every byte that is not UTF-8 becomes U+FFFD in the file.
            GenTL::Debug::log_to_default(spdlog::level::warn,
                "Texts that are not valid UTF-8 stored with U+FFFD in place of their invalid bytes ({})",
                e.what());
            text = root.dump(indent, ' ', false, json::error_handler_t::replace);
        }
    } catch (json::exception const& e) {
        return invalid_data_format(e.what(), store_failed);
    }
    if (to_stdout) {
        std::cout << text << std::flush;
        return {};
    }
    return replace_file_contents(path, text);
}

} // namespace VirtualCamera
