// The device module over a fake device: remote port, stream opening and closing, info answers
// and the loss of the device.
#include "gentl_producer/testing/fake_modules.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Testing;

// Exercises an opened device module by calling its C++ methods directly, so the checks see Error
// objects with their codes and texts. SetUp initialises the library, puts one device into the
// shared config, refreshes the interface's list, opens the device and fetches the object back from
// the handle map. Ports, streams and events come back as raw handles, which the tests resolve
// through that same map. Counters in the config show what the fakes have done. One test replaces
// the opened device with a gated subclass to hold a lock at a known point.
class DeviceModule : public ::testing::Test, protected FakeModules {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        // The device must be in the config before the update, or the interface would not list
        // "dev0" and OpenDevice could not find it.
        config->devices["if0"] = {make_device("dev0")};
        ASSERT_TRUE(iface->UpdateDeviceList(nullptr, 0).ok());
        void* handle = nullptr;
        ASSERT_TRUE(iface->OpenDevice("dev0", DEVICE_ACCESS_EXCLUSIVE, &handle).ok());
        std::shared_ptr<IDevice> found;
        ASSERT_TRUE(get_HandleMap().find_object(handle, found));
        // The cast is unchecked; it holds because the devices opened over this config are
        // FakeDevice objects.
        device = std::static_pointer_cast<FakeDevice>(found);
    }
    void TearDown() override
    {
        // References are dropped from child to parent and before GCCloseLib, so that the fixture
        // keeps no module alive past the library.
        device.reset();
        iface.reset();
        system.reset();
        GCCloseLib();
    }

    std::shared_ptr<FakeDevice> device;
};

TEST_F(DeviceModule, RemotePortIsMadeOnce)
{
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_TRUE(device->GetPort(&first).ok());
    ASSERT_TRUE(device->GetPort(&second).ok());
    EXPECT_EQ(first, second);
    // The untyped lookup shows the kind the handle was registered under; the typed one below shows
    // that the same handle also resolves to an IPort.
    auto const [object, kind] = get_HandleMap().find_entry_ptr(first);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(kind, handle_types::remote_port);
    std::shared_ptr<IPort> port;
    EXPECT_TRUE(get_HandleMap().find_object(first, port));
}

TEST_F(DeviceModule, OpenDataStreamChecksInOrder)
{
    void* stream = nullptr;
    // This stream stays open during the whole table, which is what makes the last row find it in
    // use.
    ASSERT_TRUE(device->OpenDataStream("dev0/Stream0", &stream).ok());
    void* handle = nullptr;
    struct Case {
        char const* what;
        char const* id;
        void** handle;
        GC_ERROR code;
        char const* text;
    };
    // The first row breaks two rules at once, and its answer shows that the output pointer is
    // tested before the id.
    Case const cases[] = {
        {"null handle before null id", nullptr, nullptr, GC_ERR_INVALID_PARAMETER, "phDataStream == nullptr"},
        {"null id", nullptr, &handle, GC_ERR_INVALID_ID, "Unknown sDataStreamID"},
        {"id of no stream", "dev0/Stream1", &handle, GC_ERR_INVALID_ID, "Unknown sDataStreamID"},
        {"already open", "dev0/Stream0", &handle, GC_ERR_RESOURCE_IN_USE, "Resource in use"},
    };
    for (auto const& c : cases) {
        auto const result = device->OpenDataStream(c.id, c.handle);
        EXPECT_EQ(result.code(), c.code) << c.what;
        EXPECT_EQ(result.text(), c.text) << c.what;
        // Only the in-use error is expected without a text of its own; its text() then gives the
        // standard wording for the code.
        EXPECT_EQ(result.has_own_text(), c.code != GC_ERR_RESOURCE_IN_USE) << c.what;
    }

    std::shared_ptr<IDataStream> open;
    ASSERT_TRUE(get_HandleMap().find_object(stream, open));
    // close_ds takes a reference, and the shared pointer keeps the stream object alive throughout
    // the call. The handle must still leave the map, as the failed lookup below shows.
    ASSERT_TRUE(device->close_ds(*open).ok());
    EXPECT_EQ(config->streams_cleared.load(), 1);
    EXPECT_FALSE(get_HandleMap().find_object(stream, open));
    EXPECT_TRUE(device->OpenDataStream("dev0/Stream0", &handle).ok()) << "opens again after closing";
}

