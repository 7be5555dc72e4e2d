#include "gentl_producer/util/module_lifetime.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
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

// A fault handler on one of the module's threads that ends the process: the teardown would join
// that very thread and wait for the locks it holds.
TEST(ModuleLifetimeDeathTest, AnEndingOnAModuleThreadLeavesTheModuleAsItIs)
{
    EXPECT_EXIT(
        {
            set_module_teardown(&count_teardown);
            bool marked = false;
            bool torn_down = true;
            start_module_thread<std::thread>([&] {
                marked = on_module_thread();
                torn_down = begin_module_teardown();
            }).join();
            std::_Exit(marked && !on_module_thread() && !torn_down && g_teardowns.load() == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The ending waits for a library use in progress on another thread, then refuses new ones; it
// never waits for a use of its own thread (a handler that interrupted it).
TEST(ModuleLifetimeDeathTest, TheEndingWaitsForLibraryUsesOfOtherThreadsThenRefusesThem)
{
    EXPECT_EXIT(
        {
            std::atomic<bool> using_library{false};
            std::atomic<bool> use_ended{false};
            std::thread other([&] {
                library_use const use;
                using_library.store(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                use_ended.store(true);
            });
            while (!using_library.load())
                std::this_thread::yield();
            bool ended_first = false;
            auto const began = std::chrono::steady_clock::now();
            {
                library_use const own;
                (void)begin_module_teardown();
                ended_first = use_ended.load();
            }
            bool const own_not_waited_for = std::chrono::steady_clock::now() - began < library_use_grace;
            other.join();
            library_use const late;
            std::_Exit(ended_first && own_not_waited_for && !late ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A use that does not end (its thread stopped for good) holds the ending up for the grace only.
TEST(ModuleLifetimeDeathTest, AUseThatDoesNotEndHoldsTheEndingUpForTheGraceOnly)
{
    EXPECT_EXIT(
        {
            std::atomic<bool> using_library{false};
            std::thread([&] {
                library_use const use;
                using_library.store(true);
                for (;;)
                    std::this_thread::sleep_for(std::chrono::seconds(1));
            }).detach();
            while (!using_library.load())
                std::this_thread::yield();
            auto const began = std::chrono::steady_clock::now();
            (void)begin_module_teardown();
            auto const waited = std::chrono::steady_clock::now() - began;
            std::_Exit(waited >= library_use_grace && waited < 5 * library_use_grace ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A static made lazily by another library after the module's statics is destroyed before them;
// registered again after the first use of that path, the exit hook runs before it.
std::atomic<bool> g_library_static_alive{false};

extern "C" void destroy_library_static()
{
    // The module's teardown must have run before, while the static was alive.
    g_library_static_alive.store(false);
    if (g_teardowns.load() != 1)
        std::_Exit(1);
}

TEST(ModuleLifetimeDeathTest, TheExitHookRunsBeforeStaticsMadeByAFirstLibraryUse)
{
    EXPECT_EXIT(
        {
            set_module_teardown([]() noexcept {
                count_teardown();
                if (!g_library_static_alive.load())
                    std::_Exit(2);
            });
            static lasting<int> const module_static(0);
            {
                library_use const use;
                g_library_static_alive.store(true);
                std::atexit(destroy_library_static); // the library's lazy static
                exit_hook_after_first(42);
            }
            {
                library_use const use;
                exit_hook_after_first(42); // seen: nothing more
            }
            std::exit(0);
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
