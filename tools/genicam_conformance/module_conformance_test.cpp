// Every node map the built module serves, loaded by a real GenICam parser through the
// exported port functions: the transport layer, then each interface, each device with its
// remote port, and each data stream, as far as the module offers them.
#include "genicam_conformance/conformance.h"

#include "gentl_consumer/consumer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace gentl_consumer;

class ModuleConformance : public testing::Test {
protected:
    // Reads the port's document through its first URL and checks it. `selects_from_empty_list`:
    // the module's selector (interface or device) indexes an empty list, so the selected
    // entry's -1017 answers are listed but not held against the node map (see Options).
    void check_port(GenTL::PORT_HANDLE port, std::string const& what, bool selects_from_empty_list = false)
    {
        SCOPED_TRACE(what);
        checked_.push_back(what);
        GenTLPort io(lib_, port);
        std::string xml;
        try {
            xml = read_local_document(io, port_url(lib_, port));
        } catch (Error const& e) {
            ADD_FAILURE() << "document of " << what << ": " << e.what() << " (" << e.code() << ")";
            return;
        }
        genicam_conformance::Options options;
        options.selects_from_empty_list = selects_from_empty_list;
        auto const report = genicam_conformance::check_node_map(
            xml, [&](std::uint64_t a, void* b, std::size_t* s) { return io.read(a, b, s); },
            [&](std::uint64_t a, void const* b, std::size_t* s) { return io.write(a, b, s); }, options);
        for (auto const& f : report.no_entry_selected)
            std::printf("%s: %s (no entry selected)\n", what.c_str(), f.feature.c_str());
        for (auto const& skipped : report.skipped)
            std::printf("%s: %s skipped, %s\n", what.c_str(), skipped.feature.c_str(), skipped.message.c_str());
        EXPECT_TRUE(report.ok()) << what << " node map:\n" << report;
        EXPECT_FALSE(report.features_read.empty()) << what << " node map has no readable feature";
        if (!report.ok() || report.features_read.empty())
            save_document(what, xml);
    }

    // Keeps a failing document for inspection.
    static void save_document(std::string name, std::string const& xml)
    {
        std::replace(name.begin(), name.end(), ' ', '_');
        auto const path = std::filesystem::path(testing::TempDir()) / ("conformance_" + name + ".xml");
        std::ofstream(path) << xml;
        std::printf("document saved as %s\n", path.c_str());
    }

    Library lib_{QV9_VIRTCAM_MODULE_PATH};
    LibraryInit init_{lib_};
    std::vector<std::string> checked_;
};

TEST_F(ModuleConformance, EveryPortServesANodeMapARealParserReads)
{
    TransportLayer tl(lib_);
    tl.update_interface_list();
    auto const interface_ids = tl.interface_ids();
    check_port(tl.port(), "system", interface_ids.empty());

    for (auto const& interface_id : interface_ids) {
        Interface itf = tl.open_interface(interface_id);
        itf.update_device_list();
        auto const device_ids = itf.device_ids();
        check_port(itf.port(), "interface " + interface_id, device_ids.empty());
        for (auto const& device_id : device_ids) {
            Device dev = itf.open_device(device_id);
            check_port(dev.port(), "device " + device_id);
            check_port(dev.remote_port(), "remote device " + device_id);
            for (auto const& stream_id : dev.data_stream_ids()) {
                DataStream stream = dev.open_data_stream(stream_id);
                check_port(stream.port(), "data stream " + stream_id + " of " + device_id);
            }
        }
    }
    std::string list;
    for (auto const& port : checked_)
        list += "\n  " + port;
    std::printf("ports checked:%s\n", list.c_str());
}

} // namespace
