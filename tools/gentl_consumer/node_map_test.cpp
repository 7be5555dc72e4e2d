/*
 * Runs NodeMap against a port held in memory and one shared XML document, so that the tests can
 * compare the exact bytes of a register. A test either puts bytes at an address and reads a
 * feature, or sets a feature and then looks at the port's memory or its list of writes. Failures
 * are compared by error code, which code_of extracts. googletest builds a new fixture for each
 * test, so nothing written in one is seen by another. The last test also fetches the document
 * itself through a local URL.
 */
#include "gentl_consumer/consumer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <map>
#include <vector>

namespace {

using namespace gentl_consumer;

// A port over sparse memory that records every write and refuses any access at 0x9000.
class FakePort : public RegisterPort {
public:
    // Compared with the start address only; an access that begins lower and runs across it is let
    // through.
    static constexpr std::uint64_t denied = 0x9000;

    std::int32_t read(std::uint64_t address, void* buffer, std::size_t* size) override
    {
        if (address == denied) {
            return -1005;
        }
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (std::size_t i = 0; i < *size; ++i) {
            // operator[] adds a zero byte for an address not used before, so memory that no test
            // has set reads as 0. That insertion is also why bytes() cannot be const.
            out[i] = mem[address + i];
        }
        return 0;
    }

    std::int32_t write(std::uint64_t address, void const* buffer, std::size_t* size) override
    {
        if (address == denied) {
            return -1005;
        }
        auto const* in = static_cast<std::uint8_t const*>(buffer);
        // Recorded after the check above, so a refused write does not show up in the list.
        writes.emplace_back(address, std::vector<std::uint8_t>(in, in + *size));
        for (std::size_t i = 0; i < *size; ++i) {
            mem[address + i] = in[i];
        }
        return 0;
    }

    void put(std::uint64_t address, std::vector<std::uint8_t> const& bytes)
    {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            mem[address + i] = bytes[i];
        }
    }

    std::vector<std::uint8_t> bytes(std::uint64_t address, std::size_t n)
    {
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(mem[address + i]);
        }
        return out;
    }

    std::map<std::uint64_t, std::uint8_t> mem;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> writes;
};

