// The virtual camera's transport layer, interfaces and devices through the built module, loaded
// as a consumer loads it. Cases that depend on the module's process-wide state (configuration
// list, device-id counter, environment) run in a process of their own.
#include "gentl_consumer/consumer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace GenTL;
using namespace gentl_consumer;

// Runs `body` in a fresh run of this program for this test alone: the module is loaded there for
// the first time. The body's test failures fail the test here.
void in_own_process(std::function<void()> const& body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

struct Loaded {
    Library lib{QV9_VIRTCAM_MODULE_PATH};
    LibraryInit init{lib};
    TransportLayer tl{lib};
};

std::string text_of(Device const& device, DEVICE_INFO_CMD cmd, GC_ERROR* code = nullptr)
{
    try {
        return device.info_text(cmd);
    } catch (gentl_consumer::Error const& e) {
        if (code)
            *code = static_cast<GC_ERROR>(e.code());
        return {};
    }
}

// A consumer's view of one interface's device: its info texts before opening.
std::string device_text(Interface const& itf, std::string const& id, DEVICE_INFO_CMD cmd)
{
    return query_text(
        itf.library(), [&](auto* t, void* b, auto* s) { return itf.library()->IFGetDeviceInfo(itf.handle(), id.c_str(), cmd, t, b, s); },
        "IFGetDeviceInfo");
}

TEST(VirtualSystemStartUp, BuiltInListGivesOneCustomInterfaceWithOneDevice)
{
    in_own_process([] {
        ::unsetenv("QV9_VIRTCAM_INIT_FILE");
        Loaded m;
        ASSERT_EQ(m.tl.interface_ids(), std::vector<std::string>{"QRXVirt/Custom0"});
        auto itf = m.tl.open_interface("QRXVirt/Custom0");
        EXPECT_EQ(itf.info_text(INTERFACE_INFO_DISPLAYNAME), "QRX Virtual Custom Interface #0");
        EXPECT_EQ(itf.info_text(INTERFACE_INFO_TLTYPE), "Custom");
        ASSERT_EQ(itf.device_ids(), std::vector<std::string>{"QRXVirtualDevice/0"});
        EXPECT_EQ(device_text(itf, "QRXVirtualDevice/0", DEVICE_INFO_SERIAL_NUMBER), "ser_0");
        EXPECT_EQ(device_text(itf, "QRXVirtualDevice/0", DEVICE_INFO_VERSION), "1.0");
        EXPECT_EQ(device_text(itf, "QRXVirtualDevice/0", DEVICE_INFO_MODEL), "Virtual Camera");
    });
}

TEST(VirtualSystemStartUp, EmptyInitFileVariableGivesOneEmptyCustomInterface)
{
    in_own_process([] {
        ::setenv("QV9_VIRTCAM_INIT_FILE", "", 1);
        Loaded m;
        ASSERT_EQ(m.tl.interface_ids(), std::vector<std::string>{"QRXVirt/Custom0"});
        auto itf = m.tl.open_interface("QRXVirt/Custom0");
        EXPECT_EQ(itf.info_text(INTERFACE_INFO_TLTYPE), "Custom");
        EXPECT_TRUE(itf.device_ids().empty());
    });
}

TEST(VirtualSystemStartUp, InitFileGivesOneCustomInterfaceWithItsDevices)
{
    in_own_process([] {
        auto const path = std::filesystem::path(testing::TempDir()) / "virtcam_init_file.json";
        std::ofstream(path) << R"({"Devices": [{"Device": {"Id": "cam-a", "ModelName": "A"}},
            {"Device": {"Id": "cam-b", "SerialNumber": "S2", "UserDefinedName": "left"}}]})";
        ::setenv("QV9_VIRTCAM_INIT_FILE", path.c_str(), 1);
        Loaded m;
        ASSERT_EQ(m.tl.interface_ids(), std::vector<std::string>{"QRXVirt/Custom0"});
        auto itf = m.tl.open_interface("QRXVirt/Custom0");
        EXPECT_EQ(itf.info_text(INTERFACE_INFO_TLTYPE), "Custom");
        ASSERT_EQ(itf.device_ids(), (std::vector<std::string>{"cam-a", "cam-b"}));
        EXPECT_EQ(device_text(itf, "cam-a", DEVICE_INFO_MODEL), "A");
        EXPECT_EQ(device_text(itf, "cam-a", DEVICE_INFO_SERIAL_NUMBER), "ser_0");
        EXPECT_EQ(device_text(itf, "cam-b", DEVICE_INFO_SERIAL_NUMBER), "S2");
        EXPECT_EQ(device_text(itf, "cam-b", DEVICE_INFO_USER_DEFINED_NAME), "left");
        std::filesystem::remove(path);
    });
}

