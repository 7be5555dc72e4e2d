/*
 * Implements the generic part of an open device, leaving the remote port, the stream IDs and the
 * streams to virtual creators. Opening a stream checks its ID, creates it, registers a handle and
 * notes it in open_streams_; close_ds undoes this. The device refers to its parent, remote port
 * and streams weakly, so each use has to lock the reference and cope with null. Errors and the
 * loss of the device go out through events, and loss also blocks GetInfo.
 */
#include "gentl_producer/modules/device_impl.h"

#include "gentl_producer/handle_map.h"
#include "gentl_producer/info_answers.h"

#include <algorithm>

namespace GenTL::Producer {

namespace {

PortInfo device_port_info(std::shared_ptr<IInterface> const& parent, DeviceInfo const& info)
{
    PortInfo port{info.vendor, info.model, {}, {}, "DevicePort", port_module_kind::TLDevice};
    // Without a parent, or once its system is gone, the type and version stay empty and the rest
    // of the description still holds.
    if (parent)
        if (auto system = parent->parent()) {
            // The local system pointer keeps the system alive while these views into its texts are
            // read.
            auto const producer = system->get_producer_static_info();
            port.tl_type = producer.tl_type;
            port.version = producer.version;
        }
    return port;
}

} // namespace

Error device_lost_error()
{
    return Error(GC_ERR_CUSTOM_ID, "Device lost");
}

// The port base is built before info_ exists, so it has to be fed from the parameter info and not
// from the member.
DeviceImpl::DeviceImpl(std::shared_ptr<IInterface> const& parent, DeviceInfo const& info, DEVICE_ACCESS_FLAGS flags)
    : VirtualPortImpl(info.id, device_port_info(parent, info),
          genicam_gen::sfnc::SFNC_GenTLDevice_Reference_Version_1_2_0_Schema_1_1, device_register_base),
      Util::TrackedObject("DeviceImpl"), parent_(parent), info_(info), flags_(flags)
{
}

// The derived part is already destroyed here, so virtual calls such as close_ds resolve to the
// DeviceImpl versions, and the pure creators must not be called.
DeviceImpl::~DeviceImpl()
{
    // Streams embedded in a derived device share its ownership and cannot be reached from here;
    // the interface closes them while the device is still alive (close_open_streams). Streams
    // with a life of their own that are still open are closed now.
    close_open_streams();
    if (auto port = remote_port_.lock())
        get_HandleMap().close_handle(port.get());
}

Error DeviceImpl::GetInfo_from_DeviceInfo(DeviceInfo const& info, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize) noexcept
{
    return return_device_info(info, iInfoCmd, piType, pBuffer, piSize);
}

Error DeviceImpl::GetPort(void** phRemoteDevice)
{
    if (!phRemoteDevice)
        return Error(GC_ERR_INVALID_PARAMETER, "ppRemoteDevice == nullptr");
    std::shared_ptr<IHandleTarget> port;
    {
        // Lookup and creation share one lock, so two simultaneous calls get the same port instead
        // of creating two.
        std::lock_guard lock(mutex_);
        port = remote_port_.lock();
        if (!port) {
            port = CreateRemoteDevicePort();
            if (!port)
                return Error(GC_ERR_ERROR, "No remote device port");
            // Kept weakly: when the last owner lets the port go, the next call finds null and
            // creates a new one.
            remote_port_ = port;
            get_HandleMap().add(info_.id + "_remotePortId", port, handle_types::remote_port);
        }
        *phRemoteDevice = port.get();
    }
    return {};
}

// The IDs are listed afresh on each call and without the mutex here and in GetDataStreamID, but
// with it in OpenDataStream, so EnumDataStreamIDs must cope with calls from several threads.
Error DeviceImpl::GetNumDataStreams(uint32_t* piNumDataStreams)
{
    if (!piNumDataStreams)
        return Error(GC_ERR_INVALID_PARAMETER, "piNumDataStreams == nullptr");
    *piNumDataStreams = static_cast<uint32_t>(EnumDataStreamIDs().size());
    return {};
}

Error DeviceImpl::GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize)
{
    auto const ids = EnumDataStreamIDs();
    // With one stream, index 0 passes and index 1 is refused; an empty list refuses every index.
    if (iIndex >= ids.size())
        return Error(GC_ERR_INVALID_INDEX, "iIndex >= numDataStreams");
    return return_string(sDataStreamID, piSize, ids[iIndex]);
}

