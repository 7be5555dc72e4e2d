/*
 * Runs the buffers of one GenTL data stream: the constructor announces and queues them, registers
 * the event and starts the stream, and release undoes all of it. In between, a buffer goes out
 * through wait and returns through queue, or all return at once through requeue_all. The stream
 * handle is copied, not owned, so the DataStream and its library must outlive this object.
 */
#include "gentl_consumer/acquisition.h"

#include <fmt/format.h>

#include <algorithm>

namespace gentl_consumer {

using namespace GenTL;

Acquisition::Acquisition(DataStream const& stream, std::size_t buffer_count, std::size_t buffer_size)
    : lib_(&stream.library())
    , stream_(stream.handle())
{
    auto const& lib = *lib_;
    if (buffer_size == 0)
        buffer_size = stream.info<std::size_t>(STREAM_INFO_PAYLOAD_SIZE);
    buffer_count = std::max(buffer_count, stream.info<std::size_t>(STREAM_INFO_BUF_ANNOUNCE_MIN));
    try {
        for (std::size_t i = 0; i < buffer_count; ++i) {
            BUFFER_HANDLE buffer = nullptr;
            lib.check(lib->DSAllocAndAnnounceBuffer(stream_, buffer_size, nullptr, &buffer), "DSAllocAndAnnounceBuffer");
            // Recorded before queueing, so that release also revokes a buffer whose queueing
            // failed.
            buffers_.push_back(buffer);
            lib.check(lib->DSQueueBuffer(stream_, buffer), "DSQueueBuffer");
        }
        // Registered before the start, so that no early frame goes unannounced.
        new_buffer_.emplace(lib, stream_, EVENT_NEW_BUFFER);
        lib.check(lib->DSStartAcquisition(stream_, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), "DSStartAcquisition");
    } catch (...) {
        // A throwing constructor gets no destructor call, so the partial setup is undone here.
        release();
        throw;
    }
}

Acquisition::~Acquisition()
{
    release();
}

void Acquisition::release() noexcept
{
    auto const& lib = *lib_;
    // The stream has to let go of the buffers before they can be revoked. Ignoring the codes lets
    // each step run even when an earlier one fails or acquisition never started.
    lib->DSStopAcquisition(stream_, ACQ_STOP_FLAGS_KILL);
    lib->DSFlushQueue(stream_, ACQ_QUEUE_ALL_DISCARD);
    new_buffer_.reset();
    for (auto* buffer : buffers_) {
        void* memory = nullptr;
        void* user = nullptr;
        lib->DSRevokeBuffer(stream_, buffer, &memory, &user);
    }
    buffers_.clear();
}

std::optional<BUFFER_HANDLE> Acquisition::wait(std::uint64_t timeout_ms) const
{
    EVENT_NEW_BUFFER_DATA data{};
    std::size_t size = sizeof data;
    auto const rc = new_buffer_->get_data(&data, &size, timeout_ms);
    // Only the time-out is an ordinary outcome; other failures, an aborted wait included, throw.
    if (rc == GC_ERR_TIMEOUT)
        return std::nullopt;
    lib_->check(rc, "EventGetData(EVENT_NEW_BUFFER)");
    return data.BufferHandle;
}

void Acquisition::queue(BUFFER_HANDLE buffer) const
{
    lib_->check((*lib_)->DSQueueBuffer(stream_, buffer), "DSQueueBuffer");
}

void Acquisition::requeue_all() const
{
    lib_->check((*lib_)->DSFlushQueue(stream_, ACQ_QUEUE_ALL_TO_INPUT), "DSFlushQueue(ACQ_QUEUE_ALL_TO_INPUT)");
    // Without this, wait could hand out a buffer that is already back in the input queue.
    lib_->check(new_buffer_->flush(), "EventFlush(EVENT_NEW_BUFFER)");
}

std::string Acquisition::buffer_info_text(BUFFER_HANDLE buffer, BUFFER_INFO_CMD cmd) const
{
    return query_text(*lib_, [&](auto* t, void* b, auto* s) { return (*lib_)->DSGetBufferInfo(stream_, buffer, cmd, t, b, s); },
        fmt::format("DSGetBufferInfo({})", static_cast<std::int32_t>(cmd)));
}

std::span<std::byte const> Acquisition::memory(BUFFER_HANDLE buffer) const
{
    auto* base = buffer_info<std::byte const*>(buffer, BUFFER_INFO_BASE);
    return {base, buffer_info<std::size_t>(buffer, BUFFER_INFO_SIZE)};
}

} // namespace gentl_consumer
