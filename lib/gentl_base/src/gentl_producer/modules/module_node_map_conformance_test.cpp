// Every node map the generic modules serve over the fake modules, loaded by a real GenICam
// parser through the module's port: the system (GigE Vision and not), the interface of each
// transport-layer type, the device and its data stream, each with an empty failure list.
#include "gentl_producer/testing/fake_modules.h"

#include "genicam_conformance/conformance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Testing;

// Checks the node map behind `port`. `selects_from_empty_list`: the module's selector indexes
// an empty list (see genicam_conformance::Options).
void check(IPort& port, std::string const& what, bool selects_from_empty_list = false)
{
    SCOPED_TRACE(what);
    char url[512] = {};
    size_t size = sizeof url;
    ASSERT_TRUE(port.GetURL(url, &size).ok());
    std::string const text(url);
    auto const length = std::stoul(text.substr(text.rfind(';') + 1), nullptr, 16);
    std::string xml(length, '\0');
    size = length;
    ASSERT_TRUE(port.Read(genicam_document_address, xml.data(), &size).ok());

    genicam_conformance::Options options;
    options.selects_from_empty_list = selects_from_empty_list;
    auto const report = genicam_conformance::check_node_map(
        xml, [&](uint64_t address, void* buffer, size_t* n) { return port.Read(address, buffer, n).code(); },
        [&](uint64_t address, void const* buffer, size_t* n) { return port.Write(address, buffer, n).code(); },
        options);
    EXPECT_TRUE(report.ok()) << what << " node map:\n" << report;
    EXPECT_FALSE(report.features_read.empty()) << what;
    EXPECT_EQ(report.no_entry_selected.empty(), !selects_from_empty_list) << what;
}

class ModuleNodeMapConformance : public ::testing::Test, protected FakeModules {
protected:
    void SetUp() override { ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS); }
    void TearDown() override
    {
        iface.reset();
        system.reset();
        GCCloseLib();
    }
};

// A device with a user-defined name on every list: one without is checked on its own below.
DeviceInfo named(DeviceInfo info)
{
    info.user_defined_name = "User " + info.id;
    return info;
}

TEST_F(ModuleNodeMapConformance, System)
{
    struct Case {
        char const* tl_type;
        std::vector<InterfaceInfo> interfaces;
    };
    Case const cases[] = {{"Custom", {make_interface("if0"), make_interface("if1", "U3V")}}, {"Custom", {}},
        {"GEV", {gev_interface()}}, {"GEV", {}}};
    for (auto const& c : cases) {
        tl_info = make_tl_info(c.tl_type);
        config->interfaces = c.interfaces;
        auto const tl = std::make_shared<FakeSystem>(tl_info, config);
        ASSERT_TRUE(tl->UpdateInterfaceList(nullptr, 0).ok());
        check(*tl, std::string(c.tl_type) + " system with " + std::to_string(c.interfaces.size()) + " interfaces",
            c.interfaces.empty());
    }
}

TEST_F(ModuleNodeMapConformance, Interface)
{
    struct Case {
        InterfaceInfo info;
        std::vector<DeviceInfo> devices;
    };
    Case const cases[] = {{make_interface("custom0"), {named(make_device("dev0")), named(make_device("dev1"))}},
        {make_interface("u3v0", "U3V"), {named(make_device("u3vdev", "U3V"))}},
        {gev_interface(), {named(gev_device("gevdev0", 0xC0A80010)), named(gev_device("gevdev1", 0xC0A80011))}},
        {make_interface("empty0"), {}}, {make_interface("gev1", "GEV"), {}}};
    for (auto const& c : cases) {
        config->devices[c.info.id] = c.devices;
        auto const itf = std::make_shared<FakeInterface>(system, c.info, config);
        ASSERT_TRUE(itf->UpdateDeviceList(nullptr, 0).ok());
        check(*itf, c.info.tl_type + " interface " + c.info.id, c.devices.empty());
    }
}

TEST_F(ModuleNodeMapConformance, DeviceAndDataStream)
{
    for (auto const& info : {make_device("dev0"), make_device("u3vdev", "U3V"), gev_device("gevdev0", 0xC0A80010)}) {
        auto const device = std::make_shared<FakeDevice>(iface, info, DEVICE_ACCESS_EXCLUSIVE, config);
        check(*device, info.tl_type + " device " + info.id);

        void* handle = nullptr;
        ASSERT_TRUE(device->OpenDataStream((info.id + "/Stream0").c_str(), &handle).ok());
        std::shared_ptr<IDataStream> stream;
        ASSERT_TRUE(get_HandleMap().find_object(handle, stream));
        auto* port = dynamic_cast<IPort*>(stream.get());
        ASSERT_NE(port, nullptr);
        check(*port, "data stream of " + info.id);
    }
}

// With a selected device that has no user-defined name, DeviceUserID and its register are both
// unavailable, so no reader tries the register (whose read fails for such a device).
TEST_F(ModuleNodeMapConformance, InterfaceSelectingADeviceWithoutUserName)
{
    config->devices["if0"] = {make_device("dev0")};
    ASSERT_TRUE(iface->UpdateDeviceList(nullptr, 0).ok());
    check(*iface, "interface if0 with a device without user-defined name");
}

} // namespace
