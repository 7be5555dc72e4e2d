// The interface module over fake devices: list updates and their changed flag, opening and
// closing devices, access status, the module event and the selected-device copy.
#include "gentl_producer/testing/fake_modules.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Testing;

// Fixture whose fake producer lists dev0 and dev1 for "if0". The interface itself starts with an
// empty list, so a test has to call UpdateDeviceList before it can open or query a device.
class InterfaceModule : public ::testing::Test, protected FakeModules {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        config->devices["if0"] = {make_device("dev0"), make_device("dev1")};
    }
    void TearDown() override
    {
        // The modules are released before GCCloseLib, which ends what SetUp began with GCInitLib.
        iface.reset();
        system.reset();
        GCCloseLib();
    }

    // Changes what the next enumeration finds; the interface keeps its old list until
    // UpdateDeviceList runs.
    void set_devices(std::vector<DeviceInfo> devices)
    {
        std::lock_guard lock(config->mutex);
        config->devices["if0"] = std::move(devices);
    }
    uint32_t device_count()
    {
        uint32_t count = 0;
        EXPECT_TRUE(iface->GetNumDevices(&count).ok());
        return count;
    }
    int32_t access_status(char const* id)
    {
        INFO_DATATYPE type{};
        // Starts at -1, which is no access status, so a value that was never written cannot pass
        // for a real one.
        int32_t status = -1;
        size_t size = sizeof status;
        EXPECT_TRUE(iface->GetDeviceInfo(id, DEVICE_INFO_ACCESS_STATUS, &type, &status, &size).ok());
        return status;
    }
};

TEST_F(InterfaceModule, KnowsNoDeviceBeforeTheFirstUpdate)
{
    EXPECT_EQ(device_count(), 0u);
    void* device = nullptr;
    // The id is one the fake producer has, yet it is unknown here because opening searches only
    // the stored list and never enumerates.
    auto const result = iface->OpenDevice("dev0", DEVICE_ACCESS_EXCLUSIVE, &device);
    EXPECT_EQ(result.code(), GC_ERR_INVALID_ID);
    EXPECT_EQ(result.text(), "Unknown sDeviceID");
    ASSERT_TRUE(iface->UpdateDeviceList(nullptr, 0).ok());
    EXPECT_EQ(device_count(), 2u);
}

TEST_F(InterfaceModule, ChangedFlagOfListUpdates)
{
    ASSERT_TRUE(iface->UpdateDeviceList(nullptr, 0).ok());
    auto with_empty_name = make_device("dev1");
    with_empty_name.user_defined_name = "";
    struct Case {
        char const* what;
        std::vector<DeviceInfo> devices;
        bool changed;
    };
    // The order of the rows matters, since each one is compared with the list the row before it
    // left. The first row is compared with dev0, dev1 from the update above, and the last finds an
    // empty list already in place.
    Case const cases[] = {
        {"same devices in the same order", {make_device("dev0"), make_device("dev1")}, false},
        {"reordered", {make_device("dev1"), make_device("dev0")}, true},
        {"back to the first order", {make_device("dev0"), make_device("dev1")}, true},
        {"empty optional text in place of an absent one", {make_device("dev0"), with_empty_name}, true},
        {"one device less", {make_device("dev0")}, true},
        {"empty list", {}, true},
        {"still empty", {}, false},
    };
    for (auto const& c : cases) {
        set_devices(c.devices);
        // Begins as the opposite of the expected value, so a flag that is not written fails the
        // check.
        bool changed = !c.changed;
        ASSERT_TRUE(iface->UpdateDeviceList(&changed, 0).ok()) << c.what;
        EXPECT_EQ(changed, c.changed) << c.what;
        EXPECT_EQ(device_count(), c.devices.size()) << c.what;
    }

    // A failed enumeration leaves the flag and the list alone.
    set_devices({make_device("x")});
    config->enum_devices_error = Error(GC_ERR_IO, "bus gone");
    bool changed = true;
    auto const result = iface->UpdateDeviceList(&changed, 0);
    EXPECT_EQ(result.code(), GC_ERR_IO);
    EXPECT_EQ(result.text(), "bus gone");
    EXPECT_TRUE(changed);
    // The last row left the list empty, so a count of 0 shows that "x" was not taken in.
    EXPECT_EQ(device_count(), 0u);
}

