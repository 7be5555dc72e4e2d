// A consumer that ends the process while the module's code still runs: the directory source's
// thread decodes images, a call of the consumer's decodes an image or loads or stores the
// configuration (and logs), or a fault on the module's frame thread ends the process in the
// consumer's handler. Other libraries' statics that the module uses (the image codecs, the
// logging library's registry) are made lazily, after the module's own, so exit destroys them
// first. The process must end with the status the consumer gave, within the time limit, without
// a crash and, under the sanitizers, without a report.
//
// Usage: virtcam_module_exit_test <case> <rounds> <limit-ms> [<large-exr>]
//        virtcam_module_exit_test write-large-exr <large-exr>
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
//   store-calls            a thread executes VirtualInterfaceStoreConfigFile in a loop while the
//                          list holds a text that is not UTF-8; each store logs
//   frame-thread-fault     the stream's buffers map a file that then shrinks: the frame thread
//                          faults (SIGBUS) inside a frame, and the consumer's handler calls
//                          exit(3) there
//   exit-in-first-decode   a thread writes GeneratorSourcePath with the large OpenEXR image
//                          <large-exr>, the process's first decode; main ends the process 0.1 to
//                          0.4 s into it
//   exit-in-long-decode    as above, but a small OpenEXR image was decoded before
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
//                          the limit, with the module's threads and locks left in the parent
// Each round is a forked child (the parent loads the module once, never initialised); the limit
// counts from the moment the child starts to end the process. The image files are written in
// another forked child, which alone uses the codecs of this process.
//
// write-large-exr writes the large OpenEXR image of the two cases above to <large-exr>, in a
// process of its own: encoding it takes seconds, so that one file serves both cases and every
// round (CTest runs it once, as their fixture), and the process that decodes it never encoded.
//
// Each case is a CTest test of its own; see CMakeLists.txt.
#include "virtual_camera/module_ending_support.h"
#include "virtual_camera/module_frames_support.h"

#include "gentl_consumer/consumer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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

// Waits for `child` to end, at most `limit`; kills it after that. The status, or none when the
// child had to be killed.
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

// The size of the large OpenEXR image (a multiple of 64 x 48; a 72 MB file): it takes about
// 1.7 s to decode on the development machine (2.2 s under the sanitizers), well past the moments
// at which the rounds end the process (0.1 to 0.4 s into it) and past those and a second more.
cv::Size const large_exr_size{8192, 6144};

// The files of the cases, in a folder of this process's own (the large OpenEXR image is not
// among them: write-large-exr writes it once, for every process that decodes it).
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

// Frames from the directory flow, a consumer thread takes them; then the process ends.
void directory_case(Library const& lib, Files const& files, std::string_view name, int round, EndingNow const& ending_now)
{
    auto* const opened = new Opened(lib); // the process ends with it open
    g_opened = opened;
    opened->remote->set_string("GeneratorSourcePath", files.images.string());
    opened->start(5);
    expect(opened->next(30000) != nullptr, "no frame from the directory");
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
        std::this_thread::sleep_for(std::chrono::seconds(15));
        throw Failure{"exit on the consumer's thread did not end the process"};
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
        bool const load = name == "load-calls";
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
    ending_now();
    std::exit(0);
}

