/*
 * Keeps one shared tracker installed for the process and lets objects enter and remove themselves
 * from it as they are made and destroyed. Each object takes a shared reference to the installed
 * tracker in its constructor and uses that same reference in its destructor, so swapping the
 * installed one in between does no harm. Two kinds of lock are involved: one guards which tracker
 * is installed, the other guards the slots inside a tracker.
 */
#include "gentl_producer/util/object_tracker.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace GenTL::Producer::Util {

namespace {

// The installed tracker. Never destroyed: objects may still be made or destroyed by other static
// destructors while the process exits or the module is unloaded, whatever the order. Its owner
// uninstalls the tracker before that, so nothing is left in it.
class installed_tracker {
public:
    std::shared_ptr<ObjectTracker> get() const
    {
        std::lock_guard lock(mutex_);
        return tracker_;
    }
    std::shared_ptr<ObjectTracker> exchange(std::shared_ptr<ObjectTracker> tracker)
    {
        std::lock_guard lock(mutex_);
        tracker_.swap(tracker);
        // After the swap the parameter holds the former tracker, which goes to the caller, so no
        // tracker is destroyed while the lock is held.
        return tracker;
    }
    void release(ObjectTracker const* tracker)
    {
        std::shared_ptr<ObjectTracker> released; // let go after the lock
        std::lock_guard lock(mutex_);
        if (tracker_.get() == tracker)
            released.swap(tracker_);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ObjectTracker> tracker_;
};

installed_tracker& g_installed()
{
    // A union does not destroy its members by itself, so the empty destructor leaves the value
    // usable during process exit.
    union never_destroyed {
        installed_tracker value;
        never_destroyed() : value() {}
        ~never_destroyed() {}
    };
    static never_destroyed slot;
    return slot.value;
}

} // namespace

void ObjectTracker::add(char const* name, TrackedObject* object)
{
    std::lock_guard lock(mutex_);
    auto slot = std::find_if(slots_.begin(), slots_.end(), [name](Slot const& s) { return s.name == name; });
    if (slot == slots_.end()) {
        // Slots are claimed front to back and never given up, so the report lists classes in the
        // order they were first seen.
        slot = std::find_if(slots_.begin(), slots_.end(), [](Slot const& s) { return s.name == nullptr; });
        if (slot == slots_.end()) {
            return;
        }
        slot->name = name;
    }
    slot->objects.push_back(object);
}

void ObjectTracker::remove(char const* name, TrackedObject* object) noexcept
{
    std::lock_guard lock(mutex_);
    auto slot = std::find_if(slots_.begin(), slots_.end(), [name](Slot const& s) { return s.name == name; });
    if (slot != slots_.end()) {
        // The name stays in the slot, which is why a class with no objects left still shows as 0
        // in a report.
        std::erase(slot->objects, object);
    }
}

std::size_t ObjectTracker::count() const
{
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (auto const& slot : slots_) {
        total += slot.objects.size();
    }
    if (total != 0) {
        std::string report = fmt::format("{} objects left alive\n", total);
        for (auto const& slot : slots_) {
            if (slot.name != nullptr) {
                report += fmt::format("  {}: {}\n", slot.name, slot.objects.size());
            }
        }
        std::fputs(report.c_str(), stderr);
        std::fflush(stderr);
    }
    return total;
}

std::shared_ptr<ObjectTracker> get_object_tracker() noexcept
{
    return g_installed().get();
}

std::shared_ptr<ObjectTracker> set_object_tracker(std::shared_ptr<ObjectTracker> tracker) noexcept
{
    return g_installed().exchange(std::move(tracker));
}

void release_object_tracker(ObjectTracker const* tracker) noexcept
{
    g_installed().release(tracker);
}

std::size_t object_tracker_count()
{
    // This reference keeps the tracker alive through the count even if another thread uninstalls
    // it.
    auto const tracker = get_object_tracker();
    return tracker != nullptr ? tracker->count() : 0;
}

TrackedObject::TrackedObject(char const* name)
    : name_(name), tracker_(get_object_tracker())
{
    if (tracker_) {
        // Only the address is stored; the derived part of the object is not built yet.
        tracker_->add(name_, this);
    }
}

TrackedObject::TrackedObject(TrackedObject const& other)
    : TrackedObject(other.name_)
{
}

TrackedObject::~TrackedObject()
{
    if (tracker_) {
        tracker_->remove(name_, this);
    }
}

} // namespace GenTL::Producer::Util
