/*
 * Answers queries about a transport layer from its description and tracks its interfaces in two
 * containers, each under its own mutex: the list from the last enumeration and a map of the opened
 * ones. UpdateInterfaceList has to fill the list first, since the queries and OpenInterface look
 * only there. Opening puts an interface into both the handle map and the opened map, and
 * close_interface or Close takes it out of both. The derived class supplies the enumeration and
 * the interface objects through two virtual calls.
 */
#include "gentl_producer/system_impl.h"

#include "gentl_producer/handle_map.h"
#include "gentl_producer/info_answers.h"

#include "gentl_base/shared_library.h"

#include <algorithm>
#include <filesystem>

namespace GenTL::Producer {

namespace {

// The base name, an at sign and the module's own path.
std::string system_id(TransportLayerInfo const& info)
{
    // With base name "acme" and a module at /opt/acme.cti this gives "acme@/opt/acme.cti". The
    // port id and TL_INFO_ID both come from here, so they agree.
    return info.base_name + "@" + GenTL::Util::SharedLibrary::this_module_path();
}

} // namespace

// Only a reference to the description is kept, so it must outlive the system.
SystemImpl::SystemImpl(TransportLayerInfo const& info)
    : VirtualPortImpl(system_id(info),
          PortInfo{info.vendor, info.model, info.tl_type, info.version, "TLPort", port_module_kind::TLSystem},
          genicam_gen::sfnc::SFNC_GenTLSystem_Reference_Version_1_2_0_Schema_1_1, system_register_base),
      Util::TrackedObject("SystemImpl"), info_(info)
{
}

SystemImpl::~SystemImpl()
{
    // The derived part is already gone, so this runs SystemImpl's own Close, while the mutex and
    // the map it needs still exist.
    Close();
}

// Static, so a description can be queried without a system. A new case must let no exception but
// bad_alloc escape, because noexcept would end the process.
Error SystemImpl::ReturnInfo(TransportLayerInfo const& info, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize) noexcept
{
    // The module's own file, asked anew each time.
    auto module_path = [] { return GenTL::Util::SharedLibrary::this_module_path(); };
    try {
        switch (iInfoCmd) {
        case TL_INFO_ID: return return_string(piType, pBuffer, piSize, system_id(info));
        case TL_INFO_VENDOR: return return_string(piType, pBuffer, piSize, info.vendor);
        case TL_INFO_MODEL: return return_string(piType, pBuffer, piSize, info.model);
        case TL_INFO_VERSION: return return_string(piType, pBuffer, piSize, info.version);
        case TL_INFO_TLTYPE: return return_string(piType, pBuffer, piSize, info.tl_type);
        case TL_INFO_NAME:
            return return_string(piType, pBuffer, piSize, std::filesystem::path(module_path()).filename().string());
        case TL_INFO_PATHNAME: return return_string(piType, pBuffer, piSize, module_path());
        case TL_INFO_DISPLAYNAME: return return_string(piType, pBuffer, piSize, info.display_name);
        case TL_INFO_CHAR_ENCODING: return return_int32(piType, pBuffer, piSize, TL_CHAR_ENCODING_UTF8);
        case TL_INFO_GENTL_VER_MAJOR: return return_uint32(piType, pBuffer, piSize, 1);
        case TL_INFO_GENTL_VER_MINOR: return return_uint32(piType, pBuffer, piSize, 5);
        default: return Error(GC_ERR_NOT_IMPLEMENTED);
        }
    } catch (std::bad_alloc const&) {
        return Error(GC_ERR_OUT_OF_MEMORY);
    }
}

Error SystemImpl::GetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return ReturnInfo(info_, iInfoCmd, piType, pBuffer, piSize);
}

Error SystemImpl::GetNumInterfaces(uint32_t* piNumIfaces)
{
    if (!piNumIfaces)
        return Error(GC_ERR_INVALID_PARAMETER, "piNumIfaces == nullptr");
    std::lock_guard lock(interface_list_mutex_);
    *piNumIfaces = static_cast<uint32_t>(interface_list_.size());
    return {};
}

Error SystemImpl::GetInterfaceID(uint32_t iIndex, char* sID, size_t* piSize)
{
    std::lock_guard lock(interface_list_mutex_);
    if (iIndex >= interface_list_.size())
        return Error(GC_ERR_INVALID_INDEX, "iIndex >= numIfaces");
    // Copied out under the lock, since an update could replace the entry being read.
    return return_string(sID, piSize, interface_list_[iIndex].id);
}

Error SystemImpl::GetInterfaceInfo(char const* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize)
{
    if (!sIfaceID)
        return Error(GC_ERR_INVALID_ID, "sIfaceID == nullptr");
    std::lock_guard lock(interface_list_mutex_);
    for (auto const& entry : interface_list_)
        if (entry.id == sIfaceID)
            return return_interface_info(entry, iInfoCmd, piType, pBuffer, piSize);
    return Error(GC_ERR_INVALID_ID, "Unknown sIfaceID");
}

