// Tests through the C interface of the built module, loaded as a consumer loads it.
#include "gentl_producer/GenTL.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;

// Every exported function, bound by name.
struct Api {
// Each entry of the list becomes one function pointer member, typed by the matching P-prefixed
// typedef and null until a Module binds it. The same list is included again below with other macro
// bodies, so a function added there is declared, bound and checked without further edits here.
#define GENTL_FUNCTION(Name, Params) P##Name Name = nullptr;
#include "gentl_producer/gentl_functions.def"
};

// Owns one dlopen handle and the pointers looked up through it. After a failed load the handle and
// all pointers stay null, so callers must check loaded() before calling through api(). The
// pointers are usable only while the object lives, because the destructor unloads the library.
class Module {
public:
    explicit Module(char const* path = QV9_VIRTCAM_MODULE_PATH)
    {
        // RTLD_NOW resolves every function the module needs during the load, so an unresolved one
        // fails here and not in the middle of a test. RTLD_LOCAL keeps the module's symbols out of
        // later global lookups, which leaves dlsym as the way to reach them.
        handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            return;
// A name the module does not export leaves its pointer null; the constructor does not report that.
#define GENTL_FUNCTION(Name, Params) api_.Name = reinterpret_cast<P##Name>(dlsym(handle_, #Name));
#include "gentl_producer/gentl_functions.def"
    }
    ~Module()
    {
        if (handle_)
            dlclose(handle_);
    }
    bool loaded() const { return handle_ != nullptr; }
    Api const& api() const { return api_; }
    // Serves exports that are not in the function list. The result is untyped, so the caller has
    // to cast it to the exact signature, and null means either no library or no such symbol.
    void* symbol(char const* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

private:
    void* handle_ = nullptr;
    Api api_;
};

// The module stays loaded for the whole test program: its process-wide state is what we test.
Module const& module()
{
    // Being a local static, the module is loaded on the first call and not at program start. The
    // ModuleProcessTest cases never call this function, so their child processes begin without the
    // module.
    static Module module;
    // This check is not fatal: after a failed load the function still returns a Module whose
    // pointers are null, and the assertion in ModuleTest::SetUp is what keeps the test bodies from
    // calling them.
    EXPECT_TRUE(module.loaded()) << dlerror();
    return module;
}

Api const& gc()
{
    return module().api();
}

struct LastError {
    GC_ERROR code;
    std::string text;
};

// The calling thread's last error. GCGetLastError answers only while the library is
// initialised; when it is not, a shared initialisation and its close (which record nothing)
// frame the read and leave the state as it was.
LastError last_error()
{
    // The size goes in as the capacity of the text buffer, and the call may overwrite it with the
    // text's length.
    GC_ERROR code = GC_ERR_SUCCESS;
    char text[512] = "";
    size_t size = sizeof text;
    auto rc = gc().GCGetLastError(&code, text, &size);
    if (rc == GC_ERR_NOT_INITIALIZED) {
        // A shared initialisation is possible here because the library has just said that it is
        // not initialised, so no exclusive mode is in force. The close below must match it one to
        // one: a leftover reference would shift the counts that the state table test relies on.
        EXPECT_EQ(gc().GCInitLibShared(), GC_ERR_SUCCESS);
        rc = gc().GCGetLastError(&code, text, &size);
        EXPECT_EQ(gc().GCCloseLib(), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(rc, GC_ERR_SUCCESS);
    return {code, text};
}

// Sets the thread's last error to something recognisable (a pre-check failure, valid in any state).
void mark_last_error()
{
    // With a null size pointer GCReadPort fails before it looks at the library state or the
    // handle, and records "piSize == nullptr". Tests use that text as a marker: if it is still
    // there after a call, that call recorded nothing.
    size_t* no_size = nullptr;
    EXPECT_EQ(gc().GCReadPort(nullptr, 0, nullptr, no_size), GC_ERR_INVALID_PARAMETER);
}

class ModuleTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can call through
    // gc() without checking again.
    void SetUp() override { ASSERT_NE(gc().GCInitLib, nullptr); }
    void TearDown() override
    {
        // Closes once per open reference until the library refuses, so a test may end with several
        // shared initialisations or open transport layers. After one GCInitLibShared, for example,
        // the first close succeeds, the second reports that nothing is initialised, and the loop
        // ends.
        while (gc().GCCloseLib() == GC_ERR_SUCCESS) {
        }
    }
};

TEST(ModuleExports, DynamicSymbolTableHoldsExactlyTheGenTLFunctions)
{
    std::set<std::string> expected;
// Here the list yields names instead of pointers: each entry is turned into a string and put in
// the expected set.
#define GENTL_FUNCTION(Name, Params) expected.insert(#Name);
#include "gentl_producer/gentl_functions.def"
    // The build passes any further permitted exports as one comma-separated string. Empty items
    // are skipped, so a trailing or doubled comma does not add an empty name that could never
    // match.
    std::stringstream extra(QV9_VIRTCAM_EXTRA_EXPORTS);
    for (std::string name; std::getline(extra, name, ',');)
        if (!name.empty())
            expected.insert(name);
    // The comparison below would also pass if a function were absent from both the list and the
    // module. Naming two functions outright catches a list that has lost them.
    EXPECT_TRUE(expected.count("DSGetNumBufferParts") && expected.count("DSGetFlowInfo"));

    // The option -D reads the dynamic symbol table, which is what dlsym searches, and
    // --defined-only drops the symbols the module merely imports. The quotes keep a path with
    // spaces together in the shell.
    std::string command = "nm -D --defined-only '";
    command += QV9_VIRTCAM_MODULE_PATH;
    command += "'";
    // The deleter calls pclose on every way out of the test, and is not called when popen returned
    // null, the case the assertion below handles.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::set<std::string> exported;
    std::array<char, 512> line;
    while (fgets(line.data(), line.size(), pipe.get())) {
        // Each line is split into address, type and name. A line with fewer than three fields
        // leaves the name empty and is ignored.
        std::istringstream fields(line.data());
        std::string address, type, name;
        fields >> address >> type >> name;
        // A versioned symbol is printed as name@VERSION or name@@VERSION, and only the part before
        // the '@' is compared. Without an '@', find returns npos and substr keeps the whole name.
        if (!name.empty())
            exported.insert(name.substr(0, name.find('@')));
    }
    // Set equality fails in both directions, on an export that is not expected and on an expected
    // one that is absent.
    EXPECT_EQ(exported, expected);
    // These two names are refused even if the extra list were to permit them, which the equality
    // above would accept.
    EXPECT_EQ(exported.count("HandleMapCount"), 0u);
    EXPECT_EQ(exported.count("ObjectTrackerCount"), 0u);
}

} // namespace

// Counts the calls of the decodes' test hook, which this program exports as a test of the module
// would.
std::atomic<int> g_test_hook_calls{0};
// It has to stand outside the unnamed namespace, which would give it internal linkage even as
// extern "C". C linkage keeps the name unmangled, default visibility lets a loaded module find it,
// and "used" stops the compiler from dropping a function that nothing in this program calls.
extern "C" __attribute__((visibility("default"), used)) void qv9_virtcam_test_decode_hook(char const*, char const*)
{
    // The counter is atomic, so the total is right whichever thread the module calls from.
    g_test_hook_calls.fetch_add(1);
}

namespace {

// The file's bytes hold `text`.
bool file_holds(char const* path, std::string_view text)
{
    // Binary mode and stream iterators take the bytes as they are, zeros and whitespace included.
    // A file that cannot be opened yields no bytes, and the answer is then false.
    std::ifstream file(path, std::ios::binary);
    std::string const bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return !bytes.empty() && bytes.find(text) != std::string::npos;
}

// In the "threadsafe" style GoogleTest starts the program again for each EXPECT_EXIT and runs only
// that statement's body there. The parent sees nothing but the exit code and the error output, so
// the bodies report each kind of failure with a code of its own.
class ModuleProcessTest : public ::testing::Test {
protected:
    // Each case is a process of its own: the module's first GCInitLib there prepares the codecs.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The module users get reaches no test machinery: in a program that exports the decodes' test
// hook, its first GCInitLib (which decodes a tiny image of every format) never calls it, and its
// file names none of the test hooks. The test build of the module, which the tests that see,
// hold or set what the module does load, calls it there.
TEST_F(ModuleProcessTest, TheModuleUsersGetReachesNoTestHook)
{
    // Each name is looked for in both builds. Finding it in the test build shows that the search
    // works and the name is spelled correctly, which gives its absence from the other build a
    // meaning.
    for (char const* const hook : {"qv9_virtcam_test_decode_hook", "qv9_virtcam_test_command_duration_ms"}) {
        EXPECT_FALSE(file_holds(QV9_VIRTCAM_MODULE_PATH, hook)) << hook;
        EXPECT_TRUE(file_holds(QV9_VIRTCAM_TEST_HOOKS_MODULE_PATH, hook)) << hook;
    }
    // The two builds are held to opposite results: no hook call from the one users get, at least
    // one from the test build.
    for (auto const& [path, calls_expected] :
        {std::pair{QV9_VIRTCAM_MODULE_PATH, false}, std::pair{QV9_VIRTCAM_TEST_HOOKS_MODULE_PATH, true}}) {
        // The hook counter starts at zero in each child, so calls from one build cannot be counted
        // for the other. Exit code 10 means the module did not load, 11 that GCInitLib or
        // GCCloseLib failed, and 12 that the hook was called when it should not be, or the
        // reverse. std::_Exit ends the child at once, without running destructors.
        EXPECT_EXIT(
            {
                Module const loaded(path);
                if (!loaded.loaded())
                    std::_Exit(10);
                if (loaded.api().GCInitLib() != GC_ERR_SUCCESS || loaded.api().GCCloseLib() != GC_ERR_SUCCESS)
                    std::_Exit(11);
                std::_Exit((g_test_hook_calls.load() > 0) == calls_expected ? 0 : 12);
            },
            ::testing::ExitedWithCode(0), "")
            << path;
    }
}

// A first GCInitLib short of the descriptors that preparing the image codecs takes fails with
// -1020 and a text that says so, and leaves the module uninitialised; the next one, with
// descriptors free again, prepares them and succeeds.
TEST_F(ModuleProcessTest, InitialisationShortOfDescriptorsFailsAndTheNextSucceeds)
{
    // The loop raises the limit until three descriptors below it are free and the limit itself is
    // not an open one. With 0, 1 and 2 open it passes 3, 4 and 5 and stops at 6. Only the soft
    // limit is lowered, so it can be raised again without privileges, and that happens before any
    // result is judged. The last error is read after the second GCInitLib on purpose: a success
    // does not clear it, so the first failure must still show. Exit codes 10 to 13 name the step
    // that failed.
    EXPECT_EXIT(
        {
            Module const loaded;
            if (!loaded.loaded())
                std::_Exit(10);
            auto const& api = loaded.api();
            rlimit saved{};
            ::getrlimit(RLIMIT_NOFILE, &saved);
            // Three descriptors left free below the lowered limit: fewer than the preparation
            // asks for, and enough for a sanitizer's runtime, which checks memory through a pipe.
            int limit = 0;
            for (int unused = 0; unused < 3 || ::fcntl(limit, F_GETFD) >= 0; ++limit)
                unused += ::fcntl(limit, F_GETFD) >= 0 ? 0 : 1;
            rlimit lowered = saved;
            lowered.rlim_cur = static_cast<rlim_t>(limit);
            ::setrlimit(RLIMIT_NOFILE, &lowered);
            GC_ERROR const short_of = api.GCInitLib();
            ::setrlimit(RLIMIT_NOFILE, &saved);
            if (short_of != GC_ERR_RESOURCE_EXHAUSTED)
                std::_Exit(11);
            if (api.GCInitLib() != GC_ERR_SUCCESS)
                std::_Exit(12);
            GC_ERROR code = GC_ERR_SUCCESS;
            char text[512] = "";
            size_t size = sizeof text;
            if (api.GCGetLastError(&code, text, &size) != GC_ERR_SUCCESS || code != GC_ERR_RESOURCE_EXHAUSTED ||
                std::string_view(text).find("descriptors") == std::string_view::npos)
                std::_Exit(13);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The initialisation state table: exclusive and shared modes and the reference count.
TEST_F(ModuleTest, InitialisationStateTable)
{
    // One row of the table. A null text marks a call that must succeed and must leave the last
    // error untouched.
    struct Step {
        // Must be a key of the map below, because at() throws for an unknown one.
        char const* call;
        GC_ERROR code;
        char const* text; // expected last error text after a failure
    };
    std::map<std::string, std::function<GC_ERROR()>> calls{
        {"init", [] { return gc().GCInitLib(); }},
        {"shared", [] { return gc().GCInitLibShared(); }},
        {"close", [] { return gc().GCCloseLib(); }},
        {"info", [] {
             // Only the return code matters to the table; the buffer is there so that the query
             // can succeed when the library is initialised.
             INFO_DATATYPE type;
             char buffer[128];
             size_t size = sizeof buffer;
             return gc().GCGetInfo(TL_INFO_VENDOR, &type, buffer, &size);
         }},
    };
    // The rows build on each other, so their order matters. In the shared part the count goes to
    // 1, the refused "init" leaves it there, two more "shared" make it 3, and two closes bring it
    // back to 1, so "info" still works. The third close reaches 0 and the one after it fails.
    std::vector<Step> const steps{
        {"close", GC_ERR_NOT_INITIALIZED, "GCInitLib was not called"},
        {"info", GC_ERR_NOT_INITIALIZED, "GCInitLib was not called"},
        {"init", GC_ERR_SUCCESS, nullptr},
        {"init", GC_ERR_RESOURCE_IN_USE, "GCInitLib called twice"},
        {"shared", GC_ERR_RESOURCE_IN_USE, "GCInitLib has been called, initialized in exclusive mode"},
        {"info", GC_ERR_SUCCESS, nullptr},
        {"close", GC_ERR_SUCCESS, nullptr},
        {"close", GC_ERR_NOT_INITIALIZED, "GCInitLib was not called"},
        {"shared", GC_ERR_SUCCESS, nullptr},
        {"init", GC_ERR_RESOURCE_IN_USE, "GCInitLib called twice"},
        {"shared", GC_ERR_SUCCESS, nullptr},
        {"shared", GC_ERR_SUCCESS, nullptr},
        {"close", GC_ERR_SUCCESS, nullptr},
        {"close", GC_ERR_SUCCESS, nullptr},
        {"info", GC_ERR_SUCCESS, nullptr}, // still initialised once
        {"close", GC_ERR_SUCCESS, nullptr},
        {"close", GC_ERR_NOT_INITIALIZED, "GCInitLib was not called"},
        {"init", GC_ERR_SUCCESS, nullptr}, // a full close allows either mode again
    };
    int index = 0;
    for (auto const& step : steps) {
        SCOPED_TRACE(::testing::Message() << "step " << index++ << " " << step.call);
        // Marking before every step makes an untouched last error visible; without it, text left
        // by an earlier failing row could pass for this one's.
        mark_last_error();
        EXPECT_EQ(calls.at(step.call)(), step.code);
        // When the step leaves the library uninitialised, this read opens and closes a shared
        // reference of its own, so the next row finds the state unchanged.
        auto const last = last_error();
        if (step.text) {
            EXPECT_EQ(last.code, step.code);
            EXPECT_EQ(last.text, step.text);
        } else {
            EXPECT_EQ(last.text, "piSize == nullptr"); // a success leaves the last error
        }
    }
}

TEST_F(ModuleTest, OnlyOneTransportLayerUnderExclusiveInitialisation)
{
    ASSERT_EQ(gc().GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(gc().TLOpen(&first), GC_ERR_SUCCESS);
    // The refused call must not use up the single place: once the first handle is closed, the same
    // request succeeds.
    EXPECT_EQ(gc().TLOpen(&second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(last_error().text, "Module already opened");
    ASSERT_EQ(gc().TLClose(first), GC_ERR_SUCCESS);
    EXPECT_EQ(gc().TLOpen(&second), GC_ERR_SUCCESS);
    // The second transport layer is still open here, and the close succeeds all the same. It has
    // to come before GCInitLibShared, which is refused while exclusive mode lasts.
    ASSERT_EQ(gc().GCCloseLib(), GC_ERR_SUCCESS);

    ASSERT_EQ(gc().GCInitLibShared(), GC_ERR_SUCCESS);
    ASSERT_EQ(gc().TLOpen(&first), GC_ERR_SUCCESS);
    ASSERT_EQ(gc().TLOpen(&second), GC_ERR_SUCCESS);
    // Shared mode hands out a separate handle for each open; the fixture's TearDown closes both
    // through GCCloseLib.
    EXPECT_NE(first, second);
}

// Every handle-taking function answers -1002 before initialisation, also with a null handle;
// only the pre-checks of a few functions come first.
TEST_F(ModuleTest, EveryFunctionBeforeInitialisation)
{
    auto const& a = gc();
    // These variables are captured by reference and shared by all the calls below. They are mostly
    // valid arguments, so that no pre-check on a size or output pointer answers before the
    // initialisation check. The loop at the end changes h and restores size between calls.
    size_t size = 8;
    char buffer[8];
    INFO_DATATYPE type;
    uint32_t number;
    void* out = nullptr;
    bool8_t flag;
    void* h = nullptr;
    S_PORT_REGISTER_STACK_ENTRY entry{};
    // Some rows pass null arrays or a zero count where an initialised library might object. They
    // still expect the initialisation error, which fixes the order of those checks.
    std::vector<std::pair<char const*, std::function<GC_ERROR()>>> calls{
        {"GCGetInfo", [&] { return a.GCGetInfo(TL_INFO_ID, &type, buffer, &size); }},
        {"GCGetLastError", [&] { GC_ERROR c; return a.GCGetLastError(&c, buffer, &size); }},
        {"GCReadPort", [&] { return a.GCReadPort(h, 0, buffer, &size); }},
        {"GCWritePort", [&] { return a.GCWritePort(h, 0, buffer, &size); }},
        {"GCGetPortURL", [&] { return a.GCGetPortURL(h, buffer, &size); }},
        {"GCGetPortInfo", [&] { return a.GCGetPortInfo(h, PORT_INFO_ID, &type, buffer, &size); }},
        {"GCGetNumPortURLs", [&] { return a.GCGetNumPortURLs(h, &number); }},
        {"GCGetPortURLInfo", [&] { return a.GCGetPortURLInfo(h, 0, URL_INFO_URL, &type, buffer, &size); }},
        {"GCReadPortStacked", [&] { return a.GCReadPortStacked(h, &entry, &size); }},
        {"GCWritePortStacked", [&] { return a.GCWritePortStacked(h, &entry, &size); }},
        {"GCRegisterEvent", [&] { return a.GCRegisterEvent(h, EVENT_ERROR, &out); }},
        {"GCUnregisterEvent", [&] { return a.GCUnregisterEvent(h, EVENT_ERROR); }},
        {"TLOpen", [&] { return a.TLOpen(&out); }},
        {"TLClose", [&] { return a.TLClose(h); }},
        {"TLGetInfo", [&] { return a.TLGetInfo(h, TL_INFO_ID, &type, buffer, &size); }},
        {"TLGetNumInterfaces", [&] { return a.TLGetNumInterfaces(h, &number); }},
        {"TLGetInterfaceID", [&] { return a.TLGetInterfaceID(h, 0, buffer, &size); }},
        {"TLGetInterfaceInfo", [&] { return a.TLGetInterfaceInfo(h, "x", INTERFACE_INFO_ID, &type, buffer, &size); }},
        {"TLOpenInterface", [&] { return a.TLOpenInterface(h, "x", &out); }},
        {"TLUpdateInterfaceList", [&] { return a.TLUpdateInterfaceList(h, &flag, 0); }},
        {"IFClose", [&] { return a.IFClose(h); }},
        {"IFGetInfo", [&] { return a.IFGetInfo(h, INTERFACE_INFO_ID, &type, buffer, &size); }},
        {"IFGetNumDevices", [&] { return a.IFGetNumDevices(h, &number); }},
        {"IFGetDeviceID", [&] { return a.IFGetDeviceID(h, 0, buffer, &size); }},
        {"IFUpdateDeviceList", [&] { return a.IFUpdateDeviceList(h, &flag, 0); }},
        {"IFGetDeviceInfo", [&] { return a.IFGetDeviceInfo(h, "x", DEVICE_INFO_ID, &type, buffer, &size); }},
        {"IFOpenDevice", [&] { return a.IFOpenDevice(h, "x", DEVICE_ACCESS_EXCLUSIVE, &out); }},
        {"IFGetParentTL", [&] { return a.IFGetParentTL(h, &out); }},
        {"DevGetPort", [&] { return a.DevGetPort(h, &out); }},
        {"DevGetNumDataStreams", [&] { return a.DevGetNumDataStreams(h, &number); }},
        {"DevGetDataStreamID", [&] { return a.DevGetDataStreamID(h, 0, buffer, &size); }},
        {"DevOpenDataStream", [&] { return a.DevOpenDataStream(h, "x", &out); }},
        {"DevGetInfo", [&] { return a.DevGetInfo(h, DEVICE_INFO_ID, &type, buffer, &size); }},
        {"DevClose", [&] { return a.DevClose(h); }},
        {"DevGetParentIF", [&] { return a.DevGetParentIF(h, &out); }},
        {"DSAnnounceBuffer", [&] { return a.DSAnnounceBuffer(h, buffer, 8, nullptr, &out); }},
        {"DSAllocAndAnnounceBuffer", [&] { return a.DSAllocAndAnnounceBuffer(h, 8, nullptr, &out); }},
        {"DSFlushQueue", [&] { return a.DSFlushQueue(h, ACQ_QUEUE_ALL_DISCARD); }},
        {"DSStartAcquisition", [&] { return a.DSStartAcquisition(h, ACQ_START_FLAGS_DEFAULT, 1); }},
        {"DSStopAcquisition", [&] { return a.DSStopAcquisition(h, ACQ_STOP_FLAGS_DEFAULT); }},
        {"DSGetInfo", [&] { return a.DSGetInfo(h, STREAM_INFO_ID, &type, buffer, &size); }},
        {"DSGetBufferID", [&] { return a.DSGetBufferID(h, 0, &out); }},
        {"DSClose", [&] { return a.DSClose(h); }},
        {"DSRevokeBuffer", [&] { return a.DSRevokeBuffer(h, h, &out, &out); }},
        {"DSQueueBuffer", [&] { return a.DSQueueBuffer(h, h); }},
        {"DSGetBufferInfo", [&] { return a.DSGetBufferInfo(h, h, BUFFER_INFO_BASE, &type, buffer, &size); }},
        {"DSGetBufferChunkData", [&] { return a.DSGetBufferChunkData(h, h, nullptr, &size); }},
        {"DSGetParentDev", [&] { return a.DSGetParentDev(h, &out); }},
        {"DSGetBufferInfoStacked", [&] { return a.DSGetBufferInfoStacked(h, h, nullptr, 0); }},
        {"DSGetNumBufferParts", [&] { return a.DSGetNumBufferParts(h, h, &number); }},
        {"DSGetBufferPartInfo", [&] { return a.DSGetBufferPartInfo(h, h, 0, BUFFER_PART_INFO_BASE, &type, buffer, &size); }},
        {"DSGetBufferPartInfoStacked", [&] { return a.DSGetBufferPartInfoStacked(h, h, nullptr, 0); }},
        {"DSGetNumBufferSegments", [&] { return a.DSGetNumBufferSegments(h, h, &number); }},
        {"DSGetBufferSegmentInfo", [&] { return a.DSGetBufferSegmentInfo(h, h, 0, SEGMENT_INFO_BASE, &type, buffer, &size); }},
        {"DSAnnounceCompositeBuffer", [&] { return a.DSAnnounceCompositeBuffer(h, 0, nullptr, nullptr, nullptr, &out); }},
        {"DSGetNumFlows", [&] { return a.DSGetNumFlows(h, &number); }},
        {"DSGetFlowInfo", [&] { return a.DSGetFlowInfo(h, 0, FLOW_INFO_SIZE, &type, buffer, &size); }},
        {"EventGetData", [&] { return a.EventGetData(h, buffer, &size, 0); }},
        {"EventGetDataInfo", [&] { return a.EventGetDataInfo(h, buffer, 8, EVENT_DATA_ID, &type, buffer, &size); }},
        {"EventGetInfo", [&] { return a.EventGetInfo(h, EVENT_EVENT_TYPE, &type, buffer, &size); }},
        {"EventFlush", [&] { return a.EventFlush(h); }},
        {"EventKill", [&] { return a.EventKill(h); }},
    };
    // Every exported function but the three lifetime functions is in the table above.
    std::set<std::string> covered;
    for (auto const& [name, call] : calls)
        covered.insert(name);
// Expands to one check per exported function, so a function added to the list fails here until it
// gets a row. The search rfind(prefix, 0) matches only at position 0, which leaves out both
// GCInitLib and GCInitLibShared; GCCloseLib is compared in full.
#define GENTL_FUNCTION(Name, Params)                                                      \
    if (std::string(#Name).rfind("GCInitLib", 0) != 0 && std::string(#Name) != "GCCloseLib") { \
        EXPECT_TRUE(covered.count(#Name)) << #Name;                                            \
    }
#include "gentl_producer/gentl_functions.def"

    // The second value is a non-null address that is no handle. Getting the same answer for both
    // shows that the library state is checked before the handle.
    for (void* handle : {static_cast<void*>(nullptr), static_cast<void*>(buffer)}) {
        h = handle;
        for (auto const& [name, call] : calls) {
            SCOPED_TRACE(name);
            // An earlier call may have overwritten the shared size, so each one starts again with
            // the real capacity of the buffer.
            size = 8;
            mark_last_error();
            EXPECT_EQ(call(), GC_ERR_NOT_INITIALIZED);
            // GCGetLastError fails like the others but must not replace the error it is meant to
            // report, so the marker has to survive.
            if (std::string(name) == "GCGetLastError") {
                EXPECT_EQ(last_error().text, "piSize == nullptr"); // records nothing
            } else {
                EXPECT_EQ(last_error().code, GC_ERR_NOT_INITIALIZED);
                EXPECT_EQ(last_error().text, "GCInitLib was not called");
            }
        }
    }
}

TEST_F(ModuleTest, PreChecksComeBeforeInitialisation)
{
    char buffer[8];
    size_t size = 8;
    void* out = nullptr;
    struct Case {
        GC_ERROR result;
        char const* text;
    };
    auto const& a = gc();
    // Nothing is initialised in this test, so a check made too late would show up as
    // GC_ERR_NOT_INITIALIZED. The first row passes both a null size and a null buffer and expects
    // the size to be named, which fixes the order of those two. Rows with a non-null bogus handle
    // show that handles are not looked at yet.
    std::vector<std::pair<Case, std::function<GC_ERROR()>>> cases{
        {{GC_ERR_INVALID_PARAMETER, "piSize == nullptr"}, [&] { return a.GCReadPort(nullptr, 0, nullptr, nullptr); }},
        {{GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr"}, [&] { return a.GCReadPort(nullptr, 0, nullptr, &size); }},
        {{GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr"}, [&] { return a.GCWritePort(buffer, 0, nullptr, &size); }},
        {{GC_ERR_INVALID_PARAMETER, "piNumURLs == nullptr"}, [&] { return a.GCGetNumPortURLs(nullptr, nullptr); }},
        {{GC_ERR_INVALID_PARAMETER, "iOpenFlags == GenTL::DEVICE_ACCESS_NONE"},
            [&] { return a.IFOpenDevice(buffer, "x", DEVICE_ACCESS_NONE, &out); }},
        {{GC_ERR_INVALID_PARAMETER, "iOpenFlags == GenTL::DEVICE_ACCESS_UNKNOWN"},
            [&] { return a.IFOpenDevice(nullptr, "x", DEVICE_ACCESS_UNKNOWN, &out); }},
    };
    for (auto const& [expected, call] : cases) {
        SCOPED_TRACE(expected.text);
        EXPECT_EQ(call(), expected.result);
        EXPECT_EQ(last_error().text, expected.text);
    }
}

TEST_F(ModuleTest, LastErrorPerThread)
{
    auto const& a = gc();
    GC_ERROR code = GC_ERR_SUCCESS;
    size_t size = 0;
    EXPECT_EQ(a.GCGetLastError(&code, nullptr, &size), GC_ERR_NOT_INITIALIZED); // records nothing

    ASSERT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
    // Joined at once, so the locals captured by reference outlive the thread and its reads come
    // before the failure provoked below.
    std::thread([&] {
        // A fresh thread: code 0 and "No Error".
        auto const fresh = last_error();
        EXPECT_EQ(fresh.code, GC_ERR_SUCCESS);
        EXPECT_EQ(fresh.text, "No Error");
    }).join();

    EXPECT_EQ(a.TLOpen(nullptr), GC_ERR_INVALID_PARAMETER);
    char text[256];
    size = sizeof text;
    ASSERT_EQ(a.GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_INVALID_PARAMETER);
    EXPECT_STREQ(text, "phTL == nullptr");
    // The size counts the terminator: "phTL == nullptr" has 15 characters, plus one.
    EXPECT_EQ(size, 16u);

    // A success leaves it; another thread's failure does not reach this thread.
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);
    // The failure is recorded in the other thread, so this thread must still see its own earlier
    // text.
    std::thread([&] { EXPECT_EQ(a.TLClose(nullptr), GC_ERR_INVALID_HANDLE); }).join();
    EXPECT_EQ(last_error().text, "phTL == nullptr");

    // Size query, short buffer, zero fill.
    size = 0;
    code = GC_ERR_SUCCESS;
    EXPECT_EQ(a.GCGetLastError(&code, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(size, 16u);
    // One byte short: the characters would fit but not the terminator. The call must report the 16
    // bytes needed and write nothing, which the fill with 'x' makes visible.
    size = 15;
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(a.GCGetLastError(&code, text, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(text[0], 'x');
    size = 32;
    EXPECT_EQ(a.GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
    // Of the 32 bytes offered, 15 hold the text and the other 17 must be zero. The 'x' fill from
    // the step before is still in the buffer, so bytes the call left alone would show.
    EXPECT_EQ(std::string(text, 32), std::string("phTL == nullptr") + std::string(17, '\0'));

    // A null size pointer: the code is written, the call fails, the last error stays.
    code = GC_ERR_SUCCESS;
    EXPECT_EQ(a.GCGetLastError(&code, text, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(code, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(a.GCGetLastError(nullptr, text, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error().text, "phTL == nullptr");
}

TEST_F(ModuleTest, HandleChecksPerFamily)
{
    auto const& a = gc();
    ASSERT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);
    int not_a_handle = 0;
    // The address of a live local is non-null and unique, but was never handed out as a handle.
    void* bogus = &not_a_handle;
    uint32_t n = 0;
    void* out = nullptr;
    size_t size = 8;
    struct Case {
        char const* text;
        std::function<GC_ERROR()> call;
    };
    // Passing the open transport layer to the other families shows that a live handle of the wrong
    // kind is refused like an unknown one. The DSQueueBuffer rows fix an order: a null stream is
    // named first, then a null buffer, and only then is the stream looked up, since the transport
    // layer with a null buffer gives the buffer's text.
    std::vector<Case> const cases{
        {"hTL == nullptr", [&] { return a.TLGetNumInterfaces(nullptr, &n); }},
        {"hTL is invalid", [&] { return a.TLGetNumInterfaces(bogus, &n); }},
        {"hIface == nullptr", [&] { return a.IFGetNumDevices(nullptr, &n); }},
        {"Unknown hIface", [&] { return a.IFGetNumDevices(tl, &n); }},
        {"hDevice == nullptr", [&] { return a.DevGetNumDataStreams(nullptr, &n); }},
        {"Unknown hDevice", [&] { return a.DevGetNumDataStreams(tl, &n); }},
        {"hDataStream == nullptr", [&] { return a.DSQueueBuffer(nullptr, nullptr); }},
        {"hBuffer == nullptr", [&] { return a.DSQueueBuffer(tl, nullptr); }},
        {"Unknown hDataStream", [&] { return a.DSQueueBuffer(tl, bogus); }},
        {"Unknown hDataStream", [&] { return a.DSGetNumFlows(tl, &n); }},
        {"hEvent == nullptr", [&] { return a.EventFlush(nullptr); }},
        {"Unknown hEvent", [&] { return a.EventKill(tl); }},
        {"hEventSrc == nullptr", [&] { return a.GCRegisterEvent(nullptr, EVENT_MODULE, &out); }},
        {"Unknown hEventSrc", [&] { return a.GCUnregisterEvent(bogus, EVENT_MODULE); }},
        {"hPort == nullptr", [&] { return a.GCGetPortURL(nullptr, nullptr, &size); }},
        {"Unknown hPort", [&] { return a.GCGetPortURL(bogus, nullptr, &size); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.call(), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(last_error().text, c.text);
    }
}

TEST_F(ModuleTest, TransportLayerInformation)
{
    auto const& a = gc();
    // Resolves links and relative parts, because the module is expected to report its path in that
    // form. It throws if the file does not exist.
    auto const module_path = std::filesystem::canonical(QV9_VIRTCAM_MODULE_PATH).string();
    ASSERT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(a.TLOpen(&tl), GC_ERR_SUCCESS);

    // Takes the query function as a parameter, so that the same type, size and text checks run for
    // both TLGetInfo and GCGetInfo through the two adapters below.
    auto text_info = [&](auto get, TL_INFO_CMD cmd) {
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        char buffer[4096];
        size_t size = sizeof buffer;
        EXPECT_EQ(get(cmd, &type, buffer, &size), GC_ERR_SUCCESS) << cmd;
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        EXPECT_EQ(size, std::strlen(buffer) + 1);
        return std::string(buffer);
    };
    auto tl_info = [&](TL_INFO_CMD cmd, INFO_DATATYPE* t, void* b, size_t* s) { return a.TLGetInfo(tl, cmd, t, b, s); };
    auto gc_info = [&](TL_INFO_CMD cmd, INFO_DATATYPE* t, void* b, size_t* s) { return a.GCGetInfo(cmd, t, b, s); };
    std::vector<std::pair<TL_INFO_CMD, std::string>> const texts{
        {TL_INFO_ID, "qv9-virtcam@" + module_path},
        {TL_INFO_VENDOR, "Quellmark"},
        {TL_INFO_MODEL, "qv9-gentl-virtcam"},
        {TL_INFO_VERSION, "1.1.1.158"},
        {TL_INFO_TLTYPE, "Custom"},
        {TL_INFO_NAME, "libqv9-gentl-virtcam.cti"},
        {TL_INFO_PATHNAME, module_path},
        {TL_INFO_DISPLAYNAME, "QV9 GenTL Virtual Camera Producer"},
    };
    for (auto const& [cmd, expected] : texts) {
        EXPECT_EQ(text_info(tl_info, cmd), expected) << cmd;
        EXPECT_EQ(text_info(gc_info, cmd), expected) << cmd;
    }

    struct Number {
        TL_INFO_CMD cmd;
        INFO_DATATYPE type;
        uint32_t value;
    };
    // All three values are four bytes wide, so one uint32_t can receive the signed one as well;
    // the reported type tells them apart.
    for (auto const& [cmd, expected_type, expected_value] : {Number{TL_INFO_CHAR_ENCODING, INFO_DATATYPE_INT32, 1},
             Number{TL_INFO_GENTL_VER_MAJOR, INFO_DATATYPE_UINT32, 1},
             Number{TL_INFO_GENTL_VER_MINOR, INFO_DATATYPE_UINT32, 5}}) {
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        uint32_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(a.TLGetInfo(tl, cmd, &type, &value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, expected_type);
        EXPECT_EQ(value, expected_value);
        EXPECT_EQ(size, 4u);
    }
    INFO_DATATYPE type;
    char buffer[8];
    size_t size = sizeof buffer;
    EXPECT_EQ(a.TLGetInfo(tl, static_cast<TL_INFO_CMD>(11), &type, buffer, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(a.GCGetInfo(static_cast<TL_INFO_CMD>(11), &type, buffer, &size), GC_ERR_NOT_IMPLEMENTED);

    // The built-in list: one interface, listed once the transport layer is open.
    uint32_t count = 99;
    // The count starts at 99, so reading 1 afterwards proves that the call wrote it.
    EXPECT_EQ(a.TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(a.TLGetNumInterfaces(tl, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error().text, "piNumIfaces == nullptr");
    char id[64] = "";
    size = sizeof id;
    EXPECT_EQ(a.TLGetInterfaceID(tl, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "QRXVirt/Custom0");
    size = sizeof id;
    // With one interface, index 0 is the last valid one and 1 is just past the end. The size is
    // set again beforehand because the previous call may have replaced it with the length of the
    // ID.
    EXPECT_EQ(a.TLGetInterfaceID(tl, 1, id, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(last_error().text, "iIndex >= numIfaces");
    void* iface = nullptr;
    EXPECT_EQ(a.TLOpenInterface(tl, "none", &iface), GC_ERR_INVALID_ID);
    EXPECT_EQ(last_error().text, "Unknown sIfaceID");
    // Starts at 7, neither true nor false, so a 0 afterwards must come from the call.
    bool8_t changed = 7;
    EXPECT_EQ(a.TLUpdateInterfaceList(tl, &changed, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 0);
}

TEST_F(ModuleTest, CloseLibClosesOpenTransportLayers)
{
    auto const& a = gc();
    // One shared reference only, so the single GCCloseLib below is the one that shuts the library
    // down with both handles open.
    ASSERT_EQ(a.GCInitLibShared(), GC_ERR_SUCCESS);
    TL_HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(a.TLOpen(&first), GC_ERR_SUCCESS);
    ASSERT_EQ(a.TLOpen(&second), GC_ERR_SUCCESS);
    ASSERT_EQ(a.GCCloseLib(), GC_ERR_SUCCESS);

    uint32_t n = 0;
    // The state is checked before the handle: while the library is closed the old handle gives the
    // initialisation error, and only after the next GCInitLib is it called invalid.
    EXPECT_EQ(a.TLGetNumInterfaces(first, &n), GC_ERR_NOT_INITIALIZED);
    ASSERT_EQ(a.GCInitLib(), GC_ERR_SUCCESS);
    // The stale handles are tried before a new transport layer is opened, so no new handle can
    // happen to share their value.
    for (TL_HANDLE old : {first, second}) {
        EXPECT_EQ(a.TLGetNumInterfaces(old, &n), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(last_error().text, "hTL is invalid");
    }
    TL_HANDLE fresh = nullptr;
    EXPECT_EQ(a.TLOpen(&fresh), GC_ERR_SUCCESS); // exclusive: nothing from before is still open
    EXPECT_EQ(a.TLClose(fresh), GC_ERR_SUCCESS);
    // A closed handle is forgotten at once; closing it twice is an error and not a silent success.
    EXPECT_EQ(a.TLClose(fresh), GC_ERR_INVALID_HANDLE);
}

// The configuration functions are callable through the loaded module, with null texts too, while
// a transport layer is open.
TEST_F(ModuleTest, ConfigurationFunctionsAcceptNullTexts)
{
    using text_fn = void (*)(char const*);
    auto const reset = reinterpret_cast<text_fn>(module().symbol("DoResetEnumeration"));
    auto const add_interface = reinterpret_cast<text_fn>(module().symbol("DoAddInterface"));
    auto const add_devices = reinterpret_cast<void (*)(int, char const*)>(module().symbol("DoAddDevices"));
    auto const add_device = reinterpret_cast<void (*)(char const*, char const*, char const*, char const*)>(
        module().symbol("DoAddDevice"));
    auto const reset_for_tests = reinterpret_cast<void (*)()>(module().symbol("DoResetForTests"));
    // A symbol that is not exported gives null, and calling through it would crash, so the test
    // stops here. DoResetForTests is only checked for presence and is not called.
    ASSERT_TRUE(reset && add_interface && add_devices && add_device && reset_for_tests);

    ASSERT_EQ(gc().GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(gc().TLOpen(&tl), GC_ERR_SUCCESS);
    // These functions return nothing, so what is tested is that they come back from null texts and
    // a negative count. The final query then shows that the open transport layer still answers;
    // the number it returns is not compared.
    reset(nullptr);
    add_interface(nullptr);
    add_devices(2, nullptr);
    add_devices(-1, "model");
    add_device(nullptr, nullptr, nullptr, nullptr);
    reset("Custom");
    add_devices(1, nullptr);
    uint32_t n = 0;
    EXPECT_EQ(gc().TLGetNumInterfaces(tl, &n), GC_ERR_SUCCESS);
    EXPECT_EQ(gc().TLClose(tl), GC_ERR_SUCCESS);
}

} // namespace
