#pragma once

#include "gentl_producer/error.h"
#include "gentl_producer/modules/module_description.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace GenTL {

// Number of a transport-layer type text ("Custom" 2, "GEV" 3, ...); 0 for any other text.
int32_t to_TLType(std::string_view type) noexcept;

} // namespace GenTL

namespace GenTL::Producer {

// Static description of the producer, filled by the concrete producer.
struct TransportLayerInfo {
    std::string base_name; // start of the transport-layer id: "<base_name>@<module path>"
    std::string vendor;
    std::string model;
    std::string version;
    std::string tl_type;
    std::string display_name;
};

} // namespace GenTL::Producer
