#pragma once

// The one frame of every exported GenTL function: entry trace, argument checks, initialisation
// and handle checks, typed handle look-up, the module operation, exit trace, and the result as
// GC_ERROR with failures recorded as the thread's last error. No exception leaves it:
// std::bad_alloc becomes -1021, anything else -1001. Once the module is being torn down (the
// process ends or the module is unloaded) a call answers -1002 at once and touches nothing; in a
// child forked while the module was busy, -1022 with its reason as the last error.

#include "gentl_producer/global_state.h"
#include "gentl_producer/handle_map.h"
#include "gentl_producer/last_error.h"
#include "gentl_producer/logging.h"
#include "gentl_producer/tracing/call_trace.h"
#include "gentl_producer/util/module_lifetime.h"

#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <source_location>
#include <type_traits>

namespace GenTL::Producer {

// One argument test: when `failed`, the call ends with `code` and `text`.
struct arg_check {
    bool failed;
    GC_ERROR code;
    char const* text;
};

inline arg_check not_null(void const* pointer, char const* text) noexcept
{
    return {pointer == nullptr, GC_ERR_INVALID_PARAMETER, text};
}

inline arg_check handle_not_null(void const* handle, char const* text) noexcept
{
    return {handle == nullptr, GC_ERR_INVALID_HANDLE, text};
}

// The handle parameter of each family and its two texts.
template <class I> struct handle_names;
template <> struct handle_names<ISystem> {
    static constexpr char const* null_text = "hTL == nullptr";
    static constexpr char const* unknown_text = "hTL is invalid";
};
template <> struct handle_names<IInterface> {
    static constexpr char const* null_text = "hIface == nullptr";
    static constexpr char const* unknown_text = "Unknown hIface";
};
template <> struct handle_names<IDevice> {
    static constexpr char const* null_text = "hDevice == nullptr";
    static constexpr char const* unknown_text = "Unknown hDevice";
};
template <> struct handle_names<IDataStream> {
    static constexpr char const* null_text = "hDataStream == nullptr";
    static constexpr char const* unknown_text = "Unknown hDataStream";
};
template <> struct handle_names<IEvent> {
    static constexpr char const* null_text = "hEvent == nullptr";
    static constexpr char const* unknown_text = "Unknown hEvent";
};
template <> struct handle_names<IEventSource> {
    static constexpr char const* null_text = "hEventSrc == nullptr";
    static constexpr char const* unknown_text = "Unknown hEventSrc";
};
template <> struct handle_names<IPort> {
    static constexpr char const* null_text = "hPort == nullptr";
    static constexpr char const* unknown_text = "Unknown hPort";
};

namespace frame {

// What a call the gate refused answers: -1002 while the module ends; in a child forked while the
// module was busy, -1022, recorded with its reason as the thread's last error (nothing else is
// touched there: the parent's threads may have held any lock).
inline GC_ERROR refused(Util::call_scope const& inside) noexcept
{
    if (inside.why_refused() != Util::refusal::forked_while_busy)
        return GC_ERR_NOT_INITIALIZED;
    return return_error(Error(GC_ERR_BUSY,
        "The module was busy when this process was forked from its parent: use it in the parent, "
        "fork while it is idle, or exec a new program"));
}

// Runs `body`, turning any exception into an error value.
template <class Body>
Error guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (std::bad_alloc const&) {
        return Error(GC_ERR_OUT_OF_MEMORY);
    } catch (std::exception const& e) {
        return make_error_text(GC_ERR_ERROR, "Unexpected exception: {}", e.what());
    } catch (...) {
        return Error(GC_ERR_ERROR);
    }
}

// `trace` is the function's name (no parameters traced) or its Debug::traced(...) description.
template <class Trace>
void trace_enter(Trace const& trace, std::source_location const& location) noexcept
{
    Debug::trace_call_enter(Debug::as_trace(trace), location);
}

template <class Trace>
void trace_exit(Trace const& trace, Error const& result, std::source_location const& location) noexcept
{
    Debug::trace_call_exit(Debug::as_trace(trace), result, location);
}

} // namespace frame

// Exported functions without a handle: traced, guarded, failures recorded.
template <class Trace, class Body>
GC_ERROR plain_call(Trace const& trace, Body&& body,
    std::source_location location = std::source_location::current()) noexcept
{
    Util::call_scope const inside;
    if (!inside)
        return frame::refused(inside);
    frame::trace_enter(trace, location);
    Error result = frame::guarded(body);
    frame::trace_exit(trace, result, location);
    return return_error(result);
}

// GCInitLib, GCInitLibShared and GCCloseLib: traced on entry and on success only.
template <class Trace, class Body>
GC_ERROR library_call(Trace const& trace, Body&& body,
    std::source_location location = std::source_location::current()) noexcept
{
    Util::call_scope const inside;
    if (!inside)
        return frame::refused(inside);
    frame::trace_enter(trace, location);
    Error result = frame::guarded(body);
    if (result.ok())
        frame::trace_exit(trace, result, location);
    return return_error(result);
}

// Exported functions on a module handle. `prechecks` run before anything else (their failure
// is traced as an early exit); `after_null_handle` run once the handle is known not to be null,
// before the look-up (the DS functions' buffer handle).
template <class I, class Trace, class Op>
GC_ERROR module_call_checked(Trace const& trace, std::initializer_list<arg_check> prechecks, void* handle,
    std::initializer_list<arg_check> after_null_handle, Op&& op,
    std::source_location location = std::source_location::current()) noexcept
{
    Util::call_scope const inside;
    if (!inside)
        return frame::refused(inside);
    auto const& described = Debug::as_trace(trace);
    frame::trace_enter(described, location);
    for (auto const& check : prechecks)
        if (check.failed)
            return log_return_failed_func(32, Error(check.code, check.text), described.name, location);
    bool reached_operation = false;
    // The library state the call looks its handle up in, kept alive until the call returns even
    // when another thread closes the library meanwhile.
    std::optional<StatePin> state;
    // Held past the exit trace and the recording of the result, so that the module outlives
    // everything the call does with it even when another thread closes its handle meanwhile.
    std::shared_ptr<I> module;
    Error result = frame::guarded([&]() -> Error {
        if (!isInitialized())
            return Error(GC_ERR_NOT_INITIALIZED);
        if (!handle)
            return Error(GC_ERR_INVALID_HANDLE, handle_names<I>::null_text);
        for (auto const& check : after_null_handle)
            if (check.failed)
                return Error(check.code, check.text);
        if (!state.emplace())
            return Error(GC_ERR_NOT_INITIALIZED); // closed since the check above
        if (!get_HandleMap().find_object<I>(handle, module))
            return Error(GC_ERR_INVALID_HANDLE, handle_names<I>::unknown_text);
        reached_operation = true;
        if constexpr (std::is_invocable_v<Op&, std::shared_ptr<I> const&>)
            return op(module); // operations that need the owning pointer (closing)
        else
            return op(*module);
    });
    if (!reached_operation && result.failed() && described.rule == Debug::exit_rule::early_failures_as_checks)
        return log_return_failed_func(32, result, described.name, location);
    frame::trace_exit(described, result, location);
    auto const code = return_error(result);
    try {
        module.reset();
    } catch (...) {
        // The last owner's destructor failed; the call's result is already recorded.
    }
    return code;
}

template <class I, class Trace, class Op>
GC_ERROR module_call(Trace const& trace, void* handle, Op&& op,
    std::source_location location = std::source_location::current()) noexcept
{
    return module_call_checked<I>(trace, {}, handle, {}, std::forward<Op>(op), location);
}

} // namespace GenTL::Producer
