// Threads meeting on one registry entry: a consumer changing the source path, writing bound
// feature registers and saving and loading user sets, while another thread stores the
// interface's configuration and a frame path reads the numeric fields.
#include "virtual_camera/registered_interface.h"
#include "virtual_camera/registry_test_support.h"

#include "gentl_producer/genapi/register_map_entry.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <unistd.h>

namespace {

using namespace VirtualCamera;
namespace fs = std::filesystem;

TEST(RegistryConcurrency, StoreRacingSourcePathFeatureWritesAndUserSets)
{
    GenTL::Producer::Testing::Watchdog watchdog("store racing the consumer and the frame path");
    auto iface = Testing::make_interface("Custom");
    iface->add_device({}, false);
    auto const device = iface->devices().front();

    // The register a Width feature binds.
    GenTL::Producer::Util::ValueRef<int> width_register(device->props.Width, {});
    std::string const path =
        (fs::temp_directory_path() / fmt::format("virtcam-race-{}.json", ::getpid())).native();

    std::atomic<bool> done{false};
    std::thread consumer([&] {
        for (int i = 0; !done; ++i) {
            device->set_source_path(i % 2 ? "/a/rather/long/path/to/a/directory/of/images" : "");
            int const width = 64 + i % 512;
            std::size_t length = sizeof width;
            ASSERT_TRUE(width_register.write_mem(0, &width, length).ok());
            store_relaxed(device->props.Gain, i * 0.5);
            device->save_user_set(1 + i % 2);
            device->load_user_set(static_cast<std::size_t>(i % 3));
            store_relaxed(device->storage.UserSetDefault, i % 3);
        }
    });
    std::thread frame_path([&] {
        int64_t sum = 0;
        while (!done)
            sum += load_relaxed(device->props.Width) + load_relaxed(device->props.Height);
        EXPECT_GT(sum, 0);
    });

    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(iface->store_json(path).ok());
        device->reset = true;
        iface->cleanup_device_list(); // re-creation copies the storage whole
        ASSERT_EQ(iface->devices().size(), 1u);
        auto const copy = device->properties();
        EXPECT_TRUE(copy.GeneratorSourcePath.empty() || copy.GeneratorSourcePath.front() == '/');
        iface->add_device_list({device}); // keep the raced entry in the list
    }
    done = true;
    consumer.join();
    frame_path.join();

    auto loaded = Testing::make_interface("Custom");
    EXPECT_TRUE(loaded->load_from_file(path).ok());
    fs::remove(path);
}

} // namespace
