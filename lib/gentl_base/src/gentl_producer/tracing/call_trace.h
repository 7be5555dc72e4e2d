#pragma once

// Entry and exit lines of the exported functions. An exported function describes its trace with
// `traced(name, entry, outputs)`: two callables that build the parameter text and the success
// output text, run only when the line is actually written.

#include "gentl_producer/error.h"
#include "gentl_producer/logging.h"
#include "gentl_producer/tracing/trace_params.h"

#include <source_location>
#include <string>

namespace GenTL::Debug {

// ">> {name}( {params} );" at trace level.
void dump_enter_to_logger(spdlog::logger* tracer, char const* name, std::string params,
    std::source_location const& location) noexcept;
// "<< {name}( {outputs} ) SUCCEEDED" at trace level.
void dump_exit_suc_to_logger(spdlog::logger* tracer, char const* name, std::string outputs,
    std::source_location const& location) noexcept;
// "<< {name}( ... ) FAILED with error ({error})" at information level.
void dump_exit_err_to_logger(spdlog::logger* tracer, char const* name, Error const& error,
    std::source_location const& location) noexcept;

// How a call's failures reach the trace, beyond the common rule (failure line at the exit).
enum class exit_rule {
    common,
    // Every failure before the module operation is written like a failed pre-check (with the
    // function's full signature as name).
    early_failures_as_checks,
    // An aborted wait (GC_ERR_ABORT) writes its failure line only at trace level.
    abort_at_trace_level,
};

inline constexpr auto no_text = [] { return std::string(); };

template <class Entry, class Outputs>
struct call_trace {
    char const* name;
    Entry entry;
    Outputs outputs;
    exit_rule rule = exit_rule::common;
};

template <class Entry, class Outputs = decltype(no_text)>
call_trace<Entry, Outputs> traced(char const* name, Entry entry, Outputs outputs = {},
    exit_rule rule = exit_rule::common)
{
    return {name, std::move(entry), std::move(outputs), rule};
}

// A bare name traces no parameters and no outputs.
inline auto as_trace(char const* name)
{
    return call_trace<decltype(no_text), decltype(no_text)>{name, {}, {}};
}
template <class Entry, class Outputs>
call_trace<Entry, Outputs> const& as_trace(call_trace<Entry, Outputs> const& trace)
{
    return trace;
}

// The frame's entry step: the entry gate, then the line.
template <class Entry, class Outputs>
void trace_call_enter(call_trace<Entry, Outputs> const& trace, std::source_location const& location) noexcept
{
    if (auto* tracer = get_module_logger_raw_enter()) {
        try {
            dump_enter_to_logger(tracer, trace.name, trace.entry(), location);
        } catch (...) {
        }
    }
}

// The frame's exit step: the exit gate (information level), then the failure line, or the
// success line when the tracer also lets trace level through.
template <class Entry, class Outputs>
void trace_call_exit(call_trace<Entry, Outputs> const& trace, Error const& result,
    std::source_location const& location) noexcept
{
    auto* tracer = get_module_logger_raw_exit();
    if (!tracer)
        return;
    bool const at_trace_level = tracer->should_log(spdlog::level::trace);
    if (result.failed()) {
        if (trace.rule == exit_rule::abort_at_trace_level && result.code() == GC_ERR_ABORT && !at_trace_level)
            return;
        dump_exit_err_to_logger(tracer, trace.name, result, location);
    } else if (at_trace_level) {
        try {
            dump_exit_suc_to_logger(tracer, trace.name, trace.outputs(), location);
        } catch (...) {
        }
    }
}

} // namespace GenTL::Debug
