/*
 * Moves a stream's buffers through their cycle: announced, queued as input, filled by a frame
 * source, placed in the output queue, and handed to the consumer by the new-buffer event, which
 * makes them idle again. The announced list owns the buffers while both queues hold raw pointers,
 * so a buffer leaves the list only when it is idle or once the queues are emptied. Each buffer's
 * state names the place it is in and has to change together with that place. The output queue's
 * mutex, shared with the event, is taken last, after the stream mutex and the announced lock.
 * Stopping or cancelling the frame source happens without the stream mutex, which the source needs
 * to fetch buffers.
 */
#include "gentl_producer/datastream/data_stream_impl.h"

#include "gentl_producer/global_state.h"
#include "gentl_producer/handle_map.h"
#include "gentl_producer/info_answers.h"
#include "gentl_producer/logging.h"
#include "gentl_producer/tracing/stream_trace.h"

#include <algorithm>
#include <cstring>
#include <source_location>

namespace GenTL::Producer {

namespace {

Error invalid_parameter(char const* text)
{
    return Error(GC_ERR_INVALID_PARAMETER, text);
}

// A stream's handle is the address of its IHandleTarget base, which can differ from the address of
// the object itself, so the conversion must come before the pointer is used as a handle.
IHandleTarget* handle_of(IDataStream& stream) noexcept
{
    return &stream;
}

// One hook for all streams of the process; null means no call. Relaxed access is enough because
// the hook must not add any ordering between threads.
std::atomic<buffer_given_up_hook> given_up_hook{nullptr};

// Sets a buffer idle (state 0) as the last touch of it: an idle buffer may be revoked, and so
// freed, by another thread at once.
void give_up(Buffer* buffer, std::source_location location = std::source_location::current()) noexcept
{
    // Tracing reads the buffer, so it has to come before the store below. The default argument is
    // evaluated at the call, so the trace names the caller's line.
    Debug::trace_buffer_status(buffer, buffer_state_announced, location);
    buffer->state = buffer_state_announced;
    // From here on the buffer may be freed: the hook gets it as an address only and must not read
    // through it.
    if (auto const hook = given_up_hook.load(std::memory_order_relaxed))
        hook(buffer);
}

} // namespace

void set_buffer_given_up_hook(buffer_given_up_hook hook) noexcept
{
    given_up_hook.store(hook, std::memory_order_relaxed);
}

// Succeeds only for an idle buffer. The answer is a snapshot, so a caller that acts on it must
// hold the locks under which the state changes, as RevokeBuffer and QueueBuffer do.
Error check_buffer_in_use_error(Buffer const& buffer)
{
    switch (buffer.state.load()) {
    case buffer_state_announced: return {};
    case buffer_state_input_queue: return Error(GC_ERR_BUSY, "hBuffer is in input queue");
    case buffer_state_filling: return Error(GC_ERR_BUSY, "hBuffer is being filled");
    case buffer_state_output_queue: return Error(GC_ERR_BUSY, "hBuffer is in output queue");
    default: return Error(GC_ERR_ERROR, "hBuffer has an invalid status");
    }
}

// --- output queue ----------------------------------------------------------------------------

std::size_t DataStreamImpl::output_queue_data::size() const
{
    // Locks for itself; code that already holds the mutex, such as the event's get_queue_size,
    // uses size_unsafe instead.
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void DataStreamImpl::output_queue_data::push_buffer(Buffer* buffer, std::shared_ptr<NewBufferEvent> const& event)
{
    // The span points at the local parameter, which lives until the call returns.
    push_buffer(std::span<Buffer* const>(&buffer, 1), event);
}

// Appends the buffers as one step under the mutex, so a consumer sees either none or all of them.
// The event may be null when none is registered; the buffers then simply wait in the queue.
void DataStreamImpl::output_queue_data::push_buffer(
    std::span<Buffer* const> buffers, std::shared_ptr<NewBufferEvent> const& event)
{
    lock_type lock(mutex_);
    for (auto* buffer : buffers) {
        // State and queue entry change under the same mutex that RevokeBuffer holds for its check,
        // so a buffer in this queue is never taken for an idle one.
        buffer->state = buffer_state_output_queue;
        buffer->trace_log_status();
        queue_.push_back(buffer);
    }
    // The event is told how many buffers arrived: 3 moved buffers are announced as 3, and an empty
    // span wakes nobody.
    if (event && !buffers.empty())
        event->notify_condition(lock, buffers.size());
}

// Needs a non-empty queue and the mutex held; the unused lock parameter makes the caller show that
// it has it.
S_EVENT_NEW_BUFFER DataStreamImpl::output_queue_data::pop_oldest_unsafe(lock_type&)
{
    auto* buffer = queue_.front();
    queue_.pop_front();
    // The user pointer is copied into the record before the buffer is given up, since reading it
    // afterwards could touch freed memory.
    S_EVENT_NEW_BUFFER const record{buffer, buffer->user_ptr()};
    give_up(buffer);
    return record;
}

// Gives up each buffer first and empties the queue afterwards. The mutex, held by the caller,
// keeps a revoke away until both steps are done.
void DataStreamImpl::output_queue_data::clear_unsafe()
{
    queue_.for_each([](Buffer* buffer) { give_up(buffer); });
    queue_.clear();
}

void DataStreamImpl::output_queue_data::flush()
{
    std::lock_guard lock(mutex_);
    clear_unsafe();
}

void DataStreamImpl::output_queue_data::clear_queue_and_mark_as_announced()
{
    flush();
}

// --- new-buffer event ------------------------------------------------------------------------

DataStreamImpl::NewBufferEvent::NewBufferEvent(std::shared_ptr<output_queue_data> queue)
    : EventImplBase2(queue->mutex(), EVENT_NEW_BUFFER, record_size, info_size), queue_(std::move(queue))
{
}

// The event was built on the queue's own mutex, so the lock passed in already protects the queue,
// and locking again here would be wrong.
std::size_t DataStreamImpl::NewBufferEvent::get_queue_size(lock_type const&) const
{
    return queue_->size_unsafe();
}

void DataStreamImpl::NewBufferEvent::flush_queue(lock_type&)
{
    queue_->clear_unsafe();
}

Error DataStreamImpl::NewBufferEvent::do_pop_queue_head(lock_type& lock, void* pBuffer, std::size_t& iSize)
{
    // Checked before the pop, so that a too small pBuffer leaves the record in the queue for
    // another attempt.
    if (iSize < record_size)
        return buffer_too_small(iSize);
    auto const record = queue_->pop_oldest_unsafe(lock);
    std::memcpy(pBuffer, &record, record_size);
    iSize = record_size;
    Debug::trace_buffer_operation("OutputQueue EVENT_NEW_BUFFER_DATA", record.BufferHandle);
    return {};
}

// Answers from the bytes of a record the consumer took earlier. The buffer itself is not read, so
// this works even after that buffer was revoked.
Error DataStreamImpl::NewBufferEvent::GetDataInfoInternal(void const* pInBuffer, std::size_t iInSize,
    EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer, std::size_t* piOutSize)
{
    if (iInSize < record_size)
        return make_error_text(GC_ERR_INVALID_PARAMETER, "iInSize too small. Expected {} bytes.", record_size);
    // Copied out because pInBuffer need not be aligned for the record type.
    S_EVENT_NEW_BUFFER record;
    std::memcpy(&record, pInBuffer, record_size);
    switch (iInfoCmd) {
    case EVENT_DATA_ID: return return_ptr(piType, pOutBuffer, piOutSize, record.BufferHandle);
    case EVENT_DATA_VALUE: return return_ptr(piType, pOutBuffer, piOutSize, record.pUserPointer);
    // The numeric id is the handle's address as an integer.
    case EVENT_DATA_NUMID:
        return return_uint64(piType, pOutBuffer, piOutSize, reinterpret_cast<uintptr_t>(record.BufferHandle));
    default: return Error(GC_ERR_NOT_IMPLEMENTED);
    }
}

// --- construction ----------------------------------------------------------------------------

namespace {

// The stream port's description: the producer's texts, reached through the device's interface
// and its system.
PortInfo stream_port_info(IDevice& device)
{
    // A device without an interface yields a null system pointer, which is passed on as it is.
    auto const iface = device.parent();
    auto const system = iface ? iface->parent() : nullptr;
    return producer_port_info(system.get(), "StreamPort", port_module_kind::TLDataStream);
}

} // namespace

// The event factory captures the output queue and not the stream. An event that a consumer still
// holds therefore keeps the queue and its mutex alive after the stream is gone.
DataStreamImpl::DataStreamImpl(IDevice& device, std::string const& id)
    : VirtualPortImpl(id, stream_port_info(device), genicam_gen::sfnc::SFNC_GenTLDataStream_Reference_Version_1_2_0_Schema_1_1,
          data_stream_register_base),
      Util::TrackedObject("DataStreamImpl"),
      parent_(device),
      id_(id),
      output_queue_(std::make_shared<output_queue_data>()),
      new_buffer_event_(*this, EVENT_NEW_BUFFER,
          [queue = output_queue_] { return std::make_shared<NewBufferEvent>(queue); })
{
}

// Any derived part is already destroyed here, so the frame source is not stopped from this place;
// it has to be at rest before. Buffers are dropped first, then closing the event releases blocked
// consumers.
DataStreamImpl::~DataStreamImpl()
{
    discard_all();
    new_buffer_event_.close();
    get_HandleMap().close_handle(handle_of(*this));
}

std::string DataStreamImpl::getId() const
{
    return id_;
}

std::shared_ptr<IDevice> DataStreamImpl::parent() const
{
    // The device is found through its handle, so that the caller holds it alive; a device that is
    // being closed is no longer found.
    std::shared_ptr<IDevice> device;
    // If the lookup finds nothing, device stays null, so callers must be ready for a null parent.
    get_HandleMap().find_object<IDevice>(static_cast<IHandleTarget*>(&parent_), device);
    return device;
}

Error DataStreamImpl::GetParentDev(void** phDevice)
{
    // The handle returned is the device's IHandleTarget address, the same one that parent() looks
    // up.
    if (!phDevice)
        return invalid_parameter("phDevice == nullptr");
    *phDevice = static_cast<IHandleTarget*>(&parent_);
    return {};
}

expected<std::shared_ptr<Buffer>> DataStreamImpl::create_buffer_instance(void* pBuffer, std::size_t size, void* pPrivate)
{
    return create_Buffer_without_chunk_data(pBuffer, size, pPrivate);
}

// --- announcement ----------------------------------------------------------------------------

DataStreamImpl::announced_list::const_iterator DataStreamImpl::find_announced_locked(void const* hBuffer) const
{
    // Compares addresses only and never reads through hBuffer, so a stale or foreign handle can be
    // passed in. The search is linear in the number of announced buffers, and the caller holds the
    // announced lock.
    return std::find_if(
        announced_.begin(), announced_.end(), [hBuffer](auto const& buffer) { return buffer.get() == hBuffer; });
}

// Returns shared ownership, so the buffer stays valid for the caller even if it is revoked right
// after the lock is released.
std::shared_ptr<Buffer> DataStreamImpl::find_announced_buffer(void* hBuffer) const
{
    std::shared_lock lock(announced_lock_);
    auto it = find_announced_locked(hBuffer);
    return it == announced_.end() ? nullptr : *it;
}

std::size_t DataStreamImpl::get_announced_list_size() const
{
    std::shared_lock lock(announced_lock_);
    return announced_.size();
}

std::size_t DataStreamImpl::get_input_queue_size() const
{
    return input_queue_.size();
}

Error DataStreamImpl::announce(void* pBuffer, std::size_t iSize, void* pPrivate, void** phBuffer, char const* trace_name)
{
    // Held exclusively from the duplicate check to the append, so that two threads cannot both
    // announce the same memory. A null pBuffer, as AllocAndAnnouceBuffer passes, skips the check.
    std::unique_lock lock(announced_lock_);
    if (pBuffer && std::any_of(announced_.begin(), announced_.end(),
                       [pBuffer](auto const& buffer) { return buffer->base() == pBuffer; }))
        return Error(GC_ERR_RESOURCE_IN_USE, "pBuffer already announced");
    auto buffer = create_buffer_instance(pBuffer, iSize, pPrivate);
    // On failure nothing was added to the list and *phBuffer is left untouched.
    if (!buffer)
        return std::move(buffer).error();
    // The list takes ownership; the handle given out is the plain address of the Buffer object,
    // not of its memory.
    announced_.push_back(*buffer);
    *phBuffer = buffer->get();
    Debug::trace_buffer_operation(trace_name, buffer->get());
    return {};
}

Error DataStreamImpl::AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, void** phBuffer)
{
    if (!pBuffer)
        return invalid_parameter("pBuffer == nullptr");
    if (!phBuffer)
        return invalid_parameter("phBuffer == nullptr");
    return announce(pBuffer, iSize, pPrivate, phBuffer, "AnnounceBuffer");
}

Error DataStreamImpl::AllocAndAnnouceBuffer(size_t iSize, void* pPrivate, void** phBuffer)
{
    if (!phBuffer)
        return invalid_parameter("phBuffer == nullptr");
    return announce(nullptr, iSize, pPrivate, phBuffer, "AllocAndAnnouceBuffer");
}

// The index follows the order of announcement and shifts on a revoke: with buffers at 0, 1 and 2,
// revoking 1 moves the last one from 2 to 1.
Error DataStreamImpl::GetBufferID(uint32_t iIndex, void** phBuffer)
{
    if (!phBuffer)
        return invalid_parameter("phBuffer == nullptr");
    std::shared_lock lock(announced_lock_);
    if (iIndex >= announced_.size())
        return Error(GC_ERR_INVALID_INDEX, "Unexpected iIndex");
    *phBuffer = announced_[iIndex].get();
    return {};
}

Error DataStreamImpl::RevokeBuffer(void* hBuffer, void** ppBuffer, void** ppPrivate)
{
    std::shared_ptr<Buffer> buffer;
    {
        // Taking both locks through one scoped_lock avoids a deadlock with code that takes them
        // one after the other.
        std::scoped_lock lock(stream_mutex_, announced_lock_);
        auto it = find_announced_locked(hBuffer);
        if (it == announced_.end())
            return Error(GC_ERR_INVALID_HANDLE, "hBuffer was not announced");
        // Buffers become idle in the hand-out and the flushes under the output-queue mutex (taken
        // here last, as a leaf) or under the stream mutex: checked under both, an idle buffer is
        // one that nobody is still giving up.
        Error in_use;
        {
            std::lock_guard output(output_queue_->mutex());
            in_use = check_buffer_in_use_error(**it);
        }
        if (in_use.failed())
            return in_use;
        // This copy keeps the buffer alive past the erase, so its pointers can still be read below
        // and its memory is released outside the locks.
        buffer = *it;
        announced_.erase(it);
        Debug::trace_buffer_operation("RevokeBuffer", buffer.get());
    }
    // Only memory that the consumer brought is returned. For memory allocated on announcement the
    // answer is null, since it goes away with the buffer.
    if (ppBuffer)
        *ppBuffer = buffer->is_consumer_memory() ? buffer->base() : nullptr;
    if (ppPrivate)
        *ppPrivate = buffer->user_ptr();
    return {};
}

// --- queues ----------------------------------------------------------------------------------

void DataStreamImpl::queue_announced_to_input(Buffer* buffer)
{
    // The push comes last: once the buffer is in the queue it can be popped, and a state written
    // after that could overwrite a newer one.
    buffer->state = buffer_state_input_queue;
    buffer->reset();
    buffer->trace_log_status();
    input_queue_.push_back(buffer);
}

// Callers hold the stream mutex, because a popped buffer is in no queue for a moment while its
// state still says input queue. The loop ends when pop_back returns null.
void DataStreamImpl::clear_input_queue()
{
    while (auto* buffer = input_queue_.pop_back())
        give_up(buffer);
}

Error DataStreamImpl::QueueBuffer(void* hBuffer)
{
    // Held from the check to the push, so that two threads cannot queue the same buffer twice. It
    // also keeps a revoke out after the lookup has released the announced lock.
    std::lock_guard lock(stream_mutex_);
    auto buffer = find_announced_buffer(hBuffer);
    if (!buffer)
        return Error(GC_ERR_INVALID_HANDLE, "Unknown hBuffer");
    // Keeps the text, which says where the buffer is, but replaces the code: a buffer being filled
    // gives GC_ERR_RESOURCE_IN_USE here and GC_ERR_BUSY in RevokeBuffer.
    if (auto in_use = check_buffer_in_use_error(*buffer); in_use.failed())
        return Error(GC_ERR_RESOURCE_IN_USE, in_use.text());
    Debug::trace_buffer_operation("QueueBuffer", buffer.get());
    queue_announced_to_input(buffer.get());
    notify_input_queue_received_buffers();
    return {};
}

// Queues the announced buffers that pick accepts, in order of announcement. The caller holds the
// stream mutex and the announced lock.
template <class Pick>
void DataStreamImpl::queue_announced_locked(Pick pick)
{
    for (auto const& buffer : announced_)
        if (pick(*buffer))
            queue_announced_to_input(buffer.get());
}

Error DataStreamImpl::FlushQueue(ACQ_QUEUE_TYPE iOperation)
{
    Debug::trace_flush_queue(iOperation);
    // Relies on the operations being consecutive enum values between these two ends.
    if (iOperation < ACQ_QUEUE_INPUT_TO_OUTPUT || iOperation > ACQ_QUEUE_ALL_DISCARD)
        return Error(GC_ERR_NOT_IMPLEMENTED);

    // Tests for state 0, which excludes buffers in either queue as well as those being filled.
    auto const is_idle = [](Buffer const& buffer) { return buffer.state.load() == buffer_state_announced; };
    switch (iOperation) {
    case ACQ_QUEUE_INPUT_TO_OUTPUT: {
        std::scoped_lock lock(stream_mutex_, announced_lock_);
        // Collected first and pushed in one call, so the event is notified once with the full
        // number. The buffers reach the consumer without having been filled, and the delivered
        // count does not change.
        std::vector<Buffer*> moved;
        while (auto* buffer = input_queue_.pop_back())
            moved.push_back(buffer);
        output_queue_->push_buffer(moved, output_queue_object());
        break;
    }
    // Needs no stream mutex: a revoke also checks the state under the output queue's mutex, so it
    // waits until this flush is finished.
    case ACQ_QUEUE_OUTPUT_DISCARD: output_queue_->flush(); break;
    case ACQ_QUEUE_ALL_TO_INPUT: {
        // Comes before the locks, so that the frame source can still take the stream mutex while
        // it lets go of its buffers.
        cancel_filling_buffers();
        std::scoped_lock lock(stream_mutex_, announced_lock_);
        // Emptying both queues makes their buffers idle, so the idle test below picks them up
        // again. With 3 in the input queue, 4 in the output queue and 1 still being filled, 7 end
        // up as input.
        clear_input_queue();
        output_queue_->clear_queue_and_mark_as_announced();
        // Buffers the frame source still holds stay with it: queueing them as well would put
        // them in two places at once.
        queue_announced_locked(is_idle);
        notify_input_queue_received_buffers();
        break;
    }
    // Leaves both queues as they are and adds only idle buffers, which makes it a way to queue
    // everything right after announcing.
    case ACQ_QUEUE_UNQUEUED_TO_INPUT: {
        std::scoped_lock lock(stream_mutex_, announced_lock_);
        queue_announced_locked(is_idle);
        notify_input_queue_received_buffers();
        break;
    }
    case ACQ_QUEUE_ALL_DISCARD: {
        {
            // Under the stream mutex, as every clear of the input queue, so that a revoke waits
            // until the buffers are idle; released before the hook, which waits for the frame source.
            std::lock_guard lock(stream_mutex_);
            clear_input_queue();
        }
        cancel_filling_buffers();
        // The stream mutex was free during the hook, so buffers may have been queued again
        // meanwhile; the second clear catches them too.
        std::scoped_lock lock(stream_mutex_, announced_lock_);
        clear_input_queue(); // what the frame source gave back
        output_queue_->clear_queue_and_mark_as_announced();
        break;
    }
    default: break;
    }
    return {};
}

// --- acquisition -----------------------------------------------------------------------------

Error DataStreamImpl::StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire)
{
    if (iStartFlags != ACQ_START_FLAGS_DEFAULT)
        return make_error_text(GC_ERR_NOT_IMPLEMENTED, "Unexpected iStartFlags ({})", static_cast<int32_t>(iStartFlags));
    // Any other value is only stored here; this function does not count frames against it.
    if (iNumToAcquire == 0)
        return invalid_parameter("iNumToAcquire == 0");

    // Held to the end, so two concurrent starts cannot both pass the running check, and the number
    // of announced buffers cannot change after it was tested.
    std::scoped_lock lock(stream_mutex_, announced_lock_);
    if (running_.load())
        return Error(GC_ERR_RESOURCE_IN_USE, "Acquisition already started");
    Debug::trace_start_acquisition();

    auto const announced = announced_.size();
    if (announced < announce_minimum_) {
        // The quirk relaxes the minimum but never below 2. With a minimum of 4, announcing 3
        // buffers fails normally and only warns with the quirk, while announcing 1 fails either
        // way.
        if (announced < 2 || !setup::quirk_DataStream_Disable_Error_MinAnnouncedBuffers_in_StartAcq)
            return make_error_text(
                GC_ERR_INVALID_BUFFER, "Number of announced buffers < BUF_ANNOUNCE_MIN ({})", announce_minimum_);
        GENTL_PRODUCER_LOG(spdlog::level::warn,
            "Number of announced buffers ({}) < min_announced_buffers_required ({}). This would be an error, but we "
            "skip this to workaround bad consumers.",
            announced, announce_minimum_);
    }

    // Reset before the source starts, so that its first frames are counted for the new
    // acquisition.
    underrun_count_ = 0;
    delivered_count_ = 0;
    requested_count_ = iNumToAcquire;
    // Runs with both locks held. The stream counts as running only after success, so a failed
    // start can be tried again without a stop.
    if (auto started = start_acquisition_(); started.failed())
        return started;
    running_ = true;
    return {};
}

