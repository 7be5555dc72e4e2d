/*
 * Models register description nodes as structs that can be copied, compared and changed field by
 * field. Each kind builds on node_base, or on register_base for registers, and is made from a
 * name, or for many kinds from an Init aggregate that covers the more common fields; the remaining
 * fields are assigned afterwards. A finished node fits into node_variant, whose alternative order
 * also drives node_type and the element name table. Code that does not care about the kind reaches
 * the shared fields through get_node_base. Links are stored as names and are not resolved or
 * checked here.
 */
#pragma once

// GenApi register description nodes (schema 1.1) as plain values.
//
// Every field is public and named after the schema element or attribute it stands for; the
// field order is the order in which the writer emits the elements. An empty text or list and an
// unset optional stand for an absent element. Nodes refer to each other only by Name.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "genicam_gen/genicam_types.h"
#include "vornix_img_shared/pfnc_format.h"

namespace genicam_gen {

// A reference to another node by its Name; an empty name means "no link".
struct link_elem {
    // Holds the Name of the target and nothing more, so the target need not exist when the link is
    // made.
    std::string name;

    bool empty() const noexcept { return name.empty(); }
    bool operator==(const link_elem&) const = default;
};

using link_list = std::vector<link_elem>;

// absent is 0, and it is also the default kind of a value_or_link.
enum class value_or_link_kind : std::int32_t { absent = 0, link = 1, value = 2 };

// Element X with a literal value, or its link form "p" + X.
template <class T>
struct value_or_link {
    // Stays at T{} for a link or an absent element, so test kind before reading it: a 0 here may
    // mean that there is no value at all.
    T value{};
    link_elem link;
    value_or_link_kind kind = value_or_link_kind::absent;

    value_or_link() = default;
    // This constructor and the next are implicit so that a literal or a link_elem can be passed
    // directly where a value_or_link is expected. A std::string given to
    // value_or_link<std::string> becomes the literal; a link has to be spelled as link_elem or
    // through make_link.
    value_or_link(T v) : value(std::move(v)), kind(value_or_link_kind::value) {}
    value_or_link(link_elem l) : link(std::move(l)), kind(value_or_link_kind::link) {}
    // A text would silently turn into the Boolean true.
    value_or_link(const char*) requires std::is_same_v<T, bool> = delete;

    // The kind becomes link even for an empty name, so the result is not absent; use a
    // default-constructed object for that.
    static value_or_link make_link(std::string name) { return value_or_link(link_elem{std::move(name)}); }

    bool is_value() const noexcept { return kind == value_or_link_kind::value; }
    bool is_link() const noexcept { return kind == value_or_link_kind::link; }
    bool is_absent() const noexcept { return kind == value_or_link_kind::absent; }

    // Compares value, link and kind together, so an absent element differs from the literal 0
    // although both hold 0 in value.
    bool operator==(const value_or_link&) const = default;
};

using Extension_entry = std::pair<std::string, std::string>;

// The part common to every node kind and to EnumEntry.
struct node_base {
    std::string Name;
    std::optional<GenICam::NameSpace_t> NameSpace;
    // Fields of this struct that no Init supplies, such as this one, ExposeStatic, Extension,
    // DocuURL, IsDeprecated, pBlockPolling, pError and the two aliases, start empty and are
    // assigned on the finished node.
    std::optional<GenICam::MergePriority_t> MergePriority;
    std::optional<GenICam::YesNo_t> ExposeStatic;
    // A vector of pairs rather than a map, so order and repeated first texts survive.
    std::vector<Extension_entry> Extension;
    std::string ToolTip;
    std::string Description;
    std::string DisplayName;
    std::optional<GenICam::Visibility_t> Visibility;
    std::string DocuURL;
    std::optional<GenICam::YesNo_t> IsDeprecated;
    // Optional because 0 is a possible number: unset means that there is no EventID element.
    std::optional<unsigned long long> EventID;
    link_elem pIsImplemented;
    link_elem pIsAvailable;
    link_elem pIsLocked;
    link_elem pBlockPolling;
    std::optional<GenICam::Access_t> ImposedAccessMode;
    link_list pError;
    link_elem pAlias;
    link_elem pCastAlias;

    node_base() = default;
    // Used by EnumEntry and by the kinds that have no Init. It is explicit, so a plain text does
    // not turn into a node by accident.
    explicit node_base(std::string name) : Name(std::move(name)) {}

