#pragma once

// Helpers of the consumer programs that end the process while the module is open: checks that
// throw a Failure, single-thread signals, the module opened down to a stream, and rounds run each
// in a forked child under a watchdog.

#include "virtual_camera/module_frames_support.h"

#include "gentl_consumer/consumer.h"
#include "gentl_consumer/node_map.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace virtcam_ending {

struct Failure {
    std::string what;
};

inline void check(gentl_consumer::Library const& lib, GenTL::GC_ERROR rc, char const* what)
{
    if (rc != GenTL::GC_ERR_SUCCESS)
        throw Failure{std::string(what) + " failed with " + std::to_string(rc) + ": " + lib.last_error().second};
}

inline void expect(bool condition, std::string const& what)
{
    if (!condition)
        throw Failure{what};
}

inline pid_t current_tid()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

inline void send_to_thread(pid_t tid, int signal)
{
    ::syscall(SYS_tgkill, ::getpid(), tid, signal);
}

inline void install_handler(int signal, void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// A text answer of an ID query (TLGetInterfaceID, IFGetDeviceID, DevGetDataStreamID) at index 0.
template <class Query>
std::string first_id(gentl_consumer::Library const& lib, Query&& query, char const* what)
{
    std::array<char, 512> text{};
    std::size_t size = text.size();
    check(lib, query(text.data(), &size), what);
    return text.data();
}

// The module initialised and opened down to a stream of small Mono8 frames; `after_init` runs
// right after GCInitLib.
struct Opened {
    explicit Opened(gentl_consumer::Library const& lib, void (*after_init)() = nullptr) : lib(lib)
    {
        check(lib, lib->GCInitLib(), "GCInitLib");
        if (after_init)
            after_init();
        check(lib, lib->TLOpen(&tl), "TLOpen");
        auto const itf_id = first_id(lib, [&](char* t, std::size_t* s) { return lib->TLGetInterfaceID(tl, 0, t, s); },
            "TLGetInterfaceID");
        check(lib, lib->TLOpenInterface(tl, itf_id.c_str(), &itf), "TLOpenInterface");
        auto const device_id = first_id(lib, [&](char* t, std::size_t* s) { return lib->IFGetDeviceID(itf, 0, t, s); },
            "IFGetDeviceID");
        check(lib, lib->IFOpenDevice(itf, device_id.c_str(), GenTL::DEVICE_ACCESS_EXCLUSIVE, &device), "IFOpenDevice");
        GenTL::PORT_HANDLE port = nullptr;
        check(lib, lib->DevGetPort(device, &port), "DevGetPort");
        remote.emplace(gentl_consumer::open_node_map(lib, port));
        virtcam_module_test::use_small_mono8_frames(*remote);
        remote->set_float("AcquisitionFrameRate", 1000.0);
        auto const stream_id = first_id(lib, [&](char* t, std::size_t* s) { return lib->DevGetDataStreamID(device, 0, t, s); },
            "DevGetDataStreamID");
        check(lib, lib->DevOpenDataStream(device, stream_id.c_str(), &stream), "DevOpenDataStream");
        GenTL::INFO_DATATYPE type{};
        std::size_t size = sizeof payload;
        check(lib, lib->DSGetInfo(stream, GenTL::STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size), "DSGetInfo");
    }

    gentl_consumer::NodeMap interface_features() const { return gentl_consumer::open_node_map(lib, itf); }

    // Announces `count` buffers (the producer's memory, or `memory` when given), queues them,
    // registers the new-buffer event and starts the stream and the device.
    void start(int count, std::byte* memory = nullptr)
    {
        for (int i = 0; i < count; ++i) {
            GenTL::BUFFER_HANDLE buffer = nullptr;
            if (memory)
                check(lib, lib->DSAnnounceBuffer(stream, memory + i * payload, payload, nullptr, &buffer), "DSAnnounceBuffer");
            else
                check(lib, lib->DSAllocAndAnnounceBuffer(stream, payload, nullptr, &buffer), "DSAllocAndAnnounceBuffer");
            check(lib, lib->DSQueueBuffer(stream, buffer), "DSQueueBuffer");
        }
        check(lib, lib->GCRegisterEvent(stream, GenTL::EVENT_NEW_BUFFER, &new_buffer), "GCRegisterEvent");
        check(lib, lib->DSStartAcquisition(stream, GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), "DSStartAcquisition");
        remote->execute("AcquisitionStart");
    }

    // The next delivered buffer, or null when none comes within the time-out.
    GenTL::BUFFER_HANDLE next(std::uint64_t timeout_ms) const
    {
        GenTL::EVENT_NEW_BUFFER_DATA data{};
        std::size_t size = sizeof data;
        return lib->EventGetData(new_buffer, &data, &size, timeout_ms) == GenTL::GC_ERR_SUCCESS ? data.BufferHandle : nullptr;
    }

    gentl_consumer::Library const& lib;
    GenTL::TL_HANDLE tl = nullptr;
    GenTL::IF_HANDLE itf = nullptr;
    GenTL::DEV_HANDLE device = nullptr;
    GenTL::DS_HANDLE stream = nullptr;
    GenTL::EVENT_HANDLE new_buffer = nullptr;
    std::optional<gentl_consumer::NodeMap> remote;
    std::size_t payload = 0;
};

// How long a round may take before it counts as hung: far above any honest round on a slow,
// loaded machine or under the emulator (those take seconds), so that only a hang ever reaches it.
inline constexpr std::chrono::minutes round_watchdog{4};

// How a round must end: its exit status, and whether it holds something its ending must wait
// for. Such a round holds it until this process releases it (`wait_for_release`), which it does
// `release_after` once the round announced its ending (`ending_now`): the round's process must not
// end before that release, and must end after it.
struct Ending {
    int status = 0;
    std::optional<std::chrono::milliseconds> release_after;
};

// Called by a round just before it ends the process; starts the clock of the printed figure (and
// of Ending::release_after).
using EndingNow = std::function<void()>;

// The read end of the pipe through which the parent releases what a round holds; -1 outside a
// round.
inline int g_release_fd = -1;

// In a round: blocks until the parent releases what the round holds (for ever in any other
// process, such as a child the round forked).
inline void wait_for_release()
{
    char byte = 0;
    while (g_release_fd < 0 || ::read(g_release_fd, &byte, 1) != 1)
        ::pause();
}

// Runs `round` in `rounds` forked children, one after another; each must end the process itself
// as `ending` says, before `round_watchdog`. Returns 0 when every child did, and then prints the
// longest ending (from the announcement to the process's end) when the rounds announce theirs.
inline int in_children(std::string_view name, int rounds, std::function<void(int, EndingNow const&)> const& round,
    Ending const& ending = {})
{
    using clock = std::chrono::steady_clock;
    std::optional<clock::duration> longest;
    for (int i = 0; i < rounds; ++i) {
        std::fflush(nullptr);
        int announce[2];
        int release[2];
        if (::pipe(announce) != 0 || ::pipe(release) != 0)
            throw Failure{"pipe failed"};
        pid_t const child = ::fork();
        if (child < 0)
            throw Failure{"fork failed"};
        auto const report = [&](std::string const& what) {
            std::fprintf(stderr, "%.*s round %d: %s\n", int(name.size()), name.data(), i, what.c_str());
        };
        if (child == 0) {
            ::close(announce[0]);
            ::close(release[1]);
            g_release_fd = release[0];
            EndingNow const ending_now = [fd = announce[1]] {
                char const byte = 1;
                [[maybe_unused]] auto const written = ::write(fd, &byte, 1);
            };
            try {
                round(i, ending_now);
            } catch (Failure const& failure) {
                report(failure.what);
                ::_exit(101);
            } catch (std::exception const& e) {
                report(e.what());
                ::_exit(101);
            }
            ::_exit(102); // a round ends the process itself
        }
        ::close(announce[1]);
        ::close(release[0]);
        auto const watchdog = clock::now() + round_watchdog;
        std::optional<clock::time_point> ending_began;
        std::optional<clock::time_point> released;
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && clock::now() < watchdog) {
            if (!ending_began) {
                timeval no_wait{};
                fd_set readable;
                FD_ZERO(&readable);
                FD_SET(announce[0], &readable);
                char byte = 0;
                if (::select(announce[0] + 1, &readable, nullptr, nullptr, &no_wait) == 1 && ::read(announce[0], &byte, 1) == 1)
                    ending_began = clock::now();
            }
            if (ending_began && ending.release_after && !released && clock::now() >= *ending_began + *ending.release_after) {
                char const byte = 1;
                [[maybe_unused]] auto const written = ::write(release[1], &byte, 1);
                released = clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        auto const ended = clock::now();
        ::close(announce[0]);
        ::close(release[1]);
        if (done == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            report(std::string("the process hung") + (ending_began ? " while ending" : "") +
                (released ? ", after the release" : "") + ": killed by the watchdog after " +
                std::to_string(round_watchdog.count()) + " minutes");
            return 1;
        }
        if (WIFSIGNALED(status)) {
            report("ended by signal " + std::to_string(WTERMSIG(status)));
            return 1;
        }
        if (WEXITSTATUS(status) != ending.status) {
            report("exit status " + std::to_string(WEXITSTATUS(status)) + ", expected " + std::to_string(ending.status));
            return 1;
        }
        if (!ending_began)
            continue;
        if (ending.release_after && !released) {
            report("the process ended before the release of what it held: its ending did not wait for it");
            return 1;
        }
        auto const took = ended - *ending_began;
        longest = std::max(longest.value_or(took), took);
    }
    if (longest)
        std::printf("%.*s: %d rounds, the longest ending took %lld ms\n", int(name.size()), name.data(), rounds,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*longest).count()));
    return 0;
}

} // namespace virtcam_ending
