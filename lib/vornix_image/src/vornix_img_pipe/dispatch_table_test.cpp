/*
 * Checks which kernel sets a CPU mask admits and in which order, with the built-in sets alone and
 * with a registered one.
 */
#include "vornix_img_pipe/dispatch_table.h"
#include "vornix_img_pipe/modules.h"

#include <gtest/gtest.h>

namespace {

using img_pipe::functions::get_distinct_cpu_feature_providers;

// Bit 2 belongs to neither built-in set, so this set is recognisable in the results.
img_filter::dispatch::func_list fake_set() { return {.cpu_mask = 2}; }

TEST(DispatchTable, SetsAdmittedByMask)
{
    struct row {
        unsigned mask;
        std::vector<unsigned> sets;
    };
    // Mask 8 lacks bit 1, so the portable set is left out there too.
    row const rows[] = {{15, {8, 1}}, {9, {8, 1}}, {1, {1}}, {8, {8}}, {2, {}}, {4, {}}, {0, {}}};
    for (auto const& r : rows)
        EXPECT_EQ(get_distinct_cpu_feature_providers(r.mask), r.sets) << "mask " << r.mask;
}

TEST(DispatchTable, RegisteredSetsComeFirstForTheirScope)
{
    {
        img_pipe::modules::scoped_func_list_registration fake{&fake_set};
        EXPECT_EQ(get_distinct_cpu_feature_providers(2), (std::vector<unsigned>{2}));
        EXPECT_EQ(get_distinct_cpu_feature_providers(3), (std::vector<unsigned>{2, 1}));
        EXPECT_EQ(get_distinct_cpu_feature_providers(1), (std::vector<unsigned>{1}));
    }
    // Leaving the scope destroyed the registration, so mask 2 admits nothing again.
    EXPECT_TRUE(get_distinct_cpu_feature_providers(2).empty());
    EXPECT_TRUE(img_pipe::modules::fetch_func_list().empty());
}

} // namespace
