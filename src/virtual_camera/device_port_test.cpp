// The virtual device and its remote port in process: streams and events of the device, the
// port's description, its write guard (lost, reset, read-only), the acquisition and user-set
// commands, the automatic exposure and gain limits, and losing a generating device.
#include "virtual_camera/device.h"

#include "gentl_consumer/consumer.h"

#include "gentl_producer/handle_map.h"
#include "gentl_producer/testing/fake_modules.h"
#include "gentl_producer/testing/node_map_reader.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using VirtualCamera::Device;
using VirtualCamera::registered_device;

DeviceInfo device_info()
{
    auto info = Testing::make_device("QRXVirtualDevice/7");
    info.vendor = "Quellmark";
    info.model = "Virtual Camera";
    return info;
}

class VirtualDevice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS); }
    void TearDown() override
    {
        device.reset();
        parent.reset();
        GCCloseLib();
    }

    std::shared_ptr<Device> open(DEVICE_ACCESS_FLAGS flags = DEVICE_ACCESS_EXCLUSIVE)
    {
        device = std::make_shared<Device>(parent, record, flags);
        return device;
    }
    VirtualCamera::RemoteDevicePort& port() { return device->remote_port(); }
    VirtualCamera::genicam_provided_properties& live() { return record->props; }

    // The resulting frame rate is recomputed from the live values whenever the stream is told;
    // a value no recomputation gives shows whether it was.
    static constexpr float not_recomputed = -1.0f;
    void mark_frame_rate() { record->runtime.resulting_frame_rate = not_recomputed; }
    bool frame_rate_recomputed() const { return record->runtime.resulting_frame_rate.load() != not_recomputed; }

    // The port's node-map document, read through its "local:" URL as a consumer reads it.
    std::string document()
    {
        struct Io : gentl_consumer::RegisterPort {
            IPort& port;
            explicit Io(IPort& p) : port(p) {}
            int32_t read(uint64_t a, void* b, size_t* s) override { return port.Read(a, b, s).code(); }
            int32_t write(uint64_t a, void const* b, size_t* s) override { return port.Write(a, b, s).code(); }
        } io(port());
        char url[256] = "";
        size_t size = sizeof url;
        EXPECT_TRUE(port().GetURL(url, &size).ok());
        return gentl_consumer::read_local_document(io, url);
    }

    // A write the register map would refuse as an unknown address; the guard answers first.
    Error write_somewhere()
    {
        uint32_t value = 1;
        size_t size = sizeof value;
        return port().Write(0xD120000 + 0x7FFF0, &value, &size);
    }

    std::shared_ptr<IInterface> parent = std::make_shared<Testing::StubInterface>(std::make_shared<Testing::FakeSystem>());
    std::shared_ptr<registered_device> record = registered_device::create(device_info());
    std::shared_ptr<Device> device;
};

TEST_F(VirtualDevice, OneStreamAndAccessStatusFromTheConsumersFlags)
{
    struct Case {
        DEVICE_ACCESS_FLAGS flags;
        int32_t status;
    };
    for (auto const [flags, status] : {Case{DEVICE_ACCESS_READONLY, DEVICE_ACCESS_STATUS_OPEN_READONLY},
             Case{DEVICE_ACCESS_CONTROL, DEVICE_ACCESS_STATUS_OPEN_READWRITE},
             Case{DEVICE_ACCESS_EXCLUSIVE, DEVICE_ACCESS_STATUS_OPEN_READWRITE}}) {
        SCOPED_TRACE(flags);
        open(flags);
        INFO_DATATYPE type{};
        int32_t answer = -1;
        size_t size = sizeof answer;
        ASSERT_TRUE(device->GetInfo(DEVICE_INFO_ACCESS_STATUS, &type, &answer, &size).ok());
        EXPECT_EQ(answer, status);

        uint32_t count = 0;
        ASSERT_TRUE(device->GetNumDataStreams(&count).ok());
        EXPECT_EQ(count, 1u);
        char id[64];
        size = sizeof id;
        ASSERT_TRUE(device->GetDataStreamID(0, id, &size).ok());
        EXPECT_STREQ(id, "QRXVirtualDevice/7/Stream0");
    }
}