// A consumer thread decodes the large image, once; the process ends while it does, at a
// different moment in each round.
void long_decode_case(Library const& lib, Files const& files, std::filesystem::path const& large_exr,
    std::string_view name, int round, EndingNow const& ending_now)
{
    auto* const opened = new Opened(lib);
    g_opened = opened;
    if (name == "exit-in-long-decode")
        opened->remote->set_string("GeneratorSourcePath", files.small_exr.string());
    auto* const decoded = new std::atomic<bool>(false); // the thread outlives this frame
    std::thread([opened, decoded, path = large_exr.string()] {
        try {
            opened->remote->set_string("GeneratorSourcePath", path);
        } catch (gentl_consumer::Error const&) {
            // Refused once the process is ending.
        }
        decoded->store(true);
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + round * 70 % 301));
    // Else the image is too small for this machine to end the process inside its decode.
    expect(!decoded->load(), "the large image was decoded before the process ended");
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

// Frames flow and a consumer thread takes them and queues them again; the process forks
// children that each call exit at once, and then ends itself. Main forks every other child, at
// a moment of its own (mostly while the consumer thread waits inside the module), and the
// consumer thread the others right after a buffer was delivered to it, before it queues the
// buffer again: no call of the consumer's is then inside the module, and the frame thread is
// often still in the frame it delivered, holding its locks. At most 40 children, none after the
// first 6 s (a child's exit takes a tenth of a second here, more under the sanitizers and far
// more under the emulator), and none after the first that failed.
void forked_exit_case(Library const& lib, std::chrono::milliseconds limit, EndingNow const& ending_now)
{
    auto* const opened = new Opened(lib);
    g_opened = opened;
    opened->start(5);
    expect(opened->next(30000) != nullptr, "no frame");

    std::string failure; // of the first child that failed
    auto const fork_one = [&failure, limit](int i) {
        std::fflush(nullptr);
        pid_t const child = ::fork();
        if (child < 0) {
            failure = "fork failed";
            return;
        }
        if (child == 0) {
            // Ended with this process, should it hang and this process be killed over it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            g_forked_child.store(true);
            std::exit(0);
        }
        auto const status = wait_within(child, limit);
        auto const which =
            "child " + std::to_string(i) + (i % 2 ? " (forked on the consumer thread)" : " (forked on main)");
        if (!status)
            failure = which + " hung while ending";
        else if (WIFSIGNALED(*status))
            failure = which + " ended by signal " + std::to_string(WTERMSIG(*status));
        else if (WEXITSTATUS(*status) != 0)
            failure = which + " ended with status " + std::to_string(WEXITSTATUS(*status));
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
    auto* const buffer = opened->next(30000);
    expect(buffer != nullptr, "no frame");
    install_handler(SIGBUS, exit_with_3);
    ending_now();
    // The next frame written into the file's pages faults.
    expect(::ftruncate(fd, 0) == 0, "cannot shrink the buffer file");
    (void)lib->DSQueueBuffer(opened->stream, buffer);
    std::this_thread::sleep_for(std::chrono::seconds(15));
    throw Failure{"the process did not end: no fault, or its ending hangs"};
}

// Writes the large OpenEXR image to `path`: first to a file of its own beside it, then renamed,
// so that a write that was cut short leaves no image that is one in part only.
int write_large_exr(std::filesystem::path const& path)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    // The codecs pick the format by the name's extension.
    auto partial = path;
    partial.replace_filename(
        path.stem().string() + ".partial-" + std::to_string(::getpid()) + path.extension().string());
    write_exr(partial, large_exr_size);
    std::filesystem::rename(partial, path);
    return 0;
}

// `large_exr`: the large OpenEXR image for the two cases that decode it, else empty.
int run(std::string_view name, int rounds, std::chrono::milliseconds limit, std::filesystem::path const& large_exr)
{
    ::unsetenv("QV9_VIRTCAM_INIT_FILE");
    bool const long_decode = name == "exit-in-first-decode" || name == "exit-in-long-decode";
    expect(long_decode == !large_exr.empty(),
        long_decode ? "the large OpenEXR image is not given" : "only the cases of the large decode take an image");
    // The image is never written here: this process's codecs stay unused, for the module.
    std::error_code error;
    expect(!long_decode || std::filesystem::is_regular_file(large_exr, error),
        large_exr.string() + " is missing: write it first with write-large-exr (CTest's fixture does)");
    Files const files;
    // Never deleted: the module stays loaded until each child ends, as with a consumer that
    // simply returns.
    auto const* const lib = new Library(QV9_VIRTCAM_MODULE_PATH);
    g_library = lib;
    Ending ending{0, limit};
    std::function<void(int, EndingNow const&)> round;
    auto const cleanup = std::find_if(std::begin(cleanup_cases), std::end(cleanup_cases),
        [&](CleanupCase const& c) { return c.name == name; });
    if (name.starts_with("directory-"))
        round = [&](int i, EndingNow const& now) { directory_case(*lib, files, name, i, now); };
    else if (decode_files(files, name) || name == "load-calls" || name == "store-calls")
        round = [&](int i, EndingNow const& now) { calls_case(*lib, files, name, i, now); };
    else if (long_decode) {
        round = [&](int i, EndingNow const& now) { long_decode_case(*lib, files, large_exr, name, i, now); };
        ending.round += limit;
    } else if (cleanup != std::end(cleanup_cases))
        round = [&](int, EndingNow const& now) { cleanup_case(*lib, files, *cleanup, now); };
    else if (name == "forked-child-exit") {
        round = [&](int, EndingNow const& now) { forked_exit_case(*lib, limit, now); };
        ending.round += 2 * limit; // the last child forked may take the limit, and so may the ending
    } else if (name == "frame-thread-fault") {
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

int main(int argc, char** argv)
{
    bool const write_large = argc == 3 && std::string_view(argv[1]) == "write-large-exr";
    if (!write_large && argc != 4 && argc != 5) {
        std::fprintf(stderr,
            "usage: %s <case> <rounds> <limit-ms> [<large-exr>]\n"
            "       %s write-large-exr <large-exr>\n",
            argv[0], argv[0]);
        return 2;
    }
    try {
        if (write_large)
            return write_large_exr(argv[2]);
        return run(argv[1], std::atoi(argv[2]), std::chrono::milliseconds(std::atoi(argv[3])),
            argc == 5 ? std::filesystem::path(argv[4]) : std::filesystem::path());
    } catch (Failure const& failure) {
        std::fprintf(stderr, "%s: %s\n", argv[1], failure.what.c_str());
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    }
    return 1;
}
