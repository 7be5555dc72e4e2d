// The configuration exports over the process-wide list and over open transport layers, here
// recording systems from this program's own system factory. The list is process-wide: the first
// test sees it as the module loads it.
#include "virtual_camera/config_list.h"
#include "virtual_camera/registry_test_support.h"

#include "gentl_producer/GenTL.h"
#include "gentl_producer/global_state.h"
#include "gentl_producer/system_impl.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using namespace VirtualCamera;

// Compares two results of each export call: the process-wide list read back with
// get_static_init_list, and the calls that open systems recorded. OpenLayers opens systems through
// TLOpen, which gets them from the Factory below; the newest one is picked from getOpenedTLs. An
// export changes the list and then calls the open systems, where record() notes the call with the
// list's shape and runs the hook of the current test. The hooks are one shared object that
// OpenLayers clears at its end, but the list is not restored between tests, so later tests begin
// with a reset or skip what came before.
GenTL::Producer::TransportLayerInfo const& tl_info()
{
    static GenTL::Producer::TransportLayerInfo const info{"recording", "Quellmark", "recording", "1.0", "Custom",
        "Recording transport layer"};
    return info;
}

// What the systems of this program do besides recording; changed by the tests.
struct SystemHooks {
    // Runs at the end of record(), after the call is stored and with no lock of the system held,
    // so it may read the system, call another export or throw.
    std::function<void()> in_operation; // runs inside every configuration operation
    // Read once per opening, in Factory::Initialize; changing it later does not affect layers that
    // are already open.
    bool foreign = false;              // new systems take no configuration changes
};
SystemHooks& hooks()
{
    // Plain shared state without a lock: set it while no other thread is running a configuration
    // operation.
    static SystemHooks h;
    return h;
}

// A transport layer without interfaces.
class BareSystem : public GenTL::Producer::SystemImpl {
public:
    BareSystem() : SystemImpl(tl_info()) {}

protected:
    GenTL::expected<std::vector<GenTL::Producer::InterfaceInfo>> EnumInterfacesImpl(uint64_t) override
    {
        return std::vector<GenTL::Producer::InterfaceInfo>{};
    }
    GenTL::expected<std::shared_ptr<GenTL::Producer::IInterface>> OpenInterfaceImpl(
        GenTL::Producer::InterfaceInfo const&) override
    {
        // EnumInterfacesImpl reports an empty list, so no interface passed here can be a known
        // one.
        return GenTL::unexpected{GenTL::Error(GenTL::GC_ERR_INVALID_PARAMETER)};
    }
};

// How the list stood when an operation ran: its number of interfaces and the first one's devices.
struct ListShape {
    std::size_t interfaces = 0;
    std::size_t first_devices = 0;
};

// A transport layer that records the configuration operations applied to it, each with the
// list's shape at the time (reading the list also proves its mutex was not held).
class RecordingSystem : public BareSystem, public IConfigurableSystem {
public:
    void dll_api_clear(std::string_view tl_type) override { record(fmt::format("clear {}", tl_type)); }
    void dll_api_add_interface(std::string id, std::string name, std::string tl_type, bool only_if_empty) override
    {
        // The quotes keep empty arguments visible, and the flag prints as a word: id "", name "a",
        // type "GEV" and false give "add_interface '' 'a' 'GEV' false".
        record(fmt::format("add_interface '{}' '{}' '{}' {}", id, name, tl_type, only_if_empty));
    }
    void dll_api_add_device(DeviceDesc const& desc) override
    {
        record(fmt::format("add_device '{}' '{}' '{}' '{}'", desc.model_name, desc.serial_number, desc.version,
            desc.user_defined_name));
    }

    std::vector<std::string> calls() const
    {
        // The copy is made under the lock, so a test may look at the calls while another thread is
        // recording.
        std::scoped_lock lock(mutex_);
        return calls_;
    }
    std::vector<ListShape> lists() const
    {
        std::scoped_lock lock(mutex_);
        return lists_;
    }

private:
    void record(std::string call)
    {
        // Read before mutex_ is taken, so the list's lock and this one are not nested here.
        auto const list = get_static_init_list();
        {
            // The block releases mutex_ before the hook runs; a hook that asks for calls() would
            // otherwise lock the same non-recursive mutex twice on one thread.
            std::scoped_lock lock(mutex_);
            calls_.push_back(std::move(call));
            lists_.push_back({list.interfaces.size(), list.interfaces.empty() ? 0 : list.interfaces[0].devices.size()});
        }
        if (hooks().in_operation)
            hooks().in_operation();
    }

