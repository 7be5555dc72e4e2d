// The stream's node map read through its port: the document is valid GenApi, every feature reads
// live through its register, and the hand-made packet-loss feature sits where it belongs.
#include "gentl_producer/datastream/data_stream_test_support.h"

#include "test_documents.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Testing;

// Loads the node map document through the stream's port before each test and offers helpers to
// find a node by name and to read a feature through its register. Tests either inspect the parsed
// XML or change the stream and read again. The document is fetched once in SetUp, so a value that
// changes afterwards can only come from a register read. Each test gets a new fixture object, and
// so a stream whose counts start afresh.
class StreamNodeMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        char url[256] = {};
        size_t size = sizeof url;
        ASSERT_TRUE(stream->GetURL(url, &size).ok());
        // "local:{file};{address:X};{length:X}?SchemaVersion=1.1.0"
        std::string const text(url);
        // The address lies between the two semicolons and the length between the second one and
        // the question mark, both in hexadecimal without a prefix.
        auto const first = text.find(';');
        auto const second = text.find(';', first + 1);
        auto const end = text.find('?');
        // The advertised address is checked as text because the read below uses the constant and
        // would not notice a URL that points elsewhere.
        ASSERT_EQ(text.substr(first + 1, second - first - 1), "F0000000");
        std::size_t length = 0;
        std::from_chars(text.data() + second + 1, text.data() + end, length, 16);
        document.resize(length);
        size = length;
        ASSERT_TRUE(stream->Read(genicam_document_address, document.data(), &size).ok());
        // ASSERT stops SetUp at the first failure, and GoogleTest then skips the test body, so no
        // test runs on a document that did not parse.
        ASSERT_TRUE(xml.load_string(document.c_str()));
    }

    // Searches the direct children of the root only. An unknown name gives a null node, on which
    // pugixml lookups return empty results, so chained calls need no check in between.
    pugi::xml_node node(std::string const& name) const
    {
        return xml.document_element().find_child_by_attribute("Name", name.c_str());
    }

    // The value of a feature read through the register its pValue names.
    template <class T>
    T read(std::string const& feature)
    {
        // Two lookups are needed: the feature holds just the register's name, and the register
        // holds the address and length.
        auto const reg = node(node(feature).child_value("pValue"));
        EXPECT_TRUE(reg) << feature;
        uint64_t address = 0;
        std::string const text = reg.child_value("Address");
        // from_chars does not accept a 0x prefix in base 16, so the first two characters are
        // skipped.
        std::from_chars(text.data() + 2, text.data() + text.size(), address, 16);
        T value{};
        size_t size = std::strtoul(reg.child_value("Length"), nullptr, 10);
        // T must have exactly the register's width: uint64_t for the numbers, uint8_t for the
        // flag. These checks are EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(size, sizeof(T)) << feature;
        EXPECT_TRUE(stream->Read(address, &value, &size).ok()) << feature;
        return value;
    }

    // The stream is constructed from the device, so the device has to be declared first; members
    // are destroyed in reverse order, which lets it outlive the fixture's hold on the stream.
    StubDevice device;
    std::shared_ptr<FakeFrameStream> stream = std::make_shared<FakeFrameStream>(device);
    std::string document;
    pugi::xml_document xml;
};

TEST_F(StreamNodeMap, DocumentIsValidGenApi)
{
    // Set by the helper when it could not validate. The skip comes after the comparison, so that
    // such a run is shown as skipped and not as passed.
    bool skipped = false;
    EXPECT_EQ(genicam_gen::test::schema_errors(document, skipped), "");
    if (skipped)
        GTEST_SKIP() << "no schema validator";
}

TEST_F(StreamNodeMap, DocumentRootAndFeatureOrder)
{
    auto const root = xml.document_element();
    EXPECT_STREQ(root.attribute("VendorName").value(), "FakeVendor");
    EXPECT_STREQ(root.attribute("ToolTip").value(), "dev0/Stream0");
    EXPECT_TRUE(node("StreamPort"));

    std::vector<std::string> features;
    // Leaves just the features: categories and the port are dropped by element name, and registers
    // by having Register in their Name. A feature with that word in its own name would be dropped
    // too.
    for (auto const& child : root.children())
        if (std::string_view(child.name()) != "Category" && std::string_view(child.name()) != "Port" &&
            std::string_view(child.attribute("Name").value()).find("Register") == std::string_view::npos)
            features.push_back(child.attribute("Name").value());
    // The order is that of the add calls in build_register_map. The counters come last because
    // they are added after the GetInfo queries.
    EXPECT_EQ(features,
        (std::vector<std::string>{"StreamID", "StreamType", "StreamAnnouncedBufferCount", "StreamBufferHandlingMode",
            "StreamAnnounceBufferMinimum", "StreamInputBufferCount", "StreamOutputBufferCount",
            "StreamStartedFrameCount", "PayloadSize", "StreamIsGrabbing", "StreamBufferAlignment",
            "StreamDeliveredFrameCount", "StreamLostFrameCount", "StreamPacketLossFrameCount"}));
}