    // Takes the fields every Init begins with.
    template <class Init>
    node_base(std::string name, Init& init)
        : Name(std::move(name)), NameSpace(init.NameSpace), ToolTip(std::move(init.ToolTip)),
          Description(std::move(init.Description)), DisplayName(std::move(init.DisplayName)),
          Visibility(init.Visibility), EventID(init.EventID), pIsImplemented(std::move(init.pIsImplemented)),
          pIsAvailable(std::move(init.pIsAvailable)), pIsLocked(std::move(init.pIsLocked)),
          ImposedAccessMode(init.ImposedAccessMode)
    {
    }

    // Lists compare element by element, so two nodes with the same links in a different order are
    // not equal.
    bool operator==(const node_base&) const = default;
};

// The fields every Init aggregate begins with, in order.
#define GENICAM_GEN_INIT_COMMON_FIELDS                    \
    std::optional<GenICam::NameSpace_t> NameSpace{};      \
    std::string ToolTip{};                                \
    std::string Description{};                            \
    std::string DisplayName{};                            \
    std::optional<GenICam::Visibility_t> Visibility{};    \
    std::optional<unsigned long long> EventID{};          \
    link_elem pIsImplemented{};                           \
    link_elem pIsAvailable{};                             \
    link_elem pIsLocked{};                                \
    std::optional<GenICam::Access_t> ImposedAccessMode{};

// The register fields of the register Inits, after the common fields.
#define GENICAM_GEN_INIT_REGISTER_FIELDS              \
    std::optional<long long> Address{};               \
    std::optional<unsigned long long> Length{};       \
    GenICam::Access_t AccessMode{};                   \
    link_elem pPort{};                                \
    std::optional<GenICam::CachingMode_t> Cachable{}; \
    link_list pInvalidator{};

// One pIndex element of a register.
struct register_pIndex_entry {
    link_elem pIndex;
    // Unset is distinct from an offset of 0. A literal offset goes here, an offset taken from
    // another node into pOffset.
    std::optional<long long> Offset;
    link_elem pOffset;

    bool operator==(const register_pIndex_entry&) const = default;
};

// The part shared by IntReg, FloatReg, StringReg, MaskedIntReg and Register.
struct register_base : node_base {
    // The constructor below reads this from the Init although the shared register macro does not
    // declare it, so each register Init has to declare Streamable itself.
    std::optional<GenICam::YesNo_t> Streamable;
    // May hold several addresses, while an Init supplies at most one; further ones, like pAddress
    // and pIndex, are added after construction.
    std::vector<long long> Address;
    link_list pAddress;
    std::vector<register_pIndex_entry> pIndex;
    // An Init can give a literal length; the link form has to be assigned to this field.
    value_or_link<unsigned long long> Length;
    // Not optional, so there is no unset state: the default is RW, the enumerator with the value
    // 0.
    GenICam::Access_t AccessMode{};
    link_elem pPort; // empty: the port named "Device"
    std::optional<GenICam::CachingMode_t> Cachable;
    std::optional<unsigned long long> PollingTime;
    link_list pInvalidator;

    register_base() = default;
    // Serves MaskedIntReg, which has no Init.
    explicit register_base(std::string name) : node_base(std::move(name)) {}

    // Builds the register part from any of the register Inits.
    template <class RegisterInit>
    register_base(std::string name, RegisterInit& init)
        : node_base(std::move(name), init), Streamable(init.Streamable), AccessMode(init.AccessMode),
          pPort(std::move(init.pPort)), Cachable(init.Cachable), pInvalidator(std::move(init.pInvalidator))
    {
        // Tests whether an address was given, not its value, so an explicit address 0 is stored.
        if (init.Address) {
            Address.push_back(*init.Address);
        }
        // Without this test a missing length would have to become some number; this way Length
        // stays absent.
        if (init.Length) {
            Length = value_or_link<unsigned long long>(*init.Length);
        }
    }

    bool operator==(const register_base&) const = default;
};

// Derives from node_base rather than register_base: it has no address, length or access mode of
// its own.
struct Port : node_base {
    struct Init {
        GENICAM_GEN_INIT_COMMON_FIELDS
        link_list pInvalidator{};
        // Takes a literal or a link directly in the Init, unlike the Length of a register Init,
        // which is a plain number.
        value_or_link<unsigned long long> ChunkID{};
        std::optional<GenICam::YesNo_t> CacheChunkData{};
    };

