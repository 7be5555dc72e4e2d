/*
 * Checks the profiler through real push, pop, reset and dump calls, looking mostly at names,
 * counts and the open section rather than at measured times. Tests that record install a fresh
 * profiler on the test thread through a guard, so no sections carry over between them. Scoped
 * sections supply the balanced pushes and pops, while direct calls produce the refused and
 * out-of-order cases.
 */
#include "vornix_img_pipe/scope_profiler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

using namespace scope_profiler;

// Installs a new profiler for the life of the object. Member order matters, since p must exist
// before it is registered. The destructor puts the previous profiler back before deleting p, so
// the thread is not left pointing at freed memory.
struct registered_profiler {
    profiler_interface* p = detail::create_profiler();
    profiler_interface* previous = detail::register_threadlocal_profiler(p);
    ~registered_profiler()
    {
        detail::register_threadlocal_profiler(previous);
        detail::destroy_profiler(p);
    }
};

// Indents by two spaces per depth, so one string comparison checks both names and nesting.
std::vector<std::string> names_of(std::vector<scope_timing> const& lines)
{
    std::vector<std::string> names;
    for (auto const& l : lines)
        names.push_back(std::string(std::size_t(l.depth) * 2, ' ') + l.name);
    return names;
}

TEST(ScopeProfiler, NestedSectionsReuseTheirNameAtOneLevel)
{
    registered_profiler reg;
    for (int i = 0; i < 3; ++i) {
        scoped_section outer{"outer"};
        { scoped_section inner{"inner"}; }
        { scoped_section other{"other"}; }
    }
    { scoped_section second_root{"inner"}; } // same name, other level: its own section
    auto const dump = detail::dump_current_timings(reg.p);
    ASSERT_EQ(dump.size(), 2u);
    EXPECT_EQ(names_of(dump[0]), (std::vector<std::string>{"outer", "  inner", "  other"}));
    EXPECT_EQ(dump[0][0].count, 3u);
    EXPECT_EQ(dump[0][1].count, 3u);
    EXPECT_EQ(dump[0][0].self_us, dump[0][0].total_us - dump[0][1].total_us - dump[0][2].total_us);
    EXPECT_EQ(names_of(dump[1]), (std::vector<std::string>{"inner"}));
    EXPECT_EQ(reg.p->section_count, 4u);
}

TEST(ScopeProfiler, CapacityAndLongNames)
{
    registered_profiler reg;
    {
        scoped_section root{"root"};
        for (int i = 0; i < 32; ++i) { scoped_section s{std::to_string(i)}; }
        EXPECT_EQ(detail::push_threaded_entry(*reg.p, "33rd child"), nullptr); // 32 child slots
        EXPECT_EQ(reg.p->current, reg.p->roots[0]);
    }
    // A name longer than 127 bytes is stored cut and never found again: a new section each time.
    std::string const long_name(200, 'x');
    { scoped_section s{long_name}; }
    { scoped_section s{long_name}; }
    EXPECT_EQ(reg.p->section_count, 35u);
    // Index 0 is the root and 1 to 32 are its children, so the first long name lands at 33 and the
    // second at 34.
    EXPECT_EQ(reg.p->sections[33].name_length, 127u);
    // Fill the 128 sections through nesting.
    std::vector<std::unique_ptr<scoped_section>> chain;
    // Each section stays open and becomes the parent of the next, which avoids the 32-slot limit
    // of one level; 35 + 93 = 128.
    for (int i = 0; i < 93; ++i)
        chain.push_back(std::make_unique<scoped_section>(std::string("c").append(std::to_string(i))));
    EXPECT_EQ(reg.p->section_count, 128u);
    EXPECT_EQ(detail::push_threaded_entry(*reg.p, "more"), nullptr);
}

TEST(ScopeProfiler, ResetReturnsToTopLevel)
{
    registered_profiler reg;
    void* open = detail::push_threaded_entry(*reg.p, "open across the reset");
    ASSERT_NE(open, nullptr);
    detail::reset(reg.p);
    EXPECT_EQ(reg.p->current, nullptr);
    { scoped_section after{"after"}; }
    // The first section after the reset reuses the same array element, so this pointer equals its
    // address; the pop is ignored because nothing is open.
    detail::pop_threaded_entry(open); // stale: ignored
    { scoped_section again{"after"}; }
    auto const dump = detail::dump_current_timings(reg.p);
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(names_of(dump[0]), (std::vector<std::string>{"after"}));
    EXPECT_EQ(dump[0][0].count, 2u);
    EXPECT_EQ(reg.p->current, nullptr);
}

TEST(ScopeProfiler, PopOfASectionThatIsNotOpenIsIgnored)
{
    registered_profiler reg;
    void* a = detail::push_threaded_entry(*reg.p, "a");
    void* b = detail::push_threaded_entry(*reg.p, "b");
    detail::pop_threaded_entry(a); // not the open section
    EXPECT_EQ(reg.p->current, b);
    detail::pop_threaded_entry(b);
    detail::pop_threaded_entry(a);
    EXPECT_EQ(reg.p->current, nullptr);
}

TEST(ScopeProfiler, PerThreadAndNamesBuiltOnlyWhenProfiling)
{
    int built = 0;
    auto make_name = [&] {
        ++built;
        return std::string("built");
    };
    { scoped_section s{make_name}; }
    EXPECT_EQ(built, 0);
    EXPECT_FALSE(is_profiler_enabled());
    registered_profiler reg;
    EXPECT_TRUE(is_profiler_enabled());
    { scoped_section s{make_name}; }
    EXPECT_EQ(built, 1);
    // The registration is thread-local, so a new thread starts without a profiler.
    std::thread{[] { EXPECT_EQ(detail::get_instance(), nullptr); }}.join();
    EXPECT_TRUE(detail::dump_current_timings(nullptr).empty());
    detail::reset(nullptr);
    detail::destroy_profiler(nullptr);
}

} // namespace
