/*
 * Runs the name, kind and category searches on one small GenApi document held as text. The fixture
 * parses that text anew for each test, so a test starts from a fresh tree. The entries repeat
 * names and nest Groups on purpose: expected results depend on document order and on which element
 * kind carries a name.
 */
#include "genicam_gen/document_search.h"

#include <gtest/gtest.h>

namespace genicam_gen {
namespace {

using parser::find_category_node_for_feature;
using parser::lookup_feature_xml_node;
using parser::lookup_node_type;
using parser::lookup_xml_node;

// Width is a Float before it is an Integer, and two categories list it, so a wrong search order
// shows up as a different element. The empty pFeature in DeepCat and the Integer without a Name
// serve the searches for an empty name.
constexpr const char* document_text = R"(<RegisterDescription ModelName="M">
  <Category Name="Root"><pFeature>Width</pFeature><pFeature>Width</pFeature></Category>
  <Group Comment="empty"><Group Comment="none"/></Group>
  <Group Comment="outer">
    <Group Comment="inner">
      <Integer Name="Deep"><Value>1</Value></Integer>
      <Category Name="DeepCat"><pFeature>Gain</pFeature><pFeature/></Category>
    </Group>
  </Group>
  <Float Name="Width"><Value>1</Value></Float>
  <Integer Name="Width"><Value>2</Value></Integer>
  <Category Name="Second"><pFeature>Width</pFeature><pFeature>Other</pFeature></Category>
  <Unknown Name="Odd"/>
  <Integer><Value>3</Value></Integer>
</RegisterDescription>)";

class DocumentSearch : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no search runs on a half-parsed
    // tree.
    void SetUp() override { ASSERT_TRUE(doc.load_string(document_text)); }
    pugi::xml_node root() const { return doc.child("RegisterDescription"); }
    pugi::xml_document doc;
};

TEST_F(DocumentSearch, NameSearchThroughGroupsFirstMatchWins)
{
    // Both starts must agree: the document's first child is the RegisterDescription element
    // itself.
    for (const pugi::xml_node start : {pugi::xml_node(doc), root()}) {
        const auto deep = lookup_feature_xml_node(start, "Deep");
        ASSERT_TRUE(deep);
        EXPECT_STREQ(deep.child("Value").text().get(), "1");
        EXPECT_STREQ(lookup_feature_xml_node(start, "Width").name(), "Float");
        EXPECT_FALSE(lookup_feature_xml_node(start, "width"));
        EXPECT_FALSE(lookup_feature_xml_node(start, "Missing"));
        EXPECT_FALSE(lookup_feature_xml_node(start, "inner")); // Groups are never returned
    }
    // The element without a Name attribute matches the empty Name.
    EXPECT_STREQ(lookup_feature_xml_node(root(), "").child("Value").text().get(), "3");

    // A document that starts with a declaration is searched at its top level only.
    pugi::xml_document with_declaration;
    // parse_declaration keeps the declaration as a node, which then is the first child in place of
    // RegisterDescription.
    ASSERT_TRUE(with_declaration.load_string((std::string("<?xml version=\"1.0\"?>") + document_text).c_str(),
                                             pugi::parse_default | pugi::parse_declaration));
    EXPECT_FALSE(lookup_feature_xml_node(with_declaration, "Deep"));
}

TEST_F(DocumentSearch, KindsOfElementsAndFeatures)
{
    // The cast ties the order of node_type_names to the numbering of node_type.
    for (std::size_t i = 0; i < node_type_names.size(); ++i) {
        EXPECT_EQ(node_type_from_string(node_type_names[i]), static_cast<node_type>(i));
    }
    for (std::string_view other : {"integer", "Integer ", "", "EnumEntry", "Group", "RegisterDescription"}) {
        EXPECT_FALSE(node_type_from_string(other).has_value()) << other;
    }
    EXPECT_EQ(lookup_node_type(doc, "Width"), node_type::Float);
    EXPECT_EQ(lookup_node_type(root(), "Deep"), node_type::Integer);
    // The Unknown element is found by name, but its element name is no node kind.
    EXPECT_FALSE(lookup_node_type(root(), "Odd").has_value());
    EXPECT_FALSE(lookup_node_type(root(), "Missing").has_value());
}

TEST_F(DocumentSearch, KindAndNameSearch)
{
    // The kind filter passes over the earlier Float of the same name.
    EXPECT_STREQ(lookup_xml_node(root(), "Integer", "Width").child("Value").text().get(), "2");
    EXPECT_STREQ(lookup_xml_node(root(), "Float", "Width").child("Value").text().get(), "1");
    EXPECT_TRUE(lookup_xml_node(root(), "Integer", "Deep"));
    EXPECT_FALSE(lookup_xml_node(root(), "Float", "Deep"));
    EXPECT_FALSE(lookup_xml_node(root(), "Group", "")); // Groups are transparent, never matched
}

TEST_F(DocumentSearch, CategoryOfAFeature)
{
    EXPECT_STREQ(find_category_node_for_feature(root(), "Width").attribute("Name").value(), "Root");
    EXPECT_STREQ(find_category_node_for_feature(root(), "Gain").attribute("Name").value(), "DeepCat");
    EXPECT_STREQ(find_category_node_for_feature(root(), "Other").attribute("Name").value(), "Second");
    // Matches the empty pFeature element.
    EXPECT_STREQ(find_category_node_for_feature(root(), "").attribute("Name").value(), "DeepCat");
    EXPECT_FALSE(find_category_node_for_feature(root(), "Deep"));
}

} // namespace
} // namespace genicam_gen
