// A consumer's scenarios through the built module's C functions only: events of list changes
// and of the remote device, lost and reset devices, user sets, and the configuration file
// stored by one process and read at start-up by the next. Scenarios that depend on the
// process-wide list, id counter or environment run in a process of their own.
#include "virtual_camera/module_test_support.h"

#include "gentl_consumer/acquisition.h"
#include "gentl_producer/testing/thread_count.h"
#include "gentl_producer/testing/watchdog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace gentl_consumer;
using namespace virtcam_module_test;
using namespace std::chrono_literals;

// The wait for a frame or an event that must come: minutes, far above any honest delay on a slow,
// loaded machine under the sanitizers; it only runs out when something is missing.
constexpr std::uint64_t wait_ms = 120'000;

std::filesystem::path temp_path(char const* name)
{
    return std::filesystem::path(testing::TempDir()) / name;
}

// A small image file for the frame source.
std::filesystem::path write_source_image(char const* name)
{
    auto const path = temp_path(name);
    cv::Mat image(24, 40, CV_8UC3);
    cv::randu(image, 0, 256);
    EXPECT_TRUE(cv::imwrite(path.string(), image));
    return path;
}

// Feature values as texts, written and read through the node's kind.
void set_text(NodeMap const& features, std::string const& name, std::string const& value)
{
    auto const kind = features.kind(name);
    if (kind == "Integer")
        features.set_int(name, std::stoll(value));
    else if (kind == "Float")
        features.set_float(name, std::stod(value));
    else if (kind == "Boolean")
        features.set_bool(name, value == "true");
    else if (kind == "Enumeration")
        features.set_enum(name, value);
    else
        features.set_string(name, value);
}
std::string get_text(NodeMap const& features, std::string const& name)
{
    auto const kind = features.kind(name);
    if (kind == "Integer")
        return std::to_string(features.get_int(name));
    if (kind == "Float")
        return fmt::format("{}", features.get_float(name));
    if (kind == "Boolean")
        return features.get_bool(name) ? "true" : "false";
    if (kind == "Enumeration")
        return features.get_enum(name);
    return features.get_string(name);
}

// The first device of the first interface of a new transport layer, opened, with its node maps and
// stream; small Mono8 frames paced fast, so that grabs stay short.
class ModuleScenario : public ::testing::Test {
protected:
    ModuleScenario()
    {
        use_small_mono8_frames(remote_);
        remote_.set_float("AcquisitionFrameRate", 1000.0);
    }

    // The code a remote feature write fails with (0: it succeeded) and the thread's last error text.
    std::int32_t failing(std::function<void()> const& write, std::string* text = nullptr) const
    {
        auto const code = code_of(write);
        if (text)
            *text = lib_.last_error().second;
        return code;
    }

    Library lib_{QV9_VIRTCAM_MODULE_PATH};
    LibraryInit init_{lib_};
    TransportLayer tl_{lib_};
    Interface itf_ = tl_.open_interface(tl_.interface_ids().at(0));
    NodeMap itf_features_ = open_node_map(lib_, itf_.port());
    std::string id_ = itf_.device_ids().at(0);
    Device device_ = itf_.open_device(id_);
    NodeMap remote_ = open_node_map(lib_, device_.remote_port());
    DataStream stream_ = device_.open_data_stream(device_.data_stream_ids().at(0));
};

// A device lost while it delivers frames, removed through the interface or reset through its own
// DeviceReset: the consumer gets one error event "Device lost" and no frame after it, writes fail
// with -10000 "Device lost" (GCGetLastError) while reads work, and the next list update drops the removed device and brings the
// reset one back with its UserSetDefault set live.
class ModuleLostDevice : public ModuleScenario, public ::testing::WithParamInterface<bool> {};

