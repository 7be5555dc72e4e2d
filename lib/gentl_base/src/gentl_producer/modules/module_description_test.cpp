// Description records: equality field by field (absent versus present-empty optionals) and the
// interface and device info answers.
#include "gentl_producer/modules/module_description.h"

#include "gentl_producer/module_interfaces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

// Baseline for the equality and answer tests. What it leaves out matters too: manufacturer_info
// and family_name stay absent and the minor version and gev fields stay 0, so that the rows below
// can change them. The user-defined name is present so that a row can remove it.
DeviceInfo full_device()
{
    DeviceInfo info;
    info.id = "QRXVirtualDevice/1";
    info.model = "model";
    info.vendor = "vendor";
    info.tl_type = "Custom";
    info.tl_version_major = 1;
    info.display_name = "display";
    info.serial_number = "ser_1";
    info.version = "1.0";
    info.user_defined_name = "user";
    info.access_status = DEVICE_ACCESS_STATUS_READWRITE;
    return info;
}

// Each row changes one field of a copy and expects it to differ from the baseline, so a field
// dropped from the comparison fails under its own name.
TEST(DeviceInfoEquality, EveryFieldCounts)
{
    using Change = std::function<void(DeviceInfo&)>;
    struct Row {
        char const* field;
        Change change;
    };
    // Each new value must differ from full_device(). Some rows test finer points: the appended
    // '\0' counts because std::string compares its full length, and an optional holding "" differs
    // from an absent one.
    Row const rows[] = {
        {"id", [](DeviceInfo& d) { d.id += "x"; }},
        {"model", [](DeviceInfo& d) { d.model.clear(); }},
        {"vendor", [](DeviceInfo& d) { d.vendor = "Vendor"; }},
        {"tl_type", [](DeviceInfo& d) { d.tl_type = "GEV"; }},
        {"tl_version_major", [](DeviceInfo& d) { d.tl_version_major = 2; }},
        {"tl_version_minor", [](DeviceInfo& d) { d.tl_version_minor = 1; }},
        {"display_name", [](DeviceInfo& d) { d.display_name += '\0'; }},
        {"serial_number", [](DeviceInfo& d) { d.serial_number.clear(); }},
        {"version", [](DeviceInfo& d) { d.version = "1.1"; }},
        {"user_defined_name absent", [](DeviceInfo& d) { d.user_defined_name.reset(); }},
        {"manufacturer_info present empty", [](DeviceInfo& d) { d.manufacturer_info = ""; }},
        {"family_name present empty", [](DeviceInfo& d) { d.family_name = ""; }},
        {"access_status", [](DeviceInfo& d) { d.access_status = DEVICE_ACCESS_STATUS_BUSY; }},
        {"gev_ip_address", [](DeviceInfo& d) { d.gev_ip_address = 1; }},
        {"gev_subnet_mask", [](DeviceInfo& d) { d.gev_subnet_mask = 1; }},
        {"gev_gateway", [](DeviceInfo& d) { d.gev_gateway = 1; }},
        {"gev_mac_address", [](DeviceInfo& d) { d.gev_mac_address = 1; }},
        {"uvc", [](DeviceInfo& d) { d.uvc.device_path += 'p'; }},
        {"reserved_3", [](DeviceInfo& d) { d.reserved_3 = 1; }},
    };
    auto const base = full_device();
    // Two separately built records must be equal; otherwise the inequalities below would prove
    // nothing.
    EXPECT_EQ(base, full_device());
    for (auto const& row : rows) {
        // A fresh copy for each row keeps earlier changes from adding up and hiding a field that
        // is not compared.
        auto changed = base;
        row.change(changed);
        EXPECT_NE(changed, base) << row.field;
    }
}

TEST(InterfaceInfoEquality, TextsThenTheGigEVisionPart)
{
    // The braces fill the fields by position, so reordering the members of GEVInterfaceInfo
    // changes what these numbers mean: MAC address, default address, mask and gateway, then the
    // gateway and subnet lists.
    InterfaceInfo const base{"QRXVirt/GEV0", "QRX Virtual GEV Interface #0", "GEV",
        GEVInterfaceInfo{0x0011223344, 0x0A000001, 0xFFFFFF00, 0x0A0000FE, {0x0A0000FE}, {{0x0A000001, 0xFFFFFF00}}}};
    EXPECT_EQ(base, base);
    auto other_subnet = base;
    other_subnet.gev.subnets[0].subnet_mask = 0xFFFF0000;
    EXPECT_NE(other_subnet, base);
    auto more_gateways = base;
    // The added gateway is 0, so the difference must come from the length of the list as well as
    // its values.
    more_gateways.gev.gateways.push_back(0);
    EXPECT_NE(more_gateways, base);
    auto other_name = base;
    other_name.display_name.pop_back();
    EXPECT_NE(other_name, base);
}

// Flattened result of one info query, so that successes and failures can be compared with a table
// row. The part that does not apply stays empty or 0.
struct Answer {
    GC_ERROR code;
    INFO_DATATYPE type;
    std::string text; // strings and error texts
    uint64_t number;  // numbers
};

