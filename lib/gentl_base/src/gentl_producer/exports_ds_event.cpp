// Exported DS and Event functions.
#include "gentl_producer/call_frame.h"

namespace GenTL {

using namespace GenTL::Producer;

namespace {

// The DS functions that take a buffer handle reject a null one before the stream look-up.
template <class Op>
GC_ERROR stream_buffer_call(char const* function, DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, Op&& op,
    std::source_location location = std::source_location::current()) noexcept
{
    return module_call_checked<IDataStream>(
        function, {}, hDataStream, {handle_not_null(hBuffer, "hBuffer == nullptr")}, std::forward<Op>(op), location);
}

Error not_implemented(IDataStream&) noexcept
{
    return Error(GC_ERR_NOT_IMPLEMENTED);
}

} // namespace

GC_ERROR DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer)
{
    return module_call<IDataStream>(__func__, hDataStream,
        [&](IDataStream& stream) { return stream.AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer); });
}

GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer)
{
    return module_call<IDataStream>(__func__, hDataStream,
        [&](IDataStream& stream) { return stream.AllocAndAnnouceBuffer(iSize, pPrivate, phBuffer); });
}

GC_ERROR DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation)
{
    return module_call<IDataStream>(
        __func__, hDataStream, [&](IDataStream& stream) { return stream.FlushQueue(iOperation); });
}

GC_ERROR DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire)
{
    return module_call<IDataStream>(__func__, hDataStream,
        [&](IDataStream& stream) { return stream.StartAcquisition(iStartFlags, iNumToAcquire); });
}

GC_ERROR DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags)
{
    return module_call<IDataStream>(
        __func__, hDataStream, [&](IDataStream& stream) { return stream.StopAcquisition(iStopFlags); });
}

GC_ERROR DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return module_call<IDataStream>(__func__, hDataStream,
        [&](IDataStream& stream) { return stream.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer)
{
    return module_call<IDataStream>(
        __func__, hDataStream, [&](IDataStream& stream) { return stream.GetBufferID(iIndex, phBuffer); });
}

GC_ERROR DSClose(DS_HANDLE hDataStream)
{
    return module_call<IDataStream>(__func__, hDataStream, [](IDataStream& stream) -> Error {
        auto device = stream.parent();
        return device ? device->close_ds(stream) : Error();
    });
}

GC_ERROR DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate)
{
    return stream_buffer_call(__func__, hDataStream, hBuffer,
        [&](IDataStream& stream) { return stream.RevokeBuffer(hBuffer, ppBuffer, ppPrivate); });
}

GC_ERROR DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer)
{
    return stream_buffer_call(
        __func__, hDataStream, hBuffer, [&](IDataStream& stream) { return stream.QueueBuffer(hBuffer); });
}

GC_ERROR DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pBuffer, size_t* piSize)
{
    return stream_buffer_call(__func__, hDataStream, hBuffer,
        [&](IDataStream& stream) { return stream.GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
    size_t* piNumChunks)
{
    return stream_buffer_call(__func__, hDataStream, hBuffer,
        [&](IDataStream& stream) { return stream.GetBufferChunkData(hBuffer, pChunkData, piNumChunks); });
}

GC_ERROR DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice)
{
    return module_call<IDataStream>(
        __func__, hDataStream, [&](IDataStream& stream) { return stream.GetParentDev(phDevice); });
}

GC_ERROR DSGetBufferInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, DS_BUFFER_INFO_STACKED* pInfoStacked,
    size_t iNumInfos)
{
    return stream_buffer_call(__func__, hDataStream, hBuffer,
        [&](IDataStream& stream) { return stream.GetBufferInfoStacked(hBuffer, pInfoStacked, iNumInfos); });
}

// Multi-part, segment, composite-buffer and flow functions: checked like the others, then
// "not implemented".
GC_ERROR DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t*)
{
    return stream_buffer_call(__func__, hDataStream, hBuffer, not_implemented);
}

GC_ERROR DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t, BUFFER_PART_INFO_CMD,
    INFO_DATATYPE*, void*, size_t*)
{
    return stream_buffer_call(__func__, hDataStream, hBuffer, not_implemented);
}

GC_ERROR DSGetBufferPartInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, DS_BUFFER_PART_INFO_STACKED*, size_t)
{
    return stream_buffer_call(__func__, hDataStream, hBuffer, not_implemented);
}

GC_ERROR DSGetNumBufferSegments(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t*)
{
    return stream_buffer_call(__func__, hDataStream, hBuffer, not_implemented);
}

GC_ERROR DSGetBufferSegmentInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t, SEGMENT_INFO_CMD,
    INFO_DATATYPE*, void*, size_t*)
{
    return stream_buffer_call(__func__, hDataStream, hBuffer, not_implemented);
}

GC_ERROR DSAnnounceCompositeBuffer(DS_HANDLE hDataStream, size_t, void**, size_t*, void*, BUFFER_HANDLE*)
{
    return module_call<IDataStream>(__func__, hDataStream, not_implemented);
}

GC_ERROR DSGetNumFlows(DS_HANDLE hDataStream, uint32_t*)
{
    return module_call<IDataStream>(__func__, hDataStream, not_implemented);
}

GC_ERROR DSGetFlowInfo(DS_HANDLE hDataStream, uint32_t, FLOW_INFO_CMD, INFO_DATATYPE*, void*, size_t*)
{
    return module_call<IDataStream>(__func__, hDataStream, not_implemented);
}

GC_ERROR EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    return module_call<IEvent>(
        __func__, hEvent, [&](IEvent& event) { return event.GetData(pBuffer, piSize, iTimeout); });
}

GC_ERROR EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
    INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    return module_call<IEvent>(__func__, hEvent, [&](IEvent& event) {
        return event.GetDataInfo(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
    });
}

GC_ERROR EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return module_call<IEvent>(
        __func__, hEvent, [&](IEvent& event) { return event.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR EventFlush(EVENT_HANDLE hEvent)
{
    return module_call<IEvent>(__func__, hEvent, [](IEvent& event) { return event.Flush(); });
}

GC_ERROR EventKill(EVENT_HANDLE hEvent)
{
    return module_call<IEvent>(__func__, hEvent, [](IEvent& event) { return event.Kill(); });
}

} // namespace GenTL
