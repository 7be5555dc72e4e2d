#pragma once

// Grabbing from a data stream the way a GenTL consumer does: buffers allocated by the producer
// and announced, all queued, the new-buffer event registered and the stream armed. Frames then
// flow once the remote device's AcquisitionStart has been executed; `wait` hands out each
// delivered buffer, `queue` gives it back.

#include "gentl_consumer/consumer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gentl_consumer {

class Acquisition {
public:
    // DSAllocAndAnnounceBuffer of `buffer_count` buffers (at least the stream's minimum) of the stream's payload size (or of
    // `buffer_size` when given), each queued, EVENT_NEW_BUFFER registered, DSStartAcquisition.
    Acquisition(DataStream const& stream, std::size_t buffer_count, std::size_t buffer_size = 0);
    Acquisition(Acquisition const&) = delete;
    Acquisition& operator=(Acquisition const&) = delete;
    // Stops with the kill flag, discards the queues, revokes the buffers; errors are ignored.
    ~Acquisition();

    // The next delivered buffer, or nothing when none arrives within the time-out.
    std::optional<GenTL::BUFFER_HANDLE> wait(std::uint64_t timeout_ms) const;
    // Gives a delivered buffer back to the input queue.
    void queue(GenTL::BUFFER_HANDLE buffer) const;
    // After the remote AcquisitionStop: every buffer back to the input queue, pending new-buffer
    // events dropped, so that the next AcquisitionStart fills the same buffers afresh.
    void requeue_all() const;

    std::string buffer_info_text(GenTL::BUFFER_HANDLE buffer, GenTL::BUFFER_INFO_CMD cmd) const;
    template <class T>
    T buffer_info(GenTL::BUFFER_HANDLE buffer, GenTL::BUFFER_INFO_CMD cmd) const
    {
        return query_value<T>(*lib_, [&](auto* t, void* b, auto* s) { return (*lib_)->DSGetBufferInfo(stream_, buffer, cmd, t, b, s); },
            "DSGetBufferInfo");
    }
    // The buffer's memory, as long as it was announced (BUFFER_INFO_BASE and BUFFER_INFO_SIZE).
    std::span<std::byte const> memory(GenTL::BUFFER_HANDLE buffer) const;

    std::vector<GenTL::BUFFER_HANDLE> const& buffers() const noexcept { return buffers_; }
    GenTL::DS_HANDLE stream() const noexcept { return stream_; }

private:
    void release() noexcept;

    Library const* lib_;
    GenTL::DS_HANDLE stream_;
    std::vector<GenTL::BUFFER_HANDLE> buffers_;
    std::optional<Event> new_buffer_;
};

} // namespace gentl_consumer
