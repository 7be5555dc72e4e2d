#pragma once

// Queued GenTL events: the generic wait / kill / close rules (EventImplBase2) and the two record
// kinds the modules raise, error records (ErrorEvent) and module or remote-device events
// (GenApiEvent).

#include "gentl_producer/module_interfaces.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

namespace GenTL::Producer {

// The point in time a wait of `timeout_ms` milliseconds started at `now` ends; none when the
// timeout has its top bit set (the infinite value included) or when the deadline lies beyond
// what the steady clock can represent.
std::optional<std::chrono::steady_clock::time_point> event_deadline(
    uint64_t timeout_ms, std::chrono::steady_clock::time_point now) noexcept;

// The wait, abort and close rules shared by every event. The derived event owns the mutex that
// guards its records (a data stream shares its output-queue mutex) and supplies the queue.
class EventImplBase2 : public IEvent {
public:
    using lock_type = std::unique_lock<std::mutex>;

    Error GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) override;
    Error GetDataInfo(void const* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
        void* pOutBuffer, size_t* piOutSize) override;
    Error GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error Flush() override;
    Error Kill() override;
    void close() override;

    // Counts `n` more fired records and wakes every waiter. The first form is called with the
    // event's mutex held through `lock`.
    void notify_condition(lock_type& lock, size_t n);
    void notify_condition(size_t n);

    bool is_queue_empty(lock_type const& lock) const { return get_queue_size(lock) == 0; }

    // The wait of GetData without its argument checks; `iSize` is the caller's buffer size in and
    // the record size out.
    Error internal_get_data_dispatch(void* pBuffer, size_t& iSize, uint64_t iTimeout);

    // EVENT_DATA_ID as "{:X}" text, EVENT_DATA_VALUE as the data bytes, EVENT_DATA_NUMID as the id.
    static Error answer_default_get_data_info(EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer,
        size_t* piOutSize, uint64_t id, std::span<std::byte const> data) noexcept;

    int32_t event_type() const noexcept { return event_type_; }
    size_t record_size() const noexcept { return record_size_; }
    // The threads blocked in a wait right now; lets tests act once a waiter is really waiting.
    size_t waiting_count() const
    {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    size_t info_size() const noexcept { return info_size_; }

protected:
    EventImplBase2(std::mutex& mutex, int32_t event_type, size_t record_size, size_t info_size);

    // Each is called with the event's mutex held.
    virtual size_t get_queue_size(lock_type const& lock) const = 0;
    virtual void flush_queue(lock_type& lock) = 0;
    // Copies the oldest record into pBuffer (of iSize bytes), sets iSize to the record size and
    // removes the record.
    virtual Error do_pop_queue_head(lock_type& lock, void* pBuffer, size_t& iSize) = 0;
    // Decodes one record; the three pointers are known not to be null.
    virtual Error GetDataInfoInternal(void const* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
        INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) = 0;

    Error buffer_too_small(size_t given) const;

private:
    int32_t const event_type_;
    size_t const record_size_;
    size_t const info_size_;
    std::mutex& mutex_;
    std::condition_variable condition_;
    uint64_t fired_count_ = 0;
    int32_t kill_count_ = 0;
    size_t waiting_ = 0;
    bool closed_ = false;
};

// An event holding fixed-size records in arrival order, at most `max_queued_records` of them;
// a record reported while the queue is full is dropped.
template <size_t RecordSize>
class RecordQueueEvent : public EventImplBase2 {
public:
    static constexpr size_t max_queued_records = 1000;
    using record = std::array<std::byte, RecordSize>;

protected:
    RecordQueueEvent(int32_t event_type, size_t info_size)
        : EventImplBase2(queue_mutex_, event_type, RecordSize, info_size)
    {
    }

    // Queues the record (unless the queue is full) and wakes the waiters.
    void push_record(record const& item)
    {
        lock_type lock(queue_mutex_);
        if (records_.size() >= max_queued_records)
            return;
        records_.push_back(item);
        notify_condition(lock, 1);
    }

    size_t get_queue_size(lock_type const&) const override { return records_.size(); }
    void flush_queue(lock_type&) override { records_.clear(); }
    Error do_pop_queue_head(lock_type&, void* pBuffer, size_t& iSize) override;

private:
    std::mutex queue_mutex_;
    std::deque<record> records_;
};

template <size_t RecordSize>
Error RecordQueueEvent<RecordSize>::do_pop_queue_head(lock_type&, void* pBuffer, size_t& iSize)
{
    if (iSize < RecordSize)
        return buffer_too_small(iSize);
    std::memcpy(pBuffer, records_.front().data(), RecordSize);
    records_.pop_front();
    iSize = RecordSize;
    return {};
}

// Error records of a device (EVENT_ERROR): a 32-bit code and a text of at most 255 characters.
class ErrorEvent : public RecordQueueEvent<260> {
public:
    static constexpr size_t text_field_size = 256;

    ErrorEvent();
    void report_error(GC_ERROR code, std::string_view text);

protected:
    Error GetDataInfoInternal(void const* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
        INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;
};

// Module events (EVENT_MODULE) and remote-device events (EVENT_REMOTE_DEVICE): an event id, two
// optional numbers and up to 600 data bytes.
class GenApiEvent : public RecordQueueEvent<648> {
public:
    static constexpr size_t max_data_size = 600;

    explicit GenApiEvent(int32_t event_type);
    void report_event(uint64_t event_id, std::span<std::byte const> data, std::optional<uint64_t> first = {},
        std::optional<uint64_t> second = {});

protected:
    Error GetDataInfoInternal(void const* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
        INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;
};

} // namespace GenTL::Producer
