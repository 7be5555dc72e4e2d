/*
 * Keeps one mutex-guarded list of interfaces and devices, hands out copies of it through
 * get_static_init_list, and implements the C exports that edit it. Each export runs its body
 * inside guarded, changes the list under the mutex, releases it, and then repeats the change on
 * the open systems. Values needed in that second step are copied to locals, because the list may
 * change once the mutex is free.
 */
#include "virtual_camera/config_list.h"

#include "gentl_producer/default_logger.h"
#include "gentl_producer/global_state.h"
#include "gentl_producer/util/module_lifetime.h"

#include <exception>
#include <mutex>

namespace VirtualCamera {

namespace {

struct virtcam_interface_list_type {
    std::mutex mutex; // guards everything below
    std::string default_tl_type = "Custom";
    // Until a reset, the list holds one unnamed interface with one device, so DoAddDevices(2, "M")
    // as the first call leaves three devices there.
    std::vector<interface> interfaces{{"", "Custom", {DeviceDesc{.version = "1.0"}}}};
    bool test_mode = false;
};

virtcam_interface_list_type& config_list()
{
    static GenTL::Producer::Util::lasting<virtcam_interface_list_type> list;
    return *list;
}

std::string text_or_empty(char const* text)
{
    // Constructing a std::string from a null pointer is undefined, so the test has to come first.
    return text ? std::string(text) : std::string();
}

// Applies `change` to every open transport layer that takes configuration changes. Called
// without the list mutex: the framework takes its initialisation mutex, the systems their own.
template <class F>
void for_each_open_system(F&& change)
{
    for (auto const& system : GenTL::Producer::getOpenedTLs())
        if (auto* configurable = dynamic_cast<IConfigurableSystem*>(system.get()))
            change(*configurable);
}

void clear(std::string tl_type)
{
    {
        auto& list = config_list();
        std::scoped_lock lock(list.mutex);
        list.interfaces.clear();
        list.default_tl_type = tl_type;
    }
    for_each_open_system([&](IConfigurableSystem& system) { system.dll_api_clear(tl_type); });
}

// The interface is created before the loop, so a count of zero or less adds no device but still
// gives an empty list its interface. After clear("GEV"), a count of 2 creates one unnamed GEV
// interface and then runs two rounds, each adding to the list first and the open systems second.
void add_device(int count, DeviceDesc const& desc)
{
    auto& list = config_list();
    std::string created_type;
    bool created = false;
    {
        std::scoped_lock lock(list.mutex);
        if (list.interfaces.empty()) {
            list.interfaces.push_back({"", list.default_tl_type, {}});
            created_type = list.default_tl_type;
            created = true;
        }
    }
    if (created)
        for_each_open_system(
            [&](IConfigurableSystem& system) { system.dll_api_add_interface("", "", created_type, true); });

    for (int i = 0; i < count; ++i) {
        {
            // Locked anew for each device, since the mutex must be free during the calls into the
            // systems below.
            std::scoped_lock lock(list.mutex);
            // Another export emptied the list meanwhile: its reset stands, the remaining devices
            // go nowhere.
            if (list.interfaces.empty())
                return;
            list.interfaces.front().devices.push_back(desc);
        }
        for_each_open_system([&](IConfigurableSystem& system) { system.dll_api_add_device(desc); });
    }
}

// Runs an export's body; nothing escapes to the C caller.
template <class F>
void guarded(char const* name, F&& body) noexcept
{
    // Declared outside the try block so that it also covers the logging in the handlers.
    GenTL::Producer::Util::call_scope const inside;
    if (!inside)
        return; // the module is being torn down
    try {
        body();
    } catch (std::exception const& e) {
        GenTL::Debug::log_to_default(spdlog::level::err, "{} failed: {}", name, e.what());
    } catch (...) {
        GenTL::Debug::log_to_default(spdlog::level::err, "{} failed: unknown exception", name);
    }
}

} // namespace

system_setup get_static_init_list()
{
    auto& list = config_list();
    std::scoped_lock lock(list.mutex);
    // The returned copy is complete before the lock is released.
    return {list.interfaces, list.test_mode};
}

} // namespace VirtualCamera

using namespace VirtualCamera;

extern "C" {

void GC_CALLTYPE DoResetEnumeration(char const* tl_type)
{
    guarded("DoResetEnumeration", [&] { clear(text_or_empty(tl_type)); });
}

void GC_CALLTYPE DoAddInterface(char const* name)
{
    guarded("DoAddInterface", [&] {
        auto& list = config_list();
        // Copied inside the guarded body, so a failed allocation is logged too.
        std::string const interface_name = text_or_empty(name);
        std::string type;
        {
            std::scoped_lock lock(list.mutex);
            list.interfaces.push_back({interface_name, list.default_tl_type, {}});
            type = list.default_tl_type;
        }
        for_each_open_system(
            [&](IConfigurableSystem& system) { system.dll_api_add_interface("", interface_name, type, false); });
    });
}

void GC_CALLTYPE DoAddDevices(int count, char const* model)
{
    guarded("DoAddDevices", [&] { add_device(count, {.model_name = text_or_empty(model)}); });
}

void GC_CALLTYPE DoAddDevice(char const* model, char const* serial, char const* version, char const* user_defined_name)
{
    guarded("DoAddDevice", [&] {
        // Initialised by position: the texts must follow the member order of DeviceDesc.
        add_device(1, {text_or_empty(model), text_or_empty(serial), text_or_empty(version),
                          text_or_empty(user_defined_name)});
    });
}

void GC_CALLTYPE DoResetForTests()
{
    guarded("DoResetForTests", [&] {
        {
            // This scope must end before clear, which locks the same non-recursive mutex.
            auto& list = config_list();
            std::scoped_lock lock(list.mutex);
            list.test_mode = true;
        }
        clear("GEV");
        // The list was just emptied, so this call also creates the GEV interface that receives the
        // default device.
        add_device(1, {});
    });
}

} // extern "C"
