/*
 * Measures how long named, nested scopes take on the calling thread and turns the result into
 * lists. Pushing a name finds or creates a section below the open one, stores the start time and
 * makes it current; popping adds the elapsed time and steps back to the parent. Sections live in a
 * fixed array inside the profiler and are linked by plain pointers, so they share its lifetime. A
 * profiler has to be registered on the thread before a pop can take effect there.
 */
#include "vornix_img_pipe/scope_profiler.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

namespace scope_profiler {
namespace {

using accu_section_provider::section_entry;

thread_local profiler_interface* tls_profiler = nullptr;

// Sums direct children only, because a child's total already contains the time of its own
// children.
std::uint64_t children_total(section_entry const& s) noexcept
{
    std::uint64_t sum = 0;
    for (auto* child : s.children) {
        if (child == nullptr)
            break;
        sum += child->total_us;
    }
    return sum;
}

void enumerate_scoped_timing_sub_entries(section_entry const& s, int depth, std::vector<scope_timing>& out)
{
    std::uint64_t const children = children_total(s);
    // A section that is still open may have less recorded time than its finished children, such as
    // 0 against 50, so self time becomes 0 instead of wrapping around.
    out.push_back({std::string(s.name, s.name_length), s.total_us, s.total_us >= children ? s.total_us - children : 0,
                   s.count, depth});
    for (auto* child : s.children) {
        if (child == nullptr)
            break;
        enumerate_scoped_timing_sub_entries(*child, depth + 1, out);
    }
}

} // namespace

bool is_profiler_enabled() noexcept { return tls_profiler != nullptr; }

namespace detail {

profiler_interface* create_profiler()
{
    auto* p = new profiler_interface;
    // Zero bytes give the empty state that push relies on: no sections in use, null roots and no
    // open section.
    std::memset(static_cast<void*>(p), 0, sizeof(*p));
    return p;
}

void destroy_profiler(profiler_interface* p) noexcept { delete p; }

profiler_interface* register_threadlocal_profiler(profiler_interface* p) noexcept
{
    return std::exchange(tls_profiler, p);
}

profiler_interface* get_instance() noexcept { return tls_profiler; }

void* push_threaded_entry(profiler_interface& p, std::string_view name) noexcept
{
    std::uint64_t const now = query_time_now_in_us();
    auto& slots = p.current != nullptr ? p.current->children : p.roots;
    for (auto& slot : slots) {
        // Slots fill from the front without gaps, so the first null one means the name is new at
        // this level.
        if (slot == nullptr) {
            if (p.section_count >= p.sections.size())
                return nullptr;
            section_entry& s = p.sections[p.section_count++];
            std::size_t const length = std::min(name.size(), section_entry::max_name);
            std::memcpy(s.name, name.data(), length);
            s.name[length] = '\0';
            s.name_length = length;
            s.parent = p.current;
            s.total_us = 0;
            s.count = 0;
            s.children.fill(nullptr);
            s.start_us = now;
            slot = &s;
            p.current = &s;
            return &s;
        }
        if (slot->name_length == name.size() && std::memcmp(slot->name, name.data(), name.size()) == 0) {
            slot->start_us = now;
            p.current = slot;
            return slot;
        }
    }
    return nullptr;
}

void pop_threaded_entry(void* entry) noexcept
{
    profiler_interface* p = tls_profiler;
    if (p == nullptr || entry == nullptr || entry != p->current)
        return;
    auto* s = static_cast<section_entry*>(entry);
    s->total_us += query_time_now_in_us() - s->start_us;
    s->count += 1;
    p->current = s->parent;
}

std::vector<std::vector<scope_timing>> dump_current_timings(profiler_interface const* p)
{
    std::vector<std::vector<scope_timing>> result;
    if (p == nullptr)
        return result;
    for (auto* root : p->roots) {
        if (root == nullptr)
            break;
        enumerate_scoped_timing_sub_entries(*root, 0, result.emplace_back());
    }
    return result;
}

void reset(profiler_interface* p) noexcept
{
    if (p == nullptr)
        return;
    for (auto& s : p->sections) {
        s.total_us = 0;
        s.count = 0;
        s.children.fill(nullptr);
    }
    // Old names and lengths stay in the array; with the count at 0, push overwrites them before a
    // section is linked again.
    p->section_count = 0;
    p->roots.fill(nullptr);
    p->current = nullptr;
}

std::uint64_t query_time_now_in_us() noexcept
{
    auto const ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint64_t>(ns.count()) / 1000u;
}

} // namespace detail
} // namespace scope_profiler
