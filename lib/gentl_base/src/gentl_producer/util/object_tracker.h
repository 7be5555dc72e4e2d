#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace GenTL::Producer::Util {

class TrackedObject;

// Count of live producer objects by class name, for leak reports. The library installs one tracker
// per initialisation; every object counts in the tracker installed when it was made and keeps that
// tracker alive, so an object that outlives its initialisation still removes itself safely and is
// not counted by the next one.
// Classes are told apart by the identity of their name pointer (a literal with static storage),
// so every object of one class must pass the same literal. At most 32 class names are recorded;
// objects of further classes are silently not counted.
class ObjectTracker {
public:
    static constexpr std::size_t slot_count = 32;

    ObjectTracker() = default;
    ObjectTracker(ObjectTracker const&) = delete;
    ObjectTracker& operator=(ObjectTracker const&) = delete;

    void add(char const* name, TrackedObject* object);
    void remove(char const* name, TrackedObject* object) noexcept;

    // Number of live objects. When it is not 0, writes the leak report to standard error:
    // "<n> objects left alive" and one "  <class>: <count>" line per class ever seen.
    std::size_t count() const;

private:
    struct Slot {
        char const* name = nullptr;
        std::vector<TrackedObject*> objects;
    };

    mutable std::mutex mutex_;
    std::array<Slot, slot_count> slots_;
};

// The tracker new objects register with; null while none is installed.
std::shared_ptr<ObjectTracker> get_object_tracker() noexcept;

// Installs `tracker` (null to uninstall) and returns the one installed before.
std::shared_ptr<ObjectTracker> set_object_tracker(std::shared_ptr<ObjectTracker> tracker) noexcept;

// Uninstalls `tracker` only when it is the one installed (a newer owner may have installed its own).
void release_object_tracker(ObjectTracker const* tracker) noexcept;

// The leak report of the installed tracker and its count; 0 and no report without a tracker.
std::size_t object_tracker_count();

// Base of every producer object that counts itself in the tracker under its class name.
class TrackedObject {
public:
    explicit TrackedObject(char const* name);
    // A copy is a live object of its own and counts under the same name.
    TrackedObject(TrackedObject const& other);
    // Assignment leaves each object's own registration alone.
    TrackedObject& operator=(TrackedObject const&) noexcept { return *this; }
    virtual ~TrackedObject();

    char const* tracked_class_name() const noexcept { return name_; }

private:
    char const* name_;
    // The tracker this object counts in (null: none was installed), kept alive until it is removed.
    std::shared_ptr<ObjectTracker> tracker_;
};

} // namespace GenTL::Producer::Util
