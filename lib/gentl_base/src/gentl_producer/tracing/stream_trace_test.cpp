// The data stream's trace lines: texts, levels, gate on the data-stream bit.
#include "gentl_producer/tracing/stream_trace.h"
#include "gentl_producer/module_interfaces.h"
#include "gentl_producer/tracing/capture_sink.h"

#include <gtest/gtest.h>

#include <functional>
#include <source_location>

namespace {

using namespace GenTL::Debug;
using GenTL::Debug::testing::capture_trace;
using spdlog::level::level_enum;

// An invented address that is only printed, never dereferenced; the expected texts below repeat it
// as 0x5500a0.
void const* const buffer = reinterpret_cast<void const*>(uintptr_t{0x5500a0});

// One row pairs a trace call with the lines it must give, so the text test and the gate test run
// over the same calls. A row can expect several lines, as the dump does.
struct StreamLine {
    char const* what;
    std::function<void()> write;
    level_enum level;
    std::vector<std::string> texts;
};

std::vector<StreamLine> const stream_lines{
    {"BufferStatus", [] { trace_buffer_status(buffer, 3); }, level_enum::trace, {"  buf=0x5500a0 status=3"}},
    {"Announce", [] { trace_buffer_operation("AnnounceBuffer", buffer); }, level_enum::trace,
        {"AnnounceBuffer: ptr=0x5500a0."}},
    {"AllocAndAnnounce", [] { trace_buffer_operation("AllocAndAnnouceBuffer", buffer); }, level_enum::trace,
        {"AllocAndAnnouceBuffer: ptr=0x5500a0."}},
    {"Revoke", [] { trace_buffer_operation("RevokeBuffer", buffer); }, level_enum::trace,
        {"RevokeBuffer: ptr=0x5500a0."}},
    {"Queue", [] { trace_buffer_operation("QueueBuffer", buffer); }, level_enum::trace, {"QueueBuffer: ptr=0x5500a0."}},
    {"Delivered", [] { trace_buffer_operation("OutputQueue EVENT_NEW_BUFFER_DATA", buffer); }, level_enum::trace,
        {"OutputQueue EVENT_NEW_BUFFER_DATA: ptr=0x5500a0."}},
    {"Start", [] { trace_start_acquisition(); }, level_enum::trace, {"StartAcquisition"}},
    {"StopBefore", [] { trace_stop_acquisition(false); }, level_enum::info, {"> StopAcquisition"}},
    {"StopAfter", [] { trace_stop_acquisition(true); }, level_enum::info, {"< StopAcquisition"}},
    {"Flush", [] { trace_flush_queue(4); }, level_enum::info, {"FlushQueue: 4"}},
    {"AnnouncedDump",
        [] {
            // The constructor picks the tracer, so the dump has to be made inside the lambda,
            // which runs after the test has installed its capture.
            announced_buffer_dump dump("After StopAcquisition");
            if (dump) {
                dump.head(2, 1, 0, 1);
                dump.entry(0, buffer, 1);
                // A null buffer still gets its entry and prints as 0x0.
                dump.entry(1, nullptr, 3);
                dump.done();
            }
        },
        level_enum::trace,
        {"After StopAcquisition: Dump announced=2 of these input=1 pending=0 output=1", "  [  0] ptr=0x5500a0 status=1",
            "  [  1] ptr=0x0 status=3", "After StopAcquisition: Dump announced done."}},
};

TEST(StreamTrace, LinesTextsAndLevels)
{
    for (auto const& line : stream_lines) {
        // A new capture for each row keeps the lines of earlier rows out of the count. It must
        // exist before the call, since it installs the logger and sets the mask.
        capture_trace capture(TraceDataStream, level_enum::trace);
        line.write();
        auto const lines = capture.lines();
        // Stops the test on a different count, because the loop below uses one index for both
        // lists.
        ASSERT_EQ(lines.size(), line.texts.size()) << line.what;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, line.texts[i]) << line.what;
            EXPECT_EQ(lines[i].level, line.level) << line.what;
        }
    }
}

// Each line has its own gate: the data-stream bit, and the tracer's level.
TEST(StreamTrace, Gates)
{
    for (auto const& line : stream_lines) {
        {
            // The level would let the line through, so only the absent data-stream bit can keep it
            // out.
            capture_trace api_only(TraceApiCalls, level_enum::trace);
            line.write();
            EXPECT_TRUE(api_only.lines().empty()) << line.what;
        }
        {
            // Here the bit is set and the level decides: "StopBefore" still gives its one line,
            // while the dump gives none of its four.
            capture_trace at_info(TraceDataStream | TraceApiCalls, level_enum::info);
            line.write();
            EXPECT_EQ(at_info.lines().size(), line.level == level_enum::info ? line.texts.size() : 0u) << line.what;
        }
    }
}

// A line names the statement that caused it.
TEST(StreamTrace, SourceLocationOfTheCaller)
{
    capture_trace capture(TraceDataStream, level_enum::trace);
    // The traced call has to stay on the very next line, because the check below expects this line
    // number plus one.
    auto const here = std::source_location::current();
    trace_buffer_status(buffer, 1);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].line, static_cast<int>(here.line()) + 1);
    // The location is a default argument, evaluated where the trace function is called, so it
    // names this test body and not the trace function.
    EXPECT_EQ(capture.lines()[0].function, here.function_name());
}

} // namespace
