/*
 * Tests the reference document look-ups in two ways. Tables and literal checks compare the
 * embedded reference documents with the feature kinds, category paths, port names and entry values
 * expected of them, while short handwritten texts exercise search order, refusal and parse
 * failure. Two helpers serve the table test: one climbs from a feature to the top category, the
 * other picks the typed look-up for a kind.
 */
#include "genicam_parser/sfnc_xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "genicam_parser/sfnc_reference.h"

namespace genicam_gen::sfnc {
namespace {

using GenICam::Access_t;

// The categories from the feature's own up to the top, each the first that lists the one below.
std::vector<std::string> category_chain(const sfnc_xml& reference, std::string_view feature)
{
    std::vector<std::string> chain;
    std::string current(feature);
    // The limit ends the climb even if categories list each other in a circle. Normally it stops
    // earlier, when no category lists the current name: GenTLVersionMajor gives SystemInformation,
    // then Root, then an empty answer, so the chain is SystemInformation, Root.
    for (int depth = 0; depth < 16; ++depth) {
        const std::string_view category = reference.find_Category_for_feature(current);
        if (category.empty()) {
            break;
        }
        chain.emplace_back(category);
        // The name was found by the category search, but the typed look-up must deliver it too.
        // The marker becomes the last link of the chain, so a caller expecting Root there fails
        // with a readable reason.
        if (!reference.lookup_Category(category)) {
            chain.emplace_back("(no such Category)");
            break;
        }
        current = category;
    }
    return chain;
}

// Each look-up searches for one kind only, so a feature present under another kind gives false.
// Kinds without a case, Category and Port among them, also give false; adding one to the table
// needs a case here first.
bool has_kind(const sfnc_xml& reference, node_type kind, std::string_view name)
{
    switch (kind) {
    case node_type::Command: return reference.lookup_Command(name).has_value();
    case node_type::Boolean: return reference.lookup_Boolean(name).has_value();
    case node_type::Integer: return reference.lookup_Integer(name).has_value();
    case node_type::Float: return reference.lookup_Float(name).has_value();
    case node_type::Enumeration: return reference.lookup_Enumeration(name).has_value();
    case node_type::String: return reference.lookup_String(name).has_value();
    case node_type::Register: return reference.lookup_Register(name).has_value();
    default: return false;
    }
}

// One reference document with everything the table tests expect of it.
struct reference_case {
    const char* document;
    // An address and not a copy: the table and the constants are initialised in different source
    // files, in no fixed order, so the constants' contents must not be read while the table is
    // being built.
    const SFNCReferenceSchema* schema;
    // Name of the only Port the document may contain.
    const char* port;
    const char* version; // of the naming convention, as MajorVersion.MinorVersion
    // Kind and name of each feature to look up; an empty list leaves just the port and the
    // document shape to check.
    std::vector<std::pair<node_type, const char*>> features;
};

// Short names for the kinds, to keep the table below readable.
constexpr auto S = node_type::String;
constexpr auto I = node_type::Integer;
constexpr auto F = node_type::Float;
constexpr auto B = node_type::Boolean;
constexpr auto C = node_type::Command;
constexpr auto E = node_type::Enumeration;
constexpr auto R = node_type::Register;

// The standard features each module's node map takes from its reference, with their kinds.
const reference_case reference_cases[] = {
    {"GenTL System",
     &SFNC_GenTLSystem_Reference_Version_1_2_0_Schema_1_1,
     "TLPort",
     "1.2",
     {{S, "TLID"}, {S, "TLVendorName"}, {S, "TLModelName"}, {S, "TLVersion"}, {S, "TLFileName"},
      {S, "TLDisplayName"}, {S, "TLPath"}, {E, "TLType"}, {I, "GenTLVersionMajor"}, {I, "GenTLVersionMinor"},
      {I, "GenTLSFNCVersionMajor"}, {I, "GenTLSFNCVersionMinor"}, {C, "InterfaceUpdateList"}, {S, "InterfaceID"},
      {S, "InterfaceDisplayName"}, {I, "InterfaceSelector"}, {I, "GevInterfaceMACAddress"},
      {I, "GevInterfaceDefaultIPAddress"}, {I, "GevInterfaceDefaultSubnetMask"}, {I, "GevInterfaceDefaultGateway"},
      {I, "EventInterfaceListChanged"}}},
    {"GenTL Interface",
     &SFNC_GenTLInterface_Reference_Version_1_2_0_Schema_1_1,
     "InterfacePort",
     "1.2",
     {{S, "InterfaceID"}, {S, "InterfaceDisplayName"}, {E, "InterfaceType"}, {I, "InterfaceTLVersionMajor"},
      {I, "InterfaceTLVersionMinor"}, {C, "DeviceUpdateList"}, {I, "EventDeviceListChanged"}, {I, "DeviceSelector"},
      {S, "DeviceID"}, {S, "DeviceVendorName"}, {S, "DeviceModelName"}, {S, "DeviceSerialNumber"},
      {S, "DeviceUserID"}, {E, "DeviceAccessStatus"}, {I, "DeviceTLVersionMajor"}, {I, "DeviceTLVersionMinor"},
      {I, "GevInterfaceMACAddress"}, {I, "GevInterfaceSubnetSelector"}, {I, "GevInterfaceSubnetIPAddress"},
      {I, "GevInterfaceSubnetMask"}, {I, "GevInterfaceGatewaySelector"}, {I, "GevInterfaceGateway"},
      {I, "GevDeviceIPAddress"}, {I, "GevDeviceSubnetMask"}, {I, "GevDeviceGateway"}, {I, "GevDeviceMACAddress"}}},
    {"GenTL Device",
     &SFNC_GenTLDevice_Reference_Version_1_2_0_Schema_1_1,
     "DevicePort",
     "1.2",
     {{S, "DeviceID"}, {S, "DeviceSerialNumber"}, {S, "DeviceVendorName"}, {S, "DeviceModelName"},
      {S, "DeviceVersion"}, {E, "DeviceType"}, {S, "DeviceDisplayName"}, {I, "DeviceTimestampFrequency"},
      {E, "DeviceAccessStatus"}, {S, "DeviceFamilyName"}, {S, "DeviceManufacturerInfo"},
      {E, "DeviceEndianessMechanism"}, {I, "StreamSelector"}, {S, "StreamID"}, {I, "GevDeviceMACAddress"},
      {I, "GevDeviceIPAddress"}, {I, "GevDeviceSubnetMask"}, {I, "GevDeviceGateway"},
      {E, "DeviceChunkDataFormat"}}},
    {"GenTL DataStream",
     &SFNC_GenTLDataStream_Reference_Version_1_2_0_Schema_1_1,
     "StreamPort",
     "1.2",
     {{S, "StreamID"}, {E, "StreamType"}, {I, "StreamAnnouncedBufferCount"}, {E, "StreamBufferHandlingMode"},
      {I, "StreamAnnounceBufferMinimum"}, {I, "StreamInputBufferCount"}, {I, "StreamOutputBufferCount"},
      {I, "StreamStartedFrameCount"}, {I, "PayloadSize"}, {B, "StreamIsGrabbing"}, {I, "StreamBufferAlignment"},
      {I, "StreamDeliveredFrameCount"}, {I, "StreamLostFrameCount"}}},
    {"GenTL Buffer", &SFNC_GenTLBuffer_Reference_Version_1_2_0_Schema_1_1, "BufferPort", "1.2", {}},
    {"Device",
     &SFNC_Device_Reference_Version_2_6_0_Schema_1_1,
     "Device",
     "2.6",
     {{B, "ChunkEnable"},          {B, "ChunkModeActive"},       {B, "LineInverter"},
      {B, "LineStatus"},           {B, "ReverseX"},              {B, "ReverseY"},
      {B, "UserOutputValue"},      {C, "AcquisitionStart"},      {C, "AcquisitionStop"},
      {C, "DeviceReset"},          {C, "TestEventGenerate"},     {C, "TriggerSoftware"},
      {C, "UserSetLoad"},          {C, "UserSetSave"},           {E, "AcquisitionMode"},
      {E, "ChunkSelector"},        {E, "DeviceLinkThroughputLimitMode"}, {E, "ExposureAuto"},
      {E, "GainAuto"},             {E, "LineFormat"},            {E, "LineMode"},
      {E, "LineSelector"},         {E, "LineSource"},            {E, "PixelFormat"},
      {E, "TriggerActivation"},    {E, "TriggerMode"},           {E, "TriggerSource"},
      {E, "UserOutputSelector"},   {E, "UserSetDefault"},        {E, "UserSetSelector"},
      {F, "AcquisitionFrameRate"}, {F, "BlackLevel"},            {F, "ExposureTime"},
      {F, "Gain"},                 {F, "Gamma"},                 {F, "TriggerDelay"},
      {I, "BinningHorizontal"},    {I, "BinningVertical"},       {I, "ChunkFrameID"},
      {I, "ChunkTimestamp"},       {I, "DecimationHorizontal"},  {I, "DecimationVertical"},
      {I, "DeviceLinkThroughputLimit"}, {I, "EventTest"},        {I, "EventTestTimestamp"},
      {I, "Height"},               {I, "OffsetX"},               {I, "OffsetY"},
      {I, "PayloadSize"},          {I, "TLParamsLocked"},        {I, "Width"},
      {R, "ChunkImage"},           {S, "DeviceUserID"}}},
};

TEST(SfncReference, EveryMappedFeatureHasItsKindAndCategoryChain)
{
    // The trace lines add the document and the feature name to each failure. The buffer document
    // lists no features, so for it this test checks the port alone.
    for (const auto& r : reference_cases) {
        SCOPED_TRACE(r.document);
        const sfnc_xml reference(r.schema->data, r.schema->size);
        EXPECT_TRUE(reference.lookup_Port(r.port));
        for (const auto& [kind, name] : r.features) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(has_kind(reference, kind, name));
            const auto chain = category_chain(reference, name);
            // Must stop the test, as taking the last item of an empty chain is undefined.
            ASSERT_FALSE(chain.empty());
            // Ending in Root proves that every step upwards found a readable Category, since a
            // broken step would end in the marker text and an endless circle would be cut off at
            // the depth limit.
            EXPECT_EQ(chain.back(), "Root");
        }
    }
}

// The shape every reference document has, so that a published reference file can take its place.
TEST(SfncReference, DocumentShape)
{
    for (const auto& r : reference_cases) {
        SCOPED_TRACE(r.document);
        pugi::xml_document doc;
        // The default parse options drop the declaration and comments, which are checked below, so
        // both are asked for explicitly.
        const auto parsed = doc.load_buffer(r.schema->data, r.schema->size,
                                            pugi::parse_default | pugi::parse_declaration | pugi::parse_comments);
        ASSERT_TRUE(parsed) << parsed.description();

        // A UTF-8 declaration, a header comment, then the root.
        const pugi::xml_node declaration = doc.first_child();
        ASSERT_EQ(declaration.type(), pugi::node_declaration);
        // Encoding names do not depend on case, so utf-8 passes as well.
        EXPECT_STRCASEEQ(declaration.attribute("encoding").value(), "UTF-8");
        const pugi::xml_node root = doc.child("RegisterDescription");
        ASSERT_TRUE(root);
        // The first element of any name must be the root itself; another element in front of it
        // would be found instead.
        EXPECT_EQ(doc.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; }), root);
        // Walks back from the root to the start of the document. A comment counts only if it has
        // text and stands before the root.
        bool commented = false;
        for (pugi::xml_node n = root.previous_sibling(); n; n = n.previous_sibling()) {
            commented = commented || (n.type() == pugi::node_comment && std::string_view(n.value()).size() > 0);
        }
        EXPECT_TRUE(commented);

