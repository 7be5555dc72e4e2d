// The stream's node map loaded by an independent GenICam implementation (Aravis, through the
// conformance harness), whose register accesses go through the stream's port: every feature
// reads without failure and has the kind and value a consumer expects.
#include "gentl_producer/datastream/data_stream_test_support.h"

#include "genicam_conformance/conformance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Testing;
using genicam_conformance::FeatureValue;

// Puts a fake stream into a known state, with five buffers announced and queued and one frame
// produced, then fetches the XML through the port as a client would. The conformance harness
// parses that XML and reads the features back through the same port, and the report is compared
// with the expected kinds and values. The stream must be in its final state before the harness
// runs, because the expected counts depend on it.
TEST(StreamNodeMapAravis, FeaturesReadThroughAnIndependentParser)
{
    StubDevice device;
    auto stream = std::make_shared<FakeFrameStream>(device);
    for (int i = 0; i < 5; ++i) {
        void* handle = nullptr;
        ASSERT_TRUE(stream->AllocAndAnnouceBuffer(128, nullptr, &handle).ok());
    }
    // Announcing alone does not queue a buffer; this flush moves all five to the input queue, so
    // that the frame below has one to fill.
    ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT).ok());
    ASSERT_TRUE(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 10).ok());
    stream->produce_one();

    char url[256] = {};
    size_t size = sizeof url;
    ASSERT_TRUE(stream->GetURL(url, &size).ok());
    std::string const text(url);
    // The length is the hexadecimal number after the last semicolon, and stoul stops at the
    // question mark that follows it. A tail of 1A2B?Schema... would give 6699.
    auto const length = std::stoul(text.substr(text.rfind(';') + 1), nullptr, 16);
    std::string xml(length, '\0');
    size = length;
    ASSERT_TRUE(stream->Read(genicam_document_address, xml.data(), &size).ok());

    // The harness works with plain error codes, so the callbacks unwrap the Error and leave the
    // size pointer for the port to update.
    auto const report = genicam_conformance::check_node_map(
        xml, [&](uint64_t address, void* buffer, size_t* n) { return stream->Read(address, buffer, n).code(); },
        [&](uint64_t address, void const* buffer, size_t* n) { return stream->Write(address, buffer, n).code(); });
    EXPECT_TRUE(report.ok()) << report;

    // A feature absent from the report yields a placeholder that equals none of the expected
    // values, so the comparison fails with a readable message instead of dereferencing end().
    auto const value = [&](char const* name) {
        auto const found = report.values.find(name);
        return found == report.values.end() ? FeatureValue{"not read", ""} : found->second;
    };
    auto const integer = [](int64_t v) { return FeatureValue{"Integer", std::to_string(v)}; };
    EXPECT_EQ(value("StreamAnnouncedBufferCount"), integer(5));
    // This 5 is the fake stream's fixed minimum and only happens to equal the number of buffers
    // announced above.
    EXPECT_EQ(value("StreamAnnounceBufferMinimum"), integer(5));
    // Five buffers were queued and one frame took one of them, which leaves four in the input and
    // one awaiting delivery.
    EXPECT_EQ(value("StreamInputBufferCount"), integer(4));
    EXPECT_EQ(value("StreamOutputBufferCount"), integer(1));
    EXPECT_EQ(value("StreamStartedFrameCount"), integer(1));
    EXPECT_EQ(value("StreamDeliveredFrameCount"), integer(1));
    EXPECT_EQ(value("StreamLostFrameCount"), integer(0));
    EXPECT_EQ(value("StreamPacketLossFrameCount"), integer(0));
    // The payload follows the fake's frame layout, 64 bytes plus the trailer, and not the 128
    // bytes allocated for each buffer.
    EXPECT_EQ(value("PayloadSize"), integer(static_cast<int64_t>(64 + FakeFrameStream::trailer_size)));
    EXPECT_EQ(value("StreamBufferAlignment"), integer(16));
    EXPECT_EQ(value("StreamID"), (FeatureValue{"String", "dev0/Stream0"}));
    // Ten frames were requested and one was produced, so the acquisition is still running.
    EXPECT_EQ(value("StreamIsGrabbing"), (FeatureValue{"Boolean", "true"}));
    EXPECT_EQ(value("StreamType"), (FeatureValue{"Enumeration", "Custom"}));
    EXPECT_EQ(value("StreamBufferHandlingMode"), (FeatureValue{"Enumeration", "OldestFirst"}));
}

} // namespace