    link_list pInvalidator;
    value_or_link<unsigned long long> ChunkID;
    std::optional<GenICam::YesNo_t> CacheChunkData;

    Port() = default;
    Port(std::string name, Init init);
    // Delegates with an empty Init, so the Init's defaults are the single source for a node made
    // from a name. The other kinds with an Init do the same.
    explicit Port(std::string name) : Port(std::move(name), Init{}) {}
    bool operator==(const Port&) const = default;
};

// The register kind for integers. Its Init covers Sign and Streamable beyond the shared register
// fields; byte order, unit, representation and selected features are set on the node.
struct IntReg : register_base {
    struct Init {
        GENICAM_GEN_INIT_COMMON_FIELDS
        GENICAM_GEN_INIT_REGISTER_FIELDS
        std::optional<GenICam::Sign_t> Sign{};
        // Designated initialisers must follow the declaration order, so a caller that sets both
        // names Sign before Streamable.
        std::optional<GenICam::YesNo_t> Streamable{};
    };

    std::optional<GenICam::Sign_t> Sign;
    // Not part of the Init: a big-endian register is made first and has this field changed
    // afterwards.
    GenICam::Endianess_t Endianess = GenICam::Endianess_t::LittleEndian;
    std::string Unit;
    std::optional<GenICam::IntRepresentation_t> Representation;
    link_list pSelected;

    IntReg() = default;
    IntReg(std::string name, Init init);
    explicit IntReg(std::string name) : IntReg(std::move(name), Init{}) {}
    static IntReg make(std::string name, unsigned long long length, link_elem pPort, GenICam::Access_t access);
    // Same as the overload above with an empty port link, which stands for the port "Device".
    static IntReg make(std::string name, unsigned long long length, GenICam::Access_t access);
    bool operator==(const IntReg&) const = default;
};

// Differs from IntReg by having no Sign and no selected features, and by using the narrower float
// set of representations together with display settings.
struct FloatReg : register_base {
    struct Init {
        GENICAM_GEN_INIT_COMMON_FIELDS
        GENICAM_GEN_INIT_REGISTER_FIELDS
        std::optional<GenICam::YesNo_t> Streamable{};
    };

    GenICam::Endianess_t Endianess = GenICam::Endianess_t::LittleEndian;
    std::string Unit;
    std::optional<GenICam::FloatRepresentation_t> Representation;
    std::optional<GenICam::DisplayNotation_t> DisplayNotation;
    std::optional<long long> DisplayPrecision;

    FloatReg() = default;
    FloatReg(std::string name, Init init);
    explicit FloatReg(std::string name) : FloatReg(std::move(name), Init{}) {}
    // Note the argument order: access mode before port.
    static FloatReg make(std::string name, unsigned long long length, GenICam::Access_t access, link_elem pPort);
    bool operator==(const FloatReg&) const = default;
};

// Adds no fields to register_base; the separate type is what tells a node_variant, and through it
// node_type and the element name, which kind this is.
struct StringReg : register_base {
    struct Init {
        GENICAM_GEN_INIT_COMMON_FIELDS
        GENICAM_GEN_INIT_REGISTER_FIELDS
        std::optional<GenICam::YesNo_t> Streamable{};
    };

    StringReg() = default;
    StringReg(std::string name, Init init);
    explicit StringReg(std::string name) : StringReg(std::move(name), Init{}) {}
    bool operator==(const StringReg&) const = default;
};

struct MaskedIntReg : register_base {
    // The bit number (element Bit) or, when MSB is set, the least significant bit of the range (LSB).
    unsigned long long Bit = 0;
    // Decides how Bit is read. With Bit 3 and MSB unset the node covers bit 3 alone; with Bit 4
    // and MSB 7 it covers the range whose least significant bit is 4. An MSB of 0 still counts as
    // set.
    std::optional<unsigned long long> MSB;
    std::optional<GenICam::Sign_t> Sign;
    GenICam::Endianess_t Endianess = GenICam::Endianess_t::LittleEndian;
    std::string Unit;
    std::optional<GenICam::IntRepresentation_t> Representation;
    link_list pSelected;

