// The virtual stream's generator on real time: pacing accuracy and generator CPU per wall second
// at sleeping (30, 60, 100 fps) and spinning (101, 200, 1000 fps) rates; unpaced 1920 x 1080
// frames per second, Mono8 rendered directly and BGR8 through the transform path, beside memcpy of
// the same bytes; and heap allocations per steady-state frame.

#include "virtual_camera/data_stream.h"
#include "virtual_camera/frame_benchmark_support.h"
#include "virtual_camera/registered_device.h"
#include "virtual_camera/stream_settings.h"

#include "gentl_producer/testing/fake_modules.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

namespace {

using namespace VirtualCamera;
using GenTL::Producer::Buffer;

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A stream over a stub device with `buffers` announced and queued buffers of the payload size.
struct bench_stream {
    bench_stream(int width, int height, uint32_t pfnc, float rate, bool transform, std::size_t buffers = 4)
    {
        auto& props = record->props;
        props.Width = width;
        props.Height = height;
        props.PixelFormat = pfnc;
        props.AcquisitionFrameRate = rate;
        props.ExposureTime = 0.0;
        props.DeviceLinkThroughputLimitMode = 1;
        props.GeneratorTransformEnable = transform;
        stream = std::make_shared<DataStream>(device, "dev0/Stream0", *record);
        stream->update_FrameRate();
        void* handle = nullptr;
        stream->RegisterEvent(GenTL::EVENT_NEW_BUFFER, &handle);
        event = stream->output_queue_object();
        auto const size = calc_img_full_size({width, height}, pfnc, stream_row_alignment).image_size + 40;
        for (std::size_t i = 0; i < buffers; ++i) {
            stream->AllocAndAnnouceBuffer(size, nullptr, &handle);
            stream->QueueBuffer(handle);
        }
    }
    ~bench_stream()
    {
        event.reset();
        stream->stop_generator();
    }
    Buffer* next()
    {
        GenTL::S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        if (event->GetData(&data, &size, 5000).failed())
            return nullptr;
        return static_cast<Buffer*>(data.BufferHandle);
    }

    GenTL::Producer::Testing::StubDevice device;
    std::shared_ptr<registered_device> record =
        registered_device::create(GenTL::Producer::Testing::make_device("dev0"));
    std::shared_ptr<DataStream> stream;
    std::shared_ptr<GenTL::Producer::DataStreamImpl::NewBufferEvent> event;
};

// Achieved rate, interval jitter against the period (p50, p99) and CPU per wall second over
// about one second of frames.
void BM_Pacing(benchmark::State& state)
{
    float const rate = static_cast<float>(state.range(0));
    for (auto _ : state) {
        bench_stream s(64, 8, 0x01080001, rate, false);
        int const frames = std::max(30, static_cast<int>(rate));
        std::vector<uint64_t> stamps;
        stamps.reserve(static_cast<std::size_t>(frames));
        s.stream->start_generator();
        auto* first = s.next();
        s.stream->QueueBuffer(first);
        double const cpu0 = cpu_seconds();
        double const wall0 = wall_seconds();
        for (int i = 0; i < frames; ++i) {
            auto* buffer = s.next();
            if (!buffer)
                break;
            stamps.push_back(buffer->timestamp);
            s.stream->QueueBuffer(buffer);
        }
        double const wall = wall_seconds() - wall0;
        double const cpu = cpu_seconds() - cpu0;
        s.stream->stop_generator();

        double const period_ns = 1e9 / rate;
        std::vector<double> jitter;
        for (std::size_t i = 1; i < stamps.size(); ++i)
            jitter.push_back(std::abs(static_cast<double>(stamps[i] - stamps[i - 1]) - period_ns) / 1e3);
        std::sort(jitter.begin(), jitter.end());
        auto const at = [&](double q) { return jitter.empty() ? 0.0 : jitter[static_cast<std::size_t>(q * (jitter.size() - 1))]; };
        state.counters["achieved_fps"] = static_cast<double>(stamps.size()) / wall;
        state.counters["jitter_p50_us"] = at(0.50);
        state.counters["jitter_p99_us"] = at(0.99);
        state.counters["cpu_per_wall"] = cpu / wall;
    }
}
BENCHMARK(BM_Pacing)->Arg(30)->Arg(60)->Arg(100)->Arg(101)->Arg(200)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Frames per second with pacing out of the way (a rate far above what the frame path reaches).
void unpaced(benchmark::State& state, uint32_t pfnc, bool transform, std::size_t bytes_per_pixel)
{
    bench_stream s(1920, 1080, pfnc, 1e6f, transform);
    s.stream->start_generator();
    for (int i = 0; i < 8; ++i) // warm-up: the source's image and the transform context exist
        s.stream->QueueBuffer(s.next());
    uint64_t const allocations_before = bench::heap_allocations();
    uint64_t frames = 0;
    for (auto _ : state) {
        auto* buffer = s.next();
        s.stream->QueueBuffer(buffer);
        ++frames;
    }
    uint64_t const allocations = bench::heap_allocations() - allocations_before;
    s.stream->stop_generator();
    state.SetBytesProcessed(static_cast<int64_t>(frames * 1920 * 1080 * bytes_per_pixel));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(std::max<uint64_t>(frames, 1));
}

void BM_Unpaced_Mono8_Direct(benchmark::State& state)
{
    unpaced(state, 0x01080001, false, 1);
}
BENCHMARK(BM_Unpaced_Mono8_Direct)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Unpaced_BGR8_Transform(benchmark::State& state)
{
    unpaced(state, 0x02180015, true, 3);
}
BENCHMARK(BM_Unpaced_BGR8_Transform)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
