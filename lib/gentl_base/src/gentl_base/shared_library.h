#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace GenTL::Util {

// Owns one dynamically loaded library: loads it, looks up its exported symbols and unloads it.
class SharedLibrary {
public:
    SharedLibrary() noexcept = default;
    ~SharedLibrary();

    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(SharedLibrary const&) = delete;
    SharedLibrary& operator=(SharedLibrary const&) = delete;

    // Unloads any library held, then loads the one at `path` with every symbol bound at once and
    // none made visible to later loads. Any failure, an empty path included, answers
    // std::errc::executable_format_error.
    std::error_code load(std::filesystem::path const& path);

    // Address of the exported symbol `name`, null when it is missing or nothing is loaded.
    void* get_fn(char const* name) const;

    template <class Fn>
    Fn get_fn_as(char const* name) const
    {
        return reinterpret_cast<Fn>(get_fn(name));
    }

    // Unloads the library; answers the loader's result, 0 when nothing was loaded.
    int close() noexcept;

    bool is_loaded() const noexcept { return handle_ != nullptr; }

    // File path of the loaded image (executable or shared object) that contains this code,
    // as the dynamic loader reports it; empty when the loader cannot tell.
    static std::string this_module_path();

private:
    void* handle_ = nullptr;
};

} // namespace GenTL::Util
