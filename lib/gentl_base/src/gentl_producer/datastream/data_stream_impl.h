#pragma once

// The generic data stream: announced buffers, the input queue the frame source takes empty
// buffers from, the output queue of filled buffers that the new-buffer event hands to the
// consumer oldest first, the counters, acquisition start and stop, and the stream's port with its
// read-only node map. A concrete producer derives its stream and supplies the frame source
// through the protected hooks.
//
// Lock order: the concrete stream's hand-off lock, the stream mutex, the announced lock (the two
// taken together where both are needed), then one at a time the input-queue mutex, the
// output-queue mutex or the event slot's lock. stop_acquisition_ and cancel_filling_buffers are
// called with none of the stream's locks held; start_acquisition_ and
// notify_input_queue_received_buffers run under the stream mutex.

#include "gentl_producer/buffers/buffer.h"
#include "gentl_producer/datastream/locked_forward_list.h"
#include "gentl_producer/datastream/pointer_fifo.h"
#include "gentl_producer/events/event.h"
#include "gentl_producer/events/event_source.h"
#include "gentl_producer/module_interfaces.h"
#include "gentl_producer/ports/port_impl.h"
#include "gentl_producer/util/object_tracker.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace GenTL::Producer {

class DataStreamImpl : public IDataStream,
                       public VirtualPortImpl,
                       public EventSourceImpl,
                       private Util::TrackedObject {
public:
    class NewBufferEvent;

    // Filled buffers in delivery order. Shared by the stream and its new-buffer events, whose
    // mutex it is, so that a consumer still waiting on an event outlives the stream safely.
    class output_queue_data {
    public:
        using lock_type = std::unique_lock<std::mutex>;

        std::size_t size() const;
        // Appends the buffer(s) (state 3) and, when an event is registered, counts them as fired
        // and wakes its waiters.
        void push_buffer(Buffer* buffer, std::shared_ptr<NewBufferEvent> const& event);
        void push_buffer(std::span<Buffer* const> buffers, std::shared_ptr<NewBufferEvent> const& event);
        // The record {handle, user pointer} of the oldest buffer, which is removed and set to
        // state 0 after the record was taken (an idle buffer may be freed by a revoke at once);
        // the caller holds the queue mutex.
        S_EVENT_NEW_BUFFER pop_oldest_unsafe(lock_type& lock);
        // Every queued buffer gets state 0; the queue is emptied.
        void flush();
        void clear_queue_and_mark_as_announced();

        std::mutex& mutex() noexcept { return mutex_; }
        std::size_t size_unsafe() const noexcept { return queue_.size(); }
        void clear_unsafe();

    private:
        mutable std::mutex mutex_;
        ::GenTL::Util::pointer_fifo<Buffer> queue_;
    };

    DataStreamImpl(IDevice& device, std::string const& id);
    ~DataStreamImpl() override;
    DataStreamImpl(DataStreamImpl const&) = delete;
    DataStreamImpl& operator=(DataStreamImpl const&) = delete;

    // --- IDataStream ---
    Error AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, void** phBuffer) override;
    Error AllocAndAnnouceBuffer(size_t iSize, void* pPrivate, void** phBuffer) override;
    Error FlushQueue(ACQ_QUEUE_TYPE iOperation) override;
    Error StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) override;
    Error StopAcquisition(ACQ_STOP_FLAGS iStopFlags) override;
    Error GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error GetBufferID(uint32_t iIndex, void** phBuffer) override;
    Error RevokeBuffer(void* hBuffer, void** ppBuffer, void** ppPrivate) override;
    Error QueueBuffer(void* hBuffer) override;
    Error GetBufferInfo(void* hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
        size_t* piSize) override;
    Error GetBufferChunkData(void* hBuffer, S_SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) override;
    Error GetParentDev(void** phDevice) override;
    Error GetBufferInfoStacked(void* hBuffer, S_DS_BUFFER_INFO_STACKED* pInfoStacked, size_t iNumInfos) override;
    std::string getId() const override;
    // The close of the stream: stops acquisition, empties both queues, releases every announced
    // buffer and closes the new-buffer event. A derived stream whose frame source may hold
    // buffers stops the source first, then calls this; it also calls clear() from its own
    // destructor (the base destructor cannot reach its hooks).
    void clear() override;
    std::shared_ptr<IDevice> parent() const override;

    // The same answer as GetBufferInfo without the look-up.
    Error GetBufferInfo_(Buffer const& buffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
        size_t* piSize) const;

    // --- Producer side, for the frame source ---

    // The most recently queued buffer, taken for filling (state 2), or null (an underrun when
    // counted). Takes the stream mutex.
    Buffer* fetch_buffer_to_fill(bool count_underrun);
    // The same, but null at once (an underrun when counted) while the stream mutex is busy.
    Buffer* try_fetch_buffer_to_fill(bool count_underrun);
    // The same; the caller holds the stream mutex.
    Buffer* fetch_buffer_from_input_queue_unlocked(bool count_underrun);
    // Delivers a filled buffer to the output queue and wakes the new-buffer event.
    void queue_buffer_from_filling_to_output(Buffer* buffer);
    // Gives an unfilled buffer back; it is the next one fetched.
    void requeue_filling_to_input(Buffer* buffer);
    bool is_acquisition_running() const noexcept { return running_.load(); }
    // The registered new-buffer event, or null.
    std::shared_ptr<NewBufferEvent> output_queue_object() const;

    // --- Buffer collections ---
    std::shared_ptr<Buffer> find_announced_buffer(void* hBuffer) const;
    std::size_t get_announced_list_size() const;
    std::size_t get_input_queue_size() const;
    // State 1, reset, appended to the input queue.
    void queue_announced_to_input(Buffer* buffer);
    // Every input-queue buffer back to state 0; the caller holds the stream mutex.
    void clear_input_queue();
    // Trace dump of every announced buffer (data-stream tracing at trace level only).
    void dump_announced_buffer_status(std::string_view label) const;

    static constexpr std::size_t buffer_alignment = Buffer::allocation_alignment;

