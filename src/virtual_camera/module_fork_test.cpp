// A consumer that forks while it uses the module. Each row puts the parent in one state and forks
// children at random moments, each doing one of the child actions in turn. A child forked while
// the module was idle is served as the parent was; in one forked while it was busy every call
// answers -1022 at once, with the reason as the thread's last error, and exit ends the child.
// "At once" is shown by what the call would otherwise wait on, which is held for good in the
// child: the parent's threads are not there to give back their locks and uses, a decode held at
// its start by the parent stays in progress, and a refused child's last call is a wait without
// end that nothing in it can end. A call that waited would never return.
//
// No child may hang or crash, and the parent's module keeps serving the parent. A child hangs
// when its one thread waits on a lock with no time-out (nothing in it can wake it), or when it
// has not ended after the watchdog (minutes, far above any honest child on a slow machine).
// After the first hang the row ends, the other children killed.
//
// Usage: virtcam_module_fork_test <row> <children> <watchdog-s> [seed]
//   The parent has three devices on one interface; device 0 is open with its stream (small Mono8
//   frames) and an error event registered. Rows, by what else the parent does while it forks:
//     idle       nothing
//     streaming  frames flow on device 0; a consumer thread takes them and queues them again
//     waiting    a consumer thread waits in EventGetData(INFINITE) on device 0's error event
//     decoding   a consumer thread writes GeneratorSourcePath of device 2 (its stream open) in a
//                loop: each write decodes an image
//     loading    a consumer thread loads a malformed configuration file in a loop: each load
//                logs through the logging library's default logger
//     combined   all four at once
//   Child actions:
//     grab       opens device 1, grabs a frame from it and closes it
//     close-all  closes every module it inherited, then GCCloseLib
//     close-lib  GCCloseLib at once
//     exit       nothing
//   and then each child calls exit. A child of an idle parent must be served; one of a streaming,
//   waiting or combined parent (a module thread or a call is inside the whole time) refused. A
//   loop's thread may be between two calls at the fork: a child of a decoding or loading parent
//   may get either, but every call of one child the same. In the rows that decode, the second
//   half of the children are forked while the decoding thread is held inside a decode, through
//   the module's test hook, until the last of them has ended: each of them must be refused.
//
// Each row is a CTest test of its own; see CMakeLists.txt.
#include "virtual_camera/module_ending_support.h"
#include "virtual_camera/module_frames_support.h"

#include "gentl_consumer/acquisition.h"
#include "gentl_consumer/consumer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace GenTL;
using namespace virtcam_ending;
using gentl_consumer::Library;
using clock_type = std::chrono::steady_clock;

constexpr std::string_view busy_text = "The module was busy when this process was forked from its parent: use it in "
                                       "the parent, fork while it is idle, or exec a new program";

// How long a child may take before it counts as hung, and any wait for what must come (a frame)
// at most: minutes.
std::chrono::seconds g_watchdog{300};

// How many children run at once.
constexpr std::size_t parallel_children = 4;

enum class Service { served, refused, either };

struct Row {
    std::string_view name;
    bool streaming;
    bool waiting;
    bool decoding;
    bool loading;
    Service expected;
};

constexpr Row rows[] = {
    {"idle", false, false, false, false, Service::served},
    {"streaming", true, false, false, false, Service::refused},
    {"waiting", false, true, false, false, Service::refused},
    {"decoding", false, false, true, false, Service::either},
    {"loading", false, false, false, true, Service::either},
    {"combined", true, true, true, true, Service::refused},
};

enum class Action { grab, close_all, close_lib, exit };
constexpr std::array<std::pair<Action, std::string_view>, 4> actions{{
    {Action::grab, "grab"},
    {Action::close_all, "close-all"},
    {Action::close_lib, "close-lib"},
    {Action::exit, "exit"},
}};

// What a child gets from the parent.
struct Inherited {
    TL_HANDLE tl = nullptr;
    IF_HANDLE itf = nullptr;
    DEV_HANDLE device0 = nullptr;
    PORT_HANDLE remote0 = nullptr;
    DS_HANDLE stream0 = nullptr;
    EVENT_HANDLE error0 = nullptr;
    DEV_HANDLE device2 = nullptr; // with its stream, in the rows that decode
    DS_HANDLE stream2 = nullptr;
    std::string device1_id;
};

