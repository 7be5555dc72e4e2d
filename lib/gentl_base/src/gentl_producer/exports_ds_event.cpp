// Exported DS and Event functions.
#include "gentl_producer/call_frame.h"

namespace GenTL {

using namespace GenTL::Producer;
using Debug::print_info_outputs;
using Debug::print_params;
using Debug::traced;

namespace {

// The DS functions that take a buffer handle reject a null one before the stream look-up.
template <class Trace, class Op>
GC_ERROR stream_buffer_call(Trace const& trace, DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, Op&& op,
    std::source_location location = std::source_location::current()) noexcept
{
    // The location is passed on explicitly. As a default argument it is evaluated where
    // stream_buffer_call is called, so it names the exported function. Left out here, a default
    // further down could only name this helper.
    return module_call_checked<IDataStream>(
        trace, {}, hDataStream, {handle_not_null(hBuffer, "hBuffer == nullptr")}, std::forward<Op>(op), location);
}

// Has the signature of a stream operation, so it can be handed over in place of a lambda. It
// touches neither the stream nor the caller's output parameters.
Error not_implemented(IDataStream&) noexcept
{
    return Error(GC_ERR_NOT_IMPLEMENTED);
}

// Size of one stacked buffer-info entry as the consumer lays it out.
constexpr size_t stacked_info_size = sizeof(DS_BUFFER_INFO_STACKED);

} // namespace

GC_ERROR DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer)
{
    // The lambda captures the parameters by reference and lives no longer than this call. __func__
    // has to be used here, in the exported function itself, for the trace to carry its name.
    auto const trace = traced(__func__, [&] {
        return print_params("hDataStream", hDataStream, "pBuffer", pBuffer, "iSize", iSize, "pPrivate", pPrivate,
            "phBuffer", phBuffer);
    });
    // The pointers go to the stream unchecked. This layer only turns the handle into a stream, and
    // judging the arguments is left to AnnounceBuffer.
    return module_call<IDataStream>(trace, hDataStream,
        [&](IDataStream& stream) { return stream.AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer); });
}

GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer)
{
    // There is no pBuffer among the parameters because the consumer supplies only a size here, not
    // the memory.
    auto const trace = traced(__func__, [&] {
        return print_params("hDataStream", hDataStream, "iSize", iSize, "pPrivate", pPrivate, "phBuffer", phBuffer);
    });
    return module_call<IDataStream>(trace, hDataStream,
        [&](IDataStream& stream) { return stream.AllocAndAnnouceBuffer(iSize, pPrivate, phBuffer); });
}

GC_ERROR DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation)
{
    auto const trace =
        traced(__func__, [&] { return print_params("hDataStream", hDataStream, "iOperation", iOperation); });
    // The operation runs on the stream found for the handle, and its Error becomes the function's
    // return code. The same holds for the other functions that hand over a lambda.
    return module_call<IDataStream>(
        trace, hDataStream, [&](IDataStream& stream) { return stream.FlushQueue(iOperation); });
}

GC_ERROR DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire)
{
    auto const trace = traced(__func__, [&] {
        return print_params("hDataStream", hDataStream, "iStartFlags", iStartFlags, "iNumToAcquire", iNumToAcquire);
    });
    return module_call<IDataStream>(trace, hDataStream,
        [&](IDataStream& stream) { return stream.StartAcquisition(iStartFlags, iNumToAcquire); });
}

GC_ERROR DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags)
{
    // Only inputs are given to the trace, as the function has no output parameters.
    auto const trace =
        traced(__func__, [&] { return print_params("hDataStream", hDataStream, "iStopFlags", iStopFlags); });
    return module_call<IDataStream>(
        trace, hDataStream, [&](IDataStream& stream) { return stream.StopAcquisition(iStopFlags); });
}

