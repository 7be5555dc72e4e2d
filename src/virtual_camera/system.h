#pragma once

// The virtual camera's transport layer: the registered interfaces the consumer enumerates and
// opens, filled once at construction from the configuration file or the configuration list, and
// changed later only by the configuration exports.

#include "virtual_camera/registered_interface.h"
#include "virtual_camera/config_list.h"

#include "gentl_producer/system_impl.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace VirtualCamera {

class Interface;

// The environment variable naming a configuration file to load at start-up.
inline constexpr char const* init_file_variable = "QV9_VIRTCAM_INIT_FILE";

// The description of a registered interface: id and name as given (generated from the type text
// and `index` when empty), the recognised type and, for GigE Vision, the simulated network
// `counter` mod 255 (0 in test mode).
GenTL::Producer::InterfaceInfo make_interface_info(
    std::string id, std::string name, std::string const& tl_type, std::size_t index, uint32_t counter, bool test_mode);

class System final : public GenTL::Producer::SystemImpl, public IConfigurableSystem {
public:
    System();
    ~System() override;

    static GenTL::Producer::TransportLayerInfo const& TransportLayerInfo();

    void dll_api_add_interface(std::string id, std::string name, std::string tl_type, bool only_if_empty) override;
    void dll_api_clear(std::string_view tl_type) override;
    void dll_api_add_device(DeviceDesc const& desc) override;

    // The opened interface with that id, or null.
    std::shared_ptr<Interface> get_Interface(std::string_view id) const;

protected:
    GenTL::expected<std::vector<GenTL::Producer::InterfaceInfo>> EnumInterfacesImpl(uint64_t timeout) override;
    GenTL::expected<std::shared_ptr<GenTL::Producer::IInterface>> OpenInterfaceImpl(
        GenTL::Producer::InterfaceInfo const& info) override;

private:
    // Lock order: the framework's system locks, this mutex, a registered interface's mutex. No
    // event is raised and no framework lock is taken while it is held.
    mutable std::mutex mutex_;
    std::string default_tl_type_ = "Custom";
    std::vector<std::shared_ptr<registered_interface>> interfaces_;
    bool test_mode_ = false;
    uint32_t interface_counter_ = 0;
};

class SystemFactory : public GenTL::Producer::ISystemFactory {
public:
    GenTL::Producer::TransportLayerInfo const& Info() const override;
    GenTL::expected<std::shared_ptr<GenTL::Producer::ISystem>> Initialize() override;
    void Uninitialize() override {}
};

} // namespace VirtualCamera
