/*
 * Exercises the builder over a real register map and checks the outcome at three levels: the nodes
 * it holds, the XML it publishes and the bytes that consumers read and write. Published documents
 * pass through read_document, which fetches them from the map and checks terminator, URL and
 * schema before pugixml queries look at details. Several tests close the builder's scope before
 * using the map, because registers must keep answering once the builder is gone. The retry test
 * runs a series of builders over one map to show that failures leave no trace.
 */
#include "gentl_producer/genapi/interface_builder.h"

#include "gentl_producer/genapi/interface_builder_test_modules.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "genicam_gen/xml_writer.h"
#include "genicam_parser/sfnc_reference.h"
#include "test_documents.h"

namespace GenTL::Producer::Util {
namespace {

using GenICam::Access_t;
using genicam_gen::value_or_link;

using test_modules::base;
using test_modules::document_address;
using test_modules::info;
using test_modules::system_reference;

// The document as the consumer reads it through the map, checked against the GenApi schema.
std::string read_document(const GenICamRegisterMap& map, const std::string& url)
{
    // A fatal assertion cannot be used in a function that returns a value, so a missing entry is
    // recorded as a failure and an empty text returned.
    const auto* entry = map.find_entry(document_address);
    if (entry == nullptr) {
        ADD_FAILURE() << "no document register";
        return {};
    }
    // The 0xEE filler makes bytes that the read left untouched visible; a zero filler would let
    // the NUL check below pass by accident.
    std::string text(entry->length, '\xEE');
    std::size_t length = static_cast<std::size_t>(entry->length);
    EXPECT_TRUE(map.read(document_address, text.data(), length).ok());
    EXPECT_EQ(text.back(), '\0');
    // The register holds the text and its NUL, but URL and schema check concern the text alone.
    text.pop_back();
    // Rebuilding the URL from the bytes read proves that the announced length and hash belong to
    // what is served.
    EXPECT_EQ(url, genicam_gen::build_document_local_url("TLPort", document_address, text));
    bool skipped = false;
    EXPECT_EQ(genicam_gen::test::schema_errors(text, skipped), "") << text;
    return text;
}

// Gives the text of each element that the XPath selects. No match gives an empty vector, which the
// tests also use to prove that an element is absent.
std::vector<std::string> texts(const pugi::xml_document& doc, const char* xpath)
{
    std::vector<std::string> out;
    for (const auto& n : doc.select_nodes(xpath)) {
        out.emplace_back(n.node().text().get());
    }
    return out;
}

// Gives "Kind:Name" for the root's children in document order, so comparisons also pin the order
// in which the builder added them.
std::vector<std::string> element_names(const pugi::xml_document& doc)
{
    std::vector<std::string> out;
    for (const auto& n : doc.child("RegisterDescription").children()) {
        out.push_back(std::string(n.name()) + ":" + n.attribute("Name").value());
    }
    return out;
}

TEST(GenApiInterfaceBuilder, SystemWithOneConstantKeepsOnlyTheLinksItUses)
{
    GenICamRegisterMap map(base);
    auto built = test_modules::build_version_major_document(map);
    ASSERT_TRUE(built.has_value()) << built.error().text();
    const std::string text = read_document(map, *built);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));

    // The order follows the calls: the constructor's Port, the feature, then the categories from
    // the nearest up to Root.
    EXPECT_EQ(element_names(doc),
              (std::vector<std::string>{"Port:TLPort", "Integer:GenTLVersionMajor", "Category:SystemInformation",
                                        "Category:Root"}));
    EXPECT_EQ(texts(doc, "//Integer[@Name='GenTLVersionMajor']/Value"), std::vector<std::string>{"1"});
    // A literal must displace any link; an element with both Value and pValue would leave the
    // source of the value open.
    EXPECT_TRUE(texts(doc, "//Integer[@Name='GenTLVersionMajor']/pValue").empty());
    EXPECT_EQ(texts(doc, "//Integer[@Name='GenTLVersionMajor']/ImposedAccessMode"), std::vector<std::string>{"RO"});
    // The reference files TLID in this category too. It is missing here because the category is
    // copied whole and links to absent nodes are dropped at the build.
    EXPECT_EQ(texts(doc, "//Category[@Name='SystemInformation']/pFeature"),
              std::vector<std::string>{"GenTLVersionMajor"});
    EXPECT_EQ(texts(doc, "//Category[@Name='Root']/pFeature"), std::vector<std::string>{"SystemInformation"});
    // The reference's texts come along.
    EXPECT_EQ(texts(doc, "//Integer[@Name='GenTLVersionMajor']/DisplayName"),
              std::vector<std::string>{"GenTL Version Major"});
}

