/*
 * Supplies document content and a schema check for tests. Two functions fill a caller's
 * document_builder, one with richly populated nodes that refer to each other and one with sparsely
 * set nodes, while a third returns a fixed root description. The last function takes finished
 * document text, runs xmllint on it through temporary files and hands back the tool's messages.
 * Nodes are linked by name only, so a renamed node has to be renamed in each link that mentions
 * it.
 */
#include "test_documents.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace genicam_gen::test {

using namespace GenICam;

// Links may point forward: Root lists Width and Gain long before those nodes are added. Values are
// picked to vary in form, with literals, links, negative numbers, fractions and texts holding
// markup characters, so changing one alters the resulting document.
void add_all_kinds(document_builder& b)
{
    b.add_node(Category("Root", Category::Init{.ToolTip = "All features",
                                               .EventID = 0x3001,
                                               .pFeature = {{"Width"}, {"Gain"}, {"PixelFormat"}, {"ReverseX"},
                                                            {"AcquisitionStart"}, {"DeviceVendorName"}}}));
    b.add_node(Port("Device", Port::Init{}));
    b.add_node(Port("ChunkPort", Port::Init{.pInvalidator = {{"Width"}},
                                            .ChunkID = 0x12340001ULL,
                                            .CacheChunkData = YesNo_t::Yes}));

    IntReg width_reg("WidthReg", IntReg::Init{.Address = 0xC120000,
                                              .Length = 4,
                                              .AccessMode = Access_t::RW,
                                              .pPort = {"Device"},
                                              .Cachable = CachingMode_t::NoCache,
                                              .pInvalidator = {{"WidthMax"}},
                                              .Sign = Sign_t::Unsigned,
                                              .Streamable = YesNo_t::Yes});
    width_reg.PollingTime = 1000;
    width_reg.Unit = "px";
    width_reg.Representation = IntRepresentation_t::HexNumber;
    width_reg.Endianess = Endianess_t::BigEndian;
    // The node is moved into the builder, so fields must be assigned before this call and
    // width_reg not read afterwards.
    b.add_node(std::move(width_reg));

    // The returned reference is used to finish the node in place. It has to be bound with auto&,
    // as a copy would leave the builder's node without the settings below, and the edits end
    // before the next add_node.
    auto& gain_reg = b.add_node(FloatReg::make("GainReg", 8, Access_t::RO, link_elem{"Device"}));
    gain_reg.Address = {0xC120010};
    gain_reg.Unit = "dB";
    gain_reg.Representation = FloatRepresentation_t::Linear;
    gain_reg.DisplayNotation = DisplayNotation_t::Fixed;
    gain_reg.DisplayPrecision = 2;

    b.add_node(StringReg("DeviceVendorNameReg",
                         StringReg::Init{.Address = 0xF0000000LL, .Length = 64, .AccessMode = Access_t::RO}));

    MaskedIntReg bits("FlagBits");
    bits.Address = {0x20};
    bits.Length = 4ULL;
    bits.Bit = 3;
    bits.MSB = 7;
    bits.Sign = Sign_t::Signed;
    bits.Representation = IntRepresentation_t::Linear;
    bits.pSelected = {{"Width"}};
    b.add_node(bits);
    // Shares address 0x20 and the 4-byte length with FlagBits but sets only Bit. ReverseX takes
    // its value from this node, and Width names it as its lock condition.
    MaskedIntReg bit("FlagBit");
    bit.Address = {0x20};
    bit.Length = 4ULL;
    bit.Bit = 1;
    bit.AccessMode = Access_t::RO;
    b.add_node(bit);

    Register buffer("Buffer", Register::Init{.AccessMode = Access_t::RW, .pPort = {"Device"}});
    // No constant address is given; the register refers to BaseAddress and to two index entries
    // instead. The second entry has a negative number and an empty link, so both the filled and
    // the empty form of that last part occur.
    buffer.pAddress = {{"BaseAddress"}};
    buffer.pIndex = {{{"BufferIndex"}, 8, {"IndexOffset"}}, {{"BufferIndex"}, -4, {}}};
    buffer.Length = value_or_link<unsigned long long>::make_link("BufferLength");
    b.add_node(buffer);

    b.add_node(Boolean("ReverseX", Boolean::Init{.DisplayName = "Reverse X",
                                                 .Value = value_or_link<bool>::make_link("FlagBit"),
                                                 .OnValue = 1,
                                                 .OffValue = 0}));
    // A constant rather than a link; Width uses it for pIsImplemented and pBlockPolling.
    b.add_node(Boolean("FixedTrue", Boolean::Init{.Value = true}));
    // The ampersand and angle brackets have to be escaped in XML, so this text exercises the
    // escaping of content.
    b.add_node(String("DeviceVendorName", String::Init{.Value = std::string("Quellmark & Co <1>")}));
    b.add_node(String("EmptyText", String::Init{.Value = std::string()}));
    // The explicit -1 replaces the default command value of 1, and the polling time is set through
    // the reference that add_node returns.
    b.add_node(Command("AcquisitionStart", Command::Init{.EventID = 0xC555,
                                                         .Value = value_or_link<long long>::make_link("WidthReg"),
                                                         .CommandValue = -1}))
        .PollingTime = 100;

    // Mixes literal and linked limits: Min 16 and Inc 4 are numbers, while Max comes from
    // WidthMax, which holds 4096. The value itself lives in WidthReg.
    Integer width("Width", Integer::Init{.NameSpace = NameSpace_t::Standard,
                                         .ToolTip = "Image width",
                                         .Description = "Width of the image in pixels.",
                                         .DisplayName = "Width",
                                         .Visibility = Visibility_t::Beginner,
                                         .pIsImplemented = {"FixedTrue"},
                                         .pIsAvailable = {"ReverseX"},
                                         .pIsLocked = {"FlagBit"},
                                         .ImposedAccessMode = Access_t::RW,
                                         .Value = value_or_link<long long>::make_link("WidthReg"),
                                         .Min = 16,
                                         .Max = value_or_link<long long>::make_link("WidthMax"),
                                         .Inc = 4,
                                         .Unit = "px",
                                         .pInvalidator = {{"WidthReg"}},
                                         .Streamable = YesNo_t::Yes,
                                         .Representation = IntRepresentation_t::Linear,
                                         .pSelected = {{"Gain"}}});
    width.MergePriority = MergePriority_t::PlusOne;
    width.ExposeStatic = YesNo_t::No;
    // The ampersand in the second pair puts a character that needs escaping inside an extension as
    // well.
    width.Extension = {{"Origin", "generated"}, {"Note", "a & b"}};
    width.DocuURL = "http://example.com/width";
    width.IsDeprecated = YesNo_t::No;
    width.pBlockPolling = {"FixedTrue"};
    width.pError = {{"PixelFormat"}};
    width.pAlias = {"WidthMax"};
    width.pCastAlias = {"Gain"};
    width.pValueCopyBefore = {{"BaseAddress"}};
    width.pValueCopyAfter = {{"IndexOffset"}, {"BufferIndex"}};
    width.ValidValueSet = {16, 32, -8};
    b.add_node(std::move(width));

    b.add_node(Integer::make("WidthMax", 4096)).EventID = 0x4001;
    b.add_node(Integer::make("BaseAddress", 0x1000)).EventID = 0xB444;
    // The arguments are value, minimum, maximum and increment, so this node starts at -4 within -8
    // to 8 in steps of 1.
    b.add_node(Integer::make("IndexOffset", -4, -8, 8, 1));
    b.add_node(Integer::make("BufferIndex", 0));
    b.add_node(Integer::make("BufferLength", 16));

    b.add_node(Float("Gain", Float::Init{.Visibility = Visibility_t::Guru,
                                         .Value = value_or_link<double>::make_link("GainReg"),
                                         .Min = 0.0,
                                         .Max = 48.5,
                                         .Inc = 0.1,
                                         .Unit = "dB",
                                         .Representation = FloatRepresentation_t::Logarithmic,
                                         .DisplayNotation = DisplayNotation_t::Automatic,
                                         .DisplayPrecision = 3,
                                         .Streamable = YesNo_t::No}));
    // 1e20 exceeds what a 64-bit integer can hold, so it must be handled as a floating-point
    // number throughout. The maximum is a link while the minimum is a literal.
    b.add_node(Float::make("ExposureTime", 1e20, -1.5, value_or_link<double>::make_link("Gain")));

    // The initial value equals the number of the Mono8 entry pushed next, so the enumeration
    // starts on an existing entry.
    auto& pixel_format = b.add_node(Enumeration("PixelFormat", Enumeration::Init{
                                                                   .Value = 0x01080001,
                                                                   .pSelected = {{"Width"}},
                                                               }));
    pixel_format.push_pfnc_EnumEntry(pfnc_helper::Mono8);
    pixel_format.push_pfnc_EnumEntry(0x810A0110u);
    // The explicit -2 overrides default numbering, which would give 2 here because two entries are
    // already present.
    auto& custom = pixel_format.push_element("Custom", "Custom format", -2);
    custom.NumericValue = 2.0;
    custom.Symbolic = "CustomSymbol";
    custom.IsSelfClearing = YesNo_t::No;
    custom.pInvalidator = {{"Width"}};
    custom.pIsAvailable = {"ReverseX"};
    pixel_format.PollingTime = 250;

    IntConverter int_converter("WidthConverted");
    int_converter.pVariable = {{"W", {"Width"}}};
    int_converter.Constant = {{"K", -2}};
    int_converter.Expression = {{"E", "W*K"}};
    // The two formulas undo each other: with K at -2, 10 becomes -5 on the way to WidthReg and -5
    // becomes 10 on the way back.
    int_converter.FormulaTo = "FROM/K";
    int_converter.FormulaFrom = "TO*K";
    int_converter.pValue = {"WidthReg"};
    int_converter.Unit = "px";
    int_converter.Representation = IntRepresentation_t::PureNumber;
    int_converter.Slope = Slope_t::Increasing;
    b.add_node(int_converter);

    Converter converter("GainConverted");
    converter.Streamable = YesNo_t::Yes;
    converter.pVariable = {{"G", {"Gain"}}};
    converter.Constant = {{"C", 1.5}};
    // Also an inverse pair: with C at 1.5, 10 becomes 8.5 and then 10 again.
    converter.FormulaTo = "FROM-C";
    converter.FormulaFrom = "TO+C";
    converter.pValue = {"GainReg"};
    converter.Representation = FloatRepresentation_t::PureNumber;
    converter.DisplayNotation = DisplayNotation_t::Scientific;
    converter.DisplayPrecision = 4;
    converter.Slope = Slope_t::Varying;
    converter.IsLinear = YesNo_t::Yes;
    b.add_node(converter);

    IntSwissKnife int_knife("PayloadSize");
    int_knife.pVariable = {{"W", {"Width"}}, {"L", {"BufferLength"}}};
    int_knife.Constant = {{"B", 2}};
    // The variable names must match those declared above. With W at 640, L at 16 from BufferLength
    // and B at 2, the result is 20480.
    int_knife.Formula = "W*L*B";
    int_knife.Representation = IntRepresentation_t::Linear;
    b.add_node(int_knife);

    SwissKnife knife("GainLinear");
    knife.pVariable = {{"G", {"Gain"}}};
    knife.Constant = {{"Twenty", 20.0}};
    knife.Expression = {{"X", "G/Twenty"}};
    // X is the named expression above, so a gain of 20 gives X = 1 and a result of 10, and a gain
    // of 0 gives 1.
    knife.Formula = "10**X";
    knife.Unit = "x";
    knife.DisplayNotation = DisplayNotation_t::Fixed;
    knife.DisplayPrecision = 1;
    b.add_node(knife);
}

