// Entry and exit lines of the exported functions, run in-process against the framework with a
// test producer and scripted modules behind real handles.
#include "gentl_producer/tracing/call_trace.h"
#include "gentl_producer/call_frame.h"
#include "gentl_producer/testing/last_error_reader.h"
#include "gentl_producer/tracing/capture_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <source_location>
#include <string>
#include <vector>

// Probes with the exported functions' signatures: what this compiler's std::source_location
// renders as their names.
namespace {
// Filled by the probes and read by signature_of. As a local static it is built on first use, so it
// does not depend on the order of static initialisation.
std::map<std::string, std::string>& probe_names()
{
    static std::map<std::string, std::string> names;
    return names;
}
} // namespace

namespace GenTL {
extern "C" {
// The .def file expands this macro once for each function it lists, which gives a probe with the
// same parameter list. The name is taken inside the probe's body, because function_name() reports
// the function that contains the call to current().
#define GENTL_FUNCTION(Name, Params)                                                  \
    GC_ERROR qv9_trace_probe_##Name Params                                            \
    {                                                                                 \
        probe_names()[#Name] = std::source_location::current().function_name();      \
        return GC_ERR_SUCCESS;                                                        \
    }
#include "gentl_producer/gentl_functions.def"
}
} // namespace GenTL

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using GenTL::Debug::testing::capture_trace;
using GenTL::Debug::testing::captured_line;
using spdlog::level::level_enum;

// Deduces the parameter types from the probe's pointer and passes value-initialised arguments,
// that is zeros and null pointers. That works because the probes never look at them.
template <class... A>
void run_probe(GC_ERROR (*probe)(A...))
{
    probe(A{}...);
}

// The name std::source_location gives inside the exported function `name`.
std::string signature_of(std::string const& name)
{
    // The first call runs the whole list of probes and later calls find the map filled. A name
    // that the .def file does not list makes at() throw.
    if (probe_names().empty()) {
#define GENTL_FUNCTION(Name, Params) run_probe(&GenTL::qv9_trace_probe_##Name);
#include "gentl_producer/gentl_functions.def"
    }
    auto text = probe_names().at(name);
    // Cutting the prefix out turns "qv9_trace_probe_GCReadPort" back into "GCReadPort" and leaves
    // the rest of the compiler's text as it is. If the prefix were absent, erase would throw
    // instead of returning a wrong name.
    auto const at = text.find("qv9_trace_probe_");
    return text.erase(at, std::strlen("qv9_trace_probe_"));
}

Error not_here()
{
    return Error(GC_ERR_NOT_IMPLEMENTED);
}

// A port answering 0a 00 00 00 at every address; its URL query fails.
class ScriptedPort : public IHandleTarget, public IPort {
public:
    Error Read(uint64_t, void* pBuffer, size_t* piSize) override
    {
        // A caller has to set the size to exactly 4 before each read, as run_session does.
        if (*piSize != 4)
            return Error(GC_ERR_INVALID_PARAMETER, "4 bytes only");
        // Copied in host byte order, so the bytes given above hold on a little-endian machine. The
        // session reads them back as 10, and ExampleLines expects them as <0a000000> and 0xa.
        uint32_t const value = 10;
        std::memcpy(pBuffer, &value, 4);
        return {};
    }
    Error Write(uint64_t, void const*, size_t*) override { return {}; }
    Error GetURL(char*, size_t*) override { return Error(GC_ERR_NOT_AVAILABLE, "no URL"); }
    Error GetPortInfo(PORT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return not_here(); }
    Error GetNumURLs(uint32_t* n) override
    {
        *n = 1;
        return {};
    }
    Error GetURLInfo(uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return not_here(); }
    Error ReadStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*) override { return not_here(); }
    Error WriteStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*) override { return not_here(); }
};