// The calls of one child: the first tells whether the module serves it, and every later one must
// answer alike: 0 when served; when refused -1022, with the reason as the last error.
class ChildCalls {
public:
    explicit ChildCalls(Library const& lib) : lib_(lib) {}

    bool refused() const { return mode_ == Service::refused; }

    void operator()(std::string const& what, std::function<GC_ERROR()> const& call)
    {
        GC_ERROR const rc = call();
        if (!mode_)
            mode_ = rc == GC_ERR_BUSY ? Service::refused : Service::served;
        if (mode_ == Service::served) {
            expect(rc == GC_ERR_SUCCESS, what + " answered " + std::to_string(rc) + " in a child that was served");
            return;
        }
        expect(rc == GC_ERR_BUSY, what + " answered " + std::to_string(rc) + " in a child whose calls were refused");
        auto const [code, text] = lib_.last_error();
        expect(code == GC_ERR_BUSY && text == busy_text,
            "after " + what + " the last error is " + std::to_string(code) + " '" + text + "'");
    }

private:
    Library const& lib_;
    std::optional<Service> mode_;
};

void grab(Library const& lib, Inherited const& inherited, ChildCalls& calls)
{
    DEV_HANDLE handle = nullptr;
    calls("IFOpenDevice", [&] {
        return lib->IFOpenDevice(inherited.itf, inherited.device1_id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &handle);
    });
    if (calls.refused())
        return;
    gentl_consumer::Device device(lib, handle);
    auto remote = gentl_consumer::open_node_map(lib, device.remote_port());
    virtcam_module_test::use_small_mono8_frames(remote);
    auto stream = device.open_data_stream(device.data_stream_ids().at(0));
    {
        gentl_consumer::Acquisition const acquisition(stream, 3);
        remote.execute("AcquisitionStart");
        expect(acquisition.wait(std::chrono::milliseconds(g_watchdog).count()).has_value(), "no frame from device 1");
        remote.execute("AcquisitionStop");
    }
    calls("DSClose", [&] { return stream.close(); });
    calls("DevClose", [&] { return device.close(); });
}

void close_all(Library const& lib, Inherited const& inherited, ChildCalls& calls)
{
    calls("GCUnregisterEvent", [&] { return lib->GCUnregisterEvent(inherited.device0, EVENT_ERROR); });
    calls("DSClose", [&] { return lib->DSClose(inherited.stream0); });
    if (inherited.stream2)
        calls("DSClose", [&] { return lib->DSClose(inherited.stream2); });
    calls("DevClose", [&] { return lib->DevClose(inherited.device0); });
    if (inherited.device2)
        calls("DevClose", [&] { return lib->DevClose(inherited.device2); });
    calls("IFClose", [&] { return lib->IFClose(inherited.itf); });
    calls("TLClose", [&] { return lib->TLClose(inherited.tl); });
    calls("GCCloseLib", [&] { return lib->GCCloseLib(); });
}

// Once refused, one call of each kind must be refused too; the last, a wait for an event nothing
// in the child can signal, would never return unless refused.
void refused_everywhere(Library const& lib, Inherited const& inherited, ChildCalls& calls)
{
    INFO_DATATYPE type{};
    std::array<char, 256> text{};
    std::size_t size = text.size();
    std::uint32_t count = 0;
    calls("GCInitLib", [&] { return lib->GCInitLib(); });
    calls("GCGetInfo", [&] { return lib->GCGetInfo(TL_INFO_ID, &type, text.data(), &size); });
    calls("TLGetNumInterfaces", [&] { return lib->TLGetNumInterfaces(inherited.tl, &count); });
    calls("IFGetNumDevices", [&] { return lib->IFGetNumDevices(inherited.itf, &count); });
    calls("DevGetNumDataStreams", [&] { return lib->DevGetNumDataStreams(inherited.device0, &count); });
    calls("DSGetInfo", [&] { return lib->DSGetInfo(inherited.stream0, STREAM_INFO_NUM_DELIVERED, &type, text.data(), &size); });
    calls("GCReadPort", [&] { return lib->GCReadPort(inherited.remote0, 0, text.data(), &size); });
    calls("EventGetData", [&] { return lib->EventGetData(inherited.error0, text.data(), &size, GENTL_INFINITE); });
}

// The leak check at a forked child's exit sees none of the threads of the parent, nor what only
// their stacks hold: it is turned off in the children of a parent that has threads.
std::atomic<bool> g_parent_had_threads{false};
std::atomic<bool> g_in_child{false};

