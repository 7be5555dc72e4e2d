#pragma once

#include "gentl_producer/error.h"

#include <spdlog/logger.h>

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>

namespace GenTL::Debug {

// Bits of the call-trace mask.
enum TraceModules : uint32_t {
    TraceApiCalls = 1,   // entry and exit lines of the exported functions
    TraceDataStream = 2, // data stream and buffer state changes
};

// The producer's logger: one colour console sink on standard output, the name in the pattern.
std::shared_ptr<spdlog::logger> create_module_logger(std::string const& name);

spdlog::logger* get_gentl_producer_logger_raw() noexcept;
spdlog::logger* get_gentl_producer_tracer_raw() noexcept;

// The producer logger when it exists and lets `level` through, else null.
spdlog::logger* get_module_logger_raw(spdlog::level::level_enum level) noexcept;
// The tracer when `module`'s bit is set in the mask and the tracer lets `level` through, else null.
spdlog::logger* get_module_tracer_raw(TraceModules module, spdlog::level::level_enum level) noexcept;
spdlog::logger* get_module_logger_raw_enter(unsigned int = 0) noexcept;
spdlog::logger* get_module_logger_raw_exit(unsigned int = 0) noexcept;

uint32_t get_gentl_tracer_enabled_modules() noexcept;
void set_gentl_tracer_enabled_modules(uint32_t mask) noexcept;

// Failure exit line for a check that ended an exported call early (only when API tracing is on).
void log_error_exit(Error const& error, std::source_location location) noexcept;

inline spdlog::source_loc to_source_loc(std::source_location const& location) noexcept
{
    return {location.file_name(), static_cast<int>(location.line()), location.function_name()};
}

} // namespace GenTL::Debug

namespace GenTL::Producer {

// First call: creates the process logger named `name` and keeps it for the rest of the process;
// every call installs it as producer logger and tracer.
void init_logging_setup(char const* name);
void init_logging_setup(std::shared_ptr<spdlog::logger> const& logger, std::shared_ptr<spdlog::logger> const& tracer);

} // namespace GenTL::Producer

// Logs through the producer logger with the statement's source location; formats nothing when
// the logger filters the level.
#define GENTL_PRODUCER_LOG(level, ...)                                                                   \
    do {                                                                                                 \
        if (auto* gentl_logger_ = ::GenTL::Debug::get_module_logger_raw(level))                           \
            gentl_logger_->log(spdlog::source_loc{__FILE__, __LINE__, static_cast<char const*>(__func__)}, \
                level, __VA_ARGS__);                                                                     \
    } while (false)
