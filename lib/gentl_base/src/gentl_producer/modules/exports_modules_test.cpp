// The TL, IF and Dev functions through the C interface, over fake interfaces and devices.
#include "gentl_producer/testing/fake_modules.h"
#include "gentl_producer/testing/last_error_reader.h"
#include "gentl_producer/testing/test_factory.h"

#include "gentl_base/shared_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Testing;

// Drives the exported C functions the way a consumer does, with raw handles, return codes and the
// last error. The fixture puts a fresh FakeConfig into the shared test factory, initialises the
// library and opens the transport layer; helpers then open interfaces and devices below it. Tests
// edit the config to change what the fakes report and read its counters to see what was closed or
// destroyed. EXPECT_GC makes the call once and reads the last error straight afterwards, because
// another library call in between could replace the text.
#define EXPECT_GC(call, expected_code, expected_text)                   \
    do {                                                                 \
        EXPECT_EQ((call), (expected_code)) << #call;                     \
        EXPECT_EQ(last_error().text, (expected_text)) << #call;          \
    } while (false)

class ExportedModules : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory and the lists are filled before GCInitLib and TLOpen, since TLOpen already
        // enumerates the interfaces.
        test_factory().tl_info = make_tl_info("Custom");
        config = test_factory().config = std::make_shared<FakeConfig>();
        config->interfaces = {make_interface("if0"), make_interface("if1")};
        config->devices["if0"] = {make_device("dev0"), make_device("dev1")};
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
    }
    // The fixture holds raw handles and the config but no shared pointers to modules, so closing
    // the library is enough, whatever a test left open.
    void TearDown() override { GCCloseLib(); }

    // A failure is recorded without ending the test, and the caller then gets a null handle.
    IF_HANDLE open_interface(char const* id = "if0")
    {
        IF_HANDLE iface = nullptr;
        EXPECT_EQ(TLOpenInterface(tl, id, &iface), GC_ERR_SUCCESS);
        return iface;
    }
    // Asks for exclusive access, so an id can be opened again only after its device has been
    // closed.
    DEV_HANDLE open_device(IF_HANDLE iface, char const* id = "dev0")
    {
        DEV_HANDLE device = nullptr;
        EXPECT_EQ(IFOpenDevice(iface, id, DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_SUCCESS);
        return device;
    }

    std::shared_ptr<FakeConfig> config;
    TL_HANDLE tl = nullptr;
};

