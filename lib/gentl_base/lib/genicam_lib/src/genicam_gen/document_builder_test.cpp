/*
 * Checks the builder from three sides: look-ups and the lifetime of returned references, the
 * removal of dangling links, and the XML from a full build or a merge. Most cases fill a builder
 * with small nodes, some sharing a Name or linking to nothing, and then inspect the stored nodes
 * or the resulting document. The merge cases start from parsed text, so they can tell an element
 * rewritten in place from one appended at the end.
 */
#include "genicam_gen/document_builder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "genicam_gen/xml_writer.h"
#include "test_documents.h"

namespace genicam_gen {
namespace {

using GenICam::Access_t;

TEST(DocumentBuilder, LookupsFindTheFirstNodeOfTheRightKind)
{
    document_builder b;
    b.add_node(Integer::make("Twin", 1));
    b.add_node(Integer::make("Twin", 2));
    b.add_node(Float::make("OnlyFloat", 1.0));
    // Goes in through the variant overload, unlike the nodes above, and must still be found by the
    // look-up for its kind.
    b.add_node(node_variant(Category("Cat")));

    ASSERT_NE(b.fetch_node_Integer("Twin"), nullptr);
    EXPECT_EQ(b.fetch_node_Integer("Twin")->Value.value, 1);
    // The Name exists, but on a Float, so asking for an Integer gives null.
    EXPECT_EQ(b.fetch_node_Integer("OnlyFloat"), nullptr);
    // Names are compared case-sensitively.
    EXPECT_EQ(b.fetch_node_Integer("twin"), nullptr);
    EXPECT_NE(b.fetch_node_Float("OnlyFloat"), nullptr);
    EXPECT_EQ(b.fetch_node("OnlyFloat"), b.fetch_node_Float("OnlyFloat"));
    EXPECT_TRUE(b.has_node("OnlyFloat"));
    EXPECT_FALSE(b.has_node("Missing"));
    EXPECT_EQ(b.fetch_node("Missing"), nullptr);
    EXPECT_NE(b.fetch_node_Category("Cat"), nullptr);

    // The const reference selects the const overload, which must also return the first twin.
    const document_builder& const_b = b;
    const node_variant* v = const_b.fetch_node_variant("Twin");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->index(), static_cast<std::size_t>(node_type::Integer));
    EXPECT_EQ(std::get<Integer>(*v).Value.value, 1);

