/*
 * Formats the data stream's trace lines and hands them to a spdlog logger together with the source
 * location of the traced statement. The inline functions of the header fetch the logger only when
 * the gate is open and pass it on by reference, so the writers in detail do not test it again. The
 * dump methods test the tracer stored by their constructor and do nothing when it is null.
 */
#include "gentl_producer/tracing/stream_trace.h"

namespace GenTL::Debug {

namespace {

// Trace lines never throw out of the stream's operations.
template <class... Args>
void write(spdlog::logger& tracer, std::source_location const& location, spdlog::level::level_enum level,
    fmt::format_string<Args...> format, Args&&... args) noexcept
{
    // An exception leaving this noexcept function would end the process, so a line that fails is
    // dropped and the caller goes on.
    try {
        tracer.log(to_source_loc(location), level, format, std::forward<Args>(args)...);
    } catch (...) {
    }
}

} // namespace

namespace detail {

void write_buffer_status(spdlog::logger& tracer, void const* buffer, int state,
    std::source_location const& location) noexcept
{
    write(tracer, location, spdlog::level::trace, "  buf={} status={}", buffer, state);
}

void write_buffer_operation(spdlog::logger& tracer, char const* operation, void const* buffer,
    std::source_location const& location) noexcept
{
    write(tracer, location, spdlog::level::trace, "{}: ptr={}.", operation, buffer);
}

void write_stream_line(spdlog::logger& tracer, spdlog::level::level_enum level, std::string_view text,
    std::source_location const& location) noexcept
{
    // Passed as an argument, not as the format, so braces in the text would be printed as they
    // are.
    write(tracer, location, level, "{}", text);
}

void write_flush_queue(spdlog::logger& tracer, int32_t operation, std::source_location const& location) noexcept
{
    write(tracer, location, spdlog::level::info, "FlushQueue: {}", operation);
}

} // namespace detail

void announced_buffer_dump::head(size_t announced, size_t input, size_t pending, size_t output) const noexcept
{
    if (tracer_)
        write(*tracer_, location_, spdlog::level::trace, "{}: Dump announced={} of these input={} pending={} output={}",
            occasion_, announced, input, pending, output);
}

void announced_buffer_dump::entry(size_t index, void const* buffer, int state) const noexcept
{
    // The index is padded to three places: 7 gives "[  7]", while 1000 simply takes four.
    if (tracer_)
        write(*tracer_, location_, spdlog::level::trace, "  [{:3}] ptr={} status={}", index, buffer, state);
}

void announced_buffer_dump::done() const noexcept
{
    if (tracer_)
        write(*tracer_, location_, spdlog::level::trace, "{}: Dump announced done.", occasion_);
}

} // namespace GenTL::Debug