TEST_P(ModuleLostDevice, ErrorEventThenNothing)
{
    bool const reset = GetParam();
    remote_.set_int("Width", 48);
    remote_.set_enum("UserSetSelector", "UserSet0");
    remote_.execute("UserSetSave");
    remote_.set_enum("UserSetDefault", "UserSet0");
    remote_.set_int("Width", 32);
    Event errors(lib_, device_.handle(), EVENT_ERROR);
    {
        Acquisition acquisition(stream_, 4);
        remote_.execute("AcquisitionStart");
        auto const first = acquisition.wait(wait_ms);
        ASSERT_TRUE(first);
        acquisition.queue(*first);

        if (reset) {
            remote_.execute("DeviceReset");
        } else {
            itf_features_.set_int("DeviceSelector", 0);
            itf_features_.execute("DeviceInstanceRemove");
        }
        std::string text;
        EXPECT_EQ(next_error_event(errors, wait_ms, &text), GC_ERR_CUSTOM_ID);
        EXPECT_EQ(text, "Device lost");
        EXPECT_FALSE(next_error_event(errors, 0)) << "one report";

        // Frames delivered before the report stay; none follows it, although every buffer is queued.
        while (auto const buffer = acquisition.wait(0))
            (void)lib_->DSQueueBuffer(acquisition.stream(), *buffer);
        EXPECT_FALSE(acquisition.wait(300)) << "a frame after the device was lost";
    }

    struct refused_write {
        char const* what;
        std::function<void()> write;
    };
    for (auto const& [what, write] : {refused_write{"Width", [&] { remote_.set_int("Width", 64); }},
             refused_write{"AcquisitionStart", [&] { remote_.execute("AcquisitionStart"); }}}) {
        std::string text;
        EXPECT_EQ(failing(write, &text), GC_ERR_CUSTOM_ID) << what;
        EXPECT_EQ(text, "Device lost") << what;
    }
    EXPECT_EQ(remote_.get_int("Width"), 32) << "reads work";

    itf_.update_device_list();
    auto const ids = itf_.device_ids();
    ASSERT_EQ(std::count(ids.begin(), ids.end(), id_), reset ? 1 : 0);
    EXPECT_EQ(device_.close(), GC_ERR_SUCCESS);
    if (reset) {
        auto again = itf_.open_device(id_);
        auto features = open_node_map(lib_, again.remote_port());
        EXPECT_EQ(features.get_int("Width"), 48) << "the default set is live";
        EXPECT_EQ(features.get_enum("UserSetDefault"), "UserSet0");
        features.set_int("Width", 64);
        EXPECT_EQ(features.get_int("Width"), 64) << "the fresh device takes writes";
    }
}

INSTANTIATE_TEST_SUITE_P(RemovedOrReset, ModuleLostDevice, ::testing::Bool(),
    [](auto const& info) { return info.param ? std::string("Reset") : std::string("Removed"); });

// A closed device removed through the interface, or reset and then closed, is refused until the
// next list update with -10000 "Device lost" and no handle: opened, it would refuse every write
// and start and never report its loss. The update drops the removed device; the reset one comes
// back fresh and opens again.
class ModuleLostDeviceReopen : public ModuleScenario, public ::testing::WithParamInterface<bool> {};

TEST_P(ModuleLostDeviceReopen, RefusedUntilTheListUpdate)
{
    bool const reset = GetParam();
    if (reset)
        remote_.execute("DeviceReset");
    ASSERT_EQ(device_.close(), GC_ERR_SUCCESS);
    if (!reset) {
        itf_features_.set_int("DeviceSelector", 0);
        itf_features_.execute("DeviceInstanceRemove");
    }

    for (int attempt = 0; attempt < 2; ++attempt) {
        void* handle = nullptr;
        EXPECT_EQ(lib_->IFOpenDevice(itf_.handle(), id_.c_str(), DEVICE_ACCESS_EXCLUSIVE, &handle), GC_ERR_CUSTOM_ID);
        EXPECT_EQ(lib_.last_error().second, "Device lost");
        EXPECT_EQ(handle, nullptr);
        if (handle)
            (void)lib_->DevClose(handle);
    }

    bool const changed = itf_.update_device_list();
    EXPECT_EQ(changed, !reset) << "a reset device is listed again with the same description";
    if (!reset) {
        void* handle = nullptr;
        EXPECT_EQ(lib_->IFOpenDevice(itf_.handle(), id_.c_str(), DEVICE_ACCESS_EXCLUSIVE, &handle), GC_ERR_INVALID_ID);
        return;
    }
    auto again = itf_.open_device(id_);
    auto features = open_node_map(lib_, again.remote_port());
    features.set_int("Width", 64);
    features.set_int("Height", 8);
    EXPECT_EQ(features.get_int("Width"), 64);
    auto stream = again.open_data_stream(again.data_stream_ids().at(0));
    Acquisition acquisition(stream, 2);
    features.execute("AcquisitionStart");
    EXPECT_TRUE(acquisition.wait(wait_ms)) << "the fresh device delivers frames";
    features.execute("AcquisitionStop");
}

INSTANTIATE_TEST_SUITE_P(RemovedOrReset, ModuleLostDeviceReopen, ::testing::Bool(),
    [](auto const& info) { return info.param ? std::string("Reset") : std::string("Removed"); });

