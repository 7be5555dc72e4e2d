// The interface module in process over a registered interface: device list and opening, the
// features that add, remove, load and store devices, and removal racing the consumer's calls.
#include "virtual_camera/device.h"
#include "virtual_camera/interface.h"

#include "gentl_producer/handle_map.h"
#include "gentl_producer/testing/fake_modules.h"
#include "gentl_producer/testing/node_map_reader.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using Testing::NodeMapReader;
using VirtualCamera::DeviceDesc;
using VirtualCamera::registered_interface;

// Gives the same description on each call, so a test can create a second, independent registry
// that matches the fixture's.
GenTL::Producer::InterfaceInfo custom_interface()
{
    InterfaceInfo info;
    info.id = "QRXVirt/Custom0";
    info.display_name = "QRX Virtual Custom Interface #0";
    info.tl_type = "Custom";
    return info;
}

// Runs an interface module over its own registry and a fake system. Tests act either as a
// consumer, through iface and its node map, or directly on entry. What they change in entry
// reaches ids() only after update(), so a test that skips the update works on the older list.
class VirtualInterface : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without an initialised library.
    void SetUp() override { ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS); }
    void TearDown() override
    {
        // Left to the fixture's destructor, the modules would be destroyed only after GCCloseLib.
        // They are released here instead, the interface before the system it was created with.
        iface.reset();
        system.reset();
        GCCloseLib();
    }

    // Tells whether the module found its list changed, which is separate from whether the update
    // succeeded; the latter is checked here.
    bool update()
    {
        bool changed = false;
        EXPECT_TRUE(iface->UpdateDeviceList(&changed, 0).ok());
        return changed;
    }
    // Reads the list of the last update and does not refresh it, so the order and the ids stay put
    // between updates.
    std::vector<std::string> ids()
    {
        uint32_t count = 0;
        EXPECT_TRUE(iface->GetNumDevices(&count).ok());
        std::vector<std::string> list;
        for (uint32_t i = 0; i < count; ++i) {
            char id[128] = "";
            // The size goes in as the buffer's capacity and is set anew for each id, because the
            // call may overwrite it with the length used.
            size_t size = sizeof id;
            EXPECT_TRUE(iface->GetDeviceID(i, id, &size).ok());
            list.emplace_back(id);
        }
        return list;
    }
    // With an error code as expected, the call serves as the check itself and the returned text is
    // of no interest.
    std::string device_text(std::string const& id, DEVICE_INFO_CMD cmd, GC_ERROR expected = GC_ERR_SUCCESS)
    {
        INFO_DATATYPE type{};
        char text[128] = "";
        size_t size = sizeof text;
        EXPECT_EQ(iface->GetDeviceInfo(id.c_str(), cmd, &type, text, &size).code(), expected) << id << " " << cmd;
        return text;
    }
    // Goes the consumer's way, from id to handle to object, then casts to the concrete class so
    // that tests can look at its stream and record. The expectations are not fatal, so a caller
    // that goes on to use the pointer has to check it.
    std::shared_ptr<VirtualCamera::Device> open(std::string const& id)
    {
        void* handle = nullptr;
        auto const result = iface->OpenDevice(id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &handle);
        EXPECT_TRUE(result.ok()) << result.text();
        std::shared_ptr<IDevice> device;
        EXPECT_TRUE(get_HandleMap().find_object(handle, device));
        return std::dynamic_pointer_cast<VirtualCamera::Device>(device);
    }
    // Writes a string feature as a consumer would, through the address and length its register
    // declares in the node map. The whole register is written, which also clears what is left of a
    // longer earlier text.
    Error write_text(NodeMapReader& map, std::string const& feature, std::string const& text)
    {
        auto const reg = map.node(map.value_register(feature));
        uint64_t address = 0;
        std::string const at = reg.child_value("Address");
        // from_chars does not accept a "0x" prefix, so the first two characters are skipped:
        // "0x1A0" is parsed as 1A0 in base 16, giving 416.
        std::from_chars(at.data() + 2, at.data() + at.size(), address, 16);
        std::string bytes = text;
        // For a register of 128 bytes, "SN-42" becomes five characters and 123 zeros. A text
        // longer than the register would be cut to fit.
        bytes.resize(std::strtoul(reg.child_value("Length"), nullptr, 10), '\0');
        size_t size = bytes.size();
        return iface->Write(address, bytes.data(), &size);
    }
    // Returns the command's own error, so tests can check the code and text that the interface
    // method produced.
    Error execute(NodeMapReader& map, std::string const& command) { return map.execute(map.value_register(command)); }
    // Module events 0x3001 waiting on `event`.
    int list_changed_events(IEvent& event)
    {
        // Empties the queue as it counts, so a second call sees only what was signalled since. The
        // zero timeout ends the loop once nothing is waiting.
        int count = 0;
        std::array<std::byte, 648> record{};
        size_t size = record.size();
        while (event.GetData(record.data(), &size, 0).ok()) {
            // The id is taken from the first two bytes. Copying avoids reading a byte array
            // through a pointer of another type.
            uint16_t id = 0;
            std::memcpy(&id, record.data(), sizeof id);
            // Adds one for a matching id and zero for another, so unrelated module events are
            // drained without being counted.
            count += id == 0x3001;
            size = record.size();
        }
        return count;
    }
    // Has to be called before the command under test, so that its signal finds a registered event.
    std::shared_ptr<IEvent> register_module_event()
    {
        void* handle = nullptr;
        EXPECT_TRUE(iface->RegisterEvent(EVENT_MODULE, &handle).ok());
        std::shared_ptr<IEvent> event;
        EXPECT_TRUE(get_HandleMap().find_object(handle, event));
        return event;
    }

    // Members are initialised in the order declared, so the entry and the system exist by the time
    // the interface is built from them.
    std::shared_ptr<registered_interface> entry = registered_interface::create(custom_interface());
    std::shared_ptr<Testing::FakeSystem> system = std::make_shared<Testing::FakeSystem>();
    std::shared_ptr<VirtualCamera::Interface> iface = std::make_shared<VirtualCamera::Interface>(system, entry);
};

