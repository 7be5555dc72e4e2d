/*
 * Pins down the behaviour of the node model by building nodes in memory and comparing their
 * fields. Nodes come from three routes, a name plus an Init aggregate, a static make function, or
 * default construction followed by push calls, and the tests check what each leaves set, absent or
 * defaulted. Later tests cover the editing operations on enumerations and categories, where order,
 * duplicates and unknown names matter. Each test creates its own objects, so no state passes
 * between them and they can run in any order.
 */
#include "genicam_gen/node_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace genicam_gen {
namespace {

using GenICam::Access_t;

// Keeps stored order, so comparing the result checks both which entries remain and how they are
// arranged.
std::vector<std::string> entry_names(const Enumeration& e)
{
    std::vector<std::string> names;
    for (const auto& entry : e.EnumEntry) {
        names.push_back(entry.Name);
    }
    return names;
}

std::vector<std::string> feature_names(const Category& c)
{
    std::vector<std::string> names;
    for (const auto& l : c.pFeature) {
        names.push_back(l.name);
    }
    return names;
}

TEST(NodeModel, InitConstructionConvertsRegisterFields)
{
    const IntReg r("Reg", IntReg::Init{.ToolTip = "tip",
                                       .Address = 0x1000,
                                       .Length = 4,
                                       .AccessMode = Access_t::RO,
                                       .pPort = {"TLPort"},
                                       .Sign = GenICam::Sign_t::Signed});
    EXPECT_EQ(r.Name, "Reg");
    EXPECT_EQ(r.ToolTip, "tip");
    // The single address given to Init ends up as a one-element list, because a register can hold
    // several addresses.
    EXPECT_EQ(r.Address, std::vector<long long>{0x1000});
    EXPECT_TRUE(r.Length.is_value());
    EXPECT_EQ(r.Length.value, 4u);
    EXPECT_EQ(r.AccessMode, Access_t::RO);
    EXPECT_EQ(r.pPort.name, "TLPort");
    EXPECT_EQ(r.Sign, GenICam::Sign_t::Signed);
    EXPECT_EQ(r.Endianess, GenICam::Endianess_t::LittleEndian);

    // Unset is distinct from zero here: an empty Init leaves no address at all and a length that
    // is neither a value nor a link.
    const StringReg unset("S", StringReg::Init{});
    EXPECT_TRUE(unset.Address.empty());
    EXPECT_TRUE(unset.Length.is_absent());

    const Command c("Cmd", Command::Init{});
    EXPECT_TRUE(c.Value.is_value());
    EXPECT_EQ(c.Value.value, 0);
    EXPECT_TRUE(c.CommandValue.is_value());
    EXPECT_EQ(c.CommandValue.value, 1);
    // Default construction and an empty Init must agree on the command value of 1.
    EXPECT_EQ(Command().CommandValue, c.CommandValue);

    const Boolean b("B", Boolean::Init{.Value = true, .OnValue = 1, .OffValue = 0});
    EXPECT_TRUE(b.Value.is_value() && b.Value.value);
    EXPECT_EQ(b.OnValue, 1);
}

TEST(NodeModel, Factories)
{
    const auto r = IntReg::make("R", 4, Access_t::RO);
    EXPECT_TRUE(r.Length.is_value());
    EXPECT_EQ(r.Length.value, 4u);
    EXPECT_EQ(r.AccessMode, Access_t::RO);
    EXPECT_TRUE(r.pPort.empty());
    EXPECT_TRUE(r.Address.empty() && r.pAddress.empty() && r.pIndex.empty());
    EXPECT_FALSE(r.Sign.has_value());
    EXPECT_EQ(r.Endianess, GenICam::Endianess_t::LittleEndian);

    const auto with_port = IntReg::make("R", 8, link_elem{"Port"}, Access_t::WO);
    EXPECT_EQ(with_port.pPort.name, "Port");
    EXPECT_EQ(with_port.AccessMode, Access_t::WO);

    const auto f = FloatReg::make("F", 8, Access_t::RW, link_elem{"P"});
    EXPECT_EQ(f.pPort.name, "P");
    EXPECT_EQ(f.Length.value, 8u);

    const auto i = Integer::make("I", 5, 0, value_or_link<long long>::make_link("MaxNode"), 1);
    EXPECT_EQ(i.Value.value, 5);
    EXPECT_TRUE(i.Max.is_link());
    EXPECT_EQ(i.Max.link.name, "MaxNode");
    // A link leaves the value member at 0, so readers have to test is_link or is_value before
    // trusting value.
    EXPECT_EQ(i.Max.value, 0);

    const auto fl = Float::make("F", 1.5, 0.0, 10.0);
    EXPECT_TRUE(fl.Max.is_value());
    EXPECT_TRUE(fl.Inc.is_absent());

    const auto e = Enumeration::make("E", 3);
    EXPECT_TRUE(e.EnumEntry.empty());
    EXPECT_EQ(e.Value.value, 3);

    const value_or_link<double> absent;
    EXPECT_TRUE(absent.is_absent());
    EXPECT_EQ(absent.value, 0.0);
    EXPECT_TRUE(absent.link.empty());
}

TEST(NodeModel, CopiesAreDeep)
{
    Enumeration source("E", Enumeration::Init{.pSelected = {{"A"}}});
    source.push_element("One", "One");
    // Three independent owners are made in turn: source, copy, and the variant. Clearing the
    // variant's entries must leave the one in copy, and renaming the entry in copy must leave
    // "One" in source.
    Enumeration copy = source;
    copy.EnumEntry[0].Name = "Changed";
    copy.pSelected.push_back({"B"});
    node_variant v = copy;
    std::get<Enumeration>(v).EnumEntry.clear();

    EXPECT_EQ(source.EnumEntry[0].Name, "One");
    EXPECT_EQ(source.pSelected.size(), 1u);
    EXPECT_EQ(copy.EnumEntry.size(), 1u);
}

TEST(NodeModel, PushElementNumbersByEntryCount)
{
    Enumeration e;
    EXPECT_EQ(e.push_element("A", "a").Value, 0);
    EXPECT_EQ(e.push_element("B", "b").Value, 1);
    EXPECT_EQ(e.push_element("C", "c").Value, 2);
    EXPECT_EQ(e.push_element("D", "d", 7).Value, 7);
    // The default number is the count of entries before the push, not the last value plus one.
    // Four entries exist here, the last with value 7, so E gets 4 rather than 8.
    auto& next = e.push_element("E", "e");
    EXPECT_EQ(next.Value, 4);
    EXPECT_EQ(next.DisplayName, "e");
}

TEST(NodeModel, EraseOmittedElementsKeepsListedEntriesInTheirOwnOrder)
{
    struct row {
        std::vector<std::string> keep;
        std::vector<std::string> expected;
    };
    // The keep list acts as a filter only: {"C", "A"} still yields A, C because the stored order
    // wins. Names that match no entry are ignored, and an empty keep list removes everything.
    const row rows[] = {
        {{}, {}},
        {{"A", "B", "C"}, {"A", "B", "C"}},
        {{"C", "A"}, {"A", "C"}},
        {{"B", "Unknown"}, {"B"}},
        {{"a"}, {}}, // exact, case-sensitive
    };
    for (const auto& r : rows) {
        Enumeration e;
        for (const char* n : {"A", "B", "C"}) {
            e.push_element(n, n);
        }
        e.erase_omitted_elements(r.keep);
        EXPECT_EQ(entry_names(e), r.expected);
    }

    Enumeration e;
    for (const char* n : {"A", "B", "C"}) {
        e.push_element(n, n);
    }
    e.erase_omitted_elements({"C", "B"});
    EXPECT_EQ(entry_names(e), (std::vector<std::string>{"B", "C"}));
}

TEST(NodeModel, PfncEnumEntries)
{
    Enumeration e;
    // Code 0 is accepted and yields a real entry with placeholder texts, unlike an unknown code,
    // which yields nullptr. Each returned pointer is read before the next push, so the test does
    // not rely on it surviving growth of the list.
    const EnumEntry* invalid = e.push_pfnc_EnumEntry(0u);
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->Name, "InvalidPixelFormat");
    EXPECT_EQ(invalid->Description, "Invalid pixel format value");
    EXPECT_EQ(invalid->Value, 0);