// A device whose remote port creation waits until released, counting stream-list reads.
class GatedDevice : public FakeDevice {
public:
    using FakeDevice::FakeDevice;
    // A promise can be set only once, so a second port creation on the same device would throw
    // here.
    std::promise<void> port_entered;
    // Must be given a valid future before GetPort is called, since waiting on an empty
    // shared_future is undefined.
    std::shared_future<void> port_release;
    std::atomic<int> stream_list_reads{0};

protected:
    std::shared_ptr<IHandleTarget> CreateRemoteDevicePort() override
    {
        // Signals before blocking, so that the test knows GetPort has reached port creation and is
        // stopped there.
        port_entered.set_value();
        port_release.wait();
        return FakeDevice::CreateRemoteDevicePort();
    }
    std::vector<std::string> EnumDataStreamIDs() override
    {
        // Runs on a worker thread while the test thread reads the counter, hence the atomic.
        ++stream_list_reads;
        return FakeDevice::EnumDataStreamIDs();
    }
};

// Opening a stream, its checks included, waits while another thread holds the device in GetPort.
TEST_F(DeviceModule, OpenDataStreamWaitsForTheDeviceAsAWhole)
{
    // Built directly instead of through the interface, so that the object is the gated type.
    auto const gated = std::make_shared<GatedDevice>(iface, make_device("dev1"), DEVICE_ACCESS_EXCLUSIVE, config);
    std::promise<void> release;
    gated->port_release = release.get_future().share();
    // The launch policy forces a real thread; a deferred call would not start until get(), and the
    // wait for port_entered would never end.
    auto port = std::async(std::launch::async, [&] {
        void* handle = nullptr;
        return gated->GetPort(&handle);
    });
    // The second thread starts only after this, so OpenDataStream is sure to meet a device already
    // inside GetPort.
    gated->port_entered.get_future().wait();
    auto open = std::async(std::launch::async, [&] {
        void* handle = nullptr;
        return gated->OpenDataStream("dev1/Stream0", &handle);
    });
    // A passing run spends the full 100 ms here. The zero count below adds that the call is
    // stopped before its checks and not merely before creating the stream.
    EXPECT_EQ(open.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(gated->stream_list_reads.load(), 0) << "the stream list was read while GetPort held the device";
    // Must come before either get(), because both threads depend on it to finish.
    release.set_value();
    EXPECT_TRUE(port.get().ok());
    EXPECT_TRUE(open.get().ok());
    EXPECT_EQ(gated->stream_list_reads.load(), 1);
}

TEST_F(DeviceModule, StreamList)
{
    uint32_t count = 0;
    ASSERT_TRUE(device->GetNumDataStreams(&count).ok());
    EXPECT_EQ(count, 1u);
    char id[64];
    size_t size = sizeof id;
    ASSERT_TRUE(device->GetDataStreamID(0, id, &size).ok());
    EXPECT_STREQ(id, "dev0/Stream0");
    // With one stream, index 1 equals the count and is the first index out of range.
    auto const result = device->GetDataStreamID(1, id, &size);
    EXPECT_EQ(result.code(), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(result.text(), "iIndex >= numDataStreams");
}

TEST_F(DeviceModule, InfoAnswers)
{
    INFO_DATATYPE type{};
    char text[64];
    size_t size = sizeof text;
    ASSERT_TRUE(device->GetInfo(DEVICE_INFO_MODEL, &type, text, &size).ok());
    EXPECT_STREQ(text, "Model dev0");
    int32_t status = 0;
    // The size goes in as the buffer's capacity and comes back as the answer's length, so it is
    // set again before each query.
    size = sizeof status;
    ASSERT_TRUE(device->GetInfo(DEVICE_INFO_ACCESS_STATUS, &type, &status, &size).ok());
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    // A device opened with exclusive access reports itself as open for reading and writing.
    EXPECT_EQ(status, DEVICE_ACCESS_STATUS_OPEN_READWRITE);
    size = sizeof text;
    auto const result = device->GetInfo(DEVICE_INFO_USER_DEFINED_NAME, &type, text, &size);
    EXPECT_EQ(result.code(), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_FALSE(result.has_own_text());
}

TEST_F(DeviceModule, LostDeviceFailsEveryInfoCommandAndReportsOnce)
{
    void* event = nullptr;
    ASSERT_TRUE(device->RegisterEvent(EVENT_ERROR, &event).ok());
    std::shared_ptr<IEvent> errors;
    ASSERT_TRUE(get_HandleMap().find_object(event, errors));

    device->report_device_lost();
    device->report_device_lost();
    // Walks the commands by number, including the user-defined name that a working device leaves
    // unimplemented, so the loss is seen to be tested before the command.
    for (int cmd = DEVICE_INFO_ID; cmd <= DEVICE_INFO_TIMESTAMP_FREQUENCY; ++cmd) {
        INFO_DATATYPE type{};
        char buffer[64];
        size_t size = sizeof buffer;
        auto const result = device->GetInfo(static_cast<DEVICE_INFO_CMD>(cmd), &type, buffer, &size);
        EXPECT_EQ(result.code(), GC_ERR_CUSTOM_ID) << cmd;
        EXPECT_EQ(result.text(), "Device lost") << cmd;
    }

    std::array<std::byte, 260> record{};
    size_t size = record.size();
    // A timeout of zero does not wait, so the report must already be queued when
    // report_device_lost returns.
    ASSERT_TRUE(errors->GetData(record.data(), &size, 0).ok());
    INFO_DATATYPE type{};
    GC_ERROR code = GC_ERR_SUCCESS;
    size_t code_size = sizeof code;
    ASSERT_TRUE(errors->GetDataInfo(record.data(), size, EVENT_DATA_ID, &type, &code, &code_size).ok());
    EXPECT_EQ(code, GC_ERR_CUSTOM_ID);
    char text[256];
    size_t text_size = sizeof text;
    ASSERT_TRUE(errors->GetDataInfo(record.data(), size, EVENT_DATA_VALUE, &type, text, &text_size).ok());
    EXPECT_STREQ(text, "Device lost");
    size = record.size();
    EXPECT_EQ(errors->GetData(record.data(), &size, 0).code(), GC_ERR_TIMEOUT) << "one report only";

    // Ports and streams keep working.
    void* port = nullptr;
    EXPECT_TRUE(device->GetPort(&port).ok());
    void* stream = nullptr;
    EXPECT_TRUE(device->OpenDataStream("dev0/Stream0", &stream).ok());
}

TEST_F(DeviceModule, ErrorReportWithoutTextCarriesTheStandardText)
{
    void* event = nullptr;
    ASSERT_TRUE(device->RegisterEvent(EVENT_ERROR, &event).ok());
    std::shared_ptr<IEvent> errors;
    ASSERT_TRUE(get_HandleMap().find_object(event, errors));
    // The error is built from a code alone. The check below compares with a fresh Error of the
    // same code, so it does not depend on the exact wording.
    device->report_device_error(Error(GC_ERR_IO));
    std::array<std::byte, 260> record{};
    size_t size = record.size();
    ASSERT_TRUE(errors->GetData(record.data(), &size, 0).ok());
    INFO_DATATYPE type{};
    char text[256];
    size_t text_size = sizeof text;
    ASSERT_TRUE(errors->GetDataInfo(record.data(), size, EVENT_DATA_VALUE, &type, text, &text_size).ok());
    EXPECT_EQ(std::string(text), Error(GC_ERR_IO).text());
}

TEST_F(DeviceModule, OutlivesItsInterface)
{
    void* parent = nullptr;
    ASSERT_TRUE(device->GetParentIF(&parent).ok());
    // Handles are addresses of the IHandleTarget base, which may differ from the address of the
    // whole object, hence the cast before comparing.
    EXPECT_EQ(parent, static_cast<IHandleTarget*>(iface.get()));
    iface->Close();
    // Gives up the fixture's reference while the device is still held. The null parent that
    // follows shows that the device does not keep its interface alive.
    iface.reset();
    EXPECT_EQ(device->parent(), nullptr);
    EXPECT_EQ(device->GetParentIF(&parent).code(), GC_ERR_INVALID_HANDLE);
}

} // namespace