TEST(GenApiInterfaceBuilder, StandardQueriesTakeNodeAndCategoryFromTheReference)
{
    GenICamRegisterMap map(base);
    std::string url;
    {
        GenApiInterfaceBuilder builder(map, system_reference(), "TLPort", info);
        auto& tlid = builder.add_sfnc_query("TLID", 256, char_getter_fn([](char* out, std::size_t size) {
                                                std::strncpy(out, "qv9-virtcam", size);
                                                return GenTL::Error();
                                            }));
        EXPECT_EQ(tlid.Value, value_or_link<std::string>::make_link("TLIDRegister"));
        // The first register starts at base and takes its full 256 bytes, so the vendor name's
        // register follows at base + 256.
        EXPECT_EQ(map.next_free_address(), base + 256);
        builder.add_sfnc_query("TLVendorName", 256, text_getter_fn([](std::string& out) {
                                   out = "Quellmark";
                                   return GenTL::Error();
                               }));
        // A name the reference lacks gives a bare node in no category.
        auto& bare = builder.add_element_sfnc<genicam_gen::Integer>("NotInTheReference");
        // Equality with a freshly constructed node shows that nothing at all was filled in from
        // elsewhere.
        EXPECT_EQ(bare, genicam_gen::Integer("NotInTheReference"));
        bare.Value = value_or_link<long long>(0LL);
        auto built = builder.build_and_register(document_address);
        ASSERT_TRUE(built.has_value()) << built.error().text();
        url = *built;
    }
    const std::string text = read_document(map, url);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    // The categories appear once, after the first feature. TLVendorName finds SystemInformation
    // present and only gets a link there. Each query's register follows its feature.
    EXPECT_EQ(element_names(doc),
              (std::vector<std::string>{"Port:TLPort", "String:TLID", "Category:SystemInformation", "Category:Root",
                                        "StringReg:TLIDRegister", "String:TLVendorName",
                                        "StringReg:TLVendorNameRegister", "Integer:NotInTheReference"}));
    EXPECT_EQ(texts(doc, "//Category[@Name='SystemInformation']/pFeature"),
              (std::vector<std::string>{"TLID", "TLVendorName"}));
    // The children in order are Address, Length, AccessMode and pPort; the address is that of
    // base.
    EXPECT_EQ(texts(doc, "//StringReg[@Name='TLIDRegister']/*"),
              (std::vector<std::string>{"0xA120000", "256", "RO", "TLPort"}));
    EXPECT_EQ(texts(doc, "//String[@Name='TLID']/ToolTip"),
              std::vector<std::string>{"Unique identifier of the transport layer."});

    std::string value(256, '\xEE');
    std::size_t length = 256;
    ASSERT_TRUE(map.read(base, value.data(), length).ok());
    EXPECT_STREQ(value.c_str(), "qv9-virtcam");
    // Reads 16 of the register's 256 bytes: nine characters of "Quellmark" and seven NULs, so the
    // rest of a short text must come back as zeros, not as filler.
    length = 16;
    value.assign(16, '\xEE');
    ASSERT_TRUE(map.read(base + 256, value.data(), length).ok());
    EXPECT_EQ(value, std::string("Quellmark") + std::string(7, '\0'));
}

