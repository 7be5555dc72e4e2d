// Exported GC functions: last error, ports and event registration.
#include "gentl_producer/call_frame.h"

namespace GenTL {

using namespace GenTL::Producer;
using Debug::dump_buffer;
using Debug::dump_hex;
using Debug::exit_rule;
using Debug::print_info_outputs;
using Debug::print_params;
using Debug::traced;

// Turns the C entry points for ports and event sources into method calls on IPort and IEventSource
// objects. A typical function builds a trace from lambdas that print its inputs and outputs, then
// hands the trace, the handle and a further lambda to module_call or module_call_checked, which
// supplies the object behind the handle. The lambdas capture by reference, so output printers see
// what the call wrote through the caller's pointers. The last-error query stays outside this path:
// it opens its own call scope and traces by hand, so that asking for an error does not replace it.
GC_ERROR GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize)
{
    // Never records anything: its own failures leave the last error as it was.
    Util::call_scope const inside;
    // The scope converts to false when the call is refused; both answers below are then given
    // without building a trace.
    if (!inside) {
        // In a child forked while the module was busy, the reason of its refusals is still told
        // (from the thread's own record: no trace, no lock).
        if (inside.why_refused() == Util::refusal::forked_while_busy)
            return return_last_error(piErrorCode, sErrText, piSize).code();
        // Other refusals return the bare code and leave the three output pointers untouched.
        return GC_ERR_NOT_INITIALIZED;
    }
    // Taken once, so that entry and exit are traced with the same source position.
    auto const location = std::source_location::current();
    // On entry sErrText is printed as an address, since the caller's buffer may hold no terminated
    // text yet; on exit it is printed as a string.
    auto const trace = traced(
        __func__, [&] { return print_params("piErrorCode", piErrorCode, "sErrText", static_cast<void*>(sErrText), "piSize", piSize); },
        [&] { return print_params("*piErrorCode", *piErrorCode, "sErrText", sErrText, "*piSize", *piSize); });
    frame::trace_enter(trace, location);
    // Getting into the scope is not taken as proof of initialization, so that is tested before the
    // stored error is read.
    Error result = isInitialized() ? return_last_error(piErrorCode, sErrText, piSize) : Error(GC_ERR_NOT_INITIALIZED);
    frame::trace_exit(trace, result, location);
    return result.code();
}

GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    // The output printer takes the dump length from *piSize when it runs. If the caller offers 64
    // bytes and Read sets *piSize to 4, then 4 bytes are dumped, not 64.
    auto const trace = traced(
        __func__,
        [&] { return print_params("hPort", hPort, "Debug::dump_hex{ iAddress }", dump_hex{iAddress}, "pBuffer", pBuffer, "piSize", piSize); },
        [&] { return print_params("Debug::dump_buffer( pBuffer, *piSize )", dump_buffer(pBuffer, *piSize), "*piSize", *piSize); },
        exit_rule::early_failures_as_checks);
    // The output printer reads through both pointers, so both are listed as checks that must pass
    // before Read is called.
    return module_call_checked<IPort>(trace,
        {not_null(piSize, "piSize == nullptr"), not_null(pBuffer, "pBuffer == nullptr")}, hPort, {},
        [&](IPort& port) { return port.Read(iAddress, pBuffer, piSize); });
}

GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize)
{
    // The data to write is an input, so it is dumped on entry. dump_buffer gets piSize itself, not
    // *piSize, so this lambda does not dereference a pointer that may still be null. no_text fills
    // the output slot so that the exit rule can follow it.
    auto const trace = traced(
        __func__,
        [&] {
            return print_params("hPort", hPort, "Debug::dump_hex{ iAddress }", dump_hex{iAddress},
                "Debug::dump_buffer( pBuffer, piSize )", dump_buffer(pBuffer, piSize), "piSize", piSize);
        },
        Debug::no_text, exit_rule::early_failures_as_checks);
    return module_call_checked<IPort>(trace,
        {not_null(piSize, "piSize == nullptr"), not_null(pBuffer, "pBuffer == nullptr")}, hPort, {},
        [&](IPort& port) { return port.Write(iAddress, pBuffer, piSize); });
}

GC_ERROR GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize)
{
    auto const trace = traced(
        __func__, [&] { return print_params("hPort", hPort, "static_cast<void*>(sURL)", static_cast<void*>(sURL), "piSize", piSize); },
        [&] { return print_params("sURL", sURL, "*piSize", *piSize); });
    // Neither pointer is tested here: a null sURL or piSize reaches GetURL unchanged.
    return module_call<IPort>(trace, hPort, [&](IPort& port) { return port.GetURL(sURL, piSize); });
}

