#pragma once

// Lines the module writes through the logging library's default logger (not the producer's own
// logger), kept safe at process exit.

#include "gentl_producer/util/module_lifetime.h"

#include <spdlog/spdlog.h>

#include <utility>

namespace GenTL::Debug {

// Logs a line through the logging library's default logger, as its free functions (spdlog::error
// and the like) do. That logger belongs to the library's registry, a static made at the library's
// first use (when the module's logger is made, at the latest, or by this line): the library's exit
// hook is registered once it is there, so that it closes the library before the registry goes.
// Once it did, the line is dropped.
template <class... Args>
void log_to_default(spdlog::level::level_enum level, spdlog::format_string_t<Args...> format, Args&&... args) noexcept
{
    Producer::Util::library_use const use(Producer::Util::library::logging);
    if (!use)
        return;
    try {
        spdlog::default_logger_raw()->log(level, format, std::forward<Args>(args)...);
    } catch (...) {
    }
    Producer::Util::close_library_at_exit_from_here(Producer::Util::library::logging);
}

} // namespace GenTL::Debug
