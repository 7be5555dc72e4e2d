// Parameter texts of the call trace, one table per kind.
#include "gentl_producer/tracing/trace_params.h"
#include "gentl_producer/module_interfaces.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <limits>

namespace {

using namespace GenTL;
using GenTL::Debug::dump_buffer;
using GenTL::Debug::dump_hex;
using GenTL::Debug::dump_void_ptr;
using GenTL::Debug::print_params;

// Serves only as a number to print; nothing reads memory at this address.
void* const handle = reinterpret_cast<void*>(uintptr_t{0x7f12ab00});

// The text is a function and not a finished string, so each piece is printed while its own test
// runs and not when the table is built.
struct Case {
    char const* what;
    std::function<std::string()> text;
    char const* expected;
};

class PrintParams : public ::testing::TestWithParam<Case> {};

TEST_P(PrintParams, Piece)
{
    // One side is a std::string, so the contents are compared and not the pointers.
    EXPECT_EQ(GetParam().text(), GetParam().expected);
}

// GoogleTest appends this to the test's name, so each `what` in the table must be unique and made
// of letters and digits.
std::string name_of(::testing::TestParamInfo<Case> const& info)
{
    return info.param.what;
}

// These live at namespace scope so that the lambdas in the table, which capture nothing, can take
// their addresses.
size_t size_value = 4;
uint32_t count_value = 7;
bool8_t flag_on = 1;
bool8_t flag_off = 0;
void* stored_handle = handle;
// Gives a valid address that holds a null handle, which must print differently from a null
// address.
void* stored_null = nullptr;
INFO_DATATYPE type_string = INFO_DATATYPE_STRING;
GC_ERROR error_value = GC_ERR_INVALID_HANDLE;

// The static type of the argument selects the overload, which is why the null rows cast nullptr to
// a certain pointer type. A command number without a name, 77, is expected as the bare number. The
// address row keeps the blanks inside its braces: " iAddress " followed by " = " gives two spaces
// before the equals sign.
INSTANTIATE_TEST_SUITE_P(Kinds, PrintParams,
    ::testing::Values(
        // handle or pointer
        Case{"Handle", [] { return print_params("hTL", handle); }, "hTL = 0x7f12ab00"},
        Case{"NullHandle", [] { return print_params("hTL", static_cast<void*>(nullptr)); }, "hTL = <null>"},
        Case{"ConstPointer", [] { return print_params("pInBuffer", static_cast<void const*>(handle)); },
            "pInBuffer = 0x7f12ab00"},
        // pointer to handle
        Case{"HandlePointer", [] { return print_params("phTL", &stored_handle); }, "*phTL = 0x7f12ab00"},
        Case{"HandlePointerToNull", [] { return print_params("phTL", &stored_null); }, "*phTL = <null>"},
        Case{"NullHandlePointer", [] { return print_params("phTL", static_cast<void**>(nullptr)); }, "phTL = <null>"},
        // text
        Case{"Text", [] { return print_params("sIfaceID", "if0"); }, "sIfaceID = \"if0\""},
        Case{"NullText", [] { return print_params("sIfaceID", static_cast<char const*>(nullptr)); },
            "sIfaceID = <null>"},
        Case{"TextCrLfCut", [] { return print_params("sDeviceID", "abc\r\ndef"); }, "sDeviceID = \"abc (...)\""},
        Case{"TextLfCut", [] { return print_params("s", "ab\ncd"); }, "s = \"ab (...)\""},
        Case{"TextLfBeforeCrStays", [] { return print_params("s", "a\nb\rc"); }, "s = \"a\nb (...)\""},
        Case{"EmptyText", [] { return print_params("s", ""); }, "s = \"\""},
        // numbers
        Case{"Number32", [] { return print_params("iIndex", uint32_t{3}); }, "iIndex = 3"},
        Case{"NumberInfinite", [] { return print_params("iNumToAcquire", std::numeric_limits<uint64_t>::max()); },
            "iNumToAcquire = 18446744073709551615"},
        Case{"NumberPointer", [] { return print_params("piSize", &size_value); }, "*piSize = 4"},
        Case{"Number32Pointer", [] { return print_params("piNumURLs", &count_value); }, "*piNumURLs = 7"},
        Case{"NullNumberPointer", [] { return print_params("piSize", static_cast<size_t*>(nullptr)); },
            "piSize = <null>"},
        // flags
        Case{"FlagTrue", [] { return print_params("pbChanged", &flag_on); }, "*pbChanged = true"},
        Case{"FlagFalse", [] { return print_params("pbChanged", &flag_off); }, "*pbChanged = false"},
        Case{"NullFlag", [] { return print_params("pbChanged", static_cast<bool8_t*>(nullptr)); },
            "pbChanged = <null>"},
        // enumerations
        Case{"Enum", [] { return print_params("iInfoCmd", TL_INFO_ID); }, "iInfoCmd = TL_INFO_ID"},
        Case{"EnumWithoutName", [] { return print_params("iInfoCmd", static_cast<TL_INFO_CMD>(77)); },
            "iInfoCmd = 77"},
        Case{"EnumPointer", [] { return print_params("piType", &type_string); }, "*piType = INFO_DATATYPE_STRING"},
        Case{"ErrorPointer", [] { return print_params("*piErrorCode", error_value); },
            "*piErrorCode = GC_ERR_INVALID_HANDLE"},
        Case{"NullEnumPointer", [] { return print_params("piType", static_cast<INFO_DATATYPE*>(nullptr)); },
            "piType = <null>"},
        // register address: the label between the braces, blanks kept
        Case{"Address", [] { return print_params("Debug::dump_hex{ iAddress }", dump_hex{0xA120000}); },
            " iAddress  = 0xa120000"},
        // several pairs
        Case{"Pairs", [] { return print_params("hTL", handle, "iIndex", uint32_t{0}, "piSize", &size_value); },
            "hTL = 0x7f12ab00, iIndex = 0, *piSize = 4"}),
    name_of);

// Byte dumps: at most 16 bytes, then "... "; 4 and 8 bytes also as one number.
TEST(PrintParamsByteDump, Lengths)
{
    // The bytes are 0a 01 02 up to 13 in hexadecimal. Their values differ, so a wrong order shows,
    // and they need the leading zero of the two-digit format.
    std::array<unsigned char, 20> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i == 0 ? 0x0a : i);
    // The cut runs from '(' to the last ',', so the expected texts begin with the blank before
    // pBuffer.
    char const* label = "Debug::dump_buffer( pBuffer, *piSize )";
    // Sizes 4 and 8 add the number form, whose expected values assume a little-endian host: 0a 01
    // 02 03 becomes 0x0302010a and prints without its leading zero. Sizes 16 and 20 lie on either
    // side of the limit, and only 20 gets the dots.
    struct {
        size_t n;
        char const* expected;
    } const cases[] = {
        {0, " pBuffer = <> Bytes"},
        {4, " pBuffer = <0a010203> Bytes (u32 0x302010a)"},
        {8, " pBuffer = <0a01020304050607> Bytes (u64 0x70605040302010a)"},
        {16, " pBuffer = <0a0102030405060708090a0b0c0d0e0f> Bytes"},
        {20, " pBuffer = <0a0102030405060708090a0b0c0d0e0f... > Bytes"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(print_params(label, dump_buffer(bytes.data(), c.n)), c.expected) << c.n;

    // Uses the constructor that takes a size pointer and reads the count through it.
    size_t four = 4;
    EXPECT_EQ(print_params("Debug::dump_buffer( pBuffer, piSize )", dump_buffer(bytes.data(), &four)),
        " pBuffer = <0a010203> Bytes (u32 0x302010a)");
    // A null size pointer counts as zero bytes, so the dump is empty although the data is there.
    EXPECT_EQ(print_params("Debug::dump_buffer( pBuffer, piSize )", dump_buffer(bytes.data(), static_cast<size_t*>(nullptr))),
        " pBuffer = <> Bytes");
    // A null data pointer is never read.
    EXPECT_EQ(print_params(label, dump_buffer(nullptr, size_t{4})), " pBuffer = <null>");
    // Zero bytes at null are an empty dump, not "<null>". The size is spelled size_t{0} because a
    // plain 0 could also mean a null size pointer, and the constructor call would be ambiguous.
    EXPECT_EQ(print_params(label, dump_buffer(nullptr, size_t{0})), " pBuffer = <> Bytes");
}

// Typed info values: every INFO_DATATYPE, the producer's 1001 and an unknown type.
TEST(PrintParamsTypedValue, EveryDataType)
{
    // Has room for the largest value used below, an array of three size_t.
    alignas(8) unsigned char storage[32]{};
    // Puts the value at the start of the cleared storage and prints it as the given type. Clearing
    // first keeps bytes of an earlier, longer value out of the result. The type is taken as a
    // number so that values without an enumerator can be tried too.
    auto typed = [&](int32_t type, auto value) {
        std::memset(storage, 0, sizeof storage);
        std::memcpy(storage, &value, sizeof value);
        auto const t = static_cast<INFO_DATATYPE>(type);
        return print_params("Debug::dump_void_ptr(pBuffer, piType)", dump_void_ptr{storage, &t});
    };
    // The storage does not move between calls, so one address text serves all the rows that print
    // only the address.
    auto const address = fmt::format("{:#x}", reinterpret_cast<uintptr_t>(storage));
    // The array brings its own terminating zero, and the line feed must survive, since a typed
    // string is not cut at line breaks.
    EXPECT_EQ(typed(INFO_DATATYPE_STRING, std::array<char, 4>{'a', 'b', '\n', 0}), "(char*)pBuffer = \"ab\n\"");
    EXPECT_EQ(typed(INFO_DATATYPE_INT16, int16_t{-5}), "*(int16_t*) pBuffer = -5");
    // Would print as -1 if it were read as signed; the other unsigned rows also use values beyond
    // the signed range.
    EXPECT_EQ(typed(INFO_DATATYPE_UINT16, uint16_t{65535}), "*(uint16_t*) pBuffer = 65535");
    EXPECT_EQ(typed(INFO_DATATYPE_INT32, int32_t{-7}), "*(int32_t*) pBuffer = -7");
    EXPECT_EQ(typed(INFO_DATATYPE_UINT32, uint32_t{4000000000u}), "*(uint32_t*) pBuffer = 4000000000");
    EXPECT_EQ(typed(INFO_DATATYPE_INT64, int64_t{-9}), "*(int64_t*) pBuffer = -9");
    EXPECT_EQ(typed(INFO_DATATYPE_UINT64, uint64_t{18446744073709551615u}),
        "*(uint64_t*) pBuffer = 18446744073709551615");
    EXPECT_EQ(typed(INFO_DATATYPE_FLOAT64, 0.1), "*(double*) pBuffer = 0.1");
    EXPECT_EQ(typed(INFO_DATATYPE_FLOAT64, 1e300), "*(double*) pBuffer = 1e+300");
    EXPECT_EQ(typed(INFO_DATATYPE_PTR, handle), "*(void**) pBuffer = 0x7f12ab00");
    // Any nonzero byte counts as true, not just 1.
    EXPECT_EQ(typed(INFO_DATATYPE_BOOL8, bool8_t{2}), "*(bool*) pBuffer = true");
    EXPECT_EQ(typed(INFO_DATATYPE_BOOL8, bool8_t{0}), "*(bool*) pBuffer = false");
    EXPECT_EQ(typed(INFO_DATATYPE_SIZET, size_t{42}), "*(size_t*) pBuffer = 42");
    EXPECT_EQ(typed(INFO_DATATYPE_PTRDIFF, ptrdiff_t{-3}), "*(ptrdiff_t*) pBuffer = -3");
    // The stored 1 must not appear in the text, because these types show where the data is and not
    // what it holds.
    for (int32_t type : {INFO_DATATYPE_UNKNOWN, INFO_DATATYPE_STRINGLIST, INFO_DATATYPE_BUFFER})
        EXPECT_EQ(typed(type, 1), "pBuffer = " + address) << type;
    // Three different numbers show that each one is read from its own offset.
    EXPECT_EQ(typed(INFO_DATATYPE_QRX_SIZET3, std::array<size_t, 3>{8, 3, 0}), "pBuffer = [0]: 8, [1]: 3 [2]: 0");
    // The type 1000 has an enumerator but no case in the printer, so it takes the same path as the
    // -1 below.
    EXPECT_EQ(typed(INFO_DATATYPE_CUSTOM_ID, 1), "(unknown type id=1000)pBuffer = " + address);
    EXPECT_EQ(typed(-1, 1), "(unknown type id=-1)pBuffer = " + address);
}

TEST(PrintParamsTypedValue, LabelsAndNullPointers)
{
    auto const type = INFO_DATATYPE_STRING;
    char text[] = "Custom";
    // The blank after the parenthesis stays in the name and so appears after the cast.
    EXPECT_EQ(print_params("Debug::dump_void_ptr( pBuffer, piType )", dump_void_ptr{text, &type}),
        "(char*) pBuffer = \"Custom\"");
    EXPECT_EQ(print_params("Debug::dump_void_ptr(pBuffer, piType)", dump_void_ptr{nullptr, &type}),
        "(char*)pBuffer = <nullptr>");
    // The missing type decides the output even though the data is valid text.
    EXPECT_EQ(print_params("Debug::dump_void_ptr(pBuffer, piType)", dump_void_ptr{text, nullptr}), "pBuffer = <no type>");
    // A null number prints "<null>" after its cast, whereas a null string above prints
    // "<nullptr>".
    auto const u32 = INFO_DATATYPE_UINT32;
    EXPECT_EQ(print_params("Debug::dump_void_ptr(pBuffer, piType)", dump_void_ptr{nullptr, &u32}),
        "*(uint32_t*) pBuffer = <null>");
}

TEST(PrintInfoOutputs, TypeValueAndSize)
{
    auto const type = INFO_DATATYPE_STRING;
    char text[] = "Custom";
    // Six letters and the terminating zero. The printer shows this size as given and does not use
    // it to limit the text.
    size_t size = 7;
    // The size label is printed unchanged, so the star in "*piSize" comes from the caller, while
    // "*piType" is written by the function itself.
    EXPECT_EQ(Debug::print_info_outputs(&type, "Debug::dump_void_ptr(pBuffer, piType)", text, "*piSize", &size),
        "*piType = INFO_DATATYPE_STRING, (char*)pBuffer = \"Custom\", *piSize = 7");
    // a size query: no buffer to show
    EXPECT_EQ(Debug::print_info_outputs(&type, "Debug::dump_void_ptr(pBuffer, piType)", nullptr, "*piSize", &size),
        "*piType = INFO_DATATYPE_STRING, (char*)pBuffer = <nullptr>, *piSize = 7");
}

} // namespace

// The framework's hook; this test makes no module.
