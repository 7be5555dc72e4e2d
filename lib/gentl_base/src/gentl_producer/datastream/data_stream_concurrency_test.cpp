// The data stream against a real generator thread: stopping while a frame is delivered, flushing
// while a buffer is being filled, destroying the stream under a consumer blocked on its
// new-buffer event, and revoking buffers the moment they are given up. Each runs many rounds
// under a watchdog, so that a deadlock fails the test.
#include "gentl_producer/datastream/data_stream_test_support.h"
#include "gentl_producer/logging.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>

#include <array>
#include <cstdint>
#include <string>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Testing;
using namespace std::chrono_literals;

constexpr int rounds = 1000;
constexpr auto watchdog_limit = std::chrono::seconds(240);
// Announcements of one revoke race at most.
constexpr uintptr_t next_tag_limit = 1'000'000;

class StreamWithGenerator : public ::testing::Test {
protected:
    void SetUp() override
    {
        void* handle = nullptr;
        ASSERT_TRUE(stream->RegisterEvent(EVENT_NEW_BUFFER, &handle).ok());
        event = stream->output_queue_object();
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(stream->AllocAndAnnouceBuffer(256, nullptr, &handle).ok());
            buffers.push_back(static_cast<Buffer*>(handle));
        }
        ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT).ok());
    }

    // Takes what the event holds now and queues it again; returns how many.
    int recycle()
    {
        int n = 0;
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        while (event->GetData(&data, &size, 0).ok()) {
            stream->QueueBuffer(data.BufferHandle); // may already be queued again by a flush
            ++n;
        }
        return n;
    }

    // With the frame source paused: every buffer is in exactly the collection its state names.
    void expect_consistent()
    {
        stream->with_source_paused([&] {
            std::array<std::size_t, 4> by_state{};
            for (auto* b : buffers) {
                auto const state = b->state.load();
                ASSERT_GE(state, 0);
                ASSERT_LE(state, 3);
                ++by_state[static_cast<std::size_t>(state)];
            }
            INFO_DATATYPE type{};
            std::array<std::size_t, 3> counts{};
            size_t size = sizeof counts;
            ASSERT_TRUE(
                stream->GetInfo(STREAM_INFO_QRX_NUM_ANNOUNCED_QUEUED_AWAITDELIVERY, &type, counts.data(), &size).ok());
            EXPECT_EQ(counts[0], buffers.size());
            EXPECT_EQ(stream->get_input_queue_size(), by_state[buffer_state_input_queue]);
            // Between frames the source holds at most the buffer of its next frame.
            EXPECT_EQ(counts[1], by_state[buffer_state_input_queue] + by_state[buffer_state_filling]);
            EXPECT_LE(by_state[buffer_state_filling], 1u);
            EXPECT_EQ(counts[2], by_state[buffer_state_output_queue]);
        });
    }

    StubDevice device;
    std::shared_ptr<FakeFrameStream> stream = std::make_shared<FakeFrameStream>(device);
    std::shared_ptr<DataStreamImpl::NewBufferEvent> event;
    std::vector<Buffer*> buffers;
};

TEST_F(StreamWithGenerator, StopDuringDelivery)
{
    Watchdog watchdog("stop during delivery", watchdog_limit);
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        while (!done.load()) {
            S_EVENT_NEW_BUFFER data{};
            size_t size = sizeof data;
            if (event->GetData(&data, &size, 5).ok()) {
                EXPECT_TRUE(stream->QueueBuffer(data.BufferHandle).ok());
            }
        }
    });
    stream->start_generator();
    for (int i = 0; i < rounds; ++i) {
        ASSERT_TRUE(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).ok());
        if (i % 3 == 0)
            std::this_thread::yield();
        ASSERT_TRUE(stream->StopAcquisition(i % 2 ? ACQ_STOP_FLAGS_KILL : ACQ_STOP_FLAGS_DEFAULT).ok());
    }
    done = true;
    consumer.join();
    EXPECT_EQ(stream->stop_calls.load(), rounds);
    expect_consistent();
    stream->stop_generator();
}

