#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <dlfcn.h>

namespace {

std::size_t process_thread_count()
{
    auto const tasks = std::filesystem::directory_iterator("/proc/self/task");
    return std::size_t(std::distance(begin(tasks), end(tasks)));
}

// A joined thread's task can stay listed for a moment after the join returns (the kernel wakes
// the joiner before it reaps the task; under qemu-user the host thread ends later still), so the
// count is awaited until it comes down to `expected` or below (below: a thread of an earlier test
// may still have been listed when `expected` was counted). A worker left running would keep it up
// until the test's watchdog ends it, and one left running in unloaded code would crash the test.
std::size_t settled_thread_count(std::size_t expected)
{
    std::size_t count = process_thread_count();
    while (count > expected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = process_thread_count();
    }
    return count;
}

TEST(DefaultPool, UnloadingTheModuleStopsItsWorkers)
{
    GenTL::Producer::Testing::Watchdog watchdog{"DefaultPool.UnloadingTheModuleStopsItsWorkers"};
    std::size_t const before = process_thread_count();
    for (int round = 0; round < 2; ++round) {
        void* module = dlopen(QV9_DEFAULT_POOL_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto start = reinterpret_cast<int (*)()>(dlsym(module, "start_default_pool"));
        ASSERT_NE(start, nullptr);
        ASSERT_EQ(start(), 1);
        EXPECT_GT(process_thread_count(), before);
        ASSERT_EQ(dlclose(module), 0);
        EXPECT_LE(settled_thread_count(before), before); // workers joined before the code went away
    }
}

} // namespace
