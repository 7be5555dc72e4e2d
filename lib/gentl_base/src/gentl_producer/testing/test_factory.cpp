/*
 * Hands the framework a factory whose systems are FakeSystems built from one process-wide setup.
 * The setup is read at the moment of each call, so what a test changes takes effect with the next
 * factory or system made.
 */
#include "gentl_producer/testing/test_factory.h"


namespace GenTL::Producer::Testing {

TestFactorySetup& test_factory()
{
    static TestFactorySetup setup;
    return setup;
}

namespace {

class TestFactory : public ISystemFactory {
public:
    TestFactory() { ++test_factory().factories_made; }
    TransportLayerInfo const& Info() const override { return test_factory().tl_info; }
    expected<std::shared_ptr<ISystem>> Initialize() override
    {
        return std::shared_ptr<ISystem>(std::make_shared<FakeSystem>(test_factory().tl_info, test_factory().config));
    }
    void Uninitialize() override {}
};

} // namespace
} // namespace GenTL::Producer::Testing

namespace GenTL::Producer {
expected<std::unique_ptr<ISystemFactory>> derived_create_system_factory()
{
    // The null pointer travels as a successful result, not as an error, and factories_made stays
    // as it was.
    if (Testing::test_factory().missing)
        return std::unique_ptr<ISystemFactory>();
    return std::unique_ptr<ISystemFactory>(std::make_unique<Testing::TestFactory>());
}
} // namespace GenTL::Producer