// Runs `action` in the forked child and ends it: 0 when served (or when it made no call), 10
// when refused, 1 after a failure.
[[noreturn]] void child(Library const& lib, Inherited const& inherited, Action action)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL); // should the parent be killed over a hang
    g_in_child.store(true);
    ChildCalls calls(lib);
    try {
        switch (action) {
        case Action::grab:
            grab(lib, inherited, calls);
            break;
        case Action::close_all:
            close_all(lib, inherited, calls);
            break;
        case Action::close_lib:
            calls("GCCloseLib", [&] { return lib->GCCloseLib(); });
            break;
        case Action::exit:
            break;
        }
        if (calls.refused())
            refused_everywhere(lib, inherited, calls);
    } catch (Failure const& failure) {
        std::fprintf(stderr, "child %d: %s\n", int(::getpid()), failure.what.c_str());
        ::_exit(1);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "child %d: %s\n", int(::getpid()), e.what());
        ::_exit(1);
    }
    std::exit(calls.refused() ? 10 : 0);
}

// Each thread of `pid` as its state and where it sleeps in the kernel: a hang sleeps, a child
// that is only slow on a loaded machine runs.
std::string thread_states(pid_t pid)
{
    std::string states;
    std::error_code error;
    auto const tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    for (auto const& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string stat;
        std::string wchan;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        std::getline(std::ifstream(task.path() / "wchan"), wchan);
        auto const name_end = stat.rfind(')');
        if (name_end != std::string::npos && name_end + 2 < stat.size())
            states += std::string(1, stat[name_end + 2]) + (wchan.empty() || wchan == "0" ? "" : " in " + wchan) + "; ";
    }
    return states;
}

// The code of the address or undefined-behaviour sanitizer's runtime in `pid`, [begin, end).
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> sanitizer_runtime(pid_t pid)
{
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> runtime;
    std::ifstream maps(std::filesystem::path("/proc") / std::to_string(pid) / "maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(" r-xp ") == std::string::npos ||
            (line.find("/libasan.so") == std::string::npos && line.find("/libubsan.so") == std::string::npos))
            continue;
        auto const dash = line.find('-');
        runtime.emplace_back(std::stoull(line.substr(0, dash), nullptr, 16), std::stoull(line.substr(dash + 1), nullptr, 16));
    }
    return runtime;
}

// A thread's system call while it is blocked in one: its number, arguments and program counter.
struct Blocked {
    long number = 0;
    std::array<std::uintptr_t, 6> arguments{};
    std::uintptr_t pc = 0;
};

// "<number> <six arguments> <stack pointer> <program counter>", or "running".
std::optional<Blocked> blocked_call(std::filesystem::path const& task)
{
    std::ifstream in(task / "syscall");
    std::string number;
    if (!(in >> number) || number == "running" || number.empty() || number[0] == '-')
        return std::nullopt;
    Blocked blocked;
    blocked.number = std::stol(number);
    std::array<std::string, 8> fields;
    for (auto& field : fields)
        if (!(in >> field))
            return std::nullopt;
    for (std::size_t i = 0; i < blocked.arguments.size(); ++i)
        blocked.arguments[i] = std::stoull(fields[i], nullptr, 16);
    blocked.pc = std::stoull(fields[7], nullptr, 16);
    return blocked;
}

bool in_any(std::vector<std::pair<std::uintptr_t, std::uintptr_t>> const& code, std::uintptr_t pc)
{
    return std::any_of(code.begin(), code.end(), [&](auto const& range) { return pc >= range.first && pc < range.second; });
}

// Whether every thread of `pid` is blocked inside a sanitizer's runtime (its program counter in
// that library). The address sanitizer's allocator here keeps no lock across a fork: a child that
// allocates may wait for ever for a lock that another thread of the parent held at the fork.
// That is no fault of the module's (whose own locks are taken through the C library), and such
// a child is not counted as a hang.
bool blocked_in_sanitizer_runtime(pid_t pid)
{
    auto const runtime = sanitizer_runtime(pid);
    if (runtime.empty())
        return false;
    std::error_code error;
    bool any = false;
    for (auto const& task : std::filesystem::directory_iterator(std::filesystem::path("/proc") / std::to_string(pid) / "task", error)) {
        auto const blocked = blocked_call(task.path());
        if (!blocked || !in_any(runtime, blocked->pc))
            return false;
        any = true;
    }
    return any;
}

