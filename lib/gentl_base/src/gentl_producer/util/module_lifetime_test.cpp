#include "gentl_producer/util/module_lifetime.h"

#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Registrations of exit handlers by this program's own code (the module's hooks among them):
// when `g_slow_registrations` is set, each takes 200 ms, and `g_registered` counts those done.
std::atomic<bool> g_slow_registrations{false};
std::atomic<bool> g_registering{false};
std::atomic<int> g_registered{0};

} // namespace

extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dso)
{
    using real_type = int (*)(void (*)(void*), void*, void*);
    static auto const real = reinterpret_cast<real_type>(::dlsym(RTLD_NEXT, "__cxa_atexit"));
    if (!g_slow_registrations.load())
        return real(function, argument, dso);
    g_registering.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int const result = real(function, argument, dso);
    g_registered.fetch_add(1);
    return result;
}

namespace {

// Set on a thread whose closing of a library must not wait at all: a wait there sleeps between
// its looks at the uses, and the sleep below ends the process with status 4 and a line that says
// so.
thread_local bool t_closing_must_not_wait = false;

} // namespace

extern "C" int nanosleep(timespec const* request, timespec* remaining)
{
    if (t_closing_must_not_wait) {
        static char const line[] = "the closing of the codecs waited for a use\n";
        [[maybe_unused]] auto const written = ::write(2, line, sizeof line - 1);
        std::_Exit(4);
    }
    using real_type = int (*)(timespec const*, timespec*);
    static auto const real = reinterpret_cast<real_type>(::dlsym(RTLD_NEXT, "nanosleep"));
    return real(request, remaining);
}

