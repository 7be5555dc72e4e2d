// The harness itself: a fixed node map over an in-process register space, healthy and with
// one fault injected per case; each fault must show up under the right feature.
#include "genicam_conformance/conformance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using genicam_conformance::check_node_map;
using genicam_conformance::Options;
using genicam_conformance::Report;

// FakePort answers this code for a write to a register in failing_writes, while a failed read or
// an unknown address gets invalid_address, so the number in a message tells the two apart.
constexpr std::int32_t access_denied = -1005;
constexpr std::int32_t invalid_address = -1013;

// One node per value kind, a command, an integer that no category lists, a value carried by
// events and one carried by chunk data.
constexpr char const* fixture_xml = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Fixture" VendorName="Test" ToolTip="" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="11111111-2222-3333-4444-666666666666"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard">
    <pFeature>Width</pFeature>
    <pFeature>Gain</pFeature>
    <pFeature>Enabled</pFeature>
    <pFeature>Label</pFeature>
    <pFeature>Mode</pFeature>
    <pFeature>Reset</pFeature>
  </Category>
  <Integer Name="Width"><pValue>WidthReg</pValue><Min>1</Min><Max>4096</Max></Integer>
  <IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <FloatReg Name="Gain"><Address>0x108</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></FloatReg>
  <Boolean Name="Enabled"><pValue>EnabledReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>
  <IntReg Name="EnabledReg"><Address>0x110</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <StringReg Name="Label"><Address>0x120</Address><Length>16</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
  <Enumeration Name="Mode">
    <EnumEntry Name="EnumEntry_Mode_Off"><Value>0</Value></EnumEntry>
    <EnumEntry Name="EnumEntry_Mode_On"><Value>1</Value></EnumEntry>
    <pValue>ModeReg</pValue>
  </Enumeration>
  <IntReg Name="ModeReg"><Address>0x130</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Command Name="Reset"><pValue>ResetReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="ResetReg"><Address>0x140</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Integer Name="Hidden"><pValue>HiddenReg</pValue></Integer>
  <IntReg Name="HiddenReg"><Address>0x150</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Integer Name="EventCount"><pValue>EventCountReg</pValue></Integer>
  <IntReg Name="EventCountReg"><Address>0x0</Address><Length>2</Length><AccessMode>RO</AccessMode><pPort>EventPort</pPort><Endianess>LittleEndian</Endianess></IntReg>
  <Port Name="EventPort"><EventID>9001</EventID></Port>
  <Integer Name="ChunkCount"><pValue>ChunkCountReg</pValue></Integer>
  <IntReg Name="ChunkCountReg"><Address>0x0</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>ChunkPort</pPort><Endianess>LittleEndian</Endianess></IntReg>
  <Port Name="ChunkPort"><ChunkID>12340002</ChunkID></Port>
  <Port Name="Device"/>
</RegisterDescription>
)";