    MaskedIntReg() = default;
    // There is no Init for this kind, so callers name the node and then assign the bit range,
    // address and length one by one.
    explicit MaskedIntReg(std::string name) : register_base(std::move(name)) {}
    bool operator==(const MaskedIntReg&) const = default;
};

// Like StringReg it has no fields beyond register_base and exists to be a kind of its own.
struct Register : register_base {
    struct Init {
        GENICAM_GEN_INIT_COMMON_FIELDS
        GENICAM_GEN_INIT_REGISTER_FIELDS
        std::optional<GenICam::YesNo_t> Streamable{};
    };

    Register() = default;
    Register(std::string name, Init init);
    explicit Register(std::string name) : Register(std::move(name), Init{}) {}
    bool operator==(const Register&) const = default;
};

struct Boolean : node_base {
    // The order here differs from that of the node's members, where pInvalidator comes first.
    // Designated initialisers follow this order, so Value is named before pInvalidator; moving a
    // field breaks callers that set both.
    struct Init {
        GENICAM_GEN_INIT_COMMON_FIELDS
        value_or_link<bool> Value{};
        link_list pInvalidator{};
        std::optional<GenICam::YesNo_t> Streamable{};
        link_list pSelected{};
        std::optional<long long> OnValue{};
        std::optional<long long> OffValue{};
    };

    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    value_or_link<bool> Value;
    // Unset means that the element is absent; no default number is filled in for either state
    // here.
    std::optional<long long> OnValue;
    std::optional<long long> OffValue;
    link_list pSelected;

    Boolean() = default;
    Boolean(std::string name, Init init);
    explicit Boolean(std::string name) : Boolean(std::move(name), Init{}) {}
    bool operator==(const Boolean&) const = default;
};

struct String : node_base {
    struct Init {
        GENICAM_GEN_INIT_COMMON_FIELDS
        value_or_link<std::string> Value{};
        link_list pInvalidator{};
        std::optional<GenICam::YesNo_t> Streamable{};
    };

    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    // An empty text with the kind value is still a present literal; kind is what sets it apart
    // from an absent element.
    value_or_link<std::string> Value;

    String() = default;
    String(std::string name, Init init);
    explicit String(std::string name) : String(std::move(name), Init{}) {}
    bool operator==(const String&) const = default;
};

// Unlike the other kinds with an Init, a fresh Command already holds literals: Value 0 and
// CommandValue 1.
struct Command : node_base {
    struct Init {
        GENICAM_GEN_INIT_COMMON_FIELDS
        value_or_link<long long> Value{0LL};
        // A plain number here, while the node's field can also hold a link; assign the link after
        // construction when one is needed.
        long long CommandValue = 1;
        link_list pInvalidator{};
    };

    link_list pInvalidator;
    // These two defaults repeat those of the Init, so a default-constructed Command differs from
    // one made with a name in the Name alone. Change both places together.
    value_or_link<long long> Value{0LL};
    value_or_link<long long> CommandValue{1LL};
    std::optional<unsigned long long> PollingTime;

    Command() = default;
    Command(std::string name, Init init);
    explicit Command(std::string name) : Command(std::move(name), Init{}) {}
    bool operator==(const Command&) const = default;
};

// Value, Min, Max and Inc are independent, and each may be a literal, a link or absent. Nothing
// here checks that a literal lies within the limits.
struct Integer : node_base {
    struct Init {
        GENICAM_GEN_INIT_COMMON_FIELDS
        value_or_link<long long> Value{};
        value_or_link<long long> Min{};
        value_or_link<long long> Max{};
        value_or_link<long long> Inc{};
        std::string Unit{};
        link_list pInvalidator{};
        std::optional<GenICam::YesNo_t> Streamable{};
        std::optional<GenICam::IntRepresentation_t> Representation{};
        link_list pSelected{};
    };

    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    // Two lists are kept because a single one would lose the position of the copies relative to
    // pValue. An Init fills neither of them.
    link_list pValueCopyBefore; // pValueCopy elements before pValue
    value_or_link<long long> Value;
    link_list pValueCopyAfter; // pValueCopy elements after pValue
    value_or_link<long long> Min;
    value_or_link<long long> Max;
    value_or_link<long long> Inc;
    std::string Unit;
    std::optional<GenICam::IntRepresentation_t> Representation;
    // Empty means that the element is absent, not that no value is allowed.
    std::vector<long long> ValidValueSet;
    link_list pSelected;

