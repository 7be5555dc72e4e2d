/*
 * Runs pointer_fifo side by side with a std::deque that gets the same pushes and pops, and
 * compares front, size and traversal.
 */
#include "gentl_producer/datastream/pointer_fifo.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

// Interleaved pushes and pops (so the ring wraps, and grows while wrapped) against std::deque.
TEST(PointerFifo, KeepsArrivalOrderThroughWrapsAndGrowth)
{
    std::vector<int> items(200);
    GenTL::Util::pointer_fifo<int> fifo;
    std::deque<int*> model;
    std::size_t next = 0;
    // The 315 pushes and 200 pops leave 115 items, so the ring grows from 16 to 128 on the way.
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 5 + round % 7; ++i) {
            fifo.push_back(&items[next % items.size()]);
            model.push_back(&items[next % items.size()]);
            ++next;
        }
        for (int i = 0; i < 3 + round % 5 && !model.empty(); ++i) {
            ASSERT_EQ(fifo.front(), model.front());
            fifo.pop_front();
            model.pop_front();
        }
        ASSERT_EQ(fifo.size(), model.size());
        std::vector<int*> seen;
        fifo.for_each([&](int* p) { seen.push_back(p); });
        ASSERT_EQ(seen, std::vector<int*>(model.begin(), model.end()));
    }
    // A cleared queue must take items again from a fresh start.
    fifo.clear();
    EXPECT_TRUE(fifo.empty());
    fifo.push_back(&items[7]);
    EXPECT_EQ(fifo.front(), &items[7]);
}

} // namespace
