/*
 * Checks the variant reader in three ways: small XML snippets with known results, nodes written by
 * the document builder and read back, and one long description in the style of a camera file. The
 * snippet tests go either straight to parse_node for a fixed kind or through the choice by element
 * name. The round trip compares each node with a copy of the original, after that copy has been
 * given the changes that writing and reading are expected to make. Both larger tests also collect
 * the variant indexes they meet, to prove that no node kind was left out.
 */
#include "genicam_parser/xml_variant_reader.h"

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <set>
#include <string>

#include "genicam_gen/document_builder.h"
#include "genicam_gen/xml_writer.h"
#include "test_documents.h"

namespace genicam_gen {
namespace {

using namespace GenICam;
using parser::parse_node;
using parser::parse_node_to_variant;

// The checks are EXPECT because ASSERT needs a function that returns void. After a failed read the
// caller gets a default node, so its own checks still run and report instead of ending in an
// exception.
template <class Kind>
Kind parse_ok(const std::string& xml)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    auto node = parse_node<Kind>(doc.first_child());
    EXPECT_TRUE(node.has_value()) << xml;
    return node.value_or(Kind{});
}

// Has no expectation about the result, since callers use it for refused elements too. The document
// is destroyed on return, and only the node is handed out.
std::optional<node_variant> read_variant(const std::string& xml)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    return parse_node_to_variant(doc.first_child());
}

TEST(XmlVariantReader, MaskedIntRegBits)
{
    struct row {
        const char* elements;
        unsigned long long bit;
        std::optional<unsigned long long> msb;
    };
    // The first row shows that an accepted Bit 3 hides LSB and MSB. The empty row pins the
    // defaults, Bit 0 and no MSB, and the MSB-only row shows that Bit then keeps its 0. The last
    // row has hex texts, 0x8 and 0xF, read as 8 and 15.
    const row rows[] = {
        {"<Bit>3</Bit><LSB>1</LSB><MSB>4</MSB>", 3, std::nullopt},
        {"<Bit>x</Bit><LSB>1</LSB><MSB>4</MSB>", 1, 4},
        {"<LSB>2</LSB>", 2, std::nullopt},
        {"<MSB>5</MSB>", 0, 5},
        {"", 0, std::nullopt},
        {"<LSB>0x8</LSB><MSB>0xF</MSB>", 8, 15},
    };
    for (const auto& r : rows) {
        const auto m = parse_ok<MaskedIntReg>(std::string("<MaskedIntReg Name='M'>") + r.elements + "</MaskedIntReg>");
        EXPECT_EQ(m.Bit, r.bit) << r.elements;
        EXPECT_EQ(m.MSB, r.msb) << r.elements;
    }
}

TEST(XmlVariantReader, ConvertersAndSwissKnives)
{
    const auto converter = parse_ok<Converter>(
        "<Converter Name='C'><pVariable Name='A'>X</pVariable><pVariable Name='B'/>"
        "<Constant>2.5</Constant><Constant Name='Bad'>abc</Constant><Constant Name='P'>+1e3</Constant>"
        "<FormulaTo>FROM*A</FormulaTo><FormulaFrom>TO/A</FormulaFrom><pValue>R</pValue>"
        "<Representation>Logarithmic</Representation><DisplayNotation>Fixed</DisplayNotation>"
        "<DisplayPrecision>3</DisplayPrecision><Slope>Varying</Slope><IsLinear>Yes</IsLinear></Converter>");
    // The variable B has no text, yet its entry is kept with an empty link name: variables are not
    // validated the way constants are.
    EXPECT_EQ(converter.pVariable, (std::vector<pVariable_entry>{{"A", {"X"}}, {"B", {""}}}));
    // Three constants go in and two come out. The first has no Name attribute and is kept under an
    // empty name, "abc" is dropped, and "+1e3" shows that a leading plus and an exponent are
    // accepted.
    EXPECT_EQ(converter.Constant, (std::vector<std::pair<std::string, double>>{{"", 2.5}, {"P", 1000.0}}));
    EXPECT_EQ(converter.FormulaTo, "FROM*A");
    EXPECT_EQ(converter.pValue.name, "R");
    EXPECT_EQ(converter.Representation, FloatRepresentation_t::Logarithmic);
    EXPECT_EQ(converter.Slope, Slope_t::Varying);
    // The input does hold these three elements, so the unset fields prove that the reader passes
    // over them.
    EXPECT_FALSE(converter.DisplayNotation);
    EXPECT_FALSE(converter.DisplayPrecision);
    EXPECT_FALSE(converter.IsLinear);

    const auto int_converter = parse_ok<IntConverter>(
        "<IntConverter Name='I'><Constant Name='A'>abc</Constant><Constant Name='B'>0x10</Constant>"
        "<Representation>HexNumber</Representation></IntConverter>");
    // "abc" is dropped here as well, and 0x10 arrives as the integer 16.
    EXPECT_EQ(int_converter.Constant, (std::vector<std::pair<std::string, long long>>{{"B", 16}}));
    EXPECT_EQ(int_converter.Representation, IntRepresentation_t::HexNumber);

    const auto knife = parse_ok<SwissKnife>("<SwissKnife Name='S'><Expression Name='E'>A+1</Expression>"
                                           "<Formula>E*2</Formula><DisplayNotation>Fixed</DisplayNotation>"
                                           "<DisplayPrecision>2</DisplayPrecision></SwissKnife>");
    EXPECT_EQ(knife.Expression, (std::vector<Expression_entry>{{"E", "A+1"}}));
    EXPECT_EQ(knife.Formula, "E*2");
    // As with the converter, both display elements are in the input and must leave no trace.
    EXPECT_FALSE(knife.DisplayNotation);
    EXPECT_FALSE(knife.DisplayPrecision);
}

