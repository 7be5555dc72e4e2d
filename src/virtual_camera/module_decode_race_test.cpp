// A consumer whose image files change under the module's decodes.
//
// Usage: virtcam_module_decode_race_test <case> <rounds> <limit-ms>
//   swap-directory     frames from a directory of two images while a thread renames a FIFO (no
//                      writer) and a copy of an image over one of them in turn: frames keep
//                      coming after the swaps, AcquisitionStop returns and the process exits
//   swap-source-path   as above, but the stream is not started and a thread writes
//                      GeneratorSourcePath (the swapped file) in a loop: every write returns
// Each round is a forked child (the parent loads the module once, never initialised) that must
// end with status 0 within the limit; the limit counts from the moment the child starts to end
// the process, and a round that hangs (a decode, a stop or the exit that never returns) is killed
// and fails. The image files are written in another forked child, so that the module is the
// first to use the codecs in each round.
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

// Renames a FIFO nobody writes to and a copy of the original image over b.png in turn, for
// `swapping`; b.png is that image again at the end. The temporary names have no image extension:
// the directory source passes them by.
void swap_b(Files const& files)
{
    auto const fifo = files.directory / "swap-fifo";
    auto const copy = files.directory / "swap-copy";
    auto const until = std::chrono::steady_clock::now() + swapping;
    while (std::chrono::steady_clock::now() < until) {
        expect(::mkfifo(fifo.c_str(), 0600) == 0 && ::rename(fifo.c_str(), files.b.c_str()) == 0,
            "cannot rename a FIFO over b.png");
        expect(::link(files.original.c_str(), copy.c_str()) == 0 && ::rename(copy.c_str(), files.b.c_str()) == 0,
            "cannot rename the image over b.png");
    }
}

void swap_directory_case(Library const& lib, Files const& files, EndingNow const& ending_now)
{
    auto* const opened = new Opened(lib);
    g_opened = opened;
    opened->remote->set_string("GeneratorSourcePath", files.directory.string());
    opened->start(5);
    expect(opened->next(30000) != nullptr, "no frame from the directory");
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
    auto const after_swaps = frames->load();
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (frames->load() < after_swaps + 10 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    expect(frames->load() >= after_swaps + 10, "frames stopped during the swaps");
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
    ending_now();
    std::exit(0);
}

int run(std::string_view name, int rounds, std::chrono::milliseconds limit)
{
    ::unsetenv("QV9_VIRTCAM_INIT_FILE");
    Files const files;
    // Never deleted: the module stays loaded until each child ends.
    auto const* const lib = new Library(QV9_VIRTCAM_MODULE_PATH);
    g_library = lib;
    Ending const ending{0, limit};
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <case> <rounds> <limit-ms>\n", argv[0]);
        return 2;
    }
    try {
        return run(argv[1], std::atoi(argv[2]), std::chrono::milliseconds(std::atoi(argv[3])));
    } catch (Failure const& failure) {
        std::fprintf(stderr, "%s: %s\n", argv[1], failure.what.c_str());
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    }
    return 1;
}
