#pragma once

// A remote node map built from the feature groups over a recording host: every call the
// callbacks make is logged as a line of text, so tests compare what a feature write did.

#include "virtual_camera/remote_features.h"

#include "genicam_parser/sfnc_reference.h"
#include "gentl_producer/genapi/interface_builder.h"
#include "gentl_producer/genapi/register_map.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <variant>
#include <string>
#include <vector>

namespace VirtualCamera::test {

// Answers like a stream and device would, and logs each call ("set_width 1000").
class RecordingHost final : public RemoteFeatureHost {
public:
    // Holds the values the setters below store. live() hands out a reference to it, so changes
    // made through that reference leave no log line.
    genicam_provided_properties record;
    int32_t user_set_default_value = 0;
    std::string path;
    float rate = 30.0F;
    bool trigger = false;
    bool chunk_frame_id = true;
    bool chunk_timestamp = true;
    uint64_t frame_id = 0;
    uint64_t now = 123456789;
    // The answer of the next stream setter that can fail (reset after each use).
    GenTL::Error setter_answer;

    // Empties the log as it returns it, so a second call yields only the lines added since the
    // first.
    std::vector<std::string> take_log()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(log_, {});
    }

    genicam_provided_properties& live() override { return record; }
    int32_t& user_set_default() override { return user_set_default_value; }
    std::string source_path() const override { return path; }
    float resulting_frame_rate() const override { return rate; }
    GenTL::Error acquisition_start() override { return logged("acquisition_start"); }
    void acquisition_stop() override { log("acquisition_stop"); }
    GenTL::Error set_width(uint32_t v) override { return stored(record.Width, v, "set_width {}"); }
    GenTL::Error set_height(uint32_t v) override { return stored(record.Height, v, "set_height {}"); }
    // Logged in hexadecimal with its prefix: a value of 16 gives "set_format 0x10".
    GenTL::Error set_format(uint32_t v) override { return stored(record.PixelFormat, v, "set_format {:#x}"); }
    GenTL::Error set_AcquisitionFrameRate(float v) override
    {
        return stored(record.AcquisitionFrameRate, v, "set_AcquisitionFrameRate {}");
    }
    GenTL::Error set_source_path(std::string_view v) override { return stored(path, std::string(v), "set_source_path {}"); }
    GenTL::Error is_chunk_enabled(uint32_t id, bool& enabled) const override
    {
        // Only ids 14 (timestamp) and 25 (frame id) are known; for another id the error returns
        // with `enabled` untouched.
        if (id != 14 && id != 25)
            return GenTL::Error(GenTL::GC_ERR_INVALID_PARAMETER);
        enabled = id == 14 ? chunk_timestamp : chunk_frame_id;
        return {};
    }
    GenTL::Error set_chunk_enabled(uint32_t id, bool enabled) override
    {
        // An unknown id is turned away before anything is logged, and setter_answer stays armed
        // for a later call.
        if (id != 14 && id != 25)
            return GenTL::Error(GenTL::GC_ERR_INVALID_PARAMETER);
        (id == 14 ? chunk_timestamp : chunk_frame_id) = enabled;
        return logged(fmt::format("set_chunk_enabled {} {}", id, enabled));
    }
    // Deliberately larger than 32 bits: the sum is 4301188096, and a path that cut it to 32 bits
    // would yield 6220800 instead.
    uint64_t payload_size() override { return 0x100000000ULL + 6220800; }
    bool trigger_mode() const override { return trigger; }
    void set_trigger_mode(bool on) override
    {
        trigger = on;
        log(fmt::format("set_trigger_mode {}", on));
    }
    void software_trigger() override { log("software_trigger"); }
    void update_frame_rate() override { log("update_frame_rate"); }
    uint64_t last_frame_id() const override { return frame_id; }
    uint64_t timestamp() const override { return now; }
    void reevaluate_ExposureTime() override { log("reevaluate_ExposureTime"); }
    void reevaluate_Gain() override { log("reevaluate_Gain"); }
    GenTL::Error exec_UserSetLoad() override { return logged("exec_UserSetLoad"); }
    GenTL::Error exec_UserSetSave() override { return logged("exec_UserSetSave"); }
    void set_device_reset() override { log("set_device_reset"); }
    void raise_test_event(uint64_t timestamp, uint64_t frame_id) override
    {
        log(fmt::format("raise_test_event {} {}", timestamp, frame_id));
    }
    void raise_event(uint16_t event_id) override { log(fmt::format("raise_event {:#x}", event_id)); }

private:
    // The lock covers log_ alone; the host's public fields have no protection against use from
    // several threads. Calls that return void come straight here and so leave setter_answer armed.
    void log(std::string line)
    {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(line));
    }
    // Spends setter_answer, so an armed error goes to whichever call through here or stored()
    // comes first, acquisition_start and the user set commands included.
    GenTL::Error logged(std::string line)
    {
        log(std::move(line));
        return std::exchange(setter_answer, {});
    }
    // Logs first and stores only on success. With an error in setter_answer, set_width(1000) logs
    // "set_width 1000", returns that error and keeps the old Width; a repeat of the call then
    // stores 1000.
    template <class Field, class Value>
    GenTL::Error stored(Field& field, Value value, fmt::format_string<Value&> format)
    {
        log(fmt::format(format, value));
        auto answer = std::exchange(setter_answer, {});
        if (answer.ok())
            field = static_cast<Field>(value);
        return answer;
    }

    std::mutex mutex_;
    std::vector<std::string> log_;
};