TEST_F(VirtualDevice, StreamAndPortShareTheDevicesOwnership)
{
    open();
    void* stream_handle = nullptr;
    ASSERT_TRUE(device->OpenDataStream("QRXVirtualDevice/7/Stream0", &stream_handle).ok());
    void* port_handle = nullptr;
    ASSERT_TRUE(device->GetPort(&port_handle).ok());
    std::weak_ptr<Device> weak = device;
    std::shared_ptr<IDataStream> stream;
    ASSERT_TRUE(get_HandleMap().find_object(stream_handle, stream));
    device.reset();
    EXPECT_FALSE(weak.expired()) << "the stream keeps its device";
    EXPECT_EQ(stream.get(), static_cast<IDataStream*>(&weak.lock()->stream()));
    stream.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(VirtualDevice, PortDescriptionAndFreshValues)
{
    open();
    mark_frame_rate();
    auto text = [&](PORT_INFO_CMD cmd) {
        INFO_DATATYPE type{};
        char buffer[64] = "";
        size_t size = sizeof buffer;
        EXPECT_TRUE(port().GetPortInfo(cmd, &type, buffer, &size).ok()) << cmd;
        return std::string(buffer);
    };
    EXPECT_EQ(text(PORT_INFO_MODULE), "Device");
    EXPECT_EQ(text(PORT_INFO_PORTNAME), "Device");
    EXPECT_EQ(text(PORT_INFO_VERSION), "0.1");
    EXPECT_EQ(text(PORT_INFO_VENDOR), "Quellmark");
    EXPECT_EQ(text(PORT_INFO_MODEL), "Virtual Camera");
    EXPECT_EQ(text(PORT_INFO_TLTYPE), "Custom");

    auto const xml = document();
    bool const recomputed_at_build = frame_rate_recomputed();
    EXPECT_NE(xml.find("VendorName=\"VendorName\""), std::string::npos);
    EXPECT_NE(xml.find("ModelName=\"ProducerName\""), std::string::npos);
    EXPECT_TRUE(recomputed_at_build) << "the frame rate is recomputed before any feature";

    auto const& values = port().values();
    EXPECT_STREQ(values.DeviceUserID.data(), "Virtual Camera");
    EXPECT_EQ(values.ChunkSelector, 14u);
    EXPECT_EQ(values.UserSetSelector, 0u);
    EXPECT_EQ(values.TLParamsLocked, 0);
}

// Lost and reset devices refuse every write with -10000 "Device lost" and keep answering reads; a
// device opened read-only refuses writes with its own text; stacked writes pass the same guard.
TEST_F(VirtualDevice, WriteGuard)
{
    struct Case {
        char const* what;
        DEVICE_ACCESS_FLAGS flags;
        bool lost, reset;
        GC_ERROR code;
        char const* text;
    };
    for (auto const& c : {Case{"lost", DEVICE_ACCESS_EXCLUSIVE, true, false, GC_ERR_CUSTOM_ID, "Device lost"},
             Case{"reset", DEVICE_ACCESS_CONTROL, false, true, GC_ERR_CUSTOM_ID, "Device lost"},
             Case{"read-only", DEVICE_ACCESS_READONLY, false, false, GC_ERR_ACCESS_DENIED,
                 "The device is open for reading only"},
             Case{"read-only and lost", DEVICE_ACCESS_READONLY, true, false, GC_ERR_CUSTOM_ID, "Device lost"}}) {
        SCOPED_TRACE(c.what);
        record = registered_device::create(device_info());
        open(c.flags);
        record->lost = c.lost;
        record->reset = c.reset;

        auto const single = write_somewhere();
        EXPECT_EQ(single.code(), c.code);
        EXPECT_EQ(single.text(), c.text);

        uint32_t value = 1;
        std::array<S_PORT_REGISTER_STACK_ENTRY, 2> entries{
            {{0xD120000, &value, sizeof value}, {0xD120004, &value, sizeof value}}};
        size_t count = entries.size();
        EXPECT_EQ(port().WriteStacked(entries.data(), &count).code(), c.code);
        EXPECT_EQ(count, 0u);

        EXPECT_NE(document().find("<RegisterDescription"), std::string::npos) << "reads keep working";
    }
    record = registered_device::create(device_info());
    open();
    auto const open_device = write_somewhere();
    EXPECT_NE(open_device.code(), GC_ERR_CUSTOM_ID);
    EXPECT_NE(open_device.code(), GC_ERR_ACCESS_DENIED);
}

TEST_F(VirtualDevice, AcquisitionStartAndStop)
{
    open();
    auto& stream = device->stream();
    EXPECT_TRUE(port().acquisition_stop().ok()) << "nothing runs";
    ASSERT_TRUE(port().acquisition_start().ok());
    EXPECT_TRUE(stream.is_running());
    EXPECT_TRUE(port().acquisition_start().ok()) << "already running: nothing more";
    EXPECT_TRUE(stream.is_running());
    EXPECT_TRUE(port().acquisition_stop().ok());
    EXPECT_FALSE(stream.is_running());
}

TEST_F(VirtualDevice, UserSetSave)
{
    open();
    struct Case {
        uint32_t selector;
        GC_ERROR code;
        char const* text;
        bool has_user_sets;
    };
    live().Width = 640;
    for (auto const& c : {Case{0, GC_ERR_ACCESS_DENIED, "UserSetDefault is not overwrite able.", false},
             Case{3, GC_ERR_INVALID_PARAMETER, "Invalid UserSet selected.", false},
             Case{1, GC_ERR_SUCCESS, "", true}}) {
        SCOPED_TRACE(c.selector);
        port().values().UserSetSelector = c.selector;
        auto const result = port().exec_UserSetSave();
        EXPECT_EQ(result.code(), c.code);
        if (result.failed()) {
            EXPECT_EQ(result.text(), c.text);
        }
        EXPECT_EQ(record->storage_copy().has_user_sets, c.has_user_sets);
    }
    auto const storage = record->storage_copy();
    EXPECT_EQ(storage.stored_sets[1].Width, 640);
    EXPECT_EQ(storage.stored_sets[0].Width, 1920) << "Default is never overwritten";
    EXPECT_EQ(storage.stored_sets[2].Width, 1920);
}

TEST_F(VirtualDevice, UserSetLoadReplacesTheLiveValuesOfAnIdleStream)
{
    open();
    auto const source = std::filesystem::canonical(testing::TempDir()).string(); // a directory source
    live().Width = 640;
    record->set_source_path(source);
    port().values().UserSetSelector = 1;
    ASSERT_TRUE(port().exec_UserSetSave().ok());
    live().Width = 800;
    live().Gain = 6.0;
    record->set_source_path("");
    auto const generation = record->runtime.settings_generation.load();

    ASSERT_TRUE(port().exec_UserSetLoad().ok());
    EXPECT_EQ(live().Width, 640);
    EXPECT_EQ(live().Gain, 0.0);
    EXPECT_EQ(record->source_path(), source);
    EXPECT_EQ(record->runtime.settings_generation.load(), generation + 1) << "re-applied to the stream";

    port().values().UserSetSelector = 0;
    ASSERT_TRUE(port().exec_UserSetLoad().ok());
    EXPECT_EQ(live().Width, 1920);
    port().values().UserSetSelector = 3;
    auto const invalid = port().exec_UserSetLoad();
    EXPECT_EQ(invalid.code(), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(invalid.text(), "Invalid UserSet selected.");
}

// Refused while the stream is armed (DSStartAcquisition) and while it generates (frames flow
// after AcquisitionStart without DSStartAcquisition): the stream would keep its source while the
// record named another. The state is checked before the selector.
TEST_F(VirtualDevice, UserSetLoadRefusedWhileArmedOrGenerating)
{
    open();
    auto& stream = device->stream();
    port().values().UserSetSelector = 7;
    live().Width = 640;

    ASSERT_TRUE(port().acquisition_start().ok());
    auto generating = port().exec_UserSetLoad();
    EXPECT_EQ(generating.code(), GC_ERR_BUSY);
    EXPECT_EQ(generating.text(), "Invalid state.");
    ASSERT_TRUE(port().acquisition_stop().ok());

    for (int i = 0; i < 5; ++i) {
        void* buffer = nullptr;
        ASSERT_TRUE(stream.AllocAndAnnouceBuffer(64, nullptr, &buffer).ok());
    }
    ASSERT_TRUE(stream.StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE).ok());
    auto armed = port().exec_UserSetLoad();
    EXPECT_EQ(armed.code(), GC_ERR_BUSY);
    EXPECT_EQ(armed.text(), "Invalid state.");
    EXPECT_EQ(live().Width, 640) << "nothing copied";
    ASSERT_TRUE(stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT).ok());
    EXPECT_EQ(port().exec_UserSetLoad().code(), GC_ERR_INVALID_PARAMETER) << "now the selector counts";
}

