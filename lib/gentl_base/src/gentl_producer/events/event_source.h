#pragma once

// The event-source part of every module: one slot per event type the module offers. A slot is
// empty until the consumer registers its type, then holds exactly one open event (with a handle
// named "Event") until unregistration or the module's destruction.

#include "gentl_producer/module_interfaces.h"

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace GenTL::Producer {

class EventSourceImpl : public IEventSource {
public:
    class event_ptr_base {
    public:
        event_ptr_base(EventSourceImpl& source, EVENT_TYPE type, IEvent* (*converter)(void*));
        virtual ~event_ptr_base() = default;
        event_ptr_base(event_ptr_base const&) = delete;
        event_ptr_base& operator=(event_ptr_base const&) = delete;

        // Creates and registers a fresh event; its handle, or null when an event is already open
        // or none could be made.
        void* open();
        // Closes the open event; whether there was one.
        bool close();
        // Removes the handle of the event at `object` (a held T*) and releases its waiters.
        void close_handle_for_pointer(void* object) const;

        EVENT_TYPE type() const noexcept { return type_; }

    protected:
        // Each is called with the slot's lock held exclusively.
        virtual bool empty_locked_() const = 0;
        virtual std::shared_ptr<IEvent> open_locked_() = 0;
        // Empties the slot after closing its event; returns the slot's former reference so that the
        // caller lets it go after releasing the lock.
        virtual std::shared_ptr<IEvent> close_locked_() = 0;

        mutable std::shared_mutex lock_;
        IEvent* (*const converter_)(void*);
        EVENT_TYPE const type_;
    };

    template <class T>
    class event_ptr final : public event_ptr_base {
    public:
        using creator_type = std::function<std::shared_ptr<T>()>;

        event_ptr(EventSourceImpl& source, EVENT_TYPE type, creator_type creator)
            : event_ptr_base(source, type, &convert), creator_(std::move(creator))
        {
        }
        // The module is going away: the open event leaves the handle map and its waiters are released.
        ~event_ptr() override
        {
            if (object_)
                close_handle_for_pointer(object_.get());
        }

        // The open event, copied under the slot's shared lock, for reporting into it outside that
        // lock; null while the type is not registered.
        std::shared_ptr<T> current() const
        {
            std::shared_lock lock(lock_);
            return object_;
        }

    private:
        static IEvent* convert(void* object) { return static_cast<T*>(object); }

        bool empty_locked_() const override { return !object_; }
        std::shared_ptr<IEvent> open_locked_() override
        {
            object_ = creator_ ? creator_() : nullptr;
            return object_;
        }
        std::shared_ptr<IEvent> close_locked_() override
        {
            auto object = std::exchange(object_, nullptr);
            if (object)
                close_handle_for_pointer(object.get());
            return object;
        }

        std::shared_ptr<T> object_;
        creator_type creator_;
    };

    Error RegisterEvent(EVENT_TYPE iEventID, void** phEvent) override;
    Error UnregisterEvent(EVENT_TYPE iEventID) override;

    // The first slot of that type, or null.
    event_ptr_base* find(EVENT_TYPE type) const noexcept;

protected:
    EventSourceImpl() = default;
    EventSourceImpl(EventSourceImpl const&) = delete;
    EventSourceImpl& operator=(EventSourceImpl const&) = delete;
    ~EventSourceImpl() override = default;

private:
    friend class event_ptr_base;
    void register_ev(event_ptr_base* slot) { slots_.push_back(slot); }

    // Filled while the module is constructed, read without a lock afterwards.
    std::vector<event_ptr_base*> slots_;
};

} // namespace GenTL::Producer