GC_ERROR DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    // The first lambda prints the arguments and the second prints what the call produced. The
    // quoted expressions are merely labels for the printed values and are not evaluated.
    auto const trace = traced(
        __func__,
        [&] {
            return print_params("hDataStream", hDataStream, "iInfoCmd", iInfoCmd, "piType", piType, "pBuffer", pBuffer,
                "piSize", piSize);
        },
        [&] { return print_info_outputs(piType, "Debug::dump_void_ptr(pBuffer, piType)", pBuffer, "*piSize", piSize); });
    return module_call<IDataStream>(trace, hDataStream,
        [&](IDataStream& stream) { return stream.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer)
{
    // The output is read inside a lambda, not here, because *phBuffer holds nothing useful before
    // the call and the pointer itself may be null.
    auto const trace = traced(
        __func__, [&] { return print_params("hDataStream", hDataStream, "iIndex", iIndex, "phBuffer", phBuffer); },
        [&] { return print_params("*phBuffer", *phBuffer); });
    return module_call<IDataStream>(
        trace, hDataStream, [&](IDataStream& stream) { return stream.GetBufferID(iIndex, phBuffer); });
}

GC_ERROR DSClose(DS_HANDLE hDataStream)
{
    auto const trace = traced(__func__, [&] { return print_params("hDataStream", hDataStream); });
    // The usual way is through the parent device, which closes its own stream. The return type is
    // spelled out because one branch returns the result of close_ds() and the other returns {},
    // from which no type can be deduced.
    return module_call<IDataStream>(trace, hDataStream, [](IDataStream& stream) -> Error {
        if (auto device = stream.parent())
            return device->close_ds(stream);
        // The device's handle is already gone (its close is under way on another thread): the
        // stream is closed all the same, as its device would close it.
        get_HandleMap().close_handle(&stream);
        // The handle is removed before the stream is cleared, so no new call can reach the stream
        // through its handle while it is being emptied.
        stream.clear();
        return {};
    });
}

GC_ERROR DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate)
{
    // ppBuffer is printed as an address in both lambdas and never read through, so the trace does
    // not depend on its being non-null.
    auto const trace = traced(
        __func__,
        [&] {
            return print_params("hDataStream", hDataStream, "hBuffer", hBuffer, "ppBuffer", ppBuffer, "ppPrivate",
                ppPrivate);
        },
        [&] { return print_params("ppBuffer", ppBuffer); });
    // The helper only rejects a null buffer handle and passes just the stream on. The lambda
    // therefore hands hBuffer over itself, and whether it belongs to this stream is for
    // RevokeBuffer to decide.
    return stream_buffer_call(trace, hDataStream, hBuffer,
        [&](IDataStream& stream) { return stream.RevokeBuffer(hBuffer, ppBuffer, ppPrivate); });
}

GC_ERROR DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer)
{
    auto const trace = traced(__func__, [&] { return print_params("hDataStream", hDataStream, "hBuffer", hBuffer); });
    // With a null hBuffer the lambda is never run, so QueueBuffer does not have to expect one from
    // here.
    return stream_buffer_call(
        trace, hDataStream, hBuffer, [&](IDataStream& stream) { return stream.QueueBuffer(hBuffer); });
}

GC_ERROR DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize)
{
    // Type, value and size form one output: the value can be printed only with the type the call
    // stored in *piType, so all three go to the same helper.
    auto const trace = traced(
        __func__,
        [&] {
            return print_params("hDataStream", hDataStream, "hBuffer", hBuffer, "iInfoCmd", iInfoCmd, "piType", piType,
                "pBuffer", pBuffer, "piSize", piSize);
        },
        [&] { return print_info_outputs(piType, "Debug::dump_void_ptr(pBuffer, piType)", pBuffer, "*piSize", piSize); });
    return stream_buffer_call(trace, hDataStream, hBuffer,
        [&](IDataStream& stream) { return stream.GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
    size_t* piNumChunks)
{
    // The chunk array is a pointer to a structure, so it is cast to void* to be printed as an
    // address like the other pointers. The label repeats the cast expression.
    auto const trace = traced(__func__, [&] {
        return print_params("hDataStream", hDataStream, "hBuffer", hBuffer, "static_cast<void*>(pChunkData)",
            static_cast<void*>(pChunkData), "piNumChunks", piNumChunks);
    });
    return stream_buffer_call(trace, hDataStream, hBuffer,
        [&](IDataStream& stream) { return stream.GetBufferChunkData(hBuffer, pChunkData, piNumChunks); });
}

GC_ERROR DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice)
{
    auto const trace =
        traced(__func__, [&] { return print_params("hDataStream", hDataStream, "phDevice", phDevice); });
    // phDevice reaches GetParentDev as it came, including a null pointer.
    return module_call<IDataStream>(
        trace, hDataStream, [&](IDataStream& stream) { return stream.GetParentDev(phDevice); });
}

GC_ERROR DSGetBufferInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, DS_BUFFER_INFO_STACKED* pInfoStacked,
    size_t iNumInfos)
{
    auto const trace = traced(
        __func__,
        [&] {
            return print_params("hDataStream", hDataStream, "hBuffer", hBuffer, "static_cast<void*>(pInfoStacked)",
                static_cast<void*>(pInfoStacked), "iNumInfos", iNumInfos);
        },
        [&] {
            // The consumer's array is dumped as raw bytes, and its length is the number of entries
            // times the entry size. It is computed inside the lambda, so it costs nothing unless
            // the outputs are printed.
            return print_params("Debug::dump_buffer(pInfoStacked, iNumInfos * sizeof(DS_BUFFER_INFO_STACKED))",
                Debug::dump_buffer(pInfoStacked, iNumInfos * stacked_info_size));
        });
    // The number of entries is passed on unchanged, so an empty array or a null pointer is handled
    // by the stream.
    return stream_buffer_call(trace, hDataStream, hBuffer,
        [&](IDataStream& stream) { return stream.GetBufferInfoStacked(hBuffer, pInfoStacked, iNumInfos); });
}