TEST(GenApiInterfaceBuilder, ConstantEnumerationsKeepOneEntry)
{
    GenICamRegisterMap map(base);
    GenApiInterfaceBuilder builder(map, system_reference(), "TLPort", info);
    builder.add_sfnc_constant_enum("TLType", "Custom");
    const auto* custom = builder.document().fetch_node_Enumeration("TLType");
    ASSERT_NE(custom, nullptr);
    ASSERT_EQ(custom->EnumEntry.size(), 1u);
    EXPECT_EQ(custom->EnumEntry[0].Name, "Custom");
    // 6 is the reference's number for Custom, so the entry was kept and not made anew; a new one
    // would have 0.
    EXPECT_EQ(custom->EnumEntry[0].Value, 6);
    EXPECT_EQ(custom->Value, value_or_link<long long>(6LL));
    EXPECT_EQ(custom->ImposedAccessMode, Access_t::RO);

    GenICamRegisterMap other_map(base);
    GenApiInterfaceBuilder other(other_map, system_reference(), "TLPort", info);
    // No entry of that name exists in the reference, so all are erased and one is made, with the
    // name doubling as display name.
    other.add_sfnc_constant_enum("TLType", "Martian");
    const auto* martian = other.document().fetch_node_Enumeration("TLType");
    ASSERT_NE(martian, nullptr);
    ASSERT_EQ(martian->EnumEntry.size(), 1u);
    EXPECT_EQ(martian->EnumEntry[0].Name, "Martian");
    EXPECT_EQ(martian->EnumEntry[0].DisplayName, "Martian");
    EXPECT_EQ(martian->EnumEntry[0].Value, 0);
    EXPECT_EQ(martian->Value, value_or_link<long long>(0LL));

    // The same Enumeration again, now through the form that discards the entries first; the count
    // below shows that nothing from before remains.
    auto& entry = other.add_sfnc_constant_enum_with_custom_entry("TLType", "GEV");
    EXPECT_EQ(entry.Name, "GEV");
    EXPECT_EQ(other.document().fetch_node_Enumeration("TLType")->EnumEntry.size(), 1u);
}

TEST(GenApiInterfaceBuilder, CommandRunsOnEveryWriteOfItsRegister)
{
    GenICamRegisterMap map(base);
    // The map keeps the command's callable after the builder is gone, so the counter it captures
    // by reference lives outside the block.
    int runs = 0;
    std::string url;
    {
        GenApiInterfaceBuilder builder(map, system_reference(), "TLPort", info);
        auto& reg = builder.add_sfnc_command("InterfaceUpdateList", [&] {
            ++runs;
            return GenTL::Error();
        });
        EXPECT_EQ(reg.Name, "InterfaceUpdateListRegister");
        EXPECT_EQ(reg.AccessMode, Access_t::WO);
        const auto* command = builder.document().fetch_node_Command("InterfaceUpdateList");
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->Value, value_or_link<long long>::make_link("InterfaceUpdateListRegister"));
        // Consumers are told to write 1, though the register runs the command for other values
        // too, as the writes below show.
        EXPECT_EQ(command->CommandValue, value_or_link<long long>(1LL));
        url = *builder.build_and_register(document_address);
    }
    const std::string text = read_document(map, url);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    // Index 0 is the Port. A query puts its register after the feature, a command before it.
    EXPECT_EQ(element_names(doc)[1], "IntReg:InterfaceUpdateListRegister"); // register before the Command

    // One byte 1, one byte 0 and four arbitrary bytes: neither value nor length decides whether
    // the command runs. The explicit size keeps the lone zero byte from being taken as an empty
    // string.
    const std::string writes[] = {std::string("\x01", 1), std::string("\x00", 1), std::string("\x12\x34\x56\x78")};
    for (const std::string& bytes : writes) {
        std::size_t length = bytes.size();
        EXPECT_TRUE(map.write(base, bytes.data(), length).ok());
    }
    EXPECT_EQ(runs, 3);
    char byte = 0;
    std::size_t length = 1;
    // The register is write-only, so a read is refused and must not run the command.
    EXPECT_EQ(map.read(base, &byte, length).code(), GC_ERR_ACCESS_DENIED);
}

