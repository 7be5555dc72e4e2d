// The remote node maps of the built module through a real GenICam parser and the exported
// port functions: a normal device, then (after DoResetForTests, which puts every later
// transport layer in test mode for good, hence a process of its own) a test device, walked once
// with the reads-fail switch set and once cleared. Both documents validate against the schema.

#include "virtual_camera/test_command_duration.h"
#include "virtual_camera/test_features_expected_failures.h"

#include "genicam_conformance/conformance.h"
#include "genicam_gen/test_documents.h"
#include "gentl_consumer/consumer.h"
#include "gentl_producer/testing/thread_count.h"
#include "gentl_producer/testing/watchdog.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <chrono>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using namespace gentl_consumer;
using namespace std::chrono_literals;
using GenTL::Producer::Testing::Watchdog;

// The module's DoResetForTests, or null while the module does not export it.
void (*reset_for_tests_of(Library const& lib))()
{
    void* module = dlopen(lib.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr)
        return nullptr;
    auto function = reinterpret_cast<void (*)()>(dlsym(module, "DoResetForTests"));
    dlclose(module);
    return function;
}

std::uint64_t register_address(pugi::xml_document const& document, char const* name)
{
    for (auto node : document.child("RegisterDescription").children())
        if (std::string_view(node.attribute("Name").value()) == name)
            return std::stoull(node.child_value("Address"), nullptr, 0);
    ADD_FAILURE() << "no register " << name;
    return 0;
}

class RemoteModuleConformance : public testing::Test {
protected:
    // Opens the first device of the first interface of a new transport layer and reads the
    // remote port's document.
    void open_first_device()
    {
        tl_.emplace(lib_);
        tl_->update_interface_list();
        auto const interfaces = tl_->interface_ids();
        ASSERT_FALSE(interfaces.empty());
        interface_.emplace(tl_->open_interface(interfaces.front()));
        interface_->update_device_list();
        auto const devices = interface_->device_ids();
        ASSERT_FALSE(devices.empty());
        device_.emplace(interface_->open_device(devices.front()));
        port_.emplace(lib_, device_->remote_port());
        xml_ = read_local_document(*port_, port_url(lib_, device_->remote_port()));
        ASSERT_TRUE(document_.load_string(xml_.c_str()));
        bool skipped = false;
        EXPECT_EQ(genicam_gen::test::schema_errors(xml_, skipped), "");
    }

    void close()
    {
        port_.reset();
        device_.reset();
        interface_.reset();
        tl_.reset();
    }

    genicam_conformance::Report walk(std::map<std::string, std::int32_t> expected_failures = {})
    {
        genicam_conformance::Options options;
        options.expected_failures = std::move(expected_failures);
        auto report = genicam_conformance::check_node_map(
            xml_, [&](std::uint64_t a, void* b, std::size_t* s) { return port_->read(a, b, s); },
            [&](std::uint64_t a, void const* b, std::size_t* s) { return port_->write(a, b, s); }, options);
        for (auto const& s : report.skipped)
            std::printf("%s skipped, %s\n", s.feature.c_str(), s.message.c_str());
        return report;
    }

    std::uint64_t address(char const* name) const { return register_address(document_, name); }

    Library lib_{QV9_VIRTCAM_MODULE_PATH};
    LibraryInit init_{lib_};
    std::optional<TransportLayer> tl_;
    std::optional<Interface> interface_;
    std::optional<Device> device_;
    std::optional<GenTLPort> port_;
    std::string xml_;
    pugi::xml_document document_;
};