TEST_F(VirtualInterface, FeatureNodesTextsAndPlacement)
{
    NodeMapReader map(*iface);
    ASSERT_TRUE(map.loaded);
    struct Node {
        char const* name;
        char const* kind;
        // Empty for a node without a register of its own, which skips the register check below.
        char const* reg;
        char const* tool_tip;
        char const* description;
        char const* display_name;
    };
    // The order of the rows matters: it is compared with the document order, and the rows from the
    // third on with the category's links.
    std::vector<Node> const nodes{
        {"DeviceInstanceRemove", "Command", "DeviceInstanceRemove_Register", "Remove the device instance.",
            "Removes the device instance.", "Device Instance Remove"},
        {"VirtualInterfaceConfig", "Category", "", "", "Virtual interface camera configuration",
            "Virtual Interface Config"},
        {"VirtualInterfaceRemoveAllDevices", "Command", "VirtualInterfaceRemoveAllDevices_Register", "",
            "Remove all devices.", "Virtual Interface Remove All Devices"},
        {"VirtualInterfaceNewDeviceAdd", "Command", "VirtualInterfaceDeviceAdd_Register", "",
            "Add a virtual device to this interface.", "Virtual Interface New Device Add"},
        {"VirtualInterfaceNewDeviceName", "String", "VirtualInterfaceNewDeviceName_Register", "",
            "Specifies the name of a new virtual device that can be created by the VirtualInterfaceDeviceAdd command.",
            "Virtual Interface New Device Name"},
        {"VirtualInterfaceNewDeviceSerial", "String", "VirtualInterfaceNewDeviceSerial_Register", "",
            "Specifies the serial of a new virtual device that can be created by the VirtualInterfaceDeviceAdd "
            "command. If empty, a serial number is generated.",
            "Virtual Interface New Device Serial"},
        {"VirtualInterfaceConfigFilePath", "String", "VirtualInterfaceConfigFilePath_Register", "",
            "Path to a configuration file which gets loaded when Command 'VirtualInterfaceConfigFile' is executed.",
            "Virtual Interface Config File Path"},
        {"VirtualInterfaceLoadConfigFile", "Command", "VirtualInterfaceLoadConfigFile_Register", "",
            "Load the interface config file specified by 'VirtualInterfaceConfigFilePath'.",
            "Virtual Interface Load Config File"},
        {"VirtualInterfaceStoreConfigFile", "Command", "VirtualInterfaceStoreConfigFile_Register", "",
            "Store the interface config  to the file specified by 'VirtualInterfaceConfigFilePath'.",
            "Virtual Interface Store Config File"},
    };
    std::vector<std::string> names;
    for (auto const& n : nodes) {
        SCOPED_TRACE(n.name);
        names.emplace_back(n.name);
        auto const node = map.node(n.name);
        ASSERT_TRUE(node);
        EXPECT_STREQ(node.name(), n.kind);
        EXPECT_STREQ(node.attribute("NameSpace").value(), "Custom");
        EXPECT_STREQ(node.child_value("ToolTip"), n.tool_tip);
        EXPECT_STREQ(node.child_value("Description"), n.description);
        EXPECT_STREQ(node.child_value("DisplayName"), n.display_name);
        EXPECT_STREQ(node.child_value("Visibility"), "Beginner");
        if (*n.reg) {
            EXPECT_EQ(map.value_register(n.name), n.reg);
        }
        if (std::string(n.kind) == "Command") {
            EXPECT_STREQ(node.child_value("CommandValue"), "1");
        }
    }
    // The document must hold the nodes in the order build_register_map adds them: the remove
    // command, the category, then its features.
    EXPECT_EQ(map.in_document_order(names), names);
    EXPECT_STREQ(map.node("VirtualInterfaceNewDeviceName_Register").child_value("Length"), "128");
    EXPECT_STREQ(map.node("VirtualInterfaceNewDeviceSerial_Register").child_value("Length"), "128");
    EXPECT_STREQ(map.node("VirtualInterfaceConfigFilePath_Register").child_value("Length"), "4096");

    // Collects the targets of one kind of link in a node, in document order.
    auto links = [&](char const* node, char const* element) {
        std::vector<std::string> list;
        for (auto const& link : map.node(node).children(element))
            list.emplace_back(link.child_value());
        return list;
    };
    // Skips the remove command, which belongs to DeviceEnumeration, and the category itself; the
    // seven remaining names are its features.
    EXPECT_EQ(links("VirtualInterfaceConfig", "pFeature"),
        std::vector<std::string>(names.begin() + 2, names.end()));
    // Checking the last entry shows that the additions come after whatever the base class placed
    // in these nodes.
    EXPECT_EQ(links("Root", "pFeature").back(), "VirtualInterfaceConfig");
    EXPECT_EQ(links("DeviceEnumeration", "pFeature").back(), "DeviceInstanceRemove");
    EXPECT_EQ(links("DeviceSelector", "pSelected").back(), "DeviceInstanceRemove");
}

