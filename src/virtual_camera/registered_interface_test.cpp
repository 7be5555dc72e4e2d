// Registration of devices, batches from a file, and the clean-up of lost and reset devices.
#include "virtual_camera/registered_interface.h"
#include "virtual_camera/registry_test_support.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

using namespace VirtualCamera;
using namespace VirtualCamera::Testing;

// The counter is shared by the whole process, so other tests may have advanced it. The first id
// supplies the base n, and later expectations are relative to it.
TEST(DeviceRegistry, IdsAndSerialNumbersComeFromOneCounter)
{
    auto iface = make_interface("Custom");
    iface->add_device({}, false);
    iface->add_device({.serial_number = "given"}, false);
    iface->add_device({}, false);
    auto const devices = iface->devices();
    ASSERT_EQ(devices.size(), 3u);
    auto const n = trailing_number(devices[0]->info.id);
    EXPECT_EQ(devices[0]->info.serial_number, fmt::format("ser_{}", n));
    EXPECT_EQ(devices[1]->info.id, fmt::format("QRXVirtualDevice/{}", n + 1));
    EXPECT_EQ(devices[1]->info.serial_number, "given");
    EXPECT_EQ(devices[2]->info.id, fmt::format("QRXVirtualDevice/{}", n + 2));
    EXPECT_EQ(devices[2]->info.serial_number, fmt::format("ser_{}", n + 2));
    // Three devices used n to n + 2, so the next number is n + 3. A separate draw for serial
    // numbers, or a skipped one for the given serial, would show up here. The call itself uses up
    // a number.
    EXPECT_EQ(take_device_number(), n + 3);
}

// Runs each interface type through add_device and checks the resulting description, covering both
// the default model name and a given one.
TEST(DeviceRegistry, DescriptionByInterfaceType)
{
    struct Row {
        char const* interface_type;
        char const* model; // given model name, may be empty
        char const* type_text;
        char const* expected_model;
        uint32_t tl_minor;
    };
    // The middle rows pin the fallback: Mixed, CL, lower-case gev and an empty type all describe
    // their devices as Custom. The last row shows that a given model name replaces only the
    // default model, not the type text.
    Row const rows[] = {
        {"U3V", "", "U3V", "Virtual U3V Camera", 0},
        {"GEV", "", "GEV", "Virtual GEV Camera", 2},
        {"Custom", "", "Custom", "Virtual Camera", 0},
        {"Mixed", "", "Custom", "Virtual Camera", 0},
        {"CL", "", "Custom", "Virtual Camera", 0},
        {"gev", "", "Custom", "Virtual Camera", 0},
        {"", "", "Custom", "Virtual Camera", 0},
        {"U3V", "Model X", "U3V", "Model X", 0},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.interface_type);
        auto iface = make_interface(row.interface_type);
        iface->add_device({.model_name = row.model, .version = "2.0", .user_defined_name = "cam"}, false);
        // devices() returns a temporary copy of the list, so the shared pointer is copied out of
        // it; a reference to its front element would dangle after this statement.
        auto const device = iface->devices().front();
        auto const& info = device->info;
        EXPECT_EQ(info.tl_type, row.type_text);
        EXPECT_EQ(info.model, row.expected_model);
        EXPECT_EQ(info.display_name, row.expected_model);
        EXPECT_EQ(info.vendor, "Quellmark");
        EXPECT_EQ(info.tl_version_major, 1u);
        EXPECT_EQ(info.tl_version_minor, row.tl_minor);
        EXPECT_EQ(info.version, "2.0");
        EXPECT_EQ(info.user_defined_name, "cam");
        EXPECT_FALSE(info.manufacturer_info || info.family_name);
        // Written as the number behind DEVICE_ACCESS_STATUS_READWRITE, so the value a consumer
        // receives is pinned as well.
        EXPECT_EQ(info.access_status, 1);
        EXPECT_EQ(device->user_defined_name, ""); // the copy stays empty when registered this way
        EXPECT_FALSE(device->test_features);
        if (info.tl_type != "GEV") {
            // The bitwise OR is zero only when all four fields are zero.
            EXPECT_EQ(info.gev_ip_address | info.gev_subnet_mask | info.gev_gateway | info.gev_mac_address, 0u);
        }
    }
}