// Multi-part, segment, composite-buffer and flow functions: checked like the others, then
// "not implemented".
GC_ERROR DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts)
{
    auto const trace = traced(__func__,
        [&] { return print_params("hDataStream", hDataStream, "hBuffer", hBuffer, "piNumParts", piNumParts); });
    // Going through the buffer helper keeps the order of errors: a null hBuffer is reported as
    // such, and only a call that passes the checks gets "not implemented". *piNumParts is left as
    // it was.
    return stream_buffer_call(trace, hDataStream, hBuffer, not_implemented);
}

GC_ERROR DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
    BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    // There is no lambda for outputs because the function never fills them. Printing *piSize or
    // the buffer would show only what the consumer had put there.
    auto const trace = traced(__func__, [&] {
        return print_params("hDataStream", hDataStream, "hBuffer", hBuffer, "iPartIndex", iPartIndex, "iInfoCmd",
            iInfoCmd, "piType", piType, "pBuffer", pBuffer, "piSize", piSize);
    });
    return stream_buffer_call(trace, hDataStream, hBuffer, not_implemented);
}

GC_ERROR DSGetBufferPartInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
    DS_BUFFER_PART_INFO_STACKED* pInfoStacked, size_t iNumInfos)
{
    // The entries are shown only by address and count, because their contents are never filled in.
    auto const trace = traced(__func__, [&] {
        return print_params("hDataStream", hDataStream, "hBuffer", hBuffer, "static_cast<void*>(pInfoStacked)",
            static_cast<void*>(pInfoStacked), "iNumInfos", iNumInfos);
    });
    return stream_buffer_call(trace, hDataStream, hBuffer, not_implemented);
}

GC_ERROR DSGetNumBufferSegments(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumSegments)
{
    auto const trace = traced(__func__,
        [&] { return print_params("hDataStream", hDataStream, "hBuffer", hBuffer, "piNumSegments", piNumSegments); });
    return stream_buffer_call(trace, hDataStream, hBuffer, not_implemented);
}

GC_ERROR DSGetBufferSegmentInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iSegmentIndex,
    SEGMENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    auto const trace = traced(__func__, [&] {
        return print_params("hDataStream", hDataStream, "hBuffer", hBuffer, "iSegmentIndex", iSegmentIndex, "iInfoCmd",
            iInfoCmd, "piType", piType, "pBuffer", pBuffer, "piSize", piSize);
    });
    // The segment index is traced but not checked, so each index gets the same answer.
    return stream_buffer_call(trace, hDataStream, hBuffer, not_implemented);
}

GC_ERROR DSAnnounceCompositeBuffer(DS_HANDLE hDataStream, size_t iNumSegments, void** ppSegments, size_t* piSizes,
    void* pPrivate, BUFFER_HANDLE* phBuffer)
{
    auto const trace = traced(__func__, [&] {
        return print_params("hDataStream", hDataStream, "iNumSegments", iNumSegments, "ppSegments", ppSegments,
            "piSizes", piSizes, "pPrivate", pPrivate, "phBuffer", phBuffer);
    });
    // Uses the plain stream call because no buffer handle comes in: phBuffer is an output here,
    // and a null check on it would not be a check of a handle.
    return module_call<IDataStream>(trace, hDataStream, not_implemented);
}

