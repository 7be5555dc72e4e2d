// The device module's node map read through its port: valid GenApi, the device type of each
// transport-layer type text, optional and GigE Vision features, and a lost device.
#include "gentl_producer/testing/fake_modules.h"
#include "gentl_producer/testing/node_map_reader.h"

#include "test_documents.h"

#include <gtest/gtest.h>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Testing;

// Builds a device from a chosen DeviceInfo and reads its node map back as a consumer would,
// through the module's port. Each test calls open, which makes the device and a NodeMapReader on
// it; the test then checks feature values through the reader or inspects the nodes of the document
// itself. The reader works on a reference to the device, so it is released first wherever the
// device is replaced or dropped. Changes made to the device after open, such as reporting it lost,
// show up in later reads.
class DeviceNodeMap : public ::testing::Test, protected FakeModules {
protected:
    void SetUp() override { ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS); }
    void TearDown() override
    {
        reader.reset();
        device.reset();
        iface.reset();
        system.reset();
        GCCloseLib();
    }

    void open(DeviceInfo info)
    {
        reader.reset();
        // Made directly and not through the interface's list, so a test can use any DeviceInfo
        // without updating the config.
        device = std::make_shared<FakeDevice>(iface, info, DEVICE_ACCESS_EXCLUSIVE, config);
        reader = std::make_unique<NodeMapReader>(*device);
        // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes
        // on.
        ASSERT_TRUE(reader->loaded);
    }
    std::string text(char const* feature) { return reader->text(feature); }
    std::shared_ptr<FakeDevice> device;
    std::unique_ptr<NodeMapReader> reader;
};

TEST_F(DeviceNodeMap, DeviceTypeOfEachTransportLayerType)
{
    struct Case {
        char const* tl_type;
        uint64_t value;
    };
    // The last three rows differ from a known text by case, by a trailing blank or by being empty,
    // and each must give the fallback 5.
    Case const cases[] = {{"GEV", 0}, {"CL", 1}, {"CLHS", 2}, {"CXP", 3}, {"U3V", 4}, {"Custom", 5}, {"gev", 5},
        {"U3V ", 5}, {"", 5}};
    for (auto const& c : cases) {
        open(make_device("dev0", c.tl_type));
        // 99 is no DeviceType entry, so a read that succeeds without writing the value would be
        // noticed.
        uint64_t value = 99;
        ASSERT_TRUE(reader->read_number("DeviceType", value).ok()) << c.tl_type;
        EXPECT_EQ(value, c.value) << c.tl_type;
        bool skipped = false;
        // Findings come back as text, so an empty string means that the document fits the schema.
        EXPECT_EQ(genicam_gen::test::schema_errors(reader->document, skipped), "") << c.tl_type;
        // Value 0 occurs only in the "GEV" row and so stands for "is GigE Vision"; the "gev" row
        // has 5 and must show none of these features.
        for (auto const* feature : {"GevDeviceMACAddress", "GevDeviceIPAddress", "DeviceChunkDataFormat"})
            EXPECT_EQ(reader->has(feature), c.value == 0) << c.tl_type << " " << feature;
    }
}

TEST_F(DeviceNodeMap, InfoFeaturesAndStreams)
{
    auto info = make_device("dev0");
    // Both fields are optional and give a node only when set.
    info.family_name = "Fakes";
    info.manufacturer_info = "made for tests";
    open(info);
    // Listed in the order in which build_register_map adds them, so moving a call there means
    // moving the name here.
    std::vector<std::string> const features = {"DeviceID", "DeviceSerialNumber", "DeviceVendorName", "DeviceModelName",
        "DeviceVersion", "DeviceType", "DeviceDisplayName", "DeviceTimestampFrequency", "DeviceAccessStatus",
        "DeviceFamilyName", "DeviceManufacturerInfo", "DeviceEndianessMechanism", "StreamSelector", "StreamID"};
    EXPECT_EQ(reader->in_document_order(features), features);
    EXPECT_EQ(text("DeviceID"), "dev0");
    EXPECT_EQ(text("DeviceSerialNumber"), "SN-dev0");
    EXPECT_EQ(text("DeviceVendorName"), "Vendor");
    EXPECT_EQ(text("DeviceModelName"), "Model dev0");
    EXPECT_EQ(text("DeviceVersion"), "1.2.3");
    EXPECT_EQ(text("DeviceDisplayName"), "Display dev0");
    EXPECT_EQ(text("StreamID"), "dev0/Stream0");
    uint64_t value = 0;
    ASSERT_TRUE(reader->read_number("DeviceTimestampFrequency", value).ok());
    EXPECT_EQ(value, 1000000000u);
    ASSERT_TRUE(reader->read_number("DeviceAccessStatus", value).ok());
    EXPECT_EQ(value, static_cast<uint64_t>(DEVICE_ACCESS_STATUS_OPEN_READWRITE));

    // The text must stand in the node's own Value and not be linked through pValue.
    EXPECT_STREQ(reader->node("DeviceFamilyName").child_value("Value"), "Fakes");
    EXPECT_STREQ(reader->node("DeviceFamilyName").child_value("pValue"), "");
    EXPECT_STREQ(reader->node("DeviceManufacturerInfo").child_value("Value"), "made for tests");
    auto const selector = reader->node("StreamSelector");
    EXPECT_STREQ(selector.child_value("Min"), "0");
    EXPECT_STREQ(selector.child_value("Max"), "0");
    for (auto const* absent : {"DeviceUserID", "EventSelector", "LinkCommandTimeout"})
        EXPECT_FALSE(reader->has(absent)) << absent;
}

