// The remote port's features on a real device and stream: feature writes start and stop the
// generator, reach the stream's setters and the device's reset and events, and the slow test
// command ends with its device.

#include "virtual_camera/device.h"
#include "virtual_camera/test_command_duration.h"

#include "gentl_consumer/consumer.h"
#include "gentl_producer/handle_map.h"
#include "gentl_producer/testing/fake_modules.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace std::chrono_literals;

class RemotePortFeatures : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS); }
    void TearDown() override
    {
        device.reset();
        parent.reset();
        GCCloseLib();
    }

    void open(bool test_device = false)
    {
        record->test_features = test_device;
        device = std::make_shared<VirtualCamera::Device>(parent, record, DEVICE_ACCESS_EXCLUSIVE);
        // The first access builds the node map; its document gives the register addresses.
        struct Io : gentl_consumer::RegisterPort {
            IPort& port;
            explicit Io(IPort& p) : port(p) {}
            int32_t read(uint64_t a, void* b, size_t* s) override { return port.Read(a, b, s).code(); }
            int32_t write(uint64_t a, void const* b, size_t* s) override { return port.Write(a, b, s).code(); }
        } io(device->remote_port());
        char url[256] = "";
        size_t size = sizeof url;
        ASSERT_TRUE(device->remote_port().GetURL(url, &size).ok());
        auto const text = gentl_consumer::read_local_document(io, url);
        ASSERT_TRUE(xml.load_string(text.c_str()));
    }

    uint64_t address(char const* name)
    {
        for (auto node : xml.child("RegisterDescription").children())
            if (std::string_view(node.attribute("Name").value()) == name)
                return std::stoull(node.child_value("Address"), nullptr, 0);
        ADD_FAILURE() << "no register " << name;
        return 0;
    }

    template <class T>
    Error write(char const* name, T value)
    {
        size_t size = sizeof value;
        return device->remote_port().Write(address(name), &value, &size);
    }

    template <class T>
    T read(char const* name)
    {
        T value{};
        size_t size = sizeof value;
        EXPECT_TRUE(device->remote_port().Read(address(name), &value, &size).ok()) << name;
        return value;
    }

    std::shared_ptr<IInterface> parent = std::make_shared<Testing::StubInterface>(std::make_shared<Testing::FakeSystem>());
    std::shared_ptr<VirtualCamera::registered_device> record =
        VirtualCamera::registered_device::create(Testing::make_device("QRXVirtualDevice/3"));
    std::shared_ptr<VirtualCamera::Device> device;
    pugi::xml_document xml;
};

TEST_F(RemotePortFeatures, WritesReachTheStreamAndTheDevice)
{
    open();
    auto& stream = device->stream();
    ASSERT_TRUE(write("AcquisitionStartRegister", uint8_t{1}).ok());
    EXPECT_TRUE(stream.is_running()) << "frames flow without DSStartAcquisition";
    ASSERT_TRUE(write("AcquisitionStartRegister", uint8_t{1}).ok()) << "a second start changes nothing";
    ASSERT_TRUE(write("AcquisitionStopRegister", uint8_t{1}).ok());
    EXPECT_FALSE(stream.is_running());
    ASSERT_TRUE(write("AcquisitionStopRegister", uint8_t{1}).ok());

    ASSERT_TRUE(write("TriggerModeRegister", 1u).ok());
    EXPECT_TRUE(stream.trigger_mode());
    EXPECT_EQ(read<uint32_t>("TriggerModeRegister"), 1u);

    // The stream's bounds: refused values store nothing.
    EXPECT_EQ(write("WidthRegister", 0u).code(), GC_ERR_INVALID_VALUE);
    EXPECT_EQ(write("AcquisitionFrameRateRegister", 0.0f).code(), GC_ERR_INVALID_VALUE);
    EXPECT_EQ(write("PixelFormatRegister", 0x12345678u).code(), GC_ERR_INVALID_VALUE);
    EXPECT_EQ(record->props.Width, 1920);
    ASSERT_TRUE(write("WidthRegister", 1000u).ok());
    EXPECT_EQ(record->props.Width, 1000);

    // Stores that the frame path picks up with the next frame start no new settings generation.
    auto const generation = record->runtime.settings_generation.load();
    ASSERT_TRUE(write("ChunkModeActiveRegister", uint8_t{1}).ok());
    ASSERT_TRUE(write("BinningHorizontal_Register", int32_t{2}).ok());
    ASSERT_TRUE(write("GeneratorShowDeviceOverlay_Register", uint8_t{1}).ok());
    EXPECT_EQ(record->runtime.settings_generation.load(), generation);
    EXPECT_TRUE(record->props.ChunkModeActive);

    // The resulting rate follows the exposure at once.
    ASSERT_TRUE(write("ExposureTime_Register", 100000.0).ok());
    EXPECT_FLOAT_EQ(read<float>("ResultingFrameRate_Reg"), 10.0f);

    // A reset device refuses every later write; reads go on.
    ASSERT_TRUE(write("DeviceResetRegister", uint8_t{1}).ok());
    EXPECT_TRUE(record->reset.load());
    EXPECT_EQ(write("WidthRegister", 640u).code(), GC_ERR_CUSTOM_ID);
    EXPECT_EQ(read<uint32_t>("WidthRegister"), 1000u);
}

