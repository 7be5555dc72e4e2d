// The generic data stream on one thread: announcement, queues, flushes, acquisition, fetching,
// info and the new-buffer event, with a fake frame source filling the buffers on call.
#include "gentl_producer/datastream/data_stream_test_support.h"
#include "gentl_producer/global_state.h"
#include "gentl_producer/logging.h"
#include "gentl_producer/tracing/capture_sink.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <array>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Testing;

// Compares the code and the full text, so each call fixes the exact wording a consumer sees. Both
// checks are non-fatal: a mismatch is reported from this helper and the calling test carries on.
void expect_error(Error const& error, GC_ERROR code, std::string_view text)
{
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.text(), text);
}

// Each test gets a new fixture, so queues, counters and announced buffers start out empty. The
// tests play both sides: the consumer through the IDataStream calls, and the frame source through
// fetch, requeue and produce_one.
class DataStream : public ::testing::Test {
protected:
    // Declared before the stream and therefore destroyed after it, because the stream keeps a
    // reference to its parent device.
    StubDevice device;
    // Held by pointer so that a test can destroy the stream with reset() while the fixture and an
    // event taken from the stream live on.
    std::shared_ptr<FakeFrameStream> stream = std::make_shared<FakeFrameStream>(device);

    // The handle is the address of the Buffer itself, which is why it can be cast back and its
    // state read directly. The stream owns the buffer, so the pointer dangles after a revoke or a
    // clear. A failed announcement is reported and gives null.
    Buffer* alloc(std::size_t size = 128, void* user = nullptr)
    {
        void* handle = nullptr;
        EXPECT_TRUE(stream->AllocAndAnnouceBuffer(size, user, &handle).ok());
        return static_cast<Buffer*>(handle);
    }
    // The user pointers are the numbers 1 to n cast to pointers: distinct and not null, so a
    // record paired with the wrong buffer shows up. They must not be dereferenced.
    std::vector<Buffer*> alloc_n(std::size_t n)
    {
        std::vector<Buffer*> buffers;
        for (std::size_t i = 0; i < n; ++i)
            buffers.push_back(alloc(128, reinterpret_cast<void*>(i + 1)));
        return buffers;
    }
    // A fatal assertion leaves only this helper. The calling test goes on after a refused
    // queueing, although it is marked as failed.
    void queue(Buffer* buffer) { ASSERT_TRUE(stream->QueueBuffer(buffer).ok()); }

    // Serves both the UINT64 and the SIZET commands, since both answers fill the eight bytes here.
    // The reported type is ignored; InfoCommands checks it.
    uint64_t info_u64(STREAM_INFO_CMD cmd)
    {
        INFO_DATATYPE type{};
        uint64_t value = 0;
        size_t size = sizeof value;
        EXPECT_TRUE(stream->GetInfo(cmd, &type, &value, &size).ok()) << cmd;
        return value;
    }
    // Asks through GetInfo, as a consumer does, so that the answer can be held against
    // is_acquisition_running().
    bool is_grabbing()
    {
        INFO_DATATYPE type{};
        bool8_t value = 0;
        size_t size = 1;
        EXPECT_TRUE(stream->GetInfo(STREAM_INFO_IS_GRABBING, &type, &value, &size).ok());
        return value != 0;
    }

    // The buffers the new-buffer event hands out now, without waiting.
    std::vector<Buffer*> drain(IEvent& event)
    {
        std::vector<Buffer*> out;
        for (;;) {
            S_EVENT_NEW_BUFFER data{};
            size_t size = sizeof data;
            // With a time-out of 0 the call fails as soon as the queue is empty, which ends the
            // loop. Other failures end it too, so a closed event gives an empty list rather than
            // an error. Each record taken also puts its buffer back to state 0.
            if (event.GetData(&data, &size, 0).failed())
                return out;
            out.push_back(static_cast<Buffer*>(data.BufferHandle));
        }
    }
    // Returns the event object and not its handle. The shared pointer keeps the object usable
    // after the stream has unregistered or closed it, which several tests depend on.
    std::shared_ptr<DataStreamImpl::NewBufferEvent> register_event()
    {
        void* handle = nullptr;
        EXPECT_TRUE(stream->RegisterEvent(EVENT_NEW_BUFFER, &handle).ok());
        return stream->output_queue_object();
    }
};

