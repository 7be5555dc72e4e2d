#pragma once

#include "virtual_camera/device_properties.h"

#include "gentl_producer/modules/module_description.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace VirtualCamera {

// The registry entry of one simulated device. It outlives the device module: the interface's
// list and the open device's modules share it, and it goes when the last of them lets go.
//
// Threads meet on it: feature callbacks (consumer threads), the frame path (generator and
// directory threads) and the registry. The rules:
// - numeric fields of `props` and `storage.UserSetDefault` are plain values read and written
//   whole (`load_relaxed`, `store_relaxed`; the register map does the same for bound fields);
// - the source path `props.GeneratorSourcePath` and everything else in `storage` are guarded by
//   `record_mutex()`: use the accessors below, or hold the mutex (a text register bound to the
//   path takes it on every access);
// - every whole-record copy (user sets, JSON, re-creation) holds the mutex; lock order: the
//   registered interface's mutex before this one, nothing is locked while this one is held;
// - `lost` and `reset` only ever go from false to true.
class registered_device {
public:
    // A new entry with a copy of `info`, everything else at its initial value, the separate
    // user-defined name copied from the description's (empty when it has none).
    static std::shared_ptr<registered_device> create(GenTL::Producer::DeviceInfo const& info);

    explicit registered_device(GenTL::Producer::DeviceInfo const& info);
    registered_device(registered_device const&) = delete;
    registered_device& operator=(registered_device const&) = delete;

    GenTL::Producer::DeviceInfo const info; // answers the consumer's device info queries
    std::string user_defined_name; // set before the entry is shared
    bool test_features = false; // set before the entry is shared
    genicam_provided_properties props; // live feature values
    runtime_properties runtime;
    std::atomic<bool> reset{false}; // the next device-list update re-creates the device
    std::atomic<bool> lost{false};  // the next device-list update drops the device
    device_storage storage;

    // Guards the source path and the stored sets; see above.
    std::mutex& record_mutex() const noexcept { return mutex_; }

    std::string source_path() const;
    void set_source_path(std::string_view path);

    // A copy of the live values / replaces them whole.
    genicam_provided_properties properties() const;
    void set_properties(genicam_provided_properties const& values);

    // Copies the live values into stored set 1 or 2 and sets the has-user-sets flag; false (and
    // nothing changes) for another index.
    bool save_user_set(std::size_t index);
    // Copies stored set 0, 1 or 2 into the live values; false for another index.
    bool load_user_set(std::size_t index);
    // A copy of the whole storage (user-set default, flag, three stored sets).
    device_storage storage_copy() const;

    // The replacement of a reset device: a fresh entry from the same description with this
    // entry's storage and stored set `UserSetDefault` as its live values (set 0 when the default
    // index is outside 0 to 2; the storage keeps the index as it is).
    std::shared_ptr<registered_device> create_replacement() const;

    // Live values from the member "Properties" of a device element of the configuration file,
    // stored sets 1 and 2 from "UserSet1" and "UserSet2" when present (which sets the
    // has-user-sets flag). The JSON library's exceptions pass to the caller; the entry is then
    // unchanged.
    GenTL::Error load_prop_and_UserSets(nlohmann::json& element);
    // Writes "Properties", and "UserSet1" and "UserSet2" when the device has user sets.
    void store_prop_and_UserSets(nlohmann::json& element) const;

private:
    mutable std::mutex mutex_;
};

} // namespace VirtualCamera
