#pragma once

// The threads of the test process, as /proc lists them: for tests that show a pool, a command or
// an unloaded module leaves no thread behind.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <thread>

namespace GenTL::Producer::Testing {

inline std::size_t process_thread_count()
{
    auto const tasks = std::filesystem::directory_iterator("/proc/self/task");
    return std::size_t(std::distance(begin(tasks), end(tasks)));
}

// A joined thread's task can stay listed for a moment after the join returns (the kernel wakes
// the joiner before it reaps the task; under qemu-user the host thread ends later still), so the
// count is awaited until it comes down to `expected` or below (below: a thread of an earlier test
// may still have been listed when `expected` was counted). A thread left running keeps it up
// until the test's watchdog ends the test, and one left running in unloaded code crashes it.
inline std::size_t settled_thread_count(std::size_t expected)
{
    std::size_t count = process_thread_count();
    while (count > expected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = process_thread_count();
    }
    return count;
}

} // namespace GenTL::Producer::Testing
