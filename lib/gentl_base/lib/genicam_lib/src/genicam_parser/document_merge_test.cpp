/*
 * Checks the merge of one GenICam register description into another, through the overload that
 * takes and returns text and the one that changes a parsed tree. Small fragments are wrapped in a
 * common root, merged, parsed again and printed without layout, so a table row states its expected
 * result as one string. The remaining tests cover refused input and the start of the merged text.
 */
#include "genicam_parser/document_merge.h"

#include <gtest/gtest.h>

#include <string>

#include "genicam_gen/xml_writer.h"

namespace genicam_gen {
namespace {

// Both sides get the same root element, so a difference in a result can only come from the
// content.
std::string document(const std::string& content)
{
    return "<RegisterDescription ModelName=\"M\">" + content + "</RegisterDescription>";
}

// The merged document's root content, printed without indentation.
std::string merged_content(const std::string& destination, const std::string& source)
{
    const std::string merged = merge_GenICam_documents(document(destination), document(source));
    pugi::xml_document doc;
    // A refused merge returns empty text, which does not parse; the row then fails here with the
    // text shown, and the comparison still runs on an empty result.
    EXPECT_TRUE(doc.load_string(merged.c_str())) << merged;
    std::string text;
    xml_string_writer writer(text);
    for (const pugi::xml_node child : doc.child("RegisterDescription").children()) {
        child.print(writer, "", pugi::format_raw);
    }
    return text;
}

TEST(DocumentMerge, ByNameAndPriority)
{
    // One merge: source is merged into destination, and what names the rule in a failure message.
    struct row {
        const char* what;
        std::string destination;
        std::string source;
        std::string expected;
    };
    const std::string root = "<Category Name=\"Root\"><pFeature>A</pFeature><pFeature>B</pFeature></Category>";
    // Together the rows show that a missing MergePriority ranks as 0 and that a tie keeps the
    // destination's element. Source features B, C, C merged into a Category listing A, B give A,
    // B, C, C: only names the destination already had are skipped, so repeats within the source
    // stay. In the flattening row the source holds Float F before Category C, yet C comes out
    // first, because new categories are appended ahead of other new elements.
    const row rows[] = {
        {"category lists nothing new", root, R"(<Category Name="Root"><pFeature>B</pFeature></Category>)", root},
        {"category adds a new feature at the end", root,
         R"(<Category Name="Root"><pFeature>B</pFeature><pFeature>C</pFeature><pFeature>C</pFeature></Category>)",
         R"(<Category Name="Root"><pFeature>A</pFeature><pFeature>B</pFeature><pFeature>C</pFeature><pFeature>C</pFeature></Category>)"},
        {"new category is appended whole", root, R"(<Category Name="Sub"><pFeature>X</pFeature></Category>)",
         root + R"(<Category Name="Sub"><pFeature>X</pFeature></Category>)"},
        {"+1 replaces a namesake without priority in place",
         R"(<Integer Name="I"><Value>1</Value></Integer><Float Name="F"/>)",
         R"(<Integer Name="I" MergePriority="+1"><Value>2</Value></Integer>)",
         R"(<Integer Name="I" MergePriority="+1"><Value>2</Value></Integer><Float Name="F"/>)"},
        {"0 leaves the namesake", R"(<Integer Name="I"><Value>1</Value></Integer>)",
         R"(<Integer Name="I" MergePriority="0"><Value>2</Value></Integer>)",
         R"(<Integer Name="I"><Value>1</Value></Integer>)"},
        {"no priority leaves the namesake", R"(<Integer Name="I"><Value>1</Value></Integer>)",
         R"(<Integer Name="I"><Value>2</Value></Integer>)", R"(<Integer Name="I"><Value>1</Value></Integer>)"},
        {"no priority replaces -1", R"(<Integer Name="I" MergePriority="-1"><Value>1</Value></Integer>)",
         R"(<Float Name="I"><Value>2</Value></Float>)", R"(<Float Name="I"><Value>2</Value></Float>)"},
        {"replacement stays inside the Group",
         R"(<Group Comment="g"><Integer Name="I" MergePriority="-1"/></Group>)", R"(<Integer Name="I"/>)",
         R"(<Group Comment="g"><Integer Name="I"/></Group>)"},
        {"source Groups are flattened and new elements land under the root",
         R"(<Group Comment="g"><Integer Name="I"/></Group>)",
         R"(<Group Comment="s"><Group Comment="t"><Float Name="F"/></Group><Category Name="C"/></Group>)",
         R"(<Group Comment="g"><Integer Name="I"/></Group><Category Name="C"/><Float Name="F"/>)"},
        {"second source namesake is compared with the appended copy", "",
         R"(<Integer Name="N"><Value>1</Value></Integer><Integer Name="N" MergePriority="+1"><Value>2</Value></Integer>)"
         R"(<Integer Name="N"><Value>3</Value></Integer>)",
         R"(<Integer Name="N" MergePriority="+1"><Value>2</Value></Integer>)"},
        {"category onto a namesake of another kind follows priority, no pFeature appended",
         R"(<Integer Name="Root"><Value>1</Value></Integer>)",
         R"(<Category Name="Root"><pFeature>A</pFeature></Category>)",
         R"(<Integer Name="Root"><Value>1</Value></Integer>)"},
        {"category of higher priority replaces a namesake of another kind",
         R"(<Integer Name="Root"><Value>1</Value></Integer>)",
         R"(<Category Name="Root" MergePriority="+1"><pFeature>A</pFeature></Category>)",
         R"(<Category Name="Root" MergePriority="+1"><pFeature>A</pFeature></Category>)"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(merged_content(r.destination, r.source), r.expected) << r.what;
    }
}

TEST(DocumentMerge, RefusedInputGivesEmptyText)
{
    // Each bad text is tried on either side of the merge: empty, root not closed, another root
    // name, and no markup at all.
    const std::string good = document("<Integer Name=\"I\"/>");
    for (const std::string& bad : {std::string(), std::string("<RegisterDescription>"), std::string("<Other/>"),
                                  std::string("not xml")}) {
        EXPECT_EQ(merge_GenICam_documents(good, bad), "") << bad;
        EXPECT_EQ(merge_GenICam_documents(bad, good), "") << bad;
    }

    // The tree overload reports refusal by its return value. The source here is well formed and
    // only its root name is wrong, and the destination must print the same before and after the
    // failed call.
    pugi::xml_document destination;
    pugi::xml_document source;
    ASSERT_TRUE(destination.load_string(good.c_str()));
    ASSERT_TRUE(source.load_string("<Other><Integer Name=\"J\"/></Other>"));
    const std::string before = serialize_to_string(destination);
    EXPECT_FALSE(merge_GenICam_documents(destination, source));
    EXPECT_EQ(serialize_to_string(destination), before);
}

TEST(DocumentMerge, DeclarationIsDropped)
{
    const std::string merged =
        merge_GenICam_documents("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + document("<Integer Name=\"I\"/>"),
                                document("<Float Name=\"F\"/>"));
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test: a declaration left in front would give npos instead of 0.
    EXPECT_EQ(merged.rfind("<RegisterDescription", 0), 0u) << merged;
}

} // namespace
} // namespace genicam_gen