        EXPECT_STREQ(root.attribute("SchemaMajorVersion").value(), "1");
        EXPECT_STREQ(root.attribute("SchemaMinorVersion").value(), "1");
        EXPECT_STREQ(root.attribute("SchemaSubMinorVersion").value(), "0");
        EXPECT_STREQ(root.attribute("StandardNameSpace").value(), "None");
        // Joins the two attributes as text, so 1 and 2 are compared as 1.2 with the version in the
        // table.
        EXPECT_EQ(std::string(root.attribute("MajorVersion").value()) + "." + root.attribute("MinorVersion").value(),
                  r.version);

        // Every node sits in a Group; the one Port carries the module's port name.
        std::vector<std::string> ports;
        // Only elements must be Groups; comments directly under the root are allowed. The search
        // includes the child itself, so a Port placed straight under the root would also be
        // collected.
        for (const pugi::xml_node child : root.children()) {
            if (child.type() == pugi::node_element) {
                EXPECT_STREQ(child.name(), "Group");
            }
            for (const pugi::xpath_node port : child.select_nodes("descendant-or-self::Port")) {
                ports.emplace_back(port.node().attribute("Name").value());
            }
        }
        // Comparing the whole list catches a missing Port, a second one and a wrong name alike.
        EXPECT_EQ(ports, std::vector<std::string>{r.port});
    }

    // The camera reference's Root lists the standard categories the device builds in this order.
    const auto root = sfnc_xml(SFNC_Device_Reference_Version_2_6_0_Schema_1_1.text()).lookup_Category("Root");
    // The Category was returned by value, so it can be used although the temporary document object
    // is already gone.
    ASSERT_TRUE(root);
    const std::vector<std::string> order = {"DeviceControl",    "ImageFormatControl", "AcquisitionControl",
                                            "AnalogControl",    "DigitalIOControl",   "EventControl",
                                            "UserSetControl",   "ChunkDataControl",   "TestControl",
                                            "TransportLayerControl"};
    // Keeps only the names that are in the expected order. Root may therefore list other
    // categories in between, but a missing, repeated or moved standard category makes the lists
    // differ.
    std::vector<std::string> listed;
    for (const link_elem& feature : root->pFeature) {
        if (std::find(order.begin(), order.end(), feature.name) != order.end()) {
            listed.push_back(feature.name);
        }
    }
    EXPECT_EQ(listed, order);
}

