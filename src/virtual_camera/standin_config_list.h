#pragma once

// Stand-in for the configuration list until the configuration exports land: the initial list
// and the three system operations the exports call.

#include "virtual_camera/registered_interface.h"

#include <string>
#include <string_view>
#include <vector>

namespace VirtualCamera {

struct interface {
    std::string name;
    std::string tl_type;
    std::vector<DeviceDesc> devices;
};

struct system_setup {
    std::vector<interface> interfaces;
    bool test_mode = false;
};

inline system_setup get_static_init_list()
{
    return {{interface{"", "Custom", {DeviceDesc{"", "", "1.0", ""}}}}, false};
}

class system_operations {
public:
    virtual ~system_operations() = default;
    virtual void dll_api_clear(std::string_view tl_type) = 0;
    virtual void dll_api_add_interface(std::string id, std::string name, std::string tl_type, bool only_if_empty) = 0;
    virtual void dll_api_add_device(DeviceDesc const& desc) = 0;
};

} // namespace VirtualCamera
