// A system factory for in-process tests of the framework: its transport layer has no interfaces.
// Tests that need a factory of their own define derived_create_system_factory and do not link this.

#include "gentl_producer/module_interfaces.h"
#include "gentl_producer/system_impl.h"

namespace GenTL::Producer {
namespace {

TransportLayerInfo const& empty_info()
{
    static TransportLayerInfo const info = [] {
        TransportLayerInfo i;
        i.base_name = "gentl-producer-test";
        i.vendor = "Test";
        i.model = "empty";
        i.version = "0.0";
        i.tl_type = "Custom";
        i.display_name = "Empty test producer";
        return i;
    }();
    return info;
}

class EmptySystem : public SystemImpl {
public:
    EmptySystem() : SystemImpl(empty_info()) {}

protected:
    expected<std::vector<InterfaceInfo>> EnumInterfacesImpl(uint64_t) override { return std::vector<InterfaceInfo>{}; }
    expected<std::shared_ptr<IInterface>> OpenInterfaceImpl(InterfaceInfo const&) override
    {
        return make_unexpected(Error(GC_ERR_NOT_IMPLEMENTED));
    }
};

class EmptyFactory : public ISystemFactory {
public:
    TransportLayerInfo const& Info() const override { return empty_info(); }
    expected<std::shared_ptr<ISystem>> Initialize() override { return std::shared_ptr<ISystem>(std::make_shared<EmptySystem>()); }
    void Uninitialize() override {}
};

} // namespace

std::unique_ptr<ISystemFactory> derived_create_system_factory()
{
    return std::make_unique<EmptyFactory>();
}

} // namespace GenTL::Producer