// add_device passes address index 0 each time, so the second device must get exactly the same
// addresses as the first.
TEST(DeviceRegistry, GevDevicesShareTheInterfaceAddressesAndOneMac)
{
    auto iface = make_interface("GEV", 3);
    iface->add_device({}, false);
    iface->add_device({}, false);
    for (auto const& device : iface->devices()) {
        EXPECT_EQ(device->info.gev_ip_address, ip(10, 0, 3, 2));
        EXPECT_EQ(device->info.gev_subnet_mask, ip(255, 255, 255, 0));
        EXPECT_EQ(device->info.gev_gateway, ip(10, 0, 3, 1));
        EXPECT_EQ(device->info.gev_mac_address, 0x025156'ABC000u);
    }
    // The prefix is locally administered and unicast.
    EXPECT_EQ(mac_vendor_prefix >> 16 & 0x03, 0x02u);
}

// The test flag has two effects, and both are applied before the entry joins the list.
TEST(DeviceRegistry, TestDevicesHaveTestFeaturesAndNoDeviceEffects)
{
    auto iface = make_interface("Custom");
    iface->add_device({}, true);
    auto const device = iface->devices().front();
    EXPECT_TRUE(device->test_features);
    EXPECT_FALSE(device->props.GeneratorTransformEnable);
}

// Builds an entry without add_device, so the test chooses the id, no device number is used, and
// the separate user-defined name keeps its copy "udn".
std::shared_ptr<registered_device> entry(std::string id)
{
    GenTL::Producer::DeviceInfo info;
    info.id = std::move(id);
    info.user_defined_name = "udn";
    return registered_device::create(info);
}

TEST(DeviceRegistry, LoadedBatchReplacesDevicesWithTheSameId)
{
    auto iface = make_interface("Custom");
    auto a = entry("a"), b = entry("b");
    iface->add_device_list({a, b});
    // An empty batch must leave the list and the flags alone; the comparison below would show any
    // change.
    iface->add_device_list({});
    auto b2 = entry("b"), b3 = entry("b"), c = entry("c");
    iface->add_device_list({b2, b3, c});
    // Lists compare by shared pointer, so this checks the identity and order of the entries, not
    // just their ids. The old b is still present because only its flag has changed.
    EXPECT_EQ(iface->devices(), (registered_interface::device_list{a, b, b2, b3, c}));
    EXPECT_FALSE(a->lost);
    EXPECT_TRUE(b->lost);
    EXPECT_FALSE(b2->lost || b3->lost || c->lost);

    iface->cleanup_device_list();
    // Only the flagged b goes. Both b2 and b3 stay although they share an id, since clean-up looks
    // at flags and not at duplicates.
    EXPECT_EQ(iface->devices(), (registered_interface::device_list{a, b2, b3, c}));
}

TEST(DeviceRegistry, MarkDeviceLostFlagsEveryEntryWithTheId)
{
    auto iface = make_interface("Custom");
    auto a = entry("a"), a2 = entry("a"), b = entry("b");
    iface->add_device_list({a, a2, b});
    {
        // Held for both calls below. The list is read through the overload that takes the lock,
        // because the copying devices() would lock the same mutex again.
        std::scoped_lock lock(iface->mutex());
        iface->mark_device_lost(lock, "a");
        EXPECT_EQ(iface->devices(lock).size(), 3u);
    }
    EXPECT_TRUE(a->lost && a2->lost);
    EXPECT_FALSE(b->lost);
}

// Covers every flag combination in one pass: lost, reset, neither, both, and a second reset entry
// to show that replacements keep their relative order.
TEST(DeviceRegistry, CleanupDropsLostAndRecreatesResetDevicesAtTheEnd)
{
    auto iface = make_interface("Custom");
    auto lost = entry("lost"), reset = entry("reset"), normal = entry("normal"), both = entry("both"),
         reset2 = entry("reset2");
    lost->lost = true;
    reset->reset = true;
    both->lost = true;
    both->reset = true;
    reset2->reset = true;
    reset->test_features = true;
    reset->props.Width = 11;
    // The live Width is 11 and stored set 1 has 640 with default index 1, so the replacement's
    // Width tells which source its live values came from.
    reset->storage.stored_sets[1].Width = 640;
    reset->storage.has_user_sets = true;
    reset->storage.UserSetDefault = 1;
    reset->runtime.settings_generation = 9;
    // The ids all differ and the list is empty, so adding the batch marks nothing lost beyond the
    // flags set above.
    iface->add_device_list({lost, reset, normal, both, reset2});

    iface->cleanup_device_list();
    auto const devices = iface->devices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0], normal);
    auto const& fresh = devices[1];
    // A replacement is a new object; the old entry lives on here through the test's own pointer,
    // which allows the comparison of descriptions below.
    EXPECT_NE(fresh, reset);
    EXPECT_EQ(fresh->info, reset->info);
    EXPECT_EQ(fresh->user_defined_name, "udn");
    // test_features was set on the old entry but is not part of the description or storage, so the
    // replacement falls back to false.
    EXPECT_FALSE(fresh->test_features || fresh->lost || fresh->reset);
    // Runtime state is not copied either: the old entry's 9 gives way to the initial value 1.
    EXPECT_EQ(fresh->runtime.settings_generation, 1);
    EXPECT_EQ(fresh->props.Width, 640);
    EXPECT_EQ(fresh->storage.UserSetDefault, 1);
    EXPECT_TRUE(fresh->storage.has_user_sets);
    EXPECT_EQ(devices[2]->info.id, "reset2");

    iface->cleanup_device_list(); // nothing flagged any more
    // Equal pointers show that the second pass re-created nothing and kept the order.
    EXPECT_EQ(iface->devices(), devices);
}

} // namespace