TEST_F(ExportedModules, TransportLayerInfoCommands)
{
    // The id, name and path answers depend on where the test binary lies, so the expected texts
    // are worked out at run time.
    auto const path = GenTL::Util::SharedLibrary::this_module_path();
    auto const file = std::filesystem::path(path).filename().string();
    // The type decides which of the last two fields counts; the other is left empty or zero.
    struct Case {
        TL_INFO_CMD cmd;
        INFO_DATATYPE type;
        std::string text; // string answers
        uint32_t number;  // number answers
    };
    Case const cases[] = {
        {TL_INFO_ID, INFO_DATATYPE_STRING, "fake-tl@" + path, 0},
        {TL_INFO_VENDOR, INFO_DATATYPE_STRING, "FakeVendor", 0},
        {TL_INFO_MODEL, INFO_DATATYPE_STRING, "FakeModel", 0},
        {TL_INFO_VERSION, INFO_DATATYPE_STRING, "2.1", 0},
        {TL_INFO_TLTYPE, INFO_DATATYPE_STRING, "Custom", 0},
        {TL_INFO_NAME, INFO_DATATYPE_STRING, file, 0},
        {TL_INFO_PATHNAME, INFO_DATATYPE_STRING, path, 0},
        {TL_INFO_DISPLAYNAME, INFO_DATATYPE_STRING, "Fake TL", 0},
        {TL_INFO_CHAR_ENCODING, INFO_DATATYPE_INT32, {}, 1},
        {TL_INFO_GENTL_VER_MAJOR, INFO_DATATYPE_UINT32, {}, 1},
        {TL_INFO_GENTL_VER_MINOR, INFO_DATATYPE_UINT32, {}, 5},
    };
    for (auto const& c : cases) {
        char buffer[4200] = {};
        size_t size = sizeof buffer;
        INFO_DATATYPE type{};
        ASSERT_EQ(TLGetInfo(tl, c.cmd, &type, buffer, &size), GC_ERR_SUCCESS) << c.cmd;
        EXPECT_EQ(type, c.type) << c.cmd;
        if (c.type == INFO_DATATYPE_STRING) {
            EXPECT_EQ(std::string(buffer), c.text) << c.cmd;
            // The reported size includes the terminating zero: "Custom" has six characters and
            // gives 7.
            EXPECT_EQ(size, c.text.size() + 1) << c.cmd;
        } else {
            uint32_t value = 0;
            // Copies the bytes out instead of casting the char buffer, which need not be aligned
            // for a number. The signed answer in the table is 1 and has the same bits either way.
            std::memcpy(&value, buffer, sizeof value);
            EXPECT_EQ(value, c.number) << c.cmd;
            EXPECT_EQ(size, 4u) << c.cmd;
        }
    }
    char buffer[16];
    size_t size = sizeof buffer;
    INFO_DATATYPE type{};
    EXPECT_EQ(TLGetInfo(tl, static_cast<TL_INFO_CMD>(11), &type, buffer, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(last_error().text, Error(GC_ERR_NOT_IMPLEMENTED).text()) << "no text of its own";
}

TEST_F(ExportedModules, InterfaceListFollowsUpdatesOnly)
{
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u) << "TLOpen enumerates once";

    {
        // The inner block releases the config mutex before the next library call.
        std::lock_guard lock(config->mutex);
        config->interfaces.push_back(make_interface("late"));
    }
    IF_HANDLE iface = nullptr;
    // The config already holds the new interface, but opening and info queries go by the list of
    // the last update and refuse it.
    EXPECT_GC(TLOpenInterface(tl, "late", &iface), GC_ERR_INVALID_ID, "Unknown sIfaceID");
    INFO_DATATYPE type{};
    char text[64];
    size_t size = sizeof text;
    EXPECT_GC(TLGetInterfaceInfo(tl, "late", INTERFACE_INFO_ID, &type, text, &size), GC_ERR_INVALID_ID,
        "Unknown sIfaceID");

    // 7 is neither answer, so the checks below also show that the flag is written.
    bool8_t changed = 7;
    ASSERT_EQ(TLUpdateInterfaceList(tl, &changed, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 1);
    // Nothing has changed since the first update, so the flag must go back to 0 and not keep its
    // earlier 1.
    ASSERT_EQ(TLUpdateInterfaceList(tl, &changed, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 0);
    ASSERT_EQ(TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 3u);
    size = sizeof text;
    ASSERT_EQ(TLGetInterfaceID(tl, 2, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "late");
    size = sizeof text;
    // With three interfaces listed, index 3 equals the count and is the first one refused.
    EXPECT_GC(TLGetInterfaceID(tl, 3, text, &size), GC_ERR_INVALID_INDEX, "iIndex >= numIfaces");

    // Info of a listed interface that is not open.
    size = sizeof text;
    ASSERT_EQ(TLGetInterfaceInfo(tl, "late", INTERFACE_INFO_DISPLAYNAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Display late");
    ASSERT_EQ(TLOpenInterface(tl, "late", &iface), GC_ERR_SUCCESS);
}

TEST_F(ExportedModules, InterfaceOpensOnceUntilClosed)
{
    auto const iface = open_interface();
    IF_HANDLE again = nullptr;
    // A second open is an error; it does not hand out the existing handle again.
    EXPECT_GC(TLOpenInterface(tl, "if0", &again), GC_ERR_RESOURCE_IN_USE, "Interface already opened");
    // A null id has the same code as an unknown one, and only the text tells them apart.
    EXPECT_GC(TLOpenInterface(tl, nullptr, &again), GC_ERR_INVALID_ID, "sIfaceID == nullptr");
    EXPECT_GC(TLOpenInterface(tl, "if1", nullptr), GC_ERR_INVALID_PARAMETER, "phInterface == nullptr");

    // Opened with its device list updated once.
    uint32_t devices = 0;
    ASSERT_EQ(IFGetNumDevices(iface, &devices), GC_ERR_SUCCESS);
    EXPECT_EQ(devices, 2u);
    TL_HANDLE parent = nullptr;
    ASSERT_EQ(IFGetParentTL(iface, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, tl);

    ASSERT_EQ(IFClose(iface), GC_ERR_SUCCESS);
    // The closed handle is still the old address, so it has to be refused by lookup and never
    // followed.
    EXPECT_GC(IFGetNumDevices(iface, &devices), GC_ERR_INVALID_HANDLE, "Unknown hIface");
    // Closing frees the id, so the same interface can be opened anew.
    EXPECT_NE(open_interface(), nullptr);
}

TEST_F(ExportedModules, FailedFirstDeviceUpdateRefusesTheInterface)
{
    // Set after TLOpen, so the failure hits only the device enumeration that is part of opening
    // the interface.
    config->enum_devices_error = Error(GC_ERR_IO, "bus gone");
    IF_HANDLE iface = nullptr;
    EXPECT_GC(TLOpenInterface(tl, "if0", &iface), GC_ERR_IO, "bus gone");
    config->enum_devices_error = Error();
    // If the failed attempt had left the interface registered as open, this would be refused as
    // already opened.
    EXPECT_NE(open_interface(), nullptr) << "the refused interface was not kept as opened";
}

TEST_F(ExportedModules, NullAndMismatchedHandles)
{
    auto const iface = open_interface();
    auto const device = open_device(iface);
    uint32_t count = 0;
    void* out = nullptr;
    struct Case {
        char const* what;
        // One signature for all rows: each lambda below passes on the arguments its function takes
        // and drops the rest. They capture nothing, which is what lets them convert to a plain
        // function pointer.
        GC_ERROR (*call)(void* handle, uint32_t* count, void** out);
        void* handle;
        char const* text;
    };
    auto if_count = [](void* h, uint32_t* n, void**) { return IFGetNumDevices(h, n); };
    auto dev_count = [](void* h, uint32_t* n, void**) { return DevGetNumDataStreams(h, n); };
    auto if_parent = [](void* h, uint32_t*, void** o) { return IFGetParentTL(h, o); };
    auto dev_parent = [](void* h, uint32_t*, void** o) { return DevGetParentIF(h, o); };
    auto if_close = [](void* h, uint32_t*, void**) { return IFClose(h); };
    auto dev_close = [](void* h, uint32_t*, void**) { return DevClose(h); };
    // Null has its own text, while a live handle of another kind is refused just like a stray
    // address. In the stray row, &count points to ordinary memory that was never registered as a
    // module.
    Case const cases[] = {
        {"IFGetNumDevices null", if_count, nullptr, "hIface == nullptr"},
        {"IFGetNumDevices device handle", if_count, device, "Unknown hIface"},
        {"IFGetNumDevices TL handle", if_count, tl, "Unknown hIface"},
        {"IFGetParentTL stray pointer", if_parent, &count, "Unknown hIface"},
        {"IFClose device handle", if_close, device, "Unknown hIface"},
        {"DevGetNumDataStreams null", dev_count, nullptr, "hDevice == nullptr"},
        {"DevGetNumDataStreams interface handle", dev_count, iface, "Unknown hDevice"},
        {"DevGetParentIF TL handle", dev_parent, tl, "Unknown hDevice"},
        {"DevClose interface handle", dev_close, iface, "Unknown hDevice"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.call(c.handle, &count, &out), GC_ERR_INVALID_HANDLE) << c.what;
        EXPECT_EQ(last_error().text, c.text) << c.what;
    }

    // Pointer arguments after the handle are the module's to test.
    EXPECT_GC(IFGetNumDevices(iface, nullptr), GC_ERR_INVALID_PARAMETER, "piNumDevices == nullptr");
    EXPECT_GC(IFGetParentTL(iface, nullptr), GC_ERR_INVALID_PARAMETER, "phSystem == nullptr");
    EXPECT_GC(DevGetParentIF(device, nullptr), GC_ERR_INVALID_PARAMETER, "phIface == nullptr");
    EXPECT_GC(DevGetNumDataStreams(device, nullptr), GC_ERR_INVALID_PARAMETER, "piNumDataStreams == nullptr");
    EXPECT_GC(DevGetPort(device, nullptr), GC_ERR_INVALID_PARAMETER, "ppRemoteDevice == nullptr");
    INFO_DATATYPE type{};
    char text[64];
    size_t size = sizeof text;
    EXPECT_GC(IFGetDeviceInfo(iface, nullptr, DEVICE_INFO_ID, &type, text, &size), GC_ERR_INVALID_ID,
        "sDeviceID == nullptr");
    EXPECT_GC(IFGetDeviceInfo(iface, "nope", DEVICE_INFO_ID, &type, text, &size), GC_ERR_INVALID_ID,
        "Unknown sDeviceID");
    IF_HANDLE parent = nullptr;
    ASSERT_EQ(DevGetParentIF(device, &parent), GC_ERR_SUCCESS);
    // The parent comes back as the very handle the consumer got when opening the interface.
    EXPECT_EQ(parent, iface);
}

TEST_F(ExportedModules, OpenFlagsUnknownAndNoneAreRefusedFirst)
{
    auto const iface = open_interface();
    DEV_HANDLE device = nullptr;
    EXPECT_GC(IFOpenDevice(iface, "dev0", DEVICE_ACCESS_UNKNOWN, &device), GC_ERR_INVALID_PARAMETER,
        "iOpenFlags == GenTL::DEVICE_ACCESS_UNKNOWN");
    // Every other argument is null too, yet the flag is what gets reported, so it is tested before
    // the handle, the id and the output pointer.
    EXPECT_GC(IFOpenDevice(nullptr, nullptr, DEVICE_ACCESS_NONE, nullptr), GC_ERR_INVALID_PARAMETER,
        "iOpenFlags == GenTL::DEVICE_ACCESS_NONE");
    // A value the standard does not define goes on to the interface.
    EXPECT_EQ(IFOpenDevice(iface, "dev0", static_cast<DEVICE_ACCESS_FLAGS>(99), &device), GC_ERR_SUCCESS);

    // Before initialisation (the last error is read once the library is initialised again).
    GCCloseLib();
    // The interface handle is stale after GCCloseLib; the missing initialisation is reported
    // before it is looked up.
    EXPECT_EQ(IFOpenDevice(iface, "dev0", DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_NOT_INITIALIZED);
    // The refused flags win even over the missing initialisation, so this gives the parameter
    // error and not the one above.
    EXPECT_EQ(IFOpenDevice(nullptr, "dev0", DEVICE_ACCESS_UNKNOWN, &device), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(IFOpenDevice(iface, "dev0", DEVICE_ACCESS_NONE, &device), GC_ERR_INVALID_PARAMETER);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(last_error().code, GC_ERR_INVALID_PARAMETER);
    // The text belongs to the last failing call, the one with DEVICE_ACCESS_NONE, and has survived
    // the new initialisation.
    EXPECT_EQ(last_error().text, "iOpenFlags == GenTL::DEVICE_ACCESS_NONE");
}

TEST_F(ExportedModules, ClosingAnInterfaceInvalidatesItsDevicesAndStreams)
{
    auto const iface = open_interface();
    auto const device = open_device(iface);
    // The second device has neither stream nor port, so the close is seen to reach idle devices as
    // well as busy ones.
    auto const other = open_device(iface, "dev1");
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(DevOpenDataStream(device, "dev0/Stream0", &stream), GC_ERR_SUCCESS);
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);

    ASSERT_EQ(IFClose(iface), GC_ERR_SUCCESS);
    EXPECT_EQ(config->streams_cleared.load(), 1) << "the open stream was closed while its device lived";
    // A count of zero means that the device objects are really destroyed and not just taken out of
    // the handle map.
    EXPECT_EQ(config->devices_alive.load(), 0);
    uint32_t count = 0;
    for (auto* handle : {device, other}) {
        EXPECT_GC(DevGetNumDataStreams(handle, &count), GC_ERR_INVALID_HANDLE, "Unknown hDevice");
        // Closing a device after its interface is a plain error for the consumer, not a second
        // destruction.
        EXPECT_GC(DevClose(handle), GC_ERR_INVALID_HANDLE, "Unknown hDevice");
    }
    EXPECT_GC(DSClose(stream), GC_ERR_INVALID_HANDLE, "Unknown hDataStream");
    uint32_t urls = 0;
    // The remote port was handed out by the device, so its handle has to stop working together
    // with it.
    EXPECT_EQ(GCGetNumPortURLs(port, &urls), GC_ERR_INVALID_HANDLE);
}

TEST_F(ExportedModules, DeviceClosesOnceAndReopens)
{
    auto const iface = open_interface();
    auto const device = open_device(iface);
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(DevOpenDataStream(device, "dev0/Stream0", &stream), GC_ERR_SUCCESS);
    // The stream is left open on purpose: closing the device has to close it too, as the counter
    // below shows.
    ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);
    EXPECT_EQ(config->streams_cleared.load(), 1);
    EXPECT_EQ(config->devices_alive.load(), 0);
    EXPECT_GC(DevClose(device), GC_ERR_INVALID_HANDLE, "Unknown hDevice");
    EXPECT_NE(open_device(iface), nullptr);
}

TEST_F(ExportedModules, LostDeviceStillListsItsStreams)
{
    auto const iface = open_interface();
    auto const device = open_device(iface);
    std::shared_ptr<IDevice> object;
    // The C interface has no call to report a loss, so the fake is fetched through the handle map.
    // This local reference ends with the test body, before TearDown closes the library.
    ASSERT_TRUE(get_HandleMap().find_object(device, object));
    std::static_pointer_cast<FakeDevice>(object)->report_device_lost();

    INFO_DATATYPE type{};
    char text[64] = {};
    size_t size = sizeof text;
    EXPECT_GC(DevGetInfo(device, DEVICE_INFO_ID, &type, text, &size), GC_ERR_CUSTOM_ID, "Device lost");
    size = sizeof text;
    // The stream list does not go through the device's info query, so it still answers after the
    // loss.
    ASSERT_EQ(DevGetDataStreamID(device, 0, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "dev0/Stream0");
    // The interface asks the opened device for its access status, and so fails the same way.
    size = sizeof text;
    EXPECT_GC(IFGetDeviceInfo(iface, "dev0", DEVICE_INFO_ACCESS_STATUS, &type, text, &size), GC_ERR_CUSTOM_ID,
        "Device lost");
}

TEST_F(ExportedModules, TransportLayerCloseLeavesNoInterfaceBehind)
{
    auto const iface = open_interface();
    auto const device = open_device(iface);
    // Neither the device nor the interface is closed first; closing the transport layer must take
    // both down.
    ASSERT_EQ(TLClose(tl), GC_ERR_SUCCESS);
    EXPECT_GC(IFClose(iface), GC_ERR_INVALID_HANDLE, "Unknown hIface");
    EXPECT_GC(DevClose(device), GC_ERR_INVALID_HANDLE, "Unknown hDevice");
    EXPECT_EQ(config->devices_alive.load(), 0);
}

// Consumers closing interfaces and devices from different threads at once; run under the
// sanitizers, this shows that no thread uses a module another thread has destroyed.
TEST_F(ExportedModules, InterfaceCloseRacesDeviceClose)
{
    // Which thread comes first varies from round to round, and repeating gives both orders a
    // chance to occur. Opening the same ids each time also shows that the previous round released
    // them.
    for (int round = 0; round < 50; ++round) {
        auto const iface = open_interface();
        DEV_HANDLE devices[2] = {open_device(iface, "dev0"), open_device(iface, "dev1")};
        DS_HANDLE stream = nullptr;
        // This ASSERT stands before the thread starts; leaving the test with a thread not yet
        // joined would end the program.
        ASSERT_EQ(DevOpenDataStream(devices[0], "dev0/Stream0", &stream), GC_ERR_SUCCESS);
        std::thread closer([&] { (void)IFClose(iface); });
        for (auto* device : devices) {
            auto const result = DevClose(device);
            // Success means that this call closed the device; an invalid handle means that IFClose
            // had already taken it. Both are correct, and any other code is not.
            EXPECT_TRUE(result == GC_ERR_SUCCESS || result == GC_ERR_INVALID_HANDLE) << result;
        }
        // The thread uses iface by reference, so it must end within the round. The count is also
        // certain only after both sides have finished.
        closer.join();
        EXPECT_EQ(config->devices_alive.load(), 0);
    }
}

TEST_F(ExportedModules, DeviceListUpdateRacesOpen)
{
    auto const iface = open_interface();
    std::atomic<bool> stop{false};
    std::thread updater([&] {
        // The two lists hold the same devices in opposite order: round 0 gives dev1, dev0 and
        // round 1 gives dev0, dev1. "dev0" is therefore always present and only its position
        // moves, so opening it by id has no reason to fail.
        for (int i = 0; !stop.load(); ++i) {
            {
                // The lock covers only the edit and is released before the update call below.
                std::lock_guard lock(config->mutex);
                config->devices["if0"] = i % 2 ? std::vector{make_device("dev0"), make_device("dev1")}
                                               : std::vector{make_device("dev1"), make_device("dev0")};
            }
            bool8_t changed = 0;
            EXPECT_EQ(IFUpdateDeviceList(iface, &changed, 0), GC_ERR_SUCCESS);
        }
    });
    for (int round = 0; round < 200; ++round) {
        DEV_HANDLE device = nullptr;
        // Must succeed while the other thread replaces the list, so the lookup by id may not
        // depend on a position in an older list.
        ASSERT_EQ(IFOpenDevice(iface, "dev0", DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_SUCCESS);
        INFO_DATATYPE type{};
        int32_t status = 0;
        size_t size = sizeof status;
        // Asked through the interface while its list is being replaced. The answer comes from the
        // opened device, so the status stays open whatever the update does.
        EXPECT_EQ(IFGetDeviceInfo(iface, "dev0", DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(status, DEVICE_ACCESS_STATUS_OPEN_READWRITE);
        ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);
    }
    // Must be set before the join, because the updater's loop has no other end.
    stop = true;
    updater.join();
}

} // namespace
