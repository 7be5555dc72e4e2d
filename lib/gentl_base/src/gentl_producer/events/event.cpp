/*
 * Runs the wait, kill and close rules of queued events, and encodes and decodes the fixed-size
 * records of ErrorEvent and GenApiEvent. A report call builds a zeroed record and pushes it, which
 * wakes the waiters. GetData checks its arguments and then blocks until a record, a kill, a close
 * or the deadline ends the wait; the consumer hands the bytes it got to GetDataInfo for decoding.
 * One mutex, supplied by the derived class, guards the queue, the counters and the closed flag.
 */
#include "gentl_producer/events/event.h"

#include "gentl_producer/info_answers.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace GenTL::Producer {

std::optional<std::chrono::steady_clock::time_point> event_deadline(
    uint64_t timeout_ms, std::chrono::steady_clock::time_point now) noexcept
{
    using clock = std::chrono::steady_clock;
    // Values with the top bit set would also turn negative in the int64_t cast below.
    if (timeout_ms & (uint64_t{1} << 63))
        return std::nullopt;
    // The room left before the clock's last representable point, in whole milliseconds; a
    // deadline beyond it is as good as none.
    auto const room = std::chrono::duration_cast<std::chrono::milliseconds>(clock::time_point::max() - now);
    // With 10000 ms of room, a timeout of 9999 gives a deadline and 10000 gives none, so the
    // addition below cannot overflow. Negative room is ruled out first, since the unsigned cast
    // would make it huge.
    if (room.count() < 0 || timeout_ms >= static_cast<uint64_t>(room.count()))
        return std::nullopt;
    return now + std::chrono::milliseconds(static_cast<int64_t>(timeout_ms));
}

EventImplBase2::EventImplBase2(std::mutex& mutex, int32_t event_type, size_t record_size, size_t info_size)
    : event_type_(event_type), record_size_(record_size), info_size_(info_size), mutex_(mutex)
{
}

Error EventImplBase2::buffer_too_small(size_t given) const
{
    return make_error_text(GC_ERR_BUFFER_TOO_SMALL, "Buffer too small, expected {} bytes ({} provided)", record_size_,
        given);
}

Error EventImplBase2::GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    if (!piSize)
        return Error(GC_ERR_INVALID_PARAMETER, "piSize == nullptr");
    // Refused before the wait, so a buffer that is too small costs no record. On success the same
    // variable receives the record size, through the reference passed on below.
    if (*piSize < record_size_)
        return buffer_too_small(*piSize);
    // Checked before the wait: a record taken for a null buffer would be lost.
    if (!pBuffer)
        return Error(GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr");
    return internal_get_data_dispatch(pBuffer, *piSize, iTimeout);
}

Error EventImplBase2::internal_get_data_dispatch(void* pBuffer, size_t& iSize, uint64_t iTimeout)
{
    // Fixed once, ahead of the loop: wakes that bring nothing for this thread do not lengthen its
    // wait.
    auto const deadline = event_deadline(iTimeout, std::chrono::steady_clock::now());
    lock_type lock(mutex_);
    for (;;) {
        // Close wins over pending kills and queued records. The flag is never cleared here, so
        // later calls abort as well.
        if (closed_)
            return Error(GC_ERR_ABORT, "Event closed by parent.");
        // Each kill ends one GetData call and stays pending when nobody waits. After two Kill()
        // calls the next two GetData calls abort, even with records queued, and the third gets a
        // record or waits.
        if (kill_count_ > 0) {
            --kill_count_;
            return Error(GC_ERR_ABORT);
        }
        // Looked at before the first wait, so a timeout of 0 still returns a record that is
        // already queued.
        if (!is_queue_empty(lock))
            return do_pop_queue_head(lock, pBuffer, iSize);
        // Changed only under the mutex, which the wait gives up as it blocks. A thread that sees a
        // non-zero count therefore knows that the waiter has already entered its wait.
        ++waiting_;
        bool timed_out = false;
        // A wake alone proves nothing: it may be spurious, or another waiter may have taken the
        // record. The loop therefore goes back to the checks at its top.
        if (!deadline)
            condition_.wait(lock);
        else
            timed_out = condition_.wait_until(lock, *deadline) == std::cv_status::timeout;
        --waiting_;
        if (timed_out)
            return Error(GC_ERR_TIMEOUT, "Timeout elapsed while waiting for event");
    }
}

