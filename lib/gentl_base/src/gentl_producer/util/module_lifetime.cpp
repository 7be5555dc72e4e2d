#include "gentl_producer/util/module_lifetime.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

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
    bool const idle = g_calls.load() == 0;
    if (idle)
        if (auto* teardown = g_teardown.load())
            teardown();
    g_ending.store(idle ? ending::torn_down : ending::left);
    return idle;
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
