/*
 * Checks the XML writer from the bottom up: number texts first, then the document hash and URL,
 * single elements, root attributes, printing and file output, and at the end whole documents.
 * Single nodes go through a scratch pugixml document and are compared as exact strings, so element
 * order and number format count as much as the values. Whole documents come from a
 * document_builder and go as text to a schema check, which reports through a flag when it could
 * not run; such tests then end as skipped. The tests share no objects, but the golden comparison
 * depends on a file on disk that an environment variable can make the test rewrite.
 */
#include "genicam_gen/xml_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "genicam_gen/document_builder.h"
#include "comma_locale.h"
#include "test_documents.h"

namespace genicam_gen {
namespace {

using namespace GenICam;

// The node written into a fresh element, printed without indentation.
std::string written(const node_variant& node)
{
    // The name "placeholder" never reaches the result, because serialize_into renames the element
    // after the node's kind. Raw format also drops the space before "/>", so an empty element
    // prints as <Category Name=""/> here but as <B /> through serialize_to_string.
    pugi::xml_document doc;
    auto element = doc.append_child("placeholder");
    serialize_into(element, node);
    std::string text;
    xml_string_writer writer(text);
    doc.print(writer, "", pugi::format_raw);
    return text;
}

// Binary mode keeps "\r\n" as two bytes on every platform, which byte-exact comparisons need. A
// file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch in
// the caller.
std::string read_file(const std::filesystem::path& path)
{
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
}

TEST(XmlWriter, NumberFormats)
{
    struct row {
        std::string actual;
        std::string expected;
    };
    // The signed hex form switches on the sign: 4096 gives "0x1000" and 0 gives "0x0", but -4
    // stays decimal. The general form keeps 17 significant digits so that a double survives a
    // round trip, hence 0.1 becomes "0.10000000000000001". The fixed form has six decimals, so
    // -0.0000004 rounds to zero yet keeps its minus sign.
    const row rows[] = {
        {format_plain_hex(255), "FF"},
        {format_plain_hex(0xC555), "C555"},
        {format_plain_hex(0), "0"},
        {format_prefixed_hex(255), "0xFF"},
        {format_signed_hex_or_decimal(-4), "-4"},
        {format_signed_hex_or_decimal(4096), "0x1000"},
        {format_signed_hex_or_decimal(0), "0x0"},
        {format_signed_decimal(INT64_MIN), "-9223372036854775808"},
        {format_unsigned_decimal(UINT64_MAX), "18446744073709551615"},
        {format_general_double(1), "1"},
        {format_general_double(0.1), "0.10000000000000001"},
        {format_general_double(1e20), "1e+20"},
        {format_general_double(-2.5e-7), "-2.4999999999999999e-07"},
        {format_fixed_double(1.5), "1.500000"},
        {format_fixed_double(2), "2.000000"},
        {format_fixed_double(-0.0000004), "-0.000000"},
        {format_fixed_double(1e20), "100000000000000000000.000000"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.actual, r.expected);
    }
}

// The module runs inside consumer processes whatever their locale; a decimal comma must not leak in.
TEST(XmlWriter, NumberTextsIgnoreTheLocale)
{
    const test::scoped_comma_locale comma;
    // Without a decimal-comma locale the checks below would pass without proving anything, so the
    // test reports itself as skipped instead.
    if (!comma.active()) {
        GTEST_SKIP() << "no decimal-comma locale installed";
    }
    EXPECT_EQ(format_general_double(0.1), "0.10000000000000001") << comma.name();
    EXPECT_EQ(format_fixed_double(1.5), "1.500000") << comma.name();
    // An integer has no decimal point; seven digits are used to show that no thousands separator
    // appears either.
    EXPECT_EQ(format_signed_decimal(1234567), "1234567") << comma.name();
}

TEST(XmlWriter, DocumentHash)
{
    const std::string digits100 = [] {
        std::string s;
        for (int i = 0; i < 10; ++i) {
            s += "0123456789";
        }
        return s;
    }();
    // These constants pin the hash function. The hash becomes part of the local URL, so a changed
    // algorithm would change the URL of an unchanged document.
    EXPECT_EQ(hash_document_text(""), 0x9AE16A3B2F90404FULL);
    EXPECT_EQ(hash_document_text("abc"), 0x3A912F483A4ECE31ULL);
    EXPECT_EQ(hash_document_text("0123456789abcdef"), 0x99D21E99DAC3317ULL);
    EXPECT_EQ(hash_document_text(digits100), 0xD3D12E778E83C64FULL);

    // Every length class gives a distinct value and reads no byte outside the text.
    const std::string text(200, 'x');
    // All the prefixes consist of the same character, so only the length can tell them apart.
    // insert() returns false in .second when a hash was already seen, and the failure message then
    // names the length.
    std::set<std::uint64_t> seen;
    for (std::size_t n : {1u, 2u, 3u, 4u, 8u, 9u, 16u, 17u, 32u, 33u, 64u, 65u, 128u, 129u, 200u}) {
        EXPECT_TRUE(seen.insert(hash_document_text(std::string_view(text).substr(0, n))).second) << n;
    }
}

TEST(XmlWriter, LocalUrl)
{
    // Three arguments select the overload that hashes the text. The id is the hash of "abc"
    // checked above, followed by the address and the length 3, all in hex without "0x".
    EXPECT_EQ(build_document_local_url("Doc", 0xF0000000ULL, "abc"),
              "local:Doc_3A912F483A4ECE31.xml;F0000000;3?SchemaVersion=1.1.0");
    // The length is hex too: 4096 characters must appear as 1000.
    const std::string doc4096(4096, ' ');
    const std::string url = build_document_local_url("Device", 0xF0000000ULL, doc4096);
    EXPECT_TRUE(url.ends_with(";F0000000;1000?SchemaVersion=1.1.0")) << url;
    // Four arguments select the overload with a given id, so no document is hashed: id 0x12,
    // address 0xABC and size 16 become 12, ABC and 10. The space in the file name is kept as it
    // is.
    EXPECT_EQ(build_document_local_url("a b", 0x12ULL, std::size_t{0xABC}, std::size_t{16}),
              "local:a b_12.xml;ABC;10?SchemaVersion=1.1.0");
}

TEST(XmlWriter, ElementsAndFormatsPerKind)
{
    IntReg only_index("R");
    // An index counts as an address source: this register prints no Address element, while the
    // default StringReg below, which has no source at all, prints <Address>0x0</Address>.
    only_index.pIndex = {{{"I"}, 16, {"O"}}};
    IntReg negative_address("R");
    // Fixed and linked addresses can stand together, and each gets its own element, the fixed ones
    // first. The pair also shows both number forms, -4 and 0x1000.
    negative_address.Address = {-4, 4096};
    negative_address.pAddress = {{"A"}};
    MaskedIntReg bit("M");
    bit.Bit = 3;
    Integer one_value = Integer::make("I", 5);
    one_value.ValidValueSet = {5};
    Enumeration e = Enumeration::make("E", 0);
    // NumericValue prints in the fixed form, "2.000000", unlike the Value of a Float, which uses
    // the 17-digit form.
    e.push_element("A", "").NumericValue = 2;
    Float f = Float::make("F", 0.1);
    Category unnamed;

    const std::pair<node_variant, std::string> rows[] = {
        {IntReg::make("R", 4, Access_t::RO),
         "<IntReg Name=\"R\"><Address>0x0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>"
         "<Endianess>LittleEndian</Endianess></IntReg>"},
        {StringReg(),
         "<StringReg Name=\"\"><Address>0x0</Address><Length>0</Length><AccessMode>RW</AccessMode>"
         "<pPort>Device</pPort></StringReg>"},
        {only_index,
         "<IntReg Name=\"R\"><pIndex Offset=\"0x10\" pOffset=\"O\">I</pIndex><Length>0</Length>"
         "<AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>"},
        {negative_address,
         "<IntReg Name=\"R\"><Address>-4</Address><Address>0x1000</Address><pAddress>A</pAddress>"
         "<Length>0</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
         "<Endianess>LittleEndian</Endianess></IntReg>"},
        {bit,
         "<MaskedIntReg Name=\"M\"><Address>0x0</Address><Length>0</Length><AccessMode>RW</AccessMode>"
         "<pPort>Device</pPort><Bit>0x3</Bit><Endianess>LittleEndian</Endianess></MaskedIntReg>"},
        {one_value, "<Integer Name=\"I\"><Value>5</Value><ValidValueSet>5</ValidValueSet></Integer>"},
        {Integer::make("I", -3), "<Integer Name=\"I\"><Value>-3</Value></Integer>"},
        {f, "<Float Name=\"F\"><Value>0.10000000000000001</Value></Float>"},
        {e,
         "<Enumeration Name=\"E\"><EnumEntry Name=\"A\"><Value>0</Value><NumericValue>2.000000</NumericValue>"
         "</EnumEntry><Value>0</Value></Enumeration>"},
        {Boolean("B", Boolean::Init{.Value = true}), "<Boolean Name=\"B\"><Value>1</Value></Boolean>"},
        {Command("C", Command::Init{}),
         "<Command Name=\"C\"><Value>0</Value><CommandValue>1</CommandValue></Command>"},
        {Port("P", Port::Init{.EventID = 0xC555, .ChunkID = value_or_link<unsigned long long>::make_link("Id")}),
         "<Port Name=\"P\"><EventID>C555</EventID><pChunkID>Id</pChunkID></Port>"},
        {unnamed, "<Category Name=\"\"/>"},
    };
    for (const auto& [node, expected] : rows) {
        EXPECT_EQ(written(node), expected);
    }
}

TEST(XmlWriter, ElementIsClearedAndRenamed)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<Old Name=\"X\" Extra=\"1\"><Junk/>text</Old>"));
    auto element = doc.first_child();
    // Wrapping the node in node_variant selects the overload that dispatches on the held kind; a
    // bare Integer would call the Integer overload directly. The old attributes, child and text
    // must all be gone afterwards.
    serialize_into(element, node_variant(Integer::make("X", 1)));
    std::string text;
    xml_string_writer writer(text);
    doc.print(writer, "", pugi::format_raw);
    EXPECT_EQ(text, "<Integer Name=\"X\"><Value>1</Value></Integer>");
}