// The interface features that change the device list raise the module event 0x3001, a failed
// configuration load too.
TEST_F(ModuleScenario, InterfaceFeaturesRaiseDeviceListChanged)
{
    Event events(lib_, itf_.handle(), EVENT_MODULE);
    struct Case {
        char const* command;
        std::int32_t result;
    };
    itf_features_.set_string("VirtualInterfaceConfigFilePath", temp_path("qv9_no_such_config.json").string());
    for (auto const& [command, result] : {Case{"VirtualInterfaceNewDeviceAdd", 0}, Case{"VirtualInterfaceRemoveAllDevices", 0},
             Case{"VirtualInterfaceLoadConfigFile", GC_ERR_ERROR}}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(code_of([&] { itf_features_.execute(command); }), result);
        EXPECT_EQ(count_events(events, 0x3001), 1);
    }
    itf_.update_device_list();
    EXPECT_TRUE(itf_.device_ids().empty());
    itf_features_.set_int("DeviceSelector", 0);
    EXPECT_EQ(code_of([&] { itf_features_.execute("DeviceInstanceRemove"); }), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(lib_.last_error().second, "Node device selected to send ForceIP");
}

// The text written to VirtualInterfaceNewDeviceSerial is the new device's serial number; without
// one the serial number is generated from the id's counter value. Neither device has a version.
TEST_F(ModuleScenario, NewDeviceSerialIsTheSerialNumber)
{
    itf_features_.set_string("VirtualInterfaceNewDeviceName", "Added");
    itf_features_.set_string("VirtualInterfaceNewDeviceSerial", "SN-42");
    itf_features_.execute("VirtualInterfaceNewDeviceAdd");
    itf_features_.set_string("VirtualInterfaceNewDeviceSerial", "");
    itf_features_.execute("VirtualInterfaceNewDeviceAdd");
    itf_.update_device_list();
    auto const ids = itf_.device_ids();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(device_text(itf_, ids[1], DEVICE_INFO_MODEL), "Added");
    EXPECT_EQ(device_text(itf_, ids[1], DEVICE_INFO_SERIAL_NUMBER), "SN-42");
    auto const counter = ids[2].substr(ids[2].rfind('/') + 1);
    EXPECT_EQ(device_text(itf_, ids[2], DEVICE_INFO_SERIAL_NUMBER), "ser_" + counter);
    for (auto const& id : {ids[1], ids[2]})
        EXPECT_EQ(code_of([&] { device_text(itf_, id, DEVICE_INFO_VERSION); }), GC_ERR_NOT_AVAILABLE) << id;
}

// TestEventGenerate: a remote-device event 0xB444 whose 24 data bytes are the id, a time stamp and
// the stream's last frame id.
TEST_F(ModuleScenario, TestEventReachesTheConsumer)
{
    Event events(lib_, device_.handle(), EVENT_REMOTE_DEVICE);
    remote_.execute("TestEventGenerate");
    auto const record = next_genapi_event(events, wait_ms);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, 0xB444u);
    ASSERT_EQ(record->data.size(), 24u);
    std::uint64_t fields[3];
    std::memcpy(fields, record->data.data(), sizeof fields);
    EXPECT_EQ(fields[0], 0xB444u);
    EXPECT_NE(fields[1], 0u);
    EXPECT_EQ(fields[2], 0u) << "no frame yet";
    EXPECT_FALSE(next_genapi_event(events, 0)) << "one event per execution";
}