TEST_F(DataStream, AnnounceChecksAndDuplicates)
{
    std::array<std::byte, 64> memory{};
    void* handle = nullptr;
    expect_error(stream->AnnounceBuffer(nullptr, 64, nullptr, &handle), GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr");
    expect_error(stream->AnnounceBuffer(memory.data(), 64, nullptr, nullptr), GC_ERR_INVALID_PARAMETER,
        "phBuffer == nullptr");
    expect_error(stream->AllocAndAnnouceBuffer(64, nullptr, nullptr), GC_ERR_INVALID_PARAMETER, "phBuffer == nullptr");

    ASSERT_TRUE(stream->AnnounceBuffer(memory.data(), 64, nullptr, &handle).ok());
    void* again = nullptr;
    // A duplicate is recognised by its base address alone: the same memory announced with 32
    // instead of 64 bytes is still refused, and the output handle stays untouched.
    expect_error(stream->AnnounceBuffer(memory.data(), 32, nullptr, &again), GC_ERR_RESOURCE_IN_USE,
        "pBuffer already announced");
    EXPECT_EQ(again, nullptr);

    EXPECT_NE(alloc(64), alloc(64));
    // One consumer buffer plus the two allocated just above. The refused duplicate and the calls
    // with null pointers left no entry behind.
    EXPECT_EQ(stream->get_announced_list_size(), 3u);

    // The stream's buffers carry a chunk trailer parser (the frame source's buffer kind).
    auto buffer = stream->find_announced_buffer(handle);
    EXPECT_NE(dynamic_cast<Buffer_with_trailing_chunk_data*>(buffer.get()), nullptr);
}

TEST_F(DataStream, RevokeShiftsIndicesAndHandsBackConsumerMemory)
{
    std::array<std::byte, 64> memory{};
    int user_a = 0, user_c = 0;
    void* a = nullptr;
    ASSERT_TRUE(stream->AnnounceBuffer(memory.data(), 64, &user_a, &a).ok());
    auto* b = alloc();
    auto* c = alloc(128, &user_c);

    // Starts out non-null, so that the null found after the revoke must have been written by it.
    void* memory_out = &user_a;
    void* user_out = nullptr;
    ASSERT_TRUE(stream->RevokeBuffer(b, &memory_out, nullptr).ok());
    EXPECT_EQ(memory_out, nullptr); // allocated memory is not handed back
    void* id = nullptr;
    ASSERT_TRUE(stream->GetBufferID(1, &id).ok());
    // The list was a, b, c. With b gone, c moves from index 2 to index 1 and index 2 lies past the
    // end. A consumer must therefore not keep indices across a revoke.
    EXPECT_EQ(id, c);
    expect_error(stream->GetBufferID(2, &id), GC_ERR_INVALID_INDEX, "Unexpected iIndex");
    expect_error(stream->GetBufferID(0, nullptr), GC_ERR_INVALID_PARAMETER, "phBuffer == nullptr");

    ASSERT_TRUE(stream->RevokeBuffer(a, &memory_out, &user_out).ok());
    EXPECT_EQ(memory_out, memory.data());
    EXPECT_EQ(user_out, &user_a);
    // Both output pointers are optional: b was revoked without asking for the user pointer, c
    // without asking for the memory, and the second attempt on c passes neither.
    ASSERT_TRUE(stream->RevokeBuffer(c, nullptr, &user_out).ok());
    EXPECT_EQ(user_out, &user_c);
    expect_error(stream->RevokeBuffer(c, nullptr, nullptr), GC_ERR_INVALID_HANDLE, "hBuffer was not announced");
    EXPECT_EQ(stream->get_announced_list_size(), 0u);
}

// Each state refuses queueing (-1004) and revoking (-1022) with its own text.
TEST_F(DataStream, BuffersInUseRefuseQueueAndRevoke)
{
    // Fetching takes the newest buffer first, so after three are queued produce_one fills
    // buffers[2], the fetch takes buffers[1], and buffers[0] stays in the input queue. That gives
    // one buffer in each busy state.
    auto buffers = alloc_n(3);
    queue(buffers[0]);
    queue(buffers[1]);
    queue(buffers[2]);
    ASSERT_TRUE(stream->produce_one()); // buffers[2] to the output queue
    auto* filling = stream->fetch_buffer_to_fill(false); // buffers[1]

    struct row {
        Buffer* buffer;
        char const* text;
    };
    for (auto const& r : {row{buffers[0], "hBuffer is in input queue"}, row{filling, "hBuffer is being filled"},
             row{buffers[2], "hBuffer is in output queue"}}) {
        // The same state text comes back under two codes: QueueBuffer answers resource-in-use,
        // RevokeBuffer answers busy.
        expect_error(stream->QueueBuffer(r.buffer), GC_ERR_RESOURCE_IN_USE, r.text);
        expect_error(stream->RevokeBuffer(r.buffer, nullptr, nullptr), GC_ERR_BUSY, r.text);
    }
    // Handles are found by comparing addresses with the announced list, so the address of any
    // other object serves as an unknown handle.
    int unknown = 0;
    expect_error(stream->QueueBuffer(&unknown), GC_ERR_INVALID_HANDLE, "Unknown hBuffer");
    EXPECT_EQ(stream->get_announced_list_size(), 3u);
    // Just buffers[0]: the refused calls neither queued a buffer a second time nor removed one.
    EXPECT_EQ(stream->get_input_queue_size(), 1u);

    // A value outside the states 0 to 3 reaches the fallback error. The real state is put back
    // before the buffer is returned to the stream.
    filling->state = 7;
    expect_error(check_buffer_in_use_error(*filling), GC_ERR_ERROR, "hBuffer has an invalid status");
    filling->state = buffer_state_filling;
    stream->requeue_filling_to_input(filling);
}

TEST_F(DataStream, FetchTakesTheNewestAndCountsUnderruns)
{
    auto buffers = alloc_n(2);
    queue(buffers[0]);
    queue(buffers[1]);
    // The input queue works as a stack: queued as 0, 1 and fetched as 1, 0.
    EXPECT_EQ(stream->fetch_buffer_to_fill(true), buffers[1]);
    auto* a = stream->fetch_buffer_to_fill(true);
    EXPECT_EQ(a, buffers[0]);
    EXPECT_EQ(a->state.load(), buffer_state_filling);
    // An empty queue gives null in both calls, but the underrun counter moves only when the caller
    // asks for it: it stays at 0 here and becomes 1 with the next call.
    EXPECT_EQ(stream->fetch_buffer_to_fill(false), nullptr);
    EXPECT_EQ(info_u64(STREAM_INFO_NUM_UNDERRUN), 0u);
    EXPECT_EQ(stream->fetch_buffer_to_fill(true), nullptr);
    EXPECT_EQ(info_u64(STREAM_INFO_NUM_UNDERRUN), 1u);
    // Counts the fetches that yielded a buffer. The two that came back empty do not add to it.
    EXPECT_EQ(info_u64(STREAM_INFO_NUM_STARTED), 2u);

    // A buffer given back is the next one taken.
    stream->requeue_filling_to_input(a);
    EXPECT_EQ(a->state.load(), buffer_state_input_queue);
    EXPECT_EQ(stream->fetch_buffer_to_fill(true), a);

    // A busy stream mutex makes the non-blocking fetch count an underrun.
    stream->requeue_filling_to_input(a);
    {
        std::lock_guard busy(stream->stream_mutex());
        // The attempt runs on another thread because try_lock on a std::mutex that the calling
        // thread already owns is undefined. The join comes before the guard is released, so the
        // mutex is certain to be busy during the attempt.
        std::thread([&] { EXPECT_EQ(stream->try_fetch_buffer_to_fill(true), nullptr); }).join();
    }
    // One underrun from the empty queue and one from the busy mutex, although a buffer was waiting
    // in the queue the second time. To the frame source both mean that the frame has no buffer.
    EXPECT_EQ(info_u64(STREAM_INFO_NUM_UNDERRUN), 2u);
    EXPECT_EQ(stream->try_fetch_buffer_to_fill(true), a);
    stream->requeue_filling_to_input(a);
    // This buffer has been out since the first fetch. With it returned, none is left in the
    // filling state when the fixture ends.
    stream->requeue_filling_to_input(buffers[1]);
}

TEST_F(DataStream, FlushInputToOutputDeliversNewestFirst)
{
    auto event = register_event();
    auto buffers = alloc_n(3);
    for (auto* b : buffers)
        queue(b);
    ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT).ok());
    // Queued as 0, 1, 2. The flush takes them from the input queue newest first and appends them
    // to the output queue in that order, so the consumer receives 2, 1, 0.
    EXPECT_EQ(drain(*event), (std::vector<Buffer*>{buffers[2], buffers[1], buffers[0]}));
    // Delivered counts filled frames, and these buffers were moved over unfilled. The event still
    // counts three as fired, because each push to the output queue with a registered event does
    // so.
    EXPECT_EQ(info_u64(STREAM_INFO_NUM_DELIVERED), 0u);
    INFO_DATATYPE type{};
    uint64_t fired = 0;
    size_t size = sizeof fired;
    ASSERT_TRUE(event->GetInfo(EVENT_NUM_FIRED, &type, &fired, &size).ok());
    EXPECT_EQ(fired, 3u);
}