// Low byte first, as the fixture's LittleEndian integer registers declare. 640 is 0x280 and
// becomes 80 02 00 00; each cast keeps only the lowest eight bits of the shifted value.
std::vector<std::uint8_t> le32(std::uint32_t v)
{
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// Copies the double's bytes in host order, so the result fits Gain's LittleEndian declaration when
// the tests run on a little-endian host.
std::vector<std::uint8_t> le_double(double v)
{
    std::vector<std::uint8_t> bytes(sizeof v);
    std::memcpy(bytes.data(), &v, sizeof v);
    return bytes;
}

// Registers by start address, answered whole or in part; faults are injected per address.
struct FakePort {
    // Addresses and sizes must agree with Address and Length in fixture_xml. The start values are
    // valid ones, so a healthy run has nothing to report: 640 lies within Width's 1 to 4096, 1 is
    // Enabled's OnValue and also an entry of Mode, and Label is padded with zeros to its full 16
    // bytes. Nothing is stored at 0x0, the address of the event and chunk registers.
    std::map<std::uint64_t, std::vector<std::uint8_t>> memory{
        {0x100, le32(640)},
        {0x108, le_double(2.5)},
        {0x110, le32(1)},
        {0x120, {'c', 'a', 'm', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0x130, le32(1)},
        {0x140, le32(0)},
        {0x150, le32(7)},
    };
    // Each set holds register start addresses, compared with the exact address of an access. All
    // are empty by default, which makes the port healthy.
    std::set<std::uint64_t> failing_reads, failing_writes, short_reads, throwing_reads;
    // Addresses in call order, logged before any check, so refused writes are listed too.
    std::vector<std::uint64_t> writes;

    // Finds a register by its exact start address only: 0x100 matches, 0x102 does not. A request
    // may be shorter than the register but not longer, and this bound is what keeps the memcpy
    // calls in read and write inside the vector. The pointer leads into memory itself, so a write
    // through it changes what later reads return.
    std::vector<std::uint8_t>* find(std::uint64_t address, std::size_t size)
    {
        auto it = memory.find(address);
        return it != memory.end() && size <= it->second.size() ? &it->second : nullptr;
    }

    std::int32_t read(std::uint64_t address, void* buffer, std::size_t* size)
    {
        // Throws instead of returning a code, to check that an exception from the port ends up as
        // a finding and does not escape check_node_map.
        if (throwing_reads.contains(address))
            throw std::runtime_error("port gone");
        auto* reg = find(address, *size);
        if (reg == nullptr || failing_reads.contains(address))
            return invalid_address;
        std::memcpy(buffer, reg->data(), *size);
        // The whole value has been copied and the call still returns success, so the reduced size
        // is the only sign of the fault. For Label, 16 bytes are asked for and 15 reported.
        if (short_reads.contains(address))
            *size -= 1;
        return 0;
    }

    std::int32_t write(std::uint64_t address, void const* buffer, std::size_t* size)
    {
        writes.push_back(address);
        auto* reg = find(address, *size);
        if (reg == nullptr)
            return invalid_address;
        // Refused before the copy, so the register keeps its old value.
        if (failing_writes.contains(address))
            return access_denied;
        std::memcpy(reg->data(), buffer, *size);
        return 0;
    }

    // Runs with default options, so write-back is on. The lambdas capture this rather than a copy,
    // so the injected faults take effect and the test can look at memory and writes afterwards.
    Report check(std::string const& xml)
    {
        return check_node_map(
            xml, [this](std::uint64_t a, void* b, std::size_t* s) { return read(a, b, s); },
            [this](std::uint64_t a, void const* b, std::size_t* s) { return write(a, b, s); });
    }
};

TEST(ConformanceCheck, HealthyNodeMapReadsEveryFeatureAndWritesBackUnchanged)
{
    FakePort port;
    // A copy taken before the run: write-back stores the value just read, so every register must
    // end up byte for byte as it started.
    auto const before = port.memory;

    Report report = port.check(fixture_xml);

    EXPECT_TRUE(report.ok()) << report;
    // Root's features in listed order, then the document's other value nodes (integer registers
    // are integers too) in document order; no command.
    EXPECT_EQ(report.features_read, (std::vector<std::string>{"Width", "Gain", "Enabled", "Label", "Mode", "WidthReg",
                                         "EnabledReg", "ModeReg", "Hidden", "HiddenReg"}));
    std::vector<std::string> skipped;
    // An integer and the register behind it are both skipped, because EventCount and ChunkCount
    // reach the event or chunk port through their pValue.
    for (auto const& s : report.skipped)
        skipped.push_back(s.feature);
    EXPECT_EQ(skipped, (std::vector<std::string>{"EventCount", "EventCountReg", "ChunkCount", "ChunkCountReg"}));
    EXPECT_EQ(report.skipped[2].message, "carried by chunk data: readable only with a buffer's data attached");
    EXPECT_EQ(port.memory, before) << "a write-back changed a register";
    // A set, because the number and order of writes do not matter here: Width and WidthReg, for
    // example, are separate features that share address 0x100.
    std::set<std::uint64_t> const written(port.writes.begin(), port.writes.end());
    EXPECT_EQ(written, (std::set<std::uint64_t>{0x100, 0x108, 0x110, 0x130})) << "RW value features only; the command stays untouched";
}

TEST(ConformanceCheck, WriteBackCanBeTurnedOff)
{
    FakePort port;
    Options options;
    options.write_back = false;
    Report report = check_node_map(
        fixture_xml, [&](std::uint64_t a, void* b, std::size_t* s) { return port.read(a, b, s); },
        [&](std::uint64_t a, void const* b, std::size_t* s) { return port.write(a, b, s); }, options);
    EXPECT_TRUE(report.ok()) << report;
    // Since FakePort logs a write before it can refuse it, an empty list means that none was even
    // attempted.
    EXPECT_TRUE(port.writes.empty());
}

// Expected failures: the listed code is accepted, anything else about that feature is a fault.
TEST(ConformanceCheck, ExpectedFailuresPassOnlyWithTheirCode)
{
    struct Case {
        char const* name;
        std::map<std::string, std::int32_t> expected;
        std::vector<std::string> failed;           // Report::failures, by feature
        std::vector<std::string> failed_as_listed; // Report::expected_failures, by feature
        char const* message;                       // a part of every failure's message
    };
    // Reads of 0x100 fail with -1013 in every row, which hits both Width and WidthReg. In the
    // second row Width is listed with -1005, so the answer does not match, and WidthReg is not
    // listed at all: both are faults. In the third row Gain works although it is listed. It is
    // expected last, although the walk reaches it before WidthReg, and "-10" is the text that its
    // message shares with the other two.
    Case const cases[] = {
        {"listed with its code", {{"Width", invalid_address}, {"WidthReg", invalid_address}}, {}, {"Width", "WidthReg"}, ""},
        {"listed with another code", {{"Width", access_denied}}, {"Width", "WidthReg"}, {}, "failed with -1013"},
        {"listed but reads", {{"Gain", access_denied}}, {"Width", "WidthReg", "Gain"}, {}, "-10"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new port for each row, so no value or fault carries over from the row before.
        FakePort port;
        port.failing_reads.insert(0x100);
        Report report = check_node_map(
            fixture_xml, [&](std::uint64_t a, void* b, std::size_t* s) { return port.read(a, b, s); },
            [&](std::uint64_t a, void const* b, std::size_t* s) { return port.write(a, b, s); },
            {.expected_failures = c.expected});
        std::vector<std::string> failed, listed;
        for (auto const& f : report.failures) {
            failed.push_back(f.feature);
            EXPECT_NE(f.message.find(c.message), std::string::npos) << f.feature << ": " << f.message;
        }
        for (auto const& f : report.expected_failures)
            listed.push_back(f.feature);
        EXPECT_EQ(failed, c.failed) << report;
        EXPECT_EQ(listed, c.failed_as_listed);
    }
    // The two ways a listed feature turns into a fault say what was expected.
    FakePort port;
    Report report = check_node_map(
        fixture_xml, [&](std::uint64_t a, void* b, std::size_t* s) { return port.read(a, b, s); },
        [&](std::uint64_t a, void const* b, std::size_t* s) { return port.write(a, b, s); },
        {.expected_failures = {{"Gain", access_denied}}});
    // No fault is injected here, so Gain's unmet expectation is the only failure. The ASSERT stops
    // the test before the index below could go past the end of an empty list.
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].message, "expected to fail with -1005, but did not");
}

struct FaultCase {
    char const* name;
    // Runs before the check and may change the port, the test's own copy of the document, or both.
    std::function<void(FakePort&, std::string& xml)> inject;
    // Compared as an ordered list, so a missing name, an extra one, a repeated one or a different
    // order fails the case.
    std::vector<std::string> features; // exactly the features that must be reported
    char const* message;               // a part of each message
};

class ConformanceFault : public testing::TestWithParam<FaultCase> {};

TEST_P(ConformanceFault, IsReportedUnderItsFeature)
{
    auto const& c = GetParam();
    FakePort port;
    std::string xml = fixture_xml;
    c.inject(port, xml);

    Report report = port.check(xml);

    std::vector<std::string> failed;
    for (auto const& f : report.failures) {
        failed.push_back(f.feature);
        EXPECT_NE(f.message.find(c.message), std::string::npos) << f.feature << ": " << f.message;
    }
    EXPECT_EQ(failed, c.features) << report;
}

// Changes only the first match. A missing `from` is a test failure, so a case cannot silently run
// on an unchanged document after fixture_xml is edited. The ASSERT returns from this function
// only, which must therefore return void; the calling test goes on.
void replace(std::string& text, std::string const& from, std::string const& to)
{
    auto const at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// A fault in a register usually shows under two names, the feature and its register node, since
// both are walked; Gain and Label are registers themselves and show once. Faults of meaning stay
// with the feature: 5000 exceeds Width's maximum of 4096 and 5 matches no entry of Mode, yet
// WidthReg and ModeReg take both as plain integers. Case names become part of the test names, so
// they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ConformanceFault,
    testing::Values(
        FaultCase{"FailingRegisterRead", [](FakePort& p, std::string&) { p.failing_reads.insert(0x100); },
            {"Width", "WidthReg"}, "port read of 4 bytes at 0x100 failed with -1013"},
        FaultCase{"FailingReadOfUnlistedFeature", [](FakePort& p, std::string&) { p.failing_reads.insert(0x150); },
            {"Hidden", "HiddenReg"}, "failed with -1013"},
        FaultCase{"ShortStringRead", [](FakePort& p, std::string&) { p.short_reads.insert(0x120); },
            {"Label"}, "port read of 16 bytes at 0x120 reported 15 bytes"},
        FaultCase{"ThrowingPort", [](FakePort& p, std::string&) { p.throwing_reads.insert(0x110); },
            {"Enabled", "EnabledReg"}, "threw: port gone"},
        FaultCase{"FailingWriteBack", [](FakePort& p, std::string&) { p.failing_writes.insert(0x108); },
            {"Gain"}, "port write of 8 bytes at 0x108 failed with -1005"},
        FaultCase{"EnumerationValueWithoutEntry", [](FakePort& p, std::string&) { p.memory[0x130] = le32(5); },
            {"Mode"}, "read entry: no entry has the value 5"},
        FaultCase{"ValueOutsideItsRange", [](FakePort& p, std::string&) { p.memory[0x100] = le32(5000); },
            {"Width"}, "write back"},
        FaultCase{"CategoryListsMissingFeature",
            [](FakePort&, std::string& xml) { replace(xml, "<pFeature>Reset</pFeature>", "<pFeature>Reset</pFeature><pFeature>Height</pFeature>"); },
            {"Height"}, "listed by category Root but not in the document"},
        FaultCase{"NoRootCategory", [](FakePort&, std::string& xml) { replace(xml, R"(Name="Root")", R"(Name="Top")"); },
            {"Root"}, "no such node"},
        FaultCase{"NotGenApi", [](FakePort&, std::string& xml) { xml = "<Something/>"; },
            {""}, "not a GenApi document"}),
    [](testing::TestParamInfo<FaultCase> const& info) { return std::string(info.param.name); });

} // namespace