TEST(XmlVariantReader, KindFromElementName)
{
    const auto knife = read_variant("<IntSwissKnife Name='K'><Formula>1</Formula></IntSwissKnife>");
    ASSERT_TRUE(knife);
    // The index is the position of the kind in node_variant, counted from 0. Reordering the
    // alternatives breaks this check and the one for Float below.
    EXPECT_EQ(knife->index(), 15u);
    EXPECT_EQ(std::get<IntSwissKnife>(*knife).Formula, "1");

    // The first element has a known kind and a Name, but an Integer with a pIndex is refused. The
    // last one fails for want of a Name attribute. The others have a Name but no node kind, and
    // "integer" shows that case matters.
    for (const char* refused : {"<Integer Name='I'><pIndex>Sel</pIndex></Integer>", "<EnumEntry Name='E'/>",
                                "<Group Name='G'/>", "<integer Name='I'/>", "<RegisterDescription Name='R'/>",
                                "<Integer><Value>1</Value></Integer>"}) {
        EXPECT_FALSE(read_variant(refused)) << refused;
    }
    // A null node has an empty element name, which matches no kind, so it needs no test of its own
    // in the reader.
    EXPECT_FALSE(parse_node_to_variant(pugi::xml_node()));

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<RegisterDescription><Group><Float Name='F'/></Group><Unknown Name='U'/>"
                                "</RegisterDescription>"));
    // F lies inside a Group and is still found by its Name. A name that is not there and an
    // element of unknown kind both end in an empty result.
    EXPECT_EQ(parse_node_to_variant(doc, "F")->index(), 10u);
    EXPECT_FALSE(parse_node_to_variant(doc, "Missing"));
    EXPECT_FALSE(parse_node_to_variant(doc, "U"));
}

// What the writer and the readers lose by design, applied to a node before it is written.
double fixed_six_decimals(double value)
{
    // Sending the value through text and back gives the expected node the same rounding as a value
    // that has been in a file.
    const std::string text = format_fixed_double(value);
    double result = 0;
    // The conversion ignores the locale, and result stays 0 if the text holds no number.
    std::from_chars(text.data(), text.data() + text.size(), result);
    return result;
}

// Changes its argument in place, so callers pass a copy of the original node.
void apply_writer_losses(node_variant& variant)
{
    std::visit(
        [](auto& node) {
            using Kind = std::decay_t<decltype(node)>;
            // The branches must be decided at compile time: the lambda is instantiated for every
            // kind, and most kinds lack the fields used here.
            if constexpr (std::is_base_of_v<register_base, Kind>) {
                // A register with no address of any sort is expected back with the single address
                // 0. One of the three lists is enough to prevent this: with only a pIndex, Address
                // stays empty.
                if (node.Address.empty() && node.pAddress.empty() && node.pIndex.empty()) {
                    node.Address = {0};
                }
                // An absent Length comes back as the value 0, which compares as different from
                // absent.
                if (node.Length.is_absent()) {
                    node.Length = value_or_link<unsigned long long>(0ULL);
                }
                if (node.pPort.empty()) {
                    node.pPort.name = "Device";
                }
            }
            if constexpr (std::is_same_v<Kind, Enumeration>) {
                for (auto& entry : node.EnumEntry) {
                    // An unset NumericValue stays unset; only a present one is rounded.
                    if (entry.NumericValue) {
                        entry.NumericValue = fixed_six_decimals(*entry.NumericValue);
                    }
                }
            }
            // The integer converter and swiss knife are left out because their constants are whole
            // numbers and lose nothing as text. The two display fields are cleared because the
            // reader does not read them.
            if constexpr (std::is_same_v<Kind, Converter> || std::is_same_v<Kind, SwissKnife>) {
                for (auto& constant : node.Constant) {
                    constant.second = fixed_six_decimals(constant.second);
                }
                node.DisplayNotation.reset();
                node.DisplayPrecision.reset();
            }
            if constexpr (std::is_same_v<Kind, Converter>) {
                node.IsLinear.reset();
            }
        },
        variant);
}