TEST_F(DataStream, FlushOperations)
{
    auto buffers = alloc_n(5);
    // A snapshot in announcement order, so that the position in each expected list below is the
    // index of the buffer: 0 idle, 1 input queue, 2 being filled, 3 output queue.
    auto const states = [&] {
        std::vector<int32_t> out;
        for (auto* b : buffers)
            out.push_back(b->state.load());
        return out;
    };
    // 0, 1 in the input queue; 2 delivered; 3 with the frame source; 4 idle.
    auto const setup = [&] {
        // From the second round on, buffer 3 is still with the frame source. A discard does not
        // reach it, and queueing it in state 2 would be refused, so it has to be given back first.
        if (buffers[3]->state.load() == buffer_state_filling)
            stream->requeue_filling_to_input(buffers[3]);
        ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD).ok());
        // The order matters because fetching is newest first: with 3 then 2 queued, produce_one
        // takes 2 and the fetch takes 3. Buffers 0 and 1 may enter only after that, or they would
        // be taken instead.
        queue(buffers[3]);
        queue(buffers[2]);
        ASSERT_TRUE(stream->produce_one());
        ASSERT_EQ(stream->fetch_buffer_to_fill(false), buffers[3]);
        queue(buffers[0]);
        queue(buffers[1]);
        ASSERT_EQ(states(), (std::vector<int32_t>{1, 1, 3, 2, 0}));
    };

    setup();
    ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD).ok());
    // Only the delivered buffer changes, from 3 to 0. Both input-queue entries and the buffer
    // being filled are left alone.
    EXPECT_EQ(states(), (std::vector<int32_t>{1, 1, 0, 2, 0}));

    setup();
    auto const cancels = stream->cancel_calls.load();
    ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_ALL_TO_INPUT).ok());
    // This flush asks the frame source once to hand back what it holds. The fake keeps buffer 3,
    // which is how the test gets to see a buffer still in state 2 afterwards.
    EXPECT_EQ(stream->cancel_calls.load(), cancels + 1);
    // The buffer the frame source still holds is not queued a second time.
    EXPECT_EQ(states(), (std::vector<int32_t>{1, 1, 1, 2, 1}));
    // Buffers 0, 1, 2 and 4. Buffer 3 is missing because it is still being filled.
    EXPECT_EQ(stream->get_input_queue_size(), 4u);
    EXPECT_EQ(stream->fetch_buffer_to_fill(false), buffers[4]); // the last announced first
    stream->requeue_filling_to_input(buffers[4]);

    setup();
    ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT).ok());
    // Only the idle buffer 4 is picked up. The delivered buffer 2 stays in the output queue for
    // the consumer, unlike with ACQ_QUEUE_ALL_TO_INPUT.
    EXPECT_EQ(states(), (std::vector<int32_t>{1, 1, 3, 2, 1}));
    EXPECT_EQ(stream->fetch_buffer_to_fill(false), buffers[4]);
    stream->requeue_filling_to_input(buffers[4]);

    setup();
    ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD).ok());
    // Both queues are emptied and their buffers become idle. Buffer 3 is in neither queue, so it
    // keeps state 2 until the frame source returns it.
    EXPECT_EQ(states(), (std::vector<int32_t>{0, 0, 0, 2, 0}));
    EXPECT_EQ(stream->get_input_queue_size(), 0u);

    auto const before = states();
    // An operation value the stream does not know is refused with the bare code, and the states
    // before and after must be equal.
    auto const error = stream->FlushQueue(static_cast<ACQ_QUEUE_TYPE>(5));
    EXPECT_EQ(error.code(), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_FALSE(error.has_own_text());
    EXPECT_EQ(states(), before);
    stream->requeue_filling_to_input(buffers[3]);
}

TEST_F(DataStream, QueueingTellsTheFrameSource)
{
    auto buffers = alloc_n(2);
    queue(buffers[0]);
    ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT).ok());
    ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_ALL_TO_INPUT).ok());
    ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD).ok());
    // One call each for QueueBuffer and the two flushes that put buffers into the input queue. The
    // discard puts none in and adds no call.
    EXPECT_EQ(stream->notify_calls.load(), 3);
}

TEST_F(DataStream, StartAndStopChecks)
{
    // Five buffers satisfy the announce minimum, so the refusals below come from the arguments and
    // the running state and not from a lack of buffers.
    alloc_n(5);
    expect_error(stream->StartAcquisition(static_cast<ACQ_START_FLAGS>(1), 10), GC_ERR_NOT_IMPLEMENTED,
        "Unexpected iStartFlags (1)");
    expect_error(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 0), GC_ERR_INVALID_PARAMETER, "iNumToAcquire == 0");
    expect_error(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE, "Acquisition not running");
    EXPECT_FALSE(is_grabbing());

    ASSERT_TRUE(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).ok());
    EXPECT_TRUE(stream->is_acquisition_running());
    EXPECT_TRUE(is_grabbing());
    // The arguments are valid here, so it is the running state that refuses the call.
    expect_error(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_RESOURCE_IN_USE,
        "Acquisition already started");
    // An unknown stop flag is refused without stopping anything, which is why the kill that
    // follows still finds a running acquisition.
    expect_error(stream->StopAcquisition(static_cast<ACQ_STOP_FLAGS>(2)), GC_ERR_NOT_IMPLEMENTED,
        "Unexpected iStopFlags (2)");
    ASSERT_TRUE(stream->StopAcquisition(ACQ_STOP_FLAGS_KILL).ok());
    // The two refused stops did not get as far as the frame source; only the accepted one did.
    EXPECT_EQ(stream->stop_calls.load(), 1);
    EXPECT_FALSE(stream->is_acquisition_running());
    EXPECT_FALSE(is_grabbing());

    // A refused start leaves the stream stopped.
    stream->start_result = Error(GC_ERR_IO, "no frames today");
    // The frame source's own error reaches the consumer with code and text unchanged.
    expect_error(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_IO, "no frames today");
    EXPECT_FALSE(stream->is_acquisition_running());
}

