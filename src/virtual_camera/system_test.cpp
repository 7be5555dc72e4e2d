// The virtual transport layer in process: interface descriptions, the three operations of the
// configuration exports and their events, and those operations racing the consumer's updates.
#include "virtual_camera/interface.h"
#include "virtual_camera/system.h"

#include "gentl_producer/handle_map.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using VirtualCamera::make_interface_info;

// The 24-bit netmask, expected both as the default mask and in the subnet entry. It fits the step
// of 256 between networks: each value of e gets an address block of its own.
constexpr uint32_t mask = 0xFFFFFF00;

// Each row is one call of make_interface_info with the expected result. An empty id or name asks
// for a generated one built from type and index; a given one is taken as it is, and the two are
// independent, as the row "Left" shows.
TEST(InterfaceDescription, IdsNamesTypesAndNetworks)
{
    struct Case {
        char const* id;
        char const* name;
        char const* tl_type;
        // Index and counter are separate inputs: the index ends up in the generated id and name,
        // the counter chooses the GEV network. Rows with index 2 and counter 254 or 7 would catch
        // the two being mixed up.
        std::size_t index;
        uint32_t counter;
        bool test_mode;
        char const* expected_id;
        char const* expected_name;
        char const* expected_type;
        int network; // -1: not GEV
    };
    for (auto const& c : {
             // The GEV rows fix the wrap of the network number: counter 254 gives 254, 255 gives 0
             // and 256 gives 1. Test mode gives network 0 whatever the counter, here 7. The type
             // is matched with its case, so "gev" keeps its spelling in the id but is reported as
             // Unknown.
             Case{"", "", "Custom", 0, 0, false, "QRXVirt/Custom0", "QRX Virtual Custom Interface #0", "Custom", -1},
             Case{"", "", "GEV", 1, 1, false, "QRXVirt/GEV1", "QRX Virtual GEV Interface #1", "GEV", 1},
             Case{"", "", "GEV", 2, 254, false, "QRXVirt/GEV2", "QRX Virtual GEV Interface #2", "GEV", 254},
             Case{"", "", "GEV", 3, 255, false, "QRXVirt/GEV3", "QRX Virtual GEV Interface #3", "GEV", 0},
             Case{"", "", "GEV", 4, 256, false, "QRXVirt/GEV4", "QRX Virtual GEV Interface #4", "GEV", 1},
             Case{"", "", "GEV", 2, 7, true, "QRXVirt/GEV2", "QRX Virtual GEV Interface #2", "GEV", 0},
             Case{"", "", "gev", 0, 0, false, "QRXVirt/gev0", "QRX Virtual gev Interface #0", "Unknown", -1},
             Case{"", "", "Foo", 2, 9, false, "QRXVirt/Foo2", "QRX Virtual Foo Interface #2", "Unknown", -1},
             Case{"", "", "", 0, 0, false, "QRXVirt/0", "QRX Virtual  Interface #0", "Unknown", -1},
             Case{"", "", "Mixed", 1, 1, false, "QRXVirt/Mixed1", "QRX Virtual Mixed Interface #1", "Mixed", -1},
             Case{"", "Left", "U3V", 0, 0, false, "QRXVirt/U3V0", "Left", "U3V", -1},
             Case{"mine", "Mine", "PCI", 5, 5, false, "mine", "Mine", "PCI", -1},
         }) {
        SCOPED_TRACE(c.expected_id);
        auto const info = make_interface_info(c.id, c.name, c.tl_type, c.index, c.counter, c.test_mode);
        EXPECT_EQ(info.id, c.expected_id);
        EXPECT_EQ(info.display_name, c.expected_name);
        EXPECT_EQ(info.tl_type, c.expected_type);
        // An interface of another type must leave the GEV part as default-constructed, so nothing
        // of a network may leak into it.
        if (c.network < 0) {
            EXPECT_EQ(info.gev, GEVInterfaceInfo{});
            continue;
        }
        auto const e = static_cast<uint32_t>(c.network);
        auto const& gev = info.gev;
        EXPECT_EQ(gev.mac_address, 0x025156A00000u + e);
        // For e = 254 this is 0x0A000002 + 0xFE00 = 0x0A00FE02. The gateway of the same network
        // ends in 01 instead of 02.
        EXPECT_EQ(gev.default_ip_address, 0x0A000002u + e * 256);
        EXPECT_EQ(gev.default_subnet_mask, mask);
        EXPECT_EQ(gev.default_gateway, 0u);
        EXPECT_EQ(gev.subnets, (std::vector<GEVSubnet>{{0x0A000002u + e * 256, mask}}));
        EXPECT_EQ(gev.gateways, std::vector<uint32_t>{0x0A000001u + e * 256});
    }
}

class VirtualSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv(VirtualCamera::init_file_variable);
        // The library is initialised before the system is made. If this assertion fails, SetUp
        // returns early and `system` stays null, which TearDown allows for.
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        system = std::make_shared<VirtualCamera::System>();
    }
    void TearDown() override
    {
        if (system)
            (void)system->Close();
        // The fixture lets go of its system before the library is closed, the reverse of the order
        // in SetUp.
        system.reset();
        GCCloseLib();
    }

    std::vector<std::string> interface_ids()
    {
        // The list is refreshed first, so the ids include what was added or cleared since the last
        // call. The tests also call this just for that refresh.
        EXPECT_TRUE(system->UpdateInterfaceList(nullptr, 0).ok());
        uint32_t count = 0;
        EXPECT_TRUE(system->GetNumInterfaces(&count).ok());
        std::vector<std::string> ids;
        for (uint32_t i = 0; i < count; ++i) {
            char id[128] = "";
            // The call takes the size by pointer, so the full capacity is set again for each id.
            size_t size = sizeof id;
            EXPECT_TRUE(system->GetInterfaceID(i, id, &size).ok());
            ids.emplace_back(id);
        }
        return ids;
    }
    std::shared_ptr<VirtualCamera::Interface> open(std::string const& id)
    {
        void* handle = nullptr;
        auto const result = system->OpenInterface(id.c_str(), &handle);
        EXPECT_TRUE(result.ok()) << result.text();
        std::shared_ptr<IInterface> itf;
        EXPECT_TRUE(get_HandleMap().find_object(handle, itf));
        // The handle is resolved through the handle map and cast to the concrete class, which
        // gives the tests description(). A failed expectation does not stop the helper, and a
        // failed cast returns null.
        return std::dynamic_pointer_cast<VirtualCamera::Interface>(itf);
    }
    // Works for the system and for an interface, as both offer RegisterEvent. The tests register
    // before the operation they watch, so that its event has somewhere to go.
    template <class Source>
    std::shared_ptr<IEvent> module_event(Source& source)
    {
        void* handle = nullptr;
        EXPECT_TRUE(source.RegisterEvent(EVENT_MODULE, &handle).ok());
        std::shared_ptr<IEvent> event;
        EXPECT_TRUE(get_HandleMap().find_object(handle, event));
        return event;
    }
    // The ids of the module events waiting on `event`.
    static std::vector<uint64_t> events(IEvent& event)
    {
        std::vector<uint64_t> ids;
        std::array<std::byte, 648> record{};
        size_t size = record.size();
        // A timeout of 0 makes this a drain: it takes what is queued and ends at the first call
        // that fails. The events are consumed, so a second call sees only later ones.
        while (event.GetData(record.data(), &size, 0).ok()) {
            uint64_t id = 0;
            std::memcpy(&id, record.data(), sizeof id);
            ids.push_back(id);
            size = record.size();
        }
        return ids;
    }

    std::shared_ptr<VirtualCamera::System> system;
};