// Whether `pid` waits for good: it has one thread, and that thread waits on a lock (a futex) with
// no time-out. No other thread of its own is there to wake it, and its locks are its own memory,
// so that wait never ends: a hang, whatever the machine's load. Under the emulator the child has
// threads of the emulator's own, and only the watchdog judges.
bool waits_for_good(pid_t pid)
{
    auto const tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    std::error_code error;
    std::vector<std::filesystem::path> threads;
    for (auto const& task : std::filesystem::directory_iterator(tasks, error))
        threads.push_back(task.path());
    if (error || threads.size() != 1)
        return false;
    auto const blocked = blocked_call(threads[0]);
    if (!blocked || blocked->number != SYS_futex)
        return false;
    int const command = static_cast<int>(blocked->arguments[1]) & FUTEX_CMD_MASK;
    bool const waits = command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET || command == FUTEX_LOCK_PI;
    return waits && blocked->arguments[3] == 0;
}

struct Running {
    pid_t pid;
    int index;
    Action action;
    Service expected;
    clock_type::time_point forked;
};

// Reaps the children, checks how each ended and counts the answers per action. After the first
// hang it forks no more, and kills the children still running.
class Children {
public:
    Children(Row const& row, std::chrono::seconds watchdog) : row_(row), watchdog_(watchdog) {}
    ~Children() { kill_all(); }
    Children(Children const&) = delete;
    Children& operator=(Children const&) = delete;

    void fork_one(int index, Library const& lib, Inherited const& inherited, Service expected)
    {
        while (!stopped_ && running_.size() >= parallel_children)
            reap_once();
        if (stopped_)
            return;
        Action const action = actions[static_cast<std::size_t>(index) % actions.size()].first;
        // Not fflush(nullptr): a parent's thread may be inside a line of the logging library's,
        // holding the standard output's lock.
        std::fflush(stderr);
        pid_t const pid = ::fork();
        expect(pid >= 0, "fork failed");
        if (pid == 0)
            child(lib, inherited, action);
        running_.push_back({pid, index, action, expected, clock_type::now()});
    }

    void reap_all()
    {
        while (!running_.empty())
            reap_once();
    }

    std::vector<std::string> const& failures() const { return failures_; }

    void report(unsigned seed) const
    {
        std::fprintf(stderr, "%.*s (seed %u):", int(row_.name.size()), row_.name.data(), seed);
        for (auto const& [action, name] : actions) {
            if (action == Action::exit)
                continue;
            auto const it = answers_.find(action);
            auto const [served, refused] = it == answers_.end() ? std::pair{0, 0} : it->second;
            std::fprintf(stderr, " %.*s %d served, %d refused;", int(name.size()), name.data(), served, refused);
        }
        std::fprintf(stderr, " exit %d ended; the longest child took %lld ms\n", exits_,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest_).count()));
    }

private:
    void reap_once()
    {
        for (auto it = running_.begin(); it != running_.end();) {
            int status = 0;
            pid_t const done = ::waitpid(it->pid, &status, WNOHANG);
            auto const now = clock_type::now();
            if (done != 0) {
                longest_ = std::max(longest_, now - it->forked);
                judge(*it, status);
                it = running_.erase(it);
                continue;
            }
            bool const for_good = waits_for_good(it->pid);
            if (!for_good && now - it->forked < watchdog_) {
                ++it;
                continue;
            }
            auto const where = thread_states(it->pid);
            bool const in_runtime = blocked_in_sanitizer_runtime(it->pid);
            ::kill(it->pid, SIGKILL);
            rusage used{};
            ::wait4(it->pid, &status, 0, &used);
            auto const cpu_ms = (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000 +
                (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000;
            auto const after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - it->forked).count();
            Running const child = *it;
            it = running_.erase(it);
            if (in_runtime) {
                std::fprintf(stderr, "child %d blocked in the sanitizer's runtime: not counted\n", child.index);
                continue;
            }
            fail(child, std::string(for_good ? "hung: its one thread waits on a lock with no time-out" : "hung: not ended") +
                " after " + std::to_string(after_ms) + " ms, " + std::to_string(cpu_ms) +
                " ms of them on a processor; its threads: " + where);
            stopped_ = true;
            kill_all();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void kill_all()
    {
        for (auto const& child : running_) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, nullptr, 0);
        }
        running_.clear();
    }

    void judge(Running const& child, int status)
    {
        if (WIFSIGNALED(status))
            return fail(child, "ended by signal " + std::to_string(WTERMSIG(status)));
        int const code = WEXITSTATUS(status);
        if (code != 0 && code != 10)
            return fail(child, "ended with status " + std::to_string(code));
        if (child.action == Action::exit) {
            ++exits_;
            return;
        }
        bool const refused = code == 10;
        if (child.expected == Service::served && refused)
            return fail(child, "refused, though the parent was idle");
        if (child.expected == Service::refused && !refused)
            return fail(child, "served, though the parent was busy");
        auto& [served, refusals] = answers_[child.action];
        ++(refused ? refusals : served);
    }

    void fail(Running const& child, std::string const& what)
    {
        auto const name = actions[static_cast<std::size_t>(child.index) % actions.size()].second;
        failures_.push_back("child " + std::to_string(child.index) + " (" + std::string(name) + "): " + what);
    }

    Row const& row_;
    std::chrono::seconds watchdog_;
    std::vector<Running> running_;
    bool stopped_ = false;
    std::vector<std::string> failures_;
    std::map<Action, std::pair<int, int>> answers_; // served, refused
    int exits_ = 0;
    clock_type::duration longest_{};
};