    Integer() = default;
    Integer(std::string name, Init init);
    explicit Integer(std::string name) : Integer(std::move(name), Init{}) {}
    static Integer make(std::string name, value_or_link<long long> value);
    // The last four arguments have the same type, so the compiler does not notice a swap: the
    // order is value, minimum, maximum, increment.
    static Integer make(std::string name, value_or_link<long long> value, value_or_link<long long> min,
                        value_or_link<long long> max, value_or_link<long long> inc);
    bool operator==(const Integer&) const = default;
};

// The floating-point counterpart of Integer. It has no pValueCopy lists, valid value set or
// selected features, but adds display notation and precision.
struct Float : node_base {
    struct Init {
        GENICAM_GEN_INIT_COMMON_FIELDS
        value_or_link<double> Value{};
        value_or_link<double> Min{};
        value_or_link<double> Max{};
        value_or_link<double> Inc{};
        std::string Unit{};
        std::optional<GenICam::FloatRepresentation_t> Representation{};
        std::optional<GenICam::DisplayNotation_t> DisplayNotation{};
        std::optional<long long> DisplayPrecision{};
        link_list pInvalidator{};
        std::optional<GenICam::YesNo_t> Streamable{};
    };

    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    value_or_link<double> Value;
    value_or_link<double> Min;
    value_or_link<double> Max;
    value_or_link<double> Inc;
    std::string Unit;
    std::optional<GenICam::FloatRepresentation_t> Representation;
    std::optional<GenICam::DisplayNotation_t> DisplayNotation;
    // Optional so that a precision of 0 can be told from no precision given.
    std::optional<long long> DisplayPrecision;

    Float() = default;
    Float(std::string name, Init init);
    explicit Float(std::string name) : Float(std::move(name), Init{}) {}
    static Float make(std::string name, value_or_link<double> value);
    static Float make(std::string name, value_or_link<double> value, value_or_link<double> min,
                      value_or_link<double> max);
    // The order is value, minimum, maximum, increment; leave out the last to keep Inc absent.
    static Float make(std::string name, value_or_link<double> value, value_or_link<double> min,
                      value_or_link<double> max, value_or_link<double> inc);
    bool operator==(const Float&) const = default;
};

// One entry of an Enumeration.
struct EnumEntry : node_base {
    link_list pInvalidator;
    // A plain number that can be neither a link nor absent, so an entry made from a name alone has
    // the value 0.
    long long Value = 0;
    // Independent of Value and left unset by make_EnumEntry and push_element.
    std::optional<double> NumericValue;
    std::string Symbolic;
    std::optional<GenICam::YesNo_t> IsSelfClearing;

    EnumEntry() = default;
    explicit EnumEntry(std::string name) : node_base(std::move(name)) {}
    bool operator==(const EnumEntry&) const = default;
};

// The entry for a PFNC pixel format: Name and DisplayName its PFNC name, ToolTip and Description its
// description, Value the code. Empty for a code without name or description.
std::optional<EnumEntry> make_EnumEntry(pfnc_helper::PfncFormat code);

struct Enumeration : node_base {
    struct Init {
        GENICAM_GEN_INIT_COMMON_FIELDS
        std::vector<genicam_gen::EnumEntry> EnumEntry{};
        value_or_link<long long> Value{};
        link_list pInvalidator{};
        std::optional<GenICam::YesNo_t> Streamable{};
        link_list pSelected{};
    };

    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    // This member hides the type of the same name inside the struct, which is why the type is
    // written as genicam_gen::EnumEntry throughout.
    std::vector<genicam_gen::EnumEntry> EnumEntry;
    // Holds a number, not the Name of an entry. Nothing here checks that an entry with this Value
    // exists.
    value_or_link<long long> Value;
    link_list pSelected;
    std::optional<unsigned long long> PollingTime;

    Enumeration() = default;
    Enumeration(std::string name, Init init);
    explicit Enumeration(std::string name) : Enumeration(std::move(name), Init{}) {}
    static Enumeration make(std::string name, value_or_link<long long> value);

