// The system factory of the module tests: its transport layers enumerate the configuration that
// exported_config() holds, with the TL type that exported_tl_info() names.
#include "gentl_producer/modules/module_test_support.h"

namespace GenTL::Producer::Testing {

std::shared_ptr<FakeConfig>& exported_config()
{
    static auto config = std::make_shared<FakeConfig>();
    return config;
}

TransportLayerInfo& exported_tl_info()
{
    static TransportLayerInfo info = make_tl_info("Custom");
    return info;
}

namespace {

class FakeFactory : public ISystemFactory {
public:
    TransportLayerInfo const& Info() const override { return exported_tl_info(); }
    expected<std::shared_ptr<ISystem>> Initialize() override
    {
        return std::shared_ptr<ISystem>(std::make_shared<FakeSystem>(exported_tl_info(), exported_config()));
    }
    void Uninitialize() override {}
};

} // namespace
} // namespace GenTL::Producer::Testing

namespace GenTL::Producer {
std::unique_ptr<ISystemFactory> derived_create_system_factory()
{
    return std::make_unique<Testing::FakeFactory>();
}
} // namespace GenTL::Producer