TEST_F(DataStream, StartResetsDeliveredAndUnderrunButNotStarted)
{
    // One buffer would do for the frames, but StartAcquisition needs five announced.
    auto buffers = alloc_n(5);
    queue(buffers[0]);
    ASSERT_TRUE(stream->produce_one());
    // The only queued buffer was used by the call before, so this one finds the input queue empty
    // and counts an underrun.
    EXPECT_FALSE(stream->produce_one());
    EXPECT_EQ(info_u64(STREAM_INFO_NUM_DELIVERED), 1u);
    EXPECT_EQ(info_u64(STREAM_INFO_NUM_UNDERRUN), 1u);
    ASSERT_TRUE(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 3).ok());
    EXPECT_EQ(info_u64(STREAM_INFO_NUM_DELIVERED), 0u);
    EXPECT_EQ(info_u64(STREAM_INFO_NUM_UNDERRUN), 0u);
    // Still the one buffer fetched before the start. This counter runs on across starts, while the
    // delivered and underrun counts are per acquisition.
    EXPECT_EQ(info_u64(STREAM_INFO_NUM_STARTED), 1u);
}

// At least five buffers for a start; exclusive initialisation lets 2 to 4 through with a warning.
TEST_F(DataStream, AnnounceMinimum)
{
    std::ostringstream log;
    auto logger = std::make_shared<spdlog::logger>("stream-test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
    // Message text only, without time or level, so that the whole log can be compared with one
    // formatted line.
    logger->set_pattern("%v");
    init_logging_setup(logger, logger);
    // The quirk is a global setting shared with other tests, so its value is saved here and put
    // back at the end.
    bool const saved_quirk = setup::quirk_DataStream_Disable_Error_MinAnnouncedBuffers_in_StartAcq;

    struct row {
        std::size_t buffers;
        bool quirk;
        bool starts;
    };
    // One buffer is too few with or without the quirk. Three are refused without it and accepted
    // with it, two are accepted with it, and five need no quirk.
    for (auto const& r : {row{1, true, false}, row{1, false, false}, row{3, false, false}, row{3, true, true},
             row{2, true, true}, row{5, false, true}}) {
        // Stops an acquisition left running by the row before and drops its buffers, so that
        // exactly r.buffers are announced in this round.
        stream->clear();
        alloc_n(r.buffers);
        // Emptied after the announcements, so that the log holds only what StartAcquisition
        // writes.
        log.str("");
        setup::quirk_DataStream_Disable_Error_MinAnnouncedBuffers_in_StartAcq = r.quirk;
        auto const error = stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1);
        if (r.starts) {
            EXPECT_TRUE(error.ok()) << r.buffers << r.quirk;
        } else {
            expect_error(error, GC_ERR_INVALID_BUFFER, "Number of announced buffers < BUF_ANNOUNCE_MIN (5)");
            EXPECT_FALSE(stream->is_acquisition_running());
        }
        // A start below the minimum must log the warning and nothing else; with three buffers it
        // reads "(3) < min_announced_buffers_required (5)". In the other rows further output is
        // allowed, but not this warning.
        if (r.starts && r.buffers < 5)
            EXPECT_EQ(log.str(),
                fmt::format("Number of announced buffers ({}) < min_announced_buffers_required (5). This would be an "
                            "error, but we skip this to workaround bad consumers.\n",
                    r.buffers));
        else
            EXPECT_EQ(log.str().find("min_announced_buffers_required"), std::string::npos);
    }
    setup::quirk_DataStream_Disable_Error_MinAnnouncedBuffers_in_StartAcq = saved_quirk;
    // The logger writes into the local stream `log`, so it is taken out of the global setup before
    // that stream goes out of scope.
    init_logging_setup(nullptr, nullptr);
}

// The capture sink, also keeping the source file of each line.
class located_capture_sink : public Debug::testing::capture_sink {
public:
    // Returns a copy made under the sink's mutex, which spdlog also holds while a line is written.
    // The cast is needed because that mutex is not mutable and this method is const.
    std::vector<std::string> files() const
    {
        std::lock_guard lock(const_cast<located_capture_sink*>(this)->mutex_);
        return files_;
    }

protected:
    // Called by spdlog with the sink's mutex already held, so it must not be locked again here.
    // One entry is added per message, an empty one if there is no source location, which keeps
    // this list in step with the lines of the base sink.
    void sink_it_(spdlog::details::log_msg const& msg) override
    {
        capture_sink::sink_it_(msg);
        // Reduced to the bare file name, because the recorded path depends on where the sources
        // were built.
        files_.push_back(msg.source.filename ? std::filesystem::path(msg.source.filename).filename().string() : "");
    }

private:
    std::vector<std::string> files_;
};

// Data-stream tracing at trace level into a located capture sink while it lives.
struct located_capture {
    std::shared_ptr<located_capture_sink> sink = std::make_shared<located_capture_sink>();

    located_capture()
    {
        auto logger = std::make_shared<spdlog::logger>("stream-trace", sink);
        // A new spdlog logger starts at info level and would drop the trace lines.
        logger->set_level(spdlog::level::trace);
        init_logging_setup(logger, logger);
        Debug::set_gentl_tracer_enabled_modules(Debug::TraceDataStream);
    }
    ~located_capture()
    {
        // Tracing is switched off before the loggers are exchanged, so stream calls after that no
        // longer try to trace. The sink is a member and outlives this body.
        Debug::set_gentl_tracer_enabled_modules(0);
        init_logging_setup(nullptr, nullptr);
    }
    // A copy would undo the global logging setup a second time, while the other object is still
    // capturing.
    located_capture(located_capture const&) = delete;
    located_capture& operator=(located_capture const&) = delete;
};

