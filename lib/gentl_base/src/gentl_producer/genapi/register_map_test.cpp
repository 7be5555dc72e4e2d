/*
 * Checks how a register map gives addresses to registers, finds the range for an address and
 * passes the access on to the entry behind it. Registers are added as nodes together with a getter
 * or a referenced variable; the map fills in each accepted node's address and length, and the
 * tests then read or write by address. Failures while adding are not returned by the call but
 * collected in a build error, which a rollback to an earlier checkpoint clears along with
 * everything added since. The last test runs writes through the map against a reader that holds
 * the module's mutex.
 */
#include "gentl_producer/genapi/register_map.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace GenTL::Producer::Util {
namespace {

using namespace std::string_literals;
using genicam_gen::IntReg;
using genicam_gen::StringReg;

// Where automatic assignment starts. Expected addresses are written as offsets from it, so the
// tests do not depend on its value beyond its being a multiple of four.
constexpr unsigned long long map_base = 0xA120000;

GenTL::Error fixed_int(int& v)
{
    // Four different bytes, so that a swapped or partial copy shows; the read test expects them
    // lowest byte first.
    v = 0x11223344;
    return {};
}

TEST(GenICamRegisterMap, AssignsAddressesRoundedToFourAndKeepsFixedOnes)
{
    GenICamRegisterMap map(map_base);
    IntReg a("A"), b("B"), fixed("Fixed"), c("C");
    // An address present before add() marks the node as fixed: it is kept, and the automatic
    // counter does not move, so C follows B directly.
    fixed.Address.push_back(0x500);
    bool flag = false;
    map.add(a, getter_fn<int>(fixed_int));
    map.add(b, flag, {});
    map.add(fixed, getter_fn<int>(fixed_int));
    map.add(c, getter_fn<int>(fixed_int));

    // B is a one-byte bool at base + 4 but takes up four bytes, which puts C at base + 8 while B's
    // own length stays 1.
    const std::pair<IntReg*, std::pair<long long, unsigned long long>> expected[] = {
        {&a, {map_base, 4}}, {&b, {map_base + 4, 1}}, {&fixed, {0x500, 4}}, {&c, {map_base + 8, 4}}};
    for (const auto& [node, where] : expected) {
        SCOPED_TRACE(node->Name);
        EXPECT_EQ(node->Address, std::vector<long long>{where.first});
        EXPECT_TRUE(node->Length.is_value());
        EXPECT_EQ(node->Length.value, where.second);
    }
    EXPECT_EQ(map.next_free_address(), map_base + 12);
    EXPECT_EQ(map.allocate_address_range(24), map_base + 12);
    // Six bytes are rounded up to eight, so the range starting at base + 36 moves the next free
    // address to base + 44.
    EXPECT_EQ(map.allocate_address_range(6), map_base + 36);
    EXPECT_EQ(map.next_free_address(), map_base + 44);
    EXPECT_TRUE(map.build_error().ok());
}

TEST(GenICamRegisterMap, TypedRangesTakeOnlyWholeAccessesAtTheirAddress)
{
    GenICamRegisterMap map(map_base);
    IntReg value("Value");
    int getter_calls = 0;
    map.add(value, getter_fn<int>([&](int& v) {
                ++getter_calls;
                return fixed_int(v);
            }));
    StringReg text("Text");
    // A text has no natural size, so its length is set on the node beforehand; the integer
    // register gets its length from its type.
    text.Length = genicam_gen::value_or_link<unsigned long long>(16ULL);
    map.add(text, text_getter_fn([](std::string& s) {
                s = "0123456789ABCDEF";
                return GenTL::Error();
            }));

    struct access {
        unsigned long long address;
        std::size_t length;
        GC_ERROR code;
        std::string bytes;
    };
    // The integer occupies base to base + 3 and the text base + 4 to base + 19. An access inside
    // the integer that is short or shifted is an invalid parameter, whereas base + 64 belongs to
    // no range and is an invalid address.
    const access accesses[] = {
        {map_base, 4, GC_ERR_SUCCESS, "\x44\x33\x22\x11"},
        {map_base, 2, GC_ERR_INVALID_PARAMETER, "\xEE\xEE"},
        {map_base + 1, 4, GC_ERR_INVALID_PARAMETER, "\xEE\xEE\xEE\xEE"},
        {map_base + 4 + 8, 4, GC_ERR_SUCCESS, "89AB"}, // text range: the offset reaches the entry
        {map_base + 64, 4, GC_ERR_INVALID_ADDRESS, "\xEE\xEE\xEE\xEE"},
    };
    for (const access& a : accesses) {
        SCOPED_TRACE(a.address - map_base);
        std::string buffer(a.length, '\xEE');
        std::size_t length = a.length;
        EXPECT_EQ(map.read(a.address, buffer.data(), length).code(), a.code);
        EXPECT_EQ(buffer, a.bytes);
    }
    // Of the accesses above, just the whole one at the integer's address may reach its getter; the
    // refused ones must stop in front of it.
    EXPECT_EQ(getter_calls, 1);
}

TEST(GenICamRegisterMap, ServesTheDocumentReadOnlyWithItsNul)
{
    GenICamRegisterMap map(map_base);
    std::string text(1000, 'x');
    // A different ending makes a read at offset 950 recognisable, as a read that ignored the
    // offset would return x characters.
    text.replace(950, 50, std::string(50, 'y'));
    map.set_genicam_document_string(0xF0000000, text);

    // Offset 1000 is the terminating NUL, one past the text's last character, and must still
    // belong to the range.
    const auto* entry = map.find_entry(0xF0000000 + 1000);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->length, 1001u);