// Pins single facts of the reference documents that are relied on elsewhere, so a replaced
// document that changes one of them fails here.
TEST(SfncReference, FactsTheNodeMapsRelyOn)
{
    const sfnc_xml system(SFNC_GenTLSystem_Reference_Version_1_2_0_Schema_1_1.text());

    // GenTLVersionMajor sits in SystemInformation under Root, and both list other features too.
    EXPECT_EQ(category_chain(system, "GenTLVersionMajor"), (std::vector<std::string>{"SystemInformation", "Root"}));
    EXPECT_GT(system.lookup_Category("SystemInformation")->pFeature.size(), 1u);
    EXPECT_GT(system.lookup_Category("Root")->pFeature.size(), 1u);

    // TLType is an Enumeration, not an Integer, with the entry Custom of Value 6 and a literal Value 0.
    EXPECT_FALSE(system.lookup_Integer("TLType"));
    const auto tl_type = system.lookup_Enumeration("TLType");
    ASSERT_TRUE(tl_type);
    const auto custom = std::find_if(tl_type->EnumEntry.begin(), tl_type->EnumEntry.end(),
                                     [](const EnumEntry& e) { return e.Name == "Custom"; });
    // Stops before the end iterator could be dereferenced.
    ASSERT_NE(custom, tl_type->EnumEntry.end());
    EXPECT_EQ(custom->Value, 6);
    // Compares with a literal, so a Value given as a link to another node would fail even if that
    // node held 0.
    EXPECT_EQ(tl_type->Value, value_or_link<long long>(0));

    EXPECT_TRUE(system.lookup_Port("TLPort"));
    // The port name is particular to each module; the name used by the camera document must not be
    // found here.
    EXPECT_FALSE(system.lookup_Port("Device"));

    // DeviceType of the GenTL device module: entry values the module's getter maps to.
    const sfnc_xml device_module(SFNC_GenTLDevice_Reference_Version_1_2_0_Schema_1_1.text());
    const auto device_type = device_module.lookup_Enumeration("DeviceType");
    ASSERT_TRUE(device_type);
    const std::pair<const char*, long long> device_types[] = {{"GigEVision", 0}, {"CameraLink", 1},
                                                              {"CameraLinkHS", 2}, {"CoaXPress", 3},
                                                              {"USB3Vision", 4}, {"Custom", 5}};
    // The entries are found by name and not by position, so their order in the document is free
    // while their values are fixed.
    for (const auto& [name, value] : device_types) {
        const auto entry = std::find_if(device_type->EnumEntry.begin(), device_type->EnumEntry.end(),
                                        [&](const EnumEntry& e) { return e.Name == name; });
        ASSERT_NE(entry, device_type->EnumEntry.end()) << name;
        EXPECT_EQ(entry->Value, value) << name;
    }
    EXPECT_EQ(device_module.lookup_Integer("StreamSelector")->Value, value_or_link<long long>(0));

    // Entry values of the camera reference that the remote node map keeps.
    const sfnc_xml camera(SFNC_Device_Reference_Version_2_6_0_Schema_1_1.text());
    // One expected entry value; the feature is needed as well as the entry name, because the same
    // entry name can occur under several features.
    struct entry_row {
        const char* feature;
        const char* entry;
        long long value;
    };
    // Values cannot be carried over from one feature to another: CC4 is 48 under TriggerSource but
    // 11 under LineSelector, and On is 1 for TriggerMode but 0 for DeviceLinkThroughputLimitMode.
    const entry_row entries[] = {
        {"AcquisitionMode", "Continuous", 2},       {"TriggerMode", "Off", 0},
        {"TriggerMode", "On", 1},                   {"ExposureAuto", "Off", 0},
        {"ExposureAuto", "Once", 1},                {"ExposureAuto", "Continuous", 2},
        {"GainAuto", "Off", 0},                     {"GainAuto", "Continuous", 2},
        {"ChunkSelector", "Timestamp", 14},         {"ChunkSelector", "FrameID", 25},
        {"TriggerActivation", "RisingEdge", 0},     {"TriggerActivation", "FallingEdge", 1},
        {"TriggerActivation", "AnyEdge", 2},        {"TriggerActivation", "LevelHigh", 3},
        {"TriggerActivation", "LevelLow", 4},       {"TriggerSource", "Software", 0},
        {"TriggerSource", "CC4", 48},               {"LineSelector", "Line0", 0},
        {"LineSelector", "LinkTrigger0", 4},        {"LineSelector", "CC4", 11},
        {"LineMode", "Input", 0},                   {"LineMode", "Output", 1},
        {"DeviceLinkThroughputLimitMode", "On", 0}, {"DeviceLinkThroughputLimitMode", "Off", 1},
    };
    // The enumeration is kept in a local for the whole pass, because the iterator found below
    // points into its entry list.
    for (const auto& e : entries) {
        const auto enumeration = camera.lookup_Enumeration(e.feature);
        ASSERT_TRUE(enumeration) << e.feature;
        const auto entry = std::find_if(enumeration->EnumEntry.begin(), enumeration->EnumEntry.end(),
                                        [&](const EnumEntry& x) { return x.Name == e.entry; });
        ASSERT_NE(entry, enumeration->EnumEntry.end()) << e.feature << " " << e.entry;
        EXPECT_EQ(entry->Value, e.value) << e.feature << " " << e.entry;
    }
    // The sizes catch entries added or lost that the rows above do not name. For TriggerActivation
    // the rows already cover all five entries, with values 0 to 4.
    EXPECT_EQ(camera.lookup_Enumeration("TriggerSource")->EnumEntry.size(), 38u);
    EXPECT_EQ(camera.lookup_Enumeration("LineSelector")->EnumEntry.size(), 10u);
    EXPECT_EQ(camera.lookup_Enumeration("TriggerActivation")->EnumEntry.size(), 5u);
}