// The counter numbers every interface, also one given its id and name; ids count the interfaces
// registered before.
TEST_F(VirtualSystem, CounterAdvancesForEveryInterface)
{
    ASSERT_EQ(interface_ids(), std::vector<std::string>{"QRXVirt/Custom0"}) << "the built-in list";
    auto event = module_event(*system);
    system->dll_api_add_interface("mine", "Mine", "Custom", false);
    system->dll_api_add_interface("", "", "GEV", false);
    system->dll_api_add_interface("", "", "GEV", true); // only when empty: nothing, no event
    EXPECT_EQ(events(*event), (std::vector<uint64_t>{0x4001, 0x4001}));
    // "mine" counts as the second interface, so the generated id after it ends in 2 although it is
    // the first GEV one.
    ASSERT_EQ(interface_ids(), (std::vector<std::string>{"QRXVirt/Custom0", "mine", "QRXVirt/GEV2"}));
    auto gev = open("QRXVirt/GEV2");
    EXPECT_EQ(gev->description().gev.default_ip_address, 0x0A000202u) << "network 2: the third interface";
}

// A device goes to the last interface, with an event on it when it is open; after a clear the
// cleared ids cannot be opened and a device has nowhere to go.
TEST_F(VirtualSystem, AddDeviceAndClear)
{
    system->dll_api_add_interface("", "", "U3V", false);
    // Only the refresh is wanted here: OpenInterface looks the id up in the running list.
    interface_ids();
    auto u3v = open("QRXVirt/U3V1");
    auto event = module_event(*u3v);
    // Brings the device list up to date first, so the change reported below comes from the added
    // device alone.
    ASSERT_TRUE(u3v->UpdateDeviceList(nullptr, 0).ok());
    system->dll_api_add_device({"Model X", "", "", ""});
    EXPECT_EQ(events(*event), std::vector<uint64_t>{0x3001});
    bool changed = false;
    ASSERT_TRUE(u3v->UpdateDeviceList(&changed, 0).ok());
    EXPECT_TRUE(changed);
    uint32_t count = 0;
    ASSERT_TRUE(u3v->GetNumDevices(&count).ok());
    EXPECT_EQ(count, 1u);

    auto system_event = module_event(*system);
    // The argument does not select what is cleared: neither interface is GEV, yet both go, with a
    // single event for the whole clear.
    system->dll_api_clear("GEV");
    EXPECT_EQ(events(*system_event), std::vector<uint64_t>{0x4001});
    void* handle = nullptr;
    auto const cleared = system->OpenInterface("QRXVirt/Custom0", &handle);
    EXPECT_EQ(cleared.code(), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(cleared.text(), "Failed to find interface 'QRXVirt/Custom0' in running list.");
    system->dll_api_add_device({});
    EXPECT_TRUE(interface_ids().empty());
    // The same flag that added nothing to a filled list takes effect on the empty one, and the
    // index in the id starts again at 0.
    system->dll_api_add_interface("", "", "GEV", true);
    EXPECT_EQ(interface_ids(), std::vector<std::string>{"QRXVirt/GEV0"});
}

// The configuration operations racing the consumer's list updates and openings.
TEST_F(VirtualSystem, OperationsRaceListUpdates)
{
    Testing::Watchdog watchdog("system operations racing list updates");
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        while (!stop) {
            // The expectations in interface_ids also hold during the race: the count and the ids
            // read after an update must agree even when a clear falls between them.
            for (auto const& id : interface_ids()) {
                void* handle = nullptr;
                // An id may be cleared between listing and opening, so a failure here is a normal
                // outcome and the loop goes on.
                if (system->OpenInterface(id.c_str(), &handle).failed())
                    continue;
                std::shared_ptr<IInterface> itf;
                if (!get_HandleMap().find_object(handle, itf))
                    continue;
                (void)itf->UpdateDeviceList(nullptr, 0);
                (void)system->close_interface(*itf);
            }
        }
    });
    // Rounds 49, 99 and so on clear the list. The next round, such as 50, is a multiple of 5 and
    // asks to add only when empty, so the race also covers refilling an emptied list.
    for (int i = 0; i < 300; ++i) {
        system->dll_api_add_interface("", "", i % 3 ? "GEV" : "Custom", i % 5 == 0);
        system->dll_api_add_device({});
        if (i % 50 == 49)
            system->dll_api_clear("Custom");
    }
    // Must come before the join, which would otherwise wait for a consumer that never leaves its
    // loop.
    stop = true;
    consumer.join();
}

} // namespace
