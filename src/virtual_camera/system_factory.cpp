// The factory the framework obtains through its hook: the producer's identity and one new
// virtual transport layer per TLOpen.
#include "virtual_camera/system.h"
#include "virtual_camera/generator/image_decode.h"

#include "gentl_producer/logging.h"

namespace VirtualCamera {

GenTL::Producer::TransportLayerInfo const& SystemFactory::Info() const
{
    return System::TransportLayerInfo();
}

GenTL::expected<std::shared_ptr<GenTL::Producer::ISystem>> SystemFactory::Initialize()
{
    return std::shared_ptr<GenTL::Producer::ISystem>(std::make_shared<System>());
}

} // namespace VirtualCamera

namespace GenTL::Producer {

std::unique_ptr<ISystemFactory> derived_create_system_factory()
{
    init_logging_setup("VirtualCamera");
    VirtualCamera::prepare_codecs();
    return std::make_unique<VirtualCamera::SystemFactory>();
}

} // namespace GenTL::Producer
