// Decodes of every format at once on several threads, as several devices' directory sources run
// them: each gives what it gives alone, and none leaves a descriptor or a file behind. Run under
// the thread checker too.
#include "virtual_camera/generator/image_decode.h"

#include "gentl_producer/testing/descriptors.h"
#include "gentl_producer/testing/watchdog.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using GenTL::Producer::Testing::open_descriptors;

TEST(ImageDecodeConcurrency, DecodesOfEveryFormatAtOnceGiveWhatTheyGiveAlone)
{
    auto const folder = std::filesystem::temp_directory_path() / ("qv9_decode_threads_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "temporary");
    ::setenv("OPENCV_TEMP_PATH", (folder / "temporary").c_str(), 1);
    ASSERT_TRUE(VirtualCamera::prepare_codecs().ok());

    // Every format's image, and files each decode refuses: every tiny image cut short, and an
    // image that claims more pixels than a frame holds.
    std::vector<std::pair<std::filesystem::path, bool>> files;
    cv::Mat image(6, 7, CV_8UC3, cv::Scalar(10, 120, 230));
    cv::Mat floats;
    image.convertTo(floats, CV_32FC3, 1.0 / 255);
    for (char const* const extension : {".bmp", ".png", ".jpg", ".tif", ".webp", ".exr", ".hdr", ".ppm", ".pfm", ".ras"}) {
        auto const path = folder / (std::string("image") + extension);
        bool const is_float = std::string_view(extension) == ".exr" || std::string_view(extension) == ".hdr" ||
                              std::string_view(extension) == ".pfm";
        ASSERT_TRUE(cv::imwrite(path.string(), is_float ? floats : image)) << extension;
        files.emplace_back(path, true);
    }
    int cut = 0;
    for (auto const bytes : VirtualCamera::codec_warm_up_images()) {
        auto const path = folder / ("cut" + std::to_string(cut++));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size() / 2));
        files.emplace_back(path, false);
    }
    std::ofstream(folder / "huge.hdr", std::ios::binary)
        << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20000 +X 20000\n" << std::string(64, '\x80');
    files.emplace_back(folder / "huge.hdr", false);

    auto const at_start = open_descriptors();
    std::atomic<int> wrong{0};
    {
        GenTL::Producer::Testing::Watchdog const watchdog("concurrent decodes");
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 10; ++round)
                    for (std::size_t i = 0; i < files.size(); ++i) {
                        auto const& [path, decodes] = files[(i + static_cast<std::size_t>(t) * 5) % files.size()];
                        auto const decoded = VirtualCamera::decode_bgr(path);
                        if (decoded.empty() == decodes || (decodes && decoded.size() != image.size()))
                            wrong.fetch_add(1);
                    }
            });
        for (auto& thread : threads)
            thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(open_descriptors(), at_start);
    EXPECT_TRUE(std::filesystem::is_empty(folder / "temporary"));
    std::filesystem::remove_all(folder);
}

} // namespace