    // Both twins are written.
    const std::string text = b.build(RegisterDescription::make_test());
    EXPECT_NE(text.find("<Value>1</Value>"), std::string::npos);
    EXPECT_NE(text.find("<Value>2</Value>"), std::string::npos);
}

TEST(DocumentBuilder, ReferencesStayValid)
{
    document_builder b;
    Enumeration& e = b.add_node(Enumeration::make("E", 0));
    node_variant& v = b.add_node(node_variant(Integer::make("I", 0)));
    // A thousand further nodes would make a contiguous container reallocate and leave the two
    // references above dangling.
    for (int i = 0; i < 1000; ++i) {
        b.add_node(Integer::make("N" + std::to_string(i), i));
    }
    // Writes through the old references and reads back through look-ups, which shows that both
    // reach the same stored nodes.
    e.push_element("Added", "Added");
    std::get<Integer>(v).Value = 42LL;
    EXPECT_EQ(b.fetch_node_Enumeration("E"), &e);
    EXPECT_EQ(b.fetch_node_Enumeration("E")->EnumEntry.size(), 1u);
    EXPECT_EQ(b.fetch_node_Integer("I")->Value.value, 42);
    EXPECT_EQ(b.fetch_node_Integer("N999")->Value.value, 999);
}

TEST(DocumentBuilder, CleanupDropsOnlyDanglingSelectorAndFeatureLinks)
{
    document_builder b;
    // Only "Width" names a stored node. "EntryOnly" is the name of an enumeration entry added
    // below, which does not count as a node, so that link goes too.
    b.add_node(Category("Cat", Category::Init{.pFeature = {{"Missing"}, {"Width"}, {"EntryOnly"}, {"Gone"}}}));
    // "Missing" appears here in three roles: as value link, invalidator and selector. Only the
    // selector may be dropped. "Width" is added after this node, yet its link resolves, as Names
    // are collected from the whole store.
    b.add_node(Boolean("B", Boolean::Init{.Value = value_or_link<bool>::make_link("Missing"),
                                          .pInvalidator = {{"Missing"}},
                                          .pSelected = {{"Width"}, {"Missing"}}}));
    b.add_node(Integer("Width", Integer::Init{.Value = value_or_link<long long>::make_link("Missing"),
                                              .pSelected = {{"Missing"}, {"B"}}}));
    auto& e = b.add_node(Enumeration::make("E", 0));
    e.push_element("EntryOnly", "");
    // Set through the returned reference, after the node was stored; cleanup has to see the edit.
    e.pSelected = {{"Cat"}, {"Nowhere"}};
    IntReg reg = IntReg::make("R", 4, link_elem{"NoPort"}, Access_t::RO);
    // Has to be set before add_node, which stores a copy of this object.
    reg.pSelected = {{"Nowhere"}};
    b.add_node(reg);
    MaskedIntReg masked("M");
    masked.pSelected = {{"R"}, {"Nowhere"}};
    b.add_node(masked);

    EXPECT_TRUE(b.has_unresolved_links());
    b.cleanup();
    // Links such as the value link to "Missing" and the port link to "NoPort" still lead nowhere,
    // but they are outside the check, so the answer is false.
    EXPECT_FALSE(b.has_unresolved_links());

    EXPECT_EQ(b.fetch_node_Category("Cat")->pFeature, (link_list{{"Width"}}));
    const Boolean& boolean = *b.fetch_node_Boolean("B");
    EXPECT_EQ(boolean.pSelected, (link_list{{"Width"}}));
    EXPECT_EQ(boolean.Value.link.name, "Missing");
    EXPECT_EQ(boolean.pInvalidator, (link_list{{"Missing"}}));
    EXPECT_EQ(b.fetch_node_Integer("Width")->pSelected, (link_list{{"B"}}));
    EXPECT_EQ(b.fetch_node_Integer("Width")->Value.link.name, "Missing");
    EXPECT_EQ(b.fetch_node_Enumeration("E")->pSelected, (link_list{{"Cat"}}));
    // A list whose links all dangle ends up empty; the node itself stays.
    EXPECT_TRUE(b.fetch_node_IntReg("R")->pSelected.empty());
    EXPECT_EQ(b.fetch_node_IntReg("R")->pPort.name, "NoPort");
    EXPECT_EQ(b.fetch_node_MaskedIntReg("M")->pSelected, (link_list{{"R"}}));

    // Without nodes there are no links to be unresolved.
    document_builder empty;
    EXPECT_FALSE(empty.has_unresolved_links());
}

TEST(DocumentBuilder, BuildOfAnEmptyBuilder)
{
    document_builder b;
    pugi::xml_document doc;
    b.build(RegisterDescription::make_empty(), doc);
    const std::string text = serialize_to_string(doc);
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"M\" VendorName=\"V\""))
        << text;
    // The root carries its attributes but has no children; pugixml reports that as a null node,
    // for which empty() is true.
    EXPECT_TRUE(doc.child("RegisterDescription").first_child().empty());
    EXPECT_EQ(b.build(RegisterDescription::make_empty()), text);
}

