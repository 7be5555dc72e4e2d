#include "gentl_producer/logging.h"

#include "gentl_producer/util/module_lifetime.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace GenTL::Debug {

namespace {

// The owning pointers of the installed loggers. Loggers once installed stay alive, so a raw
// pointer read just before a replacement stays valid; with the module they go only when no call
// is inside it (util/module_lifetime.h).
struct installed_loggers {
    std::mutex mutex; // guards the pointers
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<spdlog::logger> tracer;
    std::vector<std::shared_ptr<spdlog::logger>> retired;
};
Producer::Util::lasting<installed_loggers> g_installed;
std::atomic<spdlog::logger*> g_logger_raw{nullptr};          // read without the mutex
std::atomic<spdlog::logger*> g_tracer_raw{nullptr};
std::atomic<uint32_t> g_tracer_modules_enabled{0};

} // namespace

std::shared_ptr<spdlog::logger> create_module_logger(std::string const& name)
{
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
    // Not put into the logging library's registry: the library outlives this module when a
    // consumer unloads it, and the registry would then destroy our logger at process exit with
    // the module's code gone. It takes the registry's default level all the same.
    logger->set_level(spdlog::get_level());
    // The registry is there now: its exit hook closes the default logger's lines before it goes.
    Producer::Util::close_library_at_exit_from_here(Producer::Util::library::logging);
    logger->set_pattern(fmt::format("[{}] [%^%l%$] [%24s:%-4#] %v", name));
    return logger;
}

spdlog::logger* get_gentl_producer_logger_raw() noexcept
{
    return g_logger_raw.load(std::memory_order_acquire);
}

spdlog::logger* get_gentl_producer_tracer_raw() noexcept
{
    return g_tracer_raw.load(std::memory_order_acquire);
}

spdlog::logger* get_module_logger_raw(spdlog::level::level_enum level) noexcept
{
    auto* logger = get_gentl_producer_logger_raw();
    return logger && logger->should_log(level) ? logger : nullptr;
}

spdlog::logger* get_module_tracer_raw(TraceModules module, spdlog::level::level_enum level) noexcept
{
    if ((get_gentl_tracer_enabled_modules() & module) == 0)
        return nullptr;
    auto* tracer = get_gentl_producer_tracer_raw();
    return tracer && tracer->should_log(level) ? tracer : nullptr;
}

spdlog::logger* get_module_logger_raw_enter(unsigned int) noexcept
{
    return get_module_tracer_raw(TraceApiCalls, spdlog::level::trace);
}

spdlog::logger* get_module_logger_raw_exit(unsigned int) noexcept
{
    return get_module_tracer_raw(TraceApiCalls, spdlog::level::info);
}

uint32_t get_gentl_tracer_enabled_modules() noexcept
{
    return g_tracer_modules_enabled.load(std::memory_order_relaxed);
}

void set_gentl_tracer_enabled_modules(uint32_t mask) noexcept
{
    g_tracer_modules_enabled.store(mask, std::memory_order_relaxed);
}

void log_error_exit(Error const& error, std::source_location location) noexcept
{
    if (auto* tracer = get_module_logger_raw_exit()) {
        try {
            tracer->log(to_source_loc(location), spdlog::level::info, "<< {}( ... ) FAILED with error ({})",
                location.function_name(), error);
        } catch (...) {
        }
    }
}

void install_loggers(std::shared_ptr<spdlog::logger> const& logger, std::shared_ptr<spdlog::logger> const& tracer)
{
    auto& installed = *g_installed;
    std::lock_guard lock(installed.mutex);
    for (auto const* old : {&installed.logger, &installed.tracer})
        if (*old && *old != logger && *old != tracer)
            installed.retired.push_back(*old);
    installed.logger = logger;
    installed.tracer = tracer;
    g_logger_raw.store(logger.get(), std::memory_order_release);
    g_tracer_raw.store(tracer.get(), std::memory_order_release);
}

} // namespace GenTL::Debug

namespace GenTL::Producer {

void init_logging_setup(std::shared_ptr<spdlog::logger> const& logger, std::shared_ptr<spdlog::logger> const& tracer)
{
    Debug::install_loggers(logger, tracer);
}

void init_logging_setup(char const* name)
{
    static Util::lasting<std::shared_ptr<spdlog::logger>> const logger(Debug::create_module_logger(name ? name : ""));
    init_logging_setup(logger.get(), logger.get());
}

} // namespace GenTL::Producer
