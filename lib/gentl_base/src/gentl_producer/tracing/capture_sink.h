#pragma once

// Test helper: a logger whose sink keeps every line (level, text, source function), installed as
// the producer's logger and tracer.

#include "gentl_producer/logging.h"

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GenTL::Debug::testing {

struct captured_line {
    spdlog::level::level_enum level;
    std::string text;
    std::string function; // the source location's function name
    int line;
};

class capture_sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<captured_line> lines() const
    {
        std::lock_guard lock(const_cast<capture_sink*>(this)->mutex_);
        return lines_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(spdlog::details::log_msg const& msg) override
    {
        lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size()),
            msg.source.funcname ? msg.source.funcname : "", msg.source.line});
    }
    void flush_() override {}

private:
    std::vector<captured_line> lines_;
};

// Installs a capturing logger at `level` with `mask` for the test's lifetime; puts mask 0 back.
class capture_trace {
public:
    capture_trace(uint32_t mask, spdlog::level::level_enum level)
        : sink_(std::make_shared<capture_sink>()), logger_(std::make_shared<spdlog::logger>("test", sink_))
    {
        logger_->set_level(level);
        GenTL::Producer::init_logging_setup(logger_, logger_);
        set_gentl_tracer_enabled_modules(mask);
    }
    ~capture_trace() { set_gentl_tracer_enabled_modules(0); }
    capture_trace(capture_trace const&) = delete;
    capture_trace& operator=(capture_trace const&) = delete;

    std::vector<captured_line> lines() const { return sink_->lines(); }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (auto const& line : lines())
            out.push_back(line.text);
        return out;
    }
    void clear() { sink_->clear(); }
    void set_level(spdlog::level::level_enum level) { logger_->set_level(level); }

private:
    std::shared_ptr<capture_sink> sink_;
    std::shared_ptr<spdlog::logger> logger_;
};

} // namespace GenTL::Debug::testing