TEST(XmlWriter, RootAttributes)
{
    pugi::xml_document doc;
    auto root = doc.append_child("x");
    auto d = RegisterDescription::make_test();
    // A space in the model name is written as an underscore, as the check on ModelName below
    // expects.
    d.ModelName = "my model";
    serialize_into(root, d);
    EXPECT_STREQ(root.name(), "RegisterDescription");
    EXPECT_STREQ(root.attribute("ModelName").value(), "my_model");
    // pugixml returns an empty handle for an attribute that does not exist, and that handle
    // converts to false.
    EXPECT_FALSE(root.attribute("ToolTip"));
    std::vector<std::string> names;
    for (auto a : root.attributes()) {
        names.push_back(a.name());
    }
    const std::vector<std::string> expected = {
        "ModelName",    "VendorName",   "StandardNameSpace", "SchemaMajorVersion", "SchemaMinorVersion",
        "SchemaSubMinorVersion", "MajorVersion", "MinorVersion", "SubMinorVersion", "ProductGuid",
        "VersionGuid",  "xmlns",        "xmlns:xsi",         "xsi:schemaLocation"};
    // Comparing the whole list fixes the order of the attributes and also catches an added or
    // missing one.
    EXPECT_EQ(names, expected);
    // 36 characters are 32 hex digits and four hyphens, so the GUID is written without braces.
    EXPECT_EQ(std::strlen(root.attribute("ProductGuid").value()), 36u);
}

