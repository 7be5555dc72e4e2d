// The interface's node map read through its port, for Custom, U3V and GEV interfaces: valid
// GenApi, the device selector and the selected device's features, the update command and the
// GigE Vision lists; selector writes racing reads of the selected device and list updates.
#include "gentl_producer/testing/fake_modules.h"
#include "gentl_producer/testing/node_map_reader.h"
#include "gentl_producer/testing/watchdog.h"

#include "test_documents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Testing;

// Each test starts from a freshly initialised library. A test calls open() to build the interface
// and its reader, then works through the shorthands read_text, text and number. config and system
// are not declared here: they come with the FakeModules base.
class InterfaceNodeMap : public ::testing::Test, protected FakeModules {
protected:
    void SetUp() override { ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS); }
    // The order follows the dependencies: the reader was built on *iface and the interface on the
    // system, so each goes before what it was built on. The library is closed last, when the
    // fixture has let go of all three.
    void TearDown() override
    {
        reader.reset();
        iface.reset();
        system.reset();
        GCCloseLib();
    }

    // Puts the devices into config, builds the interface on that config and fills its device list
    // before the reader is created, so the node map is first read with the list in place. Later
    // changes to config show up in the tests after a DeviceUpdateListRegister command.
    void open(InterfaceInfo info, std::vector<DeviceInfo> devices)
    {
        // Must come before the next statement, which moves info away and with it the id used as
        // the key.
        config->devices[info.id] = std::move(devices);
        iface = std::make_shared<FakeInterface>(system, std::move(info), config);
        ASSERT_TRUE(iface->UpdateDeviceList(nullptr, 0).ok());
        reader = std::make_unique<NodeMapReader>(*iface);
        ASSERT_TRUE(reader->loaded);
    }
    Error read_text(char const* feature, std::string& value) { return reader->read_text(feature, value); }
    std::string text(char const* feature) { return reader->text(feature); }
    uint64_t number(std::string const& register_name) { return reader->register_number(register_name); }

    std::unique_ptr<NodeMapReader> reader;
};

// The rows "gev" and "GEVX" show that the type match is exact and case-sensitive: both come back
// unchanged as the entry name and get none of the Gev features, while "U3V" turns into the entry
// USB3Vision.
TEST_F(InterfaceNodeMap, DocumentsAreValidGenApiWithTheirTypeEntry)
{
    struct Case {
        InterfaceInfo info;
        char const* entry;
        bool gev_features;
    };
    Case const cases[] = {
        {make_interface("c0", "Custom"), "Custom", false},
        {make_interface("u0", "U3V"), "USB3Vision", false},
        {gev_interface(), "GigEVision", true},
        {make_interface("g1", "gev"), "gev", false},
        {make_interface("g2", "GEVX"), "GEVX", false},
    };
    for (auto const& c : cases) {
        open(c.info, {make_device("d0", c.info.tl_type)});
        bool skipped = false;
        EXPECT_EQ(genicam_gen::test::schema_errors(reader->document, skipped), "") << c.info.id;
        // The names are collected into a vector and compared as a whole, so a second entry or a
        // missing one fails as well as a wrong name.
        std::vector<std::string> entries;
        for (auto const& entry : reader->node("InterfaceType").children("EnumEntry"))
            entries.emplace_back(entry.attribute("Name").value());
        EXPECT_EQ(entries, std::vector<std::string>{c.entry}) << c.info.id;
        for (auto const* feature : {"GevInterfaceMACAddress", "GevInterfaceSubnetSelector", "GevInterfaceGateway",
                 "GevDeviceIPAddress", "GevDeviceMACAddress"})
            EXPECT_EQ(reader->has(feature), c.gev_features) << c.info.id << " " << feature;
        // Checked after the entry and feature expectations, which need no validator, so they still
        // run for the current case before GTEST_SKIP leaves the test.
        if (skipped)
            GTEST_SKIP() << "no schema validator";
    }
}

