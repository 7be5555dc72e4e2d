#pragma once

// The interface module of one registered interface: lists and opens its virtual devices and
// offers the features that change them at run time (remove, add, load and store a
// configuration file).

#include "virtual_camera/registered_interface.h"

#include "gentl_producer/modules/interface_impl.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace VirtualCamera {

class Device;

class Interface final : public GenTL::Producer::InterfaceImpl {
public:
    Interface(std::shared_ptr<GenTL::Producer::ISystem> const& parent,
        std::shared_ptr<registered_interface> const& entry);
    ~Interface() override;

    using InterfaceImpl::notify_device_list_changed;

    // The feature commands.
    GenTL::Error add_device();
    GenTL::Error remove_all_devices();
    GenTL::Error remove_selected_device();
    GenTL::Error load_from_file(std::string_view path);
    GenTL::Error store_json(std::string_view path);

    // Flags `record` reset under the registered interface's mutex, the one OpenDeviceImpl checks
    // the flags under, and returns the device module open on that entry now (null when none):
    // an open that came before the flag has listed its device by then, a later one is refused.
    // Takes the two mutexes one after the other, never one inside the other.
    std::shared_ptr<Device> flag_device_reset(registered_device& record);

protected:
    GenTL::expected<std::vector<GenTL::Producer::DeviceInfo>> EnumDevices(uint64_t timeout) override;
    // The first registered device with `info`'s id, opened; -1009 when none is left, -10000
    // "Device lost" (and nothing created) when that entry is flagged lost or reset.
    GenTL::expected<std::shared_ptr<GenTL::Producer::IDevice>> OpenDeviceImpl(
        GenTL::Producer::DeviceInfo const& info, GenTL::DEVICE_ACCESS_FLAGS flags) override;
    GenTL::Error build_register_map(GenTL::Producer::Util::GenApiInterfaceBuilder& builder) override;

private:
    // Marks the devices whose ids `pick` chooses from the list lost: their registry flags first,
    // under the registered interface's mutex; then, with no lock held, each open device of those
    // ids is told (which stops its frame generation and reports it lost). The framework takes
    // its interface mutex around EnumDevices and OpenDeviceImpl, which take the registered
    // interface's: the two are never held the other way round.
    void mark_devices_lost(
        std::function<std::vector<std::string>(registered_interface::device_list const&)> const& pick);

    std::shared_ptr<registered_interface> const entry_;
    // Guards the three texts; the value registers of their features take it too.
    mutable std::mutex texts_mutex_;
    std::string config_file_path_;
    std::string new_device_name_ = "Virtual Device";
    std::string new_device_serial_;
};

} // namespace VirtualCamera