// Every node the builder holds, written and read back, equals the original but for the losses above.
void expect_round_trip(const document_builder& builder)
{
    pugi::xml_document doc;
    builder.build(test::golden_description(), doc);
    // Holds the variant indexes that were read, for the completeness check after the loop.
    std::set<std::size_t> kinds;
    // Visits only the direct children of the root, and each must have a node in the builder under
    // its Name. A Group in the output would therefore fail the null test below.
    for (const pugi::xml_node element : doc.child("RegisterDescription").children()) {
        const std::string name = element.attribute("Name").value();
        SCOPED_TRACE(name);
        const node_variant* original = builder.fetch_node_variant(name);
        ASSERT_NE(original, nullptr);
        // Works on a copy, so the node held by the builder is not altered.
        node_variant expected = *original;
        apply_writer_losses(expected);
        const auto read = parse_node_to_variant(element);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, expected);
        kinds.insert(read->index());
    }
    // Without this check a builder with no nodes would pass, as the loop would never run.
    EXPECT_EQ(kinds.size(), node_type_count);
}

TEST(XmlVariantReader, WriterRoundTripOfEveryKind)
{
    {
        // Each block has its own trace and builder, so a failure tells which set it came from, and
        // each set must cover all the kinds by itself.
        SCOPED_TRACE("all fields");
        document_builder builder;
        test::add_all_kinds(builder);
        expect_round_trip(builder);
    }
    {
        SCOPED_TRACE("minimal nodes");
        document_builder builder;
        test::add_minimal_kinds(builder);
        expect_round_trip(builder);
    }
}

