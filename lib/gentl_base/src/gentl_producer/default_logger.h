#pragma once

// Lines the module writes through the logging library's default logger (not the producer's own
// logger), kept safe at process exit.

#include "gentl_producer/util/module_lifetime.h"

#include <spdlog/spdlog.h>

#include <cstdint>
#include <utility>

namespace GenTL::Debug {

// The path of the default logger's first use (image formats use their two leading bytes).
inline constexpr std::uint64_t default_logger_path = std::uint64_t{1} << 32;

// Logs a line through the logging library's default logger, as its free functions (spdlog::error
// and the like) do. That logger belongs to the library's registry, a static made at its first
// use: once the process is ending, the line is dropped.
template <class... Args>
void log_to_default(spdlog::level::level_enum level, spdlog::format_string_t<Args...> format, Args&&... args) noexcept
{
    Producer::Util::library_use const use;
    if (!use)
        return;
    try {
        spdlog::default_logger_raw()->log(level, format, std::forward<Args>(args)...);
    } catch (...) {
    }
    Producer::Util::exit_hook_after_first(default_logger_path);
}

} // namespace GenTL::Debug
