// The DS functions of the C interface over a stream with a fake frame source: pre-check orders,
// the functions that answer "not implemented", the announce minimum under either initialisation,
// and a whole acquisition.
#include "gentl_producer/datastream/data_stream_test_support.h"
#include "gentl_producer/logging.h"
#include "gentl_producer/testing/last_error_reader.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <array>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Testing;

// Fixture that puts a stub device and a fake stream straight into the handle map, so the tests can
// call the C functions on them without opening the modules above. hDevice doubles as a handle that
// is known to the map but is not a stream, which is how the tests reach the "Unknown hDataStream"
// answers.
class DSFunctions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        // The handles are added only after GCInitLib. Each object is passed as a pointer to its
        // interface type, and the fixture keeps its own reference, so a test can still ask the
        // object after its handle has been closed.
        hDevice = get_HandleMap().add("dev0", std::shared_ptr<IDevice>(device));
        hStream = get_HandleMap().add("dev0/Stream0", std::shared_ptr<IDataStream>(stream));
    }
    void TearDown() override
    {
        // The fixture's reference to the stream goes before the library is closed.
        stream.reset();
        // A test may have initialised the library again, so it is closed until a call no longer
        // succeeds; the next test then starts from an uninitialised library.
        while (GCCloseLib() == GC_ERR_SUCCESS) {
        }
    }

    std::shared_ptr<StubDevice> device = std::make_shared<StubDevice>();
    // Built from *device, so it must stay declared after device: members are made in this order
    // and destroyed in reverse.
    std::shared_ptr<FakeFrameStream> stream = std::make_shared<FakeFrameStream>(*device);
    void* hDevice = nullptr;
    void* hStream = nullptr;
};