TEST_F(RemoteModuleConformance, NormalThenTestDevice)
{
    open_first_device();
    {
        SCOPED_TRACE("normal device");
        auto const report = walk();
        EXPECT_TRUE(report.ok()) << report;
        EXPECT_FALSE(report.features_read.empty());
        EXPECT_EQ(xml_.find("TestCategory"), std::string::npos);
    }
    close();

    auto reset_for_tests = reset_for_tests_of(lib_);
    if (reset_for_tests == nullptr)
        GTEST_SKIP() << "the module does not export DoResetForTests";
    reset_for_tests();

    open_first_device();
    ASSERT_NE(xml_.find("TestCategory"), std::string::npos) << "not a test device";
    {
        SCOPED_TRACE("test device, reads failing");
        auto const report = walk(VirtualCamera::test::expected_test_failures(true));
        EXPECT_TRUE(report.ok()) << report;
    }
    // The write-back of AsyncCommandRegister started the slow command: a second one within its
    // second would be refused, so wait it out (a command that never ends hangs here, and the
    // watchdog ends the test).
    {
        Watchdog watchdog("the slow command's second");
        std::uint8_t busy = 1;
        while (busy) {
            std::size_t size = 1;
            ASSERT_EQ(port_->read(address("AsyncCommandRegister"), &busy, &size), 0);
            std::this_thread::sleep_for(20ms);
        }
    }
    std::uint8_t const cleared = 0;
    std::size_t size = 1;
    ASSERT_EQ(port_->write(address("ReadsFailRegister"), &cleared, &size), 0);
    {
        SCOPED_TRACE("test device, reads cleared");
        auto const report = walk(VirtualCamera::test::expected_test_failures(false));
        EXPECT_TRUE(report.ok()) << report;
        EXPECT_EQ(report.values.at("IntReadCanFail"), (genicam_conformance::FeatureValue{"Integer", "42"}));
    }
}

// The slow command's thread belongs to its device: GCCloseLib right after starting it returns
// without waiting the command out, and once the module is unloaded no thread of it is left (to
// wake in unmapped code). The command lasts six hours: a GCCloseLib that waited for it hangs, and
// a thread left in its wait keeps the process's thread count up; either way the watchdog ends the
// test.
TEST(SlowCommandThread, CloseLibAndUnloadRightAfterTheCommand)
{
    using GenTL::Producer::Testing::process_thread_count;
    using GenTL::Producer::Testing::settled_thread_count;
    Watchdog watchdog("GCCloseLib during a six-hour slow command, then the unloaded module's threads ending");
    ASSERT_TRUE(VirtualCamera::Testing::slow_command_duration_exported())
        << "the program does not export the command's duration: its devices would take their second";
    VirtualCamera::Testing::slow_command_duration const hours(VirtualCamera::Testing::endless_command);
    std::size_t const threads_before = process_thread_count();
    {
        Library lib(QV9_VIRTCAM_MODULE_PATH);
        auto reset_for_tests = reset_for_tests_of(lib);
        if (reset_for_tests == nullptr)
            GTEST_SKIP() << "the module does not export DoResetForTests";
        reset_for_tests();
        ASSERT_EQ(lib->GCInitLib(), GenTL::GC_ERR_SUCCESS);
        TransportLayer tl(lib);
        tl.update_interface_list();
        Interface itf = tl.open_interface(tl.interface_ids().at(0));
        itf.update_device_list();
        Device dev = itf.open_device(itf.device_ids().at(0));
        GenTLPort port(lib, dev.remote_port());
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(read_local_document(port, port_url(lib, dev.remote_port())).c_str()));
        std::uint8_t const start = 1;
        std::size_t size = 1;
        auto const address = register_address(document, "AsyncCommandRegister");
        ASSERT_EQ(port.write(address, &start, &size), 0);
        std::uint8_t busy = 0;
        ASSERT_EQ(port.read(address, &busy, &size), 0);
        ASSERT_EQ(busy, 1) << "the command is not running";
        ASSERT_EQ(lib->GCCloseLib(), GenTL::GC_ERR_SUCCESS);
    } // the handles' closes answer "not initialised"; then the module is unloaded
    EXPECT_LE(settled_thread_count(threads_before), threads_before);
}

} // namespace
