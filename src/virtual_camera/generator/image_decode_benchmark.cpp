// Decoding a 1920 x 1080 image file as the module does (read whole and checked, then decoded from
// those bytes) beside the codecs reading the file themselves (cv::imread), and beside memcpy of
// the file's bytes: compare the time per decode and the bytes per second of the file.

#include "virtual_camera/generator/image_decode.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int width = 1920, height = 1080;

// The formats measured: two decoded from memory, one through the module's own copy.
char const* const extensions[] = {".png", ".jpg", ".bmp", ".exr"};

// A smooth image with some detail in each format, written once into a folder of the process's
// own, which goes at its end.
struct image_files {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qv9_decode_benchmark_" + std::to_string(::getpid()));
    std::vector<std::filesystem::path> files;

    image_files()
    {
        std::filesystem::create_directories(folder);
        cv::Mat image(height, width, CV_8UC3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<unsigned char>(x / 8), static_cast<unsigned char>(y / 5),
                    static_cast<unsigned char>((x * y) % 251));
        cv::Mat floats;
        image.convertTo(floats, CV_32FC3, 1.0 / 255);
        for (char const* const extension : extensions) {
            files.push_back(folder / (std::string("image") + extension));
            cv::imwrite(files.back().string(), std::strcmp(extension, ".exr") == 0 ? floats : image);
        }
    }
    ~image_files()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

std::filesystem::path const& image_file(int format)
{
    static image_files const written;
    return written.files.at(static_cast<std::size_t>(format));
}

void label(benchmark::State& state)
{
    state.SetLabel(extensions[state.range(0)]);
    state.SetBytesProcessed(
        std::int64_t(state.iterations()) * std::int64_t(std::filesystem::file_size(image_file(int(state.range(0))))));
}

void BM_decode_bgr(benchmark::State& state)
{
    auto const& file = image_file(int(state.range(0)));
    (void)VirtualCamera::prepare_codecs();
    for (auto _ : state) {
        auto image = VirtualCamera::decode_bgr(file);
        if (image.empty())
            state.SkipWithError("no image");
        benchmark::DoNotOptimize(image.data);
    }
    label(state);
}

void BM_imread(benchmark::State& state)
{
    auto const& file = image_file(int(state.range(0)));
    for (auto _ : state) {
        auto image = cv::imread(file.string(), cv::IMREAD_COLOR);
        benchmark::DoNotOptimize(image.data);
    }
    label(state);
}

void BM_memcpy(benchmark::State& state)
{
    std::vector<std::uint8_t> src(std::filesystem::file_size(image_file(int(state.range(0)))), 0x5A), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    label(state);
}

BENCHMARK(BM_decode_bgr)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_imread)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpy)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
