/*
 * Checks how parse_node turns short XML fragments into nodes, mostly through a table of named rows
 * that one test runs in turn. A row hands its fragment to read, which parses it and gives the
 * first element to the reader, or to read_ok, which also demands a result. Expected fields are
 * literals or links built by link_to, except for the floating-point texts, where the C library
 * supplies the expectation. Two further tests stand apart: one reads numbers under a decimal-comma
 * locale, the other looks nodes up through nested groups. The rows share no state, but the float
 * row needs the "C" numeric locale.
 */
#include "genicam_parser/xml_node_reader.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

#include "comma_locale.h"

namespace genicam_gen {
namespace {

using namespace GenICam;
using parser::parse_node;

// The first element of an XML fragment, read as the given kind.
template <class Kind>
std::optional<Kind> read(const std::string& xml)
{
    // The document dies when this function returns, so the checks on the result also rely on the
    // node owning its texts.
    pugi::xml_document doc;
    // EXPECT rather than ASSERT, because the ASSERT macros need a function returning void. After a
    // bad fragment the reading therefore goes on with whatever first child there is.
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    return parse_node<Kind>(doc.first_child());
}

// For fragments that must be accepted. A refusal is reported here together with the XML, and a
// default-built node is returned so that the caller can go on comparing fields without touching an
// empty optional.
template <class Kind>
Kind read_ok(const std::string& xml)
{
    auto node = read<Kind>(xml);
    EXPECT_TRUE(node.has_value()) << xml;
    return node.value_or(Kind{});
}

// Builds the expected field for a p-element: it holds the name of another node instead of a
// literal value, so "Flag" here is a target and not a text to convert.
template <class T>
value_or_link<T> link_to(std::string name)
{
    return value_or_link<T>::make_link(std::move(name));
}

// One table row. The check returns nothing and reports through the test macros, so an ASSERT
// inside it leaves only that row and the later rows still run.
struct reader_case {
    const char* what;
    std::function<void()> check;
};

// The reader's edge cases, each row reading one fragment.
const reader_case reader_cases[] = {
    {"Boolean Value texts",
     [] {
         // The text counts as a number unless it is a keyword: "0x2" and "-1" are non-zero and so
         // true, while "abc" and the empty text end up false instead of leaving the field absent.
         const std::pair<const char*, bool> texts[] = {{"true", true}, {"1", true},   {"0x2", true},  {"-1", true},
                                                       {"0", false},   {"false", false}, {"abc", false}, {"", false}};
         for (const auto& [text, expected] : texts) {
             const auto b = read_ok<Boolean>(std::string("<Boolean Name='B'><Value>") + text + "</Value></Boolean>");
             EXPECT_EQ(b.Value, value_or_link<bool>(expected)) << text;
         }
     }},
    {"Boolean Value wins over pValue; pValue alone is a link",
     [] {
         // pValue is placed first on purpose: a reader that simply took whichever element came
         // first would yield the link and fail here.
         EXPECT_EQ(read_ok<Boolean>("<Boolean Name='B'><pValue>Flag</pValue><Value>1</Value></Boolean>").Value,
                   value_or_link<bool>(true));
         EXPECT_EQ(read_ok<Boolean>("<Boolean Name='B'><pValue>Flag</pValue></Boolean>").Value,
                   link_to<bool>("Flag"));
     }},
    {"Boolean OnValue hex, malformed OnValue unset",
     [] {
         EXPECT_EQ(read_ok<Boolean>("<Boolean Name='B'><OnValue>0x10</OnValue></Boolean>").OnValue, 16);
         // Unlike Value, OnValue is optional, so a malformed text stays distinguishable from a
         // real 0.
         EXPECT_FALSE(read_ok<Boolean>("<Boolean Name='B'><OnValue>abc</OnValue></Boolean>").OnValue);
     }},
    {"Integer Value and Min conversions",
     [] {
         EXPECT_EQ(read_ok<Integer>("<Integer Name='I'><Value>0x10</Value></Integer>").Value,
                   value_or_link<long long>(16));
         // A malformed Value still makes the field a value, namely 0, not an absent one.
         EXPECT_EQ(read_ok<Integer>("<Integer Name='I'><Value>abc</Value></Integer>").Value,
                   value_or_link<long long>(0));
         // Leading blanks are skipped and reading stops at the first character that is no digit,
         // so " 12ab" gives 12.
         EXPECT_EQ(read_ok<Integer>("<Integer Name='I'><Min> 12ab</Min></Integer>").Min, value_or_link<long long>(12));
         // Twenty nines exceed the long long maximum of 9223372036854775807, so the result is
         // clamped to that maximum and does not wrap round.
         EXPECT_EQ(read_ok<Integer>("<Integer Name='I'><Min>99999999999999999999</Min></Integer>").Min,
                   value_or_link<long long>(std::numeric_limits<long long>::max()));
         // The sign comes before the hexadecimal prefix: -0x10 is -16.
         EXPECT_EQ(read_ok<Integer>("<Integer Name='I'><Max>-0x10</Max></Integer>").Max, value_or_link<long long>(-16));
     }},
    {"Integer Value ignores pValueCopy",
     [] {
         // Copies stand on both sides of Value to show that neither list is filled when the
         // Integer holds a literal.
         const auto i = read_ok<Integer>(
             "<Integer Name='I'><pValueCopy>A</pValueCopy><Value>1</Value><pValueCopy>B</pValueCopy></Integer>");
         EXPECT_TRUE(i.pValueCopyBefore.empty());
         EXPECT_TRUE(i.pValueCopyAfter.empty());
     }},
    {"Integer pValueCopy runs next to pValue",
     [] {
         // Only copies adjoining pValue count. A and B lead up to it and C follows it, but Min
         // ends the run, so D is dropped.
         const auto i = read_ok<Integer>("<Integer Name='I'><pValueCopy>A</pValueCopy><pValueCopy>B</pValueCopy>"
                                         "<pValue>P</pValue><pValueCopy>C</pValueCopy><Min>0</Min>"
                                         "<pValueCopy>D</pValueCopy></Integer>");
         EXPECT_EQ(i.pValueCopyBefore, (link_list{{"A"}, {"B"}}));
         EXPECT_EQ(i.Value, link_to<long long>("P"));
         EXPECT_EQ(i.pValueCopyAfter, (link_list{{"C"}}));
     }},
    {"Integer and Float refusals",
     [] {
         // An empty pIndex does not refuse the element; only one with text does. The last Float
         // below shows the same for its two elements.
         EXPECT_TRUE(read<Integer>("<Integer Name='I'><pIndex/><Value>1</Value></Integer>"));
         EXPECT_FALSE(read<Integer>("<Integer Name='I'><pIndex>Selector</pIndex></Integer>"));
         EXPECT_FALSE(read<Float>("<Float Name='F'><pValueCopy>X</pValueCopy></Float>"));
         EXPECT_FALSE(read<Float>("<Float Name='F'><pIndex>X</pIndex></Float>"));
         EXPECT_TRUE(read<Float>("<Float Name='F'><pValueCopy/><pIndex/></Float>"));
     }},
    {"Name rule",
     [] {
         EXPECT_FALSE(read<Category>("<Category><pFeature>A</pFeature></Category>"));
         EXPECT_FALSE(read<Port>("<Port NameSpace='Standard'/>"));
         // The attribute's presence decides, not its content: an empty Name is accepted, whereas
         // the Port above without one is refused.
         EXPECT_EQ(read_ok<Port>("<Port Name=''/>").Name, "");
         // A null node handle has no attributes either, so it gives an empty result like any
         // nameless element.
         EXPECT_FALSE(parse_node<Integer>(pugi::xml_node()));
     }},
    {"Address list skips refused items",
     [] {
         // "bad" is left out instead of becoming 0, which would add a false address, so three
         // elements give two entries. The negative -1 is a valid number and stays.
         const auto r = read_ok<IntReg>(
             "<IntReg Name='R'><Address>0x10</Address><Address>bad</Address><Address>-1</Address></IntReg>");
         EXPECT_EQ(r.Address, (std::vector<long long>{16, -1}));
     }},
    {"Length and pLength",
     [] {
         // Three states must stay apart: an empty pLength is still a link, with an empty name; a
         // malformed Length is the value 0; and with neither element the field is absent.
         EXPECT_EQ(read_ok<Register>("<Register Name='R'><pLength/></Register>").Length,
                   link_to<unsigned long long>(""));
         EXPECT_EQ(read_ok<Register>("<Register Name='R'><Length>abc</Length></Register>").Length,
                   value_or_link<unsigned long long>(0ULL));
         EXPECT_TRUE(read_ok<Register>("<Register Name='R'/>").Length.is_absent());
     }},
    {"ChunkID is hexadecimal, with or without 0x",
     [] {
         // "1234" is the telling row: read as decimal it would be 0x4D2, not 0x1234. Texts without
         // a hexadecimal digit after the optional prefix, such as "xyz" and "0x", give 0.
         const std::pair<const char*, unsigned long long> texts[] = {
             {"ABCD", 0xABCD}, {"1234", 0x1234}, {"0x1F", 0x1F}, {"0X12340001", 0x12340001}, {"xyz", 0}, {"0x", 0}};
         for (const auto& [text, expected] : texts) {
             EXPECT_EQ(read_ok<Port>(std::string("<Port Name='P'><ChunkID>") + text + "</ChunkID></Port>").ChunkID,
                       value_or_link<unsigned long long>(expected))
                 << text;
         }
         EXPECT_EQ(read_ok<Port>("<Port Name='P'><pChunkID>Id</pChunkID></Port>").ChunkID,
                   link_to<unsigned long long>("Id"));
     }},
    {"AccessMode and Endianess keep their defaults when malformed",
     [] {
         EXPECT_EQ(read_ok<IntReg>("<IntReg Name='R'><AccessMode>rw</AccessMode></IntReg>").AccessMode, Access_t::RW);
         EXPECT_EQ(read_ok<IntReg>("<IntReg Name='R'><AccessMode>RO</AccessMode></IntReg>").AccessMode, Access_t::RO);
         // Keywords must match exactly. Were the blank trimmed, this would be RO; instead the text
         // is unknown and the default RW remains.
         EXPECT_EQ(read_ok<IntReg>("<IntReg Name='R'><AccessMode> RO</AccessMode></IntReg>").AccessMode, Access_t::RW);
         EXPECT_EQ(read_ok<IntReg>("<IntReg Name='R'><Endianess>Big</Endianess></IntReg>").Endianess,
                   Endianess_t::LittleEndian);
         EXPECT_EQ(read_ok<FloatReg>("<FloatReg Name='R'><Endianess>BigEndian</Endianess></FloatReg>").Endianess,
                   Endianess_t::BigEndian);
     }},
    {"Command starts with Value 0 and CommandValue 1",
     [] {
         const auto c = read_ok<Command>("<Command Name='C'/>");
         EXPECT_EQ(c.Value, value_or_link<long long>(0));
         EXPECT_EQ(c.CommandValue, value_or_link<long long>(1));
         // Links replace both starting values, so the defaults 0 and 1 hold only while the element
         // names nothing else.
         const auto linked = read_ok<Command>("<Command Name='C'><pValue>R</pValue><pCommandValue>V</pCommandValue></Command>");
         EXPECT_EQ(linked.Value, link_to<long long>("R"));
         EXPECT_EQ(linked.CommandValue, link_to<long long>("V"));
     }},
    {"EnumEntry Value, NumericValue and missing Name",
     [] {
         // Covers an entry with nothing set, one with a malformed NumericValue and one without a
         // Name. The entry inside Group is not a direct child and is not collected, hence three
         // entries and not four.
         const auto e = read_ok<Enumeration>("<Enumeration Name='E'>"
                                             "<EnumEntry Name='A'/>"
                                             "<EnumEntry Name='B'><Value>-3</Value><NumericValue>abc</NumericValue></EnumEntry>"
                                             "<EnumEntry><Value>0x7</Value><NumericValue>2.5</NumericValue></EnumEntry>"
                                             "<Group><EnumEntry Name='Nested'/></Group>"
                                             "</Enumeration>");
         // ASSERT, because the lines below index the list and must not run if it is shorter.
         ASSERT_EQ(e.EnumEntry.size(), 3u);
         EXPECT_EQ(e.EnumEntry[0].Value, 0);
         EXPECT_FALSE(e.EnumEntry[0].NumericValue);
         EXPECT_EQ(e.EnumEntry[1].Value, -3);
         // A malformed NumericValue is set to 0.0, while a missing one stays unset as in the first
         // entry.
         EXPECT_EQ(e.EnumEntry[1].NumericValue, 0.0);
         EXPECT_EQ(e.EnumEntry[2].Name, "");
         EXPECT_EQ(e.EnumEntry[2].Value, 7);
         EXPECT_EQ(e.EnumEntry[2].NumericValue, 2.5);
     }},
    {"Only the first of two ToolTips counts",
     [] {
         EXPECT_EQ(read_ok<String>("<String Name='S'><ToolTip>one</ToolTip><ToolTip>two</ToolTip></String>").ToolTip,
                   "one");
     }},
    {"Extension children become pairs; loose text is not read",
     [] {
         const auto s = read_ok<String>("<String Name='S'><Extension>loose<A>1</A><B/></Extension></String>");
         EXPECT_EQ(s.Extension, (std::vector<Extension_entry>{{"A", "1"}, {"B", ""}}));
     }},
    {"String Value keeps its text; pValue empties it",
     [] {
         // Blanks at both ends survive, and the entity arrives as a plain ampersand because the
         // XML parser has already decoded it.
         EXPECT_EQ(read_ok<String>("<String Name='S'><Value> a &amp; b </Value></String>").Value,
                   value_or_link<std::string>(std::string(" a & b ")));
         EXPECT_EQ(read_ok<String>("<String Name='S'><pValue>Reg</pValue></String>").Value,
                   link_to<std::string>("Reg"));
     }},
    {"Float texts read as the C library reads them in the \"C\" locale",
     [] {
         // strtod supplies the expected numbers below and itself follows LC_NUMERIC. Under a
         // decimal-comma locale it would read "1,5" as 1.5 and the comparison would be wrong, so
         // the row stops at once.
         ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
         // This is 1e-401, below the smallest double, and the next text is 1e400, above the
         // largest. With "e5" and "e-5" added they become 1e-396 and 1e395, still zero and
         // infinity, so the sign of the exponent alone must not decide between underflow and
         // overflow.
         const std::string tiny_fixed = "0." + std::string(400, '0') + "1";
         const std::string huge_fixed = "1" + std::string(400, '0');
         const std::string texts[] = {
             // Blanks, one sign, text after the number, no number at all.
             "2.5", " +2.5", "  +1.5", "\t-1e3x", "1,5", "12abc", "abc", "-abc", "", "+", "-", "+-1", "-+1", ".5", "-0",
             // Beyond the range of a double, decided by where the number really lies.
             "1e400", "-1e400", "1e-400", "-1e-400", tiny_fixed, "-" + tiny_fixed, tiny_fixed + "e5",
             huge_fixed, huge_fixed + "e-5", "-" + huge_fixed + "e-5", "1e-310", "1e99999999999999999999999",
             "1e-99999999999999999999999",
             // Hexadecimal digits and binary exponents.
             "0x10", "0X1p3", "-0x1p3", " +0x.8", "0xA.8P-1", "0x", "-0x", "0xg", "0x-1", "0x+1", "0xp3",
             "0x1p99999", "-0x1p99999", "0x1p-99999", "0x0.0001p-1070", "0x1p-1074",
             // Infinity and not-a-number words.
             "inf", "-INF", "infinity", "nan", "-nan", "nan(1)", "0xinf"};
         for (const std::string& text : texts) {
             const double expected = std::strtod(text.c_str(), nullptr);
             const auto f = read_ok<Float>("<Float Name='F'><Value>" + text + "</Value></Float>");
             ASSERT_TRUE(f.Value.is_value()) << '"' << text << '"';
             // NaN compares unequal to itself, so it needs its own test.
             if (std::isnan(expected)) {
                 EXPECT_TRUE(std::isnan(f.Value.value)) << '"' << text << '"';
             } else {
                 EXPECT_EQ(f.Value.value, expected) << '"' << text << '"';
             }
             // -0.0 equals 0.0, so the comparison above cannot see a lost sign. This check does,
             // for texts such as "-0" and "-1e-400".
             EXPECT_EQ(std::signbit(f.Value.value), std::signbit(expected)) << '"' << text << '"';
         }
     }},
    {"Keyword and optional fields of the common part",
     [] {
         // Mixes good and bad input: "maybe" is no keyword and leaves ExposeStatic unset, EventID
         // is hexadecimal without a prefix, and the empty pError still takes a place in its list.
         // In ValidValueSet the empty item and "x" are skipped, leaving 1, 16 and -3.
         const auto n = read_ok<Integer>("<Integer Name='I' NameSpace='Standard' MergePriority='+1' ExposeStatic='maybe'>"
                                         "<Visibility>Guru</Visibility><IsDeprecated>Yes</IsDeprecated>"
                                         "<EventID>C0DE</EventID><pIsAvailable></pIsAvailable><pIsLocked>L</pIsLocked>"
                                         "<ImposedAccessMode>RO</ImposedAccessMode><pError>E1</pError><pError/>"
                                         "<ValidValueSet>1;;0x10;x;-3</ValidValueSet></Integer>");
         EXPECT_EQ(n.NameSpace, NameSpace_t::Standard);
         EXPECT_EQ(n.MergePriority, MergePriority_t::PlusOne);
         EXPECT_FALSE(n.ExposeStatic);
         EXPECT_EQ(n.Visibility, Visibility_t::Guru);
         EXPECT_EQ(n.IsDeprecated, YesNo_t::Yes);
         EXPECT_EQ(n.EventID, 0xC0DEu);
         EXPECT_TRUE(n.pIsAvailable.empty());
         EXPECT_EQ(n.pIsLocked.name, "L");
         EXPECT_EQ(n.ImposedAccessMode, Access_t::RO);
         EXPECT_EQ(n.pError, (link_list{{"E1"}, {""}}));
         EXPECT_EQ(n.ValidValueSet, (std::vector<long long>{1, 16, -3}));
     }},
    {"Register pIndex entries",
     [] {
         // The second entry is kept although nothing in it is usable: its malformed Offset is
         // unset, not 0, and the missing text and pOffset become links with empty names.
         const auto r = read_ok<Register>("<Register Name='R'><pIndex Offset='0x8' pOffset='O'>I</pIndex>"
                                          "<pIndex Offset='bad'/></Register>");
         ASSERT_EQ(r.pIndex.size(), 2u);
         EXPECT_EQ(r.pIndex[0], (register_pIndex_entry{{"I"}, 8, {"O"}}));
         EXPECT_EQ(r.pIndex[1], (register_pIndex_entry{{""}, std::nullopt, {""}}));
     }},
};

TEST(XmlNodeReader, EdgeCases)
{
    for (const auto& c : reader_cases) {
        // Adds the row's name to a failure message, since all rows run inside this one test.
        SCOPED_TRACE(c.what);
        c.check();
    }
}

// A consumer process may run under a decimal-comma locale; the C conversion would then stop at
// the point ("1.5" giving 1) and read "1,5" as 1.5. The texts are read as in the "C" locale.
TEST(XmlNodeReader, NumbersIgnoreTheLocale)
{
    // A named object, so it lives until the test ends and spans every read below.
    const test::scoped_comma_locale comma;
    // Without such a locale the reads would run under the ordinary one and prove nothing about the
    // comma.
    if (!comma.active()) {
        GTEST_SKIP() << "no decimal-comma locale installed";
    }
    // Inc is the reverse case: the comma must end the number, giving 1 and not 1.5.
    const auto f = read_ok<Float>("<Float Name='F'><Value>1.5</Value><Min> -0.25</Min><Max>+1.25e3</Max>"
                                  "<Inc>1,5</Inc></Float>");
    EXPECT_EQ(f.Value, value_or_link<double>(1.5)) << comma.name();
    EXPECT_EQ(f.Min, value_or_link<double>(-0.25)) << comma.name();
    EXPECT_EQ(f.Max, value_or_link<double>(1250.0)) << comma.name();
    EXPECT_EQ(f.Inc, value_or_link<double>(1.0)) << comma.name();

    // NumericValue is checked as well as the Float fields. "0,75" stops at the comma and gives 0,
    // where a locale-dependent conversion would give 0.75.
    const auto e = read_ok<Enumeration>("<Enumeration Name='E'><EnumEntry Name='A'><NumericValue>2.5</NumericValue>"
                                        "</EnumEntry><EnumEntry Name='B'><NumericValue>0,75</NumericValue></EnumEntry>"
                                        "</Enumeration>");
    ASSERT_EQ(e.EnumEntry.size(), 2u);
    EXPECT_EQ(e.EnumEntry[0].NumericValue, 2.5) << comma.name();
    EXPECT_EQ(e.EnumEntry[1].NumericValue, 0.0) << comma.name();
}

// Two nodes share the name Gain: a Float at the top and an Integer two groups deep. The requested
// kind must therefore take part in the match, and the search must go down through nested groups.
TEST(XmlNodeReader, LookupThroughGroups)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<RegisterDescription>
      <Float Name="Gain"><Value>1</Value></Float>
      <Group><Integer><Value>5</Value></Integer></Group>
      <Group><Group><Integer Name="Gain"><Value>7</Value></Integer></Group></Group>
    </RegisterDescription>)"));
    const auto root = doc.child("RegisterDescription");

    const auto gain = parser::lookup_info<Integer>(root, "Gain");
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->node.Value, value_or_link<long long>(7));
    // The element is a handle into doc, which owns the tree, so it may be used only while doc is
    // alive.
    EXPECT_STREQ(gain->element.name(), "Integer");
    EXPECT_EQ(parser::lookup_info<Float>(root, "Gain")->node.Value, value_or_link<double>(1.0));

    // The empty name finds the Integer without a Name attribute, which the reader then refuses.
    EXPECT_EQ(parser::lookup_xml_node(root, "Integer", "").child("Value").text().as_int(), 5);
    EXPECT_FALSE(parser::lookup_info<Integer>(root, ""));
    // Names are compared with regard to case, so "gain" does not find "Gain".
    EXPECT_FALSE(parser::lookup_info<Integer>(root, "gain"));
}

} // namespace
} // namespace genicam_gen