TEST(XmlWriter, PrintingAddsNoDeclaration)
{
    pugi::xml_document doc;
    doc.append_child("A").append_child("B");
    EXPECT_EQ(serialize_to_string(doc), "<A>\n\t<B />\n</A>\n");
}

TEST(XmlWriter, WriteFile)
{
    const auto path = std::filesystem::temp_directory_path() / "genicam_gen_write_file_test.xml";
    // The explicit length 6 is needed because the text contains a null byte, where a plain C
    // string would end. The bytes "\r\n" show that no line-end translation takes place.
    write_file(path.string(), std::string("a\r\nb\0c", 6));
    EXPECT_EQ(read_file(path), std::string("a\r\nb\0c", 6));
    // Writing one byte over six shows that the old content is truncated, not just overwritten at
    // the start.
    write_file(path.string(), "x");
    EXPECT_EQ(read_file(path), "x");
    std::filesystem::remove(path);
    write_file("/nonexistent-dir/file.xml", "x"); // gives up silently
}

TEST(XmlWriter, GoldenDocumentOfAllKindsValidates)
{
    document_builder builder;
    test::add_all_kinds(builder);
    const std::string text = builder.build(test::golden_description());

    const auto golden = std::filesystem::path(QV9_GENICAM_GEN_TESTDATA) / "golden_all_kinds.xml";
    // The variable only has to exist; its value is not looked at. The file is rewritten before the
    // comparison reads it, so a run with the variable set accepts the current output as the new
    // reference.
    if (std::getenv("QV9_UPDATE_GOLDEN") != nullptr) {
        write_file(golden.string(), text);
    }
    EXPECT_EQ(text, read_file(golden));

    bool skipped = false;
    EXPECT_EQ(test::schema_errors(text, skipped), "");
    // The golden comparison has already run by now, so a skip leaves out only the schema part.
    if (skipped) {
        GTEST_SKIP() << "no xmllint or schema: schema validation not run";
    }
}