TEST_F(StreamWithGenerator, FlushDuringFilling)
{
    Watchdog watchdog("flush during filling", watchdog_limit);
    stream->fill_time = 20us; // a wide window for a flush to meet a buffer being filled
    stream->prefetch = true;  // and a buffer held between frames
    stream->start_generator();
    int received = 0;
    // The rounds, and more until a frame came back: a source that never hands one out keeps the
    // flushes going until the watchdog ends the test.
    for (int i = 0; i < rounds || received == 0; ++i) {
        received += recycle();
        switch (i % 4) {
        case 0:
            ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_ALL_TO_INPUT).ok());
            expect_consistent();
            break;
        case 1: ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD).ok()); break;
        case 2:
            ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD).ok());
            ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT).ok());
            break;
        case 3: ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT).ok()); break;
        }
    }
    expect_consistent();
    stream->stop_generator();
    EXPECT_GT(received, 0);
}

TEST(StreamDestruction, ReleasesConsumersBlockedOnTheEvent)
{
    Watchdog watchdog("close during a blocked wait", watchdog_limit);
    StubDevice device;
    for (int i = 0; i < rounds; ++i) {
        auto stream = std::make_shared<FakeFrameStream>(device);
        void* handle = nullptr;
        ASSERT_TRUE(stream->RegisterEvent(EVENT_NEW_BUFFER, &handle).ok());
        for (int b = 0; b < 3; ++b)
            ASSERT_TRUE(stream->AllocAndAnnouceBuffer(64, nullptr, &handle).ok());
        ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT).ok());
        if (i % 2)
            stream->start_generator(); // frames arrive while the stream goes away

        auto event = stream->output_queue_object();
        std::atomic<bool> waiting{false};
        Error last;
        std::thread consumer([&] {
            // Keeps taking buffers (without queueing them again) until the event is closed.
            for (;;) {
                S_EVENT_NEW_BUFFER data{};
                size_t size = sizeof data;
                waiting = true;
                last = event->GetData(&data, &size, GENTL_INFINITE);
                if (last.failed())
                    return;
            }
        });
        while (!waiting.load())
            std::this_thread::yield();
        stream.reset();
        consumer.join();
        EXPECT_EQ(last.code(), GC_ERR_ABORT);
        EXPECT_EQ(last.text(), "Event closed by parent.");
    }
}

// A buffer is given up (back to state 0) by the hand-out of the new-buffer event and by the
// flushes; a consumer thread revokes every idle buffer the moment it is idle, and announces and
// queues a fresh one in its place. Whoever gives a buffer up must be finished with it by then:
// the record of a hand-out carries its buffer's user pointer, and nothing reads a buffer that the
// revoke has freed (which the sanitizers report). The consumer's thread that takes records (or
// flushes) takes no lock of the stream but the output queue's, so only the stream's own locking
// orders it against the revoke.
enum class give_up { hand_out, output_discard, event_flush, all_discard };

// The stream's given-up hook for the race: the thread that gave a buffer up waits there until the
// revoker has revoked (and so freed) that very buffer, and the revoker then waits until the
// giver's operation is over before it announces a fresh buffer (which could take the freed
// memory again). Whatever the give-up still did with a buffer after its state went to 0 thus
// meets freed memory every time. The stream's locks keep such a revoke out until the give-up is
// over, so both waits are bounded. Relaxed atomics only: the waits must not order the revoke's
// free before the giver's later steps, or ThreadSanitizer would take them for ordered.
struct hold_given_up {
    static inline std::atomic<bool> holding{false};
    static inline std::atomic<void const*> awaited{nullptr};
    static inline std::atomic<int> giver_operations{0}; // finished by the giver