TEST(SfncXml, LookupsOnHandWrittenText)
{
    // Gain is listed by two categories, one Category has no Name, and one Integer uses pIndex; the
    // Groups are nested to different depths. Each of these is the subject of a check below.
    const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<RegisterDescription>
  <Group><Category Name="Root"><pFeature>First</pFeature><pFeature>Gain</pFeature></Category></Group>
  <Group><Group><Category Name="First"><pFeature>Gain</pFeature></Category></Group></Group>
  <Category><pFeature>Anonymous</pFeature></Category>
  <Group><Integer Name="Gain"><Value>3</Value></Integer><Integer Name="Indexed"><pIndex>S</pIndex></Integer></Group>
</RegisterDescription>)";
    // Bytes after the given length are not part of the text.
    const std::string with_trailer = text + "<garbage";
    // The length of the shorter text is passed with the longer buffer. If the trailing bytes were
    // read, the parse would fail and every look-up below would come back empty.
    const sfnc_xml reference(with_trailer.data(), text.size());

    EXPECT_EQ(reference.lookup_Integer("Gain")->Value, value_or_link<long long>(3));
    // The name exists, but as an Integer; a look-up does not fall back to another kind.
    EXPECT_FALSE(reference.lookup_Float("Gain"));
    EXPECT_FALSE(reference.lookup_Integer("Indexed")); // the reader refuses it
    const std::string_view category = reference.find_Category_for_feature("First");
    EXPECT_EQ(category, "Root");
    // Both Root and First list Gain, and Root wins because it comes first in the document, even
    // though First is the more specific one.
    EXPECT_EQ(reference.find_Category_for_feature("Gain"), "Root");
    // The Category that lists this feature has no Name, so the answer is empty, the same as for a
    // feature that is listed nowhere.
    EXPECT_EQ(reference.find_Category_for_feature("Anonymous"), "");
    EXPECT_EQ(reference.find_Category_for_feature("Missing"), "");
    // The features keep their document order.
    EXPECT_EQ(reference.lookup_Category("Root")->pFeature, (link_list{{"First"}, {"Gain"}}));
    EXPECT_EQ(category, "Root"); // the view outlives further look-ups

    // A moved object keeps its parsed document.
    const sfnc_xml moved(std::move(const_cast<sfnc_xml&>(reference)));
    EXPECT_TRUE(moved.lookup_Integer("Gain"));
}

TEST(SfncXml, UnparsableTextAnswersNothing)
{
    // The XML library keeps the part it read before an error; none of it may be answered.
    const std::string texts[] = {"", "not xml", "<Other><Integer Name='Gain'/></Other>",
                                 "<RegisterDescription><Category Name='Root'><pFeature>Gain</pFeature></Category>"
                                 "<Integer Name='Gain'><Value>1</Value></Integer>"};
    // The texts fail for different reasons: nothing to read, no markup, a wrong root name, and a
    // root that is never closed. The last one contains a complete Category and Integer, so it
    // would give answers if the partly read tree were searched.
    for (const auto& text : texts) {
        const sfnc_xml reference(text);
        EXPECT_FALSE(reference.lookup_Integer("Gain")) << text;
        EXPECT_FALSE(reference.lookup_Category("Root")) << text;
        EXPECT_EQ(reference.find_Category_for_feature("Gain"), "") << text;
        EXPECT_FALSE(reference.lookup_Port("Device")) << text;
    }
    // A null pointer with length 0 skips parsing altogether and must still give an object that can
    // be queried.
    EXPECT_FALSE(sfnc_xml(nullptr, 0).lookup_Integer("Gain"));
}

} // namespace
} // namespace genicam_gen::sfnc
