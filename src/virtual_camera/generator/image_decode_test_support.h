#pragma once
// Helpers of the decode tests: a folder of the test's own, a body run in a forked child under a
// watchdog, files read and written whole, images compared (the module's decode against the
// codecs' own), and the process's peak of memory.

#include "virtual_camera/generator/image_decode.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace VirtualCamera::image_decode_testing {

// A folder of this process's own under the temporary folder, removed with the object.
struct scratch {
    explicit scratch(char const* name) : path(std::filesystem::temp_directory_path() / (name + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    scratch(scratch const&) = delete;
    scratch& operator=(scratch const&) = delete;
    std::filesystem::path path;
};

// The hang the watchdog of a child catches: minutes, far above any honest run.
inline constexpr auto child_watchdog = std::chrono::minutes(4);

// Runs `body` in a forked child: its exit status, or the negated signal that ended it; a child
// still there after the watchdog's minutes hangs, is killed and gives -SIGKILL.
inline int in_child(std::function<int()> const& body)
{
    std::fflush(nullptr);
    pid_t const child = ::fork();
    if (child == 0) {
        int const status = body();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    int status = 0;
    for (auto const until = std::chrono::steady_clock::now() + child_watchdog;;) {
        if (::waitpid(child, &status, WNOHANG) == child)
            break;
        if (std::chrono::steady_clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "a child hung for minutes";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

inline std::string text_of(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void write_bytes(std::filesystem::path const& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void write_bytes(std::filesystem::path const& path, std::span<unsigned char const> bytes)
{
    write_bytes(path, std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}

inline bool same_image(cv::Mat const& a, cv::Mat const& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The module's decode of `path` beside the codecs' own: the same pixels, and an image at all.
inline void expect_decoded_as_the_codecs_do(std::filesystem::path const& path)
{
    cv::Mat const expected = cv::imread(path.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(expected.empty()) << "the codecs do not decode it";
    std::string why;
    cv::Mat const image = decode_bgr(path, {}, &why);
    ASSERT_FALSE(image.empty()) << why;
    EXPECT_TRUE(same_image(image, expected)) << image.cols << " x " << image.rows << " against " << expected.cols << " x "
                                             << expected.rows;
}

// The peak of resident memory this process has had, in KiB.
inline long peak_kib()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace VirtualCamera::image_decode_testing