// An interface that knows no device.
class ScriptedInterface : public IInterface {
public:
    Error GetInfo(INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return not_here(); }
    Error GetNumDevices(uint32_t*) override { return not_here(); }
    // Fails without touching the buffer, so a marker the caller put there survives the call.
    Error GetDeviceID(uint32_t, char*, size_t*) override { return Error(GC_ERR_INVALID_INDEX, "no device"); }
    Error UpdateDeviceList(bool*, uint64_t) override { return not_here(); }
    Error GetDeviceInfo(char const*, DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return not_here(); }
    Error OpenDevice(char const*, DEVICE_ACCESS_FLAGS, void**) override
    {
        return Error(GC_ERR_INVALID_ID, "unknown device");
    }
    Error GetParentTL(void**) override { return not_here(); }
    std::string getId() const override { return "if"; }
    std::shared_ptr<ISystem> parent() const override { return nullptr; }
    void Close() override {}
    Error close_device(IDevice&) override { return {}; }
};

// A stream with 8 announced buffers, 3 queued or being filled, none awaiting delivery.
class ScriptedStream : public IDataStream {
public:
    Error AnnounceBuffer(void*, size_t, void*, void**) override { return not_here(); }
    Error AllocAndAnnouceBuffer(size_t, void*, void**) override { return not_here(); }
    Error FlushQueue(ACQ_QUEUE_TYPE) override { return {}; }
    Error StartAcquisition(ACQ_START_FLAGS, uint64_t) override { return {}; }
    Error StopAcquisition(ACQ_STOP_FLAGS) override { return {}; }
    Error GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override
    {
        // The one query the session makes of this stream; other commands are refused before any
        // output argument is written.
        if (iInfoCmd != STREAM_INFO_QRX_NUM_ANNOUNCED_QUEUED_AWAITDELIVERY)
            return not_here();
        std::array<size_t, 3> const counts{8, 3, 0};
        *piType = INFO_DATATYPE_QRX_SIZET3;
        // With a null pBuffer the caller still learns the type and the size. Three size_t make 24
        // bytes on a 64-bit build, the *piSize that ExampleLines expects.
        if (pBuffer)
            std::memcpy(pBuffer, counts.data(), sizeof counts);
        *piSize = sizeof counts;
        return {};
    }
    Error GetBufferID(uint32_t, void**) override { return not_here(); }
    Error RevokeBuffer(void*, void**, void**) override { return not_here(); }
    Error QueueBuffer(void*) override { return not_here(); }
    Error GetBufferInfo(void*, BUFFER_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return not_here(); }
    Error GetBufferChunkData(void*, S_SINGLE_CHUNK_DATA*, size_t*) override { return not_here(); }
    Error GetParentDev(void**) override { return not_here(); }
    Error GetBufferInfoStacked(void*, S_DS_BUFFER_INFO_STACKED*, size_t) override { return not_here(); }
    std::string getId() const override { return "ds"; }
    void clear() override {}
    std::shared_ptr<IDevice> parent() const override { return nullptr; }
};