// DSClose closes the stream's new-buffer event: a consumer blocked on it returns -1012 "Event
// closed by parent." at once and the event's handle is gone. The reopened stream (the same
// stream of the same device) registers the event afresh, and frames reach it.
TEST_F(ModuleScenario, StreamCloseClosesItsNewBufferEvent)
{
    // A waiter that DSClose leaves blocked hangs the join, and the watchdog ends the test. One
    // that a slow machine lets into its wait only after the close finds the handle gone and tells
    // nothing: that round is run again on the stream opened anew.
    GenTL::Producer::Testing::Watchdog watchdog("the new-buffer event's waiter after DSClose");
    EVENT_HANDLE event = nullptr;
    GC_ERROR waited = GC_ERR_INVALID_HANDLE;
    std::string text;
    for (int round = 1; waited == GC_ERR_INVALID_HANDLE; ++round) {
        if (round > 1) {
            std::printf("round %d: the waiter came after the close\n", round - 1);
            stream_ = device_.open_data_stream(device_.data_stream_ids().at(0));
        }
        ASSERT_EQ(lib_->GCRegisterEvent(stream_.handle(), EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
        std::atomic<bool> calling{false};
        std::thread waiter([&] {
            S_EVENT_NEW_BUFFER data{};
            std::size_t size = sizeof data;
            calling = true;
            waited = lib_->EventGetData(event, &data, &size, GENTL_INFINITE);
            text = lib_.last_error().second;
        });
        while (!calling.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(50ms); // most often in its wait by now
        EXPECT_EQ(stream_.close(), GC_ERR_SUCCESS);
        waiter.join();
    }
    EXPECT_EQ(waited, GC_ERR_ABORT);
    EXPECT_EQ(text, "Event closed by parent.");
    INFO_DATATYPE type{};
    std::int32_t event_type = 0;
    std::size_t size = sizeof event_type;
    EXPECT_EQ(lib_->EventGetInfo(event, EVENT_EVENT_TYPE, &type, &event_type, &size), GC_ERR_INVALID_HANDLE);

    stream_ = device_.open_data_stream(device_.data_stream_ids().at(0));
    EVENT_HANDLE again = nullptr;
    ASSERT_EQ(lib_->GCRegisterEvent(stream_.handle(), EVENT_NEW_BUFFER, &again), GC_ERR_SUCCESS);
    std::vector<BUFFER_HANDLE> buffers(5);
    for (auto& buffer : buffers) {
        ASSERT_EQ(lib_->DSAllocAndAnnounceBuffer(stream_.handle(), stream_.info<std::size_t>(STREAM_INFO_PAYLOAD_SIZE),
                      nullptr, &buffer),
            GC_ERR_SUCCESS);
        ASSERT_EQ(lib_->DSQueueBuffer(stream_.handle(), buffer), GC_ERR_SUCCESS);
    }
    remote_.execute("AcquisitionStart");
    S_EVENT_NEW_BUFFER data{};
    size = sizeof data;
    EXPECT_EQ(lib_->EventGetData(again, &data, &size, wait_ms), GC_ERR_SUCCESS);
    EXPECT_NE(std::find(buffers.begin(), buffers.end(), data.BufferHandle), buffers.end());
    remote_.execute("AcquisitionStop");
}

// UserSetLoad is refused with -1022 while frames flow (AcquisitionStart without
// DSStartAcquisition) and while the stream is armed; it loads once both are over.
TEST_F(ModuleScenario, UserSetLoadRefusedWhileGenerating)
{
    remote_.set_enum("UserSetSelector", "Default");
    std::string text;
    {
        std::vector<BUFFER_HANDLE> buffers(2);
        for (auto& buffer : buffers) {
            ASSERT_EQ(lib_->DSAllocAndAnnounceBuffer(stream_.handle(), 32 * 8, nullptr, &buffer), GC_ERR_SUCCESS);
            ASSERT_EQ(lib_->DSQueueBuffer(stream_.handle(), buffer), GC_ERR_SUCCESS);
        }
        remote_.execute("AcquisitionStart");
        EXPECT_EQ(failing([&] { remote_.execute("UserSetLoad"); }, &text), GC_ERR_BUSY);
        EXPECT_EQ(text, "Invalid state.");
        remote_.execute("AcquisitionStop");
        ASSERT_EQ(lib_->DSFlushQueue(stream_.handle(), ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
        for (auto buffer : buffers)
        {
            void* memory = nullptr;
            void* user = nullptr;
            ASSERT_EQ(lib_->DSRevokeBuffer(stream_.handle(), buffer, &memory, &user), GC_ERR_SUCCESS);
        }
    }
    {
        Acquisition armed(stream_, 2);
        EXPECT_EQ(failing([&] { remote_.execute("UserSetLoad"); }), GC_ERR_BUSY);
    }
    EXPECT_EQ(failing([&] { remote_.execute("UserSetLoad"); }), 0);
    EXPECT_EQ(remote_.get_int("Width"), 1920) << "the Default set";
}

// A user set keeps size, format and source path: saved, changed, loaded back, and the next
// frames follow it. The Default set cannot be overwritten.
TEST_F(ModuleScenario, UserSetSaveAndLoad)
{
    auto const image = write_source_image("qv9_scenario_user_set.png");
    std::vector<std::pair<std::string, std::string>> const saved{{"Width", "40"}, {"Height", "24"},
        {"PixelFormat", "Mono8"}, {"GeneratorSourcePath", image.string()}};
    for (auto const& [name, value] : saved)
        set_text(remote_, name, value);
    remote_.set_enum("UserSetSelector", "Default");
    EXPECT_EQ(failing([&] { remote_.execute("UserSetSave"); }), GC_ERR_ACCESS_DENIED);
    remote_.set_enum("UserSetSelector", "UserSet0");
    remote_.execute("UserSetSave");
    for (auto const& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"Width", "64"}, {"Height", "16"}, {"PixelFormat", "BGR8"}, {"GeneratorSourcePath", ""}})
        set_text(remote_, name, value);
    remote_.execute("UserSetLoad");
    for (auto const& [name, value] : saved)
        EXPECT_EQ(get_text(remote_, name), value) << name;

    Acquisition acquisition(stream_, 2);
    remote_.execute("AcquisitionStart");
    auto const buffer = acquisition.wait(wait_ms);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(acquisition.buffer_info<std::size_t>(*buffer, BUFFER_INFO_WIDTH), 40u);
    EXPECT_EQ(acquisition.buffer_info<std::size_t>(*buffer, BUFFER_INFO_HEIGHT), 24u);
    EXPECT_EQ(acquisition.buffer_info<std::uint64_t>(*buffer, BUFFER_INFO_PIXELFORMAT), 0x01080001u);
    EXPECT_EQ(acquisition.buffer_info<bool8_t>(*buffer, BUFFER_INFO_IS_INCOMPLETE), 0) << "the file's frame";
    remote_.execute("AcquisitionStop");
    std::filesystem::remove(image);
}

// A directory source delivers its images in turn as BGR8 frames: only the files with an exact
// lower-case image extension that decode; an unreadable one is skipped without a word.
TEST_F(ModuleScenario, DirectorySourceReadsItsImagesInTurn)
{
    auto const directory = temp_path("qv9_scenario_directory");
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    // Each file a PNG whatever its name; its colour's blue value tells it apart.
    auto const write = [&](char const* name, int blue) {
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(cv::imencode(".png", cv::Mat(24, 40, CV_8UC3, cv::Scalar(blue, 100, 200)), bytes));
        std::ofstream(directory / name, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), bytes.size());
    };
    write("a.png", 10);
    write("b.bmp", 20);
    write("c.tiff", 30);
    write("upper.PNG", 40);
    write("image.png.txt", 50);
    std::ofstream(directory / "broken.jpg") << "not an image";
    // A small JPEG whose header claims 32000 x 32000 pixels, more than the largest frame.
    std::vector<unsigned char> huge;
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(24, 40, CV_8UC3, cv::Scalar(60, 100, 200)), huge));
    unsigned char const start_of_frame[] = {0xff, 0xc0};
    unsigned char const size[] = {0x7d, 0x00, 0x7d, 0x00};
    auto const frame = std::search(huge.begin(), huge.end(), std::begin(start_of_frame), std::end(start_of_frame));
    ASSERT_NE(frame, huge.end());
    std::copy(std::begin(size), std::end(size), frame + 5);
    std::ofstream(directory / "huge.jpg", std::ios::binary).write(reinterpret_cast<char const*>(huge.data()), huge.size());

    remote_.set_int("Width", 40);
    remote_.set_int("Height", 24);
    remote_.set_enum("PixelFormat", "BGR8");
    remote_.set_string("GeneratorSourcePath", directory.string());
    std::multiset<int> seen;
    {
        Acquisition acquisition(stream_, 3);
        remote_.execute("AcquisitionStart");
        for (int i = 0; i < 9; ++i) {
            auto const buffer = acquisition.wait(wait_ms);
            ASSERT_TRUE(buffer);
            ASSERT_EQ(acquisition.buffer_info<std::size_t>(*buffer, BUFFER_INFO_SIZE_FILLED), 40u * 24u * 3u);
            auto const memory = acquisition.memory(*buffer);
            EXPECT_TRUE(std::equal(memory.begin() + 3, memory.begin() + 40 * 24 * 3, memory.begin()))
                << "one colour per image";
            seen.insert(std::to_integer<int>(memory[0]));
            acquisition.queue(*buffer);
        }
        remote_.execute("AcquisitionStop");
    }
    EXPECT_EQ(seen, (std::multiset<int>{10, 10, 10, 20, 20, 20, 30, 30, 30}));
    // The same file as the source on its own is refused from its header, and the text says why.
    std::string text;
    EXPECT_EQ(failing([&] { remote_.set_string("GeneratorSourcePath", (directory / "huge.jpg").string()); }, &text),
        GC_ERR_NO_DATA);
    EXPECT_NE(text.find("32000 x 32000"), std::string::npos) << text;
    EXPECT_NE(text.find("8192 x 8192"), std::string::npos) << text;
    remote_.set_string("GeneratorSourcePath", "");
    std::filesystem::remove_all(directory);
}