// Sets little beyond what each constructor or factory asks for, leaving optional fields at their
// defaults. It adds a port named Device just as add_all_kinds does, so the two are alternatives
// for filling a builder.
void add_minimal_kinds(document_builder& b)
{
    b.add_node(Port("Device", Port::Init{}));
    b.add_node(IntReg::make("IntRegNode", 4, Access_t::RO));
    b.add_node(FloatReg::make("FloatRegNode", 8, Access_t::RW, {}));
    b.add_node(StringReg("StringRegNode", StringReg::Init{.Length = 16}));
    MaskedIntReg masked("MaskedIntRegNode");
    masked.Length = 4ULL;
    b.add_node(masked);
    b.add_node(Register("RegisterNode", Register::Init{.Length = 1}));
    b.add_node(Boolean("BooleanNode", Boolean::Init{.Value = false}));
    b.add_node(String("StringNode", String::Init{.Value = std::string()}));
    b.add_node(Command("CommandNode", Command::Init{}));
    b.add_node(Integer::make("IntegerNode", 0));
    b.add_node(Float::make("FloatNode", 0.0));
    // The sole entry is numbered 0 by default, which matches the enumeration's value of 0. Its
    // display text is empty.
    b.add_node(Enumeration::make("EnumerationNode", 0)).push_element("Only", "");
    b.add_node(Category("CategoryNode", Category::Init{}));
    IntConverter int_converter("IntConverterNode");
    // Both converters point at nodes added earlier in this function, so their links resolve within
    // the minimal document.
    int_converter.pValue = {"IntegerNode"};
    b.add_node(int_converter);
    Converter converter("ConverterNode");
    converter.pValue = {"FloatNode"};
    b.add_node(converter);
    b.add_node(IntSwissKnife("IntSwissKnifeNode"));
    b.add_node(SwissKnife("SwissKnifeNode"));
}