// UserSetLoad racing AcquisitionStart or DSStartAcquisition on another thread: the load is either
// refused with -1022 and changes nothing, or it completes first and the start runs with the loaded
// values.
TEST_F(VirtualDevice, UserSetLoadRacingAStart)
{
    Testing::Watchdog watchdog("user-set load racing a start");
    live().Width = 32;
    live().Height = 8;
    live().PixelFormat = 0x01080001; // Mono8
    live().ExposureTime = 100.0;
    live().AcquisitionFrameRate = 1000.0f;
    open();
    port().values().UserSetSelector = 1;
    ASSERT_TRUE(port().exec_UserSetSave().ok()); // stored Width 32
    auto& stream = device->stream();
    void* event_handle = nullptr;
    ASSERT_TRUE(stream.RegisterEvent(EVENT_NEW_BUFFER, &event_handle).ok());
    auto const event = stream.output_queue_object();
    auto const next = [&](uint64_t timeout_ms) -> Buffer* {
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        return event->GetData(&data, &size, timeout_ms).ok() ? static_cast<Buffer*>(data.BufferHandle) : nullptr;
    };
    for (int i = 0; i < 4; ++i) {
        void* buffer = nullptr;
        ASSERT_TRUE(stream.AllocAndAnnouceBuffer(4096, nullptr, &buffer).ok());
        ASSERT_TRUE(stream.QueueBuffer(buffer).ok());
    }

    int counts[2][2] = {}; // [armed][loaded]
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int round = 0; round < 4000 && std::chrono::steady_clock::now() < until; ++round) {
        SCOPED_TRACE(round);
        bool const arm = round % 2 == 1;
        live().Width = 64;
        // Both sides leave together, one of them a little later by turns.
        auto const delay = [](int spins) {
            std::atomic<int> count{0};
            while (count.fetch_add(1, std::memory_order_relaxed) < spins) {
            }
        };
        int const lag = (round / 2 % 16 - 8) * 200;
        std::atomic<bool> ready{false};
        std::atomic<bool> go{false};
        Error load;
        std::thread loader([&] {
            ready = true;
            while (!go.load()) {
            }
            delay(lag);
            load = port().exec_UserSetLoad();
        });
        while (!ready.load()) {
        }
        go = true;
        delay(-lag);
        auto const started = arm ? stream.StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE)
                                 : port().acquisition_start();
        loader.join();
        ASSERT_TRUE(started.ok());
        ++counts[arm][load.ok()];
        if (load.failed()) {
            ASSERT_EQ(load.code(), GC_ERR_BUSY);
            ASSERT_EQ(load.text(), "Invalid state.");
            ASSERT_EQ(live().Width, 64) << "refused, yet loaded";
        } else {
            ASSERT_EQ(live().Width, 32);
        }
        if (arm) {
            ASSERT_TRUE(stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT).ok());
            continue;
        }
        auto* frame = next(GENTL_INFINITE); // a frame that never comes hangs: the watchdog tells
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->width, static_cast<std::size_t>(live().Width)) << "the generator runs other values";
        ASSERT_TRUE(port().acquisition_stop().ok());
        for (; frame; frame = next(0))
            ASSERT_TRUE(stream.QueueBuffer(frame).ok());
    }
    // Both outcomes came up against both kinds of start (not a condition: a slow machine may
    // miss one).
    std::printf("AcquisitionStart: %d refused, %d loaded; DSStartAcquisition: %d refused, %d loaded\n",
        counts[0][0], counts[0][1], counts[1][0], counts[1][1]);
}