TEST(GenApiInterfaceBuilder, UrlAnnouncesTheTextLengthAndTheRegisterHoldsItsNul)
{
    // Pads the root's tool tip until the document is exactly 5000 bytes long.
    const auto build = [](GenICamRegisterMap& map, std::size_t pad) {
        // pad + 1 keeps the tool tip from being empty. An empty one would be replaced by the model
        // name, and the document would no longer grow by one byte for each unit of pad.
        GenApiInterfaceBuilder builder(map, system_reference(), "TLPort",
                                       GenApiDocumentInfoBase{"Quellmark", "qv9", std::string(pad + 1, 'x')});
        builder.add_sfnc_int_constant("GenTLVersionMajor", 1);
        return *builder.build_and_register(document_address);
    };
    GenICamRegisterMap probe(base);
    build(probe, 0);
    const std::size_t unpadded = probe.genicam_document_string().size();
    // Guards the unsigned subtraction below, which would wrap to a huge pad if the document were
    // already longer than 5000 bytes.
    ASSERT_LT(unpadded, 5000u);

    GenICamRegisterMap map(base);
    // The probe's length U was measured with pad 0, so a pad of 5000 - U gives U + (5000 - U) =
    // 5000.
    const std::string url = build(map, 5000 - unpadded);
    const std::string& text = map.genicam_document_string();
    ASSERT_EQ(text.size(), 5000u);
    // 1388 is 5000 in hexadecimal, the text without its NUL; F0000000 is the document's address.
    EXPECT_EQ(url, "local:TLPort_" + genicam_gen::format_plain_hex(genicam_gen::hash_document_text(text)) +
                       ".xml;F0000000;1388?SchemaVersion=1.1.0");
    // One byte more than the URL announces, for the terminating NUL.
    EXPECT_EQ(map.find_entry(document_address)->length, 5001u);
    read_document(map, url);
}

TEST(GenApiInterfaceBuilder, RootDescriptionMakesNamesValid)
{
    const auto desc = to_register_desc(GenApiDocumentInfoBase{"Quell mark", "My Model", ""});
    // The space is not allowed in these names and becomes an underscore, whereas the tool tip
    // below keeps the model name as given.
    EXPECT_EQ(desc.ModelName, "My_Model");
    EXPECT_EQ(desc.VendorName, "Quell_mark");
    EXPECT_EQ(desc.ToolTip, "My Model");
    EXPECT_EQ(desc.MajorVersion, 1u);
    // 36 characters is the length of a GUID in text form with its four hyphens.
    EXPECT_EQ(std::string(desc.ProductGuid.data(), 36), "C8DD6F1C-A5F0-420C-A3FC-E95F877B734E");
    EXPECT_EQ(std::string(desc.VersionGuid.data(), 36), "E8B31BCB-7E97-42C8-90A6-40746A49B549");
    // A tool tip that was given is kept, so the fallback applies to an empty one only.
    EXPECT_EQ(to_register_desc(info).ToolTip, "Test producer");
}

TEST(GenApiInterfaceBuilder, SpecificCategoryListsTheNodeWhereAsked)
{
    GenICamRegisterMap map(base);
    GenApiInterfaceBuilder builder(map, system_reference(), "TLPort", info);
    // Brings SystemInformation into the document; without it the calls below would find no
    // category and do nothing.
    builder.add_sfnc_int_constant("GenTLVersionMajor", 1);
    auto& own = builder.add_element_non_sfnc<genicam_gen::Boolean>("OwnFlag");
    // Listed at the end and then at the front, so the same feature stands in the category twice.
    builder.add_to_specific_category(own, "SystemInformation", true);
    builder.add_to_specific_category(own, "SystemInformation", false);
    builder.add_to_specific_category(own, "NoSuchCategory", true);
    const auto* category = builder.document().fetch_node_Category("SystemInformation");
    ASSERT_NE(category, nullptr);
    const auto& features = category->pFeature;
    // At least the constant and the two OwnFlag links. The reference's other links may still be
    // there because no build has dropped them yet.
    ASSERT_GE(features.size(), 3u);
    EXPECT_EQ(features.front().name, "OwnFlag");
    EXPECT_EQ(features.back().name, "OwnFlag");
    // An unknown category is ignored, not created.
    EXPECT_EQ(builder.document().fetch_node_Category("NoSuchCategory"), nullptr);
}

