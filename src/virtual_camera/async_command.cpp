/*
 * Runs a command that takes a set time on its own thread. start() claims the busy mark and
 * launches run(), which waits, clears the mark and calls the completion callback. stop() and the
 * destructor end the wait early and join the thread; a command stopped during its wait does not
 * call back.
 */
#include "virtual_camera/remote_features.h"
#include "virtual_camera/test_hooks.h"

#include "gentl_producer/util/module_lifetime.h"

#include <algorithm>
#include <system_error>

namespace VirtualCamera {

AsyncCommand::AsyncCommand(std::function<void()> on_done, thread_maker make_thread,
                           std::chrono::nanoseconds duration)
    : on_done_(std::move(on_done)), make_thread_(std::move(make_thread)), duration_(duration)
{
    if (!make_thread_)
        make_thread_ = [](std::function<void(std::stop_token)> body) {
            return GenTL::Producer::Util::start_module_thread<std::jthread>(std::move(body));
        };
}

std::chrono::nanoseconds AsyncCommand::duration_on_a_device() noexcept
{
    auto const set = test_hooks::command_duration();
    // Zero or a negative duration from the test hook selects the device's own.
    if (set <= std::chrono::milliseconds::zero())
        return device_duration;
    // A year at most: far enough for any test, and no overflow of the wait's end.
    return std::min<std::chrono::nanoseconds>(set, std::chrono::years(1));
}

AsyncCommand::~AsyncCommand()
{
    stop();
}

GenTL::Error AsyncCommand::start()
{
    if (busy_.exchange(true, std::memory_order_acq_rel))
        return GenTL::Error(GenTL::GC_ERR_BUSY, "AsyncCommand is already started");
    std::lock_guard lock(thread_mutex_);
    // The last command's thread has cleared the mark; it may still be raising its event.
    if (thread_.joinable())
        thread_.join();
    try {
        thread_ = make_thread_([this](std::stop_token stop) { run(std::move(stop)); });
    } catch (const std::system_error& e) {
        // No thread exists to clear the mark, so every later start() would report busy.
        busy_.store(false, std::memory_order_release);
        return GenTL::make_error_text(GenTL::GC_ERR_RESOURCE_EXHAUSTED, "AsyncCommand cannot start a thread: {}",
                                      e.what());
    }
    return {};
}

void AsyncCommand::stop()
{
    std::lock_guard lock(thread_mutex_);
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    thread_.join();
}

void AsyncCommand::run(std::stop_token stop)
{
    {
        std::unique_lock lock(wait_mutex_);
        // The predicate is never true, so a spurious wakeup goes back to waiting; only the elapsed
        // duration or a stop request ends it.
        wake_.wait_for(lock, stop, duration_, [] { return false; });
    }
    busy_.store(false, std::memory_order_release);
    if (!stop.stop_requested() && on_done_)
        on_done_();
}

} // namespace VirtualCamera
