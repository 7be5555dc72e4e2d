/*
 * Maps raw handle addresses back to live objects for calls that receive nothing but a void*. An
 * entry is added with a weak reference, promoted by look-ups, and removed by close_handle or by a
 * later add at the same address. Look-ups share the mutex while changes take it exclusively; no
 * strong reference may be dropped under either, because the destructor it triggers can call
 * close_handle.
 */
#include "gentl_producer/handle_map.h"

#include "gentl_producer/logging.h"

#include <algorithm>
#include <mutex>

namespace GenTL::Producer {

void* HandleMap::add(std::string_view name, std::shared_ptr<IHandleTarget> const& object, handle_types kind)
{
    IHandleTarget* handle = object.get();
    entry added{handle, std::string(name), object, kind, dynamic_cast<IPort*>(handle),
        dynamic_cast<IEventSource*>(handle)};
    std::unique_lock lock(mutex_);
    // An entry whose object is still alive stays, so adding one object twice leaves two entries:
    // look-ups use the older, and close_handle removes one per call.
    std::erase_if(entries_, [handle](entry const& e) { return e.handle == handle && e.object.expired(); });
    entries_.push_back(std::move(added));
    return handle;
}

void HandleMap::close_handle(IHandleTarget* handle)
{
    std::weak_ptr<IHandleTarget> released; // dropped after the lock, with nothing of ours locked
    std::unique_lock lock(mutex_);
    auto it = find_entry(handle);
    if (it == entries_.end())
        return;
    // find_entry yields a const iterator, so the entry is reached by index to move its reference
    // out.
    released = std::move(entries_[static_cast<std::size_t>(it - entries_.cbegin())].object);
    entries_.erase(it);
}

std::vector<HandleMap::entry>::const_iterator HandleMap::find_entry(void* handle) const
{
    return std::find_if(entries_.cbegin(), entries_.cend(), [handle](entry const& e) { return e.handle == handle; });
}

HandleMap::live_entry HandleMap::find_live(void* handle) const
{
    live_entry result; // declared before the lock, so a promoted reference outlives it
    std::shared_lock lock(mutex_);
    auto it = find_entry(handle);
    if (it != entries_.end() && (result.object = it->object.lock())) {
        result.kind = it->kind;
        result.port = it->port;
        result.event_source = it->event_source;
    }
    return result;
}

std::pair<std::shared_ptr<IHandleTarget>, handle_types> HandleMap::find_entry_ptr(void* handle) const
{
    auto found = find_live(handle);
    // Kind 0 is also remote_port, so a miss shows in the empty pointer alone.
    return {std::move(found.object), found.kind};
}

std::size_t HandleMap::dump_handle_map()
{
    std::vector<std::shared_ptr<IHandleTarget>> promoted; // released after the lock
    std::unique_lock lock(mutex_);
    if (entries_.empty())
        return 0;
    auto const count = entries_.size();
    GENTL_PRODUCER_LOG(spdlog::level::warn, "{} handles left alive:", count);
    for (auto const& e : entries_) {
        auto object = e.object.lock();
        if (object)
            GENTL_PRODUCER_LOG(spdlog::level::warn, "  {} @ {}", e.name, static_cast<void const*>(object.get()));
        else
            GENTL_PRODUCER_LOG(spdlog::level::warn, "  {} (dead)", e.name);
        // Left in the loop, a last reference would die under the lock and hang in close_handle.
        if (object)
            promoted.push_back(std::move(object));
    }
    lock.unlock();
    return count;
}

std::size_t HandleMap::size() const
{
    // Dead entries count too.
    std::shared_lock lock(mutex_);
    return entries_.size();
}

} // namespace GenTL::Producer