Error DataStreamImpl::StopAcquisition(ACQ_STOP_FLAGS iStopFlags)
{
    // Only 0 (default) and 1 (kill) are stop flags.
    if (iStopFlags != ACQ_STOP_FLAGS_DEFAULT && iStopFlags != ACQ_STOP_FLAGS_KILL)
        return make_error_text(GC_ERR_NOT_IMPLEMENTED, "Unexpected iStopFlags ({})", static_cast<int32_t>(iStopFlags));
    if (!running_.load())
        return Error(GC_ERR_RESOURCE_IN_USE, "Acquisition not running");
    Debug::trace_stop_acquisition(false);

    // Called without the stream mutex, so that a source finishing its frame can still fetch or
    // return buffers. The stream still counts as running meanwhile, and a new start is refused
    // until the flags below are cleared.
    stop_acquisition_(iStopFlags == ACQ_STOP_FLAGS_KILL);

    std::lock_guard lock(stream_mutex_);
    requested_count_ = 0;
    running_ = false;
    Debug::trace_stop_acquisition(true);
    dump_announced_buffer_status("After StopAcquisition");
    return {};
}

// Needs a frame source that no longer holds buffers, since clearing the list drops the stream's
// ownership of every buffer, whatever its state.
void DataStreamImpl::discard_all()
{
    std::scoped_lock lock(stream_mutex_, announced_lock_);
    running_ = false;
    requested_count_ = 0;
    // The queues go first: giving a buffer up writes to it, which must happen before the list lets
    // go of it.
    clear_input_queue();
    output_queue_->clear_queue_and_mark_as_announced();
    announced_.clear();
}

