// A consumer that ends with modules still open: it loads the built module, opens it to a depth
// (transport layer, interface, device, stream with announced buffers, stream delivering frames)
// and ends in one of several ways, most of them without GCCloseLib. The module must tear down
// quietly: the process exits with 0, and under the sanitizers without a report.
//
// Usage: virtcam_module_teardown_test <depth> <ending>
//   depth:  tl | interface | device | stream | running
//   ending: exit             return from main, the library initialised
//           dlclose          unload the module, the library initialised, then return
//           closelib-exit    GCCloseLib with everything open, then return
//           closelib-dlclose GCCloseLib with everything open, then unload
//           parent-first     TLClose first, then the children's closes (stale handles),
//                            GCCloseLib and unload
//           reinit           GCCloseLib, GCInitLib and a new transport layer, then return
//           signal-exit      a SIGTERM handler that calls exit: the signal is sent to each thread
//                            the module started (which must block it), then to the process,
//                            whose handler then ends it on the consumer's thread
//           exit-during-calls [rounds]
//                            return from main while consumer threads are inside the module
//                            (GCGetInfo and an info query on the deepest handle in loops; at
//                            depth tl also TLOpen / TLClose and GCCloseLib / GCInitLib)
//           signal-during-calls [rounds]
//                            as above, but first a signal handler stops one of those threads
//                            where it is, possibly holding one of the module's locks, until the
//                            process ends
// The last two run each round in a forked child of its own (the parent loads the module but
// never initialises it), at a different moment of the calls; every child must exit with 0 (a hang
// is caught by the rounds' watchdog of minutes). The stopped thread is let go by an exit handler that runs after the module's teardown:
// interrupted inside the allocator, it would otherwise keep the allocator's lock from the leak
// checker, or from the C library's own teardown, for ever. (A handler that calls exit itself has
// that problem in any program, so that is not what the case does.)
//
// Each case is a CTest test of its own (a fresh process); see CMakeLists.txt.
#include "virtual_camera/module_ending_support.h"
#include "virtual_camera/module_frames_support.h"

#include "gentl_consumer/consumer.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using gentl_consumer::Library;
using namespace virtcam_ending;

enum class Depth { tl, interface, device, stream, running };

// The modules the consumer holds when it ends; members are null above the depth reached.
struct Opened {
    TL_HANDLE tl = nullptr;
    IF_HANDLE itf = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    EVENT_HANDLE new_buffer = nullptr;
};

// The loaded module; a global, so that the leak checker sees it reachable at exit.
Library* g_library = nullptr;

// Memory of the consumer's own announced buffer; it outlives the module.
std::array<std::byte, 4096> g_user_buffer;

Opened open_to(Library const& lib, Depth depth)
{
    Opened opened;
    check(lib, lib->TLOpen(&opened.tl), "TLOpen");
    if (depth == Depth::tl)
        return opened;

    auto const itf_id = first_id(lib, [&](char* t, std::size_t* s) { return lib->TLGetInterfaceID(opened.tl, 0, t, s); },
        "TLGetInterfaceID");
    check(lib, lib->TLOpenInterface(opened.tl, itf_id.c_str(), &opened.itf), "TLOpenInterface");
    if (depth == Depth::interface)
        return opened;

    auto const device_id = first_id(lib, [&](char* t, std::size_t* s) { return lib->IFGetDeviceID(opened.itf, 0, t, s); },
        "IFGetDeviceID");
    check(lib, lib->IFOpenDevice(opened.itf, device_id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &opened.device), "IFOpenDevice");
    if (depth == Depth::device)
        return opened;

    PORT_HANDLE remote_port = nullptr;
    check(lib, lib->DevGetPort(opened.device, &remote_port), "DevGetPort");
    auto const remote = gentl_consumer::open_node_map(lib, remote_port);
    // Small frames paced fast, so that the first one arrives at once.
    virtcam_module_test::use_small_mono8_frames(remote);
    remote.set_float("AcquisitionFrameRate", 1000.0);

    auto const stream_id = first_id(lib,
        [&](char* t, std::size_t* s) { return lib->DevGetDataStreamID(opened.device, 0, t, s); }, "DevGetDataStreamID");
    check(lib, lib->DevOpenDataStream(opened.device, stream_id.c_str(), &opened.stream), "DevOpenDataStream");

    INFO_DATATYPE type{};
    std::size_t payload = 0;
    std::size_t size = sizeof payload;
    check(lib, lib->DSGetInfo(opened.stream, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size), "DSGetInfo");
    expect(payload <= g_user_buffer.size(), "payload larger than the consumer's buffer");
    // Buffers of the producer's memory and one of the consumer's, all queued.
    for (int i = 0; i < 4; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        check(lib, lib->DSAllocAndAnnounceBuffer(opened.stream, payload, nullptr, &buffer), "DSAllocAndAnnounceBuffer");
        check(lib, lib->DSQueueBuffer(opened.stream, buffer), "DSQueueBuffer");
    }
    BUFFER_HANDLE user_buffer = nullptr;
    check(lib, lib->DSAnnounceBuffer(opened.stream, g_user_buffer.data(), g_user_buffer.size(), nullptr, &user_buffer),
        "DSAnnounceBuffer");
    check(lib, lib->DSQueueBuffer(opened.stream, user_buffer), "DSQueueBuffer");
    check(lib, lib->GCRegisterEvent(opened.stream, EVENT_NEW_BUFFER, &opened.new_buffer), "GCRegisterEvent");
    if (depth == Depth::stream)
        return opened;

    check(lib, lib->DSStartAcquisition(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), "DSStartAcquisition");
    remote.execute("AcquisitionStart");
    // Frames flow: one delivered, given back, and the generator keeps filling.
    EVENT_NEW_BUFFER_DATA data{};
    size = sizeof data;
    check(lib, lib->EventGetData(opened.new_buffer, &data, &size, 30000), "EventGetData");
    check(lib, lib->DSQueueBuffer(opened.stream, data.BufferHandle), "DSQueueBuffer");
    return opened;
}