Error SystemImpl::OpenInterface(char const* sIfaceID, void** phIface)
{
    if (!sIfaceID)
        return Error(GC_ERR_INVALID_ID, "sIfaceID == nullptr");
    if (!phIface)
        return Error(GC_ERR_INVALID_PARAMETER, "phInterface == nullptr");
    std::shared_ptr<IInterface> dropped; // a refused interface dies after the locks are released
    // Both locks last until the return: the entry stays in place, and two callers cannot both pass
    // the check for an opened interface. Neither OpenInterfaceImpl nor the first device update may
    // therefore call back into a method here that takes one of these mutexes.
    std::scoped_lock lock(interface_list_mutex_, opened_mutex_);
    auto entry = std::find_if(interface_list_.begin(), interface_list_.end(),
        [sIfaceID](InterfaceInfo const& e) { return e.id == sIfaceID; });
    if (entry == interface_list_.end())
        return Error(GC_ERR_INVALID_ID, "Unknown sIfaceID");
    if (opened_.count(entry->id) != 0)
        return Error(GC_ERR_RESOURCE_IN_USE, "Interface already opened");
    auto iface = OpenInterfaceImpl(*entry);
    if (!iface)
        return std::move(iface).error();
    // The device list is filled before the interface gets a handle. On failure there is no handle
    // and no map entry, and *phIface is untouched.
    if (auto updated = (*iface)->UpdateDeviceList(nullptr, 0); updated.failed()) {
        dropped = std::move(*iface);
        return updated;
    }
    *phIface = get_HandleMap().add(entry->id, *iface);
    opened_.emplace(entry->id, std::move(*iface));
    return {};
}

Error SystemImpl::UpdateInterfaceList(bool* pbChanged, uint64_t iTimeout)
{
    // Enumerates before locking, so a slow search does not hold up readers of the list. A failure
    // leaves the old list and *pbChanged as they were.
    auto found = EnumInterfacesImpl(iTimeout);
    if (!found)
        return std::move(found).error();
    std::vector<InterfaceInfo> previous; // released after the lock
    std::lock_guard lock(interface_list_mutex_);
    // Order counts: the same interfaces listed as B, A after A, B are a change. A first
    // enumeration that finds none is not, as both lists are empty.
    bool const changed = *found != interface_list_;
    if (changed) {
        // Only the list is replaced; an opened interface that has vanished from it stays open.
        previous = std::move(interface_list_);
        interface_list_ = std::move(*found);
    }
    if (pbChanged)
        *pbChanged = changed;
    return {};
}

Error SystemImpl::close_interface(IInterface& iface)
{
    get_HandleMap().close_handle(&iface);
    auto const id = iface.getId();
    std::shared_ptr<IInterface> released; // the interface may die here, after the lock
    std::lock_guard lock(opened_mutex_);
    // The interface's own id must equal the list id it was opened under, or the map keeps it. An
    // id not found still returns success.
    if (auto it = opened_.find(id); it != opened_.end()) {
        released = std::move(it->second);
        opened_.erase(it);
    }
    return {};
}

Error SystemImpl::Close()
{
    std::map<std::string, std::shared_ptr<IInterface>> released; // destroyed after the lock
    {
        std::lock_guard lock(opened_mutex_);
        for (auto const& [id, iface] : opened_)
            get_HandleMap().close_handle(iface.get());
        // Leaves the map empty, so a second Close, such as the destructor's, finds nothing to do.
        released.swap(opened_);
    }
    return {};
}

producer_static_info SystemImpl::get_producer_static_info() const
{
    return {info_.tl_type, info_.version, info_.vendor, info_.model, info_.display_name};
}

void SystemImpl::notify_module_event(uint64_t event_id, std::span<std::byte const> data)
{
    if (auto event = module_event_.current())
        event->report_event(event_id, data);
}

void SystemImpl::notify_interface_list_changed()
{
    // Sent as two bytes in the host's order: 01 40 on a little-endian machine.
    uint16_t const id = 0x4001;
    notify_module_event(id, std::as_bytes(std::span(&id, 1)));
}

Util::GenApiDocumentInfoBase SystemImpl::get_GenApiDocumentInfo() const
{
    return {info_.vendor, info_.model, info_.display_name};
}

std::shared_ptr<IInterface> SystemImpl::find_opened_interface(std::string const& id) const
{
    std::lock_guard lock(opened_mutex_);
    auto it = opened_.find(id);
    // The shared pointer is copied under the lock, so the interface survives a close that follows
    // at once.
    return it != opened_.end() ? it->second : nullptr;
}

} // namespace GenTL::Producer
