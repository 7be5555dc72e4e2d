#pragma once

// How the module ends while consumer threads may still be inside it, or its own threads run: the
// process exits (main returns, a thread calls exit, a signal or fault handler does) or the module
// is unloaded.
//
// Every exported function runs inside a `call_scope`. The module's exit hook
// (`begin_module_teardown`) is registered at the first call, after the statics the module made at
// its load: exit runs it after every handler a consumer registered since (those run with the
// module fully served) and before those statics go. A module never called runs it from the first
// of its `lasting` statics to end. The hook closes the gate: calls that come after that are
// refused at once, touching nothing. When no call was in progress at that moment, the hook does
// not run on one of the module's own threads and the process is no child forked while the module
// was busy (see below), none can hold a lock or use an object of the module: the teardown
// registered with `set_module_teardown` runs (it closes what the consumer left open) and the
// `lasting` statics are destroyed; those made lazily, at a call, reach their end before the hook
// and are kept for it. Otherwise the module is left as it is to the end of the process, for the
// calls still inside to finish with: nothing is freed under them and no lock they may hold is
// waited for. What is left stays reachable from the statics, so a leak checker reports nothing.
//
// Other libraries' statics that the module's code uses are often made lazily, at the module's
// first use, and so are destroyed before its own. Such uses run inside a `library_use` of that
// library, and each library is closed at exit by a hook of its own, registered with
// `close_library_at_exit_from_here` once its statics are there, so that it runs before they go:
// it refuses new uses and waits for those in progress on other threads.
//  - The logging library's registry is there once the module's logger is made (or a line through
//    its default logger was written).
//  - The image codecs make theirs at their first decode (the codec list) and at the first image
//    of some formats (a decoder's own): the module's first decode makes them all first, whatever
//    the files hold, one format at a time, each step a use of its own with the hook registered
//    again after it (`close_library_at_exit_again`), so that an exit during those steps stops
//    them before the statics of the steps done go.
// Neither hook closes the gate. A consumer's exit handler registered before a library's hook runs
// after it: the module serves it, but a decode (or a default-logger line) is refused, as that
// library's statics are gone by then.
//
// A forked child has only the forking thread. When the parent's module threads ran, its calls
// were inside or another thread used a library at the fork, the locks they held stay held and the
// threads the module would join are not there: in such a child every call is refused at once
// (`refusal::forked_while_busy`), and its ending (a consumer's child that exits after a failed
// exec, say) leaves the module as it is. In any child, nothing waits for the parent's uses of a
// library. A child forked while the module was idle is served as the parent was.
//
// The module's own threads are started with `start_module_thread`, which blocks the asynchronous
// signals in them, so that a consumer's signal handler (one that calls exit, say) never runs on a
// thread the teardown would have to join, and marks them as the module's.

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace GenTL::Producer::Util {

// Why a call is refused.
enum class refusal : std::uint8_t {
    none,
    ending,            // the gate is closed: the process ends or the module is unloaded
    forked_while_busy, // a child forked while the module was busy (see above)
};

// Marks a thread as inside the module for the scope's lifetime; false when the call is refused,
// and the caller must then return at once, touching nothing (no lock, no line).
class call_scope {
public:
    call_scope() noexcept;
    ~call_scope();
    call_scope(call_scope const&) = delete;
    call_scope& operator=(call_scope const&) = delete;

    explicit operator bool() const noexcept { return refusal_ == refusal::none; }
    refusal why_refused() const noexcept { return refusal_; }

private:
    refusal refusal_;
};

// The function that closes what the consumer left open; run by the teardown, at most once.
void set_module_teardown(void (*teardown)() noexcept) noexcept;

// The module's exit hook. Closes the gate and answers whether the module may be torn down: true
// when no call was in progress, the caller is not one of the module's threads and the process is
// no child forked while the module was busy (the registered teardown has then run, and the kept
// `lasting` statics are destroyed). Decided by the first caller; later callers get the same answer.
bool begin_module_teardown() noexcept;

// Libraries whose process-wide state the module's code uses.
enum class library : std::uint8_t {
    image_codecs, // decoding images
    logging,      // lines through the logging library's default logger
};

// How long closing a library waits for uses that may never end: lines (a blocked output), and
// any use of another thread while the closing thread is itself inside one of the same library
// (a handler that interrupted it; its use may hold what the others wait for). A decode of
// another thread always ends and is otherwise waited for to its end.
inline constexpr std::chrono::milliseconds library_use_grace{1000};

// A use of another library's process-wide state by the module's code; false once that library
// was closed (the process is ending), and the caller must then leave the library alone.
class library_use {
public:
    explicit library_use(library which) noexcept;
    ~library_use();
    library_use(library_use const&) = delete;
    library_use& operator=(library_use const&) = delete;

    explicit operator bool() const noexcept { return admitted_; }

private:
    library which_;
    bool admitted_;
};

// Refuses new uses of `which` and waits for those in progress on other threads (see
// `library_use_grace`); the exit hooks call it. It never waits for a use of its own thread.
void close_library(library which) noexcept;

// Whether `which` was closed: a long use (a large file read before its decode) checks it now and
// then and gives up, so that the closing need not wait for it.
bool library_closed(library which) noexcept;

// Registers, once per loaded module, an exit hook that closes `which` (and runs at an unload of
// the module too). Call it right after the library's lazily made statics were made: exit destroys
// statics in reverse order of their making, so the hook runs before any of them goes.
void close_library_at_exit_from_here(library which) noexcept;

// Registers one more exit hook that closes `which`, whatever was registered before: for statics
// made in steps, each step's hook runs before the statics of the steps before it go, and waits
// for the steps still running on other threads.
void close_library_at_exit_again(library which) noexcept;

// Whether the calling thread is one of the module's own (started with `start_module_thread`).
bool on_module_thread() noexcept;
void mark_module_thread() noexcept;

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

// The module's threads alive, counted from before a thread is started to the end of its
// function: a child forked while any ran cannot tear the module down.
void module_thread_starts() noexcept;
void module_thread_ends() noexcept;

// The function of a module thread: marks the thread as the module's, then runs `main`.
template <class F>
struct module_thread_main {
    F main;
    template <class... Args>
    auto operator()(Args&&... args) -> std::invoke_result_t<F&, Args...>
    {
        struct ends {
            ~ends() { module_thread_ends(); }
        } const at_end;
        mark_module_thread();
        return std::invoke(main, std::forward<Args>(args)...);
    }
};

// Starts a thread of the module's own (std::thread, std::jthread) running `main(args...)` with
// the asynchronous signals blocked in it. Throws what the thread's constructor throws.
template <class Thread, class F, class... Args>
Thread start_module_thread(F&& main, Args&&... args)
{
    async_signals_blocked const blocked;
    module_thread_starts();
    try {
        return Thread(module_thread_main<std::decay_t<F>>{std::forward<F>(main)}, std::forward<Args>(args)...);
    } catch (...) {
        module_thread_ends();
        throw;
    }
}

// What the ending sees of a `lasting` static.
class lasting_base {
public:
    lasting_base(lasting_base const&) = delete;
    lasting_base& operator=(lasting_base const&) = delete;

protected:
    explicit lasting_base(void (*destroy)(lasting_base&) noexcept) noexcept : destroy_(destroy) {}
    ~lasting_base() = default;
    // At the static's end: destroys the object now, with the module's teardown or never.
    void ends() noexcept;

private:
    friend bool begin_module_teardown() noexcept;
    // Destroys those kept for the teardown, in the order they reached their end.
    static void destroy_kept() noexcept;

    void (*destroy_)(lasting_base&) noexcept;
    lasting_base* next_kept_ = nullptr;
};

// A static object of the module that is destroyed only when the teardown is allowed (see above);
// else it lasts to the end of the process. One made after the module's exit hook was registered
// (lazily, at a consumer's call) reaches its end first: it is kept for the teardown, which the
// consumer's exit handlers registered meanwhile may still need.
template <class T>
class lasting : lasting_base {
public:
    template <class... Args>
    explicit lasting(Args&&... args) : lasting_base(&destroy_object)
    {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    ~lasting() { ends(); }

    T& get() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T const& get() const noexcept { return *std::launder(reinterpret_cast<T const*>(storage_)); }
    T* operator->() noexcept { return &get(); }
    T const* operator->() const noexcept { return &get(); }
    T& operator*() noexcept { return get(); }

private:
    static void destroy_object(lasting_base& base) noexcept { static_cast<lasting&>(base).get().~T(); }

    alignas(T) std::byte storage_[sizeof(T)];
};

} // namespace GenTL::Producer::Util