// A description in the manner of camera files: Groups, selectors with indexed registers, swiss
// knives and converters with entities and CDATA, comments, and elements of no node kind.
constexpr const char* camera_document = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Cam" VendorName="Maker" StandardNameSpace="GEV" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="11111111-2222-3333-4444-555555555556">
  <!-- vendor comment -->
  <Category Name="Root" NameSpace="Standard">
    <pFeature>ImageFormatControl</pFeature>
    <pFeature>AnalogControl</pFeature>
  </Category>
  <Group Comment="ImageFormatControl">
    <Category Name="ImageFormatControl" NameSpace="Standard">
      <pFeature>Width</pFeature>
      <pFeature>PixelFormat</pFeature>
      <pFeature>PayloadSize</pFeature>
    </Category>
    <Integer Name="Width" NameSpace="Standard">
      <Extension><Vendor>x</Vendor></Extension>
      <ToolTip>Width of the image.</ToolTip>
      <Visibility>Beginner</Visibility>
      <pIsLocked>TLParamsLocked</pIsLocked>
      <pValue>WidthReg</pValue>
      <Min>16</Min>
      <pMax>WidthMax</pMax>
      <Inc>4</Inc>
      <Unit>px</Unit>
      <Representation>Linear</Representation>
      <pSelected>WidthMax</pSelected>
      <pSelected>PayloadSize</pSelected>
      <FutureElement>ignored</FutureElement>
    </Integer>
    <IntReg Name="WidthReg">
      <Address>0x1000</Address>
      <pIndex Offset="4">SensorSelector</pIndex>
      <Length>4</Length>
      <AccessMode>RW</AccessMode>
      <pPort>Device</pPort>
      <Cachable>WriteThrough</Cachable>
      <PollingTime>1000</PollingTime>
      <Sign>Unsigned</Sign>
      <Endianess>BigEndian</Endianess>
    </IntReg>
    <Integer Name="WidthMaxSelected">
      <pIndex>SensorSelector</pIndex>
      <pValue>WidthMax</pValue>
    </Integer>
    <Enumeration Name="PixelFormat" NameSpace="Standard">
      <pInvalidator>Width</pInvalidator>
      <EnumEntry Name="Mono8" NameSpace="Standard">
        <pIsAvailable>ColorSensor</pIsAvailable>
        <Value>0x01080001</Value>
      </EnumEntry>
      <EnumEntry Name="RGB8"><Value>35127316</Value><Symbolic>RGB8</Symbolic></EnumEntry>
      <pValue>PixelFormatReg</pValue>
      <pSelected>Width</pSelected>
    </Enumeration>
    <MaskedIntReg Name="PixelFormatReg">
      <Address>0x1010</Address>
      <Length>4</Length>
      <AccessMode>RW</AccessMode>
      <pPort>Device</pPort>
      <LSB>0</LSB>
      <MSB>23</MSB>
    </MaskedIntReg>
    <IntSwissKnife Name="PayloadSize" NameSpace="Standard">
      <pVariable Name="W">Width</pVariable>
      <pVariable Name="P">PixelFormat</pVariable>
      <Constant Name="Scale">8</Constant>
      <Formula><![CDATA[(P >> 16) & 0xFF ? W * ((P >> 16) & 0xFF) / Scale : 0]]></Formula>
    </IntSwissKnife>
  </Group>
  <Group Comment="AnalogControl">
    <Group Comment="Gain">
      <Float Name="Gain" NameSpace="Standard">
        <pValue>GainConverter</pValue>
        <Min>0</Min>
        <Max>24.0</Max>
        <Unit>dB</Unit>
        <DisplayNotation>Fixed</DisplayNotation>
        <DisplayPrecision>2</DisplayPrecision>
      </Float>
      <Converter Name="GainConverter">
        <pVariable Name="R">GainRaw</pVariable>
        <FormulaTo>FROM * 10</FormulaTo>
        <FormulaFrom>TO &lt; 0 ? 0 : TO / 10</FormulaFrom>
        <pValue>GainRaw</pValue>
        <Slope>Increasing</Slope>
      </Converter>
      <IntConverter Name="GainRaw">
        <FormulaTo>FROM</FormulaTo>
        <FormulaFrom>TO</FormulaFrom>
        <pValue>GainReg</pValue>
      </IntConverter>
      <SwissKnife Name="GainLinear">
        <pVariable Name="G">Gain</pVariable>
        <Formula>10 ** (G / 20)</Formula>
      </SwissKnife>
      <Float Name="GainIndexed">
        <pIndex>GainSelector</pIndex>
        <pValue>Gain</pValue>
      </Float>
    </Group>
    <Boolean Name="ReverseX"><pValue>ReverseXReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>
    <Command Name="AcquisitionStart"><pValue>AcqReg</pValue><CommandValue>1</CommandValue></Command>
    <String Name="DeviceVendorName"><pValue>VendorReg</pValue></String>
    <StringReg Name="VendorReg"><Address>0x48</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>
    <FloatReg Name="GainReg"><Address>0x2000</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></FloatReg>
    <Register Name="Lut"><pAddress>LutBase</pAddress><pLength>LutSize</pLength><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
    <Port Name="Device"><ChunkID>12340001</ChunkID></Port>
    <StructReg Comment="Flags">
      <Address>0x3000</Address>
      <StructEntry Name="FlagA"><Bit>0</Bit></StructEntry>
    </StructReg>
    <ConfRom Name="Rom"/>
  </Group>
</RegisterDescription>)";

