// One buffer round trip through a data stream (queue, fetch and fill, deliver, EventGetData) with
// 5, 64 and 1024 announced buffers, beside a minimal mutex / condition-variable hand-off of the
// same pointer.
#include "gentl_producer/datastream/data_stream_test_support.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Testing;

void BM_StreamRoundTrip(benchmark::State& state)
{
    StubDevice device;
    auto stream = std::make_shared<FakeFrameStream>(device, 16);
    void* handle = nullptr;
    stream->RegisterEvent(EVENT_NEW_BUFFER, &handle);
    auto event = stream->output_queue_object();
    auto const count = static_cast<std::size_t>(state.range(0));
    for (std::size_t i = 0; i < count; ++i)
        stream->AllocAndAnnouceBuffer(64, nullptr, &handle);
    // The buffer announced first sits at the far end of the announced list.
    void* buffer = nullptr;
    stream->GetBufferID(0, &buffer);

    for (auto _ : state) {
        stream->QueueBuffer(buffer);
        stream->produce_one();
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        event->GetData(&data, &size, 0);
        benchmark::DoNotOptimize(data.BufferHandle);
    }
}
BENCHMARK(BM_StreamRoundTrip)->Arg(5)->Arg(64)->Arg(1024);

void BM_MutexConditionHandOff(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<void*> queue;
    int token = 0;
    for (auto _ : state) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(&token);
        }
        ready.notify_all();
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return !queue.empty(); });
        void* item = queue.front();
        queue.pop_front();
        benchmark::DoNotOptimize(item);
    }
}
BENCHMARK(BM_MutexConditionHandOff);

} // namespace

BENCHMARK_MAIN();