// The tests repeat these addresses and lengths as plain numbers, so both must be changed together.
// OffsetXRegister has two Address elements, which add up to 0x1010. Registers without an Endianess
// element, such as ModeRegister, count as little-endian.
constexpr char const* fixture = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Fixture" VendorName="Test" SchemaMajorVersion="1" SchemaMinorVersion="1">
  <Integer Name="Width"><pValue>WidthRegister</pValue></Integer>
  <IntReg Name="WidthRegister"><Address>0x1000</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>
  <Integer Name="OffsetX"><pValue>OffsetXRegister</pValue></Integer>
  <IntReg Name="OffsetXRegister"><Address>0x1000</Address><Address>0x10</Address><Length>2</Length>
    <pPort>Device</pPort><Sign>Signed</Sign><Endianess>BigEndian</Endianess></IntReg>
  <Integer Name="Mode"><pValue>ModeRegister</pValue></Integer>
  <MaskedIntReg Name="ModeRegister"><Address>0x1020</Address><Length>4</Length><pPort>Device</pPort>
    <LSB>4</LSB><MSB>7</MSB></MaskedIntReg>
  <Group Comment="grouped nodes are found too">
    <Float Name="ExposureTime"><pValue>ExposureTime_Register</pValue></Float>
    <FloatReg Name="ExposureTime_Register"><Address>0x1030</Address><Length>8</Length><pPort>Device</pPort></FloatReg>
  </Group>
  <Float Name="Gain"><pValue>GainRegister</pValue></Float>
  <FloatReg Name="GainRegister"><Address>0x1040</Address><Length>4</Length><pPort>Device</pPort>
    <Endianess>BigEndian</Endianess></FloatReg>
  <Float Name="FloatPrimes"><pValue>IntegerPrimes</pValue></Float>
  <Integer Name="IntegerPrimes"><pValue>PrimesRegister</pValue></Integer>
  <IntReg Name="PrimesRegister"><Address>0x1048</Address><Length>8</Length><pPort>Device</pPort></IntReg>
  <Boolean Name="ReverseX"><pValue>ReverseXRegister</pValue><OnValue>5</OnValue><OffValue>2</OffValue></Boolean>
  <IntReg Name="ReverseXRegister"><Address>0x1050</Address><Length>1</Length><pPort>Device</pPort></IntReg>
  <Enumeration Name="PixelFormat">
    <EnumEntry Name="EnumEntry_PixelFormat_Mono8"><Value>17301505</Value></EnumEntry>
    <EnumEntry Name="EnumEntry_PixelFormat_Mono16"><Value>0x01100007</Value></EnumEntry>
    <EnumEntry Name="PF_RGB"><Value>0x02180014</Value><Symbolic>RGB8</Symbolic></EnumEntry>
    <pValue>PixelFormatRegister</pValue>
  </Enumeration>
  <IntReg Name="PixelFormatRegister"><Address>0x1060</Address><Length>4</Length><pPort>Device</pPort></IntReg>
  <String Name="DeviceUserID"><pValue>DeviceUserIDRegister</pValue></String>
  <StringReg Name="DeviceUserIDRegister"><Address>0x1100</Address><Length>8</Length><pPort>Device</pPort></StringReg>
  <String Name="ConstantText"><Value>fixed</Value></String>
  <Integer Name="Answer"><Value>42</Value></Integer>
  <Command Name="AcquisitionStart"><pValue>AcquisitionStartRegister</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="AcquisitionStartRegister"><Address>0x1200</Address><Length>1</Length><pPort>Device</pPort></IntReg>
  <Command Name="DeviceReset"><pValue>DeviceResetRegister</pValue><CommandValue>0x5</CommandValue></Command>
  <IntReg Name="DeviceResetRegister"><Address>0x1204</Address><Length>4</Length><pPort>Device</pPort></IntReg>
  <Integer Name="Locked"><pValue>LockedRegister</pValue></Integer>
  <IntReg Name="LockedRegister"><Address>0x9000</Address><Length>4</Length><pPort>Device</pPort></IntReg>
  <Integer Name="Computed"><pValue>Formula</pValue></Integer>
  <IntSwissKnife Name="Formula"><pVariable Name="W">Width</pVariable><Formula>W*2</Formula></IntSwissKnife>
  <Integer Name="Indirect"><pValue>IndirectRegister</pValue></Integer>
  <IntReg Name="IndirectRegister"><pAddress>Width</pAddress><Length>4</Length><pPort>Device</pPort></IntReg>
  <Integer Name="ChunkFrameID"><pValue>ChunkFrameIDRegister</pValue></Integer>
  <IntReg Name="ChunkFrameIDRegister"><Address>0</Address><Length>8</Length><pPort>PortChunkFrameID</pPort></IntReg>
  <Port Name="PortChunkFrameID"><ChunkID>12340003</ChunkID></Port>
  <Port Name="Device"/>
</RegisterDescription>
)";

class NodeMapTest : public ::testing::Test {
protected:
    std::shared_ptr<FakePort> port = std::make_shared<FakePort>();
    // Must stay below port: members are initialised in the order of their declaration, and the map
    // takes a share of the port.
    NodeMap map{fixture, port};

    // Gives 0 when the action ends normally. Only Error is caught, so an exception of another type
    // leaves the function and fails the test.
    static std::int32_t code_of(auto&& action)
    {
        try {
            action();
        } catch (Error const& e) {
            return e.code();
        }
        return 0;
    }
};

TEST_F(NodeMapTest, IntegersFollowByteOrderSignAndMask)
{
    // Low byte first, 78 56 34 12 is 0x12345678. High byte first, FF FE is 0xFFFE, which is -2 in
    // 16 signed bits. A5 FF 00 00 loads as 0x0000FFA5, whose bits 4 to 7 hold 0xA.
    port->put(0x1000, {0x78, 0x56, 0x34, 0x12});
    port->put(0x1010, {0xFF, 0xFE});
    port->put(0x1020, {0xA5, 0xFF, 0x00, 0x00});
    EXPECT_EQ(map.get_int("Width"), 0x12345678);
    EXPECT_EQ(map.get_int("OffsetX"), -2) << "signed big-endian, address elements summed";
    EXPECT_EQ(map.get_int("Mode"), 0xA);

    // 640 is 0x280 and goes out low byte first as 80 02 00 00; -300 is 0xFED4 in 16 bits and goes
    // out high byte first.
    map.set_int("Width", 640);
    map.set_int("OffsetX", -300);
    // Changes only bits 4 to 7, so the first byte goes from A5 to 35 and the FF after it stays.
    map.set_int("Mode", 3);
    EXPECT_EQ(port->bytes(0x1000, 4), (std::vector<std::uint8_t>{0x80, 0x02, 0x00, 0x00}));
    EXPECT_EQ(port->bytes(0x1010, 2), (std::vector<std::uint8_t>{0xFE, 0xD4}));
    EXPECT_EQ(port->bytes(0x1020, 4), (std::vector<std::uint8_t>{0x35, 0xFF, 0x00, 0x00})) << "bits outside the mask kept";
    EXPECT_EQ(map.get_int("Mode"), 3);
}

