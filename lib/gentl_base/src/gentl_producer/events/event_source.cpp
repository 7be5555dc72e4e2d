/*
 * Hands out events by type, with one slot for each kind a source offers. Registering finds the
 * slot, opens it and puts the event in the handle map; unregistering finds the same slot and
 * closes it. Each slot guards its state with its own lock, so a slot holds one open event at a
 * time.
 */
#include "gentl_producer/events/event_source.h"

#include "gentl_producer/handle_map.h"

namespace GenTL::Producer {

EventSourceImpl::event_ptr_base::event_ptr_base(EventSourceImpl& source, EVENT_TYPE type, IEvent* (*converter)(void*))
    : converter_(converter), type_(type)
{
    source.register_ev(this);
}

void* EventSourceImpl::event_ptr_base::open()
{
    std::unique_lock lock(lock_);
    if (!empty_locked_())
        return nullptr;
    auto event = open_locked_();
    if (!event)
        return nullptr;
    return get_HandleMap().add("Event", event);
}

bool EventSourceImpl::event_ptr_base::close()
{
    // Locals die in reverse order, so this must stay declared before the lock.
    std::shared_ptr<IEvent> released; // the event may die here, after the slot's lock
    std::unique_lock lock(lock_);
    if (empty_locked_())
        return false;
    released = close_locked_();
    return true;
}

void EventSourceImpl::event_ptr_base::close_handle_for_pointer(void* object) const
{
    if (!object)
        return;
    IEvent* event = converter_(object);
    // The handle goes first, then close() ends the waits; the caller must keep the object alive
    // through both.
    get_HandleMap().close_handle(event);
    event->close();
}

Error EventSourceImpl::RegisterEvent(EVENT_TYPE iEventID, void** phEvent)
{
    if (!phEvent)
        return Error(GC_ERR_INVALID_PARAMETER, "phEvent == nullptr");
    auto* slot = find(iEventID);
    if (!slot)
        return Error(GC_ERR_NOT_IMPLEMENTED);
    // Null while the slot is occupied; *phEvent is then left untouched.
    void* handle = slot->open();
    if (!handle)
        return Error(GC_ERR_RESOURCE_IN_USE);
    *phEvent = handle;
    return {};
}

Error EventSourceImpl::UnregisterEvent(EVENT_TYPE iEventID)
{
    auto* slot = find(iEventID);
    if (!slot)
        return Error(GC_ERR_NOT_IMPLEMENTED);
    if (!slot->close())
        return Error(GC_ERR_NOT_INITIALIZED, "Event was not registered previously");
    return {};
}

EventSourceImpl::event_ptr_base* EventSourceImpl::find(EVENT_TYPE type) const noexcept
{
    for (auto* slot : slots_)
        if (slot->type() == type)
            return slot;
    return nullptr;
}

} // namespace GenTL::Producer
