#include "system_factory.h"

#include "gentl_producer/logging.h"

namespace VirtualCamera {

GenTL::Producer::TransportLayerInfo const& transport_layer_info()
{
    static GenTL::Producer::TransportLayerInfo const info{
        .base_name = "qv9-virtcam",
        .vendor = "Quellmark",
        .model = "qv9-gentl-virtcam",
        .version = "1.1.1.158",
        .tl_type = "Custom",
        .display_name = "QV9 GenTL Virtual Camera Producer",
    };
    return info;
}

System::System() : GenTL::Producer::SystemImpl(transport_layer_info())
{
    if (auto* logger = GenTL::Debug::get_gentl_producer_logger_raw(); logger && logger->should_log(spdlog::level::info))
        logger->set_level(spdlog::level::warn);
}

GenTL::expected<std::vector<GenTL::Producer::InterfaceInfo>> System::EnumInterfacesImpl(uint64_t)
{
    return std::vector<GenTL::Producer::InterfaceInfo>{};
}

GenTL::expected<std::shared_ptr<GenTL::Producer::IInterface>> System::OpenInterfaceImpl(
    GenTL::Producer::InterfaceInfo const& info)
{
    return GenTL::make_unexpected_text(
        GenTL::GC_ERR_INVALID_PARAMETER, "Failed to find interface '{}' in running list.", info.id);
}

GenTL::Producer::TransportLayerInfo const& SystemFactory::Info() const
{
    return transport_layer_info();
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
    return std::make_unique<VirtualCamera::SystemFactory>();
}

} // namespace GenTL::Producer