// Starts from the test description and overrides the fields below; the rest, such as the GUIDs,
// keeps what make_test sets. A comparison against stored output depends on these exact values.
RegisterDescription golden_description()
{
    auto d = RegisterDescription::make_test();
    d.ModelName = "Virtual camera 2";
    d.VendorName = "Quellmark";
    d.ToolTip = "Golden document";
    d.StandardNameSpace = StandardNameSpace_t::GEV;
    d.MajorVersion = 1;
    d.MinorVersion = 2;
    d.SubMinorVersion = 158;
    return d;
}

// Returns an empty string when the document validates, but also when the check could not run.
// Callers must therefore look at skipped before taking an empty result as success.
std::string schema_errors(const std::string& document, bool& skipped)
{
    const std::string xmllint = QV9_XMLLINT;
    // CMake stores a name ending in NOTFOUND when a program search fails, hence the substring
    // test. A configured path whose program has since vanished is not skipped; the shell's failure
    // comes back as an error text.
    skipped = xmllint.empty() || xmllint.find("NOTFOUND") != std::string::npos ||
              !std::filesystem::exists(QV9_GENAPI_SCHEMA);
    if (skipped) {
        return {};
    }
    const auto dir = std::filesystem::temp_directory_path();
    // The process id keeps parallel test processes apart, and the hash separates different
    // documents within one process.
    const auto stem = "genicam_gen_test_" + std::to_string(::getpid()) + "_" +
                      std::to_string(std::hash<std::string>{}(document));
    const auto doc_path = dir / (stem + ".xml");
    const auto log_path = dir / (stem + ".log");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before xmllint opens it. Giving it a name would delay that until the function returns.
    std::ofstream(doc_path, std::ios::binary) << document;
    // The redirections must stay in this order: output goes to the log first, then errors follow
    // it there, which is where xmllint writes its validation messages.
    const std::string command = xmllint + " --noout --schema '" + QV9_GENAPI_SCHEMA + "' '" + doc_path.string() +
                                "' > '" + log_path.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::stringstream log;
    // The log has to be read before it is removed below. An empty log sets the fail bit on the
    // string stream, but str() still returns an empty text.
    log << std::ifstream(log_path).rdbuf();
    std::filesystem::remove(doc_path);
    std::filesystem::remove(log_path);
    // The number is the raw result of system, not the exit code; on Linux an exit code of 3 shows
    // up as 768.
    return status == 0 ? std::string() : "xmllint status " + std::to_string(status) + ":\n" + log.str();
}

} // namespace genicam_gen::test
