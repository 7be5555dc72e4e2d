#pragma once

#include "gentl_producer/system_impl.h"

namespace VirtualCamera {

// The producer's static description.
GenTL::Producer::TransportLayerInfo const& transport_layer_info();

// The virtual camera's transport layer. For now it offers no interfaces.
class System : public GenTL::Producer::SystemImpl {
public:
    System();

protected:
    GenTL::expected<std::vector<GenTL::Producer::InterfaceInfo>> EnumInterfacesImpl(uint64_t timeout) override;
    GenTL::expected<std::shared_ptr<GenTL::Producer::IInterface>> OpenInterfaceImpl(
        GenTL::Producer::InterfaceInfo const& info) override;
};

class SystemFactory : public GenTL::Producer::ISystemFactory {
public:
    GenTL::Producer::TransportLayerInfo const& Info() const override;
    GenTL::expected<std::shared_ptr<GenTL::Producer::ISystem>> Initialize() override;
    void Uninitialize() override {}
};

} // namespace VirtualCamera