TEST_F(StreamNodeMap, ConstantsAndTexts)
{
    auto const type = node("StreamType");
    EXPECT_STREQ(type.child_value("ImposedAccessMode"), "RO");
    // A constant enumeration offers a single entry, and its Value has to equal that entry's Value,
    // or the feature would select nothing.
    ASSERT_EQ(std::distance(type.children("EnumEntry").begin(), type.children("EnumEntry").end()), 1);
    EXPECT_STREQ(type.child("EnumEntry").attribute("Name").value(), "Custom");
    EXPECT_STREQ(type.child_value("Value"), type.child("EnumEntry").child_value("Value"));

    auto const mode = node("StreamBufferHandlingMode");
    EXPECT_STREQ(mode.child("EnumEntry").attribute("Name").value(), "OldestFirst");

    // Read by hand because the read helper returns a fixed-size value, while this register is a
    // 256-byte text.
    char id[256] = {};
    auto const reg = node(node("StreamID").child_value("pValue"));
    EXPECT_STREQ(reg.child_value("Length"), "256");
    uint64_t address = 0;
    std::string const text = reg.child_value("Address");
    std::from_chars(text.data() + 2, text.data() + text.size(), address, 16);
    size_t size = sizeof id;
    ASSERT_TRUE(stream->Read(address, id, &size).ok());
    EXPECT_STREQ(id, "dev0/Stream0");
}

TEST_F(StreamNodeMap, FeaturesReadLive)
{
    // Read before a buffer is announced or acquisition starts, which shows that these values do
    // not depend on either and that the grabbing flag begins at 0.
    EXPECT_EQ(read<uint64_t>("StreamAnnounceBufferMinimum"), 5u);
    EXPECT_EQ(read<uint64_t>("StreamBufferAlignment"), 16u);
    EXPECT_EQ(read<uint64_t>("PayloadSize"), 64u + FakeFrameStream::trailer_size);
    EXPECT_EQ(read<uint8_t>("StreamIsGrabbing"), 0);

    std::vector<Buffer*> buffers;
    for (int i = 0; i < 5; ++i) {
        void* handle = nullptr;
        ASSERT_TRUE(stream->AllocAndAnnouceBuffer(128, nullptr, &handle).ok());
        buffers.push_back(static_cast<Buffer*>(handle));
    }
    // Only two of the five buffers are queued, so the first two frames use them up and the third
    // finds none.
    ASSERT_TRUE(stream->QueueBuffer(buffers[0]).ok());
    ASSERT_TRUE(stream->QueueBuffer(buffers[1]).ok());
    ASSERT_TRUE(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).ok());
    stream->produce_one();
    stream->produce_one();
    stream->produce_one(); // underrun
    // Must come after the third frame; queued earlier, this buffer would have taken that frame and
    // nothing would be lost.
    ASSERT_TRUE(stream->QueueBuffer(buffers[2]).ok());

    // Two buffers were queued, two were filled and one was queued later, so the input holds 2 - 2
    // + 1 = 1 and the output 2. The frame without a buffer counts as lost, but neither as started
    // nor as delivered.
    EXPECT_EQ(read<uint64_t>("StreamAnnouncedBufferCount"), 5u);
    EXPECT_EQ(read<uint64_t>("StreamInputBufferCount"), 1u);
    EXPECT_EQ(read<uint64_t>("StreamOutputBufferCount"), 2u);
    EXPECT_EQ(read<uint64_t>("StreamStartedFrameCount"), 2u);
    EXPECT_EQ(read<uint64_t>("StreamDeliveredFrameCount"), 2u);
    EXPECT_EQ(read<uint64_t>("StreamLostFrameCount"), 1u);
    EXPECT_EQ(read<uint8_t>("StreamIsGrabbing"), 1);
    // Changed after the earlier reads, so 42 can appear only if the register asks the stream at
    // the time of the read.
    stream->drop_count = 42;
    EXPECT_EQ(read<uint64_t>("StreamPacketLossFrameCount"), 42u);
}

TEST_F(StreamNodeMap, CountersAreUncachedRegisters)
{
    // Checks both halves of the link: the feature names the register, and a register of that name
    // exists with the 8 bytes of an unsigned long long.
    for (auto const* name : {"StreamDeliveredFrameCount", "StreamLostFrameCount", "StreamPacketLossFrameCount"}) {
        auto const reg_name = std::string(name) + "_Register";
        EXPECT_EQ(node(name).child_value("pValue"), reg_name);
        auto const reg = node(reg_name);
        EXPECT_STREQ(reg.name(), "IntReg");
        EXPECT_STREQ(reg.child_value("Cachable"), "NoCache");
        EXPECT_STREQ(reg.child_value("AccessMode"), "RO");
        EXPECT_STREQ(reg.child_value("Length"), "8");
    }

    // These texts are passed by hand in build_register_map, so a change there has to be repeated
    // here.
    auto const loss = node("StreamPacketLossFrameCount");
    EXPECT_STREQ(loss.child_value("Visibility"), "Expert");
    EXPECT_STREQ(loss.child_value("ImposedAccessMode"), "RO");
    EXPECT_STREQ(loss.child_value("DisplayName"), "Stream Packet Loss Frame Count");
    EXPECT_STREQ(loss.child_value("ToolTip"), "Count of frames dropped due to packet loss.");
    auto const category = node("BufferHandlingControl");
    std::vector<std::string> listed;
    for (auto const& feature : category.children("pFeature"))
        listed.push_back(feature.child_value());
    ASSERT_FALSE(listed.empty());
    // The category lists its features in the order they were added, and this one is added after
    // all the others.
    EXPECT_EQ(listed.back(), "StreamPacketLossFrameCount");
}

} // namespace