    std::string whole(1001, '\xEE');
    std::size_t length = 1001;
    ASSERT_TRUE(map.read(0xF0000000, whole.data(), length).ok());
    EXPECT_EQ(whole, text + '\0');

    std::string tail(51, '\xEE');
    length = 51;
    ASSERT_TRUE(map.read(0xF0000000 + 950, tail.data(), length).ok());
    EXPECT_EQ(tail, std::string(50, 'y') + '\0');

    // From 950, 51 bytes end exactly at the range's 1001, but 100 would reach 1050. Such a read is
    // refused as a whole instead of being shortened.
    std::string past(100, '\xEE');
    length = 100;
    EXPECT_EQ(map.read(0xF0000000 + 950, past.data(), length).code(), GC_ERR_INVALID_ADDRESS);

    // A write would make the text disagree with the length and hash its URL announces.
    length = 3;
    EXPECT_EQ(map.write(0xF0000000, "abc", length).code(), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(map.genicam_document_string(), text);
}

TEST(GenICamRegisterMap, FirstAddedRangeAnswersWhereRangesOverlap)
{
    GenICamRegisterMap map(map_base);
    int first = 1, second = 2;
    IntReg a("A"), b("B");
    a.Address.push_back(0x100);
    b.Address.push_back(0x100);
    map.add(a, first, {});
    map.add(b, second, {});
    // Starts as neither of the two registered values, so a read that copied nothing is noticed as
    // well.
    int read = 0;
    std::size_t length = 4;
    ASSERT_TRUE(map.read(0x100, &read, length).ok());
    EXPECT_EQ(read, 1);
}

TEST(GenICamRegisterMap, RefusesRegistersItCannotServeAndRollsBack)
{
    GenICamRegisterMap map(map_base);
    IntReg kept("Kept");
    map.add(kept, getter_fn<int>(fixed_int));
    // Taken with one register in place, so the rollback must restore this state and not an empty
    // map.
    const auto checkpoint = map.make_checkpoint();

    // Length 2 for a 4-byte value: the entry would write past a 2-byte buffer.
    IntReg short_reg("Short");
    short_reg.Length = genicam_gen::value_or_link<unsigned long long>(2ULL);
    map.add(short_reg, getter_fn<int>(fixed_int));
    EXPECT_EQ(map.build_error().code(), GC_ERR_ERROR);
    EXPECT_NE(map.build_error().text().find("'Short'"), std::string_view::npos);
    // The refused node keeps no address, and the read at base + 4, the next free address, finds no
    // range there.
    EXPECT_TRUE(short_reg.Address.empty());
    char small[2] = {};
    std::size_t length = 2;
    EXPECT_EQ(map.read(map_base + 4, small, length).code(), GC_ERR_INVALID_ADDRESS);

    // A length given by a link is refused as well, and the first refusal is the one kept.
    StringReg linked("Linked");
    linked.Length = genicam_gen::value_or_link<unsigned long long>::make_link("LengthNode");
    map.add(linked, text_getter_fn([](std::string&) { return GenTL::Error(); }));
    EXPECT_NE(map.build_error().text().find("'Short'"), std::string_view::npos);

    // Gives the rollback more to undo than the refusals: neither this register nor the document
    // may leave a trace.
    IntReg added("Added");
    map.add(added, getter_fn<int>(fixed_int));
    map.set_genicam_document_string(0xF0000000, "doc");
    map.rollback(checkpoint);
    EXPECT_TRUE(map.build_error().ok());
    EXPECT_EQ(map.entry_count(), 1u);
    EXPECT_EQ(map.next_free_address(), map_base + 4);
    EXPECT_EQ(map.genicam_document_string(), "");
    EXPECT_EQ(map.find_entry(0xF0000000), nullptr);
}

// Consumer threads write the text through the map while the module reads it under its mutex;
// every text seen is one of the whole texts written.
TEST(GenICamRegisterMap, TextReferenceIsGuardedByTheModuleMutex)
{
    GenICamRegisterMap map(map_base);
    // Already one of the two accepted texts, so the reader's check holds before the first write
    // has happened.
    std::string text = "aaaaaaaa";
    std::mutex guard;
    StringReg reg("Text");
    reg.Length = genicam_gen::value_or_link<unsigned long long>(8ULL);
    map.add(reg, text, guard, {});

    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            const std::string value(8, i % 2 ? 'b' : 'a');
            // Set anew for each write, because the map takes the length by reference and may
            // change it.
            std::size_t length = 8;
            ASSERT_TRUE(map.write(map_base, value.data(), length).ok());
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Takes the same mutex that was given to the map; if the entry wrote without it, this loop
        // could see a mixture of both letters.
        std::lock_guard lock(guard);
        ASSERT_TRUE(text == "aaaaaaaa" || text == "bbbbbbbb") << text;
    }
    // The writer uses the map, text and mutex by reference, so it has to finish before they go out
    // of scope.
    writer.join();
}

} // namespace
} // namespace GenTL::Producer::Util
