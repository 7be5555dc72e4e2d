#include "gentl_producer/util/module_lifetime.h"

#include <cxxabi.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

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

thread_local bool t_module_thread = false;

// How far the registration of an exit hook is: once `registered`, it is in the process's list.
enum class registration : std::uint8_t { none, registering, registered };

// Whether the module's exit hook is registered (at the first call).
std::atomic<registration> g_exit_hook{registration::none};

// The registration this thread is making, if any: a signal handler that calls the module on the
// same thread must not wait for it.
thread_local std::atomic<registration> const* t_registering = nullptr;

// The `lasting` statics that reached their end before the hook ran, kept for the teardown, in the
// order they reached it (newest first). Trivially destructible, so usable to the end.
std::mutex g_kept_mutex;
lasting_base* g_kept_first = nullptr; // guarded by g_kept_mutex
lasting_base* g_kept_last = nullptr;  // guarded by g_kept_mutex

void module_exit_hook(void*) noexcept
{
    begin_module_teardown();
}

// Registered with this module's handle, so that an unload runs it too (and it never runs with the
// module gone). Not through atexit, which a sanitizer's interceptor registers for the process
// instead.
void register_at_exit(void (*hook)(void*) noexcept, void* argument) noexcept
{
    (void)abi::__cxa_atexit(hook, argument, &__dso_handle);
}

// The first caller registers; the others return only once it is registered, so that an exit
// handler a caller registers after its return runs before the hook.
void register_at_exit_once(std::atomic<registration>& state, void (*hook)(void*) noexcept, void* argument) noexcept
{
    if (state.load(std::memory_order_acquire) == registration::registered)
        return;
    auto expected = registration::none;
    if (state.compare_exchange_strong(expected, registration::registering)) {
        t_registering = &state;
        register_at_exit(hook, argument);
        t_registering = nullptr;
        state.store(registration::registered, std::memory_order_release);
        return;
    }
    // Another thread registers now (a few instructions of the C library); a handler that
    // interrupted this thread's own registration cannot wait for it.
    while (t_registering != &state && state.load(std::memory_order_acquire) != registration::registered)
        std::this_thread::yield();
}

// Uses of a library in progress, and whether new ones are refused: a Dekker pair as above. Each
// thread counts its own too, so that closing never waits for the thread it runs on (a fault or
// signal handler that interrupted a use and ends the process there).
struct library_state {
    std::atomic<std::uint32_t> uses{0};
    std::atomic<bool> closed{false};
    std::atomic<registration> exit_hook{registration::none};
};
constexpr std::size_t library_count = 2;
std::array<library_state, library_count> g_libraries;
thread_local std::array<std::uint32_t, library_count> t_library_uses{};

constexpr std::size_t index_of(library which) noexcept
{
    return static_cast<std::size_t>(which);
}

// Whether every use of the library ends by itself: a decode does; a line may block on its output.
constexpr bool uses_always_end(library which) noexcept
{
    return which == library::image_codecs;
}

std::atomic<std::uint32_t> g_module_threads{0};

// In a forked child only the forking thread goes on: the uses of the parent's other threads would
// be waited for in vain, and when its module threads ran or its calls were inside, the locks they
// held stay held (and the teardown would join threads that are not there).
std::atomic<bool> g_forked_while_busy{false};

void forget_the_parents_threads() noexcept
{
    bool busy = g_module_threads.load() != 0 || g_calls.load() != 0;
    for (std::size_t i = 0; i < library_count; ++i) {
        busy = busy || g_libraries[i].uses.load() != t_library_uses[i];
        g_libraries[i].uses.store(t_library_uses[i]);
    }
    g_module_threads.store(0);
    if (busy)
        g_forked_while_busy.store(true);
}

[[maybe_unused]] int const g_fork_handler = pthread_atfork(nullptr, nullptr, &forget_the_parents_threads);

void* hook_argument(library which) noexcept
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(which));
}