    static void hook(void const* buffer) noexcept
    {
        if (!holding.load(std::memory_order_relaxed))
            return;
        awaited.store(buffer, std::memory_order_relaxed);
        auto const until = std::chrono::steady_clock::now() + 1ms;
        while (awaited.load(std::memory_order_relaxed) == buffer && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        awaited.store(nullptr, std::memory_order_relaxed);
    }
    // Called by the revoker with each buffer it revoked.
    static void revoked(void const* buffer) noexcept
    {
        auto const operation = giver_operations.load(std::memory_order_relaxed);
        void const* expected = buffer;
        if (!awaited.compare_exchange_strong(expected, nullptr, std::memory_order_relaxed))
            return;
        auto const until = std::chrono::steady_clock::now() + 10ms;
        while (giver_operations.load(std::memory_order_relaxed) == operation && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }

    hold_given_up()
    {
        holding = true;
        set_buffer_given_up_hook(&hook);
    }
    ~hold_given_up()
    {
        holding = false;
        set_buffer_given_up_hook(nullptr);
    }
};

class StreamRevokeRace : public ::testing::TestWithParam<give_up> {};

TEST_P(StreamRevokeRace, RevokeMeetsABufferJustGivenUp)
{
    Watchdog watchdog("revoke racing a buffer given up", watchdog_limit);
    // For the hand-out, stream tracing on as well (into a sink that drops the lines), so that the
    // give-up's trace line runs in the race too.
    auto const tracer = std::make_shared<spdlog::logger>("revoke-race", std::make_shared<spdlog::sinks::null_sink_st>());
    tracer->set_level(spdlog::level::trace);
    init_logging_setup(tracer, tracer);
    if (GetParam() == give_up::hand_out)
        GenTL::Debug::set_gentl_tracer_enabled_modules(GenTL::Debug::TraceDataStream);
    struct tracing_off {
        ~tracing_off() { GenTL::Debug::set_gentl_tracer_enabled_modules(0); }
    } const restore;
    StubDevice device;
    auto stream = std::make_shared<FakeFrameStream>(device);
    void* handle = nullptr;
    ASSERT_TRUE(stream->RegisterEvent(EVENT_NEW_BUFFER, &handle).ok());
    auto const event = stream->output_queue_object();

    // User pointers are tags: multiples of 16 from 16 on.
    uintptr_t next_tag = 1;
    auto const announce_and_queue = [&](void*& buffer) {
        ASSERT_TRUE(stream->AllocAndAnnouceBuffer(256, reinterpret_cast<void*>(16 * next_tag++), &buffer).ok());
        ASSERT_TRUE(stream->QueueBuffer(buffer).ok());
    };
    std::vector<void*> pool(6);
    for (auto& buffer : pool)
        announce_and_queue(buffer);
    // A frame takes a moment, so that a revoke usually comes before the generator's next frame.
    stream->fill_time = 20us;
    stream->start_generator();
    hold_given_up const hold; // off again before the stream's close gives its buffers up

    std::atomic<bool> done{false};
    std::atomic<int> records{0};
    std::atomic<int> bad_records{0};
    std::thread giver([&] {
        while (!done.load()) {
            switch (GetParam()) {
            case give_up::hand_out: {
                S_EVENT_NEW_BUFFER data{};
                size_t size = sizeof data;
                if (event->GetData(&data, &size, 1).ok()) {
                    ++records;
                    auto const tag = reinterpret_cast<uintptr_t>(data.pUserPointer);
                    if (tag == 0 || tag % 16 != 0 || tag >= 16 * next_tag_limit)
                        ++bad_records;
                }
                break;
            }
            case give_up::output_discard: (void)stream->FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD); break;
            case give_up::event_flush: (void)event->Flush(); break;
            case give_up::all_discard: {
                // Mostly once the revoker queued buffers again, so that the discard's first clear
                // of the input queue, before the frame source is stopped, has buffers to give up.
                auto const until = std::chrono::steady_clock::now() + 1ms;
                while (stream->get_input_queue_size() == 0 && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                (void)stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD);
                break;
            }
            }
            hold_given_up::giver_operations.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // At least 500 ms, and until a revoke went through (and a record was handed out, where that is
    // the give-up): a race that never lets one through goes on until the watchdog ends the test.
    int revoked = 0;
    auto const seen_enough = [&] {
        return revoked > 0 && (GetParam() != give_up::hand_out || records.load() > 0);
    };
    auto const end = std::chrono::steady_clock::now() + 500ms;
    while ((std::chrono::steady_clock::now() < end || !seen_enough()) && next_tag < next_tag_limit) {
        for (auto& buffer : pool) {
            void* user = nullptr;
            if (stream->RevokeBuffer(buffer, nullptr, &user).ok()) {
                hold_given_up::revoked(buffer);
                ++revoked;
                announce_and_queue(buffer);
            }
        }
    }
    done = true;
    giver.join();
    stream->stop_generator();
    EXPECT_GT(revoked, 0);
    EXPECT_EQ(bad_records.load(), 0);
    if (GetParam() == give_up::hand_out) {
        EXPECT_GT(records.load(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Every, StreamRevokeRace,
    ::testing::Values(give_up::hand_out, give_up::output_discard, give_up::event_flush, give_up::all_discard),
    [](auto const& info) {
        switch (info.param) {
        case give_up::hand_out: return std::string("HandOut");
        case give_up::output_discard: return std::string("OutputDiscard");
        case give_up::event_flush: return std::string("EventFlush");
        case give_up::all_discard: return std::string("AllDiscard");
        }
        return std::string();
    });

} // namespace