// A device generating without an open stream whose list entry a configuration load replaced
// (same id) and the next update dropped: closing it stops its generator before anything it
// reads goes.
TEST_F(ModuleScenario, CloseAfterTheEntryLeftTheList)
{
    EXPECT_EQ(stream_.close(), GC_ERR_SUCCESS);
    remote_.execute("AcquisitionStart");
    auto const file = temp_path("qv9_scenario_same_id.json");
    std::ofstream(file) << nlohmann::json{{"Devices", {{{"Device", {{"Id", id_}}}}}}};
    itf_features_.set_string("VirtualInterfaceConfigFilePath", file.string());
    itf_features_.execute("VirtualInterfaceLoadConfigFile");
    itf_.update_device_list();
    EXPECT_EQ(itf_.device_ids(), std::vector<std::string>{id_}) << "the loaded device in its place";
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(device_.close(), GC_ERR_SUCCESS);
    std::filesystem::remove(file);
}

// Image sizes from a configuration file whose payload needs more than 32 bits: PayloadSize reads
// the whole size, as the stream's payload info does.
TEST_F(ModuleScenario, PayloadSizeOfALargeImageDoesNotWrap)
{
    struct Case {
        char const* id;
        int width, height;
        std::uint64_t payload; // Mono8 rows padded to 4 bytes
    };
    Case const cases[] = {{"widest", 2147483647, 1, 2147483648ull}, {"square", 100000, 100000, 10000000000ull},
        {"tall", 2147483647, 1080, 2147483648ull * 1080}};
    nlohmann::json devices = nlohmann::json::array();
    for (auto const& c : cases)
        devices.push_back({{"Device", {{"Id", c.id}}},
            {"Properties", {{"Width", c.width}, {"Height", c.height}, {"PixelFormat", 0x01080001}}}});
    auto const file = temp_path("qv9_scenario_large_images.json");
    std::ofstream(file) << nlohmann::json{{"Devices", devices}};
    itf_features_.set_string("VirtualInterfaceConfigFilePath", file.string());
    itf_features_.execute("VirtualInterfaceLoadConfigFile");
    itf_.update_device_list();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        auto device = itf_.open_device(c.id);
        auto features = open_node_map(lib_, device.remote_port());
        EXPECT_EQ(features.get_int("Width"), c.width);
        EXPECT_EQ(static_cast<std::uint64_t>(features.get_int("PayloadSize")), c.payload);
        auto stream = device.open_data_stream(device.data_stream_ids().at(0));
        EXPECT_EQ(stream.info<std::size_t>(STREAM_INFO_PAYLOAD_SIZE), c.payload);
    }
    std::filesystem::remove(file);
}

