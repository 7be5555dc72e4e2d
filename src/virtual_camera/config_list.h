#pragma once

// The process-wide configuration list that the module's configuration exports edit and every
// transport layer opened without a configuration file copies, and the operations through which
// the exports change transport layers that are open.

#include "virtual_camera/registered_interface.h"

#include "gentl_producer/GenTL.h"

#include <string>
#include <string_view>
#include <vector>

namespace VirtualCamera {

// One interface of the list; an empty name lets the transport layer generate one.
struct interface {
    std::string name;
    std::string tl_type;
    std::vector<DeviceDesc> devices;
    bool operator==(interface const&) const = default;
};

// What a new transport layer starts from.
struct system_setup {
    std::vector<interface> interfaces;
    bool test_mode = false;
};

// A copy of the list and its test-mode flag.
system_setup get_static_init_list();

// The configuration operations of an open transport layer. The exports apply each change to
// every open transport layer that implements them, never holding the list's mutex meanwhile.
class IConfigurableSystem {
public:
    // Releases every interface; `tl_type` becomes the type of interfaces the system makes itself.
    virtual void dll_api_clear(std::string_view tl_type) = 0;
    // Adds an interface (empty id or name: generated); with `only_if_empty`, only to a system
    // without interfaces.
    virtual void dll_api_add_interface(std::string id, std::string name, std::string tl_type,
        bool only_if_empty) = 0;
    // Registers a device on the system's last interface; nothing without interfaces.
    virtual void dll_api_add_device(DeviceDesc const& desc) = 0;

protected:
    ~IConfigurableSystem() = default;
};

} // namespace VirtualCamera

// The module's configuration exports. A null text counts as empty; nothing is reported.
extern "C" {
// Empties the list and makes `tl_type` its interface type; clears every open transport layer.
GC_IMPORT_EXPORT void GC_CALLTYPE DoResetEnumeration(char const* tl_type);
// Appends an interface without devices; adds one to every open transport layer.
GC_IMPORT_EXPORT void GC_CALLTYPE DoAddInterface(char const* name);
// `count` times: appends a device of that model to the list's first interface (created when the
// list has none) and registers it on every open transport layer's last interface.
GC_IMPORT_EXPORT void GC_CALLTYPE DoAddDevices(int count, char const* model);
// Once: appends a device with these four texts, as DoAddDevices does.
GC_IMPORT_EXPORT void GC_CALLTYPE DoAddDevice(char const* model, char const* serial, char const* version,
    char const* user_defined_name);
// Sets the test-mode flag for good, resets the list to one GEV interface with one device.
GC_IMPORT_EXPORT void GC_CALLTYPE DoResetForTests();
}
