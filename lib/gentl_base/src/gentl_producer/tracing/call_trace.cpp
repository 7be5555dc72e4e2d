/*
 * Writes the entry, success and failure lines through the given logger, stamped with the caller's
 * source location instead of this file's. The functions are noexcept, so whatever formatting or
 * logging throws is swallowed here: the line is lost, but the process is not terminated.
 */
#include "gentl_producer/tracing/call_trace.h"

namespace GenTL::Debug {

void dump_enter_to_logger(spdlog::logger* tracer, char const* name, std::string params,
    std::source_location const& location) noexcept
{
    try {
        tracer->log(to_source_loc(location), spdlog::level::trace, ">> {}( {} );", name, params);
    } catch (...) {
    }
}

void dump_exit_suc_to_logger(spdlog::logger* tracer, char const* name, std::string outputs,
    std::source_location const& location) noexcept
{
    try {
        tracer->log(to_source_loc(location), spdlog::level::trace, "<< {}( {} ) SUCCEEDED", name, outputs);
    } catch (...) {
    }
}

void dump_exit_err_to_logger(spdlog::logger* tracer, char const* name, Error const& error,
    std::source_location const& location) noexcept
{
    try {
        tracer->log(to_source_loc(location), spdlog::level::info, "<< {}( ... ) FAILED with error ({})", name, error);
    } catch (...) {
    }
}

} // namespace GenTL::Debug
