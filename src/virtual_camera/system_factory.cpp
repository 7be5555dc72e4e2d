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

// Fails while the process is short of what preparing the image codecs takes (the next
// GCInitLib tries again).
expected<std::unique_ptr<ISystemFactory>> derived_create_system_factory()
{
    init_logging_setup("VirtualCamera");
    if (auto prepared = VirtualCamera::prepare_codecs(); prepared.failed())
        return make_unexpected(std::move(prepared));
    return std::unique_ptr<ISystemFactory>(std::make_unique<VirtualCamera::SystemFactory>());
}

} // namespace GenTL::Producer