TEST(DSFunctionsUninitialised, AnswerNotInitialised)
{
    // Brings the library to the uninitialised state whatever ran before in this process.
    while (GCCloseLib() == GC_ERR_SUCCESS) {
    }
    size_t size = 0;
    // The handle is a made-up address. The expected answer shows that the initialisation check
    // comes before any look at the handle.
    EXPECT_EQ(DSGetInfo(reinterpret_cast<DS_HANDLE>(0x1000), STREAM_INFO_ID, nullptr, nullptr, &size),
        GC_ERR_NOT_INITIALIZED);
    // A null stream would be GC_ERR_INVALID_HANDLE in an initialised library; here the missing
    // initialisation wins.
    EXPECT_EQ(DSGetNumFlows(nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
    // The last error is read once the library is initialised again.
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    // The error recorded while the library was closed is still there after the initialisation.
    EXPECT_EQ(last_error().code, GC_ERR_NOT_INITIALIZED);
    GCCloseLib();
}

TEST_F(DSFunctions, PreCheckOrders)
{
    // Its address serves as a buffer handle that is not null but was never announced.
    int not_a_buffer = 0;
    struct row {
        char const* what;
        std::function<GC_ERROR()> call;
        char const* text;
    };
    // The rows fix the order of the checks: null stream, null buffer, then the lookup of the
    // stream. The hDevice pair shows it: with a null buffer the text names hBuffer, and only with
    // a buffer given does the wrong stream handle get reported.
    row const rows[] = {
        {"null stream, null buffer", [&] { return DSQueueBuffer(nullptr, nullptr); }, "hDataStream == nullptr"},
        {"stream, null buffer", [&] { return DSQueueBuffer(hStream, nullptr); }, "hBuffer == nullptr"},
        {"device, null buffer", [&] { return DSQueueBuffer(hDevice, nullptr); }, "hBuffer == nullptr"},
        {"device, buffer", [&] { return DSQueueBuffer(hDevice, &not_a_buffer); }, "Unknown hDataStream"},
        {"device as stream", [&] { return DSGetParentDev(hDevice, nullptr); }, "Unknown hDataStream"},
        {"null stream", [&] { return DSStopAcquisition(nullptr, ACQ_STOP_FLAGS_DEFAULT); }, "hDataStream == nullptr"},
        // A buffer handle that is not null is left to the stream.
        {"unannounced buffer", [&] { return DSQueueBuffer(hStream, &not_a_buffer); }, "Unknown hBuffer"},
        {"unannounced revoke", [&] { return DSRevokeBuffer(hStream, &not_a_buffer, nullptr, nullptr); },
            "hBuffer was not announced"},
    };
    for (auto const& r : rows) {
        EXPECT_EQ(r.call(), GC_ERR_INVALID_HANDLE) << r.what;
        // All rows share one error code, so only the text tells which check answered.
        EXPECT_EQ(last_error(), (LastError{GC_ERR_INVALID_HANDLE, r.text})) << r.what;
    }
}

TEST_F(DSFunctions, MultiPartFlowAndSegmentFunctionsAreNotImplemented)
{
    int buffer = 0;
    uint32_t count = 0;
    INFO_DATATYPE type{};
    size_t size = 0;
    struct row {
        char const* name;
        std::function<GC_ERROR(DS_HANDLE, BUFFER_HANDLE)> call;
        // False for functions without a buffer parameter; their lambdas ignore the second
        // argument.
        bool takes_buffer;
    };
    row const rows[] = {
        {"DSGetNumBufferParts", [&](DS_HANDLE s, BUFFER_HANDLE b) { return DSGetNumBufferParts(s, b, &count); }, true},
        {"DSGetBufferPartInfo",
            [&](DS_HANDLE s, BUFFER_HANDLE b) {
                return DSGetBufferPartInfo(s, b, 0, BUFFER_PART_INFO_BASE, &type, nullptr, &size);
            },
            true},
        {"DSGetBufferPartInfoStacked",
            [&](DS_HANDLE s, BUFFER_HANDLE b) { return DSGetBufferPartInfoStacked(s, b, nullptr, 0); }, true},
        {"DSGetNumBufferSegments", [&](DS_HANDLE s, BUFFER_HANDLE b) { return DSGetNumBufferSegments(s, b, &count); },
            true},
        {"DSGetBufferSegmentInfo",
            [&](DS_HANDLE s, BUFFER_HANDLE b) {
                return DSGetBufferSegmentInfo(s, b, 0, SEGMENT_INFO_BASE, &type, nullptr, &size);
            },
            true},
        {"DSAnnounceCompositeBuffer",
            [&](DS_HANDLE s, BUFFER_HANDLE) { return DSAnnounceCompositeBuffer(s, 0, nullptr, nullptr, nullptr, nullptr); },
            false},
        {"DSGetNumFlows", [&](DS_HANDLE s, BUFFER_HANDLE) { return DSGetNumFlows(s, &count); }, false},
        {"DSGetFlowInfo",
            [&](DS_HANDLE s, BUFFER_HANDLE) { return DSGetFlowInfo(s, 0, FLOW_INFO_SIZE, &type, nullptr, &size); },
            false},
    };
    // Handle checks come before the "not implemented" answer: only the valid stream handle gets
    // GC_ERR_NOT_IMPLEMENTED, while the device handle and null are refused as invalid.
    for (auto const& r : rows) {
        EXPECT_EQ(r.call(hStream, &buffer), GC_ERR_NOT_IMPLEMENTED) << r.name;
        EXPECT_EQ(last_error().code, GC_ERR_NOT_IMPLEMENTED) << r.name;
        EXPECT_EQ(r.call(hDevice, &buffer), GC_ERR_INVALID_HANDLE) << r.name;
        EXPECT_EQ(r.call(nullptr, &buffer), GC_ERR_INVALID_HANDLE) << r.name;
        EXPECT_EQ(last_error().text, "hDataStream == nullptr") << r.name;
        // For the other functions a null buffer never reaches the call, so there is nothing to
        // check.
        if (r.takes_buffer) {
            EXPECT_EQ(r.call(hStream, nullptr), GC_ERR_INVALID_HANDLE) << r.name;
            EXPECT_EQ(last_error().text, "hBuffer == nullptr") << r.name;
        }
    }
}

// Exclusive initialisation lets a start with fewer than the five buffers it needs through, with a
// warning; shared initialisation keeps the minimum strict.
TEST_F(DSFunctions, AnnounceMinimumFollowsTheInitialisation)
{
    std::ostringstream log;
    auto logger = std::make_shared<spdlog::logger>("ds-test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
    // Only the message and the line end are written, without time or level, so the captured text
    // can be compared whole.
    logger->set_pattern("%v");
    init_logging_setup(logger, logger);

    struct row {
        char const* how;
        decltype(&GCInitLib) init;
        GC_ERROR code;
        char const* text;
        char const* warning;
    };
    row const rows[] = {
        {"GCInitLib", GCInitLib, GC_ERR_SUCCESS, "",
            "Number of announced buffers (3) < min_announced_buffers_required (5). This would be an error, but we "
            "skip this to workaround bad consumers.\n"},
        {"GCInitLibShared", GCInitLibShared, GC_ERR_INVALID_BUFFER,
            "Number of announced buffers < BUF_ANNOUNCE_MIN (5)", ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.how);
        // SetUp has already initialised the library with GCInitLib, so it is closed completely
        // before the row picks its own kind of initialisation. Stream and handles are then made
        // anew for that row.
        stream.reset();
        while (GCCloseLib() == GC_ERR_SUCCESS) {
        }
        ASSERT_EQ(r.init(), GC_ERR_SUCCESS);
        stream = std::make_shared<FakeFrameStream>(*device);
        hDevice = get_HandleMap().add("dev0", std::shared_ptr<IDevice>(device));
        hStream = get_HandleMap().add("dev0/Stream0", std::shared_ptr<IDataStream>(stream));
        // Three buffers, two short of the required five. They are smaller than the stream's
        // payload of 64 + 24 = 88 bytes, which does not matter because no frame is produced here.
        for (int i = 0; i < 3; ++i) {
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(DSAllocAndAnnounceBuffer(hStream, 64, nullptr, &buffer), GC_ERR_SUCCESS);
        }
        // Drops what the set-up logged, so that the comparison below sees only the lines of the
        // start.
        log.str("");
        EXPECT_EQ(DSStartAcquisition(hStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), r.code);
        if (r.code != GC_ERR_SUCCESS) {
            EXPECT_EQ(last_error().text, r.text);
        }
        EXPECT_EQ(log.str(), r.warning);
        // A refused start must also leave the stream stopped.
        EXPECT_EQ(stream->is_acquisition_running(), r.code == GC_ERR_SUCCESS);
        if (r.code == GC_ERR_SUCCESS) {
            EXPECT_EQ(DSStopAcquisition(hStream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        }
    }
    // The sink writes into the local log, so the logger must not stay in use after this test.
    init_logging_setup(nullptr, nullptr);
}

TEST_F(DSFunctions, WholeAcquisition)
{
    Watchdog watchdog("DS acquisition");
    // Exactly the announce minimum, so the start passes without relying on the leniency of
    // GCInitLib.
    constexpr std::size_t count = 5;
    std::array<BUFFER_HANDLE, count> buffers{};
    std::array<int, count> users{};
    // 256 bytes hold the 88 bytes of a frame, so the source writes the chunk trailer and marks the
    // frame complete. The addresses of users give each buffer its own user pointer.
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(DSAllocAndAnnounceBuffer(hStream, 256, &users[i], &buffers[i]), GC_ERR_SUCCESS);
    // Announcing alone does not queue a buffer; this flush moves all five to the input queue.
    ASSERT_EQ(DSFlushQueue(hStream, ACQ_QUEUE_UNQUEUED_TO_INPUT), GC_ERR_SUCCESS);

    EVENT_HANDLE hEvent = nullptr;
    ASSERT_EQ(GCRegisterEvent(hStream, EVENT_NEW_BUFFER, &hEvent), GC_ERR_SUCCESS);
    ASSERT_EQ(DSStartAcquisition(hStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);

    INFO_DATATYPE type{};
    bool8_t grabbing = 0;
    size_t size = 1;
    ASSERT_EQ(DSGetInfo(hStream, STREAM_INFO_IS_GRABBING, &type, &grabbing, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(grabbing, 1);

    // The frame source fills the last announced buffer first; the consumer receives in fill order.
    // Each wait is without a limit: a buffer that never comes hangs, and the watchdog ends the test.
    std::vector<BUFFER_HANDLE> received;
    // Five frames for five buffers, so no buffer has to be queued again meanwhile. An underrun is
    // not checked here; it would show as an event that never arrives.
    std::thread producer([&] {
        for (std::size_t i = 0; i < count; ++i)
            stream->produce_one();
    });
    for (std::size_t i = 0; i < count; ++i) {
        EVENT_NEW_BUFFER_DATA data{};
        size = sizeof data;
        ASSERT_EQ(EventGetData(hEvent, &data, &size, GENTL_INFINITE), GC_ERR_SUCCESS);
        // The input side is last in, first out: for i = 0 this is buffer 4, for i = 4 it is buffer
        // 0.
        auto const expected = count - 1 - i;
        EXPECT_EQ(data.BufferHandle, buffers[expected]);
        EXPECT_EQ(data.pUserPointer, &users[expected]);

        uint64_t frame_id = 0;
        size = sizeof frame_id;
        ASSERT_EQ(DSGetBufferInfo(hStream, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frame_id, &size),
            GC_ERR_SUCCESS);
        // The source counts up before it stamps a frame, so the first frame has id 1.
        EXPECT_EQ(frame_id, i + 1);
        size_t chunks = 0;
        // Without an array the call reports only the number of chunks: the image and the frame id.
        ASSERT_EQ(DSGetBufferChunkData(hStream, data.BufferHandle, nullptr, &chunks), GC_ERR_SUCCESS);
        EXPECT_EQ(chunks, 2u);

        void* id = nullptr;
        size = sizeof id;
        // Reads the id out of the event data already fetched; for a new-buffer event that is the
        // buffer handle.
        ASSERT_EQ(EventGetDataInfo(hEvent, &data, sizeof data, EVENT_DATA_ID, &type, &id, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(id, data.BufferHandle);
        received.push_back(data.BufferHandle);
    }
    producer.join();
    // Queued again only now: a buffer queued while the source still fills would be taken next.
    for (BUFFER_HANDLE b : received)
        ASSERT_EQ(DSQueueBuffer(hStream, b), GC_ERR_SUCCESS);

    DS_BUFFER_INFO_STACKED entry{};
    size_t buffer_size = 0;
    entry.iInfoCmd = BUFFER_INFO_SIZE;
    entry.pBuffer = &buffer_size;
    entry.iSize = sizeof buffer_size;
    ASSERT_EQ(DSGetBufferInfoStacked(hStream, buffers[0], &entry, 1), GC_ERR_SUCCESS);
    // The announced size, not the 88 bytes filled.
    EXPECT_EQ(buffer_size, 256u);

    ASSERT_EQ(DSStopAcquisition(hStream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    uint64_t delivered = 0;
    size = sizeof delivered;
    ASSERT_EQ(DSGetInfo(hStream, STREAM_INFO_NUM_DELIVERED, &type, &delivered, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(delivered, count);

    DEV_HANDLE parent = nullptr;
    ASSERT_EQ(DSGetParentDev(hStream, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, hDevice);

    // Set to something other than null, so that the null expected below must have been written by
    // the revoke.
    void* memory = &users[0];
    void* user = nullptr;
    // The buffers were queued again above; discarding takes them out of the queues before one is
    // revoked.
    ASSERT_EQ(DSFlushQueue(hStream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    ASSERT_EQ(DSRevokeBuffer(hStream, buffers[0], &memory, &user), GC_ERR_SUCCESS);
    // The memory was allocated by the producer, so no address is handed back to the caller.
    EXPECT_EQ(memory, nullptr);
    EXPECT_EQ(user, &users[0]);

    ASSERT_EQ(DSClose(hStream), GC_ERR_SUCCESS);
    EXPECT_EQ(device->closed_streams.load(), 1);
    EXPECT_EQ(DSGetInfo(hStream, STREAM_INFO_ID, &type, nullptr, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error().text, "Unknown hDataStream");
}

// A stream whose device can no longer be found by its handle (the device is being closed on
// another thread) is still closed: cleared and its handle dropped.
TEST_F(DSFunctions, CloseWithoutTheDeviceHandleStillCloses)
{
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_EQ(DSAllocAndAnnounceBuffer(hStream, 64, nullptr, &buffer), GC_ERR_SUCCESS);
    // Removes only the handle. The device object lives on through the fixture, so the stream's
    // reference to it stays valid.
    get_HandleMap().close_handle(static_cast<IHandleTarget*>(hDevice));

    ASSERT_EQ(DSClose(hStream), GC_ERR_SUCCESS);
    INFO_DATATYPE type{};
    size_t announced = 0;
    size_t size = sizeof announced;
    // Asked on the object itself, since its handle is gone after DSClose.
    ASSERT_TRUE(stream->GetInfo(STREAM_INFO_NUM_ANNOUNCED, &type, &announced, &size).ok());
    EXPECT_EQ(announced, 0u);
    EXPECT_EQ(DSGetInfo(hStream, STREAM_INFO_ID, &type, nullptr, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error().text, "Unknown hDataStream");
}

// A consumer blocked in EventGetData while the stream is closed and destroyed returns -1012;
// nothing it touches on the way out belongs to the destroyed stream.
TEST_F(DSFunctions, CloseDuringBlockedEventGetData)
{
    Watchdog watchdog("close during EventGetData");
    // Many rounds, so that the close meets the consumer at different points of its call.
    for (int i = 0; i < 200; ++i) {
        // The first round uses the stream of the fixture; later rounds need a new one because each
        // round gives up its stream at the end.
        if (!stream) {
            stream = std::make_shared<FakeFrameStream>(*device);
            hStream = get_HandleMap().add("dev0/Stream0", std::shared_ptr<IDataStream>(stream));
        }
        EVENT_HANDLE hEvent = nullptr;
        ASSERT_EQ(GCRegisterEvent(hStream, EVENT_NEW_BUFFER, &hEvent), GC_ERR_SUCCESS);
        std::promise<void> entered;
        std::promise<GC_ERROR> result;
        std::thread consumer([&] {
            // Signalled just before the call, not from within it, so the close can come before the
            // wait has begun.
            entered.set_value();
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            result.set_value(EventGetData(hEvent, &data, &size, GENTL_INFINITE));
        });
        entered.get_future().wait();
        // Every second round gives the consumer a chance to get further into the wait before the
        // close.
        if (i % 2 == 0)
            std::this_thread::yield();
        ASSERT_EQ(DSClose(hStream), GC_ERR_SUCCESS);
        stream.reset(); // the last owner: the stream is destroyed here or when a running call ends
        auto const code = result.get_future().get();
        consumer.join();
        // The consumer may also have come too late and found the handle gone.
        EXPECT_TRUE(code == GC_ERR_ABORT || code == GC_ERR_INVALID_HANDLE) << code;
    }
}

} // namespace
