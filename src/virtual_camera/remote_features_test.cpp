// The remote feature groups over a recording host: what the document holds, and what each
// feature write does to the record, the stream and the device.

#include "virtual_camera/remote_features_test_support.h"

#include "genicam_gen/test_documents.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace VirtualCamera::test {
namespace {

using namespace std::chrono_literals;

// Gives the pFeature links of a category in document order, which is the order a client shows them
// in. A category that does not exist yields a null node without children and so an empty list, not
// an error.
std::vector<std::string> features_of(const pugi::xml_document& doc, const char* category)
{
    std::vector<std::string> names;
    auto node = doc.child("RegisterDescription").find_child_by_attribute("Category", "Name", category);
    for (auto f : node.children("pFeature"))
        names.push_back(f.text().get());
    return names;
}

// Searches by the Name attribute because the tag differs with the node's kind (IntReg, Float,
// Category). Only direct children of RegisterDescription are looked at. A missing name gives an
// empty node, which tests as false and whose child values read as empty strings.
pugi::xml_node element(const pugi::xml_document& doc, const char* name)
{
    for (auto node : doc.child("RegisterDescription").children())
        if (std::string_view(node.attribute("Name").value()) == name)
            return node;
    return {};
}

// For children that may occur several times, such as pInvalidator; child_value would give just the
// first. The order of the document is kept, so the comparisons below check the order too.
std::vector<std::string> texts(pugi::xml_node node, const char* child)
{
    std::vector<std::string> out;
    for (auto c : node.children(child))
        out.push_back(c.text().get());
    return out;
}

// Both documents are built once and shared by the tests of this fixture, which only read them.
// Index 0 is the normal device and index 1 the test device, so a bool serves as the index.
struct Documents : testing::Test {
    static void SetUpTestSuite()
    {
        for (bool test_device : {false, true}) {
            RemoteNodeMap map(test_device);
            ASSERT_EQ(map.build_error, "");
            // The text is kept beside the parsed document because the schema check works on the
            // text, while the other tests query the tree.
            xml[test_device] = map.xml();
            ASSERT_TRUE(doc[test_device].load_string(xml[test_device].c_str()));
        }
    }
    static inline std::string xml[2];
    static inline pugi::xml_document doc[2];
};

TEST_F(Documents, ValidateAgainstTheSchema)
{
    for (int test_device : {0, 1}) {
        bool skipped = false;
        EXPECT_EQ(genicam_gen::test::schema_errors(xml[test_device], skipped), "") << "test device " << test_device;
        // The helper sets the flag when it cannot validate. The skip leaves the test at once, so
        // the second document is then not tried.
        if (skipped)
            GTEST_SKIP() << "no schema validator";
    }
}

// The order in which the groups are built decides the order of Root, so moving a call in the
// port's build shows up here.
TEST_F(Documents, RootAndOwnCategoriesInOrder)
{
    const std::vector<std::string> standard{"DeviceControl",  "ImageFormatControl", "AcquisitionControl",
                                            "AnalogControl",  "DigitalIOControl",   "EventControl",
                                            "UserSetControl", "ChunkDataControl",   "TestControl",
                                            "TransportLayerControl"};
    std::vector<std::string> root{"Vignette", "GeneratorConfig"};
    // A standard category is expected only when the document has it. This loop therefore fixes the
    // relative order of those present, not which of them exist.
    for (const auto& name : standard)
        if (element(doc[0], name.c_str()))
            root.push_back(name);
    root.push_back("DigitalIO");
    // The same vector serves both devices: the normal one must match before TestCategory is
    // appended, and the test device may then differ by that last entry only.
    EXPECT_EQ(features_of(doc[0], "Root"), root);
    root.push_back("TestCategory");
    EXPECT_EQ(features_of(doc[1], "Root"), root);
    // The test catalogue must not leak into a normal device, neither as a category nor as a node
    // that can be found by name alone.
    EXPECT_FALSE(element(doc[0], "TestCategory"));
    EXPECT_FALSE(element(doc[0], "Counter"));

    EXPECT_EQ(features_of(doc[0], "GeneratorConfig"),
              (std::vector<std::string>{"GeneratorSourcePath", "GeneratorSourceUpdateDimensions", "GenerateNewData",
                                        "GeneratorShowDeviceOverlay", "GeneratorTransformEnable"}));
    EXPECT_EQ(features_of(doc[0], "Vignette"),
              (std::vector<std::string>{"VignetteEnable", "VignetteParamAmount", "VignetteParamPower",
                                        "VignetteParamOuterOffset", "VignetteParamInnerOffset"}));
    EXPECT_EQ(features_of(doc[0], "DigitalIO"),
              (std::vector<std::string>{"StrobeEnable", "StrobePolarity", "StrobeOperation"}));
    EXPECT_EQ(features_of(doc[1], "TestCategory"),
              (std::vector<std::string>{"IntegerPrimes", "FloatPrimes", "Integer64", "TestReadsFail",
                                        "IntReadCanFail", "FloatReadCanFail", "BoolReadCanFail", "EnumReadCanFail",
                                        "StringReadCanFail", "IntWriteWillFail", "FloatWriteWillFail",
                                        "BoolWriteWillFail", "PollInterval100", "PollInterval1000", "AsyncCommand",
                                        "Register9"}));
    // Own features appended to standard categories, in build order, after the standard ones.
    auto acquisition = features_of(doc[0], "AcquisitionControl");
    const std::vector<std::string> own{"ResultingFrameRate",     "ExposureAutoReference",      "ExposureAutoLowerLimit",
                                       "ExposureAutoUpperLimit", "ExposureAutoUpperLimitAuto", "TriggerDebouncer"};
    // Guards the iterator arithmetic of the next check: with fewer entries than expected, end() -
    // own.size() would point before the beginning.
    ASSERT_GE(acquisition.size(), own.size());
    // Compares just the tail, so the standard features before it may change without touching this
    // test.
    EXPECT_EQ(std::vector<std::string>(acquisition.end() - own.size(), acquisition.end()), own);
    auto analog = features_of(doc[0], "AnalogControl");
    ASSERT_GE(analog.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(analog.end() - 2, analog.end()),
              (std::vector<std::string>{"GainAutoLowerLimit", "GainAutoUpperLimit"}));
    EXPECT_EQ(features_of(doc[0], "DigitalIOControl").back(), "LineName");
    // Reachable by name only.
    for (const char* name : {"LineStatusInvalidate", "GenerateNewData"})
        EXPECT_TRUE(element(doc[0], name)) << name;
}

TEST_F(Documents, NodeSettingsThatLinkFeatures)
{
    const auto& d = doc[0];
    // A pInvalidator names a node whose change makes the cached value stale. The payload size
    // depends on the chunk switches as well as on the image size and format; without a link a
    // client could go on allocating buffers by the old size.
    EXPECT_EQ(texts(element(d, "PayloadSize"), "pInvalidator"),
              (std::vector<std::string>{"Width", "Height", "PixelFormat", "ChunkModeActiveRegister",
                                        "ChunkEnableRegister"}));
    // The rate that results depends on the image size, the requested rate, the link limit and the
    // exposure time, so a change of one of them has to drop the cached rate.
    EXPECT_EQ(texts(element(d, "ResultingFrameRate"), "pInvalidator"),
              (std::vector<std::string>{"Width", "Height", "PixelFormat", "AcquisitionFrameRate",
                                        "DeviceLinkThroughputLimitMode", "DeviceLinkThroughputLimit",
                                        "ExposureTime"}));
    for (const char* name : {"Width", "Height", "PixelFormat"}) {
        // A new source can bring other dimensions or another format, hence the link to the source
        // path.
        EXPECT_EQ(texts(element(d, name), "pInvalidator"), std::vector<std::string>{"GeneratorSourcePath"}) << name;
        // The lock keeps a client from changing the buffer layout while TLParamsLocked is set.
        EXPECT_STREQ(element(d, name).child_value("pIsLocked"), "TLParamsLocked") << name;
    }
    EXPECT_STREQ(element(d, "Height").child_value("Inc"), "2");
    EXPECT_STREQ(element(d, "Width").child_value("pValue"), "WidthRegister");

    // The 44 formats with their standard names, BGR8 the 26th.
    auto entries = element(d, "PixelFormat").children("EnumEntry");
    std::vector<std::string> names;
    for (auto e : entries)
        names.push_back(e.attribute("Name").value());
    ASSERT_EQ(names.size(), 44u);
    EXPECT_EQ(names.front(), "Mono8");
    // Index 25 counts from zero and is therefore the 26th entry. Checking the first, one inner and
    // the last name catches an entry inserted or dropped without listing them all.
    EXPECT_EQ(names[25], "BGR8");
    EXPECT_EQ(names.back(), "PolarizedADIRGB16");
    auto const mono8 = *entries.begin();
    // The document writes the value in decimal: 0x01080001 is 16777216 + 524288 + 1 = 17301505.
    EXPECT_STREQ(mono8.child_value("Value"), "17301505") << "0x01080001";
    EXPECT_STRNE(mono8.child_value("Description"), "");
    EXPECT_STREQ(mono8.child_value("Description"), mono8.child_value("ToolTip"));

    // Chunk ports: ids, the image length from its own register, values on their ports.
    EXPECT_STREQ(element(d, "PortChunkImage").child_value("ChunkID"), "12340001");
    EXPECT_STREQ(element(d, "PortChunkTimeStamp").child_value("ChunkID"), "12340002");
    EXPECT_STREQ(element(d, "PortChunkFrameID").child_value("ChunkID"), "12340003");
    auto image = element(d, "ChunkImage");
    // The image's length varies from frame to frame, so it is linked to a node. The constant
    // Length must be absent, as the two forms exclude each other.
    EXPECT_STREQ(image.child_value("pLength"), "ChunkImageSize");
    EXPECT_FALSE(image.child("Length"));
    EXPECT_STREQ(image.child_value("pPort"), "PortChunkImage");
    EXPECT_STREQ(element(d, "ChunkTimestamp").child_value("pValue"), "ChunkTimestampRegister");

    // Limits copy the finished ExposureTime and Gain nodes.
    auto lower = element(d, "ExposureAutoLowerLimit");
    // The limit has to offer the same range as the exposure time it bounds, here 1 us to 4 s. The
    // copy is taken from the finished node, so these values also show that the node was complete
    // at that moment.
    EXPECT_STREQ(lower.child_value("Min"), "1");
    EXPECT_STREQ(lower.child_value("Max"), "4000000");
    EXPECT_STREQ(lower.child_value("Unit"), "us");
    EXPECT_STREQ(lower.child_value("Representation"), "Logarithmic");
    EXPECT_STREQ(element(d, "GainAutoUpperLimit").child_value("Max"), "48");
    EXPECT_STREQ(element(d, "GainAutoUpperLimit").child_value("Representation"), "Linear");

    // BlackLevel: a Float over a signed 4-byte integer register.
    EXPECT_STREQ(element(d, "BlackLevel").child_value("pValue"), "BlackLevel_Register");
    auto black = element(d, "BlackLevel_Register");
    EXPECT_STREQ(black.name(), "IntReg");
    EXPECT_STREQ(black.child_value("Length"), "4");
    // Read as unsigned, a black level of -7 would come out as 4294967289.
    EXPECT_STREQ(black.child_value("Sign"), "Signed");
    // Read only, because the device computes the value, and not cached, because it changes without
    // a write by the client.
    EXPECT_STREQ(element(d, "ResultingFrameRate_Reg").child_value("AccessMode"), "RO");
    EXPECT_STREQ(element(d, "ResultingFrameRate_Reg").child_value("Cachable"), "NoCache");
    // The field behind it has 17 characters; the last one is the terminating zero and stays
    // outside the register.
    EXPECT_STREQ(element(d, "DeviceUserIDRegister").child_value("Length"), "16");

    // The test event's port and registers.
    EXPECT_STREQ(element(d, "EventTestTimestampRegister").child_value("Address"), "0x8");
    EXPECT_STREQ(element(d, "EventTestTimestampRegister").child_value("pPort"), "EventTestPort");
    // The register carries exactly this spelling in the document, and a lookup under another
    // spelling finds nothing.
    EXPECT_STREQ(element(doc[1], "BoolReadAccessDenied").child_value("pValue"), "BoolReadAccessDeniedRegisger");
}

// One feature write: the register, the bytes written (one value), the answer, and what the host
// was asked to do.
struct WriteCase {
    // Becomes part of the generated test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* register_name;
    // The alternative chosen also sets how many bytes are written, so it has to match the
    // register: 0.5F writes four bytes, 5.0 and 5000000000LL write eight. A literal of the wrong
    // type would test a different access.
    std::variant<unsigned int, bool, float, double, long long, int> value;
    // An empty pair of braces in the table gives the enum's value 0, which is success.
    GenTL::GC_ERROR answer = GenTL::GC_ERR_SUCCESS;
    // The complete log in order. An empty list asserts that the write caused no logged call to the
    // host.
    std::vector<std::string> calls;
    // Checked after the write.
    std::function<void(const RemoteNodeMap&)> check = {};
    // Set up before the write.
    std::function<void(RemoteNodeMap&)> prepare = {};
};

class FeatureWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(FeatureWrite, ReachesTheDevice)
{
    const auto& c = GetParam();
    // A test device has the normal features and the test catalogue, so one kind of map serves the
    // whole table. Each case builds its own, and nothing written by one case reaches the next.
    RemoteNodeMap map(true);
    ASSERT_EQ(map.build_error, "");
    // The log is not emptied between this step and the write, so a preparation that caused a
    // logged call would have to list it in `calls` as well.
    if (c.prepare)
        c.prepare(map);
    // The visitor is instantiated for each alternative, which lets write see the value's real type
    // and size.
    auto result = std::visit([&](auto v) { return map.write(c.register_name, v); }, c.value);
    EXPECT_EQ(result.code(), c.answer) << result.text();
    EXPECT_EQ(map.host.take_log(), c.calls);
    if (c.check)
        c.check(map);
}

// Makes the host answer its setters and commands with this error. The map belongs to a single
// case, so the answer needs no reset afterwards.
GenTL::GC_ERROR refuse_next(RemoteNodeMap& map, GenTL::GC_ERROR code)
{
    map.host.setter_answer = GenTL::Error(code);
    return code;
}

// The call lists show which writes have consequences. A frame rate of 0.5 reaches the stream and
// then re-evaluates the exposure limits; a refused 0 stops after the first call and the record
// keeps 30. A Gain of 60 is stored without a clamp, whereas a new gain limit triggers
// reevaluate_Gain. A trigger mode of 2 reads back as 1, since it passes through a bool. The type
// of each value follows its register, so the suffixes u, F and LL matter.
INSTANTIATE_TEST_SUITE_P(
    Table, FeatureWrite,
    testing::Values(
        WriteCase{"WidthNotMultipleOf4", "WidthRegister", 1000u, {}, {"set_width 1000"},
                  [](auto& m) { EXPECT_EQ(m.template value<unsigned int>("WidthRegister"), 1000u); }},
        WriteCase{"HeightRefused", "HeightRegister", 9000u, GenTL::GC_ERR_INVALID_VALUE, {"set_height 9000"},
                  [](auto& m) { EXPECT_EQ(m.host.record.Height, 1080); },
                  [](auto& m) { refuse_next(m, GenTL::GC_ERR_INVALID_VALUE); }},
        WriteCase{"PixelFormat", "PixelFormatRegister", 0x01080001u, {}, {"set_format 0x1080001"}},
        WriteCase{"FrameRateBelowNodeMinimum", "AcquisitionFrameRateRegister", 0.5F, {},
                  {"set_AcquisitionFrameRate 0.5", "reevaluate_ExposureTime"}},
        WriteCase{"FrameRateRefusedSkipsReevaluation", "AcquisitionFrameRateRegister", 0.0F,
                  GenTL::GC_ERR_INVALID_VALUE, {"set_AcquisitionFrameRate 0"},
                  [](auto& m) { EXPECT_EQ(m.host.record.AcquisitionFrameRate, 30.0F); },
                  [](auto& m) { refuse_next(m, GenTL::GC_ERR_INVALID_VALUE); }},
        WriteCase{"BinningStoredOnly", "BinningHorizontal_Register", 3, {}, {},
                  [](auto& m) { EXPECT_EQ(m.host.record.BinningHorizontal, 3); }},
        WriteCase{"ChunkModeStoredOnly", "ChunkModeActiveRegister", true, {}, {},
                  [](auto& m) { EXPECT_TRUE(m.host.record.ChunkModeActive); }},
        WriteCase{"TransformSwitchStoredOnly", "GeneratorTransformEnable_Register", false, {}, {},
                  [](auto& m) { EXPECT_FALSE(m.host.record.GeneratorTransformEnable); }},
        WriteCase{"ChunkEnableOfSelected", "ChunkEnableRegister", false, {}, {"set_chunk_enabled 25 false"},
                  [](auto& m) { EXPECT_TRUE(m.host.chunk_timestamp); },
                  [](auto& m) { ASSERT_TRUE(m.write("ChunkSelectorRegister", 25u).ok()); }},
        WriteCase{"ChunkEnableOfUnknownSelector", "ChunkEnableRegister", true, GenTL::GC_ERR_INVALID_PARAMETER, {},
                  [](auto& m) {
                      // Selector 7 is neither of the two known chunks (14 and 25). The selector
                      // itself accepts it; the refusal comes when the flag is used, for reading as
                      // well as for writing.
                      bool enabled = false;
                      EXPECT_EQ(m.read("ChunkEnableRegister", enabled).code(), GenTL::GC_ERR_INVALID_PARAMETER);
                  },
                  [](auto& m) { ASSERT_TRUE(m.write("ChunkSelectorRegister", 7u).ok()); }},
        WriteCase{"TriggerModeOn", "TriggerModeRegister", 2u, {}, {"set_trigger_mode true"},
                  [](auto& m) { EXPECT_EQ(m.template value<unsigned int>("TriggerModeRegister"), 1u); }},
        WriteCase{"TriggerSoftware", "TriggerSoftwareRegister", 1u, {}, {"software_trigger"}},
        WriteCase{"AcquisitionStart", "AcquisitionStartRegister", 1u, {}, {"acquisition_start"}},
        WriteCase{"AcquisitionStartFails", "AcquisitionStartRegister", 1u, GenTL::GC_ERR_INVALID_VALUE,
                  {"acquisition_start"}, {}, [](auto& m) { refuse_next(m, GenTL::GC_ERR_INVALID_VALUE); }},
        WriteCase{"AcquisitionStop", "AcquisitionStopRegister", 1u, {}, {"acquisition_stop"}},
        WriteCase{"DeviceReset", "DeviceResetRegister", 1u, {}, {"set_device_reset"}},
        WriteCase{"ExposureTimeRecomputesRate", "ExposureTime_Register", 5.0, {}, {"update_frame_rate"},
                  [](auto& m) { EXPECT_EQ(m.host.record.ExposureTime, 5.0); }},
        WriteCase{"ExposureAutoReevaluates", "ExposureAuto_Register", 0, {}, {"reevaluate_ExposureTime"},
                  [](auto& m) { EXPECT_EQ(m.host.record.ExposureAuto, 0); }},
        WriteCase{"UpperLimitAutoReevaluates", "ExposureAutoUpperLimitAuto_Register", false, {},
                  {"reevaluate_ExposureTime"}},
        WriteCase{"GainStoredOnly", "Gain_Register", 60.0, {}, {},
                  [](auto& m) { EXPECT_EQ(m.host.record.Gain, 60.0); }},
        WriteCase{"GainLimitReevaluates", "GainAutoLowerLimit_Register", 2.0, {}, {"reevaluate_Gain"}},
        WriteCase{"ThroughputLimit", "DeviceLinkThroughputLimit_Register", 5000000000LL, {}, {"update_frame_rate"},
                  [](auto& m) { EXPECT_EQ(m.host.record.DeviceLinkThroughputLimit, 5000000000LL); }},
        WriteCase{"ThroughputLimitMode", "DeviceLinkThroughputLimitMode_Register", 1, {}, {"update_frame_rate"}},
        WriteCase{"BlackLevelWhole", "BlackLevel_Register", -7, {}, {},
                  [](auto& m) { EXPECT_EQ(m.host.record.BlackLevel, -7); }},
        WriteCase{"LineSourceIndependentOfSelector", "LineSource_Register", 51, {}, {},
                  [](auto& m) {
                      EXPECT_EQ(m.host.record.LineSource, 51);
                      EXPECT_EQ(m.host.record.LineSelector, 2);
                  },
                  [](auto& m) { ASSERT_TRUE(m.write("LineSelector_Register", 2).ok()); }},
        WriteCase{"UserSetDefaultInStorage", "UserSetDefault_Register", 2, {}, {},
                  [](auto& m) { EXPECT_EQ(m.host.user_set_default_value, 2); }},
        WriteCase{"UserSetLoad", "UserSetLoad_Register", 1u, {}, {"exec_UserSetLoad"}},
        WriteCase{"UserSetSaveRefused", "UserSetSave_Register", 1u, GenTL::GC_ERR_ACCESS_DENIED,
                  {"exec_UserSetSave"}, {}, [](auto& m) { refuse_next(m, GenTL::GC_ERR_ACCESS_DENIED); }},
        WriteCase{"LineStatusInvalidate", "LineStatusInvalidate_Register", 1u, {}, {}},
        WriteCase{"Vignette", "VignetteParamPower_Register", 1.5F, {}, {},
                  [](auto& m) { EXPECT_EQ(m.host.record.VignetteParamPower, 1.5F); }},
        WriteCase{"ResultingFrameRateReadOnly", "ResultingFrameRate_Reg", 1.0F, GenTL::GC_ERR_ACCESS_DENIED, {}},
        WriteCase{"TestEvent", "TestEventGenerateRegister", 1u, {}, {"raise_test_event 123456789 17"}, {},
                  [](auto& m) { m.host.frame_id = 17; }},
        WriteCase{"IntWriteWillFail", "IntWriteWillFailRegister", 3u, GenTL::GC_ERR_INVALID_VALUE, {}},
        WriteCase{"IntWriteOfZero", "IntWriteWillFailRegister", 0u, {}, {}},
        WriteCase{"BoolWriteWillFail", "BoolWriteWillFailRegister", true, GenTL::GC_ERR_INVALID_VALUE, {}},
        WriteCase{"FloatWriteWillFail", "FloatWriteWillFailRegister", 0.5F, GenTL::GC_ERR_INVALID_VALUE, {}},
        WriteCase{"BoolWriteAccessDenied", "BoolWriteAccessDeniedRegister", false, GenTL::GC_ERR_ACCESS_DENIED, {}},
        WriteCase{"EnumWriteAccessDenied", "EnumWriteAccessDeniedRegister", 1u, GenTL::GC_ERR_ACCESS_DENIED, {}},
        WriteCase{"CommandAlwaysFails", "CommandAlwaysFailsRegister", 1u, GenTL::GC_ERR_ACCESS_DENIED, {}}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// Reads the registers of a map to which nothing has been written, so these are the values a client
// finds first. They come from two places: the record (size, format, rate) and the port's own
// values (chunk selector, lock, user set).
TEST(RemoteFeatures, FreshPortValues)
{
    RemoteNodeMap map(false);
    EXPECT_EQ(map.value<unsigned int>("WidthRegister"), 1920u);
    // The number of BGR8, the format that the conformance test reports by name for a fresh device.
    EXPECT_EQ(map.value<unsigned int>("PixelFormatRegister"), 0x02180015u);
    EXPECT_EQ(map.value<float>("AcquisitionFrameRateRegister"), 30.0F);
    EXPECT_EQ(map.value<unsigned int>("ChunkSelectorRegister"), 14u);
    EXPECT_TRUE(map.value<bool>("ChunkEnableRegister"));
    EXPECT_EQ(map.value<unsigned int>("TriggerModeRegister"), 0u);
    EXPECT_EQ(map.value<unsigned int>("TLParamsLockedRegister"), 0u);
    EXPECT_EQ(map.value<unsigned int>("UserSetSelector_Register"), 0u);
    EXPECT_EQ(map.value<float>("ResultingFrameRate_Reg"), 30.0F);
    // The payload is read whole (the stub's is over 32 bits).
    EXPECT_EQ(map.value<unsigned long long>("PayloadSizeRegister"), 0x100000000ULL + 6220800);
    std::array<char, 16> id{};
    ASSERT_TRUE(map.read("DeviceUserIDRegister", id).ok());
    // The text has 14 characters and two zeros follow. The explicit length keeps them in the
    // comparison; without it the literal would end at the first zero.
    EXPECT_EQ(std::string(id.data(), 16), std::string("Virtual Camera\0\0", 16));
}

// Covers both ends of the range: a text that leaves no room for a zero in the register, and a
// short one that must not keep the tail of the longer text before it.
TEST(RemoteFeatures, DeviceUserIdFillsItsSixteenBytes)
{
    RemoteNodeMap map(false);
    ASSERT_TRUE(map.write_bytes("DeviceUserIDRegister", "0123456789abcdef", 16).ok());
    std::array<char, 16> id{};
    ASSERT_TRUE(map.read("DeviceUserIDRegister", id).ok());
    EXPECT_EQ(std::string(id.data(), 16), "0123456789abcdef");
    // The 17th character lies beyond the register, so a full 16-byte write still leaves a
    // terminated string for code that reads the field as text.
    EXPECT_EQ(map.values.DeviceUserID[16], '\0');
    ASSERT_TRUE(map.write_bytes("DeviceUserIDRegister", "cam", 3).ok());
    ASSERT_TRUE(map.read("DeviceUserIDRegister", id).ok());
    // Three bytes were written, yet the rest reads as zeros: without the clearing the result would
    // be "cam3456789abcdef".
    EXPECT_EQ(std::string(id.data(), 16), std::string("cam\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
}

TEST(RemoteFeatures, SourcePathThroughTheHost)
{
    RemoteNodeMap map(false);
    map.host.path = "/images";
    // Exactly the seven characters of "/images" and the terminating zero.
    std::array<char, 8> text{};
    ASSERT_TRUE(map.read("GeneratorSourcePath_Register", text).ok());
    EXPECT_STREQ(text.data(), "/images");
    // Clients may pad with zeros. The path ends at the first one, so the host receives "/a" and
    // not a name of four characters.
    ASSERT_TRUE(map.write_bytes("GeneratorSourcePath_Register", "/a\0\0", 4).ok());
    EXPECT_EQ(map.host.take_log(), std::vector<std::string>{"set_source_path /a"});
    map.host.setter_answer = GenTL::Error(GenTL::GC_ERR_BUSY);
    // Here the text comes without a zero, so its length has to be taken from the access. The
    // refusal is passed on to the writer and the former path stays.
    EXPECT_EQ(map.write_bytes("GeneratorSourcePath_Register", "/b", 2).code(), GenTL::GC_ERR_BUSY);
    EXPECT_EQ(map.host.path, "/a");
}

// The switch is read at each access, so clearing it takes effect at once and without a new node
// map. The same registers are read before and after.
TEST(TestFeatures, ReadsFailUntilTheSwitchIsCleared)
{
    RemoteNodeMap map(true);
    unsigned int u = 0;
    float f = 0;
    bool b = false;
    std::array<char, 16> s{};
    EXPECT_EQ(map.read("IntReadCanFailRegister", u).code(), GenTL::GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(map.read("FloatReadCanFailRegister", f).code(), GenTL::GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(map.read("StringReadCanFailRegister", s).code(), GenTL::GC_ERR_ACCESS_DENIED);
    ASSERT_TRUE(map.write("ReadsFailRegister", false).ok());
    EXPECT_EQ(map.value<unsigned int>("IntReadCanFailRegister"), 42u);
    // An exact comparison is right here: the value is kept and returned as a float, and 3.14
    // without the suffix would be a different number.
    EXPECT_EQ(map.value<float>("FloatReadCanFailRegister"), 3.14F);
    EXPECT_TRUE(map.value<bool>("BoolReadCanFailRegister"));
    EXPECT_EQ(map.value<unsigned int>("EnumReadCanFailRegister"), 1u);
    ASSERT_TRUE(map.read("StringReadCanFailRegister", s).ok());
    EXPECT_STREQ(s.data(), "ABC");
    // Denials whatever the switch.
    EXPECT_EQ(map.read("IntegerReadAccessDenied", u).code(), GenTL::GC_ERR_ACCESS_DENIED);
    // These denials do not depend on the switch, which is already cleared at this point. The text
    // is checked too, since a client shows it to the user.
    auto denied = map.read("BoolReadAccessDeniedRegisger", b);
    EXPECT_EQ(denied.code(), GenTL::GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(denied.text(), "This read always fails");
    EXPECT_EQ(map.read("StringReadAccessDenied", s).text(), "This read always fails");
}

// Reads at lengths below, at and above the text's size. The last byte of an access is a zero even
// when that cuts the text: five bytes give "0123" and a zero. Twelve bytes are the most that is
// written, so an access of 16 leaves four bytes of the buffer alone.
TEST(TestFeatures, StringRead0123456789ByAccessLength)
{
    RemoteNodeMap map(true);
    const unsigned long long at = map.address("StringRead0123456789");
    struct Case {
        std::size_t length;
        std::string expected; // the bytes written; the rest of the buffer stays 0x7F
    };
    for (const Case& c : {Case{0, ""}, Case{1, std::string("\0", 1)}, Case{5, std::string("0123\0", 5)},
                          Case{11, std::string("0123456789\0", 11)}, Case{12, std::string("0123456789\0\0", 12)},
                          Case{16, std::string("0123456789\0\0", 12)}}) {
        std::array<char, 16> buffer;
        // A filler that is neither zero nor a digit, so a byte that was written can be told from
        // one left untouched.
        buffer.fill(0x7F);
        std::size_t length = c.length;
        ASSERT_TRUE(map.map.read(at, buffer.data(), length).ok()) << c.length;
        // Pads the expected bytes with the filler to the buffer's 16. For length 5 that is "0123",
        // a zero and eleven filler bytes, so a write past the requested length fails the
        // comparison.
        std::string want = c.expected + std::string(16 - c.expected.size(), '\x7F');
        EXPECT_EQ(std::string(buffer.data(), 16), want) << c.length;
    }
}

TEST(TestFeatures, Register9FirstBytesWhateverTheOffset)
{
    RemoteNodeMap map(true);
    const unsigned long long at = map.address("Register9");
    std::array<unsigned char, 9> bytes{};
    std::size_t length = 9;
    ASSERT_TRUE(map.map.read(at, bytes.data(), length).ok());
    EXPECT_EQ(bytes, (std::array<unsigned char, 9>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01}));
    const unsigned char four[4] = {1, 2, 3, 4};
    length = 4;
    // The offset is ignored: four bytes written at address + 3 replace bytes 0 to 3. With the
    // offset honoured the result would be 01 23 45 01 02 03 04 EF 01.
    ASSERT_TRUE(map.map.write(at + 3, four, length).ok());
    length = 9;
    ASSERT_TRUE(map.map.read(at, bytes.data(), length).ok());
    EXPECT_EQ(bytes, (std::array<unsigned char, 9>{1, 2, 3, 4, 0x89, 0xAB, 0xCD, 0xEF, 0x01}));
    std::array<unsigned char, 10> ten{};
    length = 10;
    // One byte more than the register holds is refused outright and not shortened to nine.
    EXPECT_EQ(map.map.read(at, ten.data(), length).code(), GenTL::GC_ERR_BUFFER_TOO_SMALL);
}

TEST(TestFeatures, CounterAndPseudoCommand)
{
    RemoteNodeMap map(true);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(map.write("IncrementCounterRegister", 1u).ok());
    ASSERT_TRUE(map.write("PseudoCommandRegister", 1LL).ok());
    ASSERT_TRUE(map.write("PseudoCommandRegister", 5LL).ok());
    // Three increments and two writes to the pseudo command give 4 and not 5, so only one of those
    // two writes counts.
    EXPECT_EQ(map.value<long long>("Counter"), 4);
    // The pseudo command's register does not keep what was written; it reads as 0 afterwards, as a
    // finished command does.
    EXPECT_EQ(map.value<long long>("PseudoCommandRegister"), 0);
}

// Takes the first number after a seed, seeds again, polls, and then expects that same first
// number. A polled register that called rand itself would have used it up, and the last check
// would see the second one.
TEST(TestFeatures, PolledRegistersLeaveTheHostsRandomSequenceAlone)
{
    RemoteNodeMap map(true);
    std::srand(7);
    const int expected = std::rand();
    std::srand(7);
    for (const char* name : {"PollInterval100Register", "PollInterval1000Register"}) {
        const long long value = map.value<long long>(name);
        EXPECT_GE(value, 0);
        // The port's own generator keeps to the range of rand, so both ends are checked; the value
        // itself is random and cannot be compared.
        EXPECT_LE(value, RAND_MAX);
    }
    EXPECT_EQ(std::rand(), expected);
}

TEST(TestFeatures, AsyncCommandBusyForOneSecondThenRaisesItsEvent)
{
    // The polling loop below has no limit of its own. If the mark were never cleared, the watchdog
    // would end the test.
    GenTL::Producer::Testing::Watchdog watchdog("slow command of a second");
    RemoteNodeMap map(true);
    // Taken before the command starts, so the measured time includes the whole wait and cannot
    // fall short of it because of a slow machine.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(map.write("AsyncCommandRegister", true).ok());
    EXPECT_TRUE(map.value<bool>("AsyncCommandRegister"));
    auto second = map.write("AsyncCommandRegister", true);
    // The second start is refused and not queued, so the log further down holds a single event.
    EXPECT_EQ(second.code(), GenTL::GC_ERR_BUSY);
    EXPECT_EQ(second.text(), "AsyncCommand is already started");
    while (map.value<bool>("AsyncCommandRegister"))
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(std::chrono::steady_clock::now() - started, AsyncCommand::device_duration);
    // The loop can leave between the clearing of the mark and the call that raises the event.
    // Joining the thread closes that gap, and the log is read only after the call has returned.
    map.async_command.stop(); // the event follows the cleared mark
    EXPECT_EQ(map.host.take_log(), std::vector<std::string>{"raise_event 0xc555"});
    // Free again.
    EXPECT_TRUE(map.write("AsyncCommandRegister", true).ok());
}

// A command that would wait for hours: a stop or a destruction that waited it out hangs, and the
// watchdog ends the test.
constexpr std::chrono::hours endless_command{6};

// The wait must react to the stop request itself. An implementation that slept for the duration
// would hold up stop() for six hours.
TEST(AsyncCommandThread, StopEndsTheWaitAtOnceWithoutItsEvent)
{
    GenTL::Producer::Testing::Watchdog watchdog("stop during a six-hour command");
    // A plain int is enough: it is read only after stop() has joined the one thread that could
    // change it.
    int events = 0;
    AsyncCommand command([&] { ++events; }, {}, endless_command);
    ASSERT_TRUE(command.start().ok());
    std::this_thread::sleep_for(100ms); // most often in its wait by now; a stop before it holds too
    // The mark is set by start() and not by the thread, so this holds even if the thread has not
    // run yet.
    EXPECT_TRUE(command.busy());
    command.stop();
    // A stopped command must not stay marked, or a later start would be refused as busy.
    EXPECT_FALSE(command.busy());
    EXPECT_EQ(events, 0);
}

// The same without an explicit stop: the destructor has to end the wait and join the thread.
TEST(AsyncCommandThread, DestroyedWhileWaiting)
{
    GenTL::Producer::Testing::Watchdog watchdog("destruction during a six-hour command");
    int events = 0;
    {
        // The counter lives outside this block because the callback refers to it; it has to
        // outlast the command and its thread.
        AsyncCommand command([&] { ++events; }, {}, endless_command);
        ASSERT_TRUE(command.start().ok());
    }
    EXPECT_EQ(events, 0);
}

// Stands in for a system that has run out of threads. The replaced maker throws the
// std::system_error that std::jthread throws then, and start() has to turn it into an error code
// instead of letting it escape.
TEST(AsyncCommandThread, NoThreadClearsTheMark)
{
    AsyncCommand command([] {}, [](std::function<void(std::stop_token)>) -> std::jthread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    auto refused = command.start();
    EXPECT_EQ(refused.code(), GenTL::GC_ERR_RESOURCE_EXHAUSTED);
    EXPECT_FALSE(command.busy());
    // The same answer as before, and not "busy", proves that the failed start took its mark back.
    // Otherwise the command would be blocked for good, since no thread exists that could clear it.
    EXPECT_EQ(command.start().code(), GenTL::GC_ERR_RESOURCE_EXHAUSTED) << "not left busy";
}

} // namespace
} // namespace VirtualCamera::test