void DataStreamImpl::clear()
{
    // The stop takes the stream mutex itself, so it has to come before discard_all and outside any
    // lock.
    if (running_.load())
        StopAcquisition(ACQ_STOP_FLAGS_KILL);
    discard_all();
    // A closed stream has no new-buffer event: its waiters return -1012 now and its handle goes;
    // a stream opened again registers a fresh one.
    new_buffer_event_.close();
}

// --- producer side ---------------------------------------------------------------------------

Buffer* DataStreamImpl::fetch_buffer_from_input_queue_unlocked(bool count_underrun)
{
    // The caller holds the stream mutex. An empty queue returns null and counts as an underrun
    // only if the caller asks for it.
    auto* buffer = input_queue_.pop_back();
    if (!buffer) {
        if (count_underrun)
            ++underrun_count_;
        return nullptr;
    }
    ++started_count_;
    // Stays raised until the buffer is either delivered or requeued; the combined query in GetInfo
    // relies on this to include buffers being filled.
    ++filling_count_;
    buffer->state = buffer_state_filling;
    buffer->reset();
    buffer->trace_log_status();
    return buffer;
}

Buffer* DataStreamImpl::fetch_buffer_to_fill(bool count_underrun)
{
    std::lock_guard lock(stream_mutex_);
    return fetch_buffer_from_input_queue_unlocked(count_underrun);
}

