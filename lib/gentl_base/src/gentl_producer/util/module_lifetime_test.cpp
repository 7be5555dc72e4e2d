#include "gentl_producer/util/module_lifetime.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

using namespace GenTL::Producer::Util;

// The gate is process-wide and closes once, so each case runs in a child process of its own and
// reports through its exit status.
std::atomic<int> g_teardowns{0};

void count_teardown() noexcept
{
    g_teardowns.fetch_add(1);
}

struct probe {
    bool* destroyed;
    ~probe() { *destroyed = true; }
};

TEST(ModuleLifetimeDeathTest, WithNoCallInsideTheTeardownRunsOnceAndLaterCallsAreRefused)
{
    EXPECT_EXIT(
        {
            set_module_teardown(&count_teardown);
            bool const before = static_cast<bool>(call_scope{}); // a call that came and went
            bool destroyed = false;
            {
                lasting<probe> const object(&destroyed);
            }
            call_scope const late;
            bool const again = begin_module_teardown();
            std::_Exit(before && destroyed && g_teardowns.load() == 1 && !late && again ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ModuleLifetimeDeathTest, ACallInsideLeavesTheModuleAsItIs)
{
    EXPECT_EXIT(
        {
            set_module_teardown(&count_teardown);
            bool destroyed = false;
            {
                call_scope const inside;
                {
                    lasting<probe> const object(&destroyed);
                }
            }
            // Decided while the call was inside: the module stays as it is, also after it left.
            call_scope const late;
            bool const again = begin_module_teardown();
            std::_Exit(!destroyed && g_teardowns.load() == 0 && !late && !again ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ModuleLifetime, ModuleThreadsBlockAsynchronousSignalsOnly)
{
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    sigset_t seen;
    sigemptyset(&seen);
    start_module_thread<std::thread>([&seen] { pthread_sigmask(SIG_BLOCK, nullptr, &seen); }).join();
    for (int const signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGPIPE})
        EXPECT_EQ(sigismember(&seen, signal), 1) << signal;
    for (int const fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        EXPECT_EQ(sigismember(&seen, fault), 0) << fault;
    // The starting thread's own mask is as it was.
    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    for (int signal = 1; signal < SIGRTMIN; ++signal)
        EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
}

} // namespace