    mutable std::mutex mutex_;
    // Grows in step with lists_: entry i of lists_ shows the list as it stood during call i.
    std::vector<std::string> calls_;
    std::vector<ListShape> lists_;
};

class Factory : public GenTL::Producer::ISystemFactory {
public:
    GenTL::Producer::TransportLayerInfo const& Info() const override { return tl_info(); }
    GenTL::expected<std::shared_ptr<GenTL::Producer::ISystem>> Initialize() override
    {
        // The type decides what a layer receives: BareSystem lacks IConfigurableSystem, so the
        // exports have nothing to call on it.
        if (hooks().foreign)
            return std::shared_ptr<GenTL::Producer::ISystem>(std::make_shared<BareSystem>()); // takes no configuration
        return std::shared_ptr<GenTL::Producer::ISystem>(std::make_shared<RecordingSystem>());
    }
    void Uninitialize() override {}
};

} // namespace

namespace GenTL::Producer {
// Defined outside the unnamed namespace because the producer library finds it by linking; a
// definition with internal linkage would not be seen there.
expected<std::unique_ptr<ISystemFactory>> derived_create_system_factory()
{
    return std::unique_ptr<ISystemFactory>(std::make_unique<Factory>());
}
} // namespace GenTL::Producer

namespace {

// Transport layers opened for one test, closed with the library at its end.
class OpenLayers {
public:
    OpenLayers() { EXPECT_EQ(GenTL::GCInitLibShared(), GenTL::GC_ERR_SUCCESS); }
    ~OpenLayers()
    {
        for (auto* handle : handles_)
            GenTL::TLClose(handle);
        GenTL::GCCloseLib();
        // The hook may hold references to locals of the test that has just ended, so it must not
        // survive into the next one.
        hooks() = {};
    }
    // The returned reference is good as long as the layer stays open, that is until this object is
    // destroyed. The layer just opened is taken to be the last in getOpenedTLs. The cast throws
    // std::bad_cast for a BareSystem, so hooks().foreign must be off here.
    RecordingSystem& open()
    {
        open_any();
        auto systems = GenTL::Producer::getOpenedTLs();
        return dynamic_cast<RecordingSystem&>(*systems.back());
    }
    void open_any()
    {
        GenTL::TL_HANDLE handle = nullptr;
        EXPECT_EQ(GenTL::TLOpen(&handle), GenTL::GC_ERR_SUCCESS);
        handles_.push_back(handle);
    }

private:
    std::vector<GenTL::TL_HANDLE> handles_;
};

std::vector<interface> list_interfaces()
{
    return get_static_init_list().interfaces;
}

TEST(ConfigList, InitialListHoldsOneCustomInterfaceWithOneDevice)
{
    auto const setup = get_static_init_list();
    EXPECT_FALSE(setup.test_mode);
    ASSERT_EQ(setup.interfaces.size(), 1u);
    // Only the version is set; the other texts of the device and the interface's name are empty.
    EXPECT_EQ(setup.interfaces[0], (interface{"", "Custom", {DeviceDesc{.version = "1.0"}}}));

    // With no transport layer open only the list changes.
    DoAddInterface("second");
    ASSERT_EQ(list_interfaces().size(), 2u);
    EXPECT_EQ(list_interfaces()[1], (interface{"second", "Custom", {}}));
}

TEST(ConfigList, AddDevicesGoesToTheListsFirstInterfaceAndToEveryOpenLayer)
{
    OpenLayers layers;
    auto& first = layers.open();
    auto& second = layers.open();
    DoResetEnumeration("GEV");
    DoAddInterface("a");
    // A null name is stored as "" and still adds an interface of its own.
    DoAddInterface(nullptr);
    DoAddDevices(3, "Model");
    DoAddDevice("M", nullptr, "2.0", "udn");

    auto const list = list_interfaces();
    ASSERT_EQ(list.size(), 2u);
    // All four devices belong to "a", although the unnamed interface was added after it: additions
    // go to the front of the list, not to the newest interface.
    std::vector<DeviceDesc> const expected_devices{{.model_name = "Model"}, {.model_name = "Model"},
        {.model_name = "Model"}, {"M", "", "2.0", "udn"}};
    EXPECT_EQ(list[0], (interface{"a", "GEV", expected_devices}));
    EXPECT_EQ(list[1], (interface{"", "GEV", {}}));

    // Seven calls: the clear at index 0, the interfaces at 1 and 2, the devices at 3 to 6. The
    // count of 3 arrives as three single calls, not as one.
    std::vector<std::string> const expected_calls{"clear GEV", "add_interface '' 'a' 'GEV' false",
        "add_interface '' '' 'GEV' false", "add_device 'Model' '' '' ''", "add_device 'Model' '' '' ''",
        "add_device 'Model' '' '' ''", "add_device 'M' '' '2.0' 'udn'"};
    EXPECT_EQ(first.calls(), expected_calls);
    EXPECT_EQ(second.calls(), expected_calls);
    // Each change is in the list before it reaches the open layers.
    auto const lists = first.lists();
    // Call 0 is the clear and already sees an empty list. Call 3 is the first device and sees 1;
    // call 5 is the third and sees 3, so the devices enter the list one at a time.
    EXPECT_EQ(lists[0].interfaces, 0u);
    EXPECT_EQ(lists[3].first_devices, 1u);
    EXPECT_EQ(lists[5].first_devices, 3u);
}

TEST(ConfigList, ResetToU3VThenOneDeviceWithoutModel)
{
    OpenLayers layers;
    auto& system = layers.open();
    DoResetEnumeration("U3V");
    DoAddDevices(1, nullptr);
    EXPECT_EQ(list_interfaces(), (std::vector<interface>{{"", "U3V", {DeviceDesc{}}}}));
    // With no interface in the list DoAddDevices makes one itself and passes true for
    // only_if_empty, where DoAddInterface passes false. The null model becomes "".
    EXPECT_EQ(system.calls(),
        (std::vector<std::string>{"clear U3V", "add_interface '' '' 'U3V' true", "add_device '' '' '' ''"}));
}

TEST(ConfigList, NullResetTypeIsEmpty)
{
    OpenLayers layers;
    auto& system = layers.open();
    DoResetEnumeration(nullptr);
    DoAddInterface("x");
    EXPECT_EQ(list_interfaces(), (std::vector<interface>{{"x", "", {}}}));
    // The null type is formatted as an empty text, which leaves the blank at the end of "clear ".
    EXPECT_EQ(system.calls(), (std::vector<std::string>{"clear ", "add_interface '' 'x' '' false"}));
}

TEST(ConfigList, ZeroOrNegativeCountStillCreatesTheFirstInterface)
{
    for (int count : {0, -2}) {
        OpenLayers layers;
        auto& system = layers.open();
        DoResetEnumeration("Custom");
        DoAddDevices(count, "m");
        EXPECT_EQ(list_interfaces(), (std::vector<interface>{{"", "Custom", {}}}));
        EXPECT_EQ(system.calls(), (std::vector<std::string>{"clear Custom", "add_interface '' '' 'Custom' true"}));
        // No interface has to be made this time and no device is wanted, so the number of calls
        // stays at 2.
        DoAddDevices(count, "m"); // the list has its interface now
        EXPECT_EQ(system.calls().size(), 2u);
    }
}

TEST(ConfigList, ResetForTestsSetsTheTestModeForGood)
{
    // The second round starts with the test mode already set and must give the same list and
    // calls.
    for (int round = 0; round < 2; ++round) {
        OpenLayers layers;
        auto& system = layers.open();
        DoAddInterface("extra");
        DoResetForTests();
        auto const setup = get_static_init_list();
        EXPECT_TRUE(setup.test_mode);
        EXPECT_EQ(setup.interfaces, (std::vector<interface>{{"", "GEV", {DeviceDesc{}}}}));
        auto const calls = system.calls();
        // Skips call 0, the addition of "extra", whose type depends on what the earlier tests or
        // the first round left in the list.
        EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()),
            (std::vector<std::string>{"clear GEV", "add_interface '' '' 'GEV' true", "add_device '' '' '' ''"}));
    }
    DoResetEnumeration("Custom");
    EXPECT_TRUE(get_static_init_list().test_mode);
}