// Calls fn with a local buffer of 128 bytes, which the expected texts have to fit into with their
// terminator, and turns what it wrote into an Answer.
template <class Cmd, class Fn>
Answer ask(Fn&& fn, Cmd cmd)
{
    INFO_DATATYPE type{};
    char buffer[128]{};
    size_t size = sizeof buffer;
    Error result = fn(cmd, &type, buffer, &size);
    // An error without a text of its own is recorded as "", which lets the tables tell a bare code
    // from one with a specific message.
    if (result.failed())
        return {result.code(), type, std::string(result.has_own_text() ? result.text() : ""), 0};
    // Starts at 0 because an INT32 answer fills only 4 of the 8 bytes; on a little-endian machine
    // the status 1 then reads as 1. There is no sign extension: -1 would read as 4294967295.
    uint64_t number = 0;
    if (type != INFO_DATATYPE_STRING)
        std::memcpy(&number, buffer, std::min(size, sizeof number));
    return {GC_ERR_SUCCESS, type, type == INFO_DATATYPE_STRING ? std::string(buffer) : "", number};
}

TEST(DeviceInfoAnswers, Table)
{
    auto device = full_device();
    // Captures device by reference, so the fields cleared further down are seen by later calls of
    // the same lambda.
    auto answer = [&](DEVICE_INFO_CMD cmd) {
        return ask([&](auto c, auto* t, void* b, size_t* s) { return return_device_info(device, c, t, b, s); }, cmd);
    };
    struct Row {
        DEVICE_INFO_CMD cmd;
        GC_ERROR code;
        INFO_DATATYPE type;
        std::string text;
        uint64_t number;
    };
    Row const rows[] = {
        {DEVICE_INFO_ID, GC_ERR_SUCCESS, INFO_DATATYPE_STRING, "QRXVirtualDevice/1", 0},
        {DEVICE_INFO_VENDOR, GC_ERR_SUCCESS, INFO_DATATYPE_STRING, "vendor", 0},
        {DEVICE_INFO_MODEL, GC_ERR_SUCCESS, INFO_DATATYPE_STRING, "model", 0},
        {DEVICE_INFO_TLTYPE, GC_ERR_SUCCESS, INFO_DATATYPE_STRING, "Custom", 0},
        {DEVICE_INFO_DISPLAYNAME, GC_ERR_SUCCESS, INFO_DATATYPE_STRING, "display", 0},
        {DEVICE_INFO_ACCESS_STATUS, GC_ERR_SUCCESS, INFO_DATATYPE_INT32, "", 1},
        {DEVICE_INFO_USER_DEFINED_NAME, GC_ERR_SUCCESS, INFO_DATATYPE_STRING, "user", 0},
        {DEVICE_INFO_SERIAL_NUMBER, GC_ERR_SUCCESS, INFO_DATATYPE_STRING, "ser_1", 0},
        {DEVICE_INFO_VERSION, GC_ERR_SUCCESS, INFO_DATATYPE_STRING, "1.0", 0},
        {DEVICE_INFO_TIMESTAMP_FREQUENCY, GC_ERR_SUCCESS, INFO_DATATYPE_UINT64, "", 1000000000},
    };
    for (auto const& row : rows) {
        auto got = answer(row.cmd);
        EXPECT_EQ(got.code, row.code) << row.cmd;
        EXPECT_EQ(got.type, row.type) << row.cmd;
        EXPECT_EQ(got.text, row.text) << row.cmd;
        EXPECT_EQ(got.number, row.number) << row.cmd;
    }

    device.user_defined_name.reset();
    device.serial_number.clear();
    device.version.clear();
    struct Missing {
        DEVICE_INFO_CMD cmd;
        GC_ERROR code;
        char const* text;
    };
    // The empty texts stand for errors without their own message. DEVICE_INFO_CUSTOM_ID has no
    // case in return_device_info and reaches its default branch.
    for (auto [cmd, code, text] : {Missing{DEVICE_INFO_USER_DEFINED_NAME, GC_ERR_NOT_IMPLEMENTED, ""},
             Missing{DEVICE_INFO_SERIAL_NUMBER, GC_ERR_NOT_AVAILABLE, "Device without serial number"},
             Missing{DEVICE_INFO_VERSION, GC_ERR_NOT_AVAILABLE, "Device without version"},
             Missing{DEVICE_INFO_CUSTOM_ID, GC_ERR_NOT_IMPLEMENTED, ""}}) {
        auto got = answer(cmd);
        EXPECT_EQ(got.code, code) << cmd;
        EXPECT_EQ(got.text, text) << cmd;
    }
    // A present but empty user-defined name is answered.
    device.user_defined_name = "";
    EXPECT_EQ(answer(DEVICE_INFO_USER_DEFINED_NAME).code, GC_ERR_SUCCESS);
}

TEST(InterfaceInfoAnswers, Table)
{
    // The empty braces leave the GigE Vision part at its defaults; none of the three answers uses
    // it.
    InterfaceInfo const iface{"QRXVirt/Custom0", "QRX Virtual Custom Interface #0", "Custom", {}};
    auto answer = [&](INTERFACE_INFO_CMD cmd) {
        return ask([&](auto c, auto* t, void* b, size_t* s) { return return_interface_info(iface, c, t, b, s); }, cmd);
    };
    EXPECT_EQ(answer(INTERFACE_INFO_ID).text, "QRXVirt/Custom0");
    EXPECT_EQ(answer(INTERFACE_INFO_DISPLAYNAME).text, "QRX Virtual Custom Interface #0");
    EXPECT_EQ(answer(INTERFACE_INFO_TLTYPE).text, "Custom");
    // Not one of the three handled commands, so it falls to the default branch: code only, no
    // text.
    auto unknown = answer(INTERFACE_INFO_CUSTOM_ID);
    EXPECT_EQ(unknown.code, GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(unknown.text, "");
}

} // namespace
