#include "gentl_producer/util/object_tracker.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace GenTL::Producer::Util {

namespace {
std::atomic<ObjectTracker*> g_object_tracker{nullptr};
}

void ObjectTracker::add(char const* name, TrackedObject* object)
{
    std::lock_guard lock(mutex_);
    auto slot = std::find_if(slots_.begin(), slots_.end(), [name](Slot const& s) { return s.name == name; });
    if (slot == slots_.end()) {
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

ObjectTracker* get_object_tracker() noexcept
{
    return g_object_tracker.load(std::memory_order_acquire);
}

ObjectTracker* set_object_tracker(ObjectTracker* tracker) noexcept
{
    return g_object_tracker.exchange(tracker, std::memory_order_acq_rel);
}

void release_object_tracker(ObjectTracker* tracker) noexcept
{
    g_object_tracker.compare_exchange_strong(tracker, nullptr, std::memory_order_acq_rel);
}

std::size_t object_tracker_count()
{
    auto const* tracker = get_object_tracker();
    return tracker != nullptr ? tracker->count() : 0;
}

TrackedObject::TrackedObject(char const* name)
    : name_(name)
{
    if (auto* tracker = get_object_tracker()) {
        tracker->add(name_, this);
    }
}

TrackedObject::TrackedObject(TrackedObject const& other)
    : TrackedObject(other.name_)
{
}

TrackedObject::~TrackedObject()
{
    if (auto* tracker = get_object_tracker()) {
        tracker->remove(name_, this);
    }
}

} // namespace GenTL::Producer::Util