    const EnumEntry* mono8 = e.push_pfnc_EnumEntry(pfnc_helper::Mono8);
    ASSERT_NE(mono8, nullptr);
    EXPECT_EQ(mono8->Name, "Mono8");
    EXPECT_EQ(mono8->DisplayName, "Mono8");
    EXPECT_EQ(mono8->ToolTip, "Monochrome 8-bit");
    EXPECT_EQ(mono8->Description, "Monochrome 8-bit");
    EXPECT_EQ(mono8->Value, 0x01080001);
    EXPECT_FALSE(mono8->NumericValue.has_value());

    // Vendor codes are zero-extended, not sign-extended.
    const EnumEntry* vendor = e.push_pfnc_EnumEntry(0x810A0110u);
    ASSERT_NE(vendor, nullptr);
    // Read as a signed 32-bit number, the same bits would give -2130050800.
    EXPECT_EQ(vendor->Value, 2164916496LL);

    // A rejected code must add nothing, so the count stays at the three entries pushed above.
    EXPECT_EQ(e.push_pfnc_EnumEntry(0x81000000u), nullptr);
    EXPECT_EQ(e.EnumEntry.size(), 3u);
    EXPECT_FALSE(make_EnumEntry(static_cast<pfnc_helper::PfncFormat>(0x81000000u)).has_value());
}

