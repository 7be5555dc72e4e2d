// The provider list at the end of the process, in a process of its own (the list is process-wide):
//  - a frame may still be made while the process ends, so the list answers after every static made
//    after it is gone: an exit handler registered before the list's first use runs after those
//    statics' destructors, and must still find the provider left registered;
//  - a module that registered a provider and dropped it leaves nothing behind when it is unloaded,
//    which the leak check at exit of the sanitizer builds sees.
// Fails with status 1 (or the sanitizer's report) and a message on stderr.

#include "vornix_img_pipe/modules.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <dlfcn.h>

namespace {

using img_pipe::modules::fetch_func_list;
using img_pipe::modules::func_list_provider;
using img_pipe::modules::scoped_func_list_registration;

img_filter::dispatch::func_list kept_set() { return {.cpu_mask = 2}; }

// Never deleted: the registration of a frame still being made when main returns.
scoped_func_list_registration* kept_registration = nullptr;

int fail(char const* what, char const* detail = "")
{
    std::fprintf(stderr, "provider_list_exit_test: %s%s\n", what, detail);
    return 1;
}

// Runs after the destructors of the statics made after its registration (the list among them).
// The content is checked, not only the size: a destroyed list still reports its old size, but its
// freed storage no longer holds the provider.
void check_list_at_exit()
{
    auto const list = fetch_func_list();
    if (list != std::vector<func_list_provider>{&kept_set}) {
        fail("at exit, the list no longer holds the provider left registered");
        std::fflush(stderr);
        std::_Exit(1);
    }
}

} // namespace

int main()
{
    // Before anything uses the list of this program, so that the handler runs after its end.
    if (std::atexit(&check_list_at_exit) != 0)
        return fail("atexit failed");

    void* module = dlopen(QV9_PROVIDER_LIST_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return fail("dlopen: ", dlerror());
    auto round = reinterpret_cast<int (*)()>(dlsym(module, "register_and_drop_provider"));
    if (round == nullptr)
        return fail("dlsym: ", dlerror());
    if (round() != 1)
        return fail("the module's list did not hold its provider only while it was registered");
    if (dlclose(module) != 0)
        return fail("dlclose: ", dlerror());

    kept_registration = new scoped_func_list_registration{&kept_set};
    return 0;
}
