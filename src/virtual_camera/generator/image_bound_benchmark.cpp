// What the costliest file each format's check accepts costs to decode: time, and the peak of
// resident memory above the level before the decode (VmHWM, reset before every decode through
// /proc/self/clear_refs). Rows: decode_bgr/<format>/<name> as the module decodes, imread/... as
// the codecs decode the same file, memcpy/... of the file's bytes. Run one row at a time
// (--benchmark_filter) for a peak that no earlier row holds.

#include "virtual_camera/generator/image_bound_benchmark.h"
#include "virtual_camera/generator/image_decode.h"
#include "virtual_camera/generator/image_test_files.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VirtualCamera::bound_benchmark {

namespace {

struct row {
    std::string format;
    std::string name;
    std::function<void(std::filesystem::path const&)> write;
    std::optional<std::filesystem::path> file; // written at its first run
};

std::vector<std::unique_ptr<row>>& rows()
{
    static std::vector<std::unique_ptr<row>> all;
    return all;
}

// A folder of the process's own for the rows' files, removed at its end.
struct folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qv9_bound_benchmark_" + std::to_string(::getpid()));
    folder() { std::filesystem::create_directories(path); }
    ~folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::filesystem::path const& file_of(row& r)
{
    static folder const files;
    if (!r.file) {
        std::filesystem::path path = files.path / (r.format + "-" + r.name);
        r.write(path);
        r.file = std::move(path);
    }
    return *r.file;
}

// A line of /proc/self/status, in KiB.
long status_kib(char const* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t const length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::stol(line.substr(length + 1));
    return 0;
}

// Runs `decode` once an iteration and reports the most memory one decode added to the resident
// peak, and whether it gave an image.
template <class Decode>
void measure(benchmark::State& state, row& r, Decode&& decode)
{
    auto const& path = file_of(r);
    long most_kib = 0;
    bool decoded = false;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream("/proc/self/clear_refs") << "5";
        long const before = status_kib("VmRSS");
        state.ResumeTiming();
        cv::Mat image = decode(path);
        state.PauseTiming();
        most_kib = std::max(most_kib, status_kib("VmHWM") - before);
        decoded = !image.empty();
        image.release();
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = double(most_kib) / 1024;
    state.counters["file_KiB"] = double(std::filesystem::file_size(path)) / 1024;
    state.SetLabel(decoded ? "decoded" : "refused");
}

} // namespace

bool register_worst_file_written(std::string format, std::string name, std::function<void(std::filesystem::path const&)> write)
{
    rows().push_back(std::make_unique<row>(row{std::move(format), std::move(name), std::move(write), std::nullopt}));
    return true;
}

bool register_worst_file(std::string format, std::string name, std::function<std::vector<unsigned char>()> build)
{
    return register_worst_file_written(std::move(format), std::move(name), [build = std::move(build)](std::filesystem::path const& path) {
        auto const bytes = build();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    });
}

std::vector<unsigned char> largest_frame_noise(std::string const& extension, int type, double high, std::vector<int> const& parameters)
{
    cv::Mat image(8192, 8192, type);
    cv::RNG noise(0xffffffff);
    noise.fill(image, cv::RNG::UNIFORM, 0.0, high);
    return image_test_files::encode(extension, image, parameters);
}

} // namespace VirtualCamera::bound_benchmark

int main(int argc, char** argv)
{
    using namespace VirtualCamera::bound_benchmark;
    (void)VirtualCamera::prepare_codecs();
    for (auto const& r : rows()) {
        std::string const name = r->format + "/" + r->name;
        auto* const each = r.get();
        benchmark::RegisterBenchmark(("decode_bgr/" + name).c_str(), [each](benchmark::State& state) {
            measure(state, *each, [](std::filesystem::path const& path) { return VirtualCamera::decode_bgr(path); });
        })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
        benchmark::RegisterBenchmark(("imread/" + name).c_str(), [each](benchmark::State& state) {
            measure(state, *each, [](std::filesystem::path const& path) { return cv::imread(path.string(), cv::IMREAD_COLOR); });
        })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
        benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), [each](benchmark::State& state) {
            std::ifstream in(file_of(*each), std::ios::binary);
            std::vector<char> const source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::vector<char> destination(source.size());
            for (auto _ : state) {
                std::memcpy(destination.data(), source.data(), source.size());
                benchmark::DoNotOptimize(destination.data());
                benchmark::ClobberMemory();
            }
            state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.size()));
        })->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
