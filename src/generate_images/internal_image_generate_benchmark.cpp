// The test pattern at 1920 x 1080 in device formats and as BGR24, beside memcpy of the same bytes
// (memcpy/<bytes>): compare bytes per second.

#include "generate_images/internal_image_generate.h"
#include "virtual_camera/transform/pattern_gen.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The width is a multiple of 4, so each packed format ends its lines on a whole group and the
// pitches below divide without remainder.
constexpr int width = 1920, height = 1080;

void BM_fill_buffer(benchmark::State& state)
{
    // Codes with the top bit set, such as 0x82800103, arrive as negative numbers because the
    // argument list stores them as int; the cast modulo 2^32 restores them.
    auto const code = static_cast<unsigned int>(state.range(0));
    auto const pitch = static_cast<unsigned long>(state.range(1));
    std::vector<std::uint8_t> image(pitch * height);
    unsigned long long frame = 0;
    for (auto _ : state) {
        // A new frame number each round changes the content, so no iteration repeats the one
        // before.
        VirtualCamera::GenerateImages::fill_buffer(image.data(), width, height, pitch, code, frame++);
        // Together these two calls make the compiler treat the pixels as read, so the writes
        // cannot be dropped as unused.
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(image.size()));
}

void BM_generate_opt_BGR24(benchmark::State& state)
{
    std::vector<std::uint8_t> image(std::size_t(width) * height * 3);
    img::img_descriptor desc;
    desc.fourcc = img::fourcc::BGR3;
    desc.dim = {width, height};
    desc.buffer_length = int(image.size());
    // The descriptor only points at the vector's memory, so the vector must not be resized while
    // the loop runs.
    desc.planes[0] = {image.data(), width * 3};
    unsigned long long frame = 0;
    for (auto _ : state) {
        VirtualCamera::transform::generate_opt_BGR24(desc, frame++);
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(image.size()));
}

void BM_memcpy(benchmark::State& state)
{
    // Filling the source with a nonzero byte writes its memory before the timing starts.
    std::vector<std::uint8_t> src(std::size_t(state.range(0)), 0x5A), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(src.size()));
}

void device_formats(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"pfnc", "pitch"});
    // The first pair sets the element type to int and int. The order is code, then pitch, as
    // BM_fill_buffer reads them by index.
    for (auto [code, pitch] : {std::pair{0x01080001, width},     // Mono8
                               {0x01100007, width * 2},          // Mono16
                               {0x01080009, width},              // BayerRG8
                               {0x02180015, width * 3},          // BGR8
                               {0x02200017, width * 4},          // BGRa8
                               {0x02400051, width * 8},          // BGRa16
                               {0x010A0046, width * 5 / 4},      // Mono10p
                               {0x010C0047, width * 3 / 2},      // Mono12p
                               {0x010C0006, width * 3 / 2},      // Mono12Packed
                               {0x02100032, width * 2},          // YUV422_8
                               {0x020C005A, width * 3 / 2},      // YUV411_8_YYUYYV
                               {0x82800103, width * 16}})        // PolarizedADIRGB16
        b->Args({code, pitch});
}

} // namespace

BENCHMARK(BM_fill_buffer)->Apply(device_formats);
BENCHMARK(BM_generate_opt_BGR24);
// Each size equals the image size of at least one format above, so a rendering rate can be set
// beside a copy of as many bytes.
BENCHMARK(BM_memcpy)->ArgName("bytes")->Arg(width * height)->Arg(width * height * 5 / 4)->Arg(width * height * 3 / 2)
    ->Arg(width * height * 2)->Arg(width * height * 3)->Arg(width * height * 4)->Arg(width * height * 8)
    ->Arg(width * height * 16);
BENCHMARK_MAIN();
