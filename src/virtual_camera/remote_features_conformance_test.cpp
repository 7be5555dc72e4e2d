// The remote node maps of a normal and a test device through the real GenICam parser: every
// feature is read and written back; the test catalogue's failures are expected, each with its
// code, and nothing else may fail.

#include "virtual_camera/remote_features_test_support.h"
#include "virtual_camera/test_features_expected_failures.h"

#include "genicam_conformance/conformance.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace VirtualCamera::test {
namespace {

// Runs the checker over the map's registers. Failures named in expected_failures are tolerated
// with the given code; the default empty map tolerates none.
genicam_conformance::Report walk(const RemoteNodeMap& node_map,
                                 std::map<std::string, std::int32_t> expected_failures = {})
{
    genicam_conformance::Options options;
    options.expected_failures = std::move(expected_failures);
    return genicam_conformance::check_register_map(node_map.map, options);
}

// Sorted, so the comparison does not depend on the order in which the checker visits the features.
std::vector<std::string> skipped(const genicam_conformance::Report& report)
{
    std::vector<std::string> names;
    for (const auto& s : report.skipped)
        names.push_back(s.feature);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RemoteFeaturesConformance, NormalDevice)
{
    RemoteNodeMap map(false);
    // A map that failed to build would make the later checks meaningless, so the test ends here.
    ASSERT_EQ(map.build_error, "");
    map.host.record.BlackLevel = -7; // a Float over a signed integer register
    const auto report = walk(map);
    EXPECT_TRUE(report.ok()) << report;
    // These nodes belong to chunk and event data, which have ports of their own apart from the
    // device's registers. A further name in this list would mean that a device feature went
    // unchecked.
    EXPECT_EQ(skipped(report),
              (std::vector<std::string>{"ChunkFrameID", "ChunkFrameIDRegister", "ChunkImage", "ChunkImageSize",
                                        "ChunkTimestamp", "ChunkTimestampRegister", "EventTest", "EventTestRegister",
                                        "EventTestTimestamp", "EventTestTimestampRegister"}));
    EXPECT_EQ(report.values.at("PixelFormat"), (genicam_conformance::FeatureValue{"Enumeration", "BGR8"}));
    EXPECT_EQ(report.values.at("BlackLevel"), (genicam_conformance::FeatureValue{"Float", "-7"}));
    EXPECT_EQ(map.host.record.BlackLevel, -7) << "written back whole";
    EXPECT_EQ(report.values.at("DeviceUserID"), (genicam_conformance::FeatureValue{"String", "Virtual Camera"}));
    EXPECT_EQ(report.values.at("LineName"), (genicam_conformance::FeatureValue{"String", "GPIO0"}));
    // The write-backs stored what was read.
    EXPECT_EQ(map.host.record.Width, 1920);
    // Also shows that writing ExposureTime back did not clamp it or otherwise move it.
    EXPECT_EQ(map.host.record.ExposureTime, 10000.0);
}

TEST(RemoteFeaturesConformance, TestDeviceWithReadsFailing)
{
    RemoteNodeMap map(true);
    ASSERT_EQ(map.build_error, "");
    auto const expected = expected_test_failures(true);
    const auto report = walk(map, expected);
    EXPECT_TRUE(report.ok()) << report;
    // Equal counts make sure that the listed failures really happened; an entry that no longer
    // fails would lower the count.
    EXPECT_EQ(report.expected_failures.size(), expected.size());
    // The write-back of AsyncCommandRegister started the slow command.
    EXPECT_TRUE(map.async_command.busy());
    EXPECT_EQ(report.values.at("IntegerPrimes"), (genicam_conformance::FeatureValue{"Integer", "2"}));
}

TEST(RemoteFeaturesConformance, TestDeviceWithReadsCleared)
{
    RemoteNodeMap map(true);
    ASSERT_EQ(map.build_error, "");
    // Set directly in the port's values and not through the register, so the walk starts with the
    // switch already cleared and a shorter list of expected failures.
    map.values.TestReadsFail = false;
    const auto report = walk(map, expected_test_failures(false));
    EXPECT_TRUE(report.ok()) << report;
    EXPECT_EQ(report.values.at("IntReadCanFail"), (genicam_conformance::FeatureValue{"Integer", "42"}));
    EXPECT_EQ(report.values.at("EnumReadCanFail"), (genicam_conformance::FeatureValue{"Enumeration", "B"}));
    EXPECT_EQ(report.values.at("StringReadCanFail"), (genicam_conformance::FeatureValue{"String", "ABC"}));
    // The expected value is false, whatever the node's name suggests.
    EXPECT_EQ(report.values.at("BoolDefaultTrue"), (genicam_conformance::FeatureValue{"Boolean", "false"}));
}

} // namespace
} // namespace VirtualCamera::test