TEST_F(VirtualDevice, ExposureReevaluation)
{
    open();
    auto const nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        char const* what;
        bool upper_auto;
        float rate;
        int32_t mode;
        double exposure, lower, upper;
        double expected_exposure, expected_upper;
        bool recomputed;
    };
    double const quotient = static_cast<double>(1'000'000.0f / 30.0f); // 33333.332 in single precision
    for (auto const& c : {
             Case{"upper from the frame rate", true, 30.0f, 2, 50000.0, 1.0, 0.0, quotient, quotient, true},
             Case{"inside the limits", true, 30.0f, 2, 10000.0, 1.0, 0.0, 10000.0, quotient, false},
             Case{"below the lower limit", false, 30.0f, 2, 0.5, 100.0, 4e6, 100.0, 4e6, true},
             Case{"NaN lower limit ignored", false, 30.0f, 2, 5e6, nan, 4e6, 4e6, 4e6, true},
             Case{"NaN upper limit ignored", false, 30.0f, 2, 5e6, 1.0, nan, 5e6, nan, false},
             Case{"Off keeps the value", true, 30.0f, 0, 5e6, 1.0, 0.0, 5e6, quotient, false},
         }) {
        SCOPED_TRACE(c.what);
        live().ExposureAutoUpperLimitAuto = c.upper_auto;
        live().AcquisitionFrameRate = c.rate;
        live().ExposureAuto = c.mode;
        live().ExposureTime = c.exposure;
        live().ExposureAutoLowerLimit = c.lower;
        live().ExposureAutoUpperLimit = c.upper;
        mark_frame_rate();
        port().reevaluate_ExposureTime();
        EXPECT_EQ(live().ExposureTime, c.expected_exposure);
        if (std::isnan(c.expected_upper))
            EXPECT_TRUE(std::isnan(live().ExposureAutoUpperLimit));
        else
            EXPECT_EQ(live().ExposureAutoUpperLimit, c.expected_upper);
        EXPECT_EQ(frame_rate_recomputed(), c.recomputed);
    }
    EXPECT_FLOAT_EQ(static_cast<float>(quotient), 33333.332f);
}