// An event whose wait has been aborted.
class ScriptedEvent : public IEvent {
public:
    // Carries the code whose failure line depends on the trace level, see
    // exit_rule::abort_at_trace_level.
    Error GetData(void*, size_t*, uint64_t) override { return Error(GC_ERR_ABORT); }
    Error GetDataInfo(void const*, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override
    {
        return not_here();
    }
    Error GetInfo(EVENT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return not_here(); }
    Error Flush() override { return {}; }
    Error Kill() override { return {}; }
    void close() override {}
};

// What one call leaves behind for its caller. The quiet and the traced session are compared step
// by step through these values.
struct step_result {
    GC_ERROR code;
    std::string last_error;
    std::string output;
    bool operator==(step_result const&) const = default;
};

// Read past GCGetLastError, which would add lines of its own.
std::string last_error_text()
{
    auto const error = Testing::recorded_last_error();
    // A recorded error starts with its number, so "?" for a failed read cannot be mistaken for
    // one.
    return error ? fmt::format("{} {}", static_cast<int>(error->code), error->text) : "?";
}

// Put into the text buffer before calls that are expected to leave it alone. A trace line
// containing it would show that the buffer was printed although the call had not filled it.
constexpr char unfilled[] = "UNFILLED";

// One consumer session over every kind of call; each step's result, last error and outputs.
std::vector<step_result> run_session()
{
    std::vector<step_result> steps;
    // The output is read after the call has returned: an output argument of `record` itself could
    // be evaluated before the call (the order of function arguments is unspecified).
    auto record_then = [&](GC_ERROR code, auto const& output) {
        // The last error is taken straight after the call, before another exported call can
        // replace it. The output is copied into a string, so reusing the buffer later does not
        // change steps already recorded.
        steps.push_back({code, last_error_text(), std::string(output())});
    };
    auto record = [&](GC_ERROR code) { record_then(code, [] { return std::string(); }); };
    char text[64];
    auto refill = [&] { std::snprintf(text, sizeof text, "%s", unfilled); };
    size_t size = 0;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;

    // These two calls come before GCInitLib. The first one gives the -1002 failure line under the
    // plain function name that ExampleLines looks for.
    record(GCGetInfo(TL_INFO_ID, &type, nullptr, &size));
    record(GCReadPort(nullptr, 0, text, nullptr));
    record(GCInitLib());
    // Refused with GC_ERR_RESOURCE_IN_USE, since the library is already initialised.
    record(GCInitLib());
    size = sizeof text;
    record(GCGetInfo(static_cast<TL_INFO_CMD>(77), &type, text, &size));
    // The size argument goes in as capacity and comes back as length, so it is set again before a
    // call that fills the buffer.
    size = sizeof text;
    record_then(GCGetInfo(TL_INFO_VENDOR, &type, text, &size), [&] { return text; });
    TL_HANDLE tl = nullptr;
    record(TLOpen(&tl));
    // If the call left count unwritten, the step's output would read 123.
    uint32_t count = 123;
    record_then(TLGetNumInterfaces(tl, &count), [&] { return std::to_string(count); });
    size = 0;
    // A null buffer asks for the size alone, so the size is the output of this step.
    record_then(TLGetInfo(tl, TL_INFO_ID, &type, nullptr, &size), [&] { return std::to_string(size); });
    refill();
    size = sizeof text;
    record_then(TLGetInterfaceID(tl, 5, text, &size), [&] { return text; });

    // The scripted modules go straight into the handle map, so the exported functions reach them
    // through real handles without the fake system having to offer them. The local shared_ptrs
    // keep them alive until the session returns, past the closing of their handles.
    auto& handles = get_HandleMap();
    auto port = std::make_shared<ScriptedPort>();
    auto iface = std::make_shared<ScriptedInterface>();
    auto stream = std::make_shared<ScriptedStream>();
    auto event = std::make_shared<ScriptedEvent>();
    void* hPort = handles.add("port", std::static_pointer_cast<IHandleTarget>(port), handle_types::remote_port);
    void* hIface = handles.add<IInterface>("iface", iface);
    void* hStream = handles.add<IDataStream>("stream", stream);
    void* hEvent = handles.add<IEvent>("event", event);

    uint32_t read = 0;
    // ScriptedPort::Read accepts no other size.
    size = 4;
    record_then(GCReadPort(hPort, 0xA120000, &read, &size), [&] { return std::to_string(read); });
    // From here to GCGetNumPortURLs each call breaks one rule on its arguments: a null size, a
    // null buffer, a null handle, and &read, which is not null but was never added to the map. The
    // argument checks refuse them before the port is asked, and ExampleLines expects one failure
    // line for each.
    record(GCReadPort(hPort, 0, &read, nullptr));
    record(GCReadPort(hPort, 0, nullptr, &size));
    record(GCReadPort(nullptr, 0, &read, &size));
    record(GCReadPort(&read, 0, &read, &size));
    record(GCWritePort(hPort, 0, &read, nullptr));
    record(GCGetNumPortURLs(hPort, nullptr));
    refill();
    size = sizeof text;
    record_then(GCGetPortURL(hPort, text, &size), [&] { return text; });
    DEV_HANDLE device = nullptr;
    // The line break in the ID must not split the trace line: the trace shows "abc (...)" in its
    // place. The call itself reaches the interface and fails there with -1007.
    record(IFOpenDevice(hIface, "abc\r\ndef", DEVICE_ACCESS_CONTROL, &device));
    // Refused by the check on the open flags with -1009; had it reached the interface, the answer
    // would have been -1007.
    record(IFOpenDevice(hIface, "abc", DEVICE_ACCESS_NONE, &device));
    refill();
    size = sizeof text;
    record_then(IFGetDeviceID(hIface, 0, text, &size), [&] { return text; });
    record(DSStartAcquisition(hStream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE));
    std::array<size_t, 3> counts{};
    size = sizeof counts;
    record_then(DSGetInfo(hStream, STREAM_INFO_QRX_NUM_ANNOUNCED_QUEUED_AWAITDELIVERY, &type, counts.data(), &size),
        [&] { return fmt::format("{} {} {}", counts[0], counts[1], counts[2]); });
    // Its GC_ERR_ABORT becomes the last error that GCGetLastError has to report next, so no other
    // exported call may come between the two.
    record(EventGetData(hEvent, text, &size, 0));
    GC_ERROR last = GC_ERR_SUCCESS;
    size = sizeof text;
    record_then(GCGetLastError(&last, text, &size),
        [&] { return fmt::format("{} {}", static_cast<int>(last), text); });

    // The handles leave the map while the library is still initialised, ahead of TLClose and
    // GCCloseLib.
    for (void* h : {hPort, hIface, hStream, hEvent})
        handles.close_handle(static_cast<IHandleTarget*>(h));
    record(TLClose(tl));
    record(GCCloseLib());
    // The second close finds the library already closed and fails. The session thus ends in the
    // state it began in, which lets a test run it twice in one process.
    record(GCCloseLib());
    return steps;
}

// Compares whole lines, for texts without addresses or other varying parts.
bool has_line(std::vector<std::string> const& texts, std::string const& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// For lines with pointer values or error texts that the tests leave open: matching a part is
// enough.
bool any_line_contains(std::vector<std::string> const& texts, std::string const& part)
{
    return std::any_of(texts.begin(), texts.end(), [&](auto const& t) { return t.find(part) != std::string::npos; });
}

class CallTrace : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Closes until the call no longer succeeds. A test that stopped at a failed ASSERT may
        // leave the library initialised, and the next test's GCInitLib would then return
        // GC_ERR_RESOURCE_IN_USE.
        while (GCCloseLib() == GC_ERR_SUCCESS) {
        }
    }
};

