// A consumer that ends the process while the module's code still runs: the directory source's
// thread decodes images, a call of the consumer's decodes an image or loads or stores the
// configuration (and logs), or a fault on the module's frame thread ends the process in the
// consumer's handler. Other libraries' statics that the module uses (the image codecs, the
// logging library's registry) are made lazily, after the module's own, so exit destroys them
// first. The process must end with the status the consumer gave, without a crash and, under the
// sanitizers, without a report. What the ending must not wait for, a case holds for good (a line
// whose output blocks, a decode of the parent's in a forked child); what it must wait for (a
// decode in progress), a case holds until the test releases it, and the process must not end
// before that release. A hang is caught by the watchdog of module_ending_support.h alone.
//
// Usage: virtcam_module_exit_test <case> <rounds>
//   directory-waiting      frames from a directory of images; a consumer thread waits for each
//                          in EventGetData(INFINITE) and queues it again; main ends the process
//   directory-polling      as above, but the thread polls (time-out 0) and sleeps between polls,
//                          so that mostly no call is inside the module when the process ends
//   directory-thread-exit  as directory-waiting, but a consumer thread of its own calls exit
//   decode-calls           a thread writes GeneratorSourcePath (an image file) in a loop: the
//                          stream is open, not started, so each write decodes the file
//   exr-after-lookalike    as decode-calls with a small OpenEXR image, but the process's first
//                          decode is of a file that only starts as an OpenEXR file does
//   exr-after-many-starts  as exr-after-lookalike, but first 64 files of 64 other leading byte
//                          pairs (no images) are decoded
//   load-calls             a thread executes VirtualInterfaceLoadConfigFile on a malformed file
//                          in a loop; each load logs
//   log-line-held          as load-calls, but the logging library's default logger is the
//                          consumer's, whose output then blocks for good: the process ends once
//                          a line is held there, and its ending must not wait for that line
//   store-calls            a thread executes VirtualInterfaceStoreConfigFile in a loop while the
//                          list holds a text that is not UTF-8; each store logs
//   frame-thread-fault     the stream's buffers map a file that then shrinks: the frame thread
//                          faults (SIGBUS) inside a frame, and the consumer's handler calls
//                          exit(3) there
//   exit-in-first-decode   a thread writes GeneratorSourcePath with an OpenEXR image, the
//                          process's first decode, which the test's decode hook holds where it
//                          begins; main ends the process while it is held. The test releases it
//                          half a second later: the process must not end before that release
//                          (the ending waits for the decode), and must end after it
//   exit-in-long-decode    as above, but the same image was decoded before
//   cleanup-after-open     the consumer registers its cleanup with atexit after GCInitLib, opens
//                          the modules down to a stream and returns from main; at exit the
//                          cleanup stores the configuration into a new file and closes the
//                          stream, device, interface and system and the library, and each must
//                          succeed
//   cleanup-after-decode   as above, but before returning the consumer writes
//                          GeneratorSourcePath (the process's first decode)
//   cleanup-after-log      as above, but the consumer loads a malformed configuration file (a
//                          line through the logging library's default logger)
//   static-cleanup-after-decode, static-cleanup-after-log
//                          as the two above, the cleanup in the destructor of a function-local
//                          static made after GCInitLib
//   forked-child-exit      frames flow and a consumer thread takes them; the process forks
//                          children that each call exit(0) at once: each must end with 0 within
//                          the watchdog, with the module's threads and locks left in the parent
//   forked-child-exit-decode-held
//                          a consumer thread's decode is held by the decode hook; meanwhile the
//                          process forks children that each call exit(0) at once: each must end
//                          with 0, not waiting for the parent's decode, which it does not have
// Each round is a forked child (the parent loads the module once, never initialised); the printed
// ending counts from the moment the child starts to end the process. The image files are written
// in another forked child, which alone uses the codecs of this process.
//
// Each case is a CTest test of its own; see CMakeLists.txt.
#include "virtual_camera/module_ending_support.h"
#include "virtual_camera/module_frames_support.h"