TEST_F(InterfaceModule, OpenDeviceChecksInOrder)
{
    ASSERT_TRUE(iface->UpdateDeviceList(nullptr, 0).ok());
    void* opened = nullptr;
    // Opens dev1 for the row that expects it to be in use.
    ASSERT_TRUE(iface->OpenDevice("dev1", DEVICE_ACCESS_EXCLUSIVE, &opened).ok());
    void* handle = nullptr;
    struct Case {
        char const* what;
        char const* id;
        void** handle;
        Error open_error;
        GC_ERROR code;
        char const* text;
    };
    // Rows one, two and four break two conditions at once, and the expected code shows which check
    // comes first. In the fourth, dev1 is open and the producer would refuse with GC_ERR_IO, but
    // the result is GC_ERR_RESOURCE_IN_USE because OpenDeviceImpl is not reached.
    Case const cases[] = {
        {"null id before null handle", nullptr, nullptr, {}, GC_ERR_INVALID_ID, "sDeviceID == nullptr"},
        {"null handle before unknown id", "nope", nullptr, {}, GC_ERR_INVALID_PARAMETER, "phDevice == nullptr"},
        {"unknown id", "nope", &handle, {}, GC_ERR_INVALID_ID, "Unknown sDeviceID"},
        {"already open before the producer is asked", "dev1", &handle, Error(GC_ERR_IO, "refused"),
            GC_ERR_RESOURCE_IN_USE, "Device already opened"},
        {"the producer's refusal", "dev0", &handle, Error(GC_ERR_ACCESS_DENIED, "refused"), GC_ERR_ACCESS_DENIED,
            "refused"},
    };
    for (auto const& c : cases) {
        // Set for each row, so an empty error also clears the refusal left by an earlier one.
        config->open_device_error = c.open_error;
        auto const result = iface->OpenDevice(c.id, DEVICE_ACCESS_EXCLUSIVE, c.handle);
        EXPECT_EQ(result.code(), c.code) << c.what;
        EXPECT_EQ(result.text(), c.text) << c.what;
    }
    // None of the failing paths may write the caller's handle.
    EXPECT_EQ(handle, nullptr);
}

TEST_F(InterfaceModule, DeviceReopensAfterCloseAndReportsItsAccessStatus)
{
    ASSERT_TRUE(iface->UpdateDeviceList(nullptr, 0).ok());
    EXPECT_EQ(access_status("dev0"), DEVICE_ACCESS_STATUS_READWRITE) << "the listed value before opening";
    void* handle = nullptr;
    ASSERT_TRUE(iface->OpenDevice("dev0", DEVICE_ACCESS_CONTROL, &handle).ok());
    EXPECT_EQ(access_status("dev0"), DEVICE_ACCESS_STATUS_OPEN_READWRITE);

    std::shared_ptr<IDevice> device;
    // The lookup yields a shared reference, which keeps the device alive through close_device.
    ASSERT_TRUE(get_HandleMap().find_object(handle, device));
    ASSERT_TRUE(iface->close_device(*device).ok());
    // The test's own reference has to go before the count, or one device would still be alive.
    device.reset();
    EXPECT_EQ(config->devices_alive.load(), 0);
    EXPECT_EQ(access_status("dev0"), DEVICE_ACCESS_STATUS_READWRITE);

    config->device_flags = DEVICE_ACCESS_READONLY;
    // Success also shows that closing removed the opened entry; otherwise this would be
    // GC_ERR_RESOURCE_IN_USE.
    ASSERT_TRUE(iface->OpenDevice("dev0", DEVICE_ACCESS_EXCLUSIVE, &handle).ok());
    // Exclusive access was requested, yet the status is read-only: it comes from the opened device
    // and not from the flags passed to OpenDevice.
    EXPECT_EQ(access_status("dev0"), DEVICE_ACCESS_STATUS_OPEN_READONLY);
}

TEST_F(InterfaceModule, FindsAnOpenDeviceByIdUntilItIsClosed)
{
    ASSERT_TRUE(iface->UpdateDeviceList(nullptr, 0).ok());
    EXPECT_EQ(iface->find_open_device("dev0"), nullptr) << "listed, not open";
    void* handle = nullptr;
    ASSERT_TRUE(iface->OpenDevice("dev0", DEVICE_ACCESS_EXCLUSIVE, &handle).ok());
    std::shared_ptr<IDevice> device;
    ASSERT_TRUE(get_HandleMap().find_object(handle, device));
    EXPECT_EQ(iface->find_open_device("dev0"), device);
    EXPECT_EQ(iface->find_open_device("dev1"), nullptr);
    EXPECT_EQ(iface->find_open_device("dev"), nullptr) << "whole ids only";

    ASSERT_TRUE(iface->close_device(*device).ok());
    // The test still holds the device here, so the null result comes from the erased map entry and
    // not from the object's destruction.
    EXPECT_EQ(iface->find_open_device("dev0"), nullptr);
}