GC_ERROR GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    // What pBuffer holds depends on iInfoCmd, so the output printer also gets piType to tell how
    // the bytes are to be read.
    auto const trace = traced(
        __func__,
        [&] { return print_params("hPort", hPort, "iInfoCmd", iInfoCmd, "piType", piType, "pBuffer", pBuffer, "piSize", piSize); },
        [&] { return print_info_outputs(piType, "Debug::dump_void_ptr(pBuffer, piType)", pBuffer, "*piSize", piSize); });
    return module_call<IPort>(
        trace, hPort, [&](IPort& port) { return port.GetPortInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs)
{
    auto const trace = traced(
        __func__, [&] { return print_params("hPort", hPort, "piNumURLs", piNumURLs); },
        [&] { return print_params("*piNumURLs", *piNumURLs); });
    return module_call_checked<IPort>(trace, {not_null(piNumURLs, "piNumURLs == nullptr")}, hPort, {},
        [&](IPort& port) { return port.GetNumURLs(piNumURLs); });
}

GC_ERROR GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize)
{
    auto const trace = traced(
        __func__,
        [&] {
            return print_params("hPort", hPort, "iURLIndex", iURLIndex, "iInfoCmd", iInfoCmd, "piType", piType,
                "pBuffer", pBuffer, "piSize", piSize);
        },
        [&] { return print_info_outputs(piType, "Debug::dump_void_ptr(pBuffer, piType)", pBuffer, "*piSize", piSize); });
    // iURLIndex is passed on without a range test, so an index past the last URL is for GetURLInfo
    // to handle.
    return module_call<IPort>(
        trace, hPort, [&](IPort& port) { return port.GetURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize); });
}

namespace {

// Builds the trace shared by the two stacked calls. The parameters must stay references: the
// returned trace keeps a lambda that captures them by reference, and so refers to the exported
// function's own arguments, which outlive this helper. Taken by value, they would be gone before
// the trace prints them. The entries are shown as an address, not one by one.
auto stacked_trace(char const* name, PORT_HANDLE const& hPort, PORT_REGISTER_STACK_ENTRY* const& pEntries,
    size_t* const& piNumEntries)
{
    return traced(name, [&] {
        return print_params("hPort", hPort, "static_cast<void*>(pEntries)", static_cast<void*>(pEntries), "piNumEntries",
            piNumEntries);
    });
}

} // namespace

// The stacked forms check their two pointers like every other port function checks its own.
GC_ERROR GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    // __func__ is evaluated here, so the trace carries the exported name and not the helper's. The
    // temporary trace lives until the whole call expression ends.
    return module_call_checked<IPort>(stacked_trace(__func__, hPort, pEntries, piNumEntries),
        {not_null(piNumEntries, "piNumEntries == nullptr"), not_null(pEntries, "pEntries == nullptr")}, hPort, {},
        [&](IPort& port) { return port.ReadStacked(pEntries, piNumEntries); });
}

GC_ERROR GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    return module_call_checked<IPort>(stacked_trace(__func__, hPort, pEntries, piNumEntries),
        {not_null(piNumEntries, "piNumEntries == nullptr"), not_null(pEntries, "pEntries == nullptr")}, hPort, {},
        [&](IPort& port) { return port.WriteStacked(pEntries, piNumEntries); });
}

GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent)
{
    auto const trace = traced(
        __func__, [&] { return print_params("hEventSrc", hEventSrc, "iEventID", iEventID, "phEvent", phEvent); },
        [&] { return print_params("*phEvent", *phEvent); });
    // The new event handle goes out through phEvent, which is passed on without a null test here.
    return module_call<IEventSource>(
        trace, hEventSrc, [&](IEventSource& source) { return source.RegisterEvent(iEventID, phEvent); });
}

GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID)
{
    auto const trace = traced(__func__, [&] { return print_params("hEventSrc", hEventSrc, "iEventID", iEventID); });
    // An event is identified by its source and type, the same pair used to register it, so the
    // caller does not hand back the EVENT_HANDLE.
    return module_call<IEventSource>(
        trace, hEventSrc, [&](IEventSource& source) { return source.UnregisterEvent(iEventID); });
}

} // namespace GenTL
