#pragma once

// The device module of one opened virtual camera: its registry entry, its one data stream and
// its remote device port, and the source of its remote-device events.

#include "virtual_camera/remote_device_port.h"
#include "virtual_camera/data_stream.h"

#include "virtual_camera/registered_device.h"

#include "gentl_producer/events/event.h"
#include "gentl_producer/modules/device_impl.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace VirtualCamera {

class Device final : public GenTL::Producer::DeviceImpl {
public:
    // Opened with the consumer's access flags: read-only access answers status 6 and its remote
    // port refuses every write.
    Device(std::shared_ptr<GenTL::Producer::IInterface> const& parent, std::shared_ptr<registered_device> const& entry,
        GenTL::DEVICE_ACCESS_FLAGS flags);
    ~Device() override;

    // Flags the entry lost (reset), stops frame generation and then reports the device lost, so
    // that no frame follows the error event. Not from the generator thread. A reset also reaches
    // a module opened on the entry since this one was closed.
    void set_device_lost();
    void set_device_reset();
    // Stops frame generation and reports the device lost without flagging the entry.
    void raise_device_lost();

    // Event 0xB444 with 24 little-endian bytes {0xB444, time stamp, frame id}, and the time stamp
    // and frame id as the record's numbers.
    void raise_test_event(uint64_t timestamp, uint64_t frame_id);
    // The event id without data or numbers.
    void raise_event(uint16_t id);
    // Queued on the registered remote-device event; dropped while none is registered.
    void notify_remote_device_event(uint64_t id, std::span<std::byte const> data, std::optional<uint64_t> first,
        std::optional<uint64_t> second);

    registered_device& record() noexcept { return *entry_; }
    DataStream& stream() noexcept { return stream_; }
    RemoteDevicePort& remote_port() noexcept { return port_; }

protected:
    std::shared_ptr<GenTL::Producer::IHandleTarget> CreateRemoteDevicePort() override;
    std::vector<std::string> EnumDataStreamIDs() override;
    GenTL::expected<std::shared_ptr<GenTL::Producer::IDataStream>> CreateDataStream(std::string const& id) override;

private:
    // Sets the entry's flag when one is given, stops the generator, then reports the loss. The
    // flag comes first: the stream starts no generator for a flagged entry, so a start racing
    // the stop cannot run on after it.
    void lose(std::atomic<bool>* flag);

    // Declared first, released last: the stream's generator reads the entry until it is joined.
    std::shared_ptr<registered_device> const entry_;
    DataStream stream_;
    RemoteDevicePort port_;
    event_ptr<GenTL::Producer::GenApiEvent> remote_event_;
};

} // namespace VirtualCamera