    // Appends an entry whose Value is the number of entries held before.
    genicam_gen::EnumEntry& push_element(std::string name, std::string display_name);
    // Appends without looking for an existing entry of the same name or value. The reference stays
    // valid until the vector reallocates or the entry is moved or removed.
    genicam_gen::EnumEntry& push_element(std::string name, std::string display_name, long long value);

    // Keeps only the entries named in the list, in their own order.
    template <class Names>
    void erase_omitted_elements(const Names& names)
    {
        // Names that match no entry are ignored, and an empty list removes all entries. Entries A,
        // B, C with the names C, A, X leave A, C, and their Value numbers do not change.
        std::erase_if(EnumEntry, [&](const genicam_gen::EnumEntry& e) {
            return std::none_of(std::begin(names), std::end(names),
                                [&](const auto& n) { return std::string_view(n) == e.Name; });
        });
    }
    // Needed for calls with a braced list of names, from which the template cannot deduce its
    // parameter.
    void erase_omitted_elements(std::initializer_list<const char*> names)
    {
        // The explicit template argument selects the template above. Without it overload
        // resolution would prefer this non-template function, and the call would recurse into
        // itself.
        erase_omitted_elements<std::initializer_list<const char*>>(names);
    }

    // Appends the entry of a PFNC pixel format; null (and nothing appended) for an unknown code.
    genicam_gen::EnumEntry* push_pfnc_EnumEntry(pfnc_helper::PfncFormat code);
    // Takes the raw code, for callers that hold it as a number.
    genicam_gen::EnumEntry* push_pfnc_EnumEntry(unsigned int code);

    bool operator==(const Enumeration&) const = default;
};

struct Category : node_base {
    struct Init {
        GENICAM_GEN_INIT_COMMON_FIELDS
        link_list pInvalidator{};
        link_list pFeature{};
    };

    link_list pInvalidator;
    // The order is meaningful and kept. Names can repeat, because the insert functions and direct
    // access to the list do not test for duplicates; add_feature does.
    link_list pFeature;

    Category() = default;
    Category(std::string name, Init init);
    explicit Category(std::string name) : Category(std::move(name), Init{}) {}

    // Appends the link unless a link with the same name is present.
    void add_feature(const link_elem& feature);
    void add_feature(const link_list& features);
    // Insert before / after the first link named `name`, or at the end; no duplicate test.
    void add_feature_before(std::string_view name, const link_elem& feature);
    // The list may be this category's own pFeature; it is copied before the insertion.
    void add_feature_before(std::string_view name, const link_list& features);
    void add_feature_after(std::string_view name, const link_elem& feature);
    bool has_feature(const link_elem& feature) const;
    bool has_feature(std::string_view name) const;
    // Gives a mutable iterator and so is not const; it becomes invalid when an insertion
    // reallocates the list. Use has_feature for a plain test.
    link_list::iterator find_Feature_iterator(std::string_view name);

    bool operator==(const Category&) const = default;
};

using pVariable_entry = std::pair<std::string, link_elem>;
using Expression_entry = std::pair<std::string, std::string>;

// Links to one value through pValue and carries a formula for each direction. Formulas,
// expressions and variable names are stored as text and are not parsed or checked here.
struct IntConverter : node_base {
    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    // Each pair joins a name with the link that supplies its value. Being a vector, it keeps order
    // and repeated names.
    std::vector<pVariable_entry> pVariable;
    std::vector<std::pair<std::string, long long>> Constant;
    std::vector<Expression_entry> Expression;
    std::string FormulaTo;
    std::string FormulaFrom;
    link_elem pValue;
    std::string Unit;
    std::optional<GenICam::IntRepresentation_t> Representation;
    std::optional<GenICam::Slope_t> Slope;

    IntConverter() = default;
    explicit IntConverter(std::string name) : node_base(std::move(name)) {}
    bool operator==(const IntConverter&) const = default;
};

// The floating-point counterpart of IntConverter: constants are double, the representation comes
// from the float set, and display settings and IsLinear are added.
struct Converter : node_base {
    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    std::vector<pVariable_entry> pVariable;
    std::vector<std::pair<std::string, double>> Constant;
    std::vector<Expression_entry> Expression;
    std::string FormulaTo;
    std::string FormulaFrom;
    link_elem pValue;
    std::string Unit;
    std::optional<GenICam::FloatRepresentation_t> Representation;
    std::optional<GenICam::DisplayNotation_t> DisplayNotation;
    std::optional<long long> DisplayPrecision;
    std::optional<GenICam::Slope_t> Slope;
    // Unset differs from No: the first leaves the element out, the second states it.
    std::optional<GenICam::YesNo_t> IsLinear;

