/*
 * Sets the contract between the exported C-style calls and the modules behind them. A factory
 * yields the system, and from there each level opens the next: system, interface, device, data
 * stream. Opened objects leave as void* handles through out-parameters, while the modules reach
 * their parents through shared pointers. Port access and event registration are separate bases
 * that do not derive from IHandleTarget, so an IPort or IEventSource pointer must not be passed
 * off as a handle.
 */
#pragma once

// The abstract module interfaces the exported functions call through. One virtual operation per
// GenTL call; closing a child goes through its parent.

#include "gentl_producer/expected.h"
#include "gentl_producer/module_info.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace GenTL::Producer {

// Base of every object a handle stands for; the handle is the address of this part.
class IHandleTarget {
public:
    // Being virtual, it also makes the type polymorphic, so dynamic_cast can get from a handle's
    // object to its module interface or to a sideways base such as IPort.
    virtual ~IHandleTarget() = default;
};

// Declared ahead because each parent's close operation takes a reference to a child type that is
// defined further down.
class IInterface;
class IDevice;
class IDataStream;

// Five texts of the producer's description, for the port descriptions of child modules.
struct producer_static_info {
    // These are views and own nothing: the description they point into must outlive them, so copy
    // a text that is to be kept longer.
    std::string_view tl_type;
    std::string_view version;
    std::string_view vendor;
    std::string_view model;
    std::string_view display_name;
};

// Top of the module tree, and therefore the one module level here without a parent() operation.
class ISystem : public IHandleTarget {
public:
    virtual Error GetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error GetNumInterfaces(uint32_t* piNumIfaces) = 0;
    virtual Error GetInterfaceID(uint32_t iIndex, char* sID, size_t* piSize) = 0;
    // Takes an ID instead of an object, so the question can be put about an interface that is not
    // open.
    virtual Error GetInterfaceInfo(char const* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
        void* pBuffer, size_t* piSize) = 0;
    virtual Error OpenInterface(char const* sIfaceID, void** phIface) = 0;
    virtual Error UpdateInterfaceList(bool* pbChanged, uint64_t iTimeout) = 0;
    virtual Error Close() = 0;
    // Takes the child object itself, not its ID, so the system can tell exactly which instance is
    // to go.
    virtual Error close_interface(IInterface& iface) = 0;
    // DeviceImpl calls this while it is being constructed, to fill the type and version of its
    // port description.
    virtual producer_static_info get_producer_static_info() const = 0;
};

class IInterface : public IHandleTarget {
public:
    virtual Error GetInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error GetNumDevices(uint32_t* piNumDevices) = 0;
    virtual Error GetDeviceID(uint32_t iIndex, char* sID, size_t* piSize) = 0;
    virtual Error UpdateDeviceList(bool* pbChanged, uint64_t iTimeout) = 0;
    virtual Error GetDeviceInfo(char const* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
        void* pBuffer, size_t* piSize) = 0;
    virtual Error OpenDevice(char const* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, void** phDevice) = 0;
    virtual Error GetParentTL(void** phSystem) = 0;
    virtual std::string getId() const = 0;
    // The result can be null, and callers have to test it; the returned pointer keeps the system
    // alive while it is in use.
    virtual std::shared_ptr<ISystem> parent() const = 0;
    // Returns nothing, unlike ISystem::Close, so an implementation has no way to report a failure
    // to its caller.
    virtual void Close() = 0;
    virtual Error close_device(IDevice& device) = 0;
};

class IDevice : public IHandleTarget {
public:
    virtual Error GetPort(void** phRemoteDevice) = 0;
    virtual Error GetNumDataStreams(uint32_t* piNumDataStreams) = 0;
    virtual Error GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize) = 0;
    virtual Error OpenDataStream(char const* sDataStreamID, void** phDataStream) = 0;
    virtual Error GetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error GetParentIF(void** phIface) = 0;
    virtual std::string getId() const = 0;
    // DeviceImpl holds its interface weakly and returns null here once that is gone, so test the
    // result before use.
    virtual std::shared_ptr<IInterface> parent() const = 0;
    // The caller must own a share of the stream for the whole call, because DeviceImpl still uses
    // the stream after dropping its handle.
    virtual Error close_ds(IDataStream& stream) = 0;
};

