#pragma once

// For tests that wait on other threads: ends the test program with a message when the guarded
// scope has not finished in time, so that a hang fails the test instead of blocking the run. The
// limit is minutes, far above any honest run on a slow, loaded machine or under the emulator, and
// below CTest's time-out so that the message comes out. A test of many rounds calls `progress`
// after each: the limit then bounds one round, not the sum of them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace GenTL::Producer::Testing {

class Watchdog {
public:
    explicit Watchdog(char const* what, std::chrono::seconds limit = std::chrono::seconds(240))
        : thread_([this, what, limit] {
              std::unique_lock lock(mutex_);
              for (;;) {
                  auto const seen = progress_;
                  if (done_condition_.wait_for(lock, limit, [&] { return done_ || progress_ != seen; })) {
                      if (done_)
                          return;
                      continue;
                  }
                  std::fprintf(stderr, "watchdog: '%s' made no progress for %llds\n", what,
                      static_cast<long long>(limit.count()));
                  std::fflush(stderr);
                  std::abort();
              }
          })
    {
    }

    // Starts the limit again.
    void progress()
    {
        {
            std::lock_guard lock(mutex_);
            ++progress_;
        }
        done_condition_.notify_all();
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
    std::uint64_t progress_ = 0;
    std::thread thread_;
};

} // namespace GenTL::Producer::Testing