// Tracing changes no result, last error or output, and reads no output buffer before the call
// has filled it; with the mask at 0 nothing is written at all.
TEST_F(CallTrace, SessionIsTheSameWithAndWithoutTrace)
{
    std::vector<step_result> quiet, traced;
    {
        // The level would let everything through, so the empty capture shows that the mask alone
        // silences the trace.
        capture_trace capture(0, level_enum::trace);
        quiet = run_session();
        EXPECT_TRUE(capture.lines().empty());
    }
    {
        capture_trace capture(Debug::TraceApiCalls | Debug::TraceDataStream, level_enum::trace);
        traced = run_session();
        // Each step stands for one exported call, and the last error is read without one, so the
        // number of entry lines must equal the number of steps.
        auto const texts = capture.texts();
        // every call of the session wrote its entry line
        EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](auto const& t) { return t.starts_with(">> "); }),
            static_cast<std::ptrdiff_t>(quiet.size()));
        EXPECT_FALSE(any_line_contains(texts, unfilled));
    }
    // Stops here on unequal lengths, since the loop indexes both vectors with the same i.
    ASSERT_EQ(quiet.size(), traced.size());
    for (size_t i = 0; i < quiet.size(); ++i) {
        EXPECT_EQ(quiet[i].code, traced[i].code) << "step " << i;
        EXPECT_EQ(quiet[i].last_error, traced[i].last_error) << "step " << i;
        EXPECT_EQ(quiet[i].output, traced[i].output) << "step " << i;
    }
}