// Every stream line names the statement in the stream that wrote it, not the trace helpers.
TEST_F(DataStream, TraceLinesNameTheirSource)
{
    // Set up before the first announcement, so that the announce lines are captured too.
    located_capture capture;
    auto buffers = alloc_n(5);
    queue(buffers[0]);
    ASSERT_TRUE(stream->produce_one());
    ASSERT_TRUE(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1).ok());
    ASSERT_TRUE(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT).ok());
    ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD).ok());

    auto const lines = capture.sink->lines();
    auto const files = capture.sink->files();
    // Line i and file i are paired below, which is valid only if both lists have the same length.
    ASSERT_EQ(files.size(), lines.size());
    ASSERT_FALSE(lines.empty());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(files[i], "data_stream_impl.cpp") << lines[i].text;
        EXPECT_GT(lines[i].line, 0) << lines[i].text;
    }

    // The first line with `text` comes from a function whose name holds `function`.
    auto const buffer = fmt::format("{}", fmt::ptr(buffers[0]));
    struct row {
        std::string text;
        char const* function;
    };
    // The first rows follow buffers[0] on its way: announced, queued (status 1), fetched (status
    // 2), delivered (status 3). AllocAndAnnouceBuffer is traced from announce(), the helper that
    // is given the name to print.
    for (auto const& r : {row{"AllocAndAnnouceBuffer: ptr=" + buffer + ".", "DataStreamImpl::announce("},
             row{"QueueBuffer: ptr=" + buffer + ".", "DataStreamImpl::QueueBuffer("},
             row{"  buf=" + buffer + " status=1", "DataStreamImpl::queue_announced_to_input("},
             row{"  buf=" + buffer + " status=2", "DataStreamImpl::fetch_buffer_from_input_queue_unlocked("},
             row{"  buf=" + buffer + " status=3", "DataStreamImpl::output_queue_data::push_buffer("},
             row{"StartAcquisition", "DataStreamImpl::StartAcquisition("},
             row{"> StopAcquisition", "DataStreamImpl::StopAcquisition("},
             row{"< StopAcquisition", "DataStreamImpl::StopAcquisition("},
             row{"After StopAcquisition: Dump announced done.", "DataStreamImpl::dump_announced_buffer_status("},
             row{"FlushQueue: 4", "DataStreamImpl::FlushQueue("}}) {
        auto const it = std::find_if(lines.begin(), lines.end(), [&](auto const& line) { return line.text == r.text; });
        // Fatal, because the iterator is dereferenced on the next line.
        ASSERT_NE(it, lines.end()) << r.text;
        // A substring search, because the recorded name may include the return type and the
        // parameters. The opening bracket in each pattern prevents a match with a longer function
        // name.
        EXPECT_NE(it->function.find(r.function), std::string::npos) << r.text << " from " << it->function;
    }
}

// The clear is the close of the stream: it also closes the new-buffer event (a waiter returns
// -1012 "Event closed by parent.", the handle is gone), and the stream, opened again, registers
// a fresh event that delivers.
TEST_F(DataStream, ClearStopsAndForgetsEverything)
{
    void* event_handle = nullptr;
    ASSERT_TRUE(stream->RegisterEvent(EVENT_NEW_BUFFER, &event_handle).ok());
    // Keeps the event object alive past the clear, so that a call on the closed event can be
    // checked.
    auto const event = stream->output_queue_object();
    auto buffers = alloc_n(5);
    queue(buffers[0]);
    queue(buffers[1]);
    // Leaves one buffer in the output queue and one in the input queue, so the clear has something
    // to remove from both.
    ASSERT_TRUE(stream->produce_one());
    ASSERT_TRUE(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1).ok());
    stream->clear();
    EXPECT_FALSE(stream->is_acquisition_running());
    // The test did not stop the acquisition itself; this one call came from the clear.
    EXPECT_EQ(stream->stop_calls.load(), 1);
    EXPECT_EQ(info_u64(STREAM_INFO_NUM_ANNOUNCED), 0u);
    EXPECT_EQ(info_u64(STREAM_INFO_NUM_QUEUED), 0u);
    EXPECT_EQ(info_u64(STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);

    EXPECT_EQ(stream->output_queue_object(), nullptr);
    S_EVENT_NEW_BUFFER data{};
    size_t size = sizeof data;
    auto const closed = event->GetData(&data, &size, 0); // closed beats the time-out
    EXPECT_EQ(closed.code(), GC_ERR_ABORT);
    EXPECT_EQ(closed.text(), "Event closed by parent.");
    std::shared_ptr<IEvent> found;
    EXPECT_FALSE(get_HandleMap().find_object<IEvent>(event_handle, found));

    ASSERT_TRUE(stream->RegisterEvent(EVENT_NEW_BUFFER, &event_handle).ok());
    // The clear released the five earlier buffers and their pointers dangle, so a new one is
    // announced.
    auto const again = alloc();
    queue(again);
    ASSERT_TRUE(stream->produce_one());
    EXPECT_EQ(drain(*stream->output_queue_object()), std::vector<Buffer*>{again});
}

