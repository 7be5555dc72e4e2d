// The codecs' preparation as exit sees it. Each case runs in a forked child, where the codecs are
// first used, and writes what happens there to a pipe, one line per event in the order they
// happen: "R <n> <library>" when a destructor is registered at exit (<library> is the file of the
// destructor's code, "program" for this program's own), "P <step>" when a step of the
// preparation begins, "D <n>" when registration n runs at exit, and the case's own lines.
#include "virtual_camera/generator/image_decode.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The write end of the events' pipe in the child.
int g_events = -1;

// One event, written at once (a pipe keeps a write this short whole).
void event(char const* format, ...)
{
    std::array<char, 256> line{};
    va_list arguments;
    va_start(arguments, format);
    int const length = std::vsnprintf(line.data(), line.size() - 1, format, arguments);
    va_end(arguments);
    if (length <= 0 || g_events < 0)
        return;
    std::size_t const size = std::min(static_cast<std::size_t>(length), line.size() - 2);
    line[size] = '\n';
    ssize_t written = 0;
    do
        written = ::write(g_events, line.data(), size + 1);
    while (written < 0 && errno == EINTR);
}

// Registrations at exit made once `g_recording` is set; each runs through `run_recorded`, which
// tells when it runs. Plain storage that lasts to the end of the process.
struct registration {
    void (*function)(void*);
    void* argument;
    int number;
};
std::atomic<bool> g_recording{false};
std::array<registration, 8192> g_registrations{};
std::atomic<int> g_registered{0};

// Set when the first recorded registration runs at exit.
std::atomic<bool> g_exit_handlers_run{false};

void run_recorded(void* recorded)
{
    auto const& r = *static_cast<registration const*>(recorded);
    event("D %d", r.number);
    g_exit_handlers_run.store(true);
    g_exit_handlers_run.notify_all();
    r.function(r.argument);
}

// The file that holds `code`: "program" for this program's own.
char const* library_of(void const* code)
{
    Dl_info mine{};
    Dl_info info{};
    if (::dladdr(code, &info) == 0 || !info.dli_fname)
        return "unknown";
    if (::dladdr(reinterpret_cast<void const*>(&run_recorded), &mine) != 0 && mine.dli_fbase == info.dli_fbase)
        return "program";
    char const* const slash = std::strrchr(info.dli_fname, '/');
    return slash ? slash + 1 : info.dli_fname;
}

// The step of the preparation that waits, at its start, for the first recorded registration to
// run at exit; none when null.
char const* g_held_step = nullptr;
std::atomic<bool> g_held{false};

} // namespace

// The libraries' registrations of their statics' destructors, and this program's own (atexit
// comes here too, and so do the module's exit hooks).
extern "C" __attribute__((visibility("default"))) int __cxa_atexit(void (*function)(void*), void* argument, void* dso)
{
    using real_type = int (*)(void (*)(void*), void*, void*);
    static auto const real = reinterpret_cast<real_type>(::dlsym(RTLD_NEXT, "__cxa_atexit"));
    if (!g_recording.load())
        return real(function, argument, dso);
    int const number = g_registered.fetch_add(1);
    if (number >= static_cast<int>(g_registrations.size())) {
        event("R %d unrecorded", number);
        return real(function, argument, dso);
    }
    auto& r = g_registrations[static_cast<std::size_t>(number)];
    r = {function, argument, number};
    event("R %d %s", number, library_of(reinterpret_cast<void const*>(function)));
    return real(&run_recorded, &r, dso);
}

// The module calls this at the start of each step of the preparation, inside the step's use of
// the codecs.
extern "C" __attribute__((visibility("default"))) void qv9_virtcam_test_decode_hook(char const* what, char const* detail)
{
    if (std::strcmp(what, "prepare") != 0)
        return;
    event("P %s", detail);
    if (g_held_step && std::strcmp(detail, g_held_step) == 0) {
        g_held.store(true);
        g_held.notify_all();
        g_exit_handlers_run.wait(false);
        event("released");
    }
}

namespace {

using VirtualCamera::prepare_codecs;

struct child_run {
    std::vector<std::string> events;
    int status = -1; // the exit status, or minus the signal that ended the child
    bool hung = false;

    std::string text() const
    {
        std::string all;
        for (auto const& e : events)
            all += e + "\n";
        return all;
    }
    // The first event that starts with `prefix`, or events.size().
    std::size_t find(std::string const& prefix, std::size_t from = 0) const
    {
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].rfind(prefix, 0) == 0)
                return i;
        return events.size();
    }
};

