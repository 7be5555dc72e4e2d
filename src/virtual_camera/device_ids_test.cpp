// Exact device ids: the counter is process-wide, so this program registers its devices first.
#include "virtual_camera/registered_interface.h"
#include "virtual_camera/registry_test_support.h"

#include <gtest/gtest.h>


namespace {

using namespace VirtualCamera;

TEST(DeviceIds, FirstDevicesOfTheProcess)
{
    auto iface = Testing::make_interface("Custom");
    iface->add_device({}, false);
    iface->add_device({.serial_number = "given"}, false);
    // A file's empty serial number takes the next value; its id is the file's own.
    ASSERT_TRUE(iface->load_from_text(R"({"Devices": [{"Device": {"Id": "QRXVirtualDevice/0"}}]})").ok());
    iface->add_device({}, false);

    auto const devices = iface->devices();
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0]->info.id, "QRXVirtualDevice/0");
    EXPECT_EQ(devices[0]->info.serial_number, "ser_0");
    EXPECT_EQ(devices[1]->info.id, "QRXVirtualDevice/1");
    EXPECT_EQ(devices[1]->info.serial_number, "given");
    EXPECT_EQ(devices[2]->info.id, "QRXVirtualDevice/0");
    EXPECT_EQ(devices[2]->info.serial_number, "ser_2");
    EXPECT_TRUE(devices[0]->lost); // replaced by the file's device with that id
    EXPECT_EQ(devices[3]->info.id, "QRXVirtualDevice/3");
    EXPECT_EQ(devices[3]->info.serial_number, "ser_3");
}

} // namespace
