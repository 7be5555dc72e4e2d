// Consumer calls while frames flow at a low rate, through the built module's C functions only:
// none waits for the next frame to come due, none holds up a stop, and the frames around them
// keep their period. Calls racing each other run under ThreadSanitizer; a watchdog ends a hang.
#include "virtual_camera/module_test_support.h"

#include "gentl_consumer/acquisition.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace gentl_consumer;
using namespace virtcam_module_test;
using namespace std::chrono_literals;
using GenTL::Producer::Testing::Watchdog;

// The wait for a frame that must come: minutes, far above any honest delay on a slow, loaded
// machine under the sanitizers; it only runs out when a frame is missing.
constexpr std::uint64_t frame_timeout_ms = 120'000;

// The first device of the first interface, opened with its remote node map; small Mono8 frames
// whose rate only AcquisitionFrameRate limits.
class ModulePacedStream : public ::testing::Test, protected FirstDevice {
protected:
    ModulePacedStream()
    {
        use_small_mono8_frames(remote_);
        remote_.set_enum("UserSetSelector", "Default");
    }

    DataStream open_stream() const { return device_.open_data_stream(device_.data_stream_ids().at(0)); }

    // The code a remote feature access fails with; 0 when it succeeded.
    static std::int32_t code(std::function<void()> const& access) { return code_of(access); }
};

using clock_type = std::chrono::steady_clock;

std::uint64_t steady_now_ns()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count());
}

// Streaming at a frame every six hours, one frame received: the generator waits six hours for the
// next one. Each call answers with its usual answer, and no frame comes with it; a call that
// waited for the next frame hangs, and the row's watchdog ends the test. A call marked so is sent
// 0.1 s after a UserSetLoad began on another thread, which answers -1022 without that wait as well
// when it was answered before the call; a load that a slow machine lets in only later may also get
// the answer of the state the call left.
TEST_F(ModulePacedStream, CallsWhileAFrameIsDueDoNotWaitForIt)
{
    struct row {
        char const* what;
        std::function<std::int32_t(DataStream&)> call;
        std::int32_t expected;
        bool during_user_set_load = false;
        std::int32_t load_after_the_call = GC_ERR_BUSY;
    };
    row const rows[] = {
        {"UserSetLoad", [this](DataStream&) { return code([&] { remote_.execute("UserSetLoad"); }); }, GC_ERR_BUSY},
        {"GeneratorSourcePath write",
            [this](DataStream&) { return code([&] { remote_.set_string("GeneratorSourcePath", ""); }); }, GC_ERR_BUSY},
        {"DSFlushQueue ACQ_QUEUE_ALL_TO_INPUT",
            [this](DataStream& s) { return lib_->DSFlushQueue(s.handle(), ACQ_QUEUE_ALL_TO_INPUT); }, GC_ERR_SUCCESS},
        {"DSFlushQueue ACQ_QUEUE_ALL_DISCARD",
            [this](DataStream& s) { return lib_->DSFlushQueue(s.handle(), ACQ_QUEUE_ALL_DISCARD); }, GC_ERR_SUCCESS},
        {"DSStopAcquisition",
            [this](DataStream& s) { return lib_->DSStopAcquisition(s.handle(), ACQ_STOP_FLAGS_DEFAULT); },
            GC_ERR_SUCCESS},
        {"AcquisitionStop during a UserSetLoad",
            [this](DataStream&) { return code([&] { remote_.execute("AcquisitionStop"); }); }, GC_ERR_SUCCESS, true},
        {"DSClose during a UserSetLoad", [](DataStream& s) { return s.close(); }, GC_ERR_SUCCESS, true,
            GC_ERR_SUCCESS},
    };
    remote_.set_float("AcquisitionFrameRate", 1.0 / (6 * 3600));
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        Watchdog watchdog(r.what);
        auto stream = open_stream();
        {
            Acquisition acquisition(stream, 5);
            remote_.execute("AcquisitionStart");
            ASSERT_TRUE(acquisition.wait(frame_timeout_ms)) << "no first frame";

            std::int32_t load = 0;
            std::atomic<bool> loading{false};
            std::atomic<bool> load_answered{false};
            std::thread loader;
            bool answered_before_the_call = false;
            if (r.during_user_set_load) {
                loader = std::thread([&] {
                    loading = true;
                    load = code([&] { remote_.execute("UserSetLoad"); });
                    load_answered = true;
                });
                while (!loading.load())
                    std::this_thread::yield();
                std::this_thread::sleep_for(100ms); // most often inside, or answered, by now
                answered_before_the_call = load_answered.load();
            }
            EXPECT_EQ(r.call(stream), r.expected);
            if (loader.joinable()) {
                loader.join();
                if (answered_before_the_call)
                    EXPECT_EQ(load, GC_ERR_BUSY) << "a UserSetLoad while a frame was due";
                else
                    EXPECT_TRUE(load == GC_ERR_BUSY || load == r.load_after_the_call) << load;
            }
            if (stream) {
                EXPECT_FALSE(acquisition.wait(300)) << "a frame came with the call, hours before its time";
            }
            remote_.execute("AcquisitionStop");
        }
    }
}

// The frames around such calls keep the period: frame n comes no earlier than n periods after
// frame 0's cycle began. Lower bounds only: a loaded machine may deliver later, never earlier. The
// calls come while the generator waits for the next frame.
TEST_F(ModulePacedStream, FramesAroundCallsKeepThePeriod)
{
    Watchdog watchdog("frames around calls");
    constexpr std::uint64_t period_ns = 200'000'000; // 5 frames per second
    remote_.set_float("AcquisitionFrameRate", 5.0);
    auto stream = open_stream();
    // Frame 0's cycle begins after this (the time stamps are the steady clock's nanoseconds).
    auto const before_start = steady_now_ns();
    Acquisition acquisition(stream, 5);
    remote_.execute("AcquisitionStart");
    struct frame {
        std::uint64_t id;
        std::uint64_t timestamp;
    };
    std::vector<frame> frames;
    while (frames.size() < 6) {
        auto const buffer = acquisition.wait(frame_timeout_ms);
        ASSERT_TRUE(buffer) << "no frame after " << frames.size();
        frames.push_back({acquisition.buffer_info<std::uint64_t>(*buffer, BUFFER_INFO_FRAMEID),
            acquisition.buffer_info<std::uint64_t>(*buffer, BUFFER_INFO_TIMESTAMP_NS)});
        acquisition.queue(*buffer);
        std::this_thread::sleep_for(50ms); // into the wait for the next frame
        EXPECT_EQ(code([&] { remote_.execute("UserSetLoad"); }), GC_ERR_BUSY);
        EXPECT_EQ(code([&] { remote_.set_string("GeneratorSourcePath", ""); }), GC_ERR_BUSY);
        // Also gives back what came meanwhile: frame ids, not the count, tell the schedule.
        EXPECT_EQ(lib_->DSFlushQueue(stream.handle(), ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
    }
    remote_.execute("AcquisitionStop");
    // Frame n is due n periods after frame 0's cycle began, which was after `before_start`. A bound
    // that holds however late a loaded machine made and stamped frame 0; measured from frame 0's
    // time stamp, it would need a fixed allowance for that delay.
    for (auto const& f : frames)
        EXPECT_GE(f.timestamp, before_start + f.id * period_ns) << "frame " << f.id;
    EXPECT_GE(frames.back().id, 5u);
}

} // namespace