TEST_F(VirtualDevice, GainReevaluation)
{
    open();
    struct Case {
        int32_t mode;
        double gain, expected;
    };
    live().GainAutoLowerLimit = 2.0;
    live().GainAutoUpperLimit = 12.0;
    for (auto const& c : {Case{2, 20.0, 12.0}, Case{2, 1.0, 2.0}, Case{2, 5.0, 5.0}, Case{0, 20.0, 20.0}}) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.gain);
        live().GainAuto = c.mode;
        live().Gain = c.gain;
        mark_frame_rate();
        port().reevaluate_Gain();
        EXPECT_EQ(live().Gain, c.expected);
        EXPECT_EQ(frame_rate_recomputed(), c.gain != c.expected);
    }
}

// One error record per event, read as the consumer reads it. The wait has no limit: a record that
// never comes hangs, and the caller's watchdog ends the test.
template <class Check>
void next_record(IEvent& event, std::size_t size, Check check)
{
    std::vector<std::byte> record(size);
    size_t length = record.size();
    ASSERT_TRUE(event.GetData(record.data(), &length, GENTL_INFINITE).ok());
    check(record);
}

TEST_F(VirtualDevice, TestEventRecord)
{
    Testing::Watchdog watchdog("the test event's records");
    open();
    device->raise_test_event(1, 2); // not registered: dropped
    void* handle = nullptr;
    ASSERT_TRUE(device->RegisterEvent(EVENT_REMOTE_DEVICE, &handle).ok());
    std::shared_ptr<IEvent> event;
    ASSERT_TRUE(get_HandleMap().find_object(handle, event));
    device->raise_test_event(0x1122334455667788ULL, 42);
    device->raise_event(0xC555);

    auto u64 = [](std::vector<std::byte> const& bytes, std::size_t offset) {
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = value << 8 | static_cast<uint64_t>(bytes[offset + i]);
        return value;
    };
    next_record(*event, 648, [&](std::vector<std::byte> const& r) {
        EXPECT_EQ(u64(r, 0), 0xB444u);
        EXPECT_EQ(u64(r, 8), 0x1122334455667788ULL) << "time stamp as first number";
        EXPECT_EQ(u64(r, 24), 42u) << "frame id as second number";
        INFO_DATATYPE type{};
        std::array<std::byte, 64> data{};
        size_t size = data.size();
        ASSERT_TRUE(event->GetDataInfo(r.data(), r.size(), EVENT_DATA_VALUE, &type, data.data(), &size).ok());
        ASSERT_EQ(size, 24u);
        std::vector<std::byte> const bytes(data.begin(), data.begin() + 24);
        EXPECT_EQ(u64(bytes, 0), 0xB444u);
        EXPECT_EQ(u64(bytes, 8), 0x1122334455667788ULL);
        EXPECT_EQ(u64(bytes, 16), 42u);
    });
    next_record(*event, 648, [&](std::vector<std::byte> const& r) {
        EXPECT_EQ(u64(r, 0), 0xC555u);
        EXPECT_EQ(r[16], std::byte{0}) << "no numbers";
        EXPECT_EQ(u64(r, 40), 0u) << "no data";
    });
}

