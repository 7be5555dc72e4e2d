#pragma once

#include "gentl_producer/module_interfaces.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace GenTL::Producer {

enum class handle_types : uint32_t {
    remote_port = 0,
    event = 1,
    system = 4,
    interface = 5,
    device = 6,
    data_stream = 7,
};

namespace detail {
template <class I> struct handle_kind_of;
template <> struct handle_kind_of<ISystem> { static constexpr handle_types value = handle_types::system; };
template <> struct handle_kind_of<IInterface> { static constexpr handle_types value = handle_types::interface; };
template <> struct handle_kind_of<IDevice> { static constexpr handle_types value = handle_types::device; };
template <> struct handle_kind_of<IDataStream> { static constexpr handle_types value = handle_types::data_stream; };
template <> struct handle_kind_of<IEvent> { static constexpr handle_types value = handle_types::event; };

template <class I>
concept has_handle_kind = requires { handle_kind_of<I>::value; };
} // namespace detail

// Process-wide registry of the handles given to the consumer. It holds weak references only: a
// handle whose object has died is not found.
//
// A look-up promotes the weak reference while holding the shared lock, but every promoted
// reference is released only after the lock is gone: if it turns out to be the last owner, the
// object's destructor may remove its own handle, which takes the lock exclusively.
class HandleMap {
public:
    struct entry {
        IHandleTarget* handle;
        std::string name;
        std::weak_ptr<IHandleTarget> object;
        handle_types kind;
        // The object's port and event-source parts (null when it has none), found once when the
        // handle is added: module handles serve as both, and the port calls are the busiest.
        IPort* port;
        IEventSource* event_source;
    };

    HandleMap() = default;
    HandleMap(HandleMap const&) = delete;
    HandleMap& operator=(HandleMap const&) = delete;

    // Registers `object` and returns its handle. Dead entries left with the same handle (the
    // address of a destroyed object, now reused) are dropped first, so they cannot shadow this one.
    void* add(std::string_view name, std::shared_ptr<IHandleTarget> const& object, handle_types kind);

    template <detail::has_handle_kind I>
    void* add(std::string_view name, std::shared_ptr<I> const& object)
    {
        return add(name, std::static_pointer_cast<IHandleTarget>(object), detail::handle_kind_of<I>::value);
    }

    // Removes the entry of `handle`; an unknown handle is ignored.
    void close_handle(IHandleTarget* handle);

    // The live object at `handle` and its kind; an empty pointer (and kind 0) when missing or dead.
    std::pair<std::shared_ptr<IHandleTarget>, handle_types> find_entry_ptr(void* handle) const;

    // Typed look-up: true and `out` filled when `handle` names a live object implementing I.
    template <class I>
    bool find_object(void* handle, std::shared_ptr<I>& out) const
    {
        auto found = find_live(handle); // lock already released here
        I* part = nullptr;
        if (found.object) {
            if constexpr (std::is_same_v<I, IPort>) {
                part = found.port;
            } else if constexpr (std::is_same_v<I, IEventSource>) {
                part = found.event_source;
            } else if constexpr (detail::has_handle_kind<I>) {
                part = found.kind == detail::handle_kind_of<I>::value ? static_cast<I*>(found.object.get())
                                                                       : dynamic_cast<I*>(found.object.get());
            } else {
                part = dynamic_cast<I*>(found.object.get());
            }
        }
        if (!part) {
            out.reset();
            return false;
        }
        out = std::shared_ptr<I>(std::move(found.object), part);
        return true;
    }

    // Logs the entries (warning level) and returns their count.
    std::size_t dump_handle_map();

    std::size_t size() const;

private:
    struct live_entry {
        std::shared_ptr<IHandleTarget> object;
        handle_types kind{0};
        IPort* port = nullptr;
        IEventSource* event_source = nullptr;
    };
    // The promoted object of `handle` with its parts; an empty pointer when missing or dead.
    live_entry find_live(void* handle) const;
    std::vector<entry>::const_iterator find_entry(void* handle) const; // lock held by the caller

    mutable std::shared_mutex mutex_;
    std::vector<entry> entries_;
};

// The handle map of the process-wide state; without one, an empty map that finds nothing.
HandleMap& get_HandleMap() noexcept;

} // namespace GenTL::Producer
