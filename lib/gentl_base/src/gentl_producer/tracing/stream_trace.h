#pragma once

// The data stream's trace: buffer state changes, announcement and queue operations, and the dump
// of the announced buffers. Every line goes through the gate of the data-stream bit of the trace
// mask; with the gate closed nothing is formatted (one relaxed atomic load and a branch).
// Each writer takes the source location of its caller, so a line names the statement that
// caused it.

#include "gentl_producer/logging.h"

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string_view>

namespace GenTL::Debug {

// The tracer for a data-stream line at `level`, or null when the line is not to be written.
inline spdlog::logger* get_stream_tracer(spdlog::level::level_enum level) noexcept
{
    return get_module_tracer_raw(TraceDataStream, level);
}

namespace detail {
void write_buffer_status(spdlog::logger&, void const* buffer, int state, std::source_location const&) noexcept;
void write_buffer_operation(spdlog::logger&, char const* operation, void const* buffer,
    std::source_location const&) noexcept;
void write_stream_line(spdlog::logger&, spdlog::level::level_enum, std::string_view text,
    std::source_location const&) noexcept;
void write_flush_queue(spdlog::logger&, int32_t operation, std::source_location const&) noexcept;
} // namespace detail

// "  buf={} status={}" (trace): after every change of a buffer's state.
inline void trace_buffer_status(void const* buffer, int state,
    std::source_location location = std::source_location::current()) noexcept
{
    if (auto* tracer = get_stream_tracer(spdlog::level::trace))
        detail::write_buffer_status(*tracer, buffer, state, location);
}

// "{operation}: ptr={}." (trace): "AnnounceBuffer", "AllocAndAnnouceBuffer", "RevokeBuffer",
// "QueueBuffer", "OutputQueue EVENT_NEW_BUFFER_DATA".
inline void trace_buffer_operation(char const* operation, void const* buffer,
    std::source_location location = std::source_location::current()) noexcept
{
    if (auto* tracer = get_stream_tracer(spdlog::level::trace))
        detail::write_buffer_operation(*tracer, operation, buffer, location);
}

// "StartAcquisition" (trace).
inline void trace_start_acquisition(std::source_location location = std::source_location::current()) noexcept
{
    if (auto* tracer = get_stream_tracer(spdlog::level::trace))
        detail::write_stream_line(*tracer, spdlog::level::trace, "StartAcquisition", location);
}

// "> StopAcquisition" before the concrete stream stops, "< StopAcquisition" after (information).
inline void trace_stop_acquisition(bool done, std::source_location location = std::source_location::current()) noexcept
{
    if (auto* tracer = get_stream_tracer(spdlog::level::info))
        detail::write_stream_line(*tracer, spdlog::level::info, done ? "< StopAcquisition" : "> StopAcquisition",
            location);
}

// "FlushQueue: {}" with the operation's number (information).
inline void trace_flush_queue(int32_t operation, std::source_location location = std::source_location::current()) noexcept
{
    if (auto* tracer = get_stream_tracer(spdlog::level::info))
        detail::write_flush_queue(*tracer, operation, location);
}

// The dump of the announced buffers (trace). Make one, test it, and only when it is open read the
// counts and the list under their locks:
//
//     Debug::announced_buffer_dump dump("After StopAcquisition");
//     if (dump) {
//         dump.head(announced, input, pending, output);
//         for (...) dump.entry(index, buffer, state);
//         dump.done();
//     }
class announced_buffer_dump {
public:
    explicit announced_buffer_dump(std::string_view occasion,
        std::source_location location = std::source_location::current()) noexcept
        : tracer_(get_stream_tracer(spdlog::level::trace)), occasion_(occasion), location_(location)
    {
    }

    explicit operator bool() const noexcept { return tracer_ != nullptr; }

    // "{}: Dump announced={} of these input={} pending={} output={}"
    void head(size_t announced, size_t input, size_t pending, size_t output) const noexcept;
    // "  [{:3}] ptr={} status={}"
    void entry(size_t index, void const* buffer, int state) const noexcept;
    // "{}: Dump announced done."
    void done() const noexcept;

private:
    spdlog::logger* tracer_;
    std::string_view occasion_;
    std::source_location location_;
};

} // namespace GenTL::Debug