Error EventImplBase2::GetDataInfo(void const* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
    INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    if (!pInBuffer)
        return Error(GC_ERR_INVALID_PARAMETER, "pInBuffer == nullptr");
    if (!piType)
        return Error(GC_ERR_INVALID_PARAMETER, "piType == nullptr");
    if (!piOutSize)
        return Error(GC_ERR_INVALID_PARAMETER, "piOutSize == nullptr");
    return GetDataInfoInternal(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
}

Error EventImplBase2::GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    if (!piType)
        return Error(GC_ERR_INVALID_PARAMETER, "piType == nullptr");
    if (!piSize)
        return Error(GC_ERR_INVALID_PARAMETER, "piSize == nullptr");
    switch (iInfoCmd) {
    case EVENT_EVENT_TYPE: return return_int32(piType, pBuffer, piSize, event_type_);
    case EVENT_NUM_IN_QUEUE: {
        size_t count;
        {
            // The lock covers just the read; the answer is written to the caller's buffer after it
            // is released.
            lock_type lock(mutex_);
            count = get_queue_size(lock);
        }
        return return_size_t(piType, pBuffer, piSize, count);
    }
    case EVENT_NUM_FIRED: {
        uint64_t fired;
        {
            lock_type lock(mutex_);
            fired = fired_count_;
        }
        return return_uint64(piType, pBuffer, piSize, fired);
    }
    case EVENT_SIZE_MAX: return return_size_t(piType, pBuffer, piSize, record_size_);
    case EVENT_INFO_DATA_SIZE_MAX: return return_size_t(piType, pBuffer, piSize, info_size_);
    default: return Error(GC_ERR_NOT_IMPLEMENTED);
    }
}

Error EventImplBase2::Flush()
{
    lock_type lock(mutex_);
    // Pending kills and the fired count are not reset along with the queue.
    flush_queue(lock);
    return {};
}

Error EventImplBase2::Kill()
{
    lock_type lock(mutex_);
    // Stops at the maximum, as going past it would be signed overflow.
    if (kill_count_ < std::numeric_limits<int32_t>::max())
        ++kill_count_;
    // All waiters wake, but one of them uses up this kill and the others go back to waiting.
    condition_.notify_all();
    return {};
}

void EventImplBase2::close()
{
    lock_type lock(mutex_);
    closed_ = true;
    condition_.notify_all();
}

void EventImplBase2::notify_condition(lock_type&, size_t n)
{
    // Counts what was announced, not what was read. A record that push_record drops on a full
    // queue returns before this call and is not counted.
    fired_count_ += n;
    condition_.notify_all();
}

void EventImplBase2::notify_condition(size_t n)
{
    // Takes the mutex itself, so a caller that already holds it must use the other form or it
    // would deadlock.
    lock_type lock(mutex_);
    notify_condition(lock, n);
}

Error EventImplBase2::answer_default_get_data_info(EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
    void* pOutBuffer, size_t* piOutSize, uint64_t id, std::span<std::byte const> data) noexcept
{
    switch (iInfoCmd) {
    case EVENT_DATA_ID: {
        // A 64-bit id has at most 16 hex digits. No NUL is written, so the length comes from the
        // end pointer; id 255 gives "FF" with length 2.
        char text[17];
        auto const end = fmt::format_to(text, "{:X}", id);
        return return_string(piType, pOutBuffer, piOutSize, std::string_view(text, static_cast<size_t>(end - text)));
    }
    case EVENT_DATA_VALUE: return return_buffer(piType, pOutBuffer, piOutSize, data);
    case EVENT_DATA_NUMID: return return_uint64(piType, pOutBuffer, piOutSize, id);
    default: return Error(GC_ERR_NOT_IMPLEMENTED);
    }
}

// ErrorEvent record: code (4 bytes), then the text field of 256 bytes, NUL-terminated.

ErrorEvent::ErrorEvent() : RecordQueueEvent(EVENT_ERROR, text_field_size) {}

void ErrorEvent::report_error(GC_ERROR code, std::string_view text)
{
    // Zeroed, so the text field is NUL-terminated and no stray memory reaches the consumer.
    record item{};
    int32_t const value = code;
    std::memcpy(item.data(), &value, sizeof value);
    // A text of 300 characters keeps its first 255, and the last byte of the field stays zero.
    auto const length = std::min(text.size(), text_field_size - 1);
    if (length != 0)
        std::memcpy(item.data() + 4, text.data(), length);
    push_record(item);
}