protected:
    // Vendor of the producer, model and tool tip the stream id.
    Util::GenApiDocumentInfoBase get_GenApiDocumentInfo() const override;
    // The stream features, all read-only and read live from the info answers and counters. A
    // derived stream that adds features calls this first.
    Error build_register_map(Util::GenApiInterfaceBuilder& builder) override;

    // Payload size in bytes of one frame with the current settings.
    virtual std::size_t CalcPayloadSize() = 0;
    virtual uint64_t get_stats_transmission_drop_count() const { return 0; }
    virtual uint64_t get_stats_transform_queue_overrun_count() const { return 0; }
    // Called under the stream mutex and the announced lock after the counters were reset; an
    // error leaves the stream stopped.
    virtual Error start_acquisition_() = 0;
    // Called with none of the stream's locks held; returns once the frame source has finished the
    // frame it was delivering.
    virtual void stop_acquisition_(bool kill) = 0;
    // Called with none of the stream's locks held; the same barrier. The frame source hands back
    // what it holds with requeue_filling_to_input.
    virtual void cancel_filling_buffers() = 0;
    // Makes the Buffer of an announcement; called under the announced lock.
    virtual expected<std::shared_ptr<Buffer>> create_buffer_instance(void* pBuffer, std::size_t size, void* pPrivate);
    // Called under the stream mutex after buffers entered the input queue.
    virtual void notify_input_queue_received_buffers() {}

    std::mutex& stream_mutex() noexcept { return stream_mutex_; }
    // The transport-layer type text of the producer.
    std::string const& tl_type() const noexcept { return port_info().tl_type; }

private:
    using announced_list = std::vector<std::shared_ptr<Buffer>>;

    // Caller holds the announced lock.
    announced_list::const_iterator find_announced_locked(void const* hBuffer) const;
    Error announce(void* pBuffer, std::size_t iSize, void* pPrivate, void** phBuffer, char const* trace_name);
    // Queues the announced buffers that `pick` accepts, in announcement order; the caller holds
    // the stream mutex and the announced lock.
    template <class Pick>
    void queue_announced_locked(Pick pick);
    // Empties both queues and releases the announced buffers without calling derived hooks.
    void discard_all();

    IDevice& parent_;
    std::string const id_;

    mutable std::mutex stream_mutex_;
    mutable std::shared_mutex announced_lock_;
    announced_list announced_;
    ::GenTL::Util::locked_forward_list<Buffer> input_queue_;

    std::atomic<bool> running_{false};
    std::atomic<uint64_t> delivered_count_{0};
    std::atomic<uint64_t> underrun_count_{0};
    std::atomic<uint64_t> requested_count_{0};
    std::atomic<uint64_t> filling_count_{0};
    std::atomic<uint64_t> started_count_{0};

    std::shared_ptr<output_queue_data> output_queue_;
    EventSourceImpl::event_ptr<NewBufferEvent> new_buffer_event_;
    std::size_t announce_minimum_ = 5;
};

// The EVENT_NEW_BUFFER event: its records are the buffers of the stream's output queue, each
// handed out as {buffer handle, user pointer}.
class DataStreamImpl::NewBufferEvent : public EventImplBase2 {
public:
    static constexpr std::size_t record_size = sizeof(S_EVENT_NEW_BUFFER);
    static constexpr std::size_t info_size = 8;

    explicit NewBufferEvent(std::shared_ptr<output_queue_data> queue);

protected:
    std::size_t get_queue_size(lock_type const& lock) const override;
    void flush_queue(lock_type& lock) override;
    Error do_pop_queue_head(lock_type& lock, void* pBuffer, std::size_t& iSize) override;
    Error GetDataInfoInternal(void const* pInBuffer, std::size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
        INFO_DATATYPE* piType, void* pOutBuffer, std::size_t* piOutSize) override;

private:
    std::shared_ptr<output_queue_data> queue_;
};

// The in-use error of a buffer's state: success for an idle buffer.
Error check_buffer_in_use_error(Buffer const& buffer);

// For tests: called with a buffer's handle right after the hand-out or a flush gave the buffer up
// (state 0), on that thread and under the lock it gave it up under, so that a test can hold open
// the moment from which a revoke may free the buffer. The hook must not touch the buffer. Unset
// (null, the default) it costs one relaxed atomic load.
using buffer_given_up_hook = void (*)(void const* buffer) noexcept;
void set_buffer_given_up_hook(buffer_given_up_hook hook) noexcept;

} // namespace GenTL::Producer