TEST_F(NodeMapTest, ValuesTheRegisterCannotHoldAreRefusedBeforeAnyWrite)
{
    struct Case {
        char const* feature;
        std::int64_t value;
    };
    // Each value lies one step outside what its register takes: 0 to 0xFFFFFFFF for Width, -32768
    // to 32767 for OffsetX and 0 to 15 for Mode.
    for (auto const& c : {Case{"Width", -1}, Case{"Width", 0x100000000}, Case{"OffsetX", 32768},
                          Case{"OffsetX", -32769}, Case{"Mode", 16}}) {
        EXPECT_EQ(code_of([&] { map.set_int(c.feature, c.value); }), -1019) << c.feature << " " << c.value;
    }
    EXPECT_TRUE(port->writes.empty());
}

TEST_F(NodeMapTest, FloatsAndIntegersBehindFloats)
{
    map.set_float("ExposureTime", 1234.5);
    EXPECT_EQ(map.get_float("ExposureTime"), 1234.5);
    // 2.5 is exact in single precision, so it can be compared for equality after passing through 4
    // bytes; 0.1 could not.
    map.set_float("Gain", 2.5f);
    EXPECT_EQ(port->bytes(0x1040, 4), (std::vector<std::uint8_t>{0x40, 0x20, 0x00, 0x00})) << "big-endian IEEE single";
    EXPECT_EQ(map.get_float("Gain"), 2.5);

    // The links lead from a Float through an Integer to an IntReg, so 17.0 is stored as the whole
    // number 17, and 1.5 is refused because it has a fraction.
    map.set_float("FloatPrimes", 17.0);
    EXPECT_EQ(map.get_int("IntegerPrimes"), 17);
    EXPECT_EQ(map.get_float("FloatPrimes"), 17.0);
    EXPECT_EQ(code_of([&] { map.set_float("FloatPrimes", 1.5); }), -1019);
}

TEST_F(NodeMapTest, BooleansUseTheirOnAndOffValues)
{
    map.set_bool("ReverseX", true);
    EXPECT_EQ(port->bytes(0x1050, 1), std::vector<std::uint8_t>{5});
    EXPECT_TRUE(map.get_bool("ReverseX"));
    map.set_bool("ReverseX", false);
    EXPECT_FALSE(map.get_bool("ReverseX"));
    // 1 is neither the OnValue 5 nor the OffValue 2, so reading must fail and not take a nonzero
    // value for true.
    port->put(0x1050, {1});
    EXPECT_EQ(code_of([&] { map.get_bool("ReverseX"); }), -1019);
}

TEST_F(NodeMapTest, EnumerationsByEntryName)
{
    // The first two names come from the Name attribute with its prefix removed; PF_RGB appears
    // under its Symbolic.
    EXPECT_EQ(map.enum_entries("PixelFormat"), (std::vector<std::string>{"Mono8", "Mono16", "RGB8"}));
    map.set_enum("PixelFormat", "Mono16");
    EXPECT_EQ(port->bytes(0x1060, 4), (std::vector<std::uint8_t>{0x07, 0x00, 0x10, 0x01}));
    EXPECT_EQ(map.get_enum("PixelFormat"), "Mono16");
    map.set_enum("PixelFormat", "RGB8");
    EXPECT_EQ(map.get_enum("PixelFormat"), "RGB8");
    // The full Name attribute works for setting too, while get_enum still answers with the short
    // name.
    map.set_enum("PixelFormat", "EnumEntry_PixelFormat_Mono8");
    EXPECT_EQ(map.get_enum("PixelFormat"), "Mono8");

    EXPECT_EQ(code_of([&] { map.set_enum("PixelFormat", "Mono12"); }), -1009);
    // 0x99 is the Value of no entry. An unreadable state of the register gives -1019, whereas an
    // unknown entry name, as above, gives -1009.
    port->put(0x1060, {0x99, 0, 0, 0});
    EXPECT_EQ(code_of([&] { map.get_enum("PixelFormat"); }), -1019);
}

