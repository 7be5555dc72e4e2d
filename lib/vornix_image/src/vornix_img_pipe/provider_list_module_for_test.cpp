// A module for the provider list exit test: it links the library (hidden symbols), so it has a list
// of its own; it registers a provider there and drops it again, and is then unloaded.

#include "vornix_img_pipe/modules.h"

namespace {

img_filter::dispatch::func_list module_set() { return {.cpu_mask = 4}; }

} // namespace

// 1 when the module's list held the provider while it was registered and is empty again after.
extern "C" __attribute__((visibility("default"))) int register_and_drop_provider()
{
    using img_pipe::modules::fetch_func_list;
    using list = std::vector<img_pipe::modules::func_list_provider>;
    {
        img_pipe::modules::scoped_func_list_registration registration{&module_set};
        if (fetch_func_list() != list{&module_set})
            return 0;
    }
    return fetch_func_list().empty() ? 1 : 0;
}
