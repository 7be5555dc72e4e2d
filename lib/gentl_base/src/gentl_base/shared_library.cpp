/*
 * Wraps dlopen, dlsym and dlclose around one owned handle, where null means nothing is loaded.
 * Loading, move assignment and destruction all go through close(), so a held library is released
 * before its handle is replaced or lost. A move leaves the source null, so one object at most
 * closes a given handle.
 */
#include "gentl_base/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace GenTL::Util {

SharedLibrary::~SharedLibrary()
{
    close();
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr))
{
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept
{
    if (this != &other) {
        // The held library must go before its handle is overwritten, or nothing could unload it.
        // The self-check above keeps this from closing the handle being moved.
        close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

std::error_code SharedLibrary::load(std::filesystem::path const& path)
{
    close();
    dlerror();
    // dlopen takes an empty name for the running program itself, which is no library file.
    if (!path.empty()) {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle_ == nullptr) {
        return std::make_error_code(std::errc::executable_format_error);
    }
    return std::error_code(0, std::system_category());
}

void* SharedLibrary::get_fn(char const* name) const
{
    if (handle_ == nullptr) {
        return nullptr;
    }
    dlerror();
    return dlsym(handle_, name);
}

int SharedLibrary::close() noexcept
{
    if (handle_ == nullptr) {
        return 0;
    }
    return dlclose(std::exchange(handle_, nullptr));
}

std::string SharedLibrary::this_module_path()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void const*>(&SharedLibrary::this_module_path), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

} // namespace GenTL::Util