// The new device's model is the name feature, its serial number the serial feature (generated
// when empty), its version empty; it is seen after the next update.
TEST_F(VirtualInterface, NewDeviceAdd)
{
    NodeMapReader map(*iface);
    auto event = register_module_event();
    // Run before any text is written, so the first device gets the default name and a generated
    // serial number.
    ASSERT_TRUE(execute(map, "VirtualInterfaceNewDeviceAdd").ok());
    EXPECT_EQ(list_changed_events(*event), 1);
    ASSERT_TRUE(write_text(map, "VirtualInterfaceNewDeviceName", "Bench camera").ok());
    ASSERT_TRUE(write_text(map, "VirtualInterfaceNewDeviceSerial", "SN-42").ok());
    // The padding written with the text must not show up when it is read back.
    EXPECT_EQ(map.text("VirtualInterfaceNewDeviceSerial"), "SN-42");
    ASSERT_TRUE(execute(map, "VirtualInterfaceNewDeviceAdd").ok());

    // The two additions become visible together in this single update.
    EXPECT_TRUE(update());
    auto const list = ids();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(device_text(list[0], DEVICE_INFO_MODEL), "Virtual Device");
    auto const generated = device_text(list[0], DEVICE_INFO_SERIAL_NUMBER);
    // The generated serial number is "ser_" and the part of the id after its first slash, so an id
    // ending in "/abc" gives "ser_abc". Without a slash find gives npos, which wraps to 0 when one
    // is added, and the whole id would be expected.
    EXPECT_EQ(generated, "ser_" + list[0].substr(list[0].find('/') + 1));
    // An empty version is reported as not available rather than as an empty text.
    device_text(list[0], DEVICE_INFO_VERSION, GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(device_text(list[1], DEVICE_INFO_MODEL), "Bench camera");
    EXPECT_EQ(device_text(list[1], DEVICE_INFO_SERIAL_NUMBER), "SN-42");
    device_text(list[1], DEVICE_INFO_VERSION, GC_ERR_NOT_AVAILABLE);
    // Devices added by the feature command come without the test features.
    for (auto const& device : entry->devices())
        EXPECT_FALSE(device->test_features);
}

TEST_F(VirtualInterface, DeviceInstanceRemove)
{
    NodeMapReader map(*iface);
    // The registry is still empty, so the selector has no device to offer and the command must
    // fail without removing anything.
    auto const nothing = execute(map, "DeviceInstanceRemove");
    EXPECT_EQ(nothing.code(), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(nothing.text(), "Node device selected to send ForceIP");

    // An empty description suffices, because the registry supplies the id that the test reads back
    // below.
    entry->add_device({}, false);
    entry->add_device({}, false);
    update();
    auto const list = ids();
    // The second device is opened and later selected, so a command that ignored the selector and
    // took the first would be noticed.
    auto device = open(list[1]);
    ASSERT_TRUE(device);
    void* handle = nullptr;
    ASSERT_TRUE(device->RegisterEvent(EVENT_ERROR, &handle).ok());
    std::shared_ptr<IEvent> errors;
    ASSERT_TRUE(get_HandleMap().find_object(handle, errors));
    // With the stream running, the check after the removal shows that it was stopped and not
    // merely idle.
    ASSERT_TRUE(device->remote_port().acquisition_start().ok());

    ASSERT_TRUE(map.write_u32(map.value_register("DeviceSelector"), 1).ok());
    // Registered just before the command, so that the count covers this removal alone.
    auto event = register_module_event();
    ASSERT_TRUE(execute(map, "DeviceInstanceRemove").ok());
    EXPECT_EQ(list_changed_events(*event), 1);
    // Checked at once and without waiting: the open device is told before the command returns.
    EXPECT_FALSE(device->stream().is_running());
    std::array<std::byte, 260> record{};
    size_t size = record.size();
    ASSERT_TRUE(errors->GetData(record.data(), &size, 0).ok()) << "the open device reports its loss";
    // The error code is read from the first four bytes of the event data, as a signed value since
    // GenTL's error codes are negative.
    int32_t code = 0;
    std::memcpy(&code, record.data(), sizeof code);
    EXPECT_EQ(code, GC_ERR_CUSTOM_ID);
    // The outputs can all be null because only the returned code matters: a lost device answers
    // even a plain query with the error.
    EXPECT_EQ(device->GetInfo(DEVICE_INFO_ID, nullptr, nullptr, nullptr).code(), GC_ERR_CUSTOM_ID);

    EXPECT_TRUE(update());
    // The device that was not selected keeps its place and its id.
    EXPECT_EQ(ids(), std::vector<std::string>{list[0]});
}

TEST_F(VirtualInterface, RemoveAllDevices)
{
    NodeMapReader map(*iface);
    auto event = register_module_event();
    ASSERT_TRUE(execute(map, "VirtualInterfaceRemoveAllDevices").ok()) << "also without devices";
    EXPECT_EQ(list_changed_events(*event), 1);

    for (int i = 0; i < 3; ++i)
        entry->add_device({}, false);
    update();
    // One of the three is open, so the command has to deal with entries that have a module and
    // entries that have none.
    auto device = open(ids()[2]);
    ASSERT_TRUE(execute(map, "VirtualInterfaceRemoveAllDevices").ok());
    // Both sides of the loss are checked: the flag in the registry entry, then the answer of the
    // open module.
    EXPECT_TRUE(device->record().lost.load());
    EXPECT_EQ(device->GetInfo(DEVICE_INFO_ID, nullptr, nullptr, nullptr).code(), GC_ERR_CUSTOM_ID);
    update();
    EXPECT_TRUE(ids().empty());
}

// Opening a device that left the list since the last update: -1009 without a text of its own.
TEST_F(VirtualInterface, OpeningADeviceThatLeftTheList)
{
    entry->add_device({}, false);
    update();
    // Kept from the module's list while the device is still there; the rest of the test works on
    // the registry behind the module's back.
    auto const id = ids()[0];
    {
        // mark_device_lost asks for the held lock as an argument. The block ends before the
        // cleanup, which is called without it.
        std::scoped_lock held(entry->mutex());
        entry->mark_device_lost(held, id);
    }
    // Takes the entry out of the registry while iface still has its list from the update above.
    // Without this step the entry would be found but flagged, and the open would fail with the
    // device-lost error instead.
    entry->cleanup_device_list();
    void* handle = nullptr;
    auto const result = iface->OpenDevice(id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &handle);
    EXPECT_EQ(result.code(), GC_ERR_INVALID_PARAMETER);
    EXPECT_FALSE(result.has_own_text());
}

// DeviceReset still running on a device module that another thread has closed, and opened again
// before the reset flags the entry: the module open now is told as well (it stops and reports its
// loss) instead of refusing every write without a word; after the flag an open is refused.
TEST_F(VirtualInterface, ResetOfAClosedModuleReachesTheDeviceOpenedSince)
{
    entry->add_device({}, false);
    update();
    auto const id = ids()[0];
    // Holding the entry itself keeps its flags readable after an update has replaced it in the
    // registry.
    auto const record = entry->devices()[0];
    // Frames of 64 by 48, or 3072 pixels, keep the generator's work small.
    VirtualCamera::store_relaxed(record->props.Width, 64);
    VirtualCamera::store_relaxed(record->props.Height, 48);
    auto first = open(id);
    ASSERT_TRUE(first);
    // Closing ends the consumer's use of the module, but the local pointer keeps the object alive,
    // so the reset can still run on it below.
    ASSERT_TRUE(iface->close_device(*first).ok());
    auto second = open(id);
    ASSERT_TRUE(second);
    void* handle = nullptr;
    ASSERT_TRUE(second->RegisterEvent(EVENT_ERROR, &handle).ok());
    std::shared_ptr<IEvent> errors;
    ASSERT_TRUE(get_HandleMap().find_object(handle, errors));
    // The second module is generating when the reset arrives, so its stream must be seen to stop.
    ASSERT_TRUE(second->remote_port().acquisition_start().ok());

    first->set_device_reset(); // the command ends on the closed module

    // The flag belongs to the entry both modules were opened on, which is why a reset run by the
    // first concerns the second.
    EXPECT_TRUE(record->reset.load());
    EXPECT_TRUE(second->is_lost());
    EXPECT_FALSE(second->stream().is_running());
    std::array<std::byte, 260> data{};
    size_t size = data.size();
    ASSERT_TRUE(errors->GetData(data.data(), &size, 0).ok()) << "the open device reports its loss";
    int32_t code = 0;
    std::memcpy(&code, data.data(), sizeof code);
    EXPECT_EQ(code, GC_ERR_CUSTOM_ID);

    // The second module is closed first, so the refusal that follows comes from the reset flag and
    // not from a device that is still open.
    ASSERT_TRUE(iface->close_device(*second).ok());
    EXPECT_EQ(iface->OpenDevice(id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &handle).code(), GC_ERR_CUSTOM_ID);
    EXPECT_FALSE(update()) << "the fresh entry has the same description";
    EXPECT_TRUE(open(id)) << "the fresh entry opens";
}

// The same on real threads: DeviceReset (its command's body) on one thread while another closes
// the device module and opens the device again. The reopen either comes before the flag, and its
// device then reports its loss, or after it and is refused; never a device that refuses every
// write without a word. Without the mutex around the flag such devices turn up within the two
// seconds, more often under the thread sanitizer.
TEST_F(VirtualInterface, ResetRacesCloseAndReopen)
{
    Testing::Watchdog watchdog("device reset racing close and reopen");
    entry->add_device({}, false);
    // silent counts the reopened devices that were never told of the reset, the outcome this test
    // rules out.
    int rounds = 0, reopened = 0, silent = 0;
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        ++rounds;
        update(); // the reset entry comes back fresh
        auto const id = ids()[0];
        auto first = open(id);
        ASSERT_TRUE(first);
        std::atomic<int> ready{0};
        // A starting line for two threads: each adds one and spins until the count is 2, so the
        // close and the reset begin as close together as possible. Both threads must call it, or
        // the other spins forever.
        auto const together = [&ready] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
        };
        // Written by the consumer thread and read here only after join, which orders the two
        // accesses without a lock.
        std::shared_ptr<IDevice> second;
        std::thread consumer([&] {
            together();
            (void)iface->close_device(*first);
            void* handle = nullptr;
            // A refused open is a valid outcome and leaves second null.
            if (iface->OpenDevice(id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &handle).ok())
                (void)get_HandleMap().find_object(handle, second);
        });
        together();
        // Runs on the module the other thread is closing; first keeps the object alive for both.
        first->set_device_reset();
        consumer.join();
        // Null means that the open came after the flag and was refused. Otherwise it came before,
        // and the module must know of its loss by now, as both the reset and the reopen have
        // finished.
        if (second) {
            ++reopened;
            // Adds one when the module does not know that it is lost.
            silent += !std::static_pointer_cast<VirtualCamera::Device>(second)->is_lost();
            (void)iface->close_device(*second);
        }
    }
    // The number of reopened devices is part of the message because rounds whose open was refused
    // say nothing about silent devices.
    EXPECT_EQ(silent, 0) << "of " << reopened << " devices opened before the flag in " << rounds << " rounds";
}