// For a source that must not wait. A busy stream mutex looks like an empty queue to the caller and
// can count as an underrun, even if buffers are queued.
Buffer* DataStreamImpl::try_fetch_buffer_to_fill(bool count_underrun)
{
    std::unique_lock lock(stream_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (count_underrun)
            ++underrun_count_;
        return nullptr;
    }
    return fetch_buffer_from_input_queue_unlocked(count_underrun);
}

void DataStreamImpl::queue_buffer_from_filling_to_output(Buffer* buffer)
{
    // Counted before the push, so that a consumer woken by this buffer already finds it in the
    // delivered count.
    ++delivered_count_;
    --filling_count_;
    output_queue_->push_buffer(buffer, output_queue_object());
}

// Returns a buffer whose frame is not delivered. It stays in the started count but does not enter
// the delivered count.
void DataStreamImpl::requeue_filling_to_input(Buffer* buffer)
{
    --filling_count_;
    queue_announced_to_input(buffer);
}

// Can be null while no event is registered. The caller gets shared ownership, so closing the event
// at the same time does not pull it away.
std::shared_ptr<DataStreamImpl::NewBufferEvent> DataStreamImpl::output_queue_object() const
{
    return new_buffer_event_.current();
}

// --- info ------------------------------------------------------------------------------------

