/*
 * Implements the locked copying behind one simulated device's record: live values, stored user
 * sets and their JSON form. Values travel as whole records between the live properties and the
 * stored sets, so a reader under the mutex never meets a half-copied set. Loading from JSON works
 * on private copies and publishes them in one step at the end, while storing reads the record
 * directly under the mutex. Re-creation builds a second entry from the description and storage
 * alone, so unsaved live values are not carried over.
 */
#include "virtual_camera/registered_device.h"

#include <nlohmann/json.hpp>

namespace VirtualCamera {

namespace {

// Indexed by stored set number. Set 0 has no key because it is neither read from nor written to
// JSON; the loops below visit only 1 and 2.
char const* const user_set_keys[] = {nullptr, "UserSet1", "UserSet2"};

// A whole copy of the storage; the caller holds the record mutex.
void copy_storage(device_storage& to, device_storage const& from)
{
    store_relaxed(to.UserSetDefault, load_relaxed(from.UserSetDefault));
    to.has_user_sets = from.has_user_sets;
    for (std::size_t i = 0; i < to.stored_sets.size(); ++i)
        copy_properties(to.stored_sets[i], from.stored_sets[i]);
}

} // namespace

std::shared_ptr<registered_device> registered_device::create(GenTL::Producer::DeviceInfo const& info)
{
    return std::make_shared<registered_device>(info);
}

registered_device::registered_device(GenTL::Producer::DeviceInfo const& info)
    : info(info), user_defined_name(info.user_defined_name.value_or(std::string()))
{
}

std::string registered_device::source_path() const
{
    std::scoped_lock lock(mutex_);
    return props.GeneratorSourcePath;
}

void registered_device::set_source_path(std::string_view path)
{
    std::scoped_lock lock(mutex_);
    props.GeneratorSourcePath.assign(path);
}

genicam_provided_properties registered_device::properties() const
{
    genicam_provided_properties copy;
    std::scoped_lock lock(mutex_);
    copy_properties(copy, props);
    return copy;
}

void registered_device::set_properties(genicam_provided_properties const& values)
{
    std::scoped_lock lock(mutex_);
    copy_properties(props, values);
}

bool registered_device::save_user_set(std::size_t index)
{
    // Set 0 can be loaded but not saved, so this method never overwrites it.
    if (index != 1 && index != 2)
        return false;
    std::scoped_lock lock(mutex_);
    copy_properties(storage.stored_sets[index], props);
    storage.has_user_sets = true;
    return true;
}

bool registered_device::load_user_set(std::size_t index)
{
    // The index is unsigned, so a negative number converted by a caller becomes huge and is
    // refused here too.
    if (index >= storage.stored_sets.size())
        return false;
    std::scoped_lock lock(mutex_);
    copy_properties(props, storage.stored_sets[index]);
    return true;
}

device_storage registered_device::storage_copy() const
{
    device_storage copy;
    std::scoped_lock lock(mutex_);
    copy_storage(copy, storage);
    return copy;
}

std::shared_ptr<registered_device> registered_device::create_replacement() const
{
    // No other thread can see the fresh entry yet, so its storage and live values are filled
    // without taking its own mutex; only the source record is locked.
    auto fresh = create(info);
    std::scoped_lock lock(mutex_);
    copy_storage(fresh->storage, storage);
    auto const index = load_relaxed(storage.UserSetDefault);
    // A default of 2 selects set 2; 7 or -1 selects set 0, which keeps the array access in range.
    auto const live = index >= 0 && index <= 2 ? static_cast<std::size_t>(index) : 0;
    copy_properties(fresh->props, storage.stored_sets[live]);
    return fresh;
}

GenTL::Error registered_device::load_prop_and_UserSets(nlohmann::json& element)
{
    // Loaded into copies first: a failing member leaves the entry as it was.
    genicam_provided_properties live = properties();
    if (auto error = live.load_from_json(element["Properties"]); error.failed())
        return error;
    device_storage loaded = storage_copy();
    for (std::size_t index : {1, 2}) {
        // On a non-const object, operator[] inserts a null member for a missing key, so an absent
        // set and an explicit null both take the skip below.
        auto& set = element[user_set_keys[index]];
        if (set.is_null())
            continue;
        genicam_provided_properties values = loaded.stored_sets[index];
        if (auto error = values.load_from_json(set); error.failed())
            return error;
        loaded.stored_sets[index] = std::move(values);
        loaded.has_user_sets = true;
    }
    // Locked only now because properties() and storage_copy() take the same non-recursive mutex
    // themselves. Both copies go in under one lock, so no reader under the mutex sees new live
    // values beside old sets.
    std::scoped_lock lock(mutex_);
    copy_properties(props, live);
    copy_storage(storage, loaded);
    return {};
}

void registered_device::store_prop_and_UserSets(nlohmann::json& element) const
{
    std::scoped_lock lock(mutex_);
    element["Properties"] = *props.store_json();
    if (storage.has_user_sets) {
        // One flag covers both sets: saving only set 1 still writes set 2 with whatever it holds.
        for (std::size_t index : {1, 2})
            element[user_set_keys[index]] = *storage.stored_sets[index].store_json();
    }
}

} // namespace VirtualCamera
