// The library's lifetime across initialisations, with a test producer in place of the virtual
// camera: what each initialisation counts, and TLOpen / GCGetInfo racing the last GCCloseLib.
#include "gentl_producer/global_state.h"
#include "gentl_producer/testing/test_factory.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Testing;

class LibraryLifetime : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_factory().config = config = std::make_shared<FakeConfig>();
        config->interfaces = {make_interface("if0")};
        config->devices["if0"] = {make_device("dev0")};
    }
    void TearDown() override
    {
        while (GCCloseLib() == GC_ERR_SUCCESS) {
        }
    }
    std::shared_ptr<FakeConfig> config;
};

// A system that outlives its initialisation (kept by a call in flight) dies after the library
// closed: the next initialisation counts nothing of it, and its death touches only its own
// initialisation's tracker.
TEST_F(LibraryLifetime, EachInitialisationCountsOnlyItsOwnObjects)
{
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
    auto kept = getOpenedTLs();
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);

    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(ObjectTrackerCount(), 0u) << "the old session's system is not this one's";
    kept.clear();
    EXPECT_EQ(ObjectTrackerCount(), 0u);
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);

    // Dropped while closed, then a new initialisation.
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
    kept = getOpenedTLs();
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    kept.clear();
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(ObjectTrackerCount(), 0u);
    ASSERT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
    EXPECT_EQ(ObjectTrackerCount(), 1u) << "the new system counts";
}

// TLOpen and GCGetInfo on one thread while another initialises and closes the library: a call
// answers 0 or -1002 and a call that loses to the close leaves nothing behind: while the
// library is closed no system is open and no factory exists, and after the next exclusive
// GCInitLib the next TLOpen is not refused with -1004 "Module already opened".
TEST_F(LibraryLifetime, OpenAndGetInfoRacingTheLastClose)
{
    Watchdog watchdog("TLOpen / GCGetInfo racing GCCloseLib");
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::set<GC_ERROR> open_codes, info_codes, close_codes;
    std::thread racer([&] {
        while (!stop.load()) {
            TL_HANDLE tl = nullptr;
            auto const rc = TLOpen(&tl);
            open_codes.insert(rc);
            if (rc == GC_ERR_SUCCESS) {
                ++opened;
                close_codes.insert(TLClose(tl));
            }
            INFO_DATATYPE type{};
            char vendor[64];
            std::size_t size = sizeof vendor;
            info_codes.insert(GCGetInfo(TL_INFO_VENDOR, &type, vendor, &size));
        }
    });
    std::vector<std::size_t> left_open;
    int factories_made_while_closed = 0;
    // At least 700 ms, and until a TLOpen came through: a race that never lets one through goes on
    // until the watchdog ends the test.
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    while (std::chrono::steady_clock::now() < end || opened.load() == 0) {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        std::this_thread::yield();
        ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
        // Calls that checked the library before the close and waited for it come through now.
        auto const made = test_factory().factories_made.load();
        std::this_thread::yield();
        if (auto const n = getOpenedTLs().size(); n != 0)
            left_open.push_back(n);
        factories_made_while_closed += test_factory().factories_made.load() - made;
    }
    stop = true;
    racer.join();

    EXPECT_EQ(left_open, std::vector<std::size_t>{}) << "systems opened after the library closed";
    EXPECT_EQ(factories_made_while_closed, 0);
    for (auto const rc : open_codes)
        EXPECT_TRUE(rc == GC_ERR_SUCCESS || rc == GC_ERR_NOT_INITIALIZED) << "TLOpen answered " << rc;
    for (auto const rc : info_codes)
        EXPECT_TRUE(rc == GC_ERR_SUCCESS || rc == GC_ERR_NOT_INITIALIZED) << "GCGetInfo answered " << rc;
    for (auto const rc : close_codes)
        EXPECT_TRUE(rc == GC_ERR_SUCCESS || rc == GC_ERR_NOT_INITIALIZED || rc == GC_ERR_INVALID_HANDLE)
            << "TLClose answered " << rc;
    EXPECT_GT(opened.load(), 0) << "the race never let a TLOpen through";

    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    EXPECT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
}

// The start of acquisition reads the quirk flag while GCInitLibShared writes it on another thread
// (the thread sanitizer sees a plain flag race). Two announced buffers are below the minimum of
// five: the start is refused, as the shared initialisation wants.
TEST_F(LibraryLifetime, StartAcquisitionReadsTheQuirkFlagWhileSharedInitialisationsWriteIt)
{
    Watchdog watchdog("DSStartAcquisition racing GCInitLibShared");
    ASSERT_EQ(GCInitLibShared(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
    ASSERT_EQ(TLOpenInterface(tl, "if0", &iface), GC_ERR_SUCCESS);
    ASSERT_EQ(IFOpenDevice(iface, "dev0", DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_SUCCESS);
    ASSERT_EQ(DevOpenDataStream(device, "dev0/Stream0", &stream), GC_ERR_SUCCESS);
    for (int i = 0; i < 2; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(DSAllocAndAnnounceBuffer(stream, 64, nullptr, &buffer), GC_ERR_SUCCESS);
    }
    std::atomic<bool> stop{false};
    std::thread initialiser([&] {
        while (!stop.load()) {
            EXPECT_EQ(GCInitLibShared(), GC_ERR_SUCCESS);
            EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
        }
    });
    std::set<GC_ERROR> codes;
    for (int i = 0; i < 2000; ++i)
        codes.insert(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE));
    stop = true;
    initialiser.join();
    EXPECT_EQ(codes, std::set<GC_ERROR>{GC_ERR_INVALID_BUFFER});
}

} // namespace
