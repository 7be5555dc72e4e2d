/*
 * Answers interface and device queries from a list that only UpdateDeviceList replaces, and tracks
 * opened devices in a separate map keyed by id. The list starts empty, so a client must update it
 * before it can open anything. Opening asks the derived class for the device, registers a handle,
 * then records the device in the map; closing drops the handle first, then the map entry, and
 * clears the streams outside the mutex. List and map are independent: a device that leaves the
 * list stays open until it is closed. The node map's getters use the entry at device_selector_,
 * bounds-checked under the same mutex.
 */
#include "gentl_producer/modules/interface_impl.h"

#include "gentl_producer/handle_map.h"
#include "gentl_producer/info_answers.h"
#include "gentl_producer/modules/device_impl.h"

#include <algorithm>

namespace GenTL::Producer {

namespace {

// Closes the open streams of devices the interface no longer holds, then lets them go.
void release_devices(std::vector<std::shared_ptr<IDevice>>& devices)
{
    for (auto const& device : devices)
        if (auto* impl = dynamic_cast<DeviceImpl*>(device.get()))
            impl->close_open_streams();
    devices.clear();
}

} // namespace

// Bases are initialized before members, so info.id is read while info is still intact; the move
// into info_ comes later.
InterfaceImpl::InterfaceImpl(std::shared_ptr<ISystem> const& parent, InterfaceInfo info)
    : VirtualPortImpl(info.id, producer_port_info(parent.get(), "InterfacePort", port_module_kind::TLInterface),
          genicam_gen::sfnc::SFNC_GenTLInterface_Reference_Version_1_2_0_Schema_1_1, interface_register_base),
      Util::TrackedObject("InterfaceImpl"), info_(std::move(info)), parent_(parent)
{
}

InterfaceImpl::~InterfaceImpl()
{
    // Virtual dispatch no longer reaches a derived class here, so this runs InterfaceImpl::Close.
    // After an earlier Close the map is empty and the call does nothing.
    Close();
}

Error InterfaceImpl::ReturnInfo(InterfaceInfo const& info, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize) noexcept
{
    return return_interface_info(info, iInfoCmd, piType, pBuffer, piSize);
}

Error InterfaceImpl::GetInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    // No lock is needed because info_ is const.
    return ReturnInfo(info_, iInfoCmd, piType, pBuffer, piSize);
}

Error InterfaceImpl::GetNumDevices(uint32_t* piNumDevices)
{
    if (!piNumDevices)
        return Error(GC_ERR_INVALID_PARAMETER, "piNumDevices == nullptr");
    std::lock_guard lock(mutex_);
    *piNumDevices = static_cast<uint32_t>(device_list_.size());
    return {};
}

Error InterfaceImpl::GetDeviceID(uint32_t iIndex, char* sID, size_t* piSize)
{
    std::lock_guard lock(mutex_);
    if (iIndex >= device_list_.size())
        return Error(GC_ERR_INVALID_INDEX, "iIndex >= numDevices");
    return return_string(sID, piSize, device_list_[iIndex].id);
}

Error InterfaceImpl::UpdateDeviceList(bool* pbChanged, uint64_t iTimeout)
{
    // Locals are destroyed in reverse order, so declaring this before the lock lets the old
    // entries go after the unlock.
    std::vector<DeviceInfo> previous; // released after the lock
    std::lock_guard lock(mutex_);
    auto found = EnumDevices(iTimeout);
    if (!found)
        return std::move(found).error();
    // The vectors are compared element by element, so the same devices in another order count as a
    // change.
    bool const changed = *found != device_list_;
    if (changed) {
        previous = std::move(device_list_);
        device_list_ = std::move(*found);
    }
    // Written only after a successful enumeration. Null is accepted, which the DeviceUpdateList
    // command relies on.
    if (pbChanged)
        *pbChanged = changed;
    return {};
}

Error InterfaceImpl::GetDeviceInfo(char const* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize)
{
    if (!sDeviceID)
        return Error(GC_ERR_INVALID_ID, "sDeviceID == nullptr");
    std::lock_guard lock(mutex_);
    auto const entry = std::find_if(device_list_.begin(), device_list_.end(),
        [sDeviceID](DeviceInfo const& e) { return e.id == sDeviceID; });
    if (entry == device_list_.end())
        return Error(GC_ERR_INVALID_ID, "Unknown sDeviceID");
    return answer_device_info(*entry, iInfoCmd, piType, pBuffer, piSize);
}

Error InterfaceImpl::answer_device_info(DeviceInfo const& entry, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize) const
{
    // An opened device is asked for its own status while the interface mutex is held. That mutex
    // is not recursive, so the device's GetInfo must not call a locking method of this interface.
    if (iInfoCmd == DEVICE_INFO_ACCESS_STATUS)
        if (auto it = opened_.find(entry.id); it != opened_.end() && it->second)
            return it->second->GetInfo(iInfoCmd, piType, pBuffer, piSize);
    return return_device_info(entry, iInfoCmd, piType, pBuffer, piSize);
}

Error InterfaceImpl::OpenDevice(char const* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, void** phDevice)
{
    if (!sDeviceID)
        return Error(GC_ERR_INVALID_ID, "sDeviceID == nullptr");
    if (!phDevice)
        return Error(GC_ERR_INVALID_PARAMETER, "phDevice == nullptr");
    std::shared_ptr<IDevice> replaced; // released after the lock
    std::lock_guard lock(mutex_);
    // The iterator stays valid through OpenDeviceImpl because the list cannot be replaced while
    // the lock is held.
    auto const entry = std::find_if(device_list_.begin(), device_list_.end(),
        [sDeviceID](DeviceInfo const& e) { return e.id == sDeviceID; });
    if (entry == device_list_.end())
        return Error(GC_ERR_INVALID_ID, "Unknown sDeviceID");
    auto const opened = opened_.find(entry->id);
    if (opened != opened_.end() && opened->second)
        return Error(GC_ERR_RESOURCE_IN_USE, "Device already opened");
    // A refusal returns before the handle map, opened_ or *phDevice is touched, so the same id can
    // be tried again.
    auto device = OpenDeviceImpl(*entry, iOpenFlags);
    if (!device)
        return std::move(device).error();
    *phDevice = get_HandleMap().add(entry->id, *device);
    replaced = std::exchange(opened_[entry->id], std::move(*device));
    return {};
}