// GCCloseLib while a device delivers frames into announced buffers closes everything, and the
// module can be unloaded right after: no thread is left running in it. A thread left behind keeps
// the process's thread count up, and the watchdog ends the test.
TEST(ModuleShutdown, CloseLibWhileDeliveringThenUnload)
{
    GenTL::Producer::Testing::Watchdog watchdog(
        "GCCloseLib while delivering, then the unloaded module's threads ending");
    std::size_t const threads_before = GenTL::Producer::Testing::process_thread_count();
    {
        Library lib(QV9_VIRTCAM_MODULE_PATH);
        ASSERT_EQ(lib->GCInitLib(), GC_ERR_SUCCESS);
        TransportLayer tl(lib);
        auto itf = tl.open_interface(tl.interface_ids().at(0));
        auto device = itf.open_device(itf.device_ids().at(0));
        auto remote = open_node_map(lib, device.remote_port());
        auto stream = device.open_data_stream(device.data_stream_ids().at(0));
        remote.set_int("Width", 64);
        remote.set_int("Height", 16);
        remote.set_float("AcquisitionFrameRate", 1000.0);
        std::vector<BUFFER_HANDLE> buffers(4);
        for (auto& buffer : buffers) {
            ASSERT_EQ(lib->DSAllocAndAnnounceBuffer(stream.handle(), stream.info<std::size_t>(STREAM_INFO_PAYLOAD_SIZE),
                          nullptr, &buffer),
                GC_ERR_SUCCESS);
            ASSERT_EQ(lib->DSQueueBuffer(stream.handle(), buffer), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(lib->DSStartAcquisition(stream.handle(), ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        remote.execute("AcquisitionStart");
        std::this_thread::sleep_for(30ms);
        ASSERT_EQ(lib->GCCloseLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(lib->DSQueueBuffer(stream.handle(), buffers[0]), GC_ERR_NOT_INITIALIZED);
    } // the handles' closes answer "not initialised"; then the module is unloaded
    EXPECT_LE(GenTL::Producer::Testing::settled_thread_count(threads_before), threads_before);
}

// The configuration file: one process configures two devices (feature values and both user sets
// on the first) and stores them through VirtualInterfaceStoreConfigFile; the next process starts
// with QV9_VIRTCAM_INIT_FILE naming the file and finds identities, properties and user sets again
// (its own store writes the same document); a malformed file leaves the interface empty.
struct Setting {
    std::string name, value;
};
std::vector<Setting> live_settings(std::string const& image)
{
    // Automatic modes off first: they would pull ExposureTime and Gain into their limits.
    return {{"ExposureAuto", "Off"}, {"GainAuto", "Off"}, {"Width", "640"}, {"Height", "480"}, {"PixelFormat", "Mono8"},
        {"AcquisitionFrameRate", "12.5"}, {"GeneratorSourcePath", image}, {"TriggerMode", "On"},
        {"ChunkModeActive", "true"}, {"ReverseX", "true"}, {"BinningHorizontal", "2"}, {"DecimationVertical", "2"},
        {"GenerateNewData", "false"}, {"GeneratorShowDeviceOverlay", "true"}, {"Gamma", "1.5"}, {"BlackLevel", "7"},
        {"OffsetX", "8"}, {"DeviceLinkThroughputLimitMode", "Off"}, {"ExposureTime", "2000"}, {"Gain", "3"},
        {"LineInverter", "true"}, {"UserOutputValue", "true"}, {"TriggerDelay", "5"}};
}
std::vector<Setting> const user_set_0{{"Width", "320"}, {"PixelFormat", "Mono16"}};
std::vector<Setting> const user_set_1{{"Width", "160"}, {"Height", "120"}, {"GeneratorSourcePath", ""}};

// Sets `changes`, saves them as the set `name` and returns to the live values.
void save_user_set(NodeMap const& remote, char const* name, std::vector<Setting> const& changes)
{
    std::vector<Setting> live;
    for (auto const& [feature, value] : changes) {
        live.push_back({feature, get_text(remote, feature)});
        set_text(remote, feature, value);
    }
    remote.set_enum("UserSetSelector", name);
    remote.execute("UserSetSave");
    for (auto const& [feature, value] : live)
        set_text(remote, feature, value);
}

void store_config(Library const& lib, Interface const& itf, std::filesystem::path const& path)
{
    auto features = open_node_map(lib, itf.port());
    features.set_string("VirtualInterfaceConfigFilePath", path.string());
    features.execute("VirtualInterfaceStoreConfigFile");
}

nlohmann::json read_json(std::filesystem::path const& path)
{
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

TEST(ModuleConfigFile, StoredByOneProcessReadByTheNext)
{
    auto const image = write_source_image("qv9_scenario_config_source.png");
    auto const stored = temp_path("qv9_scenario_config.json");
    auto const restored = temp_path("qv9_scenario_config_again.json");
    // Each process runs this test again from the top up to its own part: nothing above the last
    // part may change what an earlier part left.

    in_own_process([&] {
        Configured m([](Exports const& exports) {
            exports.reset("Custom");
            exports.add_device("Model-A", "SER-A", "2.0", "left");
            exports.add_device(nullptr, nullptr, nullptr, nullptr);
        });
        auto const& lib = m.lib;
        auto const& tl = m.tl;
        auto itf = tl.open_interface("QRXVirt/Custom0");
        ASSERT_EQ(itf.device_ids(), (std::vector<std::string>{"QRXVirtualDevice/0", "QRXVirtualDevice/1"}));
        {
            auto device = itf.open_device("QRXVirtualDevice/0");
            auto remote = open_node_map(lib, device.remote_port());
            for (auto const& [name, value] : live_settings(image.string()))
                set_text(remote, name, value);
            save_user_set(remote, "UserSet0", user_set_0);
            save_user_set(remote, "UserSet1", user_set_1);
        }
        store_config(lib, itf, stored);
    });

    auto const document = read_json(stored);
    ASSERT_TRUE(document.is_object()) << "no configuration file stored";
    ASSERT_EQ(document["Devices"].size(), 2u);
    auto const& first = document["Devices"][0];
    EXPECT_EQ(first["Device"], (nlohmann::json{{"Id", "QRXVirtualDevice/0"}, {"ModelName", "Model-A"},
                                   {"SerialNumber", "SER-A"}, {"UserDefinedName", "left"}}));
    EXPECT_EQ(first["Properties"].size(), 49u);
    EXPECT_EQ(first["Properties"]["Width"], 640);
    EXPECT_EQ(first["UserSet1"]["Width"], 320) << "UserSet0 is stored as UserSet1";
    EXPECT_EQ(first["UserSet2"]["Width"], 160);
    EXPECT_FALSE(document["Devices"][1].contains("UserSet1")) << "a device that never saved a set";

    in_own_process([&] {
        ::setenv("QV9_VIRTCAM_INIT_FILE", stored.c_str(), 1);
        Loaded m;
        ASSERT_EQ(m.tl.interface_ids(), std::vector<std::string>{"QRXVirt/Custom0"});
        auto itf = m.tl.open_interface("QRXVirt/Custom0");
        ASSERT_EQ(itf.device_ids(), (std::vector<std::string>{"QRXVirtualDevice/0", "QRXVirtualDevice/1"}));
        EXPECT_EQ(device_text(itf, "QRXVirtualDevice/0", DEVICE_INFO_MODEL), "Model-A");
        EXPECT_EQ(device_text(itf, "QRXVirtualDevice/0", DEVICE_INFO_SERIAL_NUMBER), "SER-A");
        EXPECT_EQ(device_text(itf, "QRXVirtualDevice/0", DEVICE_INFO_USER_DEFINED_NAME), "left");
        EXPECT_EQ(device_text(itf, "QRXVirtualDevice/1", DEVICE_INFO_MODEL), "Virtual Camera");
        EXPECT_EQ(device_text(itf, "QRXVirtualDevice/1", DEVICE_INFO_SERIAL_NUMBER), "ser_1");
        store_config(m.lib, itf, restored);

        auto device = itf.open_device("QRXVirtualDevice/0");
        auto remote = open_node_map(m.lib, device.remote_port());
        for (auto const& [name, value] : live_settings(image.string()))
            EXPECT_EQ(get_text(remote, name), value) << name;
        for (auto const& [set, changes] : {std::pair{"UserSet0", &user_set_0}, std::pair{"UserSet1", &user_set_1}}) {
            remote.set_enum("UserSetSelector", set);
            remote.execute("UserSetLoad");
            for (auto const& [name, value] : *changes)
                EXPECT_EQ(get_text(remote, name), value) << set << ' ' << name;
        }
    });
    EXPECT_EQ(read_json(restored), document) << "the 49 properties and the user sets of every device return";

    auto const malformed = temp_path("qv9_scenario_malformed.json");
    std::ofstream(malformed) << R"({"Devices": [{"Device": {"Id": "cam"}}, )";
    in_own_process([&] {
        ::setenv("QV9_VIRTCAM_INIT_FILE", malformed.c_str(), 1);
        Loaded m;
        ASSERT_EQ(m.tl.interface_ids(), std::vector<std::string>{"QRXVirt/Custom0"});
        EXPECT_TRUE(m.tl.open_interface("QRXVirt/Custom0").device_ids().empty());
    });
    for (auto const& path : {image, stored, restored, malformed})
        std::filesystem::remove(path);
}

// The slow test command of a test device: a second start within its second is refused, the
// consumer receives 0xC555 once the second is over, and closing the device while a command runs
// does not wait it out.
TEST(ModuleTestDevice, AsyncCommandEventAndClose)
{
    in_own_process([] {
        Configured m([](Exports const& exports) { exports.reset_for_tests(); });
        auto const& lib = m.lib;
        auto const& tl = m.tl;
        auto itf = tl.open_interface(tl.interface_ids().at(0));
        {
            auto device = itf.open_device(itf.device_ids().at(0));
            auto remote = open_node_map(lib, device.remote_port());
            Event events(lib, device.handle(), EVENT_REMOTE_DEVICE);
            remote.execute("AsyncCommand");
            EXPECT_EQ(code_of([&] { remote.execute("AsyncCommand"); }), GC_ERR_BUSY);
            EXPECT_EQ(lib.last_error().second, "AsyncCommand is already started");
            auto const record = next_genapi_event(events, wait_ms);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->id, 0xC555u);
            EXPECT_TRUE(record->data.empty());
            EXPECT_FALSE(next_genapi_event(events, 300)) << "one event per accepted command";
        }
        // A close that returns within the command's second, counted from before its start, did
        // not wait it out. A round where the machine was too slow to tell is run again; a close
        // that waits the command out never tells, and the watchdog ends the test.
        GenTL::Producer::Testing::Watchdog watchdog("closing a device while its command runs");
        for (int round = 1;; ++round) {
            auto device = itf.open_device(itf.device_ids().at(0));
            auto const started = std::chrono::steady_clock::now();
            open_node_map(lib, device.remote_port()).execute("AsyncCommand");
            std::this_thread::sleep_for(100ms);
            ASSERT_EQ(device.close(), GC_ERR_SUCCESS);
            auto const took = std::chrono::steady_clock::now() - started;
            std::printf("round %d: start to closed in %lld ms\n", round,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
            if (took < 1s)
                break;
        }
    });
}

} // namespace