TEST_F(VirtualInterface, LoadAndStoreConfigFile)
{
    NodeMapReader map(*iface);
    auto event = register_module_event();
    auto const dir = std::filesystem::path(testing::TempDir()) / "virtcam_interface_test";
    std::filesystem::create_directories(dir);
    // The directory exists but this file is not created, so the load fails on the file itself.
    auto const missing = (dir / "missing.json").string();
    ASSERT_TRUE(write_text(map, "VirtualInterfaceConfigFilePath", missing).ok());
    auto const failed = execute(map, "VirtualInterfaceLoadConfigFile");
    EXPECT_EQ(failed.code(), GC_ERR_ERROR);
    EXPECT_EQ(list_changed_events(*event), 1) << "signalled after a failed load too";

    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the load reads it. Fixed ids make the resulting list predictable, and the width set
    // for B alone gives the round trip a property to check.
    std::ofstream(dir / "two.json") << R"({"Devices": [{"Device": {"Id": "A", "SerialNumber": "1"}},
        {"Device": {"Id": "B", "SerialNumber": "2"}, "Properties": {"Width": 640}}]})";
    // This path is four characters shorter than the last one. If the register were not written in
    // full, the name would end in "two.jsonjson".
    ASSERT_TRUE(write_text(map, "VirtualInterfaceConfigFilePath", (dir / "two.json").string()).ok());
    ASSERT_TRUE(execute(map, "VirtualInterfaceLoadConfigFile").ok());
    EXPECT_EQ(list_changed_events(*event), 1);
    update();
    // The devices are listed under the ids from the file and in the file's order.
    EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B"}));

    auto const stored = (dir / "stored.json").string();
    ASSERT_TRUE(write_text(map, "VirtualInterfaceConfigFilePath", stored).ok());
    ASSERT_TRUE(execute(map, "VirtualInterfaceStoreConfigFile").ok());
    // The stored file is read into a separate registry, so the devices found there can only have
    // come from the file.
    auto copy = registered_interface::create(custom_interface());
    ASSERT_TRUE(copy->load_from_file(stored).ok());
    auto const devices = copy->devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1]->info.id, "B");
    // Shows that storing covers the properties as well as the device descriptions.
    EXPECT_EQ(devices[1]->props.Width, 640);
    std::filesystem::remove_all(dir);
}