TEST(NodeModel, CategoryFeatureInsertion)
{
    const auto make = [] { return Category("Cat", Category::Init{.pFeature = {{"A"}, {"B"}, {"C"}}}); };
    using names = std::vector<std::string>;

    auto c = make();
    c.add_feature(link_elem{"B"});
    EXPECT_EQ(feature_names(c), (names{"A", "B", "C"}));
    // Names already present are skipped, and the check sees additions from the same call: the
    // first D is appended, A exists, and the second D is now a duplicate.
    c.add_feature(link_list{{"D"}, {"A"}, {"D"}});
    EXPECT_EQ(feature_names(c), (names{"A", "B", "C", "D"}));

    c = make();
    // Unlike add_feature, the positional inserts do not filter duplicates, so A appears twice.
    c.add_feature_before("B", link_elem{"A"});
    EXPECT_EQ(feature_names(c), (names{"A", "A", "B", "C"}));
    // An unknown anchor is no error: the features go to the end, in the order given.
    c.add_feature_before("Missing", link_list{{"X"}, {"Y"}});
    EXPECT_EQ(feature_names(c), (names{"A", "A", "B", "C", "X", "Y"}));

    c = make();
    c.add_feature_before("B", link_list{{"X"}, {"Y"}});
    EXPECT_EQ(feature_names(c), (names{"A", "X", "Y", "B", "C"}));

    c = make();
    c.add_feature_after("A", link_elem{"C"});
    EXPECT_EQ(feature_names(c), (names{"A", "C", "B", "C"}));
    // Z is appended because its anchor is missing, and then serves as a valid anchor itself for
    // the next call.
    c.add_feature_after("Missing", link_elem{"Z"});
    c.add_feature_after("Z", link_elem{"Last"});
    EXPECT_EQ(feature_names(c), (names{"A", "C", "B", "C", "Z", "Last"}));

    EXPECT_TRUE(c.has_feature("Z"));
    EXPECT_TRUE(c.has_feature(link_elem{"Last"}));
    EXPECT_FALSE(c.has_feature("z"));
    // The list is now A, C, B, C, Z, Last, which puts B at index 2.
    EXPECT_EQ(c.find_Feature_iterator("B") - c.pFeature.begin(), 2);
    EXPECT_EQ(c.find_Feature_iterator("Nope"), c.pFeature.end());
}

TEST(NodeModel, ConvertToCName)
{
    // Bytes outside letters, digits and underscore become one underscore each, and a z goes in
    // front when the result would not start with a letter. The five-byte accented input turns into
    // __t__ and then z__t__. Empty input stays empty and gets no prefix.
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"Valid_Name1", "Valid_Name1"},
        {"1abc", "z1abc"},
        {"_x", "z_x"},
        {"my model-name", "my_model_name"},
        {"\xC3\xA9t\xC3\xA9", "z__t__"}, // two-byte letters: each byte replaced
        {"a.b", "a_b"},
    };
    for (const auto& [input, expected] : rows) {
        EXPECT_EQ(convert_to_CName_t(input), expected) << input;
    }
}

TEST(NodeModel, RootDescriptions)
{
    const auto test = RegisterDescription::make_test();
    const auto empty = RegisterDescription::make_empty();
    EXPECT_EQ(test.ModelName, "TestModel");
    EXPECT_EQ(test.VendorName, "TestVendor");
    EXPECT_EQ(empty.ModelName, "M");
    EXPECT_EQ(empty.VendorName, "V");
    EXPECT_EQ(test.MajorVersion, 1u);
    // The GUIDs are the same in both descriptions, yet the product and version GUIDs must differ
    // from each other.
    EXPECT_EQ(test.ProductGuid, empty.ProductGuid);
    EXPECT_EQ(test.VersionGuid, empty.VersionGuid);
    EXPECT_NE(test.ProductGuid, test.VersionGuid);
    EXPECT_EQ(test.StandardNameSpace, GenICam::StandardNameSpace_t::None);
}

} // namespace
} // namespace genicam_gen
