#pragma once

// How the module ends while consumer threads may still be inside it: the process exits (main
// returns, a thread calls exit, a signal handler does) or the module is unloaded.
//
// Every exported function runs inside a `call_scope`. The first of the module's `lasting` statics
// to be destroyed closes the gate: calls that come after that are refused at once, touching
// nothing. When no call was in progress at that moment, none can hold a lock or use an object of
// the module, so the teardown registered with `set_module_teardown` runs (it closes what the
// consumer left open) and the statics are destroyed as usual. Otherwise the module is left as it
// is to the end of the process, for the calls still inside to finish with: nothing is freed under
// them and no lock they may hold is waited for. What is left stays reachable from the statics, so
// a leak checker reports nothing.
//
// The module's own threads are started with `start_module_thread`, which blocks the asynchronous
// signals in them, so that a consumer's signal handler (one that calls exit, say) never runs on a
// thread the teardown would have to join.

#include <signal.h>

#include <cstddef>
#include <new>
#include <utility>

namespace GenTL::Producer::Util {

// Marks a thread as inside the module for the scope's lifetime; false when the gate is closed,
// and the caller must then return at once.
class call_scope {
public:
    call_scope() noexcept;
    ~call_scope();
    call_scope(call_scope const&) = delete;
    call_scope& operator=(call_scope const&) = delete;

    explicit operator bool() const noexcept { return admitted_; }

private:
    bool admitted_;
};

// The function that closes what the consumer left open; run by the teardown, at most once.
void set_module_teardown(void (*teardown)() noexcept) noexcept;

// Closes the gate and answers whether the module may be torn down: true when no call was in
// progress (the registered teardown has then run). Decided by the first caller; later callers
// get the same answer.
bool begin_module_teardown() noexcept;

// Blocks every asynchronous signal in the calling thread's mask for the scope's lifetime (the
// faults a thread raises itself stay unblocked); a thread started meanwhile inherits that mask.
class async_signals_blocked {
public:
    async_signals_blocked() noexcept;
    ~async_signals_blocked();
    async_signals_blocked(async_signals_blocked const&) = delete;
    async_signals_blocked& operator=(async_signals_blocked const&) = delete;

private:
    sigset_t previous_;
};

// Starts a thread of the module's own (std::thread, std::jthread) with the asynchronous signals
// blocked in it. Throws what the thread's constructor throws.
template <class Thread, class... Args>
Thread start_module_thread(Args&&... args)
{
    async_signals_blocked const blocked;
    return Thread(std::forward<Args>(args)...);
}

// A static object of the module that is destroyed with the module only when the teardown is
// allowed (see above); else it lasts to the end of the process.
template <class T>
class lasting {
public:
    template <class... Args>
    explicit lasting(Args&&... args)
    {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    ~lasting()
    {
        if (begin_module_teardown())
            get().~T();
    }
    lasting(lasting const&) = delete;
    lasting& operator=(lasting const&) = delete;

    T& get() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T const& get() const noexcept { return *std::launder(reinterpret_cast<T const*>(storage_)); }
    T* operator->() noexcept { return &get(); }
    T const* operator->() const noexcept { return &get(); }
    T& operator*() noexcept { return get(); }

private:
    alignas(T) std::byte storage_[sizeof(T)];
};

} // namespace GenTL::Producer::Util
