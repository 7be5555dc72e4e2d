#pragma once

// Loader hooks for kernel sets outside the library. Every kernel set is built in, so loading and
// unloading do nothing and no library is ever loaded; a test may register its own kernel sets for
// the lifetime of a registration object, and the dispatch tables then list them first.

#include "vornix_img_filter/dll_export/dispatch_types.h"

#include <vector>

namespace img_pipe::modules {

using func_list_provider = img_filter::dispatch::func_list (*)();

void load(unsigned features, char const* path) noexcept;
void unload() noexcept;

// The registered providers in registration order; empty outside tests.
std::vector<func_list_provider> fetch_func_list();

// Registers a provider until destruction (test seam). Registrations may nest and may come from
// several threads; each removes only its own entry.
class scoped_func_list_registration {
public:
    explicit scoped_func_list_registration(func_list_provider provider);
    ~scoped_func_list_registration();
    scoped_func_list_registration(scoped_func_list_registration const&) = delete;
    scoped_func_list_registration& operator=(scoped_func_list_registration const&) = delete;

private:
    func_list_provider provider_;
};

} // namespace img_pipe::modules

namespace img_pipe {

void load_vornix_img_dll(char const* path) noexcept;
void unload_vornix_img_dll() noexcept;

} // namespace img_pipe