TEST(XmlWriter, MinimalNodesOfEveryKindValidate)
{
    document_builder builder;
    test::add_minimal_kinds(builder);
    bool skipped = false;
    const std::string text = builder.build(RegisterDescription::make_empty());
    EXPECT_EQ(test::schema_errors(text, skipped), "") << text;
    if (skipped) {
        GTEST_SKIP() << "no xmllint or schema: schema validation not run";
    }
}


// Forms the writer prints faithfully but the schema refuses; kept here so the validator is shown to
// catch them and the limits of the format stay visible.
TEST(XmlWriter, SchemaRefusesTheKnownLimitsOfTheFormat)
{
    using builder_step = void (*)(document_builder&, RegisterDescription&);
    // Each row must break just the one thing it names, since the loop accepts any error text.
    // EventID prints without padding, so 0x301 becomes the three digits "301". The last row
    // overflows the double range to get infinity.
    const std::pair<const char*, builder_step> rows[] = {
        {"EventID with an odd number of hex digits",
         [](document_builder& b, RegisterDescription&) { b.add_node(Integer::make("I", 0)).EventID = 0x301; }},
        {"empty Name", [](document_builder& b, RegisterDescription&) { b.add_node(Integer::make("", 0)); }},
        {"register Length 0",
         [](document_builder& b, RegisterDescription&) {
             // Registers refer to a port called "Device" by default. Without this node the
             // dangling pPort would raise an error of its own and hide whether Length 0 is
             // refused.
             b.add_node(Port("Device"));
             b.add_node(IntReg::make("R", 0, Access_t::RO));
         }},
        {"standard name space U3V",
         [](document_builder&, RegisterDescription& d) { d.StandardNameSpace = StandardNameSpace_t::U3V; }},
        {"two nodes with one Name",
         [](document_builder& b, RegisterDescription&) {
             b.add_node(Integer::make("I", 0));
             b.add_node(Integer::make("I", 1));
         }},
        {"dangling pValue",
         [](document_builder& b, RegisterDescription&) {
             // No node called "Missing" is added, so the link has no target.
             b.add_node(Integer::make("I", value_or_link<long long>::make_link("Missing")));
         }},
        {"infinite Float value",
         [](document_builder& b, RegisterDescription&) { b.add_node(Float::make("F", 1e308 * 10)); }},
    };
    for (const auto& [what, step] : rows) {
        // A fresh builder and description per row keep the nodes of one row from causing errors in
        // the next.
        document_builder builder;
        auto description = RegisterDescription::make_test();
        step(builder, description);
        bool skipped = false;
        const std::string errors = test::schema_errors(builder.build(description), skipped);
        if (skipped) {
            GTEST_SKIP() << "no xmllint or schema: schema validation not run";
        }
        EXPECT_NE(errors, "") << what;
    }
}

} // namespace
} // namespace genicam_gen