TEST(DocumentBuilder, BuildIntoRewritesInPlaceAndAppendsTheRest)
{
    // A declaration and a comment before the root: the root is still found.
    pugi::xml_document doc;
    // The extra flags are needed because pugixml's default parsing drops declarations and
    // comments, and the root would then be the first child after all.
    ASSERT_TRUE(doc.load_string("<?xml version=\"1.0\"?>\n<!-- generated -->\n"
                                "<RegisterDescription ModelName=\"M\">"
                                "<Integer Name=\"First\"><Value>1</Value></Integer>"
                                "<Group Comment=\"g\"><Group Comment=\"inner\">"
                                "<Float Name=\"Nested\"><Value>1</Value></Float></Group></Group>"
                                "<Integer Name=\"Last\"><Value>3</Value></Integer>"
                                "</RegisterDescription>",
                                pugi::parse_default | pugi::parse_declaration | pugi::parse_comments));

    // The nodes are added in another order than their elements have in the text, so the order
    // checked below can only come from the document.
    document_builder b;
    b.add_node(Integer::make("Nested", 7)); // replaces the Float inside the Groups, kind and all
    b.add_node(Category("New"));
    b.add_node(Integer::make("First", 10));
    b.build_into(doc);

    const auto root = doc.child("RegisterDescription");
    EXPECT_STREQ(root.attribute("ModelName").value(), "M");
    // The rewritten element is still inside the inner Group and was not moved up to the root.
    const auto nested = root.child("Group").child("Group").first_child();
    EXPECT_STREQ(nested.name(), "Integer");
    EXPECT_STREQ(nested.child("Value").text().get(), "7");
    EXPECT_STREQ(root.first_child().child("Value").text().get(), "10");

    std::vector<std::string> order;
    for (auto child : root.children()) {
        order.push_back(child.name() + std::string(":") + child.attribute("Name").value());
    }
    // Existing elements keep their positions, the Group included, and only the unmatched "New" is
    // appended. The Group has no Name attribute, hence the empty text after its colon.
    EXPECT_EQ(order, (std::vector<std::string>{"Integer:First", "Group:", "Integer:Last", "Category:New"}));

    // With no RegisterDescription element to write into, the merge must leave the document alone
    // and not create a root.
    pugi::xml_document no_root;
    no_root.append_child(pugi::node_comment).set_value("nothing");
    b.build_into(no_root);
    EXPECT_EQ(serialize_to_string(no_root), "<!--nothing-->\n");
}

// A document whose first element is not the root: every node still lands in RegisterDescription,
// and the element before it is left as it was.
TEST(DocumentBuilder, BuildIntoSkipsElementsBeforeTheRoot)
{
    pugi::xml_document doc;
    // The element before the root is a decoy twice over: it has the Name "First" itself and holds
    // an Integer named "Inside". A search from the top of the document could match either.
    ASSERT_TRUE(doc.load_string("<Preamble Name=\"First\"><Integer Name=\"Inside\"/></Preamble>"
                                "<RegisterDescription ModelName=\"M\">"
                                "<Integer Name=\"First\"><Value>1</Value></Integer>"
                                "</RegisterDescription>",
                                pugi::parse_default | pugi::parse_fragment));
    ASSERT_STREQ(doc.first_child().name(), "Preamble");
    // Printed to text before the merge, so that any change to its name, attributes or children
    // shows up in the comparison.
    const std::string preamble_before = [&] {
        std::ostringstream s;
        doc.first_child().print(s);
        return s.str();
    }();

    document_builder b;
    b.add_node(Integer::make("First", 10));
    // This Name occurs only inside the Preamble, so the node must be appended to the root as a new
    // element.
    b.add_node(Integer::make("Inside", 20));
    b.add_node(Category("New"));
    b.build_into(doc);

    std::ostringstream preamble_after;
    doc.first_child().print(preamble_after);
    EXPECT_EQ(preamble_after.str(), preamble_before);

    const auto root = doc.child("RegisterDescription");
    std::vector<std::string> order;
    for (auto child : root.children()) {
        order.push_back(child.name() + std::string(":") + child.attribute("Name").value() + "=" +
                        child.child("Value").text().get());
    }
    // "First" went from 1 to 10 in place and the other two follow in the order they were added. A
    // Category has no Value child, and pugixml gives empty text for a missing one.
    EXPECT_EQ(order, (std::vector<std::string>{"Integer:First=10", "Integer:Inside=20", "Category:New="}));
}

TEST(DocumentBuilder, MovedBuilderKeepsItsNodes)
{
    document_builder a;
    Integer& node = a.add_node(Integer::make("I", 1));
    document_builder b = std::move(a);
    // The same address, not just an equal node: references taken before the move stay usable
    // through the new builder.
    EXPECT_EQ(b.fetch_node_Integer("I"), &node);
}

} // namespace
} // namespace genicam_gen
