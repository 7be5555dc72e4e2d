/*
 * Turns Init aggregates into nodes and holds the helpers that fill and edit them. A constructor
 * receives its Init by value and hands it by reference to the base, which moves the shared fields
 * out, then moves the kind's own fields into place; the make functions are shortcuts that fill
 * part of an Init. The rest builds enumeration entries from pixel formats, edits the ordered
 * feature links of a Category, and produces fixed-size GUIDs and valid names.
 */
#include "genicam_gen/node_model.h"

#include "vornix_img_shared/pfnc_names.h"

namespace genicam_gen {

// The base is initialised first and moves out the common fields, which must not be read from init
// afterwards. pInvalidator is not among them for this kind, so it is still intact here.
Port::Port(std::string name, Init init)
    : node_base(std::move(name), init), pInvalidator(std::move(init.pInvalidator)), ChunkID(std::move(init.ChunkID)),
      CacheChunkData(init.CacheChunkData)
{
}

// register_base already takes the address, length, port, invalidators and Streamable, which leaves
// Sign alone to copy.
IntReg::IntReg(std::string name, Init init) : register_base(std::move(name), init), Sign(init.Sign) {}

IntReg IntReg::make(std::string name, unsigned long long length, link_elem pPort, GenICam::Access_t access)
{
    // Address stays unset, so the new register has an empty address list until the caller fills
    // it.
    IntReg r(std::move(name), Init{.Length = length, .AccessMode = access, .pPort = std::move(pPort)});
    return r;
}

IntReg IntReg::make(std::string name, unsigned long long length, GenICam::Access_t access)
{
    // The empty link leaves the port unnamed, which stands for the port "Device".
    return make(std::move(name), length, link_elem{}, access);
}

FloatReg::FloatReg(std::string name, Init init) : register_base(std::move(name), init) {}

FloatReg FloatReg::make(std::string name, unsigned long long length, GenICam::Access_t access, link_elem pPort)
{
    return FloatReg(std::move(name), Init{.Length = length, .AccessMode = access, .pPort = std::move(pPort)});
}

StringReg::StringReg(std::string name, Init init) : register_base(std::move(name), init) {}

Register::Register(std::string name, Init init) : register_base(std::move(name), init) {}

Boolean::Boolean(std::string name, Init init)
    : node_base(std::move(name), init), pInvalidator(std::move(init.pInvalidator)), Streamable(init.Streamable),
      Value(std::move(init.Value)), OnValue(init.OnValue), OffValue(init.OffValue), pSelected(std::move(init.pSelected))
{
}

String::String(std::string name, Init init)
    : node_base(std::move(name), init), pInvalidator(std::move(init.pInvalidator)), Streamable(init.Streamable),
      Value(std::move(init.Value))
{
}

// Init carries CommandValue as a plain number, so the node receives it in the value form; a link
// has to be assigned to the field after construction.
Command::Command(std::string name, Init init)
    : node_base(std::move(name), init), pInvalidator(std::move(init.pInvalidator)), Value(std::move(init.Value)),
      CommandValue(init.CommandValue)
{
}

Integer::Integer(std::string name, Init init)
    : node_base(std::move(name), init), pInvalidator(std::move(init.pInvalidator)), Streamable(init.Streamable),
      Value(std::move(init.Value)), Min(std::move(init.Min)), Max(std::move(init.Max)), Inc(std::move(init.Inc)),
      Unit(std::move(init.Unit)), Representation(init.Representation), pSelected(std::move(init.pSelected))
{
}

Integer Integer::make(std::string name, value_or_link<long long> value)
{
    // Min, Max and Inc stay absent, which is different from a literal 0.
    return Integer(std::move(name), Init{.Value = std::move(value)});
}

Integer Integer::make(std::string name, value_or_link<long long> value, value_or_link<long long> min,
                      value_or_link<long long> max, value_or_link<long long> inc)
{
    return Integer(std::move(name), Init{.Value = std::move(value),
                                         .Min = std::move(min),
                                         .Max = std::move(max),
                                         .Inc = std::move(inc)});
}

Float::Float(std::string name, Init init)
    : node_base(std::move(name), init), pInvalidator(std::move(init.pInvalidator)), Streamable(init.Streamable),
      Value(std::move(init.Value)), Min(std::move(init.Min)), Max(std::move(init.Max)), Inc(std::move(init.Inc)),
      Unit(std::move(init.Unit)), Representation(init.Representation), DisplayNotation(init.DisplayNotation),
      DisplayPrecision(init.DisplayPrecision)
{
}

Float Float::make(std::string name, value_or_link<double> value)
{
    return Float(std::move(name), Init{.Value = std::move(value)});
}

Float Float::make(std::string name, value_or_link<double> value, value_or_link<double> min, value_or_link<double> max)
{
    return Float(std::move(name), Init{.Value = std::move(value), .Min = std::move(min), .Max = std::move(max)});
}

Float Float::make(std::string name, value_or_link<double> value, value_or_link<double> min, value_or_link<double> max,
                  value_or_link<double> inc)
{
    return Float(std::move(name), Init{.Value = std::move(value),
                                       .Min = std::move(min),
                                       .Max = std::move(max),
                                       .Inc = std::move(inc)});
}

std::optional<EnumEntry> make_EnumEntry(pfnc_helper::PfncFormat code)
{
    const char* name = pfnc_helper::GetPixelFormatName(code);
    const char* description = pfnc_helper::GetPixelFormatDescription(code);
    // Both texts are required; a code with a name but no description also gives no entry.
    if (name == nullptr || description == nullptr) {
        return std::nullopt;
    }
    EnumEntry e(name);
    e.DisplayName = name;
    e.Description = description;
    e.ToolTip = description;
    // Going through uint32_t keeps a code with its top bit set positive: 0x80000001 becomes
    // 2147483649.
    e.Value = static_cast<long long>(static_cast<std::uint32_t>(code));
    return e;
}

Enumeration::Enumeration(std::string name, Init init)
    : node_base(std::move(name), init), pInvalidator(std::move(init.pInvalidator)), Streamable(init.Streamable),
      EnumEntry(std::move(init.EnumEntry)), Value(std::move(init.Value)), pSelected(std::move(init.pSelected))
{
}

Enumeration Enumeration::make(std::string name, value_or_link<long long> value)
{
    return Enumeration(std::move(name), Init{.Value = std::move(value)});
}

genicam_gen::EnumEntry& Enumeration::push_element(std::string name, std::string display_name)
{
    // The number is the entry count, not the highest Value plus one: after entries with the values
    // 0 and 10 the next one gets 2.
    return push_element(std::move(name), std::move(display_name), static_cast<long long>(EnumEntry.size()));
}

genicam_gen::EnumEntry& Enumeration::push_element(std::string name, std::string display_name, long long value)
{
    // The returned reference points into the vector and becomes invalid once a later append
    // reallocates it.
    auto& e = EnumEntry.emplace_back(std::move(name));
    e.DisplayName = std::move(display_name);
    e.Value = value;
    return e;
}

genicam_gen::EnumEntry* Enumeration::push_pfnc_EnumEntry(pfnc_helper::PfncFormat code)
{
    auto entry = make_EnumEntry(code);
    if (!entry) {
        return nullptr;
    }
    // The pointer has the same lifetime as the reference from push_element: a later append may
    // invalidate it.
    return &EnumEntry.emplace_back(std::move(*entry));
}

genicam_gen::EnumEntry* Enumeration::push_pfnc_EnumEntry(unsigned int code)
{
    // No range check is needed before the cast, since a code without a name or description comes
    // back as null.
    return push_pfnc_EnumEntry(static_cast<pfnc_helper::PfncFormat>(code));
}

Category::Category(std::string name, Init init)
    : node_base(std::move(name), init), pInvalidator(std::move(init.pInvalidator)), pFeature(std::move(init.pFeature))
{
}

// Returns end() when nothing matches; the insert functions below rely on that to fall back to
// appending.
link_list::iterator Category::find_Feature_iterator(std::string_view name)
{
    return std::find_if(pFeature.begin(), pFeature.end(), [&](const link_elem& l) { return l.name == name; });
}

bool Category::has_feature(std::string_view name) const
{
    return std::any_of(pFeature.begin(), pFeature.end(), [&](const link_elem& l) { return l.name == name; });
}

bool Category::has_feature(const link_elem& feature) const
{
    return has_feature(std::string_view(feature.name));
}

void Category::add_feature(const link_elem& feature)
{
    if (!has_feature(feature)) {
        pFeature.push_back(feature);
    }
}

void Category::add_feature(const link_list& features)
{
    // Going through the single-link version also drops repeats within the list: A, B, A adds A and
    // B. Passing this category's own list is harmless, because each name is found and nothing is
    // appended during the loop.
    for (const auto& f : features) {
        add_feature(f);
    }
}

void Category::add_feature_before(std::string_view name, const link_elem& feature)
{
    // The single-element insert of std::vector accepts a reference to one of its own elements, so
    // no copy is taken here.
    pFeature.insert(find_Feature_iterator(name), feature);
}

void Category::add_feature_before(std::string_view name, const link_list& features)
{
    // Copy first: `features` may be this very list.
    const link_list copy = features;
    // A range insert must not read from the vector it changes, hence the copy. The order of the
    // list is kept: X, Y before B in A, B gives A, X, Y, B.
    pFeature.insert(find_Feature_iterator(name), copy.begin(), copy.end());
}

void Category::add_feature_after(std::string_view name, const link_elem& feature)
{
    const link_elem copy = feature;
    auto it = find_Feature_iterator(name);
    // end() must not be advanced, so a missing name inserts at the end itself. Adding X after A in
    // A, B gives A, X, B.
    pFeature.insert(it == pFeature.end() ? it : std::next(it), copy);
}

namespace {
// Both texts are exactly 36 characters long, so make_guid neither pads nor cuts them.
constexpr std::string_view test_product_guid = "8A4C5D21-3E7B-4F10-9C2A-51D6E0B7F334";
constexpr std::string_view test_version_guid = "1F9E2B64-7C3D-4A85-B0E1-6D2C9A4F8E07";

RegisterDescription make_fixed(std::string model, std::string vendor)
{
    RegisterDescription d;
    d.ModelName = std::move(model);
    d.VendorName = std::move(vendor);
    d.StandardNameSpace = GenICam::StandardNameSpace_t::None;
    d.MajorVersion = 1;
    d.MinorVersion = 0;
    d.SubMinorVersion = 0;
    d.ProductGuid = make_guid(test_product_guid);
    d.VersionGuid = make_guid(test_version_guid);
    return d;
}
} // namespace

RegisterDescription RegisterDescription::make_test()
{
    return make_fixed("TestModel", "TestVendor");
}

RegisterDescription RegisterDescription::make_empty()
{
    return make_fixed("M", "V");
}

std::array<char, 36> make_guid(std::string_view text)
{
    std::array<char, 36> guid{};
    // The smaller of the two sizes bounds the copy: a longer text is cut after 36 characters, and
    // a shorter one leaves the zeros set above. A full array has no terminating NUL.
    std::copy_n(text.begin(), std::min(text.size(), guid.size()), guid.begin());
    return guid;
}

// For example "3D Scan" becomes "z3D_Scan". Different texts may end up equal, as "A-B" and "A B"
// both give "A_B", so uniqueness is up to the caller.
std::string convert_to_CName_t(std::string_view text)
{
    // Explicit ranges do not depend on the locale and accept negative char values, which the
    // <cctype> functions do not.
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };

    std::string result;
    if (text.empty()) {
        return result;
    }
    result.reserve(text.size() + 1);
    // The offending first byte is kept behind the "z" and still passes through the loop: "-a"
    // becomes "z_a".
    if (!is_letter(text.front())) {
        result.push_back('z');
    }
    for (char c : text) {
        result.push_back(is_letter(c) || is_digit(c) || c == '_' ? c : '_');
    }
    return result;
}

} // namespace genicam_gen