Error DeviceImpl::OpenDataStream(char const* sDataStreamID, void** phDataStream)
{
    // The whole open, checks included, runs under the device mutex, so that it sees one state of
    // the stream list and the open-stream map.
    std::lock_guard lock(mutex_);
    if (!phDataStream)
        return Error(GC_ERR_INVALID_PARAMETER, "phDataStream == nullptr");
    // Has to come before the std::string below, which must not be constructed from a null pointer.
    if (!sDataStreamID)
        return Error(GC_ERR_INVALID_ID, "Unknown sDataStreamID");
    std::string const id = sDataStreamID;
    auto const ids = EnumDataStreamIDs();
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        return Error(GC_ERR_INVALID_ID, "Unknown sDataStreamID");
    // An entry whose stream has died without being closed no longer counts as open.
    if (auto it = open_streams_.find(id); it != open_streams_.end() && !it->second.expired())
        return Error(GC_ERR_RESOURCE_IN_USE);
    auto created = CreateDataStream(id);
    // On failure neither the handle map nor open_streams_ has been touched, so the same ID can be
    // tried again.
    if (!created)
        return std::move(created).error();
    std::shared_ptr<IDataStream> stream = std::move(*created);
    *phDataStream = get_HandleMap().add(id, stream);
    // Replaces an expired entry for this ID if there is one. The weak reference does not keep the
    // stream alive.
    open_streams_[id] = stream;
    return {};
}

// The caller must hold a share of the stream, since it is still used after its handle is dropped.
// Clearing runs outside the mutex, and until the entry is erased a reopen of the same ID is
// answered with GC_ERR_RESOURCE_IN_USE.
Error DeviceImpl::close_ds(IDataStream& stream)
{
    get_HandleMap().close_handle(&stream);
    stream.clear();
    auto const id = stream.getId();
    std::lock_guard lock(mutex_);
    if (auto it = open_streams_.find(id); it != open_streams_.end()) {
        auto const held = it->second.lock();
        // Guards a newer stream under the same ID: if A is closed, B opened and A closed again,
        // the entry belongs to B and stays. An expired entry is removed in either case.
        if (!held || held.get() == &stream)
            open_streams_.erase(it);
    }
    return {};
}

void DeviceImpl::close_open_streams()
{
    // Strong references are gathered under the lock and closed after it is released, because
    // close_ds takes the same non-recursive mutex. They also keep each stream alive through its
    // close.
    std::vector<std::shared_ptr<IDataStream>> open;
    {
        std::lock_guard lock(mutex_);
        for (auto const& [id, weak] : open_streams_)
            if (auto stream = weak.lock())
                open.push_back(std::move(stream));
    }
    for (auto const& stream : open)
        (void)close_ds(*stream);
}

Error DeviceImpl::GetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    if (lost_.load())
        return device_lost_error();
    switch (iInfoCmd) {
    case DEVICE_INFO_ACCESS_STATUS:
        // Derived from the flags given at opening: every value other than DEVICE_ACCESS_READONLY
        // is reported as open for reading and writing.
        return return_int32(piType, pBuffer, piSize,
            flags_ == DEVICE_ACCESS_READONLY ? DEVICE_ACCESS_STATUS_OPEN_READONLY : DEVICE_ACCESS_STATUS_OPEN_READWRITE);
    case DEVICE_INFO_USER_DEFINED_NAME: {
        // Goes through the virtual getter and not straight to info_, so a derived device can
        // supply the name from elsewhere.
        auto name = get_DeviceUserID();
        if (!name)
            return std::move(name).error();
        return return_string(piType, pBuffer, piSize, *name);
    }
    default: return GetInfo_from_DeviceInfo(info_, iInfoCmd, piType, pBuffer, piSize);
    }
}

Error DeviceImpl::GetParentIF(void** phIface)
{
    if (!phIface)
        return Error(GC_ERR_INVALID_PARAMETER, "phIface == nullptr");
    auto iface = parent();
    if (!iface)
        return Error(GC_ERR_INVALID_HANDLE, "Unknown hIface");
    *phIface = static_cast<IHandleTarget*>(iface.get());
    return {};
}

std::string DeviceImpl::getId() const
{
    return info_.id;
}

std::shared_ptr<IInterface> DeviceImpl::parent() const
{
    return parent_.lock();
}

expected<std::string> DeviceImpl::get_DeviceUserID()
{
    // A missing name is an error, not an empty text, so callers can tell the two apart.
    if (!info_.user_defined_name)
        return make_unexpected(Error(GC_ERR_NOT_IMPLEMENTED));
    return *info_.user_defined_name;
}

Util::GenApiDocumentInfoBase DeviceImpl::get_GenApiDocumentInfo() const
{
    return {info_.vendor, info_.model, info_.display_name};
}

void DeviceImpl::report_device_error(Error const& error)
{
    // Without a current event object the error is dropped, not stored for later.
    if (auto event = error_event_.current())
        event->report_error(error.code(), error.text());
}

void DeviceImpl::report_device_lost()
{
    // exchange returns the previous value, so of several threads reporting the loss just one sees
    // false and raises the event. The flag is set first, so whoever reacts to the event already
    // finds GetInfo refusing.
    if (!lost_.exchange(true))
        report_device_error(device_lost_error());
}

void DeviceImpl::notify_module_event(uint64_t event_id, std::span<std::byte const> data)
{
    // As with errors, an event that arrives while no event object is current is discarded.
    if (auto event = module_event_.current())
        event->report_event(event_id, data);
}

} // namespace GenTL::Producer