inline constexpr unsigned long long register_base = 0xD120000;
inline constexpr unsigned long long document_address = 0xF0000000;

// The groups in the port's order over a recording host, built into a register map.
struct RemoteNodeMap {
    // The initialiser list can use `map` because `map` is declared before `builder` and is
    // therefore already constructed; keep that order.
    explicit RemoteNodeMap(bool test_device)
        : builder(std::make_unique<GenTL::Producer::Util::GenApiInterfaceBuilder>(
              map, genicam_gen::sfnc::SFNC_Device_Reference_Version_2_6_0_Schema_1_1.text(), "Device",
              GenTL::Producer::Util::GenApiDocumentInfoBase{"VendorName", "ProducerName", ""}))
    {
        add_acquisition_elements(*builder, port);
        add_test_event(*builder, port);
        add_impl_properties(*builder, port);
        if (test_device)
            add_test_register_elements(*builder, port);
        // A failed build does not throw. Its text is kept in build_error, which is empty on
        // success, so a test has to look there before relying on the map.
        auto built = builder->build_and_register(document_address);
        build_error = built ? std::string() : std::string(built.error().text());
    }

    // The address the register map gave the register node `name`.
    unsigned long long address(const std::string& name) const
    {
        const genicam_gen::node_variant* node = builder->document().fetch_node_variant(name);
        if (node == nullptr)
            throw std::runtime_error("no node " + name);
        // The explicit return type gives std::visit the same result type for each alternative,
        // including those that only throw.
        return std::visit(
            [&](const auto& n) -> unsigned long long {
                // Has to be a compile-time branch, since node types not derived from register_base
                // need not have an Address member. Such nodes, and registers with an empty Address
                // list, end in the throw below.
                if constexpr (std::is_base_of_v<genicam_gen::register_base, std::decay_t<decltype(n)>>) {
                    if (!n.Address.empty())
                        return static_cast<unsigned long long>(n.Address.front());
                }
                throw std::runtime_error("no register address for " + name);
            },
            *node);
    }

    template <class T>
    GenTL::Error write(const std::string& name, T value) const
    {
        // The type of the argument sets the length: std::uint8_t{1} sends one byte, a plain 1
        // sends sizeof(int). Pass the type that matches the register's width.
        std::size_t length = sizeof value;
        return map.write(address(name), &value, length);
    }
    GenTL::Error write_bytes(const std::string& name, const void* bytes, std::size_t length) const
    {
        return map.write(address(name), bytes, length);
    }
    template <class T>
    GenTL::Error read(const std::string& name, T& value) const
    {
        std::size_t length = sizeof value;
        return map.read(address(name), &value, length);
    }
    // For reads expected to succeed: a failure becomes an exception carrying the name and error
    // code. Use read() where the error itself is under test.
    template <class T>
    T value(const std::string& name) const
    {
        T v{};
        auto e = read(name, v);
        if (e.failed())
            throw std::runtime_error(fmt::format("{}: {}", name, e.code()));
        return v;
    }
    const std::string& xml() const { return map.genicam_document_string(); }

    // Declared first so that it is destroyed last: async_command's callback and `port` both refer
    // to it.
    RecordingHost host;
    remote_port_values values;
    // Captures `this`, so the callback depends on this object staying at its address.
    AsyncCommand async_command{[this] { host.raise_event(async_command_done_event_id); }};
    remote_feature_context port{host, values, async_command};
    GenTL::Producer::Util::GenICamRegisterMap map{register_base};
    std::unique_ptr<GenTL::Producer::Util::GenApiInterfaceBuilder> builder;
    std::string build_error;
};

} // namespace VirtualCamera::test