TEST_F(InterfaceModule, ModuleEventOnlyWhenTheProducerReportsAChange)
{
    ASSERT_TRUE(iface->UpdateDeviceList(nullptr, 0).ok());
    void* event = nullptr;
    // Registered before the notification, because an event reported while none is registered is
    // dropped.
    ASSERT_TRUE(iface->RegisterEvent(EVENT_MODULE, &event).ok());
    std::shared_ptr<IEvent> module_event;
    ASSERT_TRUE(get_HandleMap().find_object(event, module_event));

    set_devices({make_device("new")});
    bool changed = false;
    ASSERT_TRUE(iface->UpdateDeviceList(&changed, 0).ok());
    ASSERT_TRUE(changed);
    std::array<std::byte, 648> record{};
    size_t size = record.size();
    // A timeout of 0 polls, so an empty queue answers at once.
    EXPECT_EQ(module_event->GetData(record.data(), &size, 0).code(), GC_ERR_TIMEOUT) << "an update raises nothing";

    iface->notify_device_list_changed();
    // GetData takes the capacity in size and gives back the record's length, so it is set again
    // before each call.
    size = record.size();
    ASSERT_TRUE(module_event->GetData(record.data(), &size, 0).ok());
    INFO_DATATYPE type{};
    uint16_t data = 0;
    size_t data_size = sizeof data;
    ASSERT_TRUE(module_event->GetDataInfo(record.data(), size, EVENT_DATA_VALUE, &type, &data, &data_size).ok());
    // The payload is the 16-bit id itself, hence two bytes.
    EXPECT_EQ(data_size, 2u);
    EXPECT_EQ(data, 0x3001);
    size = record.size();
    EXPECT_EQ(module_event->GetData(record.data(), &size, 0).code(), GC_ERR_TIMEOUT) << "exactly one record";
}

TEST_F(InterfaceModule, SelectedDeviceIsACopy)
{
    // The selector starts at 0, and 0 is already past the end of an empty list.
    EXPECT_FALSE(iface->get_current_GenICam_selected_DeviceInfo()) << "empty list";
    ASSERT_TRUE(iface->UpdateDeviceList(nullptr, 0).ok());
    auto const selected = iface->get_current_GenICam_selected_DeviceInfo();
    ASSERT_TRUE(selected);
    set_devices({make_device("other")});
    ASSERT_TRUE(iface->UpdateDeviceList(nullptr, 0).ok());
    EXPECT_EQ(selected->id, "dev0") << "the copy outlives the replaced list";
    // The selector still holds 0, which now means the first entry of the new list.
    EXPECT_EQ(iface->get_current_GenICam_selected_DeviceInfo()->id, "other");
}

TEST_F(InterfaceModule, CloseReleasesOpenedDevicesAndTheirStreams)
{
    ASSERT_TRUE(iface->UpdateDeviceList(nullptr, 0).ok());
    void* handle = nullptr;
    ASSERT_TRUE(iface->OpenDevice("dev0", DEVICE_ACCESS_EXCLUSIVE, &handle).ok());
    std::shared_ptr<IDevice> device;
    ASSERT_TRUE(get_HandleMap().find_object(handle, device));
    void* stream = nullptr;
    ASSERT_TRUE(device->OpenDataStream("dev0/Stream0", &stream).ok());
    // Leaves the interface as the owner, so that Close can bring the count of live devices to 0.
    device.reset();

    iface->Close();
    EXPECT_EQ(config->streams_cleared.load(), 1);
    EXPECT_EQ(config->devices_alive.load(), 0);
    // The old handle value serves only as a lookup key here; the device behind it is gone.
    EXPECT_FALSE(get_HandleMap().find_object(handle, device));
    std::shared_ptr<IDataStream> closed_stream;
    EXPECT_FALSE(get_HandleMap().find_object(stream, closed_stream));
}

TEST_F(InterfaceModule, OutlivesItsTransportLayer)
{
    void* parent = nullptr;
    ASSERT_TRUE(iface->GetParentTL(&parent).ok());
    // Compared through the same IHandleTarget cast that GetParentTL uses, since a void pointer
    // keeps the exact base address.
    EXPECT_EQ(parent, static_cast<IHandleTarget*>(system.get()));
    // The interface holds the system only weakly, so dropping this reference makes parent() null.
    system.reset();
    EXPECT_EQ(iface->parent(), nullptr);
    auto const result = iface->GetParentTL(&parent);
    EXPECT_EQ(result.code(), GC_ERR_INVALID_HANDLE);
}

} // namespace