TEST_F(NodeMapTest, StringsAreWrittenPaddedAndReadToTheFirstNul)
{
    map.set_string("DeviceUserID", "cam1");
    EXPECT_EQ(port->writes.back().second, (std::vector<std::uint8_t>{'c', 'a', 'm', '1', 0, 0, 0, 0}));
    EXPECT_EQ(map.get_string("DeviceUserID"), "cam1");
    // Eight characters fill the register of 8 bytes completely; one more is refused.
    map.set_string("DeviceUserID", "12345678");
    EXPECT_EQ(map.get_string("DeviceUserID"), "12345678") << "a text filling the register has no NUL";
    EXPECT_EQ(code_of([&] { map.set_string("DeviceUserID", "123456789"); }), -1019);

    EXPECT_EQ(map.get_string("ConstantText"), "fixed");
    // ConstantText and Answer end in a literal Value with no register behind it, so they can be
    // read but not set.
    EXPECT_EQ(code_of([&] { map.set_string("ConstantText", "x"); }), -1005);
    EXPECT_EQ(map.get_int("Answer"), 42);
    EXPECT_EQ(code_of([&] { map.set_int("Answer", 1); }), -1005);
}

TEST_F(NodeMapTest, CommandsWriteTheirCommandValue)
{
    map.execute("AcquisitionStart");
    map.execute("DeviceReset");
    // Must stop the test if the count is wrong, because the next lines index both elements.
    ASSERT_EQ(port->writes.size(), 2u);
    EXPECT_EQ(port->writes[0], (std::pair<std::uint64_t, std::vector<std::uint8_t>>{0x1200, {1}}));
    // The register is 4 bytes long, so the value 5 is written with three zero bytes after it; the
    // one at 0x1200 takes a single byte.
    EXPECT_EQ(port->writes[1], (std::pair<std::uint64_t, std::vector<std::uint8_t>>{0x1204, {5, 0, 0, 0}}));
    // Width has a register that could be written, but execute accepts only Command nodes.
    EXPECT_EQ(code_of([&] { map.execute("Width"); }), -1009);
}

TEST_F(NodeMapTest, FailuresCarryTheirCodes)
{
    struct Case {
        char const* what;
        // std::function lets lambdas of different types share one array.
        std::function<void()> action;
        std::int32_t code;
    };
    // The failures arise at different stages: the name lookup, the port, resolve for the swiss
    // knife, register_of for pAddress and the chunk port, and the checks of the register kind for
    // the last two.
    Case const cases[] = {
        {"unknown feature", [&] { map.get_int("NoSuchFeature"); }, -1009},
        {"port refuses the read", [&] { map.get_int("Locked"); }, -1005},
        {"port refuses the write", [&] { map.set_int("Locked", 1); }, -1005},
        {"swiss knife", [&] { map.get_int("Computed"); }, -1003},
        {"pAddress", [&] { map.get_int("Indirect"); }, -1003},
        {"chunk port", [&] { map.get_int("ChunkFrameID"); }, -1003},
        {"text as number", [&] { map.get_int("DeviceUserID"); }, -1009},
        {"number as text", [&] { map.get_string("Width"); }, -1009},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(code_of(c.action), c.code) << c.what;
    }
}

TEST(NodeMap, RefusesTextsThatAreNoGenApiDocument)
{
    auto port = std::make_shared<FakePort>();
    // The second text has the right root name but is not closed, and the third is well-formed with
    // another root, so the parse result and the root name are each tested on their own.
    for (char const* text : {"", "<RegisterDescription>", "<Other/>", "not xml"}) {
        try {
            NodeMap map(text, port);
            ADD_FAILURE() << "accepted: " << text;
        } catch (Error const& e) {
            EXPECT_EQ(e.code(), -1009) << text;
        }
    }
}

TEST(NodeMap, ReadsTheDocumentALocalUrlPointsAt)
{
    FakePort port;
    std::string const doc = fixture;
    std::vector<std::uint8_t> bytes(doc.begin(), doc.end());
    bytes.push_back(0); // the document register holds the terminating NUL as well
    port.put(0xF0000000, bytes);
    port.put(0x1000, {0x80, 0x02, 0, 0});

    // The length in the URL is that of the text alone and does not cover the NUL stored after it.
    auto const url = fmt::format("local:Fixture_0123456789ABCDEF.xml;F0000000;{:X}?SchemaVersion=1.1.0", doc.size());
    auto const text = read_local_document(port, url);
    EXPECT_EQ(text, doc);
    // The map gets its own copy of the port, including the bytes at 0x1000, where 80 02 00 00 is
    // 640.
    EXPECT_EQ(NodeMap(text, std::make_shared<FakePort>(port)).get_int("Width"), 640);

    // The first URL has another scheme. The second is a valid local URL but names a .zip file, and
    // it must be refused as well.
    for (char const* bad : {"file:///x.xml", "local:doc.zip;F0000000;10"}) {
        EXPECT_THROW(read_local_document(port, bad), Error) << bad;
    }
}

} // namespace