TEST(ConfigList, LayersThatTakeNoConfigurationAreSkipped)
{
    OpenLayers layers;
    // On for the first opening only, so a layer that takes no configuration stands in front of one
    // that does.
    hooks().foreign = true;
    layers.open_any();
    hooks().foreign = false;
    auto& system = layers.open();
    DoResetEnumeration("Custom");
    DoAddDevices(1, "m");
    // The clear, the interface and the device: the skipped layer does not stop the exports from
    // reaching the next one.
    EXPECT_EQ(system.calls().size(), 3u);
    EXPECT_EQ(GenTL::Producer::getOpenedTLs().size(), 2u);
}

TEST(ConfigList, ListEmptiedDuringAddDevicesEndsTheLoop)
{
    OpenLayers layers;
    auto& system = layers.open();
    DoResetEnumeration("Custom");
    int resets = 0;
    hooks().in_operation = [&] {
        // The call that triggered the hook is already the last one recorded. The nested reset runs
        // this hook again, but then the last call is "clear GEV", so it goes no deeper; the
        // counter limits the reset to the first device.
        if (system.calls().back().starts_with("add_device") && resets++ == 0)
            DoResetEnumeration("GEV"); // another export between two repetitions
    };
    // Five devices are asked for and one is added. The loop finds the list empty after the reset
    // and stops, rather than making a new interface of type GEV.
    DoAddDevices(5, "m");
    EXPECT_TRUE(list_interfaces().empty());
    EXPECT_EQ(system.calls(), (std::vector<std::string>{"clear Custom", "add_interface '' '' 'Custom' true",
                                  "add_device 'm' '' '' ''", "clear GEV"}));
}