TEST_F(CallTrace, ExampleLines)
{
    capture_trace capture(Debug::TraceApiCalls, level_enum::trace);
    run_session();
    auto const texts = capture.texts();
    // A call refused by an argument check is logged under its full signature, whereas a failure
    // from the module carries the plain name, as in the IFOpenDevice line with -1007 below.
    auto const failed_check = [](char const* function, char const* error) {
        return fmt::format("<< {}( ... ) FAILED with error ({})", signature_of(function), error);
    };

    // The format sets a blank on either side of the parameters, so an empty list leaves two blanks
    // between the brackets.
    EXPECT_TRUE(has_line(texts, ">> GCInitLib(  );"));
    EXPECT_TRUE(has_line(texts, "<< GCInitLib(  ) SUCCEEDED"));
    // The match stops before the value of *piType, which is whatever the variable held on entry.
    EXPECT_TRUE(any_line_contains(texts, ">> GCGetInfo( iInfoCmd = 77, *piType = "));
    // "FakeVendor" has 10 characters; with its terminating zero that makes the 11 in *piSize.
    EXPECT_TRUE(any_line_contains(texts,
        "<< GCGetInfo( *piType = INFO_DATATYPE_STRING, (char*)pBuffer = \"FakeVendor\", *piSize = 11 ) SUCCEEDED"));
    EXPECT_TRUE(any_line_contains(texts, ",  iAddress  = 0xa120000, pBuffer = 0x"));
    // The bytes are shown in memory order and then once more as a 32-bit number.
    EXPECT_TRUE(has_line(texts, "<< GCReadPort(  pBuffer = <0a000000> Bytes (u32 0xa), *piSize = 4 ) SUCCEEDED"));
    EXPECT_TRUE(has_line(texts, failed_check("GCReadPort", "-1009: 'piSize == nullptr'")));
    EXPECT_TRUE(has_line(texts, failed_check("GCReadPort", "-1009: 'pBuffer == nullptr'")));
    EXPECT_TRUE(has_line(texts, failed_check("GCReadPort", "-1006: 'hPort == nullptr'")));
    EXPECT_TRUE(has_line(texts, failed_check("GCReadPort", "-1006: 'Unknown hPort'")));
    EXPECT_TRUE(has_line(texts, failed_check("GCWritePort", "-1009: 'piSize == nullptr'")));
    EXPECT_TRUE(has_line(texts, failed_check("GCGetNumPortURLs", "-1009: 'piNumURLs == nullptr'")));
    EXPECT_TRUE(
        has_line(texts, failed_check("IFOpenDevice", "-1009: 'iOpenFlags == GenTL::DEVICE_ACCESS_NONE'")));
    EXPECT_TRUE(any_line_contains(texts, ", sDeviceID = \"abc (...)\", iOpenFlags = DEVICE_ACCESS_CONTROL, *phDevice = <null> );"));
    EXPECT_TRUE(has_line(texts, "<< IFOpenDevice( ... ) FAILED with error (-1007: 'unknown device')"));
    // GENTL_INFINITE is printed as a plain number, 2^64 - 1.
    EXPECT_TRUE(any_line_contains(texts, ", iStartFlags = ACQ_START_FLAGS_DEFAULT, iNumToAcquire = 18446744073709551615 );"));
    EXPECT_TRUE(has_line(texts,
        "<< DSGetInfo( *piType = INFO_DATATYPE_QRX_SIZET3, pBuffer = [0]: 8, [1]: 3 [2]: 0, *piSize = 24 ) SUCCEEDED"));
    EXPECT_TRUE(any_line_contains(texts, "<< EventGetData( ... ) FAILED with error (-1012: "));
    EXPECT_TRUE(any_line_contains(texts, "<< GCGetLastError( *piErrorCode = GC_ERR_ABORT, sErrText = \""));
    // A failure before initialisation of a function without own checks: plain name.
    EXPECT_TRUE(has_line(texts, "<< GCGetInfo( ... ) FAILED with error (-1002: 'GCInitLib was not called')"));
}

// Entry and exit lines carry the exported function's own source location.
TEST_F(CallTrace, LinesNameTheExportedFunction)
{
    capture_trace capture(Debug::TraceApiCalls, level_enum::trace);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    // Drops the two lines of GCInitLib, so that the call below is alone in the capture.
    capture.clear();
    size_t size = 0;
    // Both the handle and the buffer are null. The result is GC_ERR_INVALID_PARAMETER and not
    // GC_ERR_INVALID_HANDLE, so the buffer check comes first.
    EXPECT_EQ(GCReadPort(nullptr, 0, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    auto const lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].function, signature_of("GCReadPort"));
    EXPECT_EQ(lines[1].function, signature_of("GCReadPort"));
    EXPECT_EQ(lines[0].level, level_enum::trace);
    // The failure line is written at information level even while trace level is open.
    EXPECT_EQ(lines[1].level, level_enum::info);
}

