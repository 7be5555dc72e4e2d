#pragma once

#include "gentl_producer/events/event.h"
#include "gentl_producer/events/event_source.h"
#include "gentl_producer/modules/module_description.h"
#include "gentl_producer/module_interfaces.h"
#include "gentl_producer/ports/port_impl.h"
#include "gentl_producer/util/object_tracker.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace GenTL::Producer {

// The generic GenTL interface: keeps the device list of the last update, answers the interface
// and device info queries, opens each listed device at most once and owns the opened devices,
// raises the module event of a changed device list and serves its node map through its port
// ("InterfacePort"). A concrete producer supplies the enumeration and the device objects.
//
// One mutex guards the device list and the opened-device map; it is held for a whole update or
// opening, including EnumDevices and OpenDeviceImpl, which must not call back into the
// interface. Devices are let go only after that mutex is released, since closing a device may
// wait for its stream's frame thread. The node map's selector values are atomics.
//
// The parent system is held weakly: an interface may outlive its transport layer.
class InterfaceImpl : public IInterface,
                      public VirtualPortImpl,
                      public EventSourceImpl,
                      public std::enable_shared_from_this<InterfaceImpl>,
                      private Util::TrackedObject {
public:
    InterfaceImpl(std::shared_ptr<ISystem> const& parent, InterfaceInfo info);
    ~InterfaceImpl() override;

    // INTERFACE_INFO answers from a description (IFGetInfo and TLGetInterfaceInfo).
    static Error ReturnInfo(InterfaceInfo const& info, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
        void* pBuffer, size_t* piSize) noexcept;

    Error GetInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error GetNumDevices(uint32_t* piNumDevices) override;
    Error GetDeviceID(uint32_t iIndex, char* sID, size_t* piSize) override;
    Error UpdateDeviceList(bool* pbChanged, uint64_t iTimeout) override;
    Error GetDeviceInfo(char const* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
        size_t* piSize) override;
    Error OpenDevice(char const* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, void** phDevice) override;
    // -1006 once the transport layer is gone.
    Error GetParentTL(void** phSystem) override;
    std::string getId() const override;
    // Null once the transport layer is gone.
    std::shared_ptr<ISystem> parent() const override;
    // Drops the handles of every opened device, closes their open streams and releases them.
    void Close() override;
    // Drops the device's handle and forgets it; its open streams are closed while it is alive.
    Error close_device(IDevice& device) override;

    InterfaceInfo const& description() const noexcept { return info_; }

protected:
    virtual expected<std::vector<DeviceInfo>> EnumDevices(uint64_t timeout) = 0;
    virtual expected<std::shared_ptr<IDevice>> OpenDeviceImpl(DeviceInfo const& info, DEVICE_ACCESS_FLAGS flags) = 0;
    // Vendor, model and display name of the transport layer.
    Util::GenApiDocumentInfoBase get_GenApiDocumentInfo() const override;
    // The interface's node map; a derived interface that adds features calls this first.
    Error build_register_map(Util::GenApiInterfaceBuilder& builder) override;

    // Reports the event on the module event while it is registered; otherwise nothing happens.
    void notify_module_event(uint64_t event_id, std::span<std::byte const> data);
    // Module event 0x3001, its id as 16-bit data: the concrete producer's devices changed.
    void notify_device_list_changed();

    // A copy of the device-list entry at the node map's device selector, taken under the
    // interface mutex; empty when the selector is past the list's end.
    std::optional<DeviceInfo> get_current_GenICam_selected_DeviceInfo() const;
    // The version of the selected device; -1017 without text when none is selected.
    Error get_current_GenICam_selected_DeviceVersion(std::string& out) const;
    // A string getter answering `cmd` from a copy of the selected device's list entry.
    Util::char_getter_fn build_device_string_query(DEVICE_INFO_CMD cmd);

    // The access status of the selected device, found and answered under the interface mutex
    // (from the device itself while it is opened); -1017 "DeviceSelector >= iNumDevices" when
    // none is selected.
    Error selected_device_access_status(int32_t& status) const;

    // The open device of that id, shared, looked up under the interface mutex; null when none is
    // open. The caller may act on it after the mutex is released (for instance report it lost).
    std::shared_ptr<IDevice> find_open_device(std::string_view id) const;

private:
    // Answers `iInfoCmd` for a listed device; the access status of an opened device comes from
    // the device. The caller holds the interface mutex.
    Error answer_device_info(DeviceInfo const& entry, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
        void* pBuffer, size_t* piSize) const;

    InterfaceInfo const info_;
    std::weak_ptr<ISystem> parent_;
    mutable std::mutex mutex_;
    std::vector<DeviceInfo> device_list_;
    std::map<std::string, std::shared_ptr<IDevice>, std::less<>> opened_;
    event_ptr<GenApiEvent> module_event_{
        *this, EVENT_MODULE, [] { return std::make_shared<GenApiEvent>(EVENT_MODULE); }};
    std::atomic<uint32_t> device_selector_{0};
    std::atomic<uint32_t> gateway_selector_{0};
    std::atomic<uint32_t> subnet_selector_{0};
};

} // namespace GenTL::Producer
