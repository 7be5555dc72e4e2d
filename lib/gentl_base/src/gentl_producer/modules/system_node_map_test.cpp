// The transport layer's node map read through its port: valid GenApi, features in their order,
// live values, the interface selector and the GigE Vision features of a GEV transport layer.
#include "gentl_producer/testing/fake_modules.h"
#include "gentl_producer/testing/node_map_reader.h"

#include "test_documents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Testing;

// Gives each test a system built from its own configuration and a reader on that system's port. A
// test may call open() repeatedly; each call replaces both objects, so nodes obtained from the
// earlier reader must not be used afterwards.
class SystemNodeMap : public ::testing::Test {
protected:
    void open(std::string tl_type, std::vector<InterfaceInfo> interfaces)
    {
        tl_info = make_tl_info(std::move(tl_type));
        config->interfaces = std::move(interfaces);
        system = std::make_shared<FakeSystem>(tl_info, config);
        // Copies the configured interfaces into the system's own list, which is what the selector
        // indexes. Later edits to config->interfaces stay invisible until the next update.
        ASSERT_TRUE(system->UpdateInterfaceList(nullptr, 0).ok());
        reader = std::make_unique<NodeMapReader>(*system);
        ASSERT_TRUE(reader->loaded);
    }
    // Pass `error` where the read is expected to fail; the port's result then lands there for the
    // test to examine.
    std::string text(char const* feature, Error* error = nullptr)
    {
        if (!error)
            return reader->text(feature);
        std::string value;
        *error = reader->read_text(feature, value);
        return value;
    }
    uint64_t number(std::string const& register_name) { return reader->register_number(register_name); }

    std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>();
    TransportLayerInfo tl_info;
    std::shared_ptr<FakeSystem> system;
    // Declared after system so that it is destroyed first, since it reads through the system's
    // port.
    std::unique_ptr<NodeMapReader> reader;
};

TEST_F(SystemNodeMap, DocumentsAreValidGenApi)
{
    for (auto const* type : {"Custom", "GEV", "U3V"}) {
        // The transport layer type decides which nodes exist, so GEV also covers the nodes that
        // only it has.
        open(type, {make_interface("if0", type)});
        bool skipped = false;
        EXPECT_EQ(genicam_gen::test::schema_errors(reader->document, skipped), "") << type;
        // Without a validator the first type already skips the test, and the remaining types are
        // not tried.
        if (skipped)
            GTEST_SKIP() << "no schema validator";
    }
}

TEST_F(SystemNodeMap, FeaturesInOrderWithLiveValues)
{
    open("Custom", {make_interface("if0"), make_interface("if1")});
    // Mirrors the order of the calls in SystemImpl::build_register_map; moving a feature there
    // means moving it here.
    std::vector<std::string> const features = {"TLID", "TLVendorName", "TLModelName", "TLVersion", "TLFileName",
        "TLDisplayName", "TLPath", "TLType", "GenTLVersionMajor", "GenTLVersionMinor", "GenTLSFNCVersionMajor",
        "GenTLSFNCVersionMinor", "InterfaceUpdateList", "InterfaceID", "InterfaceDisplayName", "InterfaceSelector",
        "EventInterfaceListChanged"};
    EXPECT_EQ(reader->in_document_order(features), features);
    for (auto const* absent : {"GevInterfaceMACAddress", "InterfaceUpdateTimeout"})
        EXPECT_FALSE(reader->has(absent)) << absent;

    // Larger than the 4128-byte TLID register, so a text that the register can hold also fits
    // here.
    char id[4200];
    size_t size = sizeof id;
    INFO_DATATYPE type{};
    ASSERT_TRUE(system->GetInfo(TL_INFO_ID, &type, id, &size).ok());
    EXPECT_EQ(text("TLID"), id);
    EXPECT_EQ(text("TLVendorName"), "FakeVendor");
    EXPECT_EQ(text("TLDisplayName"), "Fake TL");
    EXPECT_EQ(number("GenTLVersionMajorRegister"), 1u);
    EXPECT_EQ(number("GenTLVersionMinorRegister"), 5u);
    // A constant holds its value in the document itself and has no register to read.
    EXPECT_EQ(reader->node("GenTLSFNCVersionMinor").child_value("Value"), std::string("2"));
    EXPECT_EQ(text("InterfaceID"), "if0");
    EXPECT_EQ(text("InterfaceDisplayName"), "Display if0");
    // Moving the selector alone changes what InterfaceID returns, from "if0" to "if1", without
    // rebuilding the node map or updating the list.
    ASSERT_TRUE(reader->write_u32("InterfaceSelectorRegister", 1).ok());
    EXPECT_EQ(text("InterfaceID"), "if1");

    auto const event_port = reader->node("EventInterfaceListChangedPort");
    // EventID is written in hexadecimal without a prefix, so 0x4001 appears as "4001".
    EXPECT_STREQ(event_port.child_value("EventID"), "4001");
    auto const event_register = reader->node("EventInterfaceListChangedRegister");
    EXPECT_STREQ(event_register.child_value("pPort"), "EventInterfaceListChangedPort");
    EXPECT_STREQ(event_register.child_value("Length"), "2");
}

