#include "vornix_img_pipe/modules.h"

#include "vornix_img_lib/cpu_features.h"

#include <algorithm>
#include <mutex>

namespace img_pipe::modules {
namespace {

struct registered_providers {
    std::mutex mutex;
    std::vector<func_list_provider> providers;
};

// Never destroyed: a frame being made while the process ends may still ask for the list. It holds
// memory only while a provider is registered (the last one out frees it), so a library unloaded
// with none leaves nothing behind.
registered_providers& registry()
{
    union never_destroyed {
        registered_providers value;
        never_destroyed() : value() {}
        ~never_destroyed() {}
    };
    static never_destroyed instance;
    return instance.value;
}

} // namespace

void load(unsigned, char const*) noexcept {}

void unload() noexcept {}

std::vector<func_list_provider> fetch_func_list()
{
    auto& r = registry();
    std::lock_guard lock{r.mutex};
    return r.providers;
}

scoped_func_list_registration::scoped_func_list_registration(func_list_provider provider) : provider_{provider}
{
    auto& r = registry();
    std::lock_guard lock{r.mutex};
    r.providers.push_back(provider);
}

scoped_func_list_registration::~scoped_func_list_registration()
{
    auto& r = registry();
    std::lock_guard lock{r.mutex};
    // The latest registration of this provider goes first, so nested registrations unwind in order.
    auto it = std::find(r.providers.rbegin(), r.providers.rend(), provider_);
    if (it != r.providers.rend())
        r.providers.erase(std::next(it).base());
    if (r.providers.empty())
        std::vector<func_list_provider>().swap(r.providers);
}

} // namespace img_pipe::modules

namespace img_pipe {

void load_vornix_img_dll(char const* path) noexcept { modules::load(img_lib::cpu::get_features(), path); }

void unload_vornix_img_dll() noexcept { modules::unload(); }

} // namespace img_pipe
