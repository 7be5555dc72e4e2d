// The virtual camera's transport layer, interfaces and devices through the built module, loaded
// as a consumer loads it. Cases that depend on the module's process-wide state (configuration
// list, device-id counter, environment) run in a process of their own.
#include "virtual_camera/module_test_support.h"

#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace {

using namespace GenTL;
using namespace gentl_consumer;
using namespace virtcam_module_test;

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

// A configuration file that never ends or has no writer does not hold TLOpen (and with it the
// library's initialisation lock): the interface comes up without devices.
TEST(VirtualSystemStartUp, InitFileThatIsAFifoOrEndlessGivesAnEmptyInterface)
{
    auto const fifo = std::filesystem::path(testing::TempDir()) / "virtcam_init_file.fifo";
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (auto const& path : {fifo, std::filesystem::path("/dev/zero")}) {
        SCOPED_TRACE(path);
        in_own_process([&] {
            GenTL::Producer::Testing::Watchdog watchdog("TLOpen with a FIFO or /dev/zero as its file");
            ::setenv("QV9_VIRTCAM_INIT_FILE", path.c_str(), 1);
            Loaded m;
            auto itf = m.tl.open_interface("QRXVirt/Custom0");
            EXPECT_TRUE(itf.device_ids().empty());
        });
    }
    std::filesystem::remove(fifo);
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

// What a consumer enumerates after the exports configured the list before TLOpen: the
// interfaces, and the first interface's devices with every info answer, before and after opening.
struct ExpectedDevice {
    std::string id, model, tl_type, serial;
    std::optional<std::string> version; // none: the device has no version (-1014)
    std::string user_defined_name;
    int64_t gev_ip = 0; // GevDeviceIPAddress of the device's own node map on GEV devices
};
struct EnumerationCase {
    char const* name;
    std::function<void(Exports const&)> configure;
    std::vector<std::array<std::string, 3>> interfaces; // id, display name, TL type
    std::vector<ExpectedDevice> devices;
};

// A list of one interface of the type with one device of four empty texts.
std::function<void(Exports const&)> one_default_device(char const* type)
{
    return [type](Exports const& e) {
        e.reset(type);
        e.add_devices(1, nullptr);
    };
}

class VirtualSystemEnumeration : public ::testing::TestWithParam<EnumerationCase> {};

TEST_P(VirtualSystemEnumeration, InfoAnswers)
{
    in_own_process([] {
        auto const& c = GetParam();
        Configured m(c.configure);
        std::vector<std::string> ids;
        for (auto const& [id, name, type] : c.interfaces) {
            ids.push_back(id);
            auto itf = m.tl.open_interface(id);
            EXPECT_EQ(itf.info_text(INTERFACE_INFO_ID), id);
            EXPECT_EQ(itf.info_text(INTERFACE_INFO_DISPLAYNAME), name);
            EXPECT_EQ(itf.info_text(INTERFACE_INFO_TLTYPE), type);
        }
        ASSERT_EQ(m.tl.interface_ids(), ids);
        auto itf = m.tl.open_interface(ids.at(0));
        std::vector<std::string> device_ids;
        for (auto const& d : c.devices)
            device_ids.push_back(d.id);
        ASSERT_EQ(itf.device_ids(), device_ids);
        for (auto const& d : c.devices) {
            SCOPED_TRACE(d.id);
            auto device = itf.open_device(d.id);
            std::vector<std::pair<DEVICE_INFO_CMD, std::string>> const texts{{DEVICE_INFO_ID, d.id},
                {DEVICE_INFO_VENDOR, "Quellmark"}, {DEVICE_INFO_MODEL, d.model}, {DEVICE_INFO_TLTYPE, d.tl_type},
                {DEVICE_INFO_DISPLAYNAME, d.model}, {DEVICE_INFO_SERIAL_NUMBER, d.serial},
                {DEVICE_INFO_USER_DEFINED_NAME, d.user_defined_name}, {DEVICE_INFO_VERSION, d.version.value_or("")}};
            for (auto const& [cmd, expected] : texts) {
                GC_ERROR code = GC_ERR_SUCCESS;
                EXPECT_EQ(text_of(device, cmd, &code), expected) << cmd;
                if (cmd == DEVICE_INFO_VERSION && !d.version)
                    EXPECT_EQ(code, GC_ERR_NOT_AVAILABLE);
                else
                    EXPECT_EQ(device_text(itf, d.id, cmd), expected) << cmd;
            }
            EXPECT_EQ(device.info<int32_t>(DEVICE_INFO_ACCESS_STATUS), DEVICE_ACCESS_STATUS_OPEN_READWRITE);
            EXPECT_EQ(device.data_stream_ids(), std::vector<std::string>{d.id + "/Stream0"});
            if (d.gev_ip != 0) {
                auto features = open_node_map(m.lib, device.port());
                EXPECT_EQ(features.get_int("GevDeviceIPAddress"), d.gev_ip);
                EXPECT_EQ(features.get_int("GevDeviceSubnetMask"), 0xFFFFFF00);
                EXPECT_EQ(features.get_int("GevDeviceGateway"), d.gev_ip - 1);
                EXPECT_EQ(features.get_int("GevDeviceMACAddress") & 0xFFFFFF, 0xABC000);
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Exports, VirtualSystemEnumeration,
    ::testing::Values(
        EnumerationCase{"U3V", one_default_device("U3V"),
            {{"QRXVirt/U3V0", "QRX Virtual U3V Interface #0", "U3V"}},
            {{"QRXVirtualDevice/0", "Virtual U3V Camera", "U3V", "ser_0", std::nullopt, ""}}},
        // Devices go to the list's first interface; both share the interface's address.
        EnumerationCase{"GEV",
            [](Exports const& e) {
                e.reset("GEV");
                e.add_devices(2, "G");
                e.add_interface("Second");
            },
            {{"QRXVirt/GEV0", "QRX Virtual GEV Interface #0", "GEV"}, {"QRXVirt/GEV1", "Second", "GEV"}},
            {{"QRXVirtualDevice/0", "G", "GEV", "ser_0", std::nullopt, "", 0x0A000002},
                {"QRXVirtualDevice/1", "G", "GEV", "ser_1", std::nullopt, "", 0x0A000002}}},
        EnumerationCase{"Custom",
            [](Exports const& e) {
                e.reset("Custom");
                e.add_interface("Named");
                e.add_device("Model-M", "SER-M", "2.5", "left");
                e.add_device(nullptr, nullptr, nullptr, nullptr);
            },
            {{"QRXVirt/Custom0", "Named", "Custom"}},
            {{"QRXVirtualDevice/0", "Model-M", "Custom", "SER-M", "2.5", "left"},
                {"QRXVirtualDevice/1", "Virtual Camera", "Custom", "ser_1", std::nullopt, ""}}},
        // A null type: the interface's type text is "Unknown", its devices are Custom devices.
        EnumerationCase{"NullType", one_default_device(nullptr),
            {{"QRXVirt/0", "QRX Virtual  Interface #0", "Unknown"}},
            {{"QRXVirtualDevice/0", "Virtual Camera", "Custom", "ser_0", std::nullopt, ""}}},
        EnumerationCase{"Mixed", one_default_device("Mixed"),
            {{"QRXVirt/Mixed0", "QRX Virtual Mixed Interface #0", "Mixed"}},
            {{"QRXVirtualDevice/0", "Virtual Camera", "Custom", "ser_0", std::nullopt, ""}}},
        // No device added, yet the list has its first interface.
        EnumerationCase{"CountZero",
            [](Exports const& e) {
                e.reset("U3V");
                e.add_devices(0, "unused");
            },
            {{"QRXVirt/U3V0", "QRX Virtual U3V Interface #0", "U3V"}}, {}},
        EnumerationCase{"Test",
            [](Exports const& e) { e.reset_for_tests(); },
            {{"QRXVirt/GEV0", "QRX Virtual GEV Interface #0", "GEV"}},
            {{"QRXVirtualDevice/0", "Virtual GEV Camera", "GEV", "ser_0", std::nullopt, "", 0x0A000002}}}),
    [](auto const& info) { return std::string(info.param.name); });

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

// DoResetForTests with a transport layer open: the open layer is cleared to one GEV interface
// with one device, but keeps its own mode (no test features, its own network count); a layer
// opened afterwards is in test mode.
TEST(VirtualSystemExports, ResetForTestsOnAnOpenTransportLayer)
{
    in_own_process([] {
        ::unsetenv("QV9_VIRTCAM_INIT_FILE");
        Library lib(QV9_VIRTCAM_MODULE_PATH);
        LibraryInit init(lib);
        auto has_test_features = [&](TransportLayer const& tl, int64_t network) {
            tl.update_interface_list();
            EXPECT_EQ(tl.interface_ids(), std::vector<std::string>{"QRXVirt/GEV0"});
            auto itf = tl.open_interface("QRXVirt/GEV0");
            EXPECT_EQ(network_of(lib, itf), network);
            auto const ids = itf.device_ids();
            EXPECT_EQ(ids.size(), 1u);
            auto device = itf.open_device(ids.at(0));
            return open_node_map(lib, device.remote_port()).has("TestCategory");
        };
        {
            TransportLayer tl(lib);
            Exports(lib).reset_for_tests();
            EXPECT_FALSE(has_test_features(tl, 1)) << "the open layer's second interface, not in test mode";
        }
        TransportLayer tl(lib);
        EXPECT_TRUE(has_test_features(tl, 0));
    });
}

// The exports racing the consumer's interface and device list updates and openings.
TEST(VirtualSystemExports, RaceListUpdates)
{
    in_own_process([] {
        GenTL::Producer::Testing::Watchdog watchdog("exports racing list updates");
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

// The descriptors open in this process (but the listing's own), each with whether an exec closes it.
std::map<int, bool> open_descriptors()
{
    std::map<int, bool> open;
    DIR* const listing = ::opendir("/proc/self/fd");
    if (!listing)
        return open;
    while (auto const* entry = ::readdir(listing)) {
        int const fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != ::dirfd(listing))
            open[fd] = (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
    }
    ::closedir(listing);
    return open;
}

// Loading, initialising, closing and unloading the module again and again leaves the process's
// descriptors as they were, the codecs' preparation at each first GCInitLib included; and
// nothing the module or its codecs opened, decodes of an image and of a Radiance HDR file
// without pixels (whose decoder leaves its file open) included, survives an exec.
TEST(VirtualSystemDescriptors, NoneLeftByLoadCyclesAndNoneSurvivesAnExec)
{
    in_own_process([] {
        auto const before = open_descriptors();
        if (before.empty())
            GTEST_SKIP() << "no /proc/self/fd";
        for (int cycle = 0; cycle < QV9_VIRTCAM_LOAD_CYCLES; ++cycle) {
            Library lib(QV9_VIRTCAM_MODULE_PATH);
            LibraryInit init(lib);
        }
        EXPECT_EQ(open_descriptors(), before);

        auto const folder = std::filesystem::temp_directory_path() / ("qv9_descriptors_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::string const header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n";
        std::ofstream(folder / "image.hdr", std::ios::binary) << header << std::string(16, '\x80');
        std::ofstream(folder / "no_pixels.hdr", std::ios::binary) << header;
        Loaded m;
        auto itf = m.tl.open_interface(m.tl.interface_ids().at(0));
        auto device = itf.open_device(itf.device_ids().at(0));
        auto const remote = open_node_map(m.lib, device.remote_port());
        for (char const* const file : {"image.hdr", "no_pixels.hdr", "image.hdr", "no_pixels.hdr"}) {
            try {
                remote.set_string("GeneratorSourcePath", (folder / file).string());
            } catch (gentl_consumer::Error const&) {
                // no image: the decode ran all the same
            }
        }
        std::filesystem::remove_all(folder);
        for (auto const& [fd, closed_at_exec] : open_descriptors())
            EXPECT_TRUE(closed_at_exec || before.count(fd) != 0) << "descriptor " << fd << " survives an exec";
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

    // Both reports are raised by the command, before it returns.
    char record[260] = {};
    size_t size = sizeof record;
    ASSERT_EQ(errors.get_data(record, &size, 0), GC_ERR_SUCCESS);
    int32_t code = 0;
    std::memcpy(&code, record, sizeof code);
    EXPECT_EQ(code, GC_ERR_CUSTOM_ID);
    EXPECT_STREQ(record + 4, "Device lost");
    char module_record[648] = {};
    size = sizeof module_record;
    EXPECT_EQ(list_changed.get_data(module_record, &size, 0), GC_ERR_SUCCESS);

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