TEST_F(RemotePortFeatures, TestEventCarriesTheLastFrameId)
{
    open();
    void* handle = nullptr;
    ASSERT_TRUE(device->RegisterEvent(EVENT_REMOTE_DEVICE, &handle).ok());
    std::shared_ptr<IEvent> event;
    ASSERT_TRUE(get_HandleMap().find_object(handle, event));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(write("TestEventGenerateRegister", uint8_t{1}).ok());
    for (int i = 0; i < 2; ++i) {
        std::vector<std::byte> data(648);
        size_t size = data.size();
        ASSERT_TRUE(event->GetData(data.data(), &size, 0).ok()) << "one event per execution, raised by the write";
        uint64_t id = 0, frame_id = 1;
        std::memcpy(&id, data.data(), 8);
        std::memcpy(&frame_id, data.data() + 24, 8);
        EXPECT_EQ(id, 0xB444u);
        EXPECT_EQ(frame_id, 0u) << "no frame yet";
    }
    event.reset();
    ASSERT_TRUE(device->UnregisterEvent(EVENT_REMOTE_DEVICE).ok());
}

TEST_F(RemotePortFeatures, SlowCommandRaisesItsEventOnceAfterASecond)
{
    Testing::Watchdog watchdog("the slow command's event");
    open(true);
    void* handle = nullptr;
    ASSERT_TRUE(device->RegisterEvent(EVENT_REMOTE_DEVICE, &handle).ok());
    std::shared_ptr<IEvent> event;
    ASSERT_TRUE(get_HandleMap().find_object(handle, event));
    ASSERT_TRUE(write("AsyncCommandRegister", uint8_t{1}).ok());
    EXPECT_EQ(write("AsyncCommandRegister", uint8_t{1}).code(), GC_ERR_BUSY);
    EXPECT_EQ(read<uint8_t>("AsyncCommandRegister"), 1);
    std::vector<std::byte> data(648);
    size_t size = data.size();
    ASSERT_TRUE(event->GetData(data.data(), &size, GENTL_INFINITE).ok());
    uint64_t id = 0;
    std::memcpy(&id, data.data(), 8);
    EXPECT_EQ(id, 0xC555u);
    EXPECT_EQ(read<uint8_t>("AsyncCommandRegister"), 0);
    size = data.size();
    EXPECT_EQ(event->GetData(data.data(), &size, 100).code(), GC_ERR_TIMEOUT) << "once per execution";
    event.reset();
    ASSERT_TRUE(device->UnregisterEvent(EVENT_REMOTE_DEVICE).ok());
}

// Closing the device while the command waits ends the command at once: its thread holds nothing
// of the device and is joined before the device's event slot and port go. The command lasts six
// hours: a close that waited it out hangs, and the watchdog ends the test.
TEST_F(RemotePortFeatures, ClosingTheDeviceEndsTheSlowCommand)
{
    Testing::Watchdog watchdog("closing the device during a six-hour slow command");
    VirtualCamera::Testing::slow_command_duration const hours(VirtualCamera::Testing::endless_command);
    ASSERT_EQ(VirtualCamera::AsyncCommand::duration_on_a_device(),
        std::chrono::nanoseconds(VirtualCamera::Testing::endless_command));
    open(true);
    ASSERT_TRUE(write("AsyncCommandRegister", uint8_t{1}).ok());
    std::this_thread::sleep_for(100ms); // most often in its wait by now; a close before it holds too
    EXPECT_EQ(read<uint8_t>("AsyncCommandRegister"), 1);
    std::weak_ptr<VirtualCamera::Device> weak = device;
    device.reset();
    EXPECT_TRUE(weak.expired());
}

} // namespace