TEST_F(DataStream, InfoCommands)
{
    // Two different values, so that an exchange of the two statistics hooks would be noticed.
    stream->drop_count = 42;
    stream->overrun_count = 4242;
    auto buffers = alloc_n(3);
    queue(buffers[0]);
    queue(buffers[1]);
    queue(buffers[2]);
    // After this and the fetch below, one of the three buffers is delivered, one is being filled
    // and one is still queued. Hence delivered, queued and awaiting are 1 each, and started is 2.
    ASSERT_TRUE(stream->produce_one());
    stream->fetch_buffer_to_fill(false);

    struct row {
        STREAM_INFO_CMD cmd;
        INFO_DATATYPE type;
        uint64_t value;
    };
    for (auto const& r : {row{STREAM_INFO_NUM_DELIVERED, INFO_DATATYPE_UINT64, 1},
             row{STREAM_INFO_NUM_UNDERRUN, INFO_DATATYPE_UINT64, 0}, row{STREAM_INFO_NUM_ANNOUNCED, INFO_DATATYPE_SIZET, 3},
             row{STREAM_INFO_NUM_QUEUED, INFO_DATATYPE_SIZET, 1}, row{STREAM_INFO_NUM_AWAIT_DELIVERY, INFO_DATATYPE_SIZET, 1},
             row{STREAM_INFO_NUM_STARTED, INFO_DATATYPE_SIZET, 2},
             row{STREAM_INFO_PAYLOAD_SIZE, INFO_DATATYPE_SIZET, 64 + FakeFrameStream::trailer_size},
             row{STREAM_INFO_BUF_ANNOUNCE_MIN, INFO_DATATYPE_SIZET, 5},
             row{STREAM_INFO_BUF_ALIGNMENT, INFO_DATATYPE_SIZET, 16},
             row{STREAM_INFO_QRX_NUM_TRANSMISSION_DROP, INFO_DATATYPE_UINT64, 42},
             row{STREAM_INFO_QRX_NUM_TRANSFORM_QUEUE_OVERRUN, INFO_DATATYPE_UINT64, 4242}}) {
        INFO_DATATYPE type{};
        // Cleared for each command, so that a value from the row before cannot pass for an answer.
        uint64_t value = 0;
        size_t size = sizeof value;
        ASSERT_TRUE(stream->GetInfo(r.cmd, &type, &value, &size).ok()) << r.cmd;
        EXPECT_EQ(type, r.type) << r.cmd;
        EXPECT_EQ(value, r.value) << r.cmd;
    }

    struct text_row {
        STREAM_INFO_CMD cmd;
        char const* text;
    };
    for (auto const& r : {text_row{STREAM_INFO_ID, "dev0/Stream0"}, text_row{STREAM_INFO_TLTYPE, "Custom"}}) {
        INFO_DATATYPE type{};
        char text[64];
        size_t size = sizeof text;
        ASSERT_TRUE(stream->GetInfo(r.cmd, &type, text, &size).ok());
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        EXPECT_STREQ(text, r.text);
    }
    INFO_DATATYPE type{};
    // Starts at 1, so that the 0 checked below must have been written.
    bool8_t flag = 1;
    size_t size = 1;
    ASSERT_TRUE(stream->GetInfo(STREAM_INFO_DEFINES_PAYLOADSIZE, &type, &flag, &size).ok());
    EXPECT_EQ(flag, 0);
    for (auto cmd : {STREAM_INFO_NUM_CHUNKS_MAX, STREAM_INFO_FLOW_TABLE, static_cast<STREAM_INFO_CMD>(1003)}) {
        uint64_t value = 0;
        size = sizeof value;
        auto const error = stream->GetInfo(cmd, &type, &value, &size);
        EXPECT_EQ(error.code(), GC_ERR_NOT_IMPLEMENTED) << cmd;
        EXPECT_FALSE(error.has_own_text());
    }
    stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD);
}

TEST_F(DataStream, AnnouncedQueuedAwaitingInOneAnswer)
{
    auto buffers = alloc_n(4);
    queue(buffers[0]);
    queue(buffers[1]);
    queue(buffers[2]);
    ASSERT_TRUE(stream->produce_one());
    auto* filling = stream->fetch_buffer_to_fill(false);

    INFO_DATATYPE type{};
    std::array<std::size_t, 3> values{};
    size_t size = sizeof values;
    ASSERT_TRUE(stream->GetInfo(STREAM_INFO_QRX_NUM_ANNOUNCED_QUEUED_AWAITDELIVERY, &type, values.data(), &size).ok());
    EXPECT_EQ(type, INFO_DATATYPE_QRX_SIZET3);
    EXPECT_EQ(size, 24u);
    // Buffer 3 was not queued and counts only as announced. For the same situation
    // STREAM_INFO_NUM_QUEUED answers one less, as it leaves out the buffer being filled.
    EXPECT_EQ(values, (std::array<std::size_t, 3>{4, 2, 1})); // queued counts the buffer being filled

    // Without a buffer only size and type are written, but the size given must still be enough.
    type = INFO_DATATYPE_UNKNOWN;
    ASSERT_TRUE(stream->GetInfo(STREAM_INFO_QRX_NUM_ANNOUNCED_QUEUED_AWAITDELIVERY, &type, nullptr, &size).ok());
    EXPECT_EQ(type, INFO_DATATYPE_QRX_SIZET3);
    EXPECT_EQ(size, 24u);
    // Room for two of the three eight-byte values. The call is refused and leaves the size as it
    // was, so it does not report the size needed.
    size = 16;
    expect_error(stream->GetInfo(STREAM_INFO_QRX_NUM_ANNOUNCED_QUEUED_AWAITDELIVERY, &type, values.data(), &size),
        GC_ERR_BUFFER_TOO_SMALL, "Buffer too small");
    EXPECT_EQ(size, 16u);
    // Large enough again, so that the next two refusals are due to the null pointers alone.
    size = 24;
    expect_error(stream->GetInfo(STREAM_INFO_QRX_NUM_ANNOUNCED_QUEUED_AWAITDELIVERY, nullptr, values.data(), &size),
        GC_ERR_INVALID_PARAMETER, "piType == nullptr");
    expect_error(stream->GetInfo(STREAM_INFO_QRX_NUM_ANNOUNCED_QUEUED_AWAITDELIVERY, &type, values.data(), nullptr),
        GC_ERR_INVALID_PARAMETER, "piSize == nullptr");
    stream->requeue_filling_to_input(filling);
}

TEST_F(DataStream, BufferQueriesThroughTheStream)
{
    auto buffers = alloc_n(2);
    queue(buffers[0]);
    ASSERT_TRUE(stream->produce_one());

    // The transport-layer type is the stream's answer; the rest is the buffer's.
    INFO_DATATYPE type{};
    char text[16];
    size_t size = sizeof text;
    ASSERT_TRUE(stream->GetBufferInfo(buffers[0], BUFFER_INFO_TLTYPE, &type, text, &size).ok());
    EXPECT_STREQ(text, "Custom");
    uint64_t frame_id = 0;
    size = sizeof frame_id;
    ASSERT_TRUE(stream->GetBufferInfo(buffers[0], BUFFER_INFO_FRAMEID, &type, &frame_id, &size).ok());
    EXPECT_EQ(frame_id, 1u);
    int unknown = 0;
    expect_error(stream->GetBufferInfo(&unknown, BUFFER_INFO_BASE, &type, &frame_id, &size), GC_ERR_INVALID_HANDLE,
        "Unknown hBuffer");

    std::array<S_SINGLE_CHUNK_DATA, 2> chunks{};
    // In: the number of entries the array can hold. Out: the number of chunks found.
    std::size_t count = chunks.size();
    ASSERT_TRUE(stream->GetBufferChunkData(buffers[0], chunks.data(), &count).ok());
    ASSERT_EQ(count, 2u);
    S_SINGLE_CHUNK_DATA const image = chunks[0], id = chunks[1];
    EXPECT_EQ(image.ChunkID, FakeFrameStream::image_chunk_id);
    EXPECT_EQ(image.ChunkOffset, 0);
    EXPECT_EQ(image.ChunkLength, 64u);
    EXPECT_EQ(id.ChunkID, FakeFrameStream::frame_id_chunk_id);
    // The image occupies bytes 0 to 63 and the data of the second chunk starts at 72, so eight
    // bytes lie between the two.
    EXPECT_EQ(id.ChunkOffset, 72);
    expect_error(stream->GetBufferChunkData(buffers[0], nullptr, nullptr), GC_ERR_INVALID_PARAMETER,
        "piNumChunks == nullptr");
    expect_error(stream->GetBufferChunkData(&unknown, nullptr, &count), GC_ERR_INVALID_HANDLE, "Unknown hBuffer");

    void* device_handle = nullptr;
    ASSERT_TRUE(stream->GetParentDev(&device_handle).ok());
    // The handle is the address of the IHandleTarget part of the device, which may differ from the
    // address of the whole object. Hence the cast before comparing.
    EXPECT_EQ(device_handle, static_cast<IHandleTarget*>(&device));
    expect_error(stream->GetParentDev(nullptr), GC_ERR_INVALID_PARAMETER, "phDevice == nullptr");
}