GC_ERROR DSGetNumFlows(DS_HANDLE hDataStream, uint32_t* piNumFlows)
{
    auto const trace =
        traced(__func__, [&] { return print_params("hDataStream", hDataStream, "piNumFlows", piNumFlows); });
    // Flows are queried on the stream alone, so there is no buffer handle to test first.
    return module_call<IDataStream>(trace, hDataStream, not_implemented);
}

GC_ERROR DSGetFlowInfo(DS_HANDLE hDataStream, uint32_t iFlowIndex, FLOW_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize)
{
    auto const trace = traced(__func__, [&] {
        return print_params("hDataStream", hDataStream, "iFlowIndex", iFlowIndex, "iInfoCmd", iInfoCmd, "piType",
            piType, "pBuffer", pBuffer, "piSize", piSize);
    });
    return module_call<IDataStream>(trace, hDataStream, not_implemented);
}

GC_ERROR EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    // Unlike the other calls, this one passes an exit rule. A wait ended by EventKill or by the
    // event's closing returns GC_ERR_ABORT, which is a normal way out for a waiting thread and not
    // a malfunction.
    auto const trace = traced(
        __func__,
        [&] { return print_params("hEvent", hEvent, "pBuffer", pBuffer, "piSize", piSize, "iTimeout", iTimeout); },
        [&] {
            // *piSize is read when the outputs are printed. By then it holds the size of the
            // delivered record, for example 260 for an error event, and not the capacity the
            // consumer passed in.
            return print_params(
                "Debug::dump_buffer(pBuffer, *piSize)", Debug::dump_buffer(pBuffer, *piSize), "*piSize", *piSize);
        },
        Debug::exit_rule::abort_at_trace_level);
    // This can block for the whole of iTimeout, or without end. Other threads have to be able to
    // kill or unregister the same event meanwhile, so no lock that those calls need may be held
    // around it.
    return module_call<IEvent>(
        trace, hEvent, [&](IEvent& event) { return event.GetData(pBuffer, piSize, iTimeout); });
}

GC_ERROR EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
    INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    auto const trace = traced(
        __func__,
        [&] {
            return print_params("hEvent", hEvent, "pInBuffer", pInBuffer, "iInSize", iInSize, "iInfoCmd", iInfoCmd,
                "piType", piType, "pOutBuffer", pOutBuffer, "piOutSize", piOutSize);
        },
        [&] {
            return print_info_outputs(
                piType, "Debug::dump_void_ptr(pOutBuffer, piType)", pOutBuffer, "*piOutSize", piOutSize);
        });
    // Decodes a record the consumer already holds. The event supplies the layout for its type, and
    // its queue is not touched, so the same record can be decoded repeatedly, one value at a time.
    return module_call<IEvent>(trace, hEvent, [&](IEvent& event) {
        return event.GetDataInfo(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
    });
}

GC_ERROR EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    auto const trace = traced(
        __func__,
        [&] { return print_params("hEvent", hEvent, "iInfoCmd", iInfoCmd, "piType", piType, "pBuffer", pBuffer, "piSize", piSize); },
        [&] { return print_info_outputs(piType, "Debug::dump_void_ptr(pBuffer, piType)", pBuffer, "*piSize", piSize); });
    // Answers from the event's own state, such as its queue length, and takes no record from it.
    return module_call<IEvent>(
        trace, hEvent, [&](IEvent& event) { return event.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR EventFlush(EVENT_HANDLE hEvent)
{
    auto const trace = traced(__func__, [&] { return print_params("hEvent", hEvent); });
    // Discards the queued records but leaves the count of fired events as it is.
    return module_call<IEvent>(trace, hEvent, [](IEvent& event) { return event.Flush(); });
}

GC_ERROR EventKill(EVENT_HANDLE hEvent)
{
    auto const trace = traced(__func__, [&] { return print_params("hEvent", hEvent); });
    // Releases one waiting EventGetData per call. If none is waiting, the kill is kept and ends
    // the next one, so a consumer stopping several threads calls this once for each.
    return module_call<IEvent>(trace, hEvent, [](IEvent& event) { return event.Kill(); });
}

} // namespace GenTL
