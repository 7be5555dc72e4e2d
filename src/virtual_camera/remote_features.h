#pragma once

// The feature groups of a virtual device's remote node map.
//
// The remote port builds its node map from four groups, in this order: acquisition, image
// format, chunks, trigger and frame source; the test event; camera control and user sets; and,
// on devices in test mode, the test catalogue. Each group describes its nodes to the port's
// builder and binds them to registers whose callbacks reach the device through a
// RemoteFeatureHost, which the port implements over its stream, its device and the device's
// record. The port's own values (those that live in the port, not in the record) are a
// remote_port_values the port owns, as is the thread of the slow test command (AsyncCommand).

#include "virtual_camera/device_properties.h"

#include "gentl_producer/error.h"
#include "gentl_producer/genapi/interface_builder.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace VirtualCamera {

// What the feature callbacks do to the device beyond reading and writing the live record.
// Every operation runs on the consumer thread that reads or writes the port.
class RemoteFeatureHost {
public:
    virtual ~RemoteFeatureHost() = default;

    // The record the bound registers read and write (numeric fields whole: load_relaxed,
    // store_relaxed; the source path only through source_path).
    virtual genicam_provided_properties& live() = 0;
    // The stored-set choice of the device's storage, read and written whole.
    virtual int32_t& user_set_default() = 0;
    virtual std::string source_path() const = 0;
    virtual float resulting_frame_rate() const = 0;

    // Acquisition: start succeeds without effect while the generator runs; stop never fails.
    virtual GenTL::Error acquisition_start() = 0;
    virtual void acquisition_stop() = 0;

    // Stream settings; each refuses what the stream refuses and stores nothing then.
    virtual GenTL::Error set_width(uint32_t width) = 0;
    virtual GenTL::Error set_height(uint32_t height) = 0;
    virtual GenTL::Error set_format(uint32_t pfnc) = 0;
    virtual GenTL::Error set_AcquisitionFrameRate(float rate) = 0;
    virtual GenTL::Error set_source_path(std::string_view path) = 0;
    // The flag of chunk `id` (14 time stamp, 25 frame id); -1009 for another id.
    virtual GenTL::Error is_chunk_enabled(uint32_t id, bool& enabled) const = 0;
    virtual GenTL::Error set_chunk_enabled(uint32_t id, bool enabled) = 0;
    virtual uint64_t payload_size() = 0;
    virtual bool trigger_mode() const = 0;
    virtual void set_trigger_mode(bool on) = 0;
    virtual void software_trigger() = 0;
    // Recomputes the resulting frame rate from the record.
    virtual void update_frame_rate() = 0;
    // The id of the stream's last frame (0 before the first).
    virtual uint64_t last_frame_id() const = 0;
    // Now, in the time base of the buffers' time stamps (nanoseconds).
    virtual uint64_t timestamp() const = 0;

    // The port's re-evaluations of the automatic exposure and gain limits.
    virtual void reevaluate_ExposureTime() = 0;
    virtual void reevaluate_Gain() = 0;
    // The user-set commands on the selected stored set.
    virtual GenTL::Error exec_UserSetLoad() = 0;
    virtual GenTL::Error exec_UserSetSave() = 0;

    // Device: flags the device reset (the generator stops, the device reports itself lost).
    virtual void set_device_reset() = 0;
    // Remote-device events: the test event {0xB444, time stamp, frame id} and a bare event id.
    virtual void raise_test_event(uint64_t timestamp, uint64_t frame_id) = 0;
    virtual void raise_event(uint16_t event_id) = 0;
};

// Feature values whose state lives in the port; a new port (a reopened device) starts from these.
struct remote_port_values {
    // Read by the node map through its pIsLocked links only; a 32-bit value seen unsigned.
    unsigned int TLParamsLocked = 0;
    unsigned int ChunkSelector = 14; // Timestamp
    unsigned int UserSetSelector = 0; // Default
    bool TestReadsFail = true;
    bool BoolA = false;
    long long TestCounter = 0; // changed whole (atomic_ref)

    // Up to 16 characters and a terminating zero; zeros after the text.
    std::array<char, 17> DeviceUserID{"Virtual Camera"};
    std::array<std::byte, 9> Register9{std::byte{0x01}, std::byte{0x23}, std::byte{0x45},
                                       std::byte{0x67}, std::byte{0x89}, std::byte{0xAB},
                                       std::byte{0xCD}, std::byte{0xEF}, std::byte{0x01}};
    // Guards DeviceUserID and Register9, which consumer threads may access at once.
    std::mutex bytes_mutex;

    // The polled test registers' numbers: the port's own generator, so that polling leaves the
    // host application's random sequence alone. 0 to RAND_MAX, as the C library's rand gives.
    long long next_random();

private:
    std::mutex random_mutex_;
    std::minstd_rand random_{std::random_device{}()};
};

// The slow test command: a start marks it busy, and `duration` later (a second on a device) a
// thread clears the mark and calls `on_done` (which raises the completion event). The thread
// belongs to this object and holds nothing of the device: stop() (and the destructor) ends the
// wait at once and joins it; a stopped command clears the mark and calls nothing.
class AsyncCommand {
public:
    // How a thread is made; the default makes a std::jthread. Replaceable for tests.
    using thread_maker = std::function<std::jthread(std::function<void(std::stop_token)>)>;

    static constexpr std::chrono::seconds device_duration{1};

    // The duration of the command of a device opened now: `device_duration`, unless a test
    // program sets another through the module's test build (test_hooks.h; a year at most).
    static std::chrono::nanoseconds duration_on_a_device() noexcept;

    explicit AsyncCommand(std::function<void()> on_done, thread_maker make_thread = {},
                          std::chrono::nanoseconds duration = device_duration);
    ~AsyncCommand();
    AsyncCommand(const AsyncCommand&) = delete;
    AsyncCommand& operator=(const AsyncCommand&) = delete;

    // -1022 "AsyncCommand is already started" while busy; -1020 when no thread can be made
    // (the mark is cleared again).
    GenTL::Error start();
    bool busy() const noexcept { return busy_.load(std::memory_order_acquire); }
    // Ends a waiting command without its completion and joins the thread; idempotent.
    void stop();

    std::chrono::nanoseconds duration() const noexcept { return duration_; }

private:
    void run(std::stop_token stop);

    std::function<void()> on_done_;
    thread_maker make_thread_;
    std::chrono::nanoseconds duration_;
    std::atomic<bool> busy_{false};
    std::mutex wait_mutex_;
    std::condition_variable_any wake_;
    std::mutex thread_mutex_; // guards thread_
    std::jthread thread_;
};

// Everything a feature group reaches: the port's host, its own values and its test command.
struct remote_feature_context {
    RemoteFeatureHost& host;
    remote_port_values& values;
    AsyncCommand& async_command;
};

// The four groups, each called once per node-map build, in this order (the later ones link to
// nodes of the first).
void add_acquisition_elements(GenTL::Producer::Util::GenApiInterfaceBuilder& builder,
                              remote_feature_context const& port);
void add_test_event(GenTL::Producer::Util::GenApiInterfaceBuilder& builder, remote_feature_context const& port);
void add_impl_properties(GenTL::Producer::Util::GenApiInterfaceBuilder& builder,
                         remote_feature_context const& port);
void add_test_register_elements(GenTL::Producer::Util::GenApiInterfaceBuilder& builder,
                                remote_feature_context const& port);

// Remote-device event ids: the test event and the completion of the slow test command.
inline constexpr uint64_t test_event_id = 0xB444;
inline constexpr uint64_t async_command_done_event_id = 0xC555;

} // namespace VirtualCamera
