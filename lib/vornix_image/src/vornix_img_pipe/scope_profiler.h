#pragma once

// Nested, named timing sections per thread. A thread registers its profiler; without one every
// hook costs a thread-local read and records nothing.

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scope_profiler {

namespace accu_section_provider {

struct section_entry {
    static constexpr std::size_t max_name = 127;
    static constexpr std::size_t max_children = 32;

    char name[128];
    std::uint64_t name_length;
    section_entry* parent; // null for a root
    std::uint64_t total_us;
    std::uint32_t count; // completed entries
    std::array<section_entry*, max_children> children;
    std::uint64_t start_us;
};

} // namespace accu_section_provider

struct profiler_interface {
    static constexpr std::size_t max_sections = 128;
    static constexpr std::size_t max_roots = 32;

    std::uint64_t section_count;
    std::array<accu_section_provider::section_entry, max_sections> sections;
    std::array<accu_section_provider::section_entry*, max_roots> roots;
    accu_section_provider::section_entry* current; // the open section; null at top level
};

struct scope_timing {
    std::string name;
    std::uint64_t total_us = 0;
    std::uint64_t self_us = 0; // total minus the children's totals
    std::uint32_t count = 0;
    std::int32_t depth = 0; // 0 for a root
};

bool is_profiler_enabled() noexcept;

namespace detail {

profiler_interface* create_profiler();
void destroy_profiler(profiler_interface* p) noexcept;

// Makes p the calling thread's profiler (null: none) and returns the previous one.
profiler_interface* register_threadlocal_profiler(profiler_interface* p) noexcept;
profiler_interface* get_instance() noexcept;

// Opens a section below the open one (a name already used at that level reuses its section);
// null when the profiler is full.
void* push_threaded_entry(profiler_interface& p, std::string_view name) noexcept;
// Closes the open section; any other entry (one already closed, or after a reset) is ignored.
void pop_threaded_entry(void* entry) noexcept;

// One list per root section: the root's line, then its children depth first.
std::vector<std::vector<scope_timing>> dump_current_timings(profiler_interface const* p);

// Clears every section and leaves the profiler at top level.
void reset(profiler_interface* p) noexcept;

std::uint64_t query_time_now_in_us() noexcept;

} // namespace detail

// A section for the lifetime of the object when the thread has a profiler. The second form builds
// its name only then.
class scoped_section {
public:
    explicit scoped_section(std::string_view name) noexcept
    {
        if (auto* p = detail::get_instance())
            entry_ = detail::push_threaded_entry(*p, name);
    }
    template <std::invocable MakeName>
    explicit scoped_section(MakeName&& make_name)
    {
        if (auto* p = detail::get_instance())
            entry_ = detail::push_threaded_entry(*p, make_name());
    }
    ~scoped_section()
    {
        if (entry_ != nullptr)
            detail::pop_threaded_entry(entry_);
    }
    scoped_section(scoped_section const&) = delete;
    scoped_section& operator=(scoped_section const&) = delete;

private:
    void* entry_ = nullptr;
};

} // namespace scope_profiler