class VirtualModule : public ::testing::Test {
protected:
    Library lib_{QV9_VIRTCAM_MODULE_PATH};
    LibraryInit init_{lib_};
    TransportLayer tl_{lib_};
    Interface itf_ = tl_.open_interface(tl_.interface_ids().at(0));
    std::string id_ = itf_.device_ids().at(0);

    GC_ERROR write_remote(Device const& device, std::string* text = nullptr)
    {
        uint32_t value = 0;
        size_t size = sizeof value;
        auto const rc = lib_->GCWritePort(device.remote_port(), 0xD120000, &value, &size);
        if (text)
            *text = lib_.last_error().second;
        return rc;
    }
    GC_ERROR write_remote_stacked(Device const& device)
    {
        uint32_t value = 0;
        S_PORT_REGISTER_STACK_ENTRY entry{0xD120000, &value, sizeof value};
        size_t count = 1;
        return lib_->GCWritePortStacked(device.remote_port(), &entry, &count);
    }
    int32_t access_status(Device const& device) { return device.info<int32_t>(DEVICE_INFO_ACCESS_STATUS); }
};

// A device opened for reading only answers status 6 and its remote port refuses every write,
// stacked ones too, with -1005 and a text; other access answers status 5.
TEST_F(VirtualModule, ReadOnlyAccessIsHonoured)
{
    {
        auto device = itf_.open_device(id_, DEVICE_ACCESS_READONLY);
        EXPECT_EQ(access_status(device), DEVICE_ACCESS_STATUS_OPEN_READONLY);
        std::string text;
        EXPECT_EQ(write_remote(device, &text), GC_ERR_ACCESS_DENIED);
        EXPECT_EQ(text, "The device is open for reading only");
        EXPECT_EQ(write_remote_stacked(device), GC_ERR_ACCESS_DENIED);
        EXPECT_NO_THROW(open_node_map(lib_, device.remote_port())) << "reads work";
    }
    for (auto flags : {DEVICE_ACCESS_CONTROL, DEVICE_ACCESS_EXCLUSIVE}) {
        auto device = itf_.open_device(id_, flags);
        EXPECT_EQ(access_status(device), DEVICE_ACCESS_STATUS_OPEN_READWRITE);
        EXPECT_NE(write_remote(device), GC_ERR_ACCESS_DENIED);
    }
}

// DeviceInstanceRemove with the open device selected: the device reports its loss, its remote
// writes fail with -10000 (stacked too) while reads work, and it leaves the list at the update.
TEST_F(VirtualModule, RemovedOpenDeviceAnswersLost)
{
    auto device = itf_.open_device(id_);
    Event errors(lib_, device.handle(), EVENT_ERROR);
    Event list_changed(lib_, itf_.handle(), EVENT_MODULE);
    auto features = open_node_map(lib_, itf_.port());
    features.set_int("DeviceSelector", 0);
    features.execute("DeviceInstanceRemove");

    char record[260] = {};
    size_t size = sizeof record;
    ASSERT_EQ(errors.get_data(record, &size, 1000), GC_ERR_SUCCESS);
    int32_t code = 0;
    std::memcpy(&code, record, sizeof code);
    EXPECT_EQ(code, GC_ERR_CUSTOM_ID);
    EXPECT_STREQ(record + 4, "Device lost");
    char module_record[648] = {};
    size = sizeof module_record;
    EXPECT_EQ(list_changed.get_data(module_record, &size, 1000), GC_ERR_SUCCESS);

    EXPECT_EQ(write_remote(device), GC_ERR_CUSTOM_ID);
    EXPECT_EQ(write_remote_stacked(device), GC_ERR_CUSTOM_ID);
    EXPECT_NO_THROW(open_node_map(lib_, device.remote_port()));
    GC_ERROR info_code = GC_ERR_SUCCESS;
    text_of(device, DEVICE_INFO_ID, &info_code);
    EXPECT_EQ(info_code, GC_ERR_CUSTOM_ID);

    itf_.update_device_list();
    for (auto const& id : itf_.device_ids())
        EXPECT_NE(id, id_);
    void* reopened = nullptr;
    EXPECT_EQ(lib_->IFOpenDevice(itf_.handle(), id_.c_str(), DEVICE_ACCESS_EXCLUSIVE, &reopened), GC_ERR_INVALID_ID);
    EXPECT_EQ(device.close(), GC_ERR_SUCCESS);
}

} // namespace