// A module with every register kind: nodes as the forms define them, entries answering through
// the map, and a document that passes the schema.
TEST(GenApiInterfaceBuilder, EveryRegisterFormGivesItsNodeAndEntry)
{
    GenICamRegisterMap map(base);
    test_modules::EveryRegisterKindModule module;
    std::string url;
    {
        GenApiInterfaceBuilder builder(map, system_reference(), "TLPort", info);
        const auto described = module.describe(builder);
        for (const auto& r : described.registers) {
            SCOPED_TRACE(r.node->Name);
            EXPECT_EQ(r.node->Length, value_or_link<unsigned long long>(r.length));
            EXPECT_EQ(r.node->AccessMode, r.access);
            EXPECT_EQ(r.node->pPort.name, "TLPort");
            // One address per node: the builder allotted it, and a second would be added to the
            // first by a consumer.
            EXPECT_EQ(r.node->Address.size(), 1u);
        }
        auto* flag_node = builder.document().fetch_node_IntReg("Flag");
        EXPECT_EQ(flag_node->Cachable, GenICam::CachingMode_t::NoCache);
        // An integer register's Sign follows its value type.
        using GenICam::Sign_t;
        for (const auto& [name, sign] :
             {std::pair{"RO", Sign_t::Unsigned}, std::pair{"Signed", Sign_t::Signed}, std::pair{"Wide", Sign_t::Signed},
              std::pair{"Bool", Sign_t::Unsigned}, std::pair{"Big", Sign_t::Unsigned}, std::pair{"Own", Sign_t::Unsigned},
              std::pair{"Indexed", Sign_t::Signed}})
            EXPECT_EQ(builder.document().fetch_node_IntReg(name)->Sign, sign) << name;

        EXPECT_EQ(described.own->Length, value_or_link<unsigned long long>(8ULL));
        EXPECT_EQ(described.own->AccessMode, Access_t::RO);

        const auto& indexed = *described.indexed;
        // The node's address is that of element 0; a consumer adds index times Offset, so element
        // 2 lies at 2 * 8 = 16 bytes past it.
        EXPECT_EQ(indexed.Address, std::vector<long long>{static_cast<long long>(described.indexed_at)});
        EXPECT_EQ(indexed.AccessMode, Access_t::RO);
        ASSERT_EQ(indexed.pIndex.size(), 1u);
        EXPECT_EQ(indexed.pIndex[0].Offset, 8LL);
        // Four elements of 8 bytes take 32 bytes, and the space is reserved as one block.
        EXPECT_EQ(map.next_free_address(), described.indexed_at + 32);

        auto built = builder.build_and_register(document_address);
        ASSERT_TRUE(built.has_value()) << built.error().text();
        url = *built;
    }
    read_document(map, url);

    // Entries answer through the map.
    const auto address_of = [&](std::string_view name) {
        // Takes the address from the published document, as a consumer would, instead of from the
        // builder. A name that is not there gives an empty text, on which std::stoull throws.
        pugi::xml_document doc;
        doc.load_string(map.genicam_document_string().c_str());
        const auto node = doc.select_node(
            pugi::xpath_query(("//*[@Name='" + std::string(name) + "']/Address").c_str()));
        return std::stoull(node.node().text().get(), nullptr, 16);
    };
    // 3 is neither 0 nor 1: a non-zero byte has to arrive in the bool as true, and the write
    // callback has to run once.
    unsigned char byte = 3;
    std::size_t length = 1;
    ASSERT_TRUE(map.write(address_of("Flag"), &byte, length).ok());
    EXPECT_TRUE(module.flag);
    EXPECT_EQ(module.flag_writes, 1);
    unsigned int value = 0;
    length = 4;
    ASSERT_TRUE(map.read(address_of("RO"), &value, length).ok());
    EXPECT_EQ(value, 7u);
    // A register with only a getter refuses writes, and the value read before stays what consumers
    // see.
    EXPECT_EQ(map.write(address_of("RO"), &value, length).code(), GC_ERR_ACCESS_DENIED);
    long long element = 0;
    length = 8;
    // 16 bytes in, at 8 bytes an element, is the element with index 2.
    ASSERT_TRUE(map.read(address_of("Indexed") + 16, &element, length).ok());
    EXPECT_EQ(element, 20);
    length = 5;
    ASSERT_TRUE(map.write(address_of("Text"), "world", length).ok());
    // The text is shared with consumer threads, so the test follows the module's rule and takes
    // the mutex. The write above must have released it, or this line would block.
    std::lock_guard lock(module.text_guard);
    EXPECT_EQ(module.text, "world");
}

