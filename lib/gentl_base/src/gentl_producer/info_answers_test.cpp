/*
 * Checks the answer functions through a table of calls, each run against a freshly filled buffer,
 * and then through direct calls with null pointers. The table loop compares code, type, size and
 * leading bytes, so it shows both what was written and what was left alone. Expected sizes and
 * byte orders assume a little-endian platform with 8-byte pointers and size_t.
 */
#include "gentl_producer/info_answers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

// Differs from all bytes the cases write, so finding it means the position was not touched.
constexpr unsigned char fill = 0xAB;

// One row of the table: the call to make, the capacity to offer and the state expected afterwards.
struct InfoCase {
    std::string name;
    std::function<Error(INFO_DATATYPE*, void*, size_t*)> answer;
    size_t buffer_size;     // given in *piSize; 0xFFFF means a null buffer (size query)
    GC_ERROR code;
    // Compared for failing cases only; successful rows leave it empty.
    std::string text;       // expected error text
    INFO_DATATYPE type;     // expected *piType
    size_t size;            // expected *piSize
    // Its length decides how many bytes are compared: {fill} looks at the first byte alone, and an
    // empty list checks no bytes.
    std::vector<unsigned char> contents; // expected buffer start (rest: untouched fill or zero, see zero_rest)
    bool zero_rest = false;
};

Error str(INFO_DATATYPE* t, void* b, size_t* s, std::string_view v) { return return_string(t, b, s, v); }

