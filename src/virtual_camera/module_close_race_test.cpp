// A consumer shutting down while another of its threads still calls: GCCloseLib (and a new
// GCInitLib) racing calls on handles of the closed library. Each call answers -1002 or -1006 or
// completes; none may touch the library state after it was released.
#include "gentl_consumer/consumer.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

using namespace GenTL;

TEST(CloseLibRace, CallsOnStaleHandlesWhileTheLibraryIsInitialisedAndClosed)
{
    GenTL::Producer::Testing::Watchdog watchdog("calls racing GCCloseLib");
    gentl_consumer::Library lib(QV9_VIRTCAM_MODULE_PATH);
    ASSERT_EQ(lib->GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(lib->TLOpen(&tl), GC_ERR_SUCCESS);
    ASSERT_EQ(lib->GCCloseLib(), GC_ERR_SUCCESS);

    std::atomic<bool> stop{false};
    std::atomic<GC_ERROR> unexpected{GC_ERR_SUCCESS};
    std::thread caller([&] {
        while (!stop.load()) {
            INFO_DATATYPE type{};
            char text[256];
            std::size_t size = sizeof text;
            std::uint32_t count = 0;
            // A fresh transport layer may reuse the stale handle's address: then the call completes.
            for (auto const rc : {lib->TLGetInfo(tl, TL_INFO_VENDOR, &type, text, &size), lib->TLGetNumInterfaces(tl, &count)})
                if (rc != GC_ERR_NOT_INITIALIZED && rc != GC_ERR_INVALID_HANDLE && rc != GC_ERR_SUCCESS)
                    unexpected = rc;
        }
    });
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    int cycles = 0;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_EQ(lib->GCInitLib(), GC_ERR_SUCCESS);
        TL_HANDLE fresh = nullptr;
        // An open transport layer gives the state block something to release at the close.
        EXPECT_EQ(lib->TLOpen(&fresh), GC_ERR_SUCCESS);
        ASSERT_EQ(lib->GCCloseLib(), GC_ERR_SUCCESS);
        ++cycles;
    }
    stop = true;
    caller.join();
    EXPECT_EQ(unexpected.load(), GC_ERR_SUCCESS);
    EXPECT_GT(cycles, 0);
}

} // namespace
