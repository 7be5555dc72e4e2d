#include "gentl_producer/call_frame.h"

namespace GenTL::Producer::frame {

void trace_enter(char const* function, std::source_location const& location) noexcept
{
    if (auto* tracer = Debug::get_module_logger_raw_enter()) {
        try {
            tracer->log(Debug::to_source_loc(location), spdlog::level::trace, ">> {}( {} );", function, "");
        } catch (...) {
        }
    }
}

void trace_exit(char const* function, Error const& result, std::source_location const& location) noexcept
{
    if (auto* tracer = Debug::get_module_logger_raw_exit()) {
        try {
            if (result.failed())
                tracer->log(Debug::to_source_loc(location), spdlog::level::info, "<< {}( ... ) FAILED with error ({})",
                    function, result);
            else if (tracer->should_log(spdlog::level::trace))
                tracer->log(Debug::to_source_loc(location), spdlog::level::trace, "<< {}( {} ) SUCCEEDED", function, "");
        } catch (...) {
        }
    }
}

} // namespace GenTL::Producer::frame