Error DataStreamImpl::GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    auto const sizet = [&](std::size_t value) { return return_size_t(piType, pBuffer, piSize, value); };
    auto const u64 = [&](uint64_t value) { return return_uint64(piType, pBuffer, piSize, value); };

    switch (iInfoCmd) {
    case STREAM_INFO_ID: return return_string(piType, pBuffer, piSize, id_);
    case STREAM_INFO_NUM_DELIVERED: return u64(delivered_count_.load());
    case STREAM_INFO_NUM_UNDERRUN: return u64(underrun_count_.load());
    case STREAM_INFO_NUM_ANNOUNCED: return sizet(get_announced_list_size());
    // Leaves out buffers being filled, unlike the combined query below. With 8 announced, 5
    // queued, 1 being filled and 2 awaiting delivery, this gives 5 and the combined query gives 8,
    // 6 and 2.
    case STREAM_INFO_NUM_QUEUED: return sizet(get_input_queue_size());
    case STREAM_INFO_NUM_AWAIT_DELIVERY: return sizet(output_queue_->size());
    case STREAM_INFO_NUM_STARTED: return sizet(static_cast<std::size_t>(started_count_.load()));
    case STREAM_INFO_PAYLOAD_SIZE: return sizet(CalcPayloadSize());
    // Follows the requested count, which StopAcquisition and discard_all set back to 0.
    case STREAM_INFO_IS_GRABBING: return return_bool8(piType, pBuffer, piSize, requested_count_.load() != 0);
    case STREAM_INFO_DEFINES_PAYLOADSIZE: return return_bool8(piType, pBuffer, piSize, false);
    case STREAM_INFO_TLTYPE: return return_string(piType, pBuffer, piSize, tl_type());
    case STREAM_INFO_BUF_ANNOUNCE_MIN: return sizet(announce_minimum_);
    case STREAM_INFO_BUF_ALIGNMENT: return sizet(buffer_alignment);
    case STREAM_INFO_QRX_NUM_TRANSMISSION_DROP: return u64(get_stats_transmission_drop_count());
    case STREAM_INFO_QRX_NUM_TRANSFORM_QUEUE_OVERRUN: return u64(get_stats_transform_queue_overrun_count());
    case STREAM_INFO_QRX_NUM_ANNOUNCED_QUEUED_AWAITDELIVERY: {
        constexpr std::size_t answer_size = 3 * sizeof(std::size_t);
        if (!piSize)
            return invalid_parameter("piSize == nullptr");
        if (!piType)
            return invalid_parameter("piType == nullptr");
        if (*piSize < answer_size)
            return Error(GC_ERR_BUFFER_TOO_SMALL, "Buffer too small");
        // Keeps queueing and revoking out while the three numbers are read. Hand-outs and
        // deliveries do not take this mutex, so the numbers fit together exactly only while the
        // source and the consumer pause.
        std::lock_guard lock(stream_mutex_);
        dump_announced_buffer_status("QRX_NUM_ANNOUNCED.. query");
        // Without pBuffer only the type and the size are reported.
        if (pBuffer) {
            std::size_t const values[3] = {get_announced_list_size(),
                get_input_queue_size() + static_cast<std::size_t>(filling_count_.load()), output_queue_->size()};
            std::memcpy(pBuffer, values, answer_size);
        }
        *piSize = answer_size;
        *piType = INFO_DATATYPE_QRX_SIZET3;
        return {};
    }
    default: return Error(GC_ERR_NOT_IMPLEMENTED);
    }
}