// Runs `body` in a forked child that ends the process itself, and collects its events until it
// is gone; a child still there after minutes hangs and is killed.
child_run in_child(std::function<void()> const& body)
{
    std::array<int, 2> pipe_ends{};
    child_run run;
    if (::pipe(pipe_ends.data()) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    std::fflush(nullptr);
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        g_events = pipe_ends[1];
        body();
        std::_Exit(99);
    }
    ::close(pipe_ends[1]);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::string received;
    for (;;) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.hung = true;
            ::kill(child, SIGKILL);
            break;
        }
        pollfd readable{pipe_ends[0], POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0)
            continue;
        std::array<char, 4096> buffer{};
        ssize_t const got = ::read(pipe_ends[0], buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        received.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    std::istringstream lines(received);
    for (std::string line; std::getline(lines, line);)
        run.events.push_back(line);
    return run;
}

bool is_registration_in(std::string const& e, std::initializer_list<char const*> libraries)
{
    if (e.rfind("R ", 0) != 0)
        return false;
    return std::any_of(libraries.begin(), libraries.end(), [&](char const* l) { return e.find(l) != std::string::npos; });
}

// The OpenEXR decoder makes its thread pool when it opens a file, and the pixels of the tiny image
// are read with it: the preparation reads the header alone first, so that every static OpenEXR
// makes is there before the step that reads the pixels, and goes only after the codecs' hook
// registered between the two.
TEST(CodecPreparation, OpenExrMakesItsStaticsBeforeItsPixelsAreRead)
{
    auto const run = in_child([] {
        g_recording.store(true);
        prepare_codecs();
        std::_Exit(0);
    });
    ASSERT_FALSE(run.hung) << run.text();
    ASSERT_EQ(run.status, 0) << run.text();
    auto const pixels = run.find("P OpenEXR pixels by name");
    ASSERT_LT(pixels, run.events.size()) << run.text();
    int made = 0;
    for (std::size_t i = 0; i < run.events.size(); ++i) {
        if (!is_registration_in(run.events[i], {"OpenEXR", "IlmThread"}))
            continue;
        ++made;
        EXPECT_LT(i, pixels) << "made after its pixels step began: " << run.events[i] << "\n" << run.text();
    }
    if (made == 0)
        GTEST_SKIP() << "these codecs' OpenEXR decoder registers nothing at exit";
}

// An exit on the main thread while another thread prepares the codecs, held at the start of a
// step until the first handler of the exit runs: the codecs' hook registered after the step before
// runs first and waits for the held step, whose end then comes before any static of the earlier
// steps goes; no further step begins, the handler the main thread registered before the
// preparation runs after the held step's end, and the process exits as asked.
class ExitDuringThePreparation : public testing::TestWithParam<char const*> {};

TEST_P(ExitDuringThePreparation, WaitsForTheStepBeforeTheEarlierStepsStaticsGo)
{
    std::string const held = GetParam();
    auto const run = in_child([&] {
        g_held_step = GetParam();
        std::atexit([] { event("H"); });
        g_recording.store(true);
        std::thread([] { prepare_codecs(); }).detach();
        g_held.wait(false);
        std::exit(0);
    });
    ASSERT_FALSE(run.hung) << "the exit hangs:\n" << run.text();
    EXPECT_EQ(run.status, 0) << run.text();
    auto const held_at = run.find("P " + held);
    auto const released = run.find("released");
    auto const last_handler = run.find("H");
    ASSERT_LT(held_at, run.events.size()) << run.text();
    ASSERT_LT(released, run.events.size()) << run.text();
    EXPECT_LT(last_handler, run.events.size()) << "the first exit handler never ran:\n" << run.text();
    EXPECT_LT(released, last_handler) << run.text();
    EXPECT_EQ(run.find("P ", held_at + 1), run.events.size()) << "a step began after the exit:\n" << run.text();

    // The earlier steps' statics: the libraries' registrations before the held step began.
    std::set<std::string> earlier;
    for (std::size_t i = 0; i < held_at; ++i)
        if (run.events[i].rfind("R ", 0) == 0 && !is_registration_in(run.events[i], {"program"}))
            earlier.insert(run.events[i].substr(2, run.events[i].find(' ', 2) - 2));
    ASSERT_FALSE(earlier.empty()) << "the earlier steps made no static:\n" << run.text();
    std::string gone_early;
    for (std::size_t i = 0; i < released; ++i)
        if (run.events[i].rfind("D ", 0) == 0 && earlier.count(run.events[i].substr(2)) != 0)
            gone_early += " " + run.events[i].substr(2);
    EXPECT_EQ(gone_early, "") << "statics of earlier steps went before the held step ended:\n" << run.text();
}

INSTANTIATE_TEST_SUITE_P(HeldSteps, ExitDuringThePreparation,
    testing::Values("OpenEXR pixels by name", "PFM pixels by name"),
    [](auto const& info) {
        std::string name = info.param;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

} // namespace
