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
        EXPECT_EQ(process_thread_count(), before); // workers joined before the code went away
    }
}

} // namespace