Error DataStreamImpl::GetBufferInfo_(
    Buffer const& buffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) const
{
    // The transport layer type is known to the stream, so it is answered here; everything else
    // comes from the buffer.
    if (iInfoCmd == BUFFER_INFO_TLTYPE)
        return return_string(piType, pBuffer, piSize, tl_type());
    return buffer.GetBufferInfo(iInfoCmd, piType, pBuffer, piSize);
}

Error DataStreamImpl::GetBufferInfo(
    void* hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    // The shared pointer keeps the buffer alive during the query, even if another thread revokes
    // it.
    auto buffer = find_announced_buffer(hBuffer);
    if (!buffer)
        return Error(GC_ERR_INVALID_HANDLE, "Unknown hBuffer");
    return GetBufferInfo_(*buffer, iInfoCmd, piType, pBuffer, piSize);
}

Error DataStreamImpl::GetBufferInfoStacked(void* hBuffer, S_DS_BUFFER_INFO_STACKED* pInfoStacked, size_t iNumInfos)
{
    if (!pInfoStacked)
        return invalid_parameter("pInfoStacked == nullptr");
    if (iNumInfos == 0)
        return invalid_parameter("iNumInfos == 0");
    auto buffer = find_announced_buffer(hBuffer);
    if (!buffer)
        return Error(GC_ERR_INVALID_HANDLE, "Unknown hBuffer");
    // One failing entry does not end the loop: each result goes into its own iResult, and the call
    // as a whole still succeeds. Callers have to check every entry.
    for (std::size_t i = 0; i < iNumInfos; ++i) {
        // The entries are packed: their fields are answered through aligned copies.
        auto& entry = pInfoStacked[i];
        INFO_DATATYPE type = entry.iType;
        size_t size = entry.iSize;
        auto const result = GetBufferInfo_(*buffer, entry.iInfoCmd, &type, entry.pBuffer, &size);
        entry.iType = type;
        entry.iSize = size;
        entry.iResult = result.code();
    }
    return {};
}