Error ErrorEvent::GetDataInfoInternal(void const* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
    INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    // Makes sure the code and the whole text field lie inside the consumer's buffer before either
    // is read.
    if (iInSize < record_size())
        return buffer_too_small(iInSize);
    auto const* bytes = static_cast<char const*>(pInBuffer);
    int32_t code;
    std::memcpy(&code, bytes, sizeof code);
    switch (iInfoCmd) {
    case EVENT_DATA_ID: return return_int32(piType, pOutBuffer, piOutSize, code);
    case EVENT_DATA_VALUE: {
        // The record comes from the consumer: never read past its text field.
        auto const* text = bytes + 4;
        return return_string(piType, pOutBuffer, piOutSize, std::string_view(text, strnlen(text, text_field_size)));
    }
    case EVENT_DATA_NUMID:
        // Sign-extended on the way to 64 bits: -1016 is answered as 18446744073709550600.
        return return_uint64(piType, pOutBuffer, piOutSize, static_cast<uint64_t>(static_cast<int64_t>(code)));
    default: return Error(GC_ERR_NOT_IMPLEMENTED);
    }
}

// GenApiEvent record: id (0), first number (8) and its flag (16), second number (24) and its
// flag (32), data length (40), data (48, 600 bytes).

namespace {
constexpr size_t genapi_id_offset = 0;
constexpr size_t genapi_first_offset = 8;
constexpr size_t genapi_first_flag_offset = 16;
constexpr size_t genapi_second_offset = 24;
constexpr size_t genapi_second_flag_offset = 32;
constexpr size_t genapi_length_offset = 40;
// The data field starts here and takes 600 bytes, which gives the record size of 648.
constexpr size_t genapi_data_offset = 48;

template <class T>
void put(std::byte* record, size_t offset, T value) noexcept
{
    // Copied bytewise because a byte record promises no alignment for T; get() does the same in
    // reverse.
    std::memcpy(record + offset, &value, sizeof value);
}

template <class T>
T get(void const* record, size_t offset) noexcept
{
    T value;
    std::memcpy(&value, static_cast<std::byte const*>(record) + offset, sizeof value);
    return value;
}
} // namespace

GenApiEvent::GenApiEvent(int32_t event_type) : RecordQueueEvent(event_type, max_data_size) {}

void GenApiEvent::report_event(
    uint64_t event_id, std::span<std::byte const> data, std::optional<uint64_t> first, std::optional<uint64_t> second)
{
    // Zeroed, so an absent number keeps flag 0. That is what tells it from a number given as 0.
    record item{};
    auto* bytes = item.data();
    put<uint64_t>(bytes, genapi_id_offset, event_id);
    if (first) {
        put<uint64_t>(bytes, genapi_first_offset, *first);
        put<uint8_t>(bytes, genapi_first_flag_offset, 1);
    }
    if (second) {
        put<uint64_t>(bytes, genapi_second_offset, *second);
        put<uint8_t>(bytes, genapi_second_flag_offset, 1);
    }
    // Data of 700 bytes is cut to 600, and the stored length says 600 too.
    auto const length = std::min(data.size(), max_data_size);
    put<uint64_t>(bytes, genapi_length_offset, length);
    if (length != 0)
        std::memcpy(bytes + genapi_data_offset, data.data(), length);
    push_record(item);
}

Error GenApiEvent::GetDataInfoInternal(void const* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
    INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    // Past this check every offset of the layout can be read from pInBuffer.
    if (iInSize < record_size())
        return Error(GC_ERR_INVALID_PARAMETER, "iInSize too small");
    // The length comes from the consumer's bytes: never beyond the data field.
    auto const length = std::min<uint64_t>(get<uint64_t>(pInBuffer, genapi_length_offset), max_data_size);
    // Points into the consumer's own buffer, with no copy in between.
    auto const* data = static_cast<std::byte const*>(pInBuffer) + genapi_data_offset;
    return answer_default_get_data_info(iInfoCmd, piType, pOutBuffer, piOutSize,
        get<uint64_t>(pInBuffer, genapi_id_offset), std::span(data, static_cast<size_t>(length)));
}

} // namespace GenTL::Producer