TEST(ConfigList, NoExceptionLeavesAnExport)
{
    OpenLayers layers;
    layers.open();
    VirtualCamera::Testing::CapturedLog log;
    hooks().in_operation = [] { throw std::runtime_error("system refused"); };
    DoResetEnumeration("Custom");
    DoAddInterface("a");
    DoAddDevices(2, "m");
    DoAddDevice("m", "s", "v", "u");
    DoResetForTests();
    auto const text = log.take();
    // The blank before "failed" tells DoAddDevice from DoAddDevices, so one line cannot satisfy
    // both searches.
    for (char const* name : {"DoResetEnumeration", "DoAddInterface", "DoAddDevices", "DoAddDevice", "DoResetForTests"})
        EXPECT_NE(text.find(fmt::format("{} failed: system refused", name)), std::string::npos) << name;
    EXPECT_NE(text.find("[error]"), std::string::npos);
}

TEST(ConfigListConcurrency, ResetsRacingAdditionsKeepTheListConsistent)
{
    GenTL::Producer::Testing::Watchdog watchdog("configuration exports from two threads");
    OpenLayers layers;
    auto& system = layers.open();
    DoResetEnumeration("Custom");
    std::atomic<bool> stop{false};
    std::thread resetter([&] {
        for (int i = 0; i < 200; ++i) {
            // The last round has i = 199, which is odd, so the final reset is to "GEV".
            DoResetEnumeration(i % 2 ? "GEV" : "U3V");
            DoAddInterface("r");
        }
        stop = true;
    });
    while (!stop) {
        DoAddDevices(7, "m");
        for (auto const& iface : list_interfaces()) {
            // "Custom" is possible until the other thread makes its first reset.
            ASSERT_TRUE(iface.tl_type == "GEV" || iface.tl_type == "U3V" || iface.tl_type == "Custom");
            for (auto const& device : iface.devices)
                ASSERT_EQ(device.model_name, "m");
        }
    }
    resetter.join();
    // The list ends with the resetter's interface, holding what came after the last reset.
    auto const list = list_interfaces();
    ASSERT_FALSE(list.empty());
    // Looks at the last interface because DoAddDevices may have made one of its own between the
    // final reset and the final DoAddInterface, which puts "r" second.
    EXPECT_EQ(list.back().tl_type, "GEV");
    EXPECT_FALSE(system.calls().empty());
}

} // namespace
