#pragma once

// For tests that wait on other threads: ends the test program with a message when the guarded
// scope has not finished in time, so that a hang fails the test instead of blocking the run.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace GenTL::Producer::Testing {

class Watchdog {
public:
    explicit Watchdog(char const* what, std::chrono::seconds limit = std::chrono::seconds(30))
        : thread_([this, what, limit] {
              std::unique_lock lock(mutex_);
              if (!done_condition_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: '%s' still running after %llds\n", what,
                      static_cast<long long>(limit.count()));
                  std::fflush(stderr);
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_condition_.notify_all();
        thread_.join();
    }
    Watchdog(Watchdog const&) = delete;
    Watchdog& operator=(Watchdog const&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_condition_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace GenTL::Producer::Testing