// Unloads the module and checks that it is really gone, so that its teardown did run.
void unload(Library*& lib)
{
    auto const path = lib->path();
    delete lib;
    lib = nullptr;
    void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still != nullptr) {
        dlclose(still);
        throw Failure{"the module stayed loaded after dlclose"};
    }
}

// The threads of this process now.
std::vector<pid_t> thread_ids()
{
    std::vector<pid_t> ids;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return ids;
}

void write_text(char const* text)
{
    auto const n = std::strlen(text);
    [[maybe_unused]] auto const written = ::write(2, text, n);
}

pid_t g_main_tid = 0;

// The consumer's SIGTERM handler: ends the process. It must run on the consumer's own thread:
// on a thread of the module's, the module would be torn down from the thread it has to join.
extern "C" void exit_on_consumer_thread(int)
{
    if (current_tid() != g_main_tid) {
        write_text("signal-exit: the handler ran on a thread the module started\n");
        ::_exit(3);
    }
    std::exit(0);
}

std::atomic<bool> g_stopped{false};
std::atomic<bool> g_let_go{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Stops the interrupted thread until `let_stopped_thread_go` runs.
extern "C" void stop_here(int)
{
    g_stopped.store(true);
    timespec const pause{0, 1'000'000};
    while (!g_let_go.load())
        ::nanosleep(&pause, nullptr);
}

// An exit handler registered before the module is loaded: it runs after the module's teardown.
extern "C" void let_stopped_thread_go()
{
    g_let_go.store(true);
}

// Frames flow (or the module is open to a lesser depth); every thread but this one, the
// consumer's only, is the module's: they get SIGTERM first, then the process. Returns only on
// failure.
void signal_exit()
{
    g_main_tid = current_tid();
    install_handler(SIGTERM, exit_on_consumer_thread);
    for (pid_t const tid : thread_ids())
        if (tid != g_main_tid)
            send_to_thread(tid, SIGTERM);
    // A thread that does not block it would run the handler now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(::getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    throw Failure{"the process did not end on SIGTERM"};
}

// Consumer threads that call into the module in loops until the process ends.
class call_loops {
public:
    call_loops(Library const& lib, Opened const& opened, Depth depth)
    {
        add([&lib] {
            INFO_DATATYPE type{};
            std::array<char, 128> text{};
            std::size_t size = text.size();
            (void)lib->GCGetInfo(TL_INFO_VENDOR, &type, text.data(), &size);
        });
        add([&lib, opened] {
            INFO_DATATYPE type{};
            std::array<char, 512> text{};
            std::size_t size = text.size();
            if (opened.stream)
                (void)lib->DSGetInfo(opened.stream, STREAM_INFO_ID, &type, text.data(), &size);
            else if (opened.device)
                (void)lib->DevGetInfo(opened.device, DEVICE_INFO_ID, &type, text.data(), &size);
            else if (opened.itf)
                (void)lib->IFGetInfo(opened.itf, INTERFACE_INFO_ID, &type, text.data(), &size);
            else
                (void)lib->TLGetInfo(opened.tl, TL_INFO_ID, &type, text.data(), &size);
        });
        if (depth == Depth::tl) {
            add([&lib] {
                TL_HANDLE tl = nullptr;
                if (lib->TLOpen(&tl) == GC_ERR_SUCCESS)
                    (void)lib->TLClose(tl);
            });
            add([&lib] {
                (void)lib->GCCloseLib();
                (void)lib->GCInitLib();
            });
        }
        // Every loop is inside the module's calls before the caller goes on.
        while (started_.load() < count_)
            std::this_thread::yield();
    }

    // One of the looping threads, chosen by `n`.
    pid_t thread(unsigned n) const { return tids_[n % count_].load(); }

private:
    void add(std::function<void()> call)
    {
        auto& tid = tids_[count_++];
        // Detached: they are still calling when the process ends.
        std::thread([this, &tid, call = std::move(call)] {
            tid.store(current_tid());
            call();
            started_.fetch_add(1);
            for (;;)
                call();
        }).detach();
    }

    std::array<std::atomic<pid_t>, 4> tids_{};
    unsigned count_ = 0;
    std::atomic<unsigned> started_{0};
};

int run(std::string_view depth_name, std::string_view ending, int rounds)
{
    Depth depth{};
    if (depth_name == "tl")
        depth = Depth::tl;
    else if (depth_name == "interface")
        depth = Depth::interface;
    else if (depth_name == "device")
        depth = Depth::device;
    else if (depth_name == "stream")
        depth = Depth::stream;
    else if (depth_name == "running")
        depth = Depth::running;
    else
        throw Failure{"unknown depth"};

    ::unsetenv("QV9_VIRTCAM_INIT_FILE");
    // Never deleted in the endings that return: the module stays loaded until the process ends,
    // as with a consumer that simply returns.
    auto*& lib = g_library;
    std::atexit(let_stopped_thread_go);
    lib = new Library(QV9_VIRTCAM_MODULE_PATH);
    auto const init_and_open = [&] {
        check(*lib, (*lib)->GCInitLib(), "GCInitLib");
        return open_to(*lib, depth);
    };
    if (ending == "exit-during-calls" || ending == "signal-during-calls") {
        bool const by_signal = ending == "signal-during-calls";
        // Loaded once, uninitialised, by the parent (which starts no thread); each child then
        // initialises its own copy.
        return in_children(ending, rounds, [&](int round, EndingNow const&) {
            auto const opened = init_and_open();
            if (by_signal)
                install_handler(SIGUSR1, stop_here);
            // Never destroyed: its threads call until the process ends.
            auto const* loops = new call_loops(*lib, opened, depth);
            // A different moment of the calls in each round, within the first 2 ms.
            std::this_thread::sleep_for(std::chrono::microseconds(round * 397 % 2000));
            if (by_signal) {
                send_to_thread(loops->thread(static_cast<unsigned>(round)), SIGUSR1);
                // A signal that does not stop the thread leaves the round hanging here, for the
                // watchdog.
                while (!g_stopped.load())
                    std::this_thread::yield();
            }
            std::exit(0); // as returning from main does
        });
    }
    auto const opened = init_and_open();
    if (ending == "signal-exit") {
        signal_exit();
        return 1;
    }

    if (ending == "exit")
        return 0;
    if (ending == "dlclose") {
        unload(lib);
        return 0;
    }
    if (ending == "closelib-exit" || ending == "closelib-dlclose") {
        check(*lib, (*lib)->GCCloseLib(), "GCCloseLib");
        if (ending == "closelib-dlclose")
            unload(lib);
        return 0;
    }
    if (ending == "parent-first") {
        check(*lib, (*lib)->TLClose(opened.tl), "TLClose");
        // The children went with their transport layer: their handles are unknown now.
        auto const stale = [&](GC_ERROR rc, char const* what) {
            expect(rc == GC_ERR_INVALID_HANDLE, std::string(what) + " on a closed parent answered " + std::to_string(rc));
        };
        if (opened.new_buffer)
            stale((*lib)->GCUnregisterEvent(opened.stream, EVENT_NEW_BUFFER), "GCUnregisterEvent");
        if (opened.stream)
            stale((*lib)->DSClose(opened.stream), "DSClose");
        if (opened.device)
            stale((*lib)->DevClose(opened.device), "DevClose");
        if (opened.itf)
            stale((*lib)->IFClose(opened.itf), "IFClose");
        check(*lib, (*lib)->GCCloseLib(), "GCCloseLib");
        unload(lib);
        return 0;
    }
    if (ending == "reinit") {
        check(*lib, (*lib)->GCCloseLib(), "GCCloseLib");
        check(*lib, (*lib)->GCInitLib(), "GCInitLib");
        // The closed library's handles are unknown to the new one.
        INFO_DATATYPE type{};
        std::array<char, 256> text{};
        std::size_t size = text.size();
        GC_ERROR const rc = (*lib)->TLGetInfo(opened.tl, TL_INFO_VENDOR, &type, text.data(), &size);
        expect(rc == GC_ERR_INVALID_HANDLE, "TLGetInfo on a stale handle answered " + std::to_string(rc));
        TL_HANDLE fresh = nullptr;
        check(*lib, (*lib)->TLOpen(&fresh), "TLOpen after a new GCInitLib");
        return 0;
    }
    throw Failure{"unknown ending"};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <tl|interface|device|stream|running> <ending> [rounds]\n", argv[0]);
        return 2;
    }
    try {
        return run(argv[1], argv[2], argc == 4 ? std::atoi(argv[3]) : 20);
    } catch (Failure const& failure) {
        std::fprintf(stderr, "%s %s: %s\n", argv[1], argv[2], failure.what.c_str());
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s %s: %s\n", argv[1], argv[2], e.what());
    }
    return 1;
}