TEST_F(CallTrace, LifetimeFunctionsWriteNoFailureLine)
{
    capture_trace capture(Debug::TraceApiCalls, level_enum::trace);
    EXPECT_EQ(GCCloseLib(), GC_ERR_NOT_INITIALIZED);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(GCInitLib(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(GCInitLibShared(), GC_ERR_RESOURCE_IN_USE);
    // Five calls, six lines at most if failures were traced fully would not fit here: the one
    // success adds an exit line, while the three refused calls leave just their entry lines.
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{">> GCCloseLib(  );", ">> GCInitLib(  );",
                                   "<< GCInitLib(  ) SUCCEEDED", ">> GCInitLib(  );", ">> GCInitLibShared(  );"}));
}

// At information level: failures only, and an aborted event wait not even that.
TEST_F(CallTrace, InformationLevelShowsFailuresOnly)
{
    // Initialised before the capture starts, so its lines do not count.
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    auto event = std::make_shared<ScriptedEvent>();
    void* hEvent = get_HandleMap().add<IEvent>("event", event);
    capture_trace capture(Debug::TraceApiCalls, level_enum::info);
    char buffer[8];
    size_t size = sizeof buffer;
    TL_HANDLE tl = nullptr;
    // A success writes neither an entry nor an exit line at information level, so this call leaves
    // no text.
    EXPECT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
    EXPECT_EQ(EventGetData(hEvent, buffer, &size, 0), GC_ERR_ABORT);
    // Same function, other error: the rule on aborted waits covers GC_ERR_ABORT alone, so this
    // failure is still written.
    EXPECT_EQ(EventGetData(nullptr, buffer, &size, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(capture.texts(),
        std::vector<std::string>{"<< EventGetData( ... ) FAILED with error (-1006: 'hEvent == nullptr')"});

    capture.clear();
    // With trace level open the aborted wait writes both its entry line and its failure line.
    capture.set_level(level_enum::trace);
    EXPECT_EQ(EventGetData(hEvent, buffer, &size, 0), GC_ERR_ABORT);
    auto const texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[1].starts_with("<< EventGetData( ... ) FAILED with error (-1012: ")) << texts[1];
    get_HandleMap().close_handle(static_cast<IHandleTarget*>(hEvent));
    EXPECT_EQ(TLClose(tl), GC_ERR_SUCCESS);
}

// Parameter and output texts are built only when their line is written.
TEST(CallTraceGates, TextsAreBuiltOnlyForWrittenLines)
{
    // Entries and outputs count how often a text was built over both rounds, the successful one
    // and the failing one; the two line counts are per round. With TraceApiCalls at trace level
    // the entry text is built twice and the output text once, and each round writes two lines. At
    // information level just the failure line remains, and it needs neither text.
    struct {
        uint32_t mask;
        level_enum level;
        int entries, outputs, lines_on_success, lines_on_failure;
    } const cases[] = {
        {0, level_enum::trace, 0, 0, 0, 0},
        {Debug::TraceDataStream, level_enum::trace, 0, 0, 0, 0},
        {Debug::TraceApiCalls, level_enum::info, 0, 0, 0, 1},
        {Debug::TraceApiCalls, level_enum::trace, 2, 1, 2, 2},
        {Debug::TraceApiCalls, level_enum::off, 0, 0, 0, 0},
    };
    for (auto const& c : cases) {
        capture_trace capture(c.mask, c.level);
        int entries = 0, outputs = 0;
        // Each callable raises its counter when it runs, so a text built for a line that is then
        // not written would show up in the totals.
        auto const trace = Debug::traced(
            "F", [&] { return std::to_string(++entries); }, [&] { return std::to_string(++outputs); });
        auto const location = std::source_location::current();
        Debug::trace_call_enter(trace, location);
        Debug::trace_call_exit(trace, Error(), location);
        EXPECT_EQ(capture.lines().size(), size_t(c.lines_on_success)) << c.mask << " " << c.level;
        // Clears the lines but not the counters, which run on through the failing round.
        capture.clear();
        Debug::trace_call_enter(trace, location);
        Debug::trace_call_exit(trace, Error(GC_ERR_TIMEOUT), location);
        EXPECT_EQ(capture.lines().size(), size_t(c.lines_on_failure)) << c.mask << " " << c.level;
        EXPECT_EQ(entries, c.entries) << c.mask << " " << c.level;
        EXPECT_EQ(outputs, c.outputs) << c.mask << " " << c.level;
    }
}

} // namespace