TEST(InfoAnswers, SizeQueryShortBufferAndFill)
{
    // The other eighteen bytes are zero-initialised, hence the zeros after 1 and 2 in the expected
    // contents.
    std::byte const bytes20[20]{std::byte{1}, std::byte{2}};
    // Short-buffer rows offer one byte less than needed, such as 3 for a 4-byte int32 or 19 for 20
    // bytes, to pin the exact limit. The lambdas with [&] refer to bytes20, which has to outlive
    // the table.
    std::vector<InfoCase> cases{
        {"string size query", [](auto t, auto b, auto s) { return str(t, b, s, "abc"); }, 0xFFFF, GC_ERR_SUCCESS, "", INFO_DATATYPE_STRING, 4, {}},
        {"string exact", [](auto t, auto b, auto s) { return str(t, b, s, "abc"); }, 4, GC_ERR_SUCCESS, "", INFO_DATATYPE_STRING, 4, {'a', 'b', 'c', 0}},
        {"string short", [](auto t, auto b, auto s) { return str(t, b, s, "abc"); }, 3, GC_ERR_BUFFER_TOO_SMALL, "Buffer too small", INFO_DATATYPE_STRING, 4, {fill, fill, fill}},
        {"string zero-fills", [](auto t, auto b, auto s) { return str(t, b, s, "abc"); }, 16, GC_ERR_SUCCESS, "", INFO_DATATYPE_STRING, 4, {'a', 'b', 'c', 0}, true},
        {"empty string", [](auto t, auto b, auto s) { return str(t, b, s, ""); }, 1, GC_ERR_SUCCESS, "", INFO_DATATYPE_STRING, 1, {0}},
        {"int32 short", [](auto t, auto b, auto s) { return return_int32(t, b, s, -2); }, 3, GC_ERR_BUFFER_TOO_SMALL, "Buffer too small", INFO_DATATYPE_INT32, 4, {fill, fill, fill}},
        {"uint32 into 8 bytes", [](auto t, auto b, auto s) { return return_uint32(t, b, s, 0x04030201); }, 8, GC_ERR_SUCCESS, "", INFO_DATATYPE_UINT32, 4, {1, 2, 3, 4, fill, fill, fill, fill}},
        {"uint64", [](auto t, auto b, auto s) { return return_uint64(t, b, s, 5); }, 8, GC_ERR_SUCCESS, "", INFO_DATATYPE_UINT64, 8, {5, 0, 0, 0, 0, 0, 0, 0}},
        {"size_t", [](auto t, auto b, auto s) { return return_size_t(t, b, s, 9); }, 8, GC_ERR_SUCCESS, "", INFO_DATATYPE_SIZET, 8, {9, 0, 0, 0, 0, 0, 0, 0}},
        {"ptr size query", [](auto t, auto b, auto s) { return return_ptr(t, b, s, nullptr); }, 0xFFFF, GC_ERR_SUCCESS, "", INFO_DATATYPE_PTR, 8, {}},
        {"bool8 one byte", [](auto t, auto b, auto s) { return return_bool8(t, b, s, true); }, 1, GC_ERR_SUCCESS, "", INFO_DATATYPE_BOOL8, 1, {1, fill}},
        {"bool8 zero bytes", [](auto t, auto b, auto s) { return return_bool8(t, b, s, true); }, 0, GC_ERR_BUFFER_TOO_SMALL, "Buffer too small", INFO_DATATYPE_BOOL8, 1, {fill}},
        {"buffer 20 into 32", [&](auto t, auto b, auto s) { return return_buffer(t, b, s, bytes20); }, 32, GC_ERR_SUCCESS, "", INFO_DATATYPE_BUFFER, 20, {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, fill, fill, fill, fill, fill, fill, fill, fill, fill, fill, fill, fill}},
        {"buffer short", [&](auto t, auto b, auto s) { return return_buffer(t, b, s, bytes20); }, 19, GC_ERR_BUFFER_TOO_SMALL, "Buffer too small", INFO_DATATYPE_BUFFER, 20, {fill}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<unsigned char, 64> buffer;
        buffer.fill(fill);
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        // A size query starts from 0, so its success shows that a null buffer is answered before
        // the capacity is compared. The "bool8 zero bytes" row also offers 0, but with a real
        // buffer, and is refused.
        size_t size = c.buffer_size == 0xFFFF ? 0 : c.buffer_size;
        auto const error = c.answer(&type, c.buffer_size == 0xFFFF ? nullptr : buffer.data(), &size);
        EXPECT_EQ(error.code(), c.code);
        if (c.code != GC_ERR_SUCCESS) {
            EXPECT_EQ(error.text(), c.text);
        }
        // Type and size are checked for failing rows too, since a short buffer must still report
        // both.
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.size);
        // Ends the test before the next line could form an iterator past the 64-byte array.
        ASSERT_LE(c.contents.size(), buffer.size());
        EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + c.contents.size()), c.contents);
        if (c.zero_rest) {
            // For "string zero-fills" this covers bytes 4 to 15. A row with zero_rest needs a real
            // capacity of at most 64, as the 0xFFFF marker would run the index out of the array.
            for (size_t i = c.contents.size(); i < c.buffer_size; ++i)
                EXPECT_EQ(buffer[i], 0) << i;
        }
    }
}

// Each call lacks one pointer, and the error text tells which one was found missing.
TEST(InfoAnswers, MissingPointers)
{
    size_t size = 8;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    char buffer[8];
    EXPECT_EQ(return_uint32(nullptr, buffer, &size, 1).text(), "piType == nullptr");
    EXPECT_EQ(return_bool8(&type, buffer, nullptr, true).text(), "piSize == nullptr");
    EXPECT_EQ(type, INFO_DATATYPE_BOOL8); // the type is written before the size is looked at
    EXPECT_EQ(return_string(nullptr, buffer, &size, "x").code(), GC_ERR_INVALID_PARAMETER);
    // Reset because the return_bool8 call left BOOL8 here, which would hide whether return_buffer
    // wrote a type.
    type = INFO_DATATYPE_UNKNOWN;
    EXPECT_EQ(return_buffer(&type, buffer, nullptr, {}).text(), "piSize == nullptr");
    EXPECT_EQ(type, INFO_DATATYPE_UNKNOWN); // buffers write the type only when both pointers are there
    // Three arguments starting with a char* select the overload without a type pointer, so the
    // size is the first thing it can miss.
    EXPECT_EQ(return_string(buffer, nullptr, "x").text(), "piSize == nullptr");
}

} // namespace