TEST_F(DataStream, StackedBufferInfo)
{
    auto* buffer = alloc(128);
    uint64_t size_value = 0;
    uint64_t unanswered = 0;
    std::array<S_DS_BUFFER_INFO_STACKED, 2> entries{};
    entries[0].iInfoCmd = BUFFER_INFO_SIZE;
    entries[0].pBuffer = &size_value;
    entries[0].iSize = sizeof size_value;
    entries[1].iInfoCmd = BUFFER_INFO_FILENAME;
    entries[1].pBuffer = &unanswered;
    entries[1].iSize = sizeof unanswered;
    // The call succeeds as a whole although the second entry cannot be answered. Each entry
    // carries its own result, so a consumer has to check iResult entry by entry.
    ASSERT_TRUE(stream->GetBufferInfoStacked(buffer, entries.data(), entries.size()).ok());
    S_DS_BUFFER_INFO_STACKED const first = entries[0], second = entries[1];
    EXPECT_EQ(first.iResult, GC_ERR_SUCCESS);
    EXPECT_EQ(first.iType, INFO_DATATYPE_SIZET);
    EXPECT_EQ(first.iSize, sizeof(size_t));
    EXPECT_EQ(size_value, 128u);
    EXPECT_EQ(second.iResult, GC_ERR_NOT_IMPLEMENTED);

    expect_error(stream->GetBufferInfoStacked(buffer, nullptr, 1), GC_ERR_INVALID_PARAMETER, "pInfoStacked == nullptr");
    expect_error(stream->GetBufferInfoStacked(buffer, entries.data(), 0), GC_ERR_INVALID_PARAMETER, "iNumInfos == 0");
    int unknown = 0;
    expect_error(stream->GetBufferInfoStacked(&unknown, entries.data(), 1), GC_ERR_INVALID_HANDLE, "Unknown hBuffer");
}

// --- new-buffer event --------------------------------------------------------------------------

TEST_F(DataStream, EventDeliversOldestFirstWithUserPointers)
{
    auto event = register_event();
    auto buffers = alloc_n(3);
    // Each buffer is filled right after it is queued. Queueing all three first would deliver them
    // in reverse, since fetching is newest first.
    for (auto* b : buffers) {
        queue(b);
        ASSERT_TRUE(stream->produce_one());
    }
    for (auto* b : buffers) {
        S_EVENT_NEW_BUFFER data{};
        // More than needed is accepted, and the size is set to the bytes written: two pointers, 16
        // bytes.
        size_t size = 100;
        ASSERT_TRUE(event->GetData(&data, &size, 0).ok());
        EXPECT_EQ(size, 16u);
        EXPECT_EQ(data.BufferHandle, b);
        EXPECT_EQ(data.pUserPointer, b->user_ptr());
        // From here on the buffer belongs to the consumer again and may be queued or revoked.
        EXPECT_EQ(b->state.load(), buffer_state_announced);
    }
    INFO_DATATYPE type{};
    uint64_t fired = 0;
    size_t size = sizeof fired;
    ASSERT_TRUE(event->GetInfo(EVENT_NUM_FIRED, &type, &fired, &size).ok());
    EXPECT_EQ(fired, 3u);
    EXPECT_EQ(info_u64(STREAM_INFO_NUM_DELIVERED), 3u);

    // Handed-out buffers can be queued again.
    queue(buffers[0]);
}

TEST_F(DataStream, EventKillBeatsAWaitingBuffer)
{
    auto event = register_event();
    auto buffers = alloc_n(2);
    queue(buffers[0]);
    queue(buffers[1]);
    // The two frames go into buffers[1] and then buffers[0], so buffers[1] is the oldest record in
    // the output queue.
    stream->produce_one();
    stream->produce_one();
    ASSERT_TRUE(event->Kill().ok());
    S_EVENT_NEW_BUFFER data{};
    size_t size = sizeof data;
    // One Kill aborts one GetData, even with records waiting, and takes no record: the next call
    // still gets the oldest buffer. A kill has no text of its own, whereas a closed event gives
    // the same code with "Event closed by parent.".
    auto const killed = event->GetData(&data, &size, 0);
    EXPECT_EQ(killed.code(), GC_ERR_ABORT);
    EXPECT_FALSE(killed.has_own_text());
    ASSERT_TRUE(event->GetData(&data, &size, 0).ok());
    EXPECT_EQ(data.BufferHandle, buffers[1]);
}