Error DataStreamImpl::GetBufferChunkData(void* hBuffer, S_SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks)
{
    if (!piNumChunks)
        return invalid_parameter("piNumChunks == nullptr");
    auto buffer = find_announced_buffer(hBuffer);
    if (!buffer)
        return Error(GC_ERR_INVALID_HANDLE, "Unknown hBuffer");
    // A null pChunkData is not rejected here but passed on to the buffer.
    return buffer->GetBufferChunkData(pChunkData, *piNumChunks);
}

void DataStreamImpl::dump_announced_buffer_status(std::string_view label) const
{
    Debug::announced_buffer_dump dump(label);
    // Leaves before taking any lock when the dump is off.
    if (!dump)
        return;
    // The queue sizes are read under their own mutexes, the pending count is atomic.
    std::shared_lock lock(announced_lock_);
    // Takes the queues' mutexes inside the announced lock, in line with the output queue's mutex
    // coming last. Callers must not hold the announced lock exclusively, or the shared lock above
    // would block on itself.
    dump.head(announced_.size(), input_queue_.size(), filling_count_.load(), output_queue_->size());
    for (std::size_t i = 0; i < announced_.size(); ++i)
        dump.entry(i, announced_[i].get(), announced_[i]->state.load());
    dump.done();
}

} // namespace GenTL::Producer