// The three devices differ in what they lack: dev0 is as make_device builds it, dev1 adds a
// user-defined name and minor version 7, and dev2 has no serial number, version or user-defined
// name. Moving the selector from 0 to 2 therefore covers present, absent and empty values.
TEST_F(InterfaceNodeMap, SelectedDeviceFeatures)
{
    auto named = make_device("dev1");
    named.user_defined_name = "left camera";
    named.tl_version_minor = 7;
    auto bare = make_device("dev2");
    bare.serial_number.clear();
    bare.version.clear();
    open(make_interface("if0"), {make_device("dev0"), named, bare});

    // The sequence matters here, not only the names: the result is compared element by element, so
    // moving a feature in the document means moving it in this list.
    std::vector<std::string> const features = {"InterfaceID", "InterfaceDisplayName", "InterfaceType",
        "InterfaceTLVersionMajor", "InterfaceTLVersionMinor", "DeviceUpdateList", "EventDeviceListChangedPort",
        "EventDeviceListChangedRegister", "EventDeviceListChanged", "DeviceSelectorMaxRegister",
        "DeviceSelectorAvailableRegister", "DeviceSelectorRegister", "DeviceSelector", "DeviceID", "DeviceVendorName",
        "DeviceModelName", "DeviceSerialNumber", "DeviceVersion_Register", "DeviceVersion", "DeviceUserID",
        "DeviceUserIDRegister", "DeviceUserID_AvailableRegister", "DeviceAccessStatus", "DeviceTLVersionMajor",
        "DeviceTLVersionMinor"};
    EXPECT_EQ(reader->in_document_order(features), features);
    EXPECT_EQ(text("InterfaceID"), "if0");
    EXPECT_EQ(text("InterfaceDisplayName"), "Display if0");
    // The maximum is the last valid index, not the count: three devices give 2. The available
    // register is a flag, 1 as long as the list has a device.
    EXPECT_EQ(number("DeviceSelectorMaxRegister"), 2u);
    EXPECT_EQ(number("DeviceSelectorAvailableRegister"), 1u);
    EXPECT_EQ(text("DeviceID"), "dev0");
    EXPECT_EQ(text("DeviceVendorName"), "Vendor");
    EXPECT_EQ(text("DeviceModelName"), "Model dev0");
    EXPECT_EQ(text("DeviceSerialNumber"), "SN-dev0");
    EXPECT_EQ(text("DeviceVersion"), "1.2.3");
    EXPECT_EQ(number("DeviceUserID_AvailableRegister"), 0u);
    EXPECT_EQ(number("DeviceAccessStatusRegister"), static_cast<uint64_t>(DEVICE_ACCESS_STATUS_READWRITE));
    EXPECT_EQ(number("DeviceTLVersionMajorRegister"), 1u);

    ASSERT_TRUE(reader->write_u32("DeviceSelectorRegister", 1).ok());
    EXPECT_EQ(text("DeviceID"), "dev1");
    EXPECT_EQ(number("DeviceUserID_AvailableRegister"), 1u);
    EXPECT_EQ(text("DeviceUserID"), "left camera");
    EXPECT_EQ(number("DeviceTLVersionMinorRegister"), 7u);
    void* handle = nullptr;
    // The selector still points at dev1, so the next read shows that the status register follows
    // the opening of the device: a closed device reads READWRITE, as dev0 did above, and an opened
    // one OPEN_READWRITE.
    ASSERT_TRUE(iface->OpenDevice("dev1", DEVICE_ACCESS_EXCLUSIVE, &handle).ok());
    EXPECT_EQ(number("DeviceAccessStatusRegister"), static_cast<uint64_t>(DEVICE_ACCESS_STATUS_OPEN_READWRITE));

    ASSERT_TRUE(reader->write_u32("DeviceSelectorRegister", 2).ok());
    // Filled beforehand so that the empty result below proves the read wrote to value, not that it
    // left it alone.
    std::string value = "stale";
    EXPECT_TRUE(read_text("DeviceVersion", value).ok()) << "the version register reads an empty version";
    EXPECT_EQ(value, "");
    // The serial number and user ID fail with the same codes and text that return_device_info
    // gives for a missing value. The version differs: the info query answers GC_ERR_NOT_AVAILABLE,
    // while the register above succeeds with an empty text.
    auto const serial = read_text("DeviceSerialNumber", value);
    EXPECT_EQ(serial.code(), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(serial.text(), "Device without serial number");
    auto const user_id = read_text("DeviceUserID", value);
    EXPECT_EQ(user_id.code(), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_FALSE(user_id.has_own_text());
}

TEST_F(InterfaceNodeMap, SelectorPastTheEndAndListUpdates)
{
    open(make_interface("if0"), {});
    // The maximum is 0 for an empty list and would be 0 for a single device too, so only the
    // available flag tells the two apart.
    EXPECT_EQ(number("DeviceSelectorMaxRegister"), 0u);
    EXPECT_EQ(number("DeviceSelectorAvailableRegister"), 0u);

    config->devices["if0"] = {make_device("dev0"), make_device("dev1"), make_device("dev2")};
    ASSERT_TRUE(reader->execute("DeviceUpdateListRegister").ok());
    EXPECT_EQ(number("DeviceSelectorMaxRegister"), 2u);
    EXPECT_EQ(number("DeviceSelectorAvailableRegister"), 1u);

    // An index past the end is stored and read back as written. The check happens when a feature
    // of the selected device is read: 7 >= 3 devices, so the reads below fail instead of the
    // write.
    ASSERT_TRUE(reader->write_u32("DeviceSelectorRegister", 7).ok()) << "the register has no range check";
    EXPECT_EQ(number("DeviceSelectorRegister"), 7u);
    std::string value;
    for (auto const* feature : {"DeviceID", "DeviceVendorName", "DeviceModelName", "DeviceSerialNumber"}) {
        auto const result = read_text(feature, value);
        EXPECT_EQ(result.code(), GC_ERR_INVALID_INDEX) << feature;
        EXPECT_EQ(result.text(), "DeviceSelector >= iNumDevices") << feature;
    }
    uint64_t number_value = 0;
    for (auto const* feature : {"DeviceAccessStatus", "DeviceTLVersionMajor", "DeviceTLVersionMinor"}) {
        auto const result = reader->read_number(feature, number_value);
        EXPECT_EQ(result.code(), GC_ERR_INVALID_INDEX) << feature;
        EXPECT_EQ(result.text(), "DeviceSelector >= iNumDevices") << feature;
    }
    // Past the end the version register gives the same code as the other features but carries no
    // text of its own, so it is checked apart from the loops above.
    auto const version = read_text("DeviceVersion", value);
    EXPECT_EQ(version.code(), GC_ERR_INVALID_INDEX);
    EXPECT_FALSE(version.has_own_text());
    // The flag reads as 0 past the end instead of failing, so availability can be asked with the
    // selector at any of these values.
    EXPECT_EQ(number("DeviceUserID_AvailableRegister"), 0u);

    // An enumeration failure has to come back through the command register with its code and text
    // unchanged.
    config->enum_devices_error = Error(GC_ERR_IO, "bus gone");
    auto const failed = reader->execute("DeviceUpdateListRegister");
    EXPECT_EQ(failed.code(), GC_ERR_IO);
    EXPECT_EQ(failed.text(), "bus gone");
}

// Checks the wiring in the document, not values: which registers limit the selector, what
// invalidates them and which nodes belong to the list-changed event.
TEST_F(InterfaceNodeMap, SelectorNodesAndTheListChangedEvent)
{
    open(make_interface("if0"), {make_device("dev0")});
    auto const selector = reader->node("DeviceSelector");
    EXPECT_STREQ(selector.child_value("pValue"), "DeviceSelectorRegister");
    EXPECT_STREQ(selector.child_value("Min"), "0");
    EXPECT_STREQ(selector.child_value("pMax"), "DeviceSelectorMaxRegister");
    EXPECT_STREQ(selector.child_value("pIsAvailable"), "DeviceSelectorAvailableRegister");
    EXPECT_STREQ(selector.child_value("EventID"), "3001");
    bool selects_version = false;
    for (auto const& selected : selector.children("pSelected"))
        selects_version |= std::string(selected.child_value()) == "DeviceVersion";
    EXPECT_TRUE(selects_version);
    for (auto const* name : {"DeviceSelectorMaxRegister", "DeviceSelectorAvailableRegister", "DeviceSelectorRegister"}) {
        auto const reg = reader->node(name);
        // A list update can change the limits, so all three registers name the update command as
        // invalidator and a cached value is dropped after it runs. The limit registers also carry
        // the event's id. The selector register does not: a missing element reads as an empty
        // string, which is what the next check expects.
        EXPECT_STREQ(reg.child_value("pInvalidator"), "DeviceUpdateListRegister") << name;
        EXPECT_EQ(std::string(reg.child_value("EventID")), std::string(name) == "DeviceSelectorRegister" ? "" : "3001")
            << name;
    }
    auto const value_register = reader->node("DeviceSelectorRegister");
    EXPECT_STREQ(value_register.child_value("Length"), "4");
    EXPECT_STREQ(value_register.child_value("AccessMode"), "RW");
    EXPECT_STREQ(value_register.child_value("Cachable"), "NoCache");
    EXPECT_STREQ(reader->node("EventDeviceListChangedPort").child_value("EventID"), "3001");
    EXPECT_STREQ(reader->node("EventDeviceListChanged").child_value("pValue"), "EventDeviceListChangedRegister");
    EXPECT_STREQ(reader->node("DeviceVersion_Register").child_value("Length"), "64");
    EXPECT_STREQ(reader->node("DeviceUserIDRegister").child_value("Length"), "128");
}

TEST_F(InterfaceNodeMap, GigEVisionListsAndSelectedDevice)
{
    open(gev_interface(), {gev_device("g0", 0xC0A80010), gev_device("g1", 0xC0A80011)});
    EXPECT_STREQ(reader->node("GevInterfaceMACAddress").child_value("Representation"), "MACAddress");
    // Maximum is count minus one again: two subnets give 1, one gateway gives 0.
    EXPECT_EQ(number("GevInterfaceSubnetSelectorMaxRegister"), 1u);
    EXPECT_EQ(number("GevInterfaceGatewaySelectorMaxRegister"), 0u);
    uint64_t value = 0;
    ASSERT_TRUE(reader->read_number("GevInterfaceSubnetIPAddress", value).ok());
    EXPECT_EQ(value, 0xC0A80001u);
    ASSERT_TRUE(reader->write_u32("GevInterfaceSubnetSelectorRegister", 1).ok());
    ASSERT_TRUE(reader->read_number("GevInterfaceSubnetMask", value).ok());
    EXPECT_EQ(value, 0xFF000000u);
    // The subnet selector stands at 1 here, which would be past the end of the single gateway. The
    // successful read shows that the gateway list has a selector of its own.
    ASSERT_TRUE(reader->read_number("GevInterfaceGateway", value).ok());
    EXPECT_EQ(value, 0xC0A800FEu);
    ASSERT_TRUE(reader->write_u32("DeviceSelectorRegister", 1).ok());
    ASSERT_TRUE(reader->read_number("GevDeviceIPAddress", value).ok());
    EXPECT_EQ(value, 0xC0A80011u);
    ASSERT_TRUE(reader->read_number("GevDeviceMACAddress", value).ok());
    EXPECT_EQ(value, 0x001122334455u);
    EXPECT_STREQ(reader->node("GevDeviceIPAddress").child_value("pIsAvailable"), "DeviceSelectorAvailableRegister");
    EXPECT_STREQ(reader->node("GevInterfaceGateway").child_value("pIsAvailable"),
        "GevInterfaceGatewaySelectorAvailableRegister");

    // One out-of-range read per row. The error text names the feature, the index and the list
    // size. Index 2 with two subnets and index 1 with one gateway are the first invalid ones, so
    // they pin the comparison as >= and not >.
    struct Case {
        char const* selector_register;
        uint32_t value;
        char const* feature;
        char const* text;
    };
    Case const cases[] = {
        {"GevInterfaceSubnetSelectorRegister", 2, "GevInterfaceSubnetIPAddress",
            "GevInterfaceSubnetIPAddress (2) >= num items (2)"},
        {"GevInterfaceSubnetSelectorRegister", 9, "GevInterfaceSubnetMask", "GevInterfaceSubnetMask (9) >= num items (2)"},
        {"GevInterfaceGatewaySelectorRegister", 1, "GevInterfaceGateway", "GevInterfaceGateway (1) >= num items (1)"},
        {"DeviceSelectorRegister", 3, "GevDeviceGateway", "GevDeviceGateway (3) >= num items (2)"},
        {"DeviceSelectorRegister", 3, "GevDeviceMACAddress", "GevDeviceMACAddress (3) >= num items (2)"},
    };
    for (auto const& c : cases) {
        // Selectors keep their values between rows: the subnet selector is still 9 while the
        // gateway row runs. That does no harm, since each feature is checked against its own
        // selector.
        ASSERT_TRUE(reader->write_u32(c.selector_register, c.value).ok());
        auto const result = reader->read_number(c.feature, value);
        EXPECT_EQ(result.code(), GC_ERR_INVALID_INDEX) << c.feature;
        EXPECT_EQ(result.text(), c.text) << c.feature;
    }
}

// One thread moves the selector (also past the end), one replaces the device list and updates
// it, four read the selected device's texts and access status: each read gives a text one of the
// lists holds (a status of a closed device), or answers past the end when the selector has left
// the current list.
TEST_F(InterfaceNodeMap, SelectorWritesRaceSelectedDeviceReadsAndUpdates)
{
    // Declared first, so it is destroyed last and covers the joins at the end.
    Watchdog watchdog("device selector race");
    // Sizes 3, 1 and 0: a selector of 1 or 2 is valid for the first list only, and no selector is
    // valid for the last.
    std::vector<std::vector<DeviceInfo>> const lists = {
        {make_device("dev0"), make_device("dev1"), make_device("dev2")}, {make_device("other")}, {}};
    open(make_interface("if0"), lists[0]);

    std::vector<char const*> const features = {"DeviceID", "DeviceVendorName", "DeviceModelName", "DeviceSerialNumber"};
    // Filled completely before the threads start. The readers share it without a lock and use
    // operator[], which inserts a missing key; with all four features present it only looks up.
    std::map<std::string, std::set<std::string>> known;
    for (auto const& list : lists) {
        for (auto const& device : list) {
            known["DeviceID"].insert(device.id);
            known["DeviceVendorName"].insert(device.vendor);
            known["DeviceModelName"].insert(device.model);
            known["DeviceSerialNumber"].insert(device.serial_number);
        }
    }

    std::atomic<bool> stop{false};
    std::thread selector([&] {
        // i % 4 runs through 0 to 3, and 3 lies past the end of even the longest list.
        for (uint32_t i = 0; !stop.load(); ++i)
            EXPECT_TRUE(reader->write_u32("DeviceSelectorRegister", i % 4).ok());
    });
    std::thread updater([&] {
        // Starts at 1 because list 0 is already in place from open().
        for (std::size_t i = 1; !stop.load(); ++i) {
            {
                // Guards the replacement of the list in config. The inner block releases the mutex
                // before the command runs, so the command is not called with it held.
                std::lock_guard lock(config->mutex);
                config->devices["if0"] = lists[i % lists.size()];
            }
            EXPECT_TRUE(reader->execute("DeviceUpdateListRegister").ok());
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            auto const check_failure = [](Error const& result, char const* feature) {
                EXPECT_EQ(result.code(), GC_ERR_INVALID_INDEX) << feature << ": " << result.text();
                EXPECT_EQ(result.text(), "DeviceSelector >= iNumDevices") << feature;
            };
            std::string value;
            uint64_t status = 0;
            for (int i = 0; i < 1000; ++i) {
                for (auto const* feature : features) {
                    // Each read is a separate call, and the selector or list may change between
                    // two of them. The value is therefore checked against the known texts of its
                    // own feature, not against the device that the previous feature came from.
                    auto const result = read_text(feature, value);
                    if (result.ok())
                        EXPECT_TRUE(known[feature].count(value)) << feature << " read \"" << value << "\"";
                    else
                        check_failure(result, feature);
                }
                // No thread opens a device, so a successful read can only give the closed status.
                auto const result = reader->read_register_number("DeviceAccessStatusRegister", status);
                if (result.ok())
                    EXPECT_EQ(status, static_cast<uint64_t>(DEVICE_ACCESS_STATUS_READWRITE));
                else
                    check_failure(result, "DeviceAccessStatus");
            }
        });
    }
    // The readers do a fixed 1000 rounds, while the selector and updater loop until stop is set.
    // Readers are joined first so that the race lasts for all their reads, and stop must be set
    // before the other joins or these would never return.
    for (auto& thread : readers)
        thread.join();
    stop = true;
    selector.join();
    updater.join();
}

} // namespace