TEST_F(SystemNodeMap, InterfaceSelectorLimitsAndTexts)
{
    // Starts with no interfaces to show that the selector and its limits exist in the document
    // even when there is nothing to select.
    open("Custom", {});
    auto const selector = reader->node("InterfaceSelector");
    EXPECT_STREQ(selector.child_value("pValue"), "InterfaceSelectorRegister");
    EXPECT_STREQ(selector.child_value("Min"), "0");
    EXPECT_STREQ(selector.child_value("pMax"), "InterfaceSelectorMaxRegister");
    EXPECT_STREQ(selector.child_value("EventID"), "4001");
    auto const value_register = reader->node("InterfaceSelectorRegister");
    EXPECT_STREQ(value_register.name(), "IntReg");
    EXPECT_STREQ(value_register.child_value("Length"), "4");
    EXPECT_STREQ(value_register.child_value("AccessMode"), "RW");
    EXPECT_STREQ(value_register.child_value("Cachable"), "NoCache");

    // The maximum stays at 0 for an empty list instead of wrapping, yet index 0 is still invalid
    // when the display name is read.
    EXPECT_EQ(number("InterfaceSelectorMaxRegister"), 0u);
    Error error;
    text("InterfaceDisplayName", &error);
    EXPECT_EQ(error.code(), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(error.text(), "Unexpected interface selector");

    config->interfaces = {make_interface("if0"), make_interface("if1")};
    // Updates through the command register, as a client would, while the next step updates through
    // the method. Both must move the maximum: two interfaces give 1, three give 2.
    ASSERT_TRUE(reader->execute("InterfaceUpdateListRegister").ok());
    EXPECT_EQ(number("InterfaceSelectorMaxRegister"), 1u);
    config->interfaces.push_back(make_interface("if2"));
    ASSERT_TRUE(system->UpdateInterfaceList(nullptr, 0).ok());
    EXPECT_EQ(number("InterfaceSelectorMaxRegister"), 2u);

    // 5 lies beyond the maximum of 2 and is still stored and read back; the failure appears only
    // in the features that use the selector.
    ASSERT_TRUE(reader->write_u32("InterfaceSelectorRegister", 5).ok()) << "any value is accepted";
    EXPECT_EQ(number("InterfaceSelectorRegister"), 5u);
    text("InterfaceID", &error);
    EXPECT_EQ(error.code(), GC_ERR_INVALID_INDEX);
    // The two texts differ because InterfaceID is checked inside GetInterfaceID and the display
    // name in the node map's own getter.
    EXPECT_EQ(error.text(), "iIndex >= numIfaces");
    text("InterfaceDisplayName", &error);
    EXPECT_EQ(error.text(), "Unexpected interface selector");
}

// The 256-byte register holds the display name and its terminating NUL; a longer name is not
// cut short but refused like any text that does not fit its buffer.
TEST_F(SystemNodeMap, InterfaceDisplayNameFitsItsRegister)
{
    struct Case {
        size_t length;
        int32_t code;
    };
    // Brackets the limit: 255 characters and the NUL fill the 256 bytes exactly, while 256
    // characters would need 257.
    for (auto const c : {Case{5, GC_ERR_SUCCESS}, Case{255, GC_ERR_SUCCESS}, Case{256, GC_ERR_BUFFER_TOO_SMALL},
             Case{300, GC_ERR_BUFFER_TOO_SMALL}}) {
        auto info = make_interface("if0");
        info.display_name = std::string(c.length, 'n');
        open("Custom", {info});
        std::string value;
        auto const result = reader->read_text("InterfaceDisplayName", value);
        EXPECT_EQ(result.code(), c.code) << c.length;
        if (result.ok()) {
            EXPECT_EQ(value, info.display_name);
        }
    }
}

TEST_F(SystemNodeMap, TransportLayerTypeEntry)
{
    struct Case {
        char const* tl_type;
        char const* entry;
    };
    // Covers both translated types and one that passes through unchanged.
    for (auto const& c : {Case{"GEV", "GigEVision"}, Case{"U3V", "USB3Vision"}, Case{"Custom", "Custom"}}) {
        open(c.tl_type, {});
        std::vector<std::string> entries;
        for (auto const& entry : reader->node("TLType").children("EnumEntry"))
            entries.emplace_back(entry.attribute("Name").value());
        // Compares the whole list, so the enumeration must offer exactly one entry, the type of
        // this transport layer.
        EXPECT_EQ(entries, std::vector<std::string>{c.entry}) << c.tl_type;
    }
}

TEST_F(SystemNodeMap, GigEVisionFeaturesOfTheSelectedInterface)
{
    auto gev = make_interface("gev0", "GEV");
    // Needs more than 32 bits and has a different value in each byte, so a getter that truncates
    // or reorders bytes is noticed.
    gev.gev.mac_address = 0x0011223344556677;
    // This is 192.168.0.1. Its top bit is set, so a sign-extended read would give
    // 0xFFFFFFFFC0A80001 and fail the comparison.
    gev.gev.default_ip_address = 0xC0A80001;
    gev.gev.default_subnet_mask = 0xFFFFFF00;
    gev.gev.default_gateway = 0xC0A800FE;
    open("GEV", {gev});
    EXPECT_EQ(reader->node("GevInterfaceMACAddress").child_value("Representation"), std::string("MACAddress"));
    uint64_t value = 0;
    ASSERT_TRUE(reader->read_number("GevInterfaceMACAddress", value).ok());
    EXPECT_EQ(value, 0x0011223344556677u);
    ASSERT_TRUE(reader->read_number("GevInterfaceDefaultIPAddress", value).ok());
    EXPECT_EQ(value, 0xC0A80001u);
    ASSERT_TRUE(reader->read_number("GevInterfaceDefaultSubnetMask", value).ok());
    EXPECT_EQ(value, 0xFFFFFF00u);
    ASSERT_TRUE(reader->read_number("GevInterfaceDefaultGateway", value).ok());
    EXPECT_EQ(value, 0xC0A800FEu);

    // With a single interface, index 1 is the first invalid one. All four getters must refuse it
    // with the same error and not return the values of the interface selected before.
    ASSERT_TRUE(reader->write_u32("InterfaceSelectorRegister", 1).ok());
    for (auto const* feature : {"GevInterfaceMACAddress", "GevInterfaceDefaultIPAddress",
             "GevInterfaceDefaultSubnetMask", "GevInterfaceDefaultGateway"}) {
        auto const result = reader->read_number(feature, value);
        EXPECT_EQ(result.code(), GC_ERR_INVALID_INDEX) << feature;
        EXPECT_EQ(result.text(), "Unexpected interface selector") << feature;
    }
}

// Consumers moving the selector while others read through it and the list is updated; under
// the thread sanitizer this shows the selector and the list are shared safely.
TEST_F(SystemNodeMap, SelectorWritesRaceReadsAndUpdates)
{
    // Two interfaces and a selector running through 0, 1 and 2 make both outcomes possible:
    // indexes 0 and 1 are valid, 2 is not.
    open("GEV", {make_interface("if0", "GEV"), make_interface("if1", "GEV")});
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (uint32_t i = 0; !stop.load(); ++i)
            EXPECT_TRUE(reader->write_u32("InterfaceSelectorRegister", i % 3).ok());
    });
    std::thread updater([&] {
        while (!stop.load())
            EXPECT_TRUE(system->UpdateInterfaceList(nullptr, 0).ok());
    });
    for (int i = 0; i < 2000; ++i) {
        std::string value;
        auto const result = reader->read_text("InterfaceDisplayName", value);
        // Either result is right, since the selector can move at any moment. The name and the MAC
        // address may also belong to different interfaces, so their values are not compared.
        EXPECT_TRUE(result.ok() || result.code() == GC_ERR_INVALID_INDEX);
        uint64_t mac = 0;
        auto const read = reader->read_number("GevInterfaceMACAddress", mac);
        EXPECT_TRUE(read.ok() || read.code() == GC_ERR_INVALID_INDEX);
    }
    // Both threads use locals and fixture members by reference, so they have to be stopped and
    // joined before the test body ends.
    stop = true;
    writer.join();
    updater.join();
}

} // namespace