// The image the decoding thread writes and the malformed configuration file the loading thread
// loads, in a folder of this process's own.
struct Files {
    Files()
    {
        std::filesystem::create_directories(root);
        std::ofstream out(image, std::ios::binary);
        int const width = 640;
        int const height = 480;
        out << "P5\n" << width << ' ' << height << "\n255\n";
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                out.put(static_cast<char>(x + 3 * y));
        std::ofstream(malformed) << "{ \"Devices\": [ {";
    }
    ~Files() { std::filesystem::remove_all(root); }
    Files(Files const&) = delete;
    Files& operator=(Files const&) = delete;

    std::filesystem::path const root =
        std::filesystem::temp_directory_path() / ("qv9_module_fork_" + std::to_string(::getpid()));
    std::filesystem::path const image = root / "image.pgm";
    std::filesystem::path const malformed = root / "malformed.json";
};

// Holds the parent's decodes where they begin while `hold` is set, through the module's test
// hook: a child forked while one is held has a decode in progress at its fork, for good.
struct DecodeHold {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    int held = 0; // decodes held now
};
// Never destroyed: a child's exit would wait for ever in the condition's destructor for the
// parent's thread that waits on it at the fork.
DecodeHold& g_decode_hold = *new DecodeHold;

// Lets the held decodes go on, and the later ones pass.
void release_decodes()
{
    {
        std::scoped_lock lock(g_decode_hold.mutex);
        g_decode_hold.hold = false;
    }
    g_decode_hold.changed.notify_all();
}

// Releases them at the end of its scope too, should the row end early.
struct ReleaseDecodes {
    ReleaseDecodes() = default;
    ReleaseDecodes(ReleaseDecodes const&) = delete;
    ReleaseDecodes& operator=(ReleaseDecodes const&) = delete;
    ~ReleaseDecodes() { release_decodes(); }
};

// The parent's consumer threads; a failure on one is kept for the end of the row. `wake` ends
// the waits that only a call of another thread ends.
class Threads {
public:
    explicit Threads(std::function<void()> wake) : wake_(std::move(wake)) {}
    ~Threads() { stop(); }
    Threads(Threads const&) = delete;
    Threads& operator=(Threads const&) = delete;

    template <class Body>
    void start(Body body)
    {
        threads_.emplace_back([this, body] {
            try {
                body(stopping_);
            } catch (std::exception const& e) {
                std::scoped_lock lock(mutex_);
                failures_.emplace_back(e.what());
            } catch (Failure const& failure) {
                std::scoped_lock lock(mutex_);
                failures_.push_back(failure.what);
            }
        });
        g_parent_had_threads.store(true);
    }

    void stop()
    {
        if (stopping_.exchange(true))
            return;
        wake_();
        for (auto& thread : threads_)
            if (thread.joinable())
                thread.join();
    }

    std::vector<std::string> failures() const
    {
        std::scoped_lock lock(mutex_);
        return failures_;
    }

private:
    std::function<void()> wake_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
    mutable std::mutex mutex_;
    std::vector<std::string> failures_;
};

