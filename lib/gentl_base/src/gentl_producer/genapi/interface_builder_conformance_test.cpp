// The builder's test modules through the conformance harness's real GenICam parser, served by
// their register map: the one-constant system document and the module with every register kind
// load, and every readable feature reads (and writes back) without a failure.
#include "gentl_producer/genapi/interface_builder_test_modules.h"

#include "genicam_conformance/conformance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace GenTL::Producer::Util {
namespace {

using namespace test_modules;

genicam_conformance::Report check(const GenICamRegisterMap& map)
{
    return genicam_conformance::check_register_map(map);
}

bool was_read(const genicam_conformance::Report& report, const std::string& feature)
{
    return std::find(report.features_read.begin(), report.features_read.end(), feature) != report.features_read.end();
}

TEST(GenApiInterfaceBuilderConformance, VersionMajorDocument)
{
    GenICamRegisterMap map(base);
    auto built = build_version_major_document(map);
    ASSERT_TRUE(built.has_value()) << built.error().text();
    const auto report = check(map);
    EXPECT_TRUE(report.ok()) << report;
    ASSERT_TRUE(was_read(report, "GenTLVersionMajor"));
    EXPECT_EQ(report.values.at("GenTLVersionMajor"), (genicam_conformance::FeatureValue{"Integer", "1"}));
}

TEST(GenApiInterfaceBuilderConformance, EveryRegisterKind)
{
    GenICamRegisterMap map(base);
    EveryRegisterKindModule module;
    {
        GenApiInterfaceBuilder builder(map, system_reference(), "TLPort", info);
        // A standard feature gives the document its Root category, where a consumer starts.
        builder.add_sfnc_int_constant("GenTLVersionMajor", 1);
        module.describe(builder);
        auto built = builder.build_and_register(document_address);
        ASSERT_TRUE(built.has_value()) << built.error().text();
    }
    const auto report = check(map);
    EXPECT_TRUE(report.ok()) << report;
    // Every readable register was read through the parser; write-only ones never are.
    for (const char* feature :
         {"RO", "RW", "Signed", "Wide", "Bool", "Single", "Double", "Chars", "Words", "Block", "Flag", "Big", "Ratio",
          "Text", "Own", "Indexed"})
        EXPECT_TRUE(was_read(report, feature)) << feature;
    for (const char* feature : {"WO", "Run"})
        EXPECT_FALSE(was_read(report, feature)) << feature;
    // Negative values of signed registers read as themselves; the writable one was written back.
    EXPECT_EQ(report.values.at("Signed"), (genicam_conformance::FeatureValue{"Integer", "-3"}));
    EXPECT_EQ(report.values.at("Wide"), (genicam_conformance::FeatureValue{"Integer", "-5000000000"}));
    EXPECT_EQ(module.commands, 0);
    std::lock_guard lock(module.text_guard);
    EXPECT_EQ(module.text, "hello");
}

} // namespace
} // namespace GenTL::Producer::Util