    Converter() = default;
    explicit Converter(std::string name) : node_base(std::move(name)) {}
    bool operator==(const Converter&) const = default;
};

// Has a single Formula and no pValue, unlike IntConverter: the value is computed from the
// variables, and there is no formula for the way back.
struct IntSwissKnife : node_base {
    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    std::vector<pVariable_entry> pVariable;
    std::vector<std::pair<std::string, long long>> Constant;
    std::vector<Expression_entry> Expression;
    std::string Formula;
    std::string Unit;
    std::optional<GenICam::IntRepresentation_t> Representation;

    IntSwissKnife() = default;
    explicit IntSwissKnife(std::string name) : node_base(std::move(name)) {}
    bool operator==(const IntSwissKnife&) const = default;
};

// Shares the layout of IntSwissKnife, with double constants, the float representations and display
// settings.
struct SwissKnife : node_base {
    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    std::vector<pVariable_entry> pVariable;
    std::vector<std::pair<std::string, double>> Constant;
    std::vector<Expression_entry> Expression;
    std::string Formula;
    std::string Unit;
    std::optional<GenICam::FloatRepresentation_t> Representation;
    std::optional<GenICam::DisplayNotation_t> DisplayNotation;
    std::optional<long long> DisplayPrecision;

    SwissKnife() = default;
    explicit SwissKnife(std::string name) : node_base(std::move(name)) {}
    bool operator==(const SwissKnife&) const = default;
};

#undef GENICAM_GEN_INIT_COMMON_FIELDS
#undef GENICAM_GEN_INIT_REGISTER_FIELDS

// The 17 node kinds; the order is fixed (node_type numbers them the same way).
using node_variant = std::variant<Port, IntReg, FloatReg, StringReg, MaskedIntReg, Register, Boolean, String, Command,
                                  Integer, Float, Enumeration, Category, IntConverter, Converter, IntSwissKnife,
                                  SwissKnife>;

// Each enumerator must have the position of its type in node_variant, because node_type_of casts
// the variant index to this enumeration. A new kind goes into the variant, this list and
// node_type_names at the same place.
enum class node_type : std::int32_t {
    Port,
    IntReg,
    FloatReg,
    StringReg,
    MaskedIntReg,
    Register,
    Boolean,
    String,
    Command,
    Integer,
    Float,
    Enumeration,
    Category,
    IntConverter,
    Converter,
    IntSwissKnife,
    SwissKnife,
};

// Taken from the variant, so the size of the name table follows it. A name forgotten at the end of
// the table would leave an empty text there rather than an error.
inline constexpr std::size_t node_type_count = std::variant_size_v<node_variant>;

// Element names of the kinds, indexed by node_type.
inline constexpr std::array<std::string_view, node_type_count> node_type_names = {
    "Port",    "IntReg",  "FloatReg",    "StringReg",    "MaskedIntReg", "Register",
    "Boolean", "String",  "Command",     "Integer",      "Float",        "Enumeration",
    "Category", "IntConverter", "Converter", "IntSwissKnife", "SwissKnife",
};

namespace detail {
// Only the specialisation for std::variant is defined; any other second argument fails to compile.
template <class Kind, class Variant>
struct variant_index;
template <class Kind, class... Kinds>
struct variant_index<Kind, std::variant<Kinds...>> {
    static constexpr std::size_t value = [] {
        // Counts the alternatives in front of Kind. Each mismatch adds one and yields true; the
        // first match yields false, which ends the && fold. For FloatReg, Port and IntReg are
        // passed, giving 2. A type outside the variant gives the full count of 17.
        std::size_t i = 0;
        ((std::is_same_v<Kind, Kinds> ? false : (++i, true)) && ...);
        return i;
    }();
};
} // namespace detail

// The node_type of a kind, and its element name.
template <class Kind>
inline constexpr node_type node_type_of = static_cast<node_type>(detail::variant_index<Kind, node_variant>::value);
// Links a C++ type to its element name, which lets parser::lookup_info search by type. A type
// outside the variant would index past the table, which is rejected at compile time.
template <class Kind>
inline constexpr std::string_view kind_name = node_type_names[static_cast<std::size_t>(node_type_of<Kind>)];

// Fails when a kind is added or removed, as a reminder to update the enumeration, the names and
// the checks below.
static_assert(node_type_count == 17);
// From here on, one check per kind compares its variant position with its enumerator and its table
// text, so lists that have drifted apart do not compile.
static_assert(node_type_of<Port> == node_type::Port && kind_name<Port> == "Port");
static_assert(node_type_of<IntReg> == node_type::IntReg && kind_name<IntReg> == "IntReg");
static_assert(node_type_of<FloatReg> == node_type::FloatReg && kind_name<FloatReg> == "FloatReg");
static_assert(node_type_of<StringReg> == node_type::StringReg && kind_name<StringReg> == "StringReg");
static_assert(node_type_of<MaskedIntReg> == node_type::MaskedIntReg && kind_name<MaskedIntReg> == "MaskedIntReg");
static_assert(node_type_of<Register> == node_type::Register && kind_name<Register> == "Register");
static_assert(node_type_of<Boolean> == node_type::Boolean && kind_name<Boolean> == "Boolean");
static_assert(node_type_of<String> == node_type::String && kind_name<String> == "String");
static_assert(node_type_of<Command> == node_type::Command && kind_name<Command> == "Command");
static_assert(node_type_of<Integer> == node_type::Integer && kind_name<Integer> == "Integer");
static_assert(node_type_of<Float> == node_type::Float && kind_name<Float> == "Float");
static_assert(node_type_of<Enumeration> == node_type::Enumeration && kind_name<Enumeration> == "Enumeration");
static_assert(node_type_of<Category> == node_type::Category && kind_name<Category> == "Category");
static_assert(node_type_of<IntConverter> == node_type::IntConverter && kind_name<IntConverter> == "IntConverter");
static_assert(node_type_of<Converter> == node_type::Converter && kind_name<Converter> == "Converter");
static_assert(node_type_of<IntSwissKnife> == node_type::IntSwissKnife && kind_name<IntSwissKnife> == "IntSwissKnife");
static_assert(node_type_of<SwissKnife> == node_type::SwissKnife && kind_name<SwissKnife> == "SwissKnife");

// The common part and the Name of whatever kind a variant holds.
inline const node_base& get_node_base(const node_variant& node)
{
    // One lambda serves all alternatives because each derives from node_base. The explicit return
    // type matters: without it the lambda would return a copy, and the reference would dangle.
    return std::visit([](const node_base& n) -> const node_base& { return n; }, node);
}
inline node_base& get_node_base(node_variant& node)
{
    // Changes made through this reference apply to the node inside the variant. Assigning another
    // node to the variant ends its validity.
    return std::visit([](node_base& n) -> node_base& { return n; }, node);
}
inline const std::string& fetch_name_from_variant(const node_variant& node)
{
    // Returns a reference into the variant, so copy the text if it has to outlive the node.
    return get_node_base(node).Name;
}

// Attributes of the document root.
struct RegisterDescription {
    std::string ModelName;
    std::string VendorName;
    std::string ToolTip;
    // None is the default, so the attribute has a definite value even when nobody sets it.
    GenICam::StandardNameSpace_t StandardNameSpace = GenICam::StandardNameSpace_t::None;
    unsigned long long MajorVersion = 0;
    unsigned long long MinorVersion = 0;
    unsigned long long SubMinorVersion = 0;
    // A full array has no terminating NUL, so build a string from it with an explicit length. The
    // default is 36 NUL characters, not an empty text.
    std::array<char, 36> ProductGuid{};
    std::array<char, 36> VersionGuid{};

    // Gives fixed version numbers and GUIDs, so repeated calls compare equal. make_empty differs
    // in its model and vendor names alone.
    static RegisterDescription make_test();
    static RegisterDescription make_empty();

    bool operator==(const RegisterDescription&) const = default;
};

// Copies 36 characters of a GUID text into the fixed-size form (shorter texts are padded with NUL).
std::array<char, 36> make_guid(std::string_view text);

// A valid CName from any text: "z" in front when the first byte is no ASCII letter, and every
// byte that is no ASCII letter, digit or "_" replaced by "_". Empty stays empty.
std::string convert_to_CName_t(std::string_view text);

} // namespace genicam_gen
