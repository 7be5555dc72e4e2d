// Every port of every module the built module serves (system, interface, device, remote device,
// data stream), in each kind of configuration the exports make before TLOpen: each document read
// through its "local:" URL, validated against the GenApi schema and walked by a real GenICam
// parser. Each configuration runs in a process of its own (DoResetForTests is for good).

#include "virtual_camera/module_test_support.h"
#include "virtual_camera/test_features_expected_failures.h"

#include "genicam_conformance/conformance.h"
#include "genicam_gen/test_documents.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

using namespace gentl_consumer;
using namespace virtcam_module_test;

struct Configuration {
    char const* name;
    std::function<void(Exports const&)> configure;
};

class ModuleNodeMaps : public ::testing::TestWithParam<Configuration> {};

// Reads, validates and walks the port's document; `expected_failures` are the documented
// failures of the port's features, each with the code it answers.
void check_port(Library const& lib, GenTL::PORT_HANDLE port, std::string const& what,
    std::map<std::string, std::int32_t> const& expected_failures = {})
{
    SCOPED_TRACE(what);
    GenTLPort io(lib, port);
    std::string xml;
    try {
        xml = read_local_document(io, port_url(lib, port));
    } catch (Error const& e) {
        ADD_FAILURE() << "document: " << e.what() << " (" << e.code() << ")";
        return;
    }
    bool skipped = false;
    EXPECT_EQ(genicam_gen::test::schema_errors(xml, skipped), "");
    genicam_conformance::Options options;
    options.expected_failures = expected_failures;
    auto const report = genicam_conformance::check_node_map(
        xml, [&](std::uint64_t a, void* b, std::size_t* s) { return io.read(a, b, s); },
        [&](std::uint64_t a, void const* b, std::size_t* s) { return io.write(a, b, s); }, options);
    EXPECT_TRUE(report.ok()) << report;
    EXPECT_FALSE(report.features_read.empty());
    EXPECT_EQ(report.expected_failures.size(), expected_failures.size()) << report;
    std::printf("%s: %zu features read\n", what.c_str(), report.features_read.size());
}

TEST_P(ModuleNodeMaps, EveryPortValidatesAndWalks)
{
    in_own_process([] {
        auto const& config = GetParam();
        Configured m(config.configure);
        check_port(m.lib, m.tl.port(), "system");
        auto const interface_ids = m.tl.interface_ids();
        ASSERT_FALSE(interface_ids.empty());
        bool const test_mode = std::string_view(config.name) == "Test";
        for (auto const& interface_id : interface_ids) {
            Interface itf = m.tl.open_interface(interface_id);
            auto const device_ids = itf.device_ids();
            ASSERT_FALSE(device_ids.empty()) << interface_id;
            check_port(m.lib, itf.port(), "interface " + interface_id);
            for (auto const& device_id : device_ids) {
                // Every node of the device map reads, for a device without a version too: its
                // DeviceVersion reads an empty text while its version query answers -1014. A
                // test device's catalogue fails as documented (reads failing, as on a fresh
                // port).
                bool const has_version =
                    code_of([&] { device_text(itf, device_id, GenTL::DEVICE_INFO_VERSION); }) == 0;
                Device dev = itf.open_device(device_id);
                check_port(m.lib, dev.port(), "device " + device_id);
                if (!has_version) {
                    EXPECT_EQ(open_node_map(m.lib, dev.port()).get_string("DeviceVersion"), "") << device_id;
                    EXPECT_EQ(code_of([&] {
                        query_text(m.lib, [&](auto* t, void* b, auto* s) { return m.lib->DevGetInfo(dev.handle(), GenTL::DEVICE_INFO_VERSION, t, b, s); },
                            "DevGetInfo");
                    }),
                        GenTL::GC_ERR_NOT_AVAILABLE)
                        << device_id;
                }
                check_port(m.lib, dev.remote_port(), "remote device " + device_id,
                    test_mode ? VirtualCamera::test::expected_test_failures(true) : std::map<std::string, std::int32_t>{});
                for (auto const& stream_id : dev.data_stream_ids())
                    check_port(m.lib, dev.open_data_stream(stream_id).port(), "data stream " + stream_id);
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Configurations, ModuleNodeMaps,
    ::testing::Values(Configuration{"Default", [](Exports const&) {}},
        Configuration{"U3V",
            [](Exports const& e) {
                e.reset("U3V");
                e.add_devices(1, nullptr);
            }},
        Configuration{"GEV",
            [](Exports const& e) {
                e.reset("GEV");
                e.add_devices(2, nullptr);
            }},
        Configuration{"Test", [](Exports const& e) { e.reset_for_tests(); }}),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