#include "gentl_consumer/consumer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace GenTL;
using namespace virtcam_ending;
using gentl_consumer::Library;

// A 24-bit BMP file of `width` x `height`, its colours varied by `seed`. Written by hand: the
// image codecs must first be used by the module, in the child, as in a consumer that never
// touches them itself.
void write_bmp(std::filesystem::path const& path, int width, int height, int seed)
{
    int const row = (width * 3 + 3) / 4 * 4;
    std::uint32_t const pixels = static_cast<std::uint32_t>(row * height);
    std::vector<unsigned char> file(54 + pixels);
    auto const put = [&](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file[at + i] = static_cast<unsigned char>(value >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put(2, static_cast<std::uint32_t>(file.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(width), 4);
    put(22, static_cast<std::uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, pixels, 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            file[54 + static_cast<std::size_t>(y * row + x)] = static_cast<unsigned char>(x * 7 + y * 3 + seed * 40);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// A file that is no image: the two leading bytes given, then text.
void write_no_image(std::filesystem::path const& path, char first, char second)
{
    std::ofstream(path, std::ios::binary) << first << second << "no image follows, only these words";
}

// An OpenEXR image (half floats, DWAA) of `size`, colour gradients under a tiled noise: every
// block has detail to decode, which takes time in proportion to the size.
void write_exr(std::filesystem::path const& path, cv::Size size)
{
    cv::Mat corners(2, 2, CV_32FC3);
    corners.at<cv::Vec3f>(0, 0) = {0.1f, 0.2f, 0.9f};
    corners.at<cv::Vec3f>(0, 1) = {0.9f, 0.3f, 0.2f};
    corners.at<cv::Vec3f>(1, 0) = {0.4f, 0.9f, 0.1f};
    corners.at<cv::Vec3f>(1, 1) = {0.7f, 0.6f, 0.5f};
    cv::Mat image;
    cv::resize(corners, image, size, 0, 0, cv::INTER_LINEAR);
    cv::Mat noise(48, 64, CV_32FC3);
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0.0f, 0.05f);
    image += cv::repeat(noise, size.height / noise.rows, size.width / noise.cols);
    std::vector<int> const parameters{cv::IMWRITE_EXR_TYPE, cv::IMWRITE_EXR_TYPE_HALF, cv::IMWRITE_EXR_COMPRESSION,
        cv::IMWRITE_EXR_COMPRESSION_DWAA};
    expect(cv::imwrite(path.string(), image, parameters), "cannot write " + path.string());
}

// Waits for `child` to end, at most `limit` (a watchdog); kills it after that. The status, or
// none when the child had to be killed.
std::optional<int> wait_within(pid_t child, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (done != 0)
        return status;
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return std::nullopt;
}

// Runs `make` in a forked child that then ends with _exit: the image codecs are used there only,
// never in this process, so that in the rounds the module is the first to use them.
void in_other_process(std::function<void()> const& make)
{
    std::fflush(nullptr);
    pid_t const child = ::fork();
    expect(child >= 0, "fork failed");
    if (child == 0) {
        try {
            make();
        } catch (Failure const& failure) {
            std::fprintf(stderr, "%s\n", failure.what.c_str());
            ::_exit(1);
        } catch (std::exception const& e) {
            std::fprintf(stderr, "%s\n", e.what());
            ::_exit(1);
        }
        ::_exit(0);
    }
    auto const status = wait_within(child, std::chrono::minutes(2));
    expect(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0, "cannot write the image files");
}

// The files of the cases, in a folder of this process's own.
struct Files {
    Files()
    {
        std::filesystem::create_directories(images);
        std::filesystem::create_directories(starts_folder);
        // Large enough that the directory's thread spends most of its time decoding.
        for (int i = 0; i < 6; ++i)
            write_bmp(images / ("image" + std::to_string(i) + ".bmp"), 1600, 1200, i);
        write_bmp(image, 640, 480, 7);
        std::ofstream(malformed) << "{ \"Devices\": [ {";
        // OpenEXR files begin with 76 2f 31 01.
        write_no_image(lookalike, 0x76, 0x2f);
        for (int i = 0; i < 64; ++i) {
            starts.push_back(starts_folder / ("start" + std::to_string(i)));
            write_no_image(starts.back(), 0x01, static_cast<char>(i));
        }
        in_other_process([&] { write_exr(small_exr, {64, 48}); });
    }
    ~Files() { std::filesystem::remove_all(root); }
    Files(Files const&) = delete;
    Files& operator=(Files const&) = delete;

    std::filesystem::path const root =
        std::filesystem::temp_directory_path() / ("qv9_module_exit_" + std::to_string(::getpid()));
    std::filesystem::path const images = root / "images";
    std::filesystem::path const image = root / "single.bmp";
    std::filesystem::path const small_exr = root / "small.exr";
    std::filesystem::path const lookalike = root / "lookalike.exr";
    std::filesystem::path const starts_folder = root / "starts";
    std::vector<std::filesystem::path> starts; // 64 files, no images, each of other leading bytes
    std::filesystem::path const malformed = root / "malformed.json";
    std::filesystem::path const stored = root / "stored.json";
    std::filesystem::path const mapped = root / "buffers";
};

// What a child keeps open to its end, in globals that the leak checker sees (volatile: never
// read, the stores would otherwise be left out).
Library const* volatile g_library = nullptr;
Opened* volatile g_opened = nullptr;
gentl_consumer::NodeMap* volatile g_interface_features = nullptr;

// Which decode the test's decode hook holds where it begins, and until when.
enum class Hold : std::uint8_t {
    none,
    until_released_by_parent, // by the parent of the round (see Ending::release_after)
    until_released_here,      // by g_released_here
};
std::atomic<Hold> g_hold{Hold::none};
std::string const* volatile g_held_path = nullptr; // the file whose decode is held; set before g_hold
std::atomic<bool> g_decode_held{false};     // the hook holds a decode now
std::atomic<bool> g_released_here{false};

// From now on the decode hook holds a decode of `path` where it begins, until `until` says.
void hold_decodes_of(std::filesystem::path const& path, Hold until)
{
    g_held_path = new std::string(path.string()); // for the rest of the process
    g_hold.store(until);
}

void wait_until_decode_held()
{
    g_decode_held.wait(false);
}

void release_here()
{
    g_released_here.store(true);
    g_released_here.notify_all();
}

// Runs `call` on a detached thread of the consumer's until the process ends; returns once it
// has run once.
template <class Call>
void call_in_loop(Call call)
{
    auto* const started = new std::atomic<bool>(false); // the thread outlives this frame
    std::thread([started, call]() mutable {
        call();
        started->store(true);
        for (;;)
            call();
    }).detach();
    while (!started->load())
        std::this_thread::yield();
}

extern "C" void exit_with_3(int)
{
    std::exit(3);
}

// The default logger's output of log-line-held: once g_hold_lines is set, a line written to it
// is held for good, as by an output that blocks.
std::atomic<bool> g_hold_lines{false};
std::atomic<bool> g_line_held{false};

std::shared_ptr<spdlog::logger>* volatile g_default_logger = nullptr;

class HoldingSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(spdlog::details::log_msg const&) override
    {
        if (!g_hold_lines.load())
            return;
        g_line_held.store(true);
        g_line_held.notify_all();
        for (;;)
            ::pause();
    }
    void flush_() override {}
};

// Frames from the directory flow, a consumer thread takes them; then the process ends.
void directory_case(Library const& lib, Files const& files, std::string_view name, int round, EndingNow const& ending_now)
{
    auto* const opened = new Opened(lib); // the process ends with it open
    g_opened = opened;
    opened->remote->set_string("GeneratorSourcePath", files.images.string());
    opened->start(5);
    // No frame at all is a hang, for the watchdog.
    expect(opened->next(GENTL_INFINITE) != nullptr, "no frame from the directory");
    bool const polling = name == "directory-polling";
    call_in_loop([opened, polling] {
        if (auto* buffer = opened->next(polling ? 0 : GENTL_INFINITE))
            (void)opened->lib->DSQueueBuffer(opened->stream, buffer);
        if (polling)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // A different moment of the frames in each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 7 % 30));
    if (name == "directory-thread-exit") {
        std::thread([&ending_now] {
            ending_now();
            std::exit(0);
        }).detach();
        for (;;) // until the exit on that thread ends the process, or the watchdog
            ::pause();
    }
    ending_now();
    std::exit(0); // as returning from main does
}

// The files a decode case decodes first, each once (none is an image), and then the image a
// consumer thread decodes in a loop.
struct DecodeFiles {
    std::vector<std::filesystem::path> first;
    std::filesystem::path image;
};

std::optional<DecodeFiles> decode_files(Files const& files, std::string_view name)
{
    if (name == "decode-calls")
        return DecodeFiles{{}, files.image};
    if (name == "exr-after-lookalike")
        return DecodeFiles{{files.lookalike}, files.small_exr};
    if (name == "exr-after-many-starts")
        return DecodeFiles{files.starts, files.small_exr};
    return std::nullopt;
}

// A consumer thread calls into the module in a loop; then the process ends.
void calls_case(Library const& lib, Files const& files, std::string_view name, int round, EndingNow const& ending_now)
{
    if (name == "store-calls") {
        auto* const handle = dlopen(lib.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto* const add_device = reinterpret_cast<void (*)(char const*, char const*, char const*, char const*)>(
            dlsym(handle, "DoAddDevice"));
        expect(add_device != nullptr, "DoAddDevice not exported");
        add_device("Model \xff\xfe", "serial", "1.0", "user \xc3");
        dlclose(handle);
    }
    if (name == "log-line-held") {
        // Never freed: the registry's end at exit leaves the held sink alone.
        g_default_logger = new std::shared_ptr<spdlog::logger>(
            std::make_shared<spdlog::logger>("consumer", std::make_shared<HoldingSink>()));
        spdlog::set_default_logger(*g_default_logger);
    }
    auto* const opened = new Opened(lib);
    g_opened = opened;
    if (auto const decodes = decode_files(files, name)) {
        for (auto const& path : decodes->first) {
            try {
                opened->remote->set_string("GeneratorSourcePath", path.string());
                throw Failure{path.string() + " decoded, though no image"};
            } catch (gentl_consumer::Error const&) {
            }
        }
        call_in_loop([opened, path = decodes->image.string()] {
            try {
                opened->remote->set_string("GeneratorSourcePath", path);
            } catch (gentl_consumer::Error const&) {
                // Refused once the process is ending.
            }
        });
    } else {
        auto* const features = new gentl_consumer::NodeMap(opened->interface_features());
        g_interface_features = features;
        bool const load = name != "store-calls";
        features->set_string("VirtualInterfaceConfigFilePath", (load ? files.malformed : files.stored).string());
        char const* const command = load ? "VirtualInterfaceLoadConfigFile" : "VirtualInterfaceStoreConfigFile";
        call_in_loop([features, command] {
            try {
                features->execute(command);
            } catch (gentl_consumer::Error const&) {
                // The malformed file fails every load; every call fails once the process is
                // ending.
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 7 % 30));
    if (name == "log-line-held") {
        g_hold_lines.store(true);
        g_line_held.wait(false);
    }
    ending_now();
    std::exit(0);
}

// A consumer thread decodes an OpenEXR image, once, held by the decode hook where the decode
// begins; the process ends while it is held, and the parent releases it after that.
void held_decode_case(Library const& lib, Files const& files, std::string_view name, EndingNow const& ending_now)
{
    auto* const opened = new Opened(lib);
    g_opened = opened;
    if (name == "exit-in-long-decode")
        opened->remote->set_string("GeneratorSourcePath", files.small_exr.string());
    hold_decodes_of(files.small_exr, Hold::until_released_by_parent);
    std::thread([opened, path = files.small_exr.string()] {
        try {
            opened->remote->set_string("GeneratorSourcePath", path);
        } catch (gentl_consumer::Error const&) {
        }
    }).detach();
    wait_until_decode_held();
    ending_now();
    std::exit(0);
}

// Where the consumer's cleanup at exit stores the configuration.
std::filesystem::path const* volatile g_cleanup_store = nullptr;

// The consumer's cleanup at exit: stores the configuration into a new file and closes every
// module and the library. A step that fails ends the process with a status of its own (10 and
// up, in the order of the steps).
void cleanup_at_exit() noexcept
{
    Opened const& opened = *g_opened;
    Library const& lib = opened.lib;
    std::filesystem::path const& store = *g_cleanup_store;
    int status = 10;
    auto const fail = [&](std::string const& what) {
        std::fprintf(stderr, "the consumer's cleanup at exit: %s (exit status %d)\n", what.c_str(), status);
        std::fflush(stderr);
        ::_exit(status);
    };
    try {
        g_interface_features->set_string("VirtualInterfaceConfigFilePath", store.string());
        ++status;
        g_interface_features->execute("VirtualInterfaceStoreConfigFile");
    } catch (gentl_consumer::Error const& e) {
        fail(e.what());
    }
    ++status;
    std::error_code error;
    if (!std::filesystem::exists(store, error))
        fail("the stored configuration file is missing");
    std::pair<char const*, std::function<GC_ERROR()>> const closes[] = {
        {"DSClose", [&] { return lib->DSClose(opened.stream); }},
        {"DevClose", [&] { return lib->DevClose(opened.device); }},
        {"IFClose", [&] { return lib->IFClose(opened.itf); }},
        {"TLClose", [&] { return lib->TLClose(opened.tl); }},
        {"GCCloseLib", [&] { return lib->GCCloseLib(); }},
    };
    for (auto const& [what, close] : closes) {
        ++status;
        if (auto const rc = close(); rc != GC_ERR_SUCCESS)
            fail(std::string(what) + " answered " + std::to_string(rc));
    }
}

void register_cleanup_with_atexit()
{
    expect(std::atexit(cleanup_at_exit) == 0, "atexit failed");
}

// The usual singleton of a consumer: made at its first use, its destructor runs at exit.
struct CleanupAtDestruction {
    ~CleanupAtDestruction() { cleanup_at_exit(); }
};

void register_cleanup_as_static()
{
    static CleanupAtDestruction const cleanup;
}

// The consumer registers its cleanup after GCInitLib and opens the modules down to a stream;
// then the module decodes an image or logs a line for the first time, or neither; then the
// process ends, and the cleanup must be served in full.
enum class FirstUse { none, decode, log };

struct CleanupCase {
    std::string_view name;
    void (*register_cleanup)();
    FirstUse first_use;
};

constexpr CleanupCase cleanup_cases[] = {
    {"cleanup-after-open", register_cleanup_with_atexit, FirstUse::none},
    {"cleanup-after-decode", register_cleanup_with_atexit, FirstUse::decode},
    {"cleanup-after-log", register_cleanup_with_atexit, FirstUse::log},
    {"static-cleanup-after-decode", register_cleanup_as_static, FirstUse::decode},
    {"static-cleanup-after-log", register_cleanup_as_static, FirstUse::log},
};

void cleanup_case(Library const& lib, Files const& files, CleanupCase const& how, EndingNow const& ending_now)
{
    auto* const store = new std::filesystem::path(files.root / ("cleanup-" + std::to_string(::getpid()) + ".json"));
    g_cleanup_store = store;
    auto* const opened = new Opened(lib, how.register_cleanup);
    g_opened = opened;
    auto* const features = new gentl_consumer::NodeMap(opened->interface_features());
    g_interface_features = features;
    if (how.first_use == FirstUse::decode)
        opened->remote->set_string("GeneratorSourcePath", files.image.string());
    if (how.first_use == FirstUse::log) {
        features->set_string("VirtualInterfaceConfigFilePath", files.malformed.string());
        try {
            features->execute("VirtualInterfaceLoadConfigFile");
            throw Failure{"the malformed configuration file loaded"};
        } catch (gentl_consumer::Error const&) {
        }
    }
    ending_now();
    std::exit(0); // as returning from main does
}

// The leak check at a forked child's exit sees none of the threads of the parent, nor what only
// their stacks hold: it is turned off in those children.
std::atomic<bool> g_forked_child{false};

// How long a forked child may take to end before it counts as hung: a watchdog, as for a round.
constexpr auto forked_child_watchdog = std::chrono::minutes(2);

// Forks a child that calls exit(0) at once and waits for it; what went wrong, or empty.
std::string fork_exiting_child(int i, char const* where)
{
    std::fflush(nullptr);
    pid_t const child = ::fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        // Ended with this process, should it hang and this process be killed over it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        g_forked_child.store(true);
        std::exit(0);
    }
    auto const status = wait_within(child, forked_child_watchdog);
    auto const which = "child " + std::to_string(i) + " (forked " + where + ")";
    if (!status)
        return which + " hung while ending: killed by the watchdog after 2 minutes";
    if (WIFSIGNALED(*status))
        return which + " ended by signal " + std::to_string(WTERMSIG(*status));
    if (WEXITSTATUS(*status) != 0)
        return which + " ended with status " + std::to_string(WEXITSTATUS(*status));
    return {};
}

// Frames flow and a consumer thread takes them and queues them again; the process forks
// children that each call exit at once, and then ends itself. Main forks every other child, at
// a moment of its own (mostly while the consumer thread waits inside the module), and the
// consumer thread the others right after a buffer was delivered to it, before it queues the
// buffer again: no call of the consumer's is then inside the module, and the frame thread is
// often still in the frame it delivered, holding its locks. At most 40 children, none after the
// first 6 s (a child's exit takes a tenth of a second here, more under the sanitizers and far
// more under the emulator), and none after the first that failed. A child that does not end is
// caught by a watchdog.
void forked_exit_case(Library const& lib, EndingNow const& ending_now)
{
    auto* const opened = new Opened(lib);
    g_opened = opened;
    opened->start(5);
    expect(opened->next(GENTL_INFINITE) != nullptr, "no frame");

    std::string failure; // of the first child that failed
    auto const fork_one = [&failure](int i) {
        failure = fork_exiting_child(i, i % 2 ? "on the consumer thread" : "on main");
    };
    // The child the consumer thread is to fork next, or -1.
    auto* const consumer_fork = new std::atomic<int>(-1); // the thread outlives this frame
    call_in_loop([opened, consumer_fork, fork_one] {
        auto* buffer = opened->next(GENTL_INFINITE);
        if (int const i = consumer_fork->load(); i >= 0) {
            fork_one(i);
            consumer_fork->store(-1);
        }
        if (buffer)
            (void)opened->lib->DSQueueBuffer(opened->stream, buffer);
    });
    auto const forking_ends = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    for (int i = 0; i < 40 && failure.empty() && std::chrono::steady_clock::now() < forking_ends; ++i) {
        if (i % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(i * 370 % 1000));
            fork_one(i);
            continue;
        }
        consumer_fork->store(i);
        while (consumer_fork->load() >= 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    expect(failure.empty(), failure);
    ending_now();
    std::exit(0);
}

// A consumer thread's decode is held where it begins; the process forks children that each call
// exit at once. A child has no such decode (only the forking thread goes on there): its ending
// must not wait for the parent's, which is never released while the children run.
void forked_exit_decode_held_case(Library const& lib, Files const& files, EndingNow const& ending_now)
{
    auto* const opened = new Opened(lib);
    g_opened = opened;
    hold_decodes_of(files.small_exr, Hold::until_released_here);
    std::thread decoding([opened, path = files.small_exr.string()] {
        opened->remote->set_string("GeneratorSourcePath", path);
    });
    wait_until_decode_held();
    std::string failure;
    for (int i = 0; i < 8 && failure.empty(); ++i)
        failure = fork_exiting_child(i, "while a decode was held");
    release_here();
    decoding.join();
    expect(failure.empty(), failure);
    ending_now();
    std::exit(0);
}

// The frame thread faults inside a frame; the consumer's handler ends the process there.
void fault_case(Library const& lib, Files const& files, EndingNow const& ending_now)
{
    auto* const opened = new Opened(lib);
    g_opened = opened;
    int const count = 5;
    auto const bytes = static_cast<std::size_t>(count) * opened->payload;
    int const fd = ::open(files.mapped.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    expect(fd >= 0 && ::ftruncate(fd, static_cast<off_t>(bytes)) == 0, "cannot make the buffer file");
    void* const memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    expect(memory != MAP_FAILED, "cannot map the buffer file");
    opened->start(count, static_cast<std::byte*>(memory));
    auto* const buffer = opened->next(GENTL_INFINITE);
    expect(buffer != nullptr, "no frame");
    install_handler(SIGBUS, exit_with_3);
    ending_now();
    // The next frame written into the file's pages faults.
    expect(::ftruncate(fd, 0) == 0, "cannot shrink the buffer file");
    (void)lib->DSQueueBuffer(opened->stream, buffer);
    for (;;) // until the handler ends the process, or the watchdog: no fault, or its ending hangs
        ::pause();
}

int run(std::string_view name, int rounds)
{
    ::unsetenv("QV9_VIRTCAM_INIT_FILE");
    Files const files;
    // Never deleted: the module stays loaded until each child ends, as with a consumer that
    // simply returns.
    auto const* const lib = new Library(QV9_VIRTCAM_MODULE_PATH);
    g_library = lib;
    Ending ending;
    std::function<void(int, EndingNow const&)> round;
    auto const cleanup = std::find_if(std::begin(cleanup_cases), std::end(cleanup_cases),
        [&](CleanupCase const& c) { return c.name == name; });
    if (name.starts_with("directory-"))
        round = [&](int i, EndingNow const& now) { directory_case(*lib, files, name, i, now); };
    else if (decode_files(files, name) || name == "load-calls" || name == "store-calls" || name == "log-line-held")
        round = [&](int i, EndingNow const& now) { calls_case(*lib, files, name, i, now); };
    else if (name == "exit-in-first-decode" || name == "exit-in-long-decode") {
        round = [&](int, EndingNow const& now) { held_decode_case(*lib, files, name, now); };
        // Time enough for an ending that does not wait for the decode to be over before the
        // release, also on a loaded machine; a passing round never depends on it.
        ending.release_after = std::chrono::milliseconds(500);
    } else if (cleanup != std::end(cleanup_cases))
        round = [&](int, EndingNow const& now) { cleanup_case(*lib, files, *cleanup, now); };
    else if (name == "forked-child-exit")
        round = [&](int, EndingNow const& now) { forked_exit_case(*lib, now); };
    else if (name == "forked-child-exit-decode-held")
        round = [&](int, EndingNow const& now) { forked_exit_decode_held_case(*lib, files, now); };
    else if (name == "frame-thread-fault") {
        round = [&](int, EndingNow const& now) { fault_case(*lib, files, now); };
        ending.status = 3;
    } else
        throw Failure{"unknown case"};
    return in_children(name, rounds, round, ending);
}

} // namespace

// Asked by the leak checker at exit, when the program runs under it.
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off()
{
    return g_forked_child.load() ? 1 : 0;
}

// Called by the module where each decode begins: holds the decode that g_hold names.
extern "C" __attribute__((visibility("default"), used)) void qv9_virtcam_test_decode_hook(
    char const* what, char const* detail)
{
    auto const hold = g_hold.load();
    if (hold == Hold::none || std::strcmp(what, "decode") != 0 || *g_held_path != detail)
        return;
    g_decode_held.store(true);
    g_decode_held.notify_all();
    if (hold == Hold::until_released_by_parent)
        virtcam_ending::wait_for_release();
    else
        g_released_here.wait(false);
}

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