// Buffers have no interface class of their own here: they are plain void* handles that mean
// something only to the stream they are passed to.
class IDataStream : public IHandleTarget {
public:
    // The memory comes from the caller here, whereas the next operation is given just a size and
    // has to provide the memory itself.
    virtual Error AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, void** phBuffer) = 0;
    virtual Error AllocAndAnnouceBuffer(size_t iSize, void* pPrivate, void** phBuffer) = 0;
    virtual Error FlushQueue(ACQ_QUEUE_TYPE iOperation) = 0;
    virtual Error StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) = 0;
    virtual Error StopAcquisition(ACQ_STOP_FLAGS iStopFlags) = 0;
    virtual Error GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error GetBufferID(uint32_t iIndex, void** phBuffer) = 0;
    // Has two out-parameters, for the buffer's memory and for the private pointer given when it
    // was announced.
    virtual Error RevokeBuffer(void* hBuffer, void** ppBuffer, void** ppPrivate) = 0;
    virtual Error QueueBuffer(void* hBuffer) = 0;
    virtual Error GetBufferInfo(void* hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
        size_t* piSize) = 0;
    virtual Error GetBufferChunkData(void* hBuffer, S_SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) = 0;
    virtual Error GetParentDev(void** phDevice) = 0;
    // The count goes in by value, so no number of finished entries can come back through it,
    // unlike the stacked port calls below.
    virtual Error GetBufferInfoStacked(void* hBuffer, S_DS_BUFFER_INFO_STACKED* pInfoStacked, size_t iNumInfos) = 0;
    virtual std::string getId() const = 0;
    // DeviceImpl::close_ds calls this after dropping the handle and without holding the device
    // mutex.
    virtual void clear() = 0;
    virtual std::shared_ptr<IDevice> parent() const = 0;
};

class IEvent : public IHandleTarget {
public:
    virtual Error GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) = 0;
    // Works on event data the caller passes in, which it must not change; the answer goes to the
    // separate output buffer.
    virtual Error GetDataInfo(void const* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
        INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) = 0;
    virtual Error GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error Flush() = 0;
    virtual Error Kill() = 0;
    virtual void close() = 0;
};

// Implemented beside IHandleTarget by every module and by the remote device port.
class IPort {
public:
    virtual ~IPort() = default;
    // The size is passed by pointer, here and in Write, so the same variable can carry the request
    // in and the amount handled out.
    virtual Error Read(uint64_t iAddress, void* pBuffer, size_t* piSize) = 0;
    virtual Error Write(uint64_t iAddress, void const* pBuffer, size_t* piSize) = 0;
    virtual Error GetURL(char* sURL, size_t* piSize) = 0;
    virtual Error GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual Error GetNumURLs(uint32_t* piNumURLs) = 0;
    virtual Error GetURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
        size_t* piSize) = 0;
    // piNumEntries is a pointer so that a batch that stops early can tell how many entries were
    // done.
    virtual Error ReadStacked(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) = 0;
    virtual Error WriteStacked(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) = 0;
};

// Implemented beside IHandleTarget by every module.
class IEventSource {
public:
    virtual ~IEventSource() = default;
    virtual Error RegisterEvent(EVENT_TYPE iEventID, void** phEvent) = 0;
    // The event type is the only key, so a source cannot tell two registrations of the same type
    // apart.
    virtual Error UnregisterEvent(EVENT_TYPE iEventID) = 0;
};

// The concrete producer's entry point: its description and its systems.
class ISystemFactory {
public:
    virtual ~ISystemFactory() = default;
    // Returns a reference, so the description must stay in place for as long as callers use it.
    virtual TransportLayerInfo const& Info() const = 0;
    // Gives either a shared system or the Error that explains why there is none; check before
    // dereferencing.
    virtual expected<std::shared_ptr<ISystem>> Initialize() = 0;
    virtual void Uninitialize() = 0;
};

// Defined by the concrete producer: makes its factory (null, or the error why, on failure) and
// sets up its logger.
expected<std::unique_ptr<ISystemFactory>> derived_create_system_factory();

} // namespace GenTL::Producer