Error InterfaceImpl::GetParentTL(void** phSystem)
{
    if (!phSystem)
        return Error(GC_ERR_INVALID_PARAMETER, "phSystem == nullptr");
    auto system = parent();
    // The strong reference lasts only for this call, so the pointer handed out does not keep the
    // system alive.
    if (!system)
        return Error(GC_ERR_INVALID_HANDLE, "hTL is invalid");
    *phSystem = static_cast<IHandleTarget*>(system.get());
    return {};
}

std::string InterfaceImpl::getId() const
{
    return info_.id;
}

std::shared_ptr<ISystem> InterfaceImpl::parent() const
{
    return parent_.lock();
}

void InterfaceImpl::Close()
{
    std::vector<std::shared_ptr<IDevice>> released;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, device] : opened_) {
            if (!device)
                continue;
            // The handle goes first, while the device is certainly alive, so no new lookup can
            // find a device that is about to be released.
            get_HandleMap().close_handle(device.get());
            released.push_back(std::move(device));
        }
        opened_.clear();
    }
    release_devices(released);
}

Error InterfaceImpl::close_device(IDevice& device)
{
    get_HandleMap().close_handle(&device);
    auto const id = device.getId();
    std::shared_ptr<IDevice> released; // let go after its streams are closed
    {
        std::lock_guard lock(mutex_);
        // The pointer is compared as well as the id: if the id has been opened again as another
        // object, closing the old one leaves the new entry in place.
        if (auto it = opened_.find(id); it != opened_.end() && it->second.get() == &device) {
            released = std::move(it->second);
            opened_.erase(it);
        }
    }
    // The caller holds the device, so it is alive while its streams are cleared.
    if (auto* impl = dynamic_cast<DeviceImpl*>(&device))
        impl->close_open_streams();
    return {};
}

Util::GenApiDocumentInfoBase InterfaceImpl::get_GenApiDocumentInfo() const
{
    if (auto system = parent()) {
        auto const producer = system->get_producer_static_info();
        return {std::string(producer.vendor), std::string(producer.model), std::string(producer.display_name)};
    }
    // Without a transport layer the names come from the interface's own port description, and the
    // display name is empty.
    return {port_info().vendor, port_info().model, {}};
}

void InterfaceImpl::notify_module_event(uint64_t event_id, std::span<std::byte const> data)
{
    if (auto event = module_event_.current())
        event->report_event(event_id, data);
}

void InterfaceImpl::notify_device_list_changed()
{
    uint16_t const id = 0x3001;
    // The span covers the two bytes of a local in host byte order, so whatever keeps the data past
    // this call must copy it.
    notify_module_event(id, std::as_bytes(std::span(&id, 1)));
}

std::optional<DeviceInfo> InterfaceImpl::get_current_GenICam_selected_DeviceInfo() const
{
    std::lock_guard lock(mutex_);
    auto const selected = device_selector_.load();
    // An update does not reset the selector. With index 1 and a list shrunk to one entry, 1 >= 1
    // holds and nothing is selected.
    if (selected >= device_list_.size())
        return std::nullopt;
    return device_list_[selected];
}

Error InterfaceImpl::get_current_GenICam_selected_DeviceVersion(std::string& out) const
{
    std::lock_guard lock(mutex_);
    auto const selected = device_selector_.load();
    if (selected >= device_list_.size())
        return Error(GC_ERR_INVALID_INDEX);
    out = device_list_[selected].version;
    return {};
}

Error InterfaceImpl::selected_device_access_status(int32_t& status) const
{
    std::lock_guard lock(mutex_);
    auto const selected = device_selector_.load();
    if (selected >= device_list_.size())
        return Error(GC_ERR_INVALID_INDEX, "DeviceSelector >= iNumDevices");
    INFO_DATATYPE type{};
    size_t size = sizeof status;
    // The mutex is already held, so this calls answer_device_info directly; GetDeviceInfo would
    // lock it a second time.
    return answer_device_info(device_list_[selected], DEVICE_INFO_ACCESS_STATUS, &type, &status, &size);
}

std::shared_ptr<IDevice> InterfaceImpl::find_open_device(std::string_view id) const
{
    std::lock_guard lock(mutex_);
    if (auto it = opened_.find(id); it != opened_.end())
        return it->second;
    return nullptr;
}

Util::char_getter_fn InterfaceImpl::build_device_string_query(DEVICE_INFO_CMD cmd)
{
    // Answered from a copy of the selected entry: a list update between finding the device and
    // answering must not turn the read into "Unknown sDeviceID".
    return [this, cmd](char* buffer, std::size_t length) -> Error {
        auto const selected = get_current_GenICam_selected_DeviceInfo();
        if (!selected)
            return Error(GC_ERR_INVALID_INDEX, "DeviceSelector >= iNumDevices");
        INFO_DATATYPE type{};
        size_t size = length;
        // This bypasses answer_device_info, so an access status read through it would be the
        // listed value even for an opened device.
        return return_device_info(*selected, cmd, &type, buffer, &size);
    };
}

} // namespace GenTL::Producer
