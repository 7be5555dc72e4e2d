/*
 * Loads a module that starts the default work pool, unloads it and compares thread counts, twice
 * over, to show that the workers end with the module and that the pool can be started again.
 */
#include "gentl_producer/testing/thread_count.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <cstddef>

#include <dlfcn.h>

namespace {

using GenTL::Producer::Testing::process_thread_count;
using GenTL::Producer::Testing::settled_thread_count;

TEST(DefaultPool, UnloadingTheModuleStopsItsWorkers)
{
    GenTL::Producer::Testing::Watchdog watchdog{"DefaultPool.UnloadingTheModuleStopsItsWorkers"};
    // Taken once, before the first load, so threads left over from round one would also show in
    // round two.
    std::size_t const before = process_thread_count();
    for (int round = 0; round < 2; ++round) {
        void* module = dlopen(QV9_DEFAULT_POOL_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        // The pointer leads into the module's code and is valid only until dlclose, so each round
        // looks it up again.
        auto start = reinterpret_cast<int (*)()>(dlsym(module, "start_default_pool"));
        ASSERT_NE(start, nullptr);
        ASSERT_EQ(start(), 1);
        EXPECT_GT(process_thread_count(), before);
        ASSERT_EQ(dlclose(module), 0);
        EXPECT_LE(settled_thread_count(before), before); // workers joined before the code went away
    }
}

} // namespace
