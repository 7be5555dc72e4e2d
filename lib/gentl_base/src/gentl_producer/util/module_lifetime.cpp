#include "gentl_producer/util/module_lifetime.h"

#include <cxxabi.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

// The handle of the shared object (or program) this is linked into, for abi::__cxa_atexit.
extern "C" void* __dso_handle;

namespace GenTL::Producer::Util {

namespace {

// Calls inside the module now. With the gate below it works as a Dekker pair: a call counts
// itself in, then looks at the gate; the teardown closes the gate, then looks at the count. With
// both in one total order (sequentially consistent), either the call sees the gate closed or the
// teardown sees the call.
std::atomic<std::uint32_t> g_calls{0};
std::atomic<bool> g_gate_closed{false};

enum class ending : std::uint8_t { open, deciding, torn_down, left };
std::atomic<ending> g_ending{ending::open};
std::atomic<void (*)() noexcept> g_teardown{nullptr};

// Library uses in progress, and whether new ones are refused: a Dekker pair as above. Each
// thread counts its own too, so that the exit hook never waits for the thread it runs on (a
// fault or signal handler that interrupted a use and ends the process there).
std::atomic<std::uint32_t> g_library_uses{0};
std::atomic<bool> g_libraries_closed{false};
thread_local std::uint32_t t_library_uses = 0;

thread_local bool t_module_thread = false;

// The paths after whose first use the exit hook was registered again. Trivially destructible, so
// usable until the process is gone.
std::mutex g_paths_mutex;
std::array<std::uint64_t, 64> g_paths{};
std::size_t g_path_count = 0; // guarded by g_paths_mutex

void exit_hook(void*) noexcept
{
    begin_module_teardown();
}

// Waits until no thread but this one is inside a library use, or the grace has passed.
void wait_for_library_uses() noexcept
{
    auto const deadline = std::chrono::steady_clock::now() + library_use_grace;
    while (g_library_uses.load() > t_library_uses && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

} // namespace

call_scope::call_scope() noexcept
{
    g_calls.fetch_add(1);
    admitted_ = !g_gate_closed.load();
    if (!admitted_)
        g_calls.fetch_sub(1);
}

call_scope::~call_scope()
{
    if (admitted_)
        g_calls.fetch_sub(1);
}

void set_module_teardown(void (*teardown)() noexcept) noexcept
{
    g_teardown.store(teardown);
}

bool begin_module_teardown() noexcept
{
    auto expected = ending::open;
    if (!g_ending.compare_exchange_strong(expected, ending::deciding))
        // Decided before; while the teardown itself runs (a static it destroys), the state is
        // still being closed and must be left alone.
        return expected == ending::torn_down;
    g_gate_closed.store(true);
    // On a thread of the module's own (a fault handler on the frame thread ends the process
    // there), the teardown would wait for that very thread and the locks it holds.
    bool const idle = g_calls.load() == 0 && !t_module_thread;
    g_libraries_closed.store(true);
    wait_for_library_uses();
    if (idle)
        if (auto* teardown = g_teardown.load())
            teardown();
    g_ending.store(idle ? ending::torn_down : ending::left);
    return idle;
}

library_use::library_use() noexcept
{
    g_library_uses.fetch_add(1);
    admitted_ = !g_libraries_closed.load();
    if (admitted_)
        ++t_library_uses;
    else
        g_library_uses.fetch_sub(1);
}

library_use::~library_use()
{
    if (admitted_) {
        --t_library_uses;
        g_library_uses.fetch_sub(1);
    }
}

void exit_hook_after_first(std::uint64_t path) noexcept
{
    {
        std::lock_guard lock(g_paths_mutex);
        auto const seen = g_paths.begin() + static_cast<std::ptrdiff_t>(g_path_count);
        if (g_path_count == g_paths.size() || std::find(g_paths.begin(), seen, path) != seen)
            return;
        g_paths[g_path_count++] = path;
    }
    // Registered with this module's handle, so that an unload runs it too (and it never runs
    // with the module gone); once the ending began there is nothing left to order. Not through
    // atexit, which a sanitizer's interceptor registers for the process instead.
    if (g_ending.load() == ending::open)
        (void)abi::__cxa_atexit(exit_hook, nullptr, &__dso_handle);
}

bool on_module_thread() noexcept
{
    return t_module_thread;
}

void mark_module_thread() noexcept
{
    t_module_thread = true;
}

async_signals_blocked::async_signals_blocked() noexcept
{
    sigset_t all;
    sigfillset(&all);
    // Faults the thread raises itself are delivered to it whatever its mask; blocked, they would
    // end the process without a handler's say.
    for (int const fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, &previous_);
}

async_signals_blocked::~async_signals_blocked()
{
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

} // namespace GenTL::Producer::Util