TEST_F(DataStream, EventGetDataRefusals)
{
    auto event = register_event();
    auto* buffer = alloc();
    S_EVENT_NEW_BUFFER data{};
    size_t size = sizeof data;
    expect_error(event->GetData(&data, &size, 0), GC_ERR_TIMEOUT, "Timeout elapsed while waiting for event");

    queue(buffer);
    stream->produce_one();
    // Half a record. The size is checked before a buffer is removed, so the delivered buffer is
    // still there for the last call of this test.
    size = 8;
    expect_error(event->GetData(&data, &size, 0), GC_ERR_BUFFER_TOO_SMALL,
        "Buffer too small, expected 16 bytes (8 provided)");
    expect_error(event->GetData(&data, nullptr, 0), GC_ERR_INVALID_PARAMETER, "piSize == nullptr");
    // A null record pointer is refused before a buffer is taken, so nothing is lost.
    size = 16;
    EXPECT_EQ(event->GetData(nullptr, &size, 0).code(), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(info_u64(STREAM_INFO_NUM_AWAIT_DELIVERY), 1u);
    ASSERT_TRUE(event->GetData(&data, &size, 0).ok());
    EXPECT_EQ(data.BufferHandle, buffer);
}

TEST_F(DataStream, EventDataAndEventInfo)
{
    auto event = register_event();
    int user = 0;
    auto* buffer = alloc(128, &user);
    // Built by hand: GetDataInfo works on the record passed in, so no buffer has to be delivered
    // first.
    S_EVENT_NEW_BUFFER const record{buffer, &user};

    INFO_DATATYPE type{};
    uint64_t value = 0;
    size_t size = sizeof value;
    // One byte short of the 16-byte record.
    expect_error(event->GetDataInfo(&record, 15, EVENT_DATA_ID, &type, &value, &size), GC_ERR_INVALID_PARAMETER,
        "iInSize too small. Expected 16 bytes.");
    expect_error(event->GetDataInfo(nullptr, 16, EVENT_DATA_ID, &type, &value, &size), GC_ERR_INVALID_PARAMETER,
        "pInBuffer == nullptr");

    struct row {
        EVENT_DATA_INFO_CMD cmd;
        INFO_DATATYPE type;
        void const* value;
    };
    // EVENT_DATA_ID and EVENT_DATA_NUMID both give the buffer handle, once as a pointer and once
    // as a 64-bit number. EVENT_DATA_VALUE gives the user pointer.
    for (auto const& r : {row{EVENT_DATA_ID, INFO_DATATYPE_PTR, buffer}, row{EVENT_DATA_VALUE, INFO_DATATYPE_PTR, &user},
             row{EVENT_DATA_NUMID, INFO_DATATYPE_UINT64, buffer}}) {
        size = sizeof value;
        ASSERT_TRUE(event->GetDataInfo(&record, sizeof record, r.cmd, &type, &value, &size).ok());
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(value, reinterpret_cast<uintptr_t>(r.value));
    }
    EXPECT_EQ(event->GetDataInfo(&record, sizeof record, EVENT_DATA_CUSTOM_ID, &type, &value, &size).code(),
        GC_ERR_NOT_IMPLEMENTED);

    queue(buffer);
    stream->produce_one();
    struct info_row {
        EVENT_INFO_CMD cmd;
        INFO_DATATYPE type;
        uint64_t value;
    };
    // The sizes match the event's constants: 16 for a whole record and 8 for the largest single
    // item that GetDataInfo returns. One delivered buffer accounts for both counts of 1.
    for (auto const& r : {info_row{EVENT_EVENT_TYPE, INFO_DATATYPE_INT32, 1}, info_row{EVENT_NUM_IN_QUEUE, INFO_DATATYPE_SIZET, 1},
             info_row{EVENT_NUM_FIRED, INFO_DATATYPE_UINT64, 1}, info_row{EVENT_SIZE_MAX, INFO_DATATYPE_SIZET, 16},
             info_row{EVENT_INFO_DATA_SIZE_MAX, INFO_DATATYPE_SIZET, 8}}) {
        value = 0;
        size = sizeof value;
        ASSERT_TRUE(event->GetInfo(r.cmd, &type, &value, &size).ok()) << r.cmd;
        EXPECT_EQ(type, r.type) << r.cmd;
        EXPECT_EQ(value, r.value) << r.cmd;
    }

    // Flushing the event discards the output queue.
    ASSERT_TRUE(event->Flush().ok());
    EXPECT_EQ(buffer->state.load(), buffer_state_announced);
    EXPECT_EQ(info_u64(STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
}

TEST_F(DataStream, OutputQueueOutlivesRegistrations)
{
    // Buffers delivered while no event is registered wait for the next registration; a new
    // registration starts its counts afresh.
    auto buffers = alloc_n(2);
    queue(buffers[0]);
    stream->produce_one();
    auto event = register_event();
    queue(buffers[1]);
    stream->produce_one();
    INFO_DATATYPE type{};
    uint64_t fired = 0;
    size_t size = sizeof fired;
    ASSERT_TRUE(event->GetInfo(EVENT_NUM_FIRED, &type, &fired, &size).ok());
    // Two buffers are waiting, but only the second was pushed while an event was registered. The
    // drain below still returns both, as the queue belongs to the stream and not to the
    // registration.
    EXPECT_EQ(fired, 1u);
    EXPECT_EQ(drain(*event), (std::vector<Buffer*>{buffers[0], buffers[1]}));

    void* again = nullptr;
    EXPECT_EQ(stream->RegisterEvent(EVENT_NEW_BUFFER, &again).code(), GC_ERR_RESOURCE_IN_USE);
    // Closes the event as well. The local shared pointer keeps the object, so the call below gets
    // the closed error instead of touching freed memory.
    ASSERT_TRUE(stream->UnregisterEvent(EVENT_NEW_BUFFER).ok());
    S_EVENT_NEW_BUFFER data{};
    size = sizeof data;
    expect_error(event->GetData(&data, &size, 0), GC_ERR_ABORT, "Event closed by parent.");
    EXPECT_EQ(stream->output_queue_object(), nullptr);
}

TEST_F(DataStream, DestroyedStreamReleasesAWaitingConsumer)
{
    // The waiter holds the event (as a running EventGetData does); the event keeps the output
    // queue and its mutex alive after the stream is gone.
    auto event = register_event();
    alloc_n(2);
    std::promise<Error> result;
    std::thread waiter([&] {
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        // With an infinite time-out and no buffer queued, nothing but the closing of the event can
        // end this wait.
        result.set_value(event->GetData(&data, &size, GENTL_INFINITE));
    });
    // Gives the waiter time to block. The outcome does not depend on it: a GetData that starts
    // after the close gets the same error.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stream.reset();
    // Were the waiter not released by the destruction of the stream, the test would hang here.
    auto const error = result.get_future().get();
    waiter.join();
    expect_error(error, GC_ERR_ABORT, "Event closed by parent.");
    INFO_DATATYPE type{};
    // Starts at 1, so that the 0 below must have been written. The query needs the output queue
    // and its mutex, which at this point are kept alive by the event.
    size_t count = 1;
    size_t size = sizeof count;
    ASSERT_TRUE(event->GetInfo(EVENT_NUM_IN_QUEUE, &type, &count, &size).ok());
    EXPECT_EQ(count, 0u);
}

} // namespace
