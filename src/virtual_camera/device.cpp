#include "virtual_camera/device.h"

#include "virtual_camera/interface.h"

#include <array>

namespace VirtualCamera {

namespace {

std::string stream_id(GenTL::Producer::DeviceInfo const& info)
{
    return info.id + "/Stream0";
}

void put_little_endian(std::byte* out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::byte>(value >> (8 * i));
}

} // namespace

Device::Device(std::shared_ptr<GenTL::Producer::IInterface> const& parent,
    std::shared_ptr<registered_device> const& entry, GenTL::DEVICE_ACCESS_FLAGS flags)
    : DeviceImpl(parent, entry->info, flags), entry_(entry), stream_(*this, stream_id(entry->info), *entry),
      port_(*this, stream_, entry, flags == GenTL::DEVICE_ACCESS_READONLY),
      remote_event_(*this, GenTL::EVENT_REMOTE_DEVICE,
          [] { return std::make_shared<GenTL::Producer::GenApiEvent>(GenTL::EVENT_REMOTE_DEVICE); })
{
}

Device::~Device()
{
    // The slow test command's thread raises its event on this device: end it before the event
    // slot goes.
    port_.stop_async_command();
    // The generator may run with the stream not open (DevClose clears only open streams): stop
    // and join it before the port and the stream go, while the entry is still held.
    stream_.stop_generator();
}

std::shared_ptr<GenTL::Producer::IHandleTarget> Device::CreateRemoteDevicePort()
{
    return {shared_from_this(), static_cast<GenTL::Producer::IHandleTarget*>(&port_)};
}

std::vector<std::string> Device::EnumDataStreamIDs()
{
    return {stream_id(entry_->info)};
}

GenTL::expected<std::shared_ptr<GenTL::Producer::IDataStream>> Device::CreateDataStream(std::string const&)
{
    return std::shared_ptr<GenTL::Producer::IDataStream>(
        shared_from_this(), static_cast<GenTL::Producer::IDataStream*>(&stream_));
}

void Device::lose(std::atomic<bool>* flag)
{
    if (flag)
        flag->store(true);
    stream_.stop_generator();
    report_device_lost();
}

void Device::set_device_lost()
{
    lose(&entry_->lost);
}

void Device::set_device_reset()
{
    // The interface flags the entry under the mutex it checks the flag under when it opens a
    // device. Another thread may have closed this module while the command ran and opened the
    // device again before the flag: that module is told too, or it would refuse every write
    // without ever reporting its loss.
    std::shared_ptr<Device> reopened;
    if (auto iface = std::dynamic_pointer_cast<Interface>(parent()))
        reopened = iface->flag_device_reset(*entry_);
    lose(&entry_->reset);
    if (reopened && reopened.get() != this)
        reopened->lose(&entry_->reset);
}

void Device::raise_device_lost()
{
    lose(nullptr);
}

void Device::raise_test_event(uint64_t timestamp, uint64_t frame_id)
{
    std::array<std::byte, 24> data{};
    put_little_endian(data.data(), test_event_id);
    put_little_endian(data.data() + 8, timestamp);
    put_little_endian(data.data() + 16, frame_id);
    notify_remote_device_event(test_event_id, data, timestamp, frame_id);
}

void Device::raise_event(uint16_t id)
{
    notify_remote_device_event(id, {}, std::nullopt, std::nullopt);
}

void Device::notify_remote_device_event(
    uint64_t id, std::span<std::byte const> data, std::optional<uint64_t> first, std::optional<uint64_t> second)
{
    if (auto event = remote_event_.current())
        event->report_event(id, data, first, second);
}

} // namespace VirtualCamera