TEST(XmlVariantReader, CameraStyleDocument)
{
    pugi::xml_document doc;
    // The default parse options drop comments and the XML declaration, so the walk below does not
    // meet them.
    ASSERT_TRUE(doc.load_string(camera_document));

    // Every element of a node kind reads, except the two indexed features the reader refuses;
    // elements of no node kind give nothing.
    const std::set<std::string> refused = {"WidthMaxSelected", "GainIndexed"};
    // Rom has a Name but is of no node kind. The StructReg is not listed because it has no Name
    // attribute, which the expectation in the walk tests separately.
    const std::set<std::string> no_kind = {"Rom"};
    std::set<std::string> read_names;
    std::set<std::size_t> kinds;
    // A std::function rather than a plain lambda, because the body calls itself through the
    // captured reference to handle Groups within Groups, such as Gain inside AnalogControl.
    const std::function<void(const pugi::xml_node&)> walk = [&](const pugi::xml_node& parent) {
        for (const pugi::xml_node element : parent.children()) {
            if (std::string_view(element.name()) == "Group") {
                walk(element);
                continue;
            }
            const std::string name = element.attribute("Name").value();
            const auto node = parse_node_to_variant(element);
            if (node) {
                read_names.insert(name);
                kinds.insert(node->index());
            }
            // An element must read exactly when it has a Name and stands in neither set. Entries
            // of an Enumeration are not tested here, since only Groups are descended into.
            EXPECT_EQ(node.has_value(), !refused.count(name) && !no_kind.count(name) && element.attribute("Name"))
                << element.name() << " " << name;
        }
    };
    walk(doc.child("RegisterDescription"));
    // There are 18 names for 17 kinds because Category occurs twice, as Root and as
    // ImageFormatControl.
    EXPECT_EQ(read_names.size(), 18u);
    EXPECT_EQ(kinds.size(), node_type_count);

    // The node is copied out of the temporary optional, so it stays valid for the checks that
    // follow. A wrong kind would make std::get throw.
    const auto width = std::get<Integer>(*parse_node_to_variant(doc, "Width"));
    // The file has pValue and pMax instead of Value and Max, so both fields hold links.
    EXPECT_EQ(width.Value, value_or_link<long long>::make_link("WidthReg"));
    EXPECT_EQ(width.Max, value_or_link<long long>::make_link("WidthMax"));
    EXPECT_EQ(width.pSelected, (link_list{{"WidthMax"}, {"PayloadSize"}}));
    EXPECT_EQ(width.Extension, (std::vector<Extension_entry>{{"Vendor", "x"}}));

    const auto width_reg = std::get<IntReg>(*parse_node_to_variant(doc, "WidthReg"));
    EXPECT_EQ(width_reg.Address, (std::vector<long long>{0x1000}));
    // The element's text is the link and its Offset attribute is the number 4; the last member
    // stays empty.
    EXPECT_EQ(width_reg.pIndex, (std::vector<register_pIndex_entry>{{{"SensorSelector"}, 4, {}}}));
    EXPECT_EQ(width_reg.Endianess, Endianess_t::BigEndian);
    EXPECT_EQ(width_reg.PollingTime, 1000u);

    const auto pixel_format = std::get<Enumeration>(*parse_node_to_variant(doc, "PixelFormat"));
    // Stops the test here if an entry is missing, because the lines below index into the list.
    ASSERT_EQ(pixel_format.EnumEntry.size(), 2u);
    // This Value is hex text, while that of the second entry is decimal.
    EXPECT_EQ(pixel_format.EnumEntry[0].Value, 0x01080001);
    EXPECT_EQ(pixel_format.EnumEntry[0].pIsAvailable.name, "ColorSensor");
    EXPECT_EQ(pixel_format.EnumEntry[1].Value, 35127316);

    const auto masked = std::get<MaskedIntReg>(*parse_node_to_variant(doc, "PixelFormatReg"));
    // LSB 0 and MSB 23 together cover the low 24 bits.
    EXPECT_EQ(masked.Bit, 0u);
    EXPECT_EQ(masked.MSB, 23u);

    // The formula stands in a CDATA section, so its & and > characters arrive unchanged. The
    // reader stores the text and does not evaluate it.
    EXPECT_EQ(std::get<IntSwissKnife>(*parse_node_to_variant(doc, "PayloadSize")).Formula,
              "(P >> 16) & 0xFF ? W * ((P >> 16) & 0xFF) / Scale : 0");
    // The file has the entity for the less-than sign, which the XML library has already decoded.
    EXPECT_EQ(std::get<Converter>(*parse_node_to_variant(doc, "GainConverter")).FormulaFrom, "TO < 0 ? 0 : TO / 10");
    EXPECT_EQ(std::get<Float>(*parse_node_to_variant(doc, "Gain")).Max, value_or_link<double>(24.0));
    EXPECT_EQ(std::get<Register>(*parse_node_to_variant(doc, "Lut")).Length,
              value_or_link<unsigned long long>::make_link("LutSize"));
    // The text is 12340001 with no prefix, and it is read as hex all the same.
    EXPECT_EQ(std::get<Port>(*parse_node_to_variant(doc, "Device")).ChunkID,
              value_or_link<unsigned long long>(0x12340001ULL));
    // The StructEntry inside a StructReg is no feature of the root and is not found by Name.
    EXPECT_FALSE(parse_node_to_variant(doc, "FlagA"));
}

} // namespace
} // namespace genicam_gen