void close_library_hook(void* which) noexcept
{
    close_library(static_cast<library>(reinterpret_cast<std::uintptr_t>(which)));
}

} // namespace

call_scope::call_scope() noexcept
{
    if (g_forked_while_busy.load(std::memory_order_relaxed)) {
        refusal_ = refusal::forked_while_busy;
        return;
    }
    g_calls.fetch_add(1);
    refusal_ = g_gate_closed.load() ? refusal::ending : refusal::none;
    if (refusal_ != refusal::none)
        g_calls.fetch_sub(1);
    else
        register_at_exit_once(g_exit_hook, module_exit_hook, nullptr);
}

call_scope::~call_scope()
{
    if (refusal_ == refusal::none)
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
    // there), the teardown would wait for that very thread and the locks it holds; in a child
    // forked while the module was busy, for threads and locks of the parent's.
    bool const idle = g_calls.load() == 0 && !t_module_thread && !g_forked_while_busy.load();
    if (idle) {
        if (auto* teardown = g_teardown.load())
            teardown();
        lasting_base::destroy_kept();
    }
    g_ending.store(idle ? ending::torn_down : ending::left);
    return idle;
}

void lasting_base::destroy_kept() noexcept
{
    for (;;) {
        lasting_base* next = nullptr;
        {
            std::lock_guard lock(g_kept_mutex);
            next = std::exchange(g_kept_first, g_kept_first ? g_kept_first->next_kept_ : nullptr);
            if (!g_kept_first)
                g_kept_last = nullptr;
        }
        if (!next)
            return;
        next->destroy_(*next);
    }
}

void lasting_base::ends() noexcept
{
    // A module never called: nothing registered the hook, the first static to go runs it.
    if (g_exit_hook.load() == registration::none)
        begin_module_teardown();
    switch (g_ending.load()) {
    case ending::torn_down:
        destroy_(*this);
        return;
    case ending::open: {
        std::lock_guard lock(g_kept_mutex);
        (g_kept_last ? g_kept_last->next_kept_ : g_kept_first) = this;
        g_kept_last = this;
        return;
    }
    case ending::deciding: // a static the teardown itself ends: left alone
    case ending::left:
        return;
    }
}

library_use::library_use(library which) noexcept : which_(which)
{
    auto& state = g_libraries[index_of(which)];
    // Counted in both places with the asynchronous signals blocked: a handler that ends the
    // process on this thread finds the use either counted as its own or not counted at all.
    async_signals_blocked const counting;
    state.uses.fetch_add(1);
    admitted_ = !state.closed.load();
    if (admitted_)
        ++t_library_uses[index_of(which)];
    else
        state.uses.fetch_sub(1);
}

library_use::~library_use()
{
    if (!admitted_)
        return;
    async_signals_blocked const counting;
    --t_library_uses[index_of(which_)];
    g_libraries[index_of(which_)].uses.fetch_sub(1);
}

void close_library(library which) noexcept
{
    auto& state = g_libraries[index_of(which)];
    state.closed.store(true);
    auto const own = t_library_uses[index_of(which)];
    using clock = std::chrono::steady_clock;
    auto const deadline =
        uses_always_end(which) && own == 0 ? clock::time_point::max() : clock::now() + library_use_grace;
    while (state.uses.load() > own && clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool library_closed(library which) noexcept
{
    return g_libraries[index_of(which)].closed.load();
}

void close_library_at_exit_from_here(library which) noexcept
{
    register_at_exit_once(g_libraries[index_of(which)].exit_hook, close_library_hook, hook_argument(which));
}

void close_library_at_exit_again(library which) noexcept
{
    register_at_exit(close_library_hook, hook_argument(which));
}

bool on_module_thread() noexcept
{
    return t_module_thread;
}

void mark_module_thread() noexcept
{
    t_module_thread = true;
}

void module_thread_starts() noexcept
{
    g_module_threads.fetch_add(1);
}

void module_thread_ends() noexcept
{
    g_module_threads.fetch_sub(1);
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
