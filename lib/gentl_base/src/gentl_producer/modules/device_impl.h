#pragma once

#include "gentl_producer/events/event.h"
#include "gentl_producer/events/event_source.h"
#include "gentl_producer/modules/module_description.h"
#include "gentl_producer/module_interfaces.h"
#include "gentl_producer/ports/port_impl.h"
#include "gentl_producer/util/object_tracker.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace GenTL::Producer {

// -10000 "Device lost": the answer of every info command once the device is lost and the error
// event it raises; a producer answers with it wherever it refuses a lost device.
Error device_lost_error();

// The generic GenTL device: answers the device info queries from its description, hands out the
// remote device port, lists, opens and closes its data streams, reports errors and its loss
// through its error event and serves its node map through its port ("DevicePort"). A concrete
// producer supplies the remote port, the stream ids and the streams; the objects it hands out
// share the device's ownership.
//
// One mutex guards the open-stream map and the remote port reference; it is held while a stream
// or the remote port is created (the creators must not call back into the device), never while
// a stream is cleared. The parent interface is held weakly.
class DeviceImpl : public IDevice,
                   public VirtualPortImpl,
                   public EventSourceImpl,
                   public std::enable_shared_from_this<DeviceImpl>,
                   private Util::TrackedObject {
public:
    DeviceImpl(std::shared_ptr<IInterface> const& parent, DeviceInfo const& info, DEVICE_ACCESS_FLAGS flags);
    ~DeviceImpl() override;

    // DEVICE_INFO answers from a description.
    static Error GetInfo_from_DeviceInfo(DeviceInfo const& info, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
        void* pBuffer, size_t* piSize) noexcept;

    Error GetPort(void** phRemoteDevice) override;
    Error GetNumDataStreams(uint32_t* piNumDataStreams) override;
    Error GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize) override;
    Error OpenDataStream(char const* sDataStreamID, void** phDataStream) override;
    // Every command fails with -10000 "Device lost" once the device is lost.
    Error GetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    // -1006 once the interface is gone.
    Error GetParentIF(void** phIface) override;
    std::string getId() const override;
    // Null once the interface is gone.
    std::shared_ptr<IInterface> parent() const override;
    // Drops the stream's handle, clears it and forgets it.
    Error close_ds(IDataStream& stream) override;

    // Closes every stream that is still open; the interface calls it when it lets the device go.
    void close_open_streams();

    DeviceInfo const& description() const noexcept { return info_; }
    bool is_lost() const noexcept { return lost_.load(); }

protected:
    // The remote device port; it must keep the device alive while it is held.
    virtual std::shared_ptr<IHandleTarget> CreateRemoteDevicePort() = 0;
    virtual std::vector<std::string> EnumDataStreamIDs() = 0;
    // Called at most once per id while that stream is open.
    virtual expected<std::shared_ptr<IDataStream>> CreateDataStream(std::string const& id) = 0;
    // The user-defined name of the description; -1003 without one.
    virtual expected<std::string> get_DeviceUserID();
    // Vendor, model and display name of the description.
    Util::GenApiDocumentInfoBase get_GenApiDocumentInfo() const override;
    // The device's node map.
    Error build_register_map(Util::GenApiInterfaceBuilder& builder) override;

    // Reports the error on the error event while it is registered (its standard text when it
    // has none of its own).
    void report_device_error(Error const& error);
    // Marks the device lost; the first report raises one error event -10000 "Device lost".
    void report_device_lost();
    // Reports the event on the module event while it is registered.
    void notify_module_event(uint64_t event_id, std::span<std::byte const> data);

private:
    std::weak_ptr<IInterface> parent_;
    DeviceInfo const info_;
    mutable std::mutex mutex_;
    std::weak_ptr<IHandleTarget> remote_port_;
    std::map<std::string, std::weak_ptr<IDataStream>> open_streams_;
    event_ptr<ErrorEvent> error_event_{*this, EVENT_ERROR, [] { return std::make_shared<ErrorEvent>(); }};
    event_ptr<GenApiEvent> module_event_{
        *this, EVENT_MODULE, [] { return std::make_shared<GenApiEvent>(EVENT_MODULE); }};
    std::atomic<bool> lost_{false};
    DEVICE_ACCESS_FLAGS const flags_;
};

} // namespace GenTL::Producer