TEST(GenApiInterfaceBuilder, FailedBuildLeavesTheMapForARetry)
{
    GenICamRegisterMap map(base);
    // Adds one register for a 4-byte int with a Length chosen by the caller, so that the same call
    // can be refused (2) or accepted (4).
    const auto rw = [](GenApiInterfaceBuilder& builder, unsigned long long length) {
        genicam_gen::IntReg reg("Value");
        reg.Length = value_or_link<unsigned long long>(length);
        reg.AccessMode = Access_t::RW;
        builder.add_register(reg, getter_fn<int>([](int& v) {
                                 v = 5;
                                 return GenTL::Error();
                             }),
                             setter_fn<int>([](int) { return GenTL::Error(); }));
    };
    {
        // A 2-byte register for a 4-byte value can never be served.
        GenApiInterfaceBuilder builder(map, system_reference(), "TLPort", info);
        // A valid register ahead of the refused one: the rollback has to remove it as well, hence
        // the entry count of 0 below.
        builder.add_GenICam_register("Before", getter_fn<unsigned int>([](unsigned int&) { return GenTL::Error(); }));
        // Returns normally although the register is refused; the failure shows up in
        // build_and_register.
        rw(builder, 2);
        auto built = builder.build_and_register(document_address);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().code(), GC_ERR_ERROR);
        EXPECT_EQ(map.entry_count(), 0u);
        // The address space is given back too, so a retry allots the same addresses.
        EXPECT_EQ(map.next_free_address(), base);
    }
    {
        // An additional document that cannot be merged fails the build instead of serving nothing.
        GenApiInterfaceBuilder builder(map, system_reference(), "TLPort", info);
        rw(builder, 4);
        // The root is not a RegisterDescription, so the merge yields no text. The registers
        // themselves are fine, which leaves the merge as the only cause of failure.
        builder.set_extra_document("<NotGenApi/>");
        auto built = builder.build_and_register(document_address);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().code(), GC_ERR_ERROR);
        EXPECT_EQ(map.find_entry(document_address), nullptr);
        EXPECT_EQ(map.genicam_document_string(), "");
    }
    {
        // A builder dropped without building leaves nothing behind either.
        GenApiInterfaceBuilder builder(map, system_reference(), "TLPort", info);
        rw(builder, 4);
    }
    // Nothing was built in the last block, so only the destructor can have removed its register.
    EXPECT_EQ(map.entry_count(), 0u);

    GenApiInterfaceBuilder builder(map, system_reference(), "TLPort", info);
    rw(builder, 4);
    auto built = builder.build_and_register(document_address);
    ASSERT_TRUE(built.has_value()) << built.error().text();
    int value = 0;
    std::size_t length = 4;
    // Reading at base proves that the retry got the first address again and that its getter
    // answers.
    ASSERT_TRUE(map.read(base, &value, length).ok());
    EXPECT_EQ(value, 5);
}

TEST(GenApiInterfaceBuilder, MergesAnAdditionalDocument)
{
    GenICamRegisterMap map(base);
    GenApiInterfaceBuilder builder(map, system_reference(), "TLPort", info);
    builder.add_sfnc_int_constant("GenTLVersionMajor", 1);
    // Merged into the written text, not into the builder's nodes, so Extra appears only in the
    // published document.
    builder.set_extra_document(
        "<RegisterDescription ModelName=\"m\" VendorName=\"v\" StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" "
        "SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" "
        "SubMinorVersion=\"0\" ProductGuid=\"C8DD6F1C-A5F0-420C-A3FC-E95F877B734E\" "
        "VersionGuid=\"E8B31BCB-7E97-42C8-90A6-40746A49B549\" "
        "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">"
        "<Integer Name=\"Extra\"><Value>3</Value></Integer></RegisterDescription>");
    auto built = builder.build_and_register(document_address);
    ASSERT_TRUE(built.has_value()) << built.error().text();
    // The merged text must still pass the schema, and its URL must cover the merged result.
    const std::string text = read_document(map, *built);
    EXPECT_NE(text.find("Name=\"Extra\""), std::string::npos);
}

} // namespace
} // namespace GenTL::Producer::Util