// Removing devices races the consumer's opening, list updates and closing of a generating
// device: no deadlock (the registered interface's mutex and the interface's are never held the
// other way round) and no race.
TEST_F(VirtualInterface, RemovalRacesOpenUpdateAndClose)
{
    // A deadlock would leave the test hanging without any expectation failing, so a watchdog spans
    // the whole run.
    Testing::Watchdog watchdog("device removal racing the consumer");
    NodeMapReader map(*iface);
    std::atomic<bool> stop{false};
    // Plays the consumer until told to stop, while the main thread keeps removing devices. The
    // results inside are mostly dropped: a device may vanish between two calls, and a failure is
    // then the right answer.
    std::thread consumer([&] {
        while (!stop) {
            // A few small devices: each open starts a generator.
            if (entry->devices().size() < 4)
                entry->add_device({}, false);
            for (auto const& device : entry->devices()) {
                VirtualCamera::store_relaxed(device->props.Width, 64);
                VirtualCamera::store_relaxed(device->props.Height, 48);
            }
            bool changed = false;
            (void)iface->UpdateDeviceList(&changed, 0);
            uint32_t count = 0;
            (void)iface->GetNumDevices(&count);
            for (uint32_t i = 0; i < count; ++i) {
                char id[128] = "";
                size_t size = sizeof id;
                // The main thread also updates the list, so an index below the count read earlier
                // may no longer exist.
                if (iface->GetDeviceID(i, id, &size).failed())
                    continue;
                void* handle = nullptr;
                // Expected whenever the device was flagged between the listing and this call.
                if (iface->OpenDevice(id, DEVICE_ACCESS_EXCLUSIVE, &handle).failed())
                    continue;
                std::shared_ptr<IDevice> device;
                if (!get_HandleMap().find_object(handle, device))
                    continue;
                // Starting the acquisition makes a removal meet a running generator, the case in
                // which telling a device of its loss has the most to stop.
                if (auto virtual_device = std::dynamic_pointer_cast<VirtualCamera::Device>(device))
                    (void)virtual_device->remote_port().acquisition_start();
                (void)iface->close_device(*device);
            }
        }
    });
    // Each round tries to remove the selected device. Even rounds then update the list and odd
    // ones remove all devices, 100 times each; errors are ignored, since often there is no device
    // to select.
    for (int i = 0; i < 200; ++i) {
        (void)execute(map, "DeviceInstanceRemove");
        (void)execute(map, i % 2 ? "VirtualInterfaceRemoveAllDevices" : "DeviceUpdateList");
    }
    // The consumer checks the flag once per pass and finishes the pass it is in. It uses locals of
    // this test, so it has to be joined before they go away.
    stop = true;
    consumer.join();
}

} // namespace
