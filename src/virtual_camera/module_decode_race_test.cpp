// A consumer whose image files change under the module's decodes.
//
// Usage: virtcam_module_decode_race_test <case> <rounds>
//   swap-directory     frames from a directory of two images while a thread renames a FIFO (no
//                      writer) and a copy of an image over one of them in turn; then a FIFO
//                      stays in its place for good: frames keep coming from the other image,
//                      AcquisitionStop returns and the process exits
//   swap-source-path   as above, but the stream is not started and a thread writes
//                      GeneratorSourcePath (the swapped file) in a loop: every write returns;
//                      then the image is written, and the FIFO left in its place for good is
//                      refused
// Each round is a forked child (the parent loads the module once, never initialised) that must
// end with status 0. Nobody ever opens the FIFOs for writing: a decode that waits for a writer
// hangs, and so does the round (a frame that never comes, a write, a stop or an exit that never
// returns), which the rounds' watchdog of minutes kills and fails. The image files are written in
// another forked child, so that the module is the first to use the codecs in each round.
//
// Each case is a CTest test of its own; see CMakeLists.txt.
#include "virtual_camera/module_ending_support.h"
#include "virtual_camera/module_frames_support.h"

#include "gentl_consumer/consumer.h"
#include "gentl_consumer/error.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace GenTL;
using namespace virtcam_ending;
using gentl_consumer::Library;

// How long the swaps go on in a round.
constexpr auto swapping = std::chrono::milliseconds(1500);

// Runs `body` in a forked child that ends with _exit(0) when it returns; false when it failed,
// hung for two minutes or died.
bool in_other_process(std::function<void()> const& body)
{
    std::fflush(nullptr);
    pid_t const child = ::fork();
    if (child == 0) {
        try {
            body();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The files: a directory of two images, a.png and b.png, and the image whose copies the swaps
// rename over b.png.
struct Files {
    Files()
    {
        std::filesystem::create_directories(directory);
        expect(in_other_process([this] {
            cv::Mat image(48, 64, CV_8UC3);
            cv::randu(image, 0, 255);
            if (!cv::imwrite(a.string(), image) || !cv::imwrite(original.string(), image))
                std::_Exit(1);
        }),
            "cannot write the image files");
        std::filesystem::copy_file(original, b);
    }
    ~Files() { std::filesystem::remove_all(root); }
    Files(Files const&) = delete;
    Files& operator=(Files const&) = delete;

    std::filesystem::path const root =
        std::filesystem::temp_directory_path() / ("qv9_module_decode_race_" + std::to_string(::getpid()));
    std::filesystem::path const directory = root / "images";
    std::filesystem::path const a = directory / "a.png";
    std::filesystem::path const b = directory / "b.png";
    std::filesystem::path const original = root / "original.png";
};

// What a process keeps open to its end, where the leak checker sees it (volatile: never read, the
// stores would otherwise be left out).
Library const* volatile g_library = nullptr;
Opened* volatile g_opened = nullptr;

// Renames a FIFO nobody writes to over b.png. The temporary name has no image extension: the
// directory source passes it by.
void fifo_over_b(Files const& files)
{
    auto const fifo = files.directory / "swap-fifo";
    expect(::mkfifo(fifo.c_str(), 0600) == 0 && ::rename(fifo.c_str(), files.b.c_str()) == 0,
        "cannot rename a FIFO over b.png");
}

// Renames a FIFO and a copy of the original image over b.png in turn, for `swapping`; b.png is
// that image again at the end.
void swap_b(Files const& files)
{
    auto const copy = files.directory / "swap-copy";
    auto const until = std::chrono::steady_clock::now() + swapping;
    while (std::chrono::steady_clock::now() < until) {
        fifo_over_b(files);
        expect(::link(files.original.c_str(), copy.c_str()) == 0 && ::rename(copy.c_str(), files.b.c_str()) == 0,
            "cannot rename the image over b.png");
    }
}

// Waits until `count` more frames than `since` came; frames that stop are a hang, for the
// watchdog.
void wait_for_frames(std::atomic<std::uint64_t> const& frames, std::uint64_t since, std::uint64_t count)
{
    while (frames.load() < since + count)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void swap_directory_case(Library const& lib, Files const& files, EndingNow const& ending_now)
{
    auto* const opened = new Opened(lib);
    g_opened = opened;
    opened->remote->set_string("GeneratorSourcePath", files.directory.string());
    opened->start(5);
    // No frame at all is a hang, for the watchdog.
    expect(opened->next(GENTL_INFINITE) != nullptr, "no frame from the directory");
    auto* const frames = new std::atomic<std::uint64_t>(0); // the thread outlives this frame
    std::thread([opened, frames] {
        for (;;) {
            if (auto* buffer = opened->next(100)) {
                frames->fetch_add(1);
                (void)opened->lib->DSQueueBuffer(opened->stream, buffer);
            }
        }
    }).detach();
    swap_b(files);
    wait_for_frames(*frames, frames->load(), 10);
    // Each pass over the directory decodes b.png again, each time the FIFO now.
    fifo_over_b(files);
    wait_for_frames(*frames, frames->load(), 10);
    opened->remote->execute("AcquisitionStop");
    check(lib, lib->DSStopAcquisition(opened->stream, ACQ_STOP_FLAGS_DEFAULT), "DSStopAcquisition");
    ending_now();
    std::exit(0);
}

void swap_source_path_case(Library const& lib, Files const& files, EndingNow const& ending_now)
{
    auto* const opened = new Opened(lib);
    g_opened = opened;
    std::atomic<bool> writing{true};
    std::atomic<std::uint64_t> writes{0};
    std::thread writer([&] {
        while (writing.load()) {
            try {
                opened->remote->set_string("GeneratorSourcePath", files.b.string());
            } catch (gentl_consumer::Error const&) {
                // A FIFO or a file swapped under the decode is no image.
            }
            writes.fetch_add(1);
        }
    });
    swap_b(files);
    writing.store(false);
    writer.join();
    expect(writes.load() > 10, "the path writes stopped during the swaps");
    opened->remote->set_string("GeneratorSourcePath", files.b.string());
    fifo_over_b(files);
    try {
        opened->remote->set_string("GeneratorSourcePath", files.b.string());
        throw Failure{"a FIFO was taken for an image"};
    } catch (gentl_consumer::Error const&) {
    }
    ending_now();
    std::exit(0);
}

int run(std::string_view name, int rounds)
{
    ::unsetenv("QV9_VIRTCAM_INIT_FILE");
    Files const files;
    // Never deleted: the module stays loaded until each child ends.
    auto const* const lib = new Library(QV9_VIRTCAM_MODULE_PATH);
    g_library = lib;
    Ending const ending;
    std::function<void(int, EndingNow const&)> round;
    if (name == "swap-directory")
        round = [&](int, EndingNow const& now) { swap_directory_case(*lib, files, now); };
    else if (name == "swap-source-path")
        round = [&](int, EndingNow const& now) { swap_source_path_case(*lib, files, now); };
    else
        throw Failure{"unknown case"};
    return in_children(name, rounds, round, ending);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <case> <rounds>\n", argv[0]);
        return 2;
    }
    try {
        return run(argv[1], std::atoi(argv[2]));
    } catch (Failure const& failure) {
        std::fprintf(stderr, "%s: %s\n", argv[1], failure.what.c_str());
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    }
    return 1;
}
