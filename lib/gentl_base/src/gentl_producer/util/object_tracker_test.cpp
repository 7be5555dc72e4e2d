/*
 * Checks the counts and the exact report text as objects are made, copied, destroyed and left
 * over, with and without an installed tracker. The fixture tests share one pattern: a fresh
 * tracker is installed, objects come and go, and the captured standard error is compared. The last
 * two tests install and uninstall trackers by hand. Every test has to leave no tracker installed,
 * because the next one asserts that at its start.
 */
#include "gentl_producer/util/object_tracker.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL::Producer::Util;

struct Buffer : TrackedObject {
    Buffer() : TrackedObject("Buffer") {}
};
// Reports show the string given to the base, not the C++ type name, so this one appears as
// DataStreamImpl.
struct DataStream : TrackedObject {
    DataStream() : TrackedObject("DataStreamImpl") {}
};
struct Device : TrackedObject {
    Device() : TrackedObject("DeviceImpl") {}
};

// Installs a fresh tracker for one test and removes it afterwards.
class ObjectTrackerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(set_object_tracker(tracker_), nullptr); }
    void TearDown() override { EXPECT_EQ(set_object_tracker(nullptr), tracker_); }

    static std::pair<std::size_t, std::string> report()
    {
        testing::internal::CaptureStderr();
        auto const n = object_tracker_count();
        return {n, testing::internal::GetCapturedStderr()};
    }

    std::shared_ptr<ObjectTracker> tracker_ = std::make_shared<ObjectTracker>();
};

TEST_F(ObjectTrackerTest, LeakReportListsEveryNamedSlotWithItsCount)
{
    // The three elements are built in place, so no temporary copies register.
    std::vector<Buffer> buffers(3);
    auto stream = std::make_unique<DataStream>();
    { Device gone; }

    auto [n, text] = report();
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(text, "4 objects left alive\n"
                    "  Buffer: 3\n"
                    "  DataStreamImpl: 1\n"
                    "  DeviceImpl: 0\n");

    // Erasing assigns the last element over the middle one, which leaves registrations alone, and
    // then destroys the last: 3 buffers become 2. The copy below brings the count back to 3.
    buffers.erase(buffers.begin() + 1);
    Buffer copy = buffers.front();
    stream.reset();
    std::tie(n, text) = report();
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(text, "3 objects left alive\n"
                    "  Buffer: 3\n"
                    "  DataStreamImpl: 0\n"
                    "  DeviceImpl: 0\n");
}

TEST_F(ObjectTrackerTest, NoLiveObjectsPrintsNothing)
{
    { Buffer b; DataStream s; }
    auto [n, text] = report();
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(text, "");
}

TEST_F(ObjectTrackerTest, AThirtyThirdClassNameIsAcceptedButNotCounted)
{
    // Each row is an array with its own address, so the 33 names count as 33 classes.
    static char const names[ObjectTracker::slot_count + 1][8] = {
        "C0",  "C1",  "C2",  "C3",  "C4",  "C5",  "C6",  "C7",  "C8",  "C9",  "C10",
        "C11", "C12", "C13", "C14", "C15", "C16", "C17", "C18", "C19", "C20", "C21",
        "C22", "C23", "C24", "C25", "C26", "C27", "C28", "C29", "C30", "C31", "C32"};
    std::vector<std::unique_ptr<TrackedObject>> objects;
    for (auto const& name : names) {
        objects.push_back(std::make_unique<TrackedObject>(name));
    }

    auto [n, text] = report();
    EXPECT_EQ(n, ObjectTracker::slot_count);
    // C0 to C31 fill the 32 slots, so C31 is the last name recorded and C32 finds no slot.
    EXPECT_NE(text.find("  C31: 1\n"), std::string::npos);
    EXPECT_EQ(text.find("C32"), std::string::npos);

    objects.clear(); // destroying the uncounted object is harmless
    EXPECT_EQ(report().first, 0u);
}

TEST_F(ObjectTrackerTest, ConcurrentObjectsFromManyThreadsBalanceOut)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                Buffer a;
                DataStream b;
            }
        });
    }
    // Made while the threads may still be running, so it competes with them for the lock.
    Buffer survivor;
    for (auto& t : threads) {
        t.join();
    }
    auto [n, text] = report();
    EXPECT_EQ(n, 1u);
    // The Buffer line comes first whatever the thread timing, since every thread makes a Buffer
    // before its first DataStream and slots follow first use.
    EXPECT_EQ(text, "1 objects left alive\n  Buffer: 1\n  DataStreamImpl: 0\n");
}

TEST(ObjectTrackerAbsent, ObjectsLiveWithoutTrackerAndReportIsEmpty)
{
    ASSERT_EQ(get_object_tracker(), nullptr);
    // Holds a null tracker for its whole life, so installing one later does not make it count.
    Buffer before;
    auto const tracker = std::make_shared<ObjectTracker>();
    set_object_tracker(tracker);
    {
        Buffer during;
        testing::internal::CaptureStderr();
        EXPECT_EQ(tracker->count(), 1u) << "only the object made while installed counts";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "1 objects left alive\n  Buffer: 1\n");
    }
    set_object_tracker(nullptr);

    testing::internal::CaptureStderr();
    EXPECT_EQ(object_tracker_count(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Each owner installs a tracker of its own: an object counts only in the tracker installed when it
// was made, and removes itself from that one when it dies, even after its owner let it go and a
// newer tracker took its place.
TEST(ObjectTrackerSuccession, AnObjectOutlivingItsTrackerIsCountedNowhereElse)
{
    ASSERT_EQ(get_object_tracker(), nullptr);
    std::weak_ptr<ObjectTracker> first;
    // The optional lets the test end this object's life at a chosen point, after the second
    // tracker is in place.
    std::optional<Buffer> outliving;
    {
        auto const tracker = std::make_shared<ObjectTracker>();
        first = tracker;
        set_object_tracker(tracker);
        outliving.emplace();
        // Drops the installed reference; the local one goes at the end of the block, leaving the
        // object as the only holder.
        release_object_tracker(tracker.get());
    }
    EXPECT_FALSE(first.expired()) << "the living object keeps its tracker";
    auto const second = std::make_shared<ObjectTracker>();
    set_object_tracker(second);
    // The temporary from lock() lives until the end of the statement, so the raw pointer stays
    // valid during the call.
    release_object_tracker(first.lock().get()); // not the installed one: stays installed
    EXPECT_EQ(get_object_tracker(), second);
    Buffer counted;
    // The destructor body removes the object first, and only then does its member drop the last
    // reference, which destroys the first tracker.
    outliving.reset();
    EXPECT_TRUE(first.expired());
    testing::internal::CaptureStderr();
    EXPECT_EQ(object_tracker_count(), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "1 objects left alive\n  Buffer: 1\n");
    set_object_tracker(nullptr);
}

} // namespace
