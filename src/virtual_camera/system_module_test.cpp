// The virtual camera's transport layer, interfaces and devices through the built module, loaded
// as a consumer loads it. Cases that depend on the module's process-wide state (configuration
// list, device-id counter, environment) run in a process of their own.
#include "gentl_consumer/consumer.h"

#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

namespace {

using namespace GenTL;
using namespace gentl_consumer;

// Runs `body` in a fresh run of this program for this test alone: the module is loaded there for
// the first time. The body's test failures fail the test here, their texts shown.
void in_own_process(std::function<void()> const& body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            auto const& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
            for (int i = 0; i < result.total_part_count(); ++i)
                if (result.GetTestPartResult(i).failed())
                    std::fprintf(stderr, "%s:%d: %s\n", result.GetTestPartResult(i).file_name(),
                        result.GetTestPartResult(i).line_number(), result.GetTestPartResult(i).message());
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

// The module's configuration exports.
struct Exports {
    using AddDevices = void (*)(int, char const*);
    using Text = void (*)(char const*);
    using None = void (*)();
    explicit Exports(Library const& lib)
    {
        auto* handle = dlopen(lib.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
        reset = reinterpret_cast<Text>(dlsym(handle, "DoResetEnumeration"));
        add_interface = reinterpret_cast<Text>(dlsym(handle, "DoAddInterface"));
        add_devices = reinterpret_cast<AddDevices>(dlsym(handle, "DoAddDevices"));
        reset_for_tests = reinterpret_cast<None>(dlsym(handle, "DoResetForTests"));
        dlclose(handle);
    }
    Text reset = nullptr;
    Text add_interface = nullptr;
    AddDevices add_devices = nullptr;
    None reset_for_tests = nullptr;
};

// The number of module events `id` waiting on the event.
int count_events(Event const& event, uint16_t id)
{
    int count = 0;
    char record[648];
    size_t size = sizeof record;
    while (event.get_data(record, &size, 0) == GC_ERR_SUCCESS) {
        uint16_t got = 0;
        std::memcpy(&got, record, sizeof got);
        count += got == id;
        size = sizeof record;
    }
    return count;
}

// The network of the interface's first subnet: the third byte of 10.0.e.2.
int64_t network_of(Library const& lib, Interface const& itf)
{
    auto features = open_node_map(lib, itf.port());
    features.set_int("GevInterfaceSubnetSelector", 0);
    return (features.get_int("GevInterfaceSubnetIPAddress") >> 8) & 0xFF;
}

TEST(VirtualSystemExports, ReachTheOpenTransportLayer)
{
    in_own_process([] {
        ::unsetenv("QV9_VIRTCAM_INIT_FILE");
        Loaded m;
        Exports exports(m.lib);
        ASSERT_TRUE(exports.add_devices && exports.add_interface && exports.reset);
        auto custom = m.tl.open_interface("QRXVirt/Custom0");
        Event tl_events(m.lib, m.tl.handle(), EVENT_MODULE);
        Event if_events(m.lib, custom.handle(), EVENT_MODULE);

        exports.add_devices(3, "M");
        EXPECT_EQ(count_events(if_events, 0x3001), 3);
        custom.update_device_list();
        ASSERT_EQ(custom.device_ids(), (std::vector<std::string>{"QRXVirtualDevice/0", "QRXVirtualDevice/1",
                                             "QRXVirtualDevice/2", "QRXVirtualDevice/3"}));
        EXPECT_EQ(device_text(custom, "QRXVirtualDevice/3", DEVICE_INFO_MODEL), "M");
        EXPECT_EQ(device_text(custom, "QRXVirtualDevice/3", DEVICE_INFO_SERIAL_NUMBER), "ser_3");

        exports.add_interface("Named");
        EXPECT_EQ(count_events(tl_events, 0x4001), 1);
        m.tl.update_interface_list();
        ASSERT_EQ(m.tl.interface_ids(), (std::vector<std::string>{"QRXVirt/Custom0", "QRXVirt/Custom1"}));
        auto named = m.tl.open_interface("QRXVirt/Custom1");
        EXPECT_EQ(named.info_text(INTERFACE_INFO_DISPLAYNAME), "Named");
        exports.add_devices(1, nullptr);
        named.update_device_list();
        EXPECT_EQ(named.device_ids().size(), 1u) << "devices go to the last interface";

        exports.reset("GEV");
        EXPECT_EQ(count_events(tl_events, 0x4001), 1);
        m.tl.update_interface_list();
        EXPECT_TRUE(m.tl.interface_ids().empty());
        exports.add_devices(0, nullptr); // the list's first interface, and one in the open layer
        m.tl.update_interface_list();
        ASSERT_EQ(m.tl.interface_ids(), std::vector<std::string>{"QRXVirt/GEV0"});
        auto gev = m.tl.open_interface("QRXVirt/GEV0");
        EXPECT_EQ(network_of(m.lib, gev), 2) << "the open layer's third interface";
        void* stale = nullptr;
        EXPECT_EQ(m.lib->TLOpenInterface(m.tl.handle(), "QRXVirt/Custom0", &stale), GC_ERR_INVALID_ID);
    });
}

// A transport layer opened after DoResetForTests is in test mode: its GEV interfaces all use
// network 0. With the file variable set, neither the list nor its test flag play a part.
TEST(VirtualSystemExports, TestModeAndTheFileVariable)
{
    in_own_process([] {
        ::unsetenv("QV9_VIRTCAM_INIT_FILE");
        Library lib(QV9_VIRTCAM_MODULE_PATH);
        Exports exports(lib);
        exports.reset_for_tests();
        exports.add_interface("");
        exports.add_interface("");
        {
            LibraryInit init(lib);
            TransportLayer tl(lib);
            ASSERT_EQ(tl.interface_ids(), (std::vector<std::string>{"QRXVirt/GEV0", "QRXVirt/GEV1", "QRXVirt/GEV2"}));
            for (auto const& id : tl.interface_ids())
                EXPECT_EQ(network_of(lib, tl.open_interface(id)), 0) << id;
        }
        ::setenv("QV9_VIRTCAM_INIT_FILE", "", 1);
        LibraryInit init(lib);
        TransportLayer tl(lib);
        ASSERT_EQ(tl.interface_ids(), std::vector<std::string>{"QRXVirt/Custom0"});
        EXPECT_EQ(tl.open_interface("QRXVirt/Custom0").info_text(INTERFACE_INFO_TLTYPE), "Custom");
    });
}

// The exports racing the consumer's interface and device list updates and openings.
TEST(VirtualSystemExports, RaceListUpdates)
{
    in_own_process([] {
        GenTL::Producer::Testing::Watchdog watchdog("exports racing list updates", std::chrono::seconds(60));
        ::unsetenv("QV9_VIRTCAM_INIT_FILE");
        Loaded m;
        Exports exports(m.lib);
        std::atomic<bool> stop{false};
        std::thread consumer([&] {
            while (!stop) {
                bool8_t changed = 0;
                (void)m.lib->TLUpdateInterfaceList(m.tl.handle(), &changed, 0);
                uint32_t count = 0;
                (void)m.lib->TLGetNumInterfaces(m.tl.handle(), &count);
                for (uint32_t i = 0; i < count; ++i) {
                    char id[128] = "";
                    size_t size = sizeof id;
                    void* itf = nullptr;
                    if (m.lib->TLGetInterfaceID(m.tl.handle(), i, id, &size) != GC_ERR_SUCCESS ||
                        m.lib->TLOpenInterface(m.tl.handle(), id, &itf) != GC_ERR_SUCCESS)
                        continue;
                    (void)m.lib->IFUpdateDeviceList(itf, &changed, 0);
                    (void)m.lib->IFClose(itf);
                }
            }
        });
        for (int i = 0; i < 200; ++i) {
            exports.add_devices(2, "racer");
            if (i % 7 == 0)
                exports.add_interface("");
            if (i % 40 == 39)
                exports.reset(i % 80 == 79 ? "GEV" : "Custom");
        }
        stop = true;
        consumer.join();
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
