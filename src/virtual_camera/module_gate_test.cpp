// Once the module's teardown has begun (the process ends, the module is unloaded), every exported
// function answers -1002 at once and touches nothing: not its arguments, not the calling thread's
// last error, not the call trace, not the configuration list. The GenTL functions come from
// gentl_functions.def, so a function added there is covered here as well.
//
// The gate closes for good, so each case runs in a process of its own (a death test). With a call
// still inside when the gate closes, the module is left whole: a function that let a call through
// would find the library initialised and a transport layer open, and answer otherwise, trace its
// entry or fault on an argument.
#include "virtual_camera/config_list.h"

#include "gentl_producer/GenTL.h"
#include "gentl_producer/testing/last_error_reader.h"
#include "gentl_producer/tracing/capture_sink.h"
#include "gentl_producer/util/module_lifetime.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace GenTL;
using GenTL::Producer::Testing::recorded_last_error;

// What every argument of a call is: all null (and zero), or all unusable: each pointer, handles
// included, into a page that may be neither read nor written, each number its type's largest.
enum class arguments { null, inaccessible };

void* g_inaccessible_page = nullptr;

template <class T>
T argument(arguments kind)
{
    if (kind == arguments::null)
        return T{};
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(g_inaccessible_page);
    else
        return std::numeric_limits<T>::max();
}

template <class R, class... A>
R call_with(R(GC_CALLTYPE* function)(A...), [[maybe_unused]] arguments kind)
{
    return function(argument<A>(kind)...);
}

// One exported function called with `kind` arguments: its answer, none for the configuration
// functions (they return nothing).
template <auto Function>
std::optional<GC_ERROR> call_export(arguments kind)
{
    if constexpr (std::is_void_v<decltype(call_with(Function, kind))>) {
        call_with(Function, kind);
        return std::nullopt;
    } else {
        return call_with(Function, kind);
    }
}

struct exported {
    char const* name;
    std::optional<GC_ERROR> (*call)(arguments);
};

exported const configuration_exports[] = {
    {"DoResetEnumeration", &call_export<&DoResetEnumeration>},
    {"DoAddInterface", &call_export<&DoAddInterface>},
    {"DoAddDevices", &call_export<&DoAddDevices>},
    {"DoAddDevice", &call_export<&DoAddDevice>},
    {"DoResetForTests", &call_export<&DoResetForTests>},
};

std::vector<exported> every_export()
{
    std::vector<exported> all = {
#define GENTL_FUNCTION(Name, Params) {#Name, &call_export<&GenTL::Name>},
#include "gentl_producer/gentl_functions.def"
    };
    all.insert(all.end(), std::begin(configuration_exports), std::end(configuration_exports));
    return all;
}

// The export being called; a fault on the inaccessible page names it.
char const* volatile g_calling = "";

extern "C" void report_fault(int)
{
    char const* const parts[] = {g_calling, " touched an argument after the gate closed\n"};
    for (char const* part : parts) {
        [[maybe_unused]] auto const written = ::write(STDERR_FILENO, part, std::strlen(part));
    }
    ::_exit(2);
}

bool same_list(VirtualCamera::system_setup const& a, VirtualCamera::system_setup const& b)
{
    return a.interfaces == b.interfaces && a.test_mode == b.test_mode;
}

// In a process of its own: initialises the library and opens a transport layer, records a failure
// as the thread's last error, closes the gate (with a call still inside when `call_inside`) and
// calls every export with each kind of arguments. Ends the process: status 0 when every call was
// refused and changed nothing, else 1 with the failures on standard error.
[[noreturn]] void call_every_export_once_the_gate_closed(bool call_inside)
{
    // Written at once: a fault ends the process.
    bool failed = false;
    auto const expect = [&](bool condition, std::string const& what) {
        if (condition)
            return;
        failed = true;
        std::fprintf(stderr, "%s\n", what.c_str());
        std::fflush(stderr);
    };

    Debug::testing::capture_trace trace(Debug::TraceApiCalls, spdlog::level::trace);
    expect(GCInitLib() == GC_ERR_SUCCESS, "GCInitLib failed");
    TL_HANDLE tl = nullptr;
    expect(TLOpen(&tl) == GC_ERR_SUCCESS, "TLOpen failed");
    expect(TLClose(nullptr) == GC_ERR_INVALID_HANDLE, "TLClose(nullptr) did not fail");
    expect(!trace.lines().empty(), "the calls wrote no trace: the capture sees nothing");

    std::optional<Producer::Util::call_scope> inside;
    if (call_inside)
        inside.emplace();
    expect(Producer::Util::begin_module_teardown() == !call_inside,
        call_inside ? "the module was torn down under a call" : "the module was not torn down");

    auto last_error = recorded_last_error();
    expect(last_error && last_error->code == GC_ERR_INVALID_HANDLE, "the failure was not recorded");
    auto list = VirtualCamera::get_static_init_list();
    trace.clear();

    g_inaccessible_page = ::mmap(nullptr, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), PROT_NONE,
        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    expect(g_inaccessible_page != MAP_FAILED, "no inaccessible page");
    struct sigaction on_fault{};
    on_fault.sa_handler = report_fault;
    sigemptyset(&on_fault.sa_mask);
    ::sigaction(SIGSEGV, &on_fault, nullptr);
    ::sigaction(SIGBUS, &on_fault, nullptr);

    for (auto const kind : {arguments::null, arguments::inaccessible}) {
        for (auto const& e : every_export()) {
            std::string const call =
                std::string(e.name) + (kind == arguments::null ? " (null arguments)" : " (inaccessible arguments)");
            g_calling = call.c_str();
            auto const answer = e.call(kind);
            if (answer)
                expect(*answer == GC_ERR_NOT_INITIALIZED, call + " answered " + std::to_string(*answer));
            // Reported once each: the state after a failure is the new reference.
            if (auto const now = recorded_last_error(); now != last_error) {
                expect(false, call + " changed the thread's last error");
                last_error = now;
            }
            if (!trace.lines().empty()) {
                expect(false, call + " wrote a trace line: " + trace.lines().front().text);
                trace.clear();
            }
            if (auto now = VirtualCamera::get_static_init_list(); !same_list(now, list)) {
                expect(false, call + " changed the configuration list");
                list = std::move(now);
            }
        }
    }
    std::_Exit(failed ? 1 : 0);
}

TEST(ModuleGate, EveryExportIsRefusedOnceTheTeardownBegan)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool const call_inside : {true, false}) {
        SCOPED_TRACE(call_inside ? "a call inside: the module left whole" : "no call inside: the teardown closed everything");
        EXPECT_EXIT(call_every_export_once_the_gate_closed(call_inside), ::testing::ExitedWithCode(0), "");
    }
}

// The table above holds every configuration function the module exports.
TEST(ModuleGate, TheTableHoldsEveryConfigurationExport)
{
    std::string names;
    for (auto const& e : configuration_exports)
        names += std::string(names.empty() ? "" : ",") + e.name;
    EXPECT_EQ(names, QV9_VIRTCAM_EXTRA_EXPORTS);
}

} // namespace