namespace {

using namespace GenTL::Producer::Util;

// The gate is process-wide and closes once, so each case runs in a child process of its own and
// reports through its exit status: a fresh one, started anew, as a forked child is left as it is.
class ModuleLifetimeDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

std::atomic<int> g_teardowns{0};

void count_teardown() noexcept
{
    g_teardowns.fetch_add(1);
}

// The use this handler interrupted is its own: closing the codecs does not wait for it, not even
// the grace (a wait sleeps, and the sleep ends the process with status 4).
extern "C" void close_the_codecs_and_exit(int)
{
    t_closing_must_not_wait = true;
    close_library(library::image_codecs);
    t_closing_must_not_wait = false;
    std::_Exit(library_use(library::image_codecs) ? 1 : 0);
}

void install_exit_on_signal()
{
    struct sigaction action{};
    action.sa_handler = close_the_codecs_and_exit;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
}

struct probe {
    bool* destroyed;
    ~probe() { *destroyed = true; }
};

// A `lasting` static that reaches its end now (its storage stays, as a static's does).
void end_a_lasting_probe(bool* destroyed)
{
    alignas(lasting<probe>) static std::byte storage[sizeof(lasting<probe>)];
    (new (storage) lasting<probe>(destroyed))->~lasting();
}

TEST_F(ModuleLifetimeDeathTest, WithNoCallInsideTheTeardownRunsOnceAndLaterCallsAreRefused)
{
    EXPECT_EXIT(
        {
            set_module_teardown(&count_teardown);
            bool const before = static_cast<bool>(call_scope{}); // a call that came and went
            static bool destroyed = false;
            end_a_lasting_probe(&destroyed); // before the hook: kept for it
            bool const kept = !destroyed;
            bool const torn_down = begin_module_teardown();
            call_scope const late;
            bool const again = begin_module_teardown();
            std::_Exit(before && kept && torn_down && destroyed && g_teardowns.load() == 1 && !late && again ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A call that returned saw the module's hook registered, also while the first call of another
// thread still registers it: an exit handler the consumer registers after its return must run
// before the hook.
TEST_F(ModuleLifetimeDeathTest, NoCallReturnsBeforeTheExitHookIsRegistered)
{
    EXPECT_EXIT(
        {
            g_slow_registrations.store(true);
            std::thread first([] { call_scope const inside; });
            while (!g_registering.load())
                std::this_thread::yield();
            bool const admitted = static_cast<bool>(call_scope{});
            bool const registered = g_registered.load() == 1;
            first.join();
            std::_Exit(admitted && registered ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Without a call there is no hook: the first static to end runs it.
TEST_F(ModuleLifetimeDeathTest, InAModuleNeverCalledTheFirstStaticToEndTearsItDown)
{
    EXPECT_EXIT(
        {
            set_module_teardown(&count_teardown);
            static bool destroyed = false;
            end_a_lasting_probe(&destroyed);
            call_scope const late;
            std::_Exit(destroyed && g_teardowns.load() == 1 && !late ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ModuleLifetimeDeathTest, ACallInsideLeavesTheModuleAsItIs)
{
    EXPECT_EXIT(
        {
            set_module_teardown(&count_teardown);
            static bool destroyed = false;
            bool torn_down = true;
            {
                call_scope const inside;
                end_a_lasting_probe(&destroyed);
                torn_down = begin_module_teardown();
            }
            // Decided while the call was inside: the module stays as it is, also after it left.
            call_scope const late;
            bool const again = begin_module_teardown();
            std::_Exit(!torn_down && !destroyed && g_teardowns.load() == 0 && !late && !again ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A fault handler on one of the module's threads that ends the process: the teardown would join
// that very thread and wait for the locks it holds.
TEST_F(ModuleLifetimeDeathTest, AnEndingOnAModuleThreadLeavesTheModuleAsItIs)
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

// Runs `body` in a forked child under a watchdog; its exit status, or -1 when it did not end
// within the limit (minutes: a child that hangs, not a slow one).
template <class Body>
int in_child(Body body, std::chrono::milliseconds limit = std::chrono::minutes(4))
{
    pid_t const child = ::fork();
    if (child == 0) {
        body();
        std::_Exit(0);
    }
    int status = 0;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts a detached thread that holds a use of `which` for `length` (for good when zero); returns
// once the use began.
void hold_use_on_another_thread(library which, std::chrono::milliseconds length, std::atomic<bool>* ended = nullptr)
{
    std::atomic<bool> began{false};
    std::thread([&began, which, length, ended] {
        {
            library_use const use(which);
            began.store(true);
            if (length.count() == 0)
                for (;;)
                    std::this_thread::sleep_for(std::chrono::seconds(1));
            std::this_thread::sleep_for(length);
            if (ended)
                ended->store(true); // the work's end comes before the use's
        }
    }).detach();
    while (!began.load())
        std::this_thread::yield();
}

// A decode of another thread always ends: closing the codecs waits for it to the end, however
// long it takes, then refuses new decodes. The libraries are closed each on its own.
TEST_F(ModuleLifetimeDeathTest, ClosingTheCodecsWaitsForADecodeOfAnotherThreadToItsEnd)
{
    EXPECT_EXIT(
        {
            std::atomic<bool> ended{false};
            auto const length = library_use_grace + std::chrono::milliseconds(500);
            hold_use_on_another_thread(library::image_codecs, length, &ended);
            close_library(library::image_codecs);
            bool const waited_to_the_end = ended.load();
            library_use const late(library::image_codecs);
            library_use const line(library::logging);
            std::_Exit(waited_to_the_end && !late && line ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Waits that may not end are bounded: a line (its output may block for good), and any use of
// another thread while the closing thread is inside one of its own, which a handler interrupted
// and which may hold what the others wait for. The own use is never waited for.
TEST_F(ModuleLifetimeDeathTest, WaitsThatMayNotEndLastTheGraceOnly)
{
    for (library const which : {library::logging, library::image_codecs}) {
        EXPECT_EXIT(
            {
                hold_use_on_another_thread(which, std::chrono::milliseconds(0));
                library_use const own(which);
                // The other thread's use is held for good: a wait without its bound hangs.
                GenTL::Producer::Testing::Watchdog const watchdog("closing beside a use held for good");
                auto const began = std::chrono::steady_clock::now();
                close_library(which);
                auto const waited = std::chrono::steady_clock::now() - began;
                std::printf("waited %lld ms\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
                std::_Exit(waited >= library_use_grace ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << static_cast<int>(which);
    }
}

// A signal handler that ends the process on a thread inside a use (or entering or leaving one)
// never waits for that use, wherever the signal came between its instructions.
TEST_F(ModuleLifetimeDeathTest, AHandlerOnAThreadInsideAUseIsNotHeldUpByIt)
{
    EXPECT_EXIT(
        {
            for (int round = 0; round < 40; ++round) {
                int const status = in_child([round] {
                    static std::atomic<pid_t> tid{0};
                    install_exit_on_signal();
                    std::thread([] {
                        tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
                        for (;;)
                            library_use const use(library::image_codecs);
                    }).detach();
                    while (tid.load() == 0)
                        std::this_thread::yield();
                    std::this_thread::sleep_for(std::chrono::microseconds(100 + 37 * round));
                    ::syscall(SYS_tgkill, ::getpid(), tid.load(), SIGUSR1);
                    // Only the handler ends the child; a handler that waits for the use ends it
                    // with status 4 (and one that waits for good in some other way hangs, and
                    // in_child's limit tells).
                    std::this_thread::sleep_for(std::chrono::hours(6));
                    std::_Exit(3);
                });
                if (status != 0) {
                    std::fprintf(stderr, "round %d: the child ended with status %d (-1: it hung)\n", round, status);
                    std::_Exit(1);
                }
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// A forked child has only the forking thread. When the parent's module threads ran, a call was
// inside or another thread used a library at the fork, the child refuses every call and its ending
// leaves the module as it is (those threads may hold the teardown's locks, and it would join them)
// and waits for none of the parent's uses; forked from an idle parent, the child is served and
// tears the module down as usual.
enum class parent_at_fork { idle, module_thread_runs, call_inside, line_written, decoding };

TEST_F(ModuleLifetimeDeathTest, AChildForkedWhileTheModuleWasBusyLeavesItAsItIs)
{
    for (auto const parent : {parent_at_fork::idle, parent_at_fork::module_thread_runs, parent_at_fork::call_inside,
             parent_at_fork::line_written, parent_at_fork::decoding}) {
        EXPECT_EXIT(
            {
                set_module_teardown(&count_teardown);
                std::atomic<bool> busy{false};
                std::atomic<bool> go_on{false};
                std::thread other;
                if (parent == parent_at_fork::module_thread_runs) {
                    // Ended before the fork, a module thread counts no more.
                    start_module_thread<std::thread>([] {}).join();
                    other = start_module_thread<std::thread>([&] {
                        busy.store(true);
                        while (!go_on.load())
                            std::this_thread::yield();
                    });
                } else if (parent == parent_at_fork::call_inside) {
                    other = std::thread([&] {
                        call_scope const inside;
                        busy.store(true);
                        while (!go_on.load())
                            std::this_thread::yield();
                    });
                } else if (parent != parent_at_fork::idle) {
                    auto const which = parent == parent_at_fork::decoding ? library::image_codecs : library::logging;
                    other = std::thread([&, which] {
                        library_use const use(which);
                        busy.store(true);
                        while (!go_on.load())
                            std::this_thread::yield();
                    });
                } else {
                    busy.store(true);
                }
                while (!busy.load())
                    std::this_thread::yield();
                bool const expect_teardown = parent == parent_at_fork::idle;
                // The parent's thread keeps its call, use or module thread until the child has
                // ended: in the child they are held for good, as that thread is not there. A
                // decode of another thread is waited for to its end, so a close of the codecs that
                // waited for the parent's decode hangs, and in_child's limit tells.
                int const status = in_child([expect_teardown] {
                    // Served as in the parent when it was idle; else refused, touching nothing.
                    auto const answer = call_scope{}.why_refused();
                    if (answer != (expect_teardown ? refusal::none : refusal::forked_while_busy))
                        std::_Exit(2);
                    bool const torn_down = begin_module_teardown();
                    close_library(library::image_codecs);
                    bool const as_expected = torn_down == expect_teardown && g_teardowns.load() == (expect_teardown ? 1 : 0);
                    std::_Exit(as_expected ? 0 : 1);
                });
                go_on.store(true);
                if (other.joinable())
                    other.join();
                std::_Exit(status == 0 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << static_cast<int>(parent);
    }
}

// Exit runs handlers in reverse order of their registration. The module's hook is registered at
// the first call: a consumer's handler registered after it runs with the module served (calls and
// lines admitted, and a module static made lazily meanwhile kept alive for it), but with decodes
// refused when the codecs made their statics after it, as those are gone by then. The codecs' hook
// runs before their statics go, the module's teardown after the consumer's handler, and then the
// kept static is destroyed.
bool g_lazy_static_destroyed = false;
std::atomic<bool> g_codec_static_alive{false};

extern "C" void check_teardown_ran_last()
{
    std::_Exit(g_teardowns.load() == 1 && g_lazy_static_destroyed ? 0 : 4);
}

extern "C" void consumer_cleanup()
{
    bool const call = static_cast<bool>(call_scope{});
    bool const line = static_cast<bool>(library_use{library::logging});
    bool const decode = static_cast<bool>(library_use{library::image_codecs});
    if (!call || !line || decode || g_teardowns.load() != 0 || g_lazy_static_destroyed)
        std::_Exit(3);
}

extern "C" void destroy_codec_static()
{
    if (library_use{library::image_codecs})
        std::_Exit(2); // the codecs were not closed before
    g_codec_static_alive.store(false);
}

TEST_F(ModuleLifetimeDeathTest, ExitHandlersOfTheConsumerRunWithTheModuleServed)
{
    EXPECT_EXIT(
        {
            std::atexit(check_teardown_ran_last);
            set_module_teardown(&count_teardown);
            static lasting<int> const made_at_load(0);
            (void)call_scope{}; // the first call
            std::atexit(consumer_cleanup);
            static lasting<probe> const made_at_a_call(&g_lazy_static_destroyed);
            {
                library_use const first_decode(library::image_codecs);
                g_codec_static_alive.store(true);
                std::atexit(destroy_codec_static); // the codecs' lazy static
                close_library_at_exit_from_here(library::image_codecs);
                close_library_at_exit_from_here(library::image_codecs); // once only
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Statics made in steps on another thread (the codecs' preparation), with a closing hook
// registered before the first step and again after each: at an exit that lands during a step, the
// newest hook runs before the statics of the earlier steps go, waits for the step in progress and
// refuses the next.
std::atomic<bool> g_step_static_alive{false};
std::atomic<bool> g_second_step_began{false};
std::atomic<bool> g_exiting{false};
std::atomic<int> g_steps_done{0};
std::atomic<bool> g_step_saw_it_gone{false};

extern "C" void destroy_step_static()
{
    g_step_static_alive.store(false);
}

extern "C" void check_the_steps()
{
    GenTL::Producer::Testing::Watchdog const watchdog("the step in progress at the exit");
    while (g_steps_done.load() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A third step would have come 50 ms later.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::_Exit(g_steps_done.load() == 2 && !g_step_saw_it_gone.load() ? 0 : 1);
}

TEST_F(ModuleLifetimeDeathTest, AnExitDuringStepsWaitsForTheStepInProgressBeforeEarlierStaticsGo)
{
    EXPECT_EXIT(
        {
            std::atexit(check_the_steps);
            std::thread([] {
                close_library_at_exit_again(library::image_codecs);
                for (int step = 0; step < 3; ++step) {
                    {
                        library_use const use(library::image_codecs);
                        if (!use)
                            return;
                        if (step == 0) {
                            g_step_static_alive.store(true);
                            std::atexit(destroy_step_static);
                        } else if (step == 1) {
                            // The exit lands now; this step still uses the first one's static.
                            g_second_step_began.store(true);
                            while (!g_exiting.load())
                                std::this_thread::yield();
                            std::this_thread::sleep_for(std::chrono::milliseconds(100));
                            g_step_saw_it_gone.store(!g_step_static_alive.load());
                        } else {
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        }
                        g_steps_done.fetch_add(1);
                    }
                    close_library_at_exit_again(library::image_codecs);
                }
            }).detach();
            // Into the second step, whose use the exit must wait for: an exit before it began
            // (the first step's hook not registered yet, say) shows nothing of that wait.
            while (!g_second_step_began.load())
                std::this_thread::yield();
            g_exiting.store(true);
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