// Losing or resetting a generating device stops its generator before the error event is raised,
// flags the entry and answers -10000 to later device calls.
TEST_F(VirtualDevice, LostAndResetStopTheGeneratorThenReport)
{
    Testing::Watchdog watchdog("losing a generating device");
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "lost");
        record = registered_device::create(device_info());
        open();
        void* handle = nullptr;
        ASSERT_TRUE(device->RegisterEvent(EVENT_ERROR, &handle).ok());
        std::shared_ptr<IEvent> errors;
        ASSERT_TRUE(get_HandleMap().find_object(handle, errors));
        ASSERT_TRUE(port().acquisition_start().ok());

        std::atomic<bool> running_at_report{true};
        std::thread waiter([&] {
            next_record(*errors, 260, [&](std::vector<std::byte> const& r) {
                running_at_report = device->stream().is_running();
                int32_t code = 0;
                std::memcpy(&code, r.data(), sizeof code);
                EXPECT_EQ(code, GC_ERR_CUSTOM_ID);
                EXPECT_STREQ(reinterpret_cast<char const*>(r.data() + 4), "Device lost");
            });
        });
        if (reset)
            device->set_device_reset();
        else
            device->set_device_lost();
        waiter.join();
        EXPECT_FALSE(running_at_report.load());
        EXPECT_EQ(record->lost.load(), !reset);
        EXPECT_EQ(record->reset.load(), reset);
        uint32_t count = 0;
        EXPECT_EQ(device->GetInfo(DEVICE_INFO_ID, nullptr, nullptr, nullptr).code(), GC_ERR_CUSTOM_ID);
        EXPECT_TRUE(device->GetNumDataStreams(&count).ok());
        EXPECT_EQ(write_somewhere().code(), GC_ERR_CUSTOM_ID);
    }
}

// AcquisitionStart writes racing the device's loss (what removing it from its interface does): a
// start that passed the write guard just before the loss starts no generator after the loss
// stopped it, and answers as the guard answers a lost device. A port's first write builds its
// node map after the guard: the even rounds lose the device within that window, the odd ones at
// a varied moment of the first start or of the start and stop writes that follow it.
TEST_F(VirtualDevice, StartRacingLossLeavesNoGenerator)
{
    Testing::Watchdog watchdog("acquisition start racing the device's loss");
    open();
    Testing::NodeMapReader const reference(port());
    auto const address = [&](char const* name) {
        return std::stoull(reference.node(name).child_value("Address"), nullptr, 0);
    };
    uint64_t const start = address("AcquisitionStartRegister");
    uint64_t const stop = address("AcquisitionStopRegister");
    auto const execute = [&](uint64_t at) {
        uint8_t one = 1;
        size_t size = sizeof one;
        return port().Write(at, &one, &size);
    };

    int generating_after_loss = 0;
    for (int round = 0; round < 32; ++round) {
        record = registered_device::create(device_info());
        live().Width = 64;
        live().Height = 48;
        open();
        mark_frame_rate();
        bool const within_build = round % 2 == 0;
        std::atomic<bool> go{false};
        Error first;
        std::thread starter([&] {
            while (!go.load()) {
            }
            first = execute(start);
            if (first.code() == GC_ERR_CUSTOM_ID)
                return;
            while (execute(stop).code() != GC_ERR_CUSTOM_ID && execute(start).code() != GC_ERR_CUSTOM_ID) {
            }
        });
        go = true;
        if (within_build) {
            while (!frame_rate_recomputed()) // the build has begun: the guard let the start pass
                std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(round % 16 * 20));
        }
        device->set_device_lost();
        starter.join();
        generating_after_loss += device->stream().is_running();
        // Refused unless it started before the loss (and was stopped by it).
        if (first.failed()) {
            EXPECT_EQ(first.code(), GC_ERR_CUSTOM_ID) << "round " << round;
            EXPECT_EQ(first.text(), "Device lost") << "round " << round;
        }
    }
    EXPECT_EQ(generating_after_loss, 0) << "rounds whose generator ran after the device was lost";
}

// A device released while its generator runs and its stream is not open: the generator is joined
// before anything it reads goes, and the entry is let go last.
TEST_F(VirtualDevice, ReleasedWhileGenerating)
{
    Testing::Watchdog watchdog("device released while generating");
    // Small frames at a busy-waited rate: the generator reads the record all the time.
    live().Width = 64;
    live().Height = 48;
    live().ExposureTime = 100.0;
    live().AcquisitionFrameRate = 2000.0f;
    open();
    ASSERT_TRUE(port().acquisition_start().ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::weak_ptr<registered_device> entry = record;
    record.reset();
    device.reset();
    EXPECT_TRUE(entry.expired());
}

} // namespace