// An empty serial number fails its read; an empty version reads as an empty text (the node is
// readable for every device) while the info query still answers -1014.
TEST_F(DeviceNodeMap, EmptySerialNumberFailsEmptyVersionReadsEmpty)
{
    auto info = make_device("dev0");
    info.serial_number.clear();
    info.version.clear();
    // Set but empty, unlike family_name, which stays unset: the first must give a node and the
    // second none.
    info.manufacturer_info = "";
    open(info);
    EXPECT_TRUE(reader->has("DeviceManufacturerInfo")) << "present, if empty";
    EXPECT_FALSE(reader->has("DeviceFamilyName"));
    std::string value;
    auto result = reader->read_text("DeviceSerialNumber", value);
    EXPECT_EQ(result.code(), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(result.text(), "Device without serial number");
    // A leftover text shows whether the read really writes the empty answer or merely leaves the
    // string alone.
    value = "stale";
    result = reader->read_text("DeviceVersion", value);
    EXPECT_TRUE(result.ok()) << result.text();
    EXPECT_EQ(value, "");
    INFO_DATATYPE type{};
    char buffer[16] = {};
    size_t size = sizeof buffer;
    // Asks the same device directly, to show that the empty version is made by the node's getter
    // and not by GetInfo.
    result = device->GetInfo(DEVICE_INFO_VERSION, &type, buffer, &size);
    EXPECT_EQ(result.code(), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(result.text(), "Device without version");

    device->report_device_lost();
    // The version is still empty here, so this also shows that the loss is tested before the
    // missing version.
    EXPECT_EQ(reader->read_text("DeviceVersion", value).code(), GC_ERR_CUSTOM_ID) << "lost comes first";
}

TEST_F(DeviceNodeMap, GigEVisionConstants)
{
    auto info = make_device("gev0", "GEV");
    info.gev_mac_address = 0x00AABBCCDDEE;
    // The top bit of the 32-bit value is set, so a sign extension on the way into the 64-bit
    // constant would show in the check below.
    info.gev_ip_address = 0xC0A80010;
    open(info);
    auto const mac = reader->node("GevDeviceMACAddress");
    EXPECT_STREQ(mac.child_value("Representation"), "MACAddress");
    // std::stoull reads decimal by default and would stop at the x of a hexadecimal prefix, so
    // this also requires the value to be written in decimal, here 733295205870.
    EXPECT_EQ(std::stoull(mac.child_value("Value")), 0x00AABBCCDDEEu);
    auto const ip = reader->node("GevDeviceIPAddress");
    EXPECT_STREQ(ip.child_value("Representation"), "IPV4Address");
    EXPECT_EQ(std::stoull(ip.child_value("Value")), 0xC0A80010u);
}

TEST_F(DeviceNodeMap, LostDeviceStillReadsItsStream)
{
    open(make_device("dev0"));
    device->report_device_lost();
    std::string value;
    for (auto const* feature : {"DeviceID", "DeviceModelName", "DeviceDisplayName"}) {
        auto const result = reader->read_text(feature, value);
        EXPECT_EQ(result.code(), GC_ERR_CUSTOM_ID) << feature;
        EXPECT_EQ(result.text(), "Device lost") << feature;
    }
    uint64_t number = 0;
    // DeviceType is worked out from a text, yet it must pass on the error instead of reporting 5
    // for a text it never received.
    for (auto const* feature : {"DeviceType", "DeviceAccessStatus", "DeviceTimestampFrequency"}) {
        auto const result = reader->read_number(feature, number);
        EXPECT_EQ(result.code(), GC_ERR_CUSTOM_ID) << feature;
        EXPECT_EQ(result.text(), "Device lost") << feature;
    }
    // The stream id does not come from GetInfo, so the loss leaves it readable.
    EXPECT_EQ(text("StreamID"), "dev0/Stream0");
}

} // namespace