// Returns once the thread that stores its id in `tid` sleeps in the kernel: from the moment it
// stores it, it runs to its call without a pause, so it then sleeps inside the call.
void wait_until_asleep(std::atomic<pid_t> const& tid)
{
    for (;;) {
        if (pid_t const id = tid.load()) {
            // "<tid> (<name>) <state> ...", and the name may hold anything.
            std::string stat;
            std::getline(std::ifstream("/proc/self/task/" + std::to_string(id) + "/stat"), stat);
            auto const name_end = stat.rfind(')');
            if (name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S')
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void add_devices(Library const& lib, int count)
{
    auto* const handle = dlopen(lib.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto* const add = reinterpret_cast<void (*)(int, char const*)>(dlsym(handle, "DoAddDevices"));
    expect(add != nullptr, "DoAddDevices not exported");
    add(count, "Virtual Camera");
    dlclose(handle);
}

int run(Row const& row, int children, unsigned seed)
{
    ::unsetenv("QV9_VIRTCAM_INIT_FILE");
    Files const files;
    Library const lib(QV9_VIRTCAM_MODULE_PATH);
    add_devices(lib, 2); // to the one the built-in list has
    gentl_consumer::LibraryInit const init(lib);
    gentl_consumer::TransportLayer const tl(lib);
    auto const itf = tl.open_interface(tl.interface_ids().at(0));
    auto const ids = itf.device_ids();
    expect(ids.size() == 3, "the interface has " + std::to_string(ids.size()) + " devices, not 3");
    auto const device0 = itf.open_device(ids[0]);
    auto remote0 = gentl_consumer::open_node_map(lib, device0.remote_port());
    virtcam_module_test::use_small_mono8_frames(remote0);
    remote0.set_float("AcquisitionFrameRate", 500.0);
    auto const stream0 = device0.open_data_stream(device0.data_stream_ids().at(0));
    gentl_consumer::Event const error0(lib, device0.handle(), EVENT_ERROR);
    Inherited inherited{tl.handle(), itf.handle(), device0.handle(), device0.remote_port(), stream0.handle(),
        error0.handle(), nullptr, nullptr, ids[1]};

    std::optional<gentl_consumer::Device> device2;
    std::optional<gentl_consumer::DataStream> stream2;
    std::optional<gentl_consumer::NodeMap> remote2;
    if (row.decoding) {
        device2.emplace(itf.open_device(ids[2]));
        stream2.emplace(device2->open_data_stream(device2->data_stream_ids().at(0)));
        remote2.emplace(gentl_consumer::open_node_map(lib, device2->remote_port()));
        inherited.device2 = device2->handle();
        inherited.stream2 = stream2->handle();
    }
    auto const itf_features = gentl_consumer::open_node_map(lib, itf.port());
    itf_features.set_string("VirtualInterfaceConfigFilePath", files.malformed.string());
    std::optional<gentl_consumer::Acquisition> acquisition;
    if (row.streaming) {
        acquisition.emplace(stream0, 4);
        remote0.execute("AcquisitionStart");
    }

    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> decodes{0};
    std::atomic<std::uint64_t> loads{0};
    std::atomic<pid_t> waiter{0};
    std::atomic<GC_ERROR> waited{GC_ERR_SUCCESS};
    auto const pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(300)); };
    Threads threads([&] {
        if (row.waiting)
            (void)error0.kill();
    });
    ReleaseDecodes const release_at_end; // before the threads are joined
    if (row.streaming)
        threads.start([&](std::atomic<bool> const& stopping) {
            while (!stopping.load())
                if (auto const buffer = acquisition->wait(100)) {
                    ++frames;
                    acquisition->queue(*buffer);
                }
        });
    if (row.waiting)
        threads.start([&](std::atomic<bool> const&) {
            std::array<char, 1024> data{};
            std::size_t size = data.size();
            waiter.store(current_tid());
            waited.store(error0.get_data(data.data(), &size, GENTL_INFINITE));
        });
    if (row.decoding)
        threads.start([&](std::atomic<bool> const& stopping) {
            for (; !stopping.load(); pause()) {
                remote2->set_string("GeneratorSourcePath", files.image.string());
                ++decodes;
            }
        });
    if (row.loading)
        threads.start([&](std::atomic<bool> const& stopping) {
            for (; !stopping.load(); pause()) {
                try {
                    itf_features.execute("VirtualInterfaceLoadConfigFile");
                    throw Failure{"the malformed configuration file loaded"};
                } catch (gentl_consumer::Error const&) {
                    ++loads;
                }
            }
        });
    auto const started = clock_type::now();
    while (row.streaming && frames.load() == 0 && clock_type::now() - started < g_watchdog)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    expect(!row.streaming || frames.load() > 0, "no frame from device 0");
    if (row.waiting)
        wait_until_asleep(waiter);
    // Into the decodes and the loads.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    Children forked(row, g_watchdog);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment_us(0, 3000);
    int const free_children = row.decoding ? children / 2 : children;
    for (int i = 0; i < free_children; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
        forked.fork_one(i, lib, inherited, row.expected);
    }
    std::vector<std::string> failures;
    if (free_children < children) {
        // The rest forked while the decoding thread is held inside a decode: it holds the device's
        // feature call and the codecs' use, which no call of the children may wait for.
        std::unique_lock lock(g_decode_hold.mutex);
        g_decode_hold.hold = true;
        if (g_decode_hold.changed.wait_for(lock, g_watchdog, [] { return g_decode_hold.held > 0; })) {
            lock.unlock();
            for (int i = free_children; i < children; ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
                forked.fork_one(i, lib, inherited, Service::refused);
            }
        } else {
            failures.push_back("no decode reached the test hook");
        }
    }
    forked.reap_all();
    forked.report(seed);
    failures.insert(failures.end(), forked.failures().begin(), forked.failures().end());

    release_decodes();
    if (row.streaming) {
        auto const before = frames.load();
        auto const deadline = clock_type::now() + g_watchdog;
        while (frames.load() < before + 10 && clock_type::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (frames.load() < before + 10)
            failures.push_back("the parent's stream stopped delivering: " + std::to_string(frames.load() - before) +
                " frames in " + std::to_string(g_watchdog.count()) + " s after the children");
    }
    threads.stop();
    for (auto const& failure : threads.failures())
        failures.push_back("the parent's thread: " + failure);
    if (row.waiting && waited.load() != GC_ERR_ABORT)
        failures.push_back("the parent's wait ended with " + std::to_string(waited.load()) + ", not by EventKill");
    if (row.decoding && decodes.load() == 0)
        failures.push_back("the parent's thread decoded nothing");
    if (row.loading && loads.load() == 0)
        failures.push_back("the parent's thread loaded nothing");
    if (row.streaming) {
        remote0.execute("AcquisitionStop");
        acquisition.reset();
    }
    for (auto const& failure : failures)
        std::fprintf(stderr, "%.*s: %s\n", int(row.name.size()), row.name.data(), failure.c_str());
    return failures.empty() ? 0 : 1;
}

} // namespace

// Called by the module at the start of each decode, and of each step of the codecs' preparation.
extern "C" __attribute__((visibility("default"), used)) void qv9_virtcam_test_decode_hook(char const* what, char const*)
{
    if (g_in_child.load() || std::string_view(what) != "decode")
        return;
    std::unique_lock lock(g_decode_hold.mutex);
    if (!g_decode_hold.hold)
        return;
    ++g_decode_hold.held;
    g_decode_hold.changed.notify_all();
    g_decode_hold.changed.wait(lock, [] { return !g_decode_hold.hold; });
    --g_decode_hold.held;
}

// Asked by the leak checker at exit, when the program runs under it.
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off()
{
    return g_in_child.load() && g_parent_had_threads.load() ? 1 : 0;
}

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <row> <children> <watchdog-s> [seed]\n", argv[0]);
        return 2;
    }
    std::string_view const name = argv[1];
    auto const row = std::find_if(std::begin(rows), std::end(rows), [&](Row const& r) { return r.name == name; });
    if (row == std::end(rows)) {
        std::fprintf(stderr, "unknown row %s\n", argv[1]);
        return 2;
    }
    unsigned const seed = argc == 5 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : std::random_device{}();
    // The module's lines through the logging library's default logger go to the standard output:
    // a loading thread writes thousands.
    int const null = ::open("/dev/null", O_WRONLY);
    if (null >= 0)
        ::dup2(null, STDOUT_FILENO);
    try {
        g_watchdog = std::chrono::seconds(std::atoi(argv[3]));
        return run(*row, std::atoi(argv[2]), seed);
    } catch (Failure const& failure) {
        std::fprintf(stderr, "%s: %s\n", argv[1], failure.what.c_str());
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    }
    return 1;
}
