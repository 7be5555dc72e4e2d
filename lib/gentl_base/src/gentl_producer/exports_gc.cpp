// Exported GC functions: last error, ports and event registration.
#include "gentl_producer/call_frame.h"

namespace GenTL {

using namespace GenTL::Producer;

GC_ERROR GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize)
{
    // Never records anything: its own failures leave the last error as it was.
    auto const location = std::source_location::current();
    frame::trace_enter(__func__, location);
    Error result = isInitialized() ? return_last_error(piErrorCode, sErrText, piSize) : Error(GC_ERR_NOT_INITIALIZED);
    frame::trace_exit(__func__, result, location);
    return result.code();
}

GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    return module_call_checked<IPort>(__func__,
        {not_null(piSize, "piSize == nullptr"), not_null(pBuffer, "pBuffer == nullptr")}, hPort, {},
        [&](IPort& port) { return port.Read(iAddress, pBuffer, piSize); });
}

GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize)
{
    return module_call_checked<IPort>(__func__,
        {not_null(piSize, "piSize == nullptr"), not_null(pBuffer, "pBuffer == nullptr")}, hPort, {},
        [&](IPort& port) { return port.Write(iAddress, pBuffer, piSize); });
}

GC_ERROR GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize)
{
    return module_call<IPort>(__func__, hPort, [&](IPort& port) { return port.GetURL(sURL, piSize); });
}

GC_ERROR GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return module_call<IPort>(
        __func__, hPort, [&](IPort& port) { return port.GetPortInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs)
{
    return module_call_checked<IPort>(__func__, {not_null(piNumURLs, "piNumURLs == nullptr")}, hPort, {},
        [&](IPort& port) { return port.GetNumURLs(piNumURLs); });
}

GC_ERROR GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize)
{
    return module_call<IPort>(
        __func__, hPort, [&](IPort& port) { return port.GetURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize); });
}

// The stacked forms check their two pointers like every other port function checks its own.
GC_ERROR GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    return module_call_checked<IPort>(__func__,
        {not_null(piNumEntries, "piNumEntries == nullptr"), not_null(pEntries, "pEntries == nullptr")}, hPort, {},
        [&](IPort& port) { return port.ReadStacked(pEntries, piNumEntries); });
}

GC_ERROR GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    return module_call_checked<IPort>(__func__,
        {not_null(piNumEntries, "piNumEntries == nullptr"), not_null(pEntries, "pEntries == nullptr")}, hPort, {},
        [&](IPort& port) { return port.WriteStacked(pEntries, piNumEntries); });
}

GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent)
{
    return module_call<IEventSource>(
        __func__, hEventSrc, [&](IEventSource& source) { return source.RegisterEvent(iEventID, phEvent); });
}

GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID)
{
    return module_call<IEventSource>(
        __func__, hEventSrc, [&](IEventSource& source) { return source.UnregisterEvent(iEventID); });
}

} // namespace GenTL
