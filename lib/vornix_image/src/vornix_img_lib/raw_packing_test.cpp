/*
 * Checks the raw pixel layouts at three scales: one bit, one group and one row. A table of
 * expected bit places predicts the bytes that a single set bit must give, and fixed hex groups
 * then pin down full values. The row checks send random samples through write_row, read_row and
 * read_sample, with marker values around the data to show that a partial group is left alone. The
 * last test asks visit_layout for the layout of a packing type and compares its bit depth and
 * group size.
 */
#include "vornix_img_lib/raw_packing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace img::raw_packing;

using bytes = std::vector<std::uint8_t>;
using samples = std::vector<std::uint16_t>;

// Where bit `bit` of sample `k` of a group lies, as (byte of the group, bit of the byte), written
// from the layout tables rather than from the writers.
struct bit_place {
    // Bit 0 is the least significant bit of the byte, since the test builds the expected byte as 1
    // << bit.
    int byte, bit;
};

// One layout with its type erased, so that a plain loop can run over all of them. A group is the
// smallest run of pixels that fills whole bytes, such as 4 pixels in 5 bytes at 10 bits; write and
// read handle one group per call.
struct layout_case {
    std::string name;
    int bits, pixels, bytes;
    bit_place (*place)(int k, int bit);
    void (*write)(std::uint8_t*, std::uint16_t const*);
    void (*read)(std::uint8_t const*, std::uint16_t*);
};

// Copies the constants and static functions of Layout into a record. The place argument is a plain
// function pointer, so the lambdas passed in must not capture anything.
template <class Layout>
layout_case make_case(std::string name, bit_place (*place)(int, int))
{
    return {std::move(name), Layout::bits, Layout::pixels, Layout::bytes, place, Layout::write, Layout::read};
}

std::vector<layout_case> const& layouts()
{
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid.
    static std::vector<layout_case> const list{
        make_case<raw8>("8-bit", [](int, int bit) { return bit_place{0, bit}; }),
        make_case<raw10>("10-bit unpacked", [](int, int bit) { return bit_place{bit / 8, bit % 8}; }),
        make_case<raw12>("12-bit unpacked", [](int, int bit) { return bit_place{bit / 8, bit % 8}; }),
        make_case<raw16>("16-bit", [](int, int bit) { return bit_place{bit / 8, bit % 8}; }),
        // Spacked: the group is one little-endian number, P0 in its lowest bits.
        make_case<raw10_spacked>("10-bit spacked",
                                 [](int k, int bit) { return bit_place{(10 * k + bit) / 8, (10 * k + bit) % 8}; }),
        make_case<raw12_spacked>("12-bit spacked",
                                 [](int k, int bit) { return bit_place{(12 * k + bit) / 8, (12 * k + bit) % 8}; }),
        // MIPI RAW10: bits 9..2 of Pk in byte k, bits 1..0 in byte 4 at bits 2k + 1..2k.
        make_case<raw10_mipi>("10-bit MIPI",
                              [](int k, int bit) { return bit < 2 ? bit_place{4, 2 * k + bit} : bit_place{k, bit - 2}; }),
        // 12Packed: bits 11..4 of P0 in byte 0 and of P1 in byte 2; low nibbles in byte 1, P0's low.
        make_case<raw12_packed>("12-bit packed",
                                [](int k, int bit) {
                                    // For P1 (k = 1), bit 0 goes to byte 1 bit 4 and bit 4 goes to
                                    // byte 2 bit 0.
                                    return bit < 4 ? bit_place{1, 4 * k + bit} : bit_place{2 * k, bit - 4};
                                }),
        // MIPI RAW12: bits 11..4 of Pk in byte k; low nibbles in byte 2, P0's low.
        make_case<raw12_mipi>("12-bit MIPI",
                              [](int k, int bit) { return bit < 4 ? bit_place{2, 4 * k + bit} : bit_place{k, bit - 4}; }),
    };
    return list;
}

TEST(RawPacking, EverySampleBitLandsOnItsByteBitAndReadsBack)
{
    for (auto const& c : layouts()) {
        SCOPED_TRACE(c.name);
        // Sets one bit of one sample at a time. The whole group is compared, so a bit that lands
        // in the wrong place, lands twice or disturbs a neighbour fails at once, and the message
        // names the sample and bit.
        for (int k = 0; k < c.pixels; ++k)
            for (int bit = 0; bit < c.bits; ++bit) {
                samples in(std::size_t(c.pixels), 0);
                in[std::size_t(k)] = std::uint16_t(1u << bit);
                bytes group(std::size_t(c.bytes), 0);
                c.write(group.data(), in.data());
                bytes expected(std::size_t(c.bytes), 0);
                auto const at = c.place(k, bit);
                expected[std::size_t(at.byte)] = std::uint8_t(1u << at.bit);
                ASSERT_EQ(group, expected) << "sample " << k << " bit " << bit;
                // Starts from all ones so that the reader has to store the zero samples too; a
                // sample it skipped would stay 0xFFFF.
                samples out(std::size_t(c.pixels), 0xFFFF);
                c.read(group.data(), out.data());
                ASSERT_EQ(out, in) << "sample " << k << " bit " << bit;
            }
    }
}

// Full values in hex, where the layouts can be compared by eye. For 0x123, 0x3AB, 0x0CD, 0x2F1,
// the last MIPI byte collects the low bit pairs 3, 3, 1, 1 as 3 + 12 + 16 + 64 = 0x5F. Spacked
// byte 1 holds the top bits of P0 and the low six of P1: 0x01 | 0xAC = 0xAD.
TEST(RawPacking, KnownGroups)
{
    struct row {
        char const* name;
        void (*write)(std::uint8_t*, std::uint16_t const*);
        samples in;
        bytes out;
    };
    std::vector<row> const rows{
        {"10-bit spacked", raw10_spacked::write, {0x123, 0x3AB, 0x0CD, 0x2F1}, {0x23, 0xAD, 0xDE, 0x4C, 0xBC}},
        {"10-bit MIPI", raw10_mipi::write, {0x123, 0x3AB, 0x0CD, 0x2F1}, {0x48, 0xEA, 0x33, 0xBC, 0x5F}},
        {"10-bit spacked", raw10_spacked::write, {0x3FC, 0x3FC, 0x3FC, 0x3FC}, {0xFC, 0xF3, 0xCF, 0x3F, 0xFF}},
        {"10-bit MIPI", raw10_mipi::write, {0x3FC, 0x3FC, 0x3FC, 0x3FC}, {0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"10-bit spacked", raw10_spacked::write, {1023, 1023, 1023, 1023}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"10-bit MIPI", raw10_mipi::write, {1023, 1023, 1023, 1023}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"12-bit spacked", raw12_spacked::write, {0xABC, 0x123}, {0xBC, 0x3A, 0x12}},
        {"12-bit packed", raw12_packed::write, {0xABC, 0x123}, {0xAB, 0x3C, 0x12}},
        {"12-bit MIPI", raw12_mipi::write, {0xABC, 0x123}, {0xAB, 0x12, 0x3C}},
        {"12-bit spacked", raw12_spacked::write, {0xFF0, 0xFF0}, {0xF0, 0x0F, 0xFF}},
        {"12-bit packed", raw12_packed::write, {0xFF0, 0xFF0}, {0xFF, 0x00, 0xFF}},
        {"12-bit MIPI", raw12_mipi::write, {0xFF0, 0xFF0}, {0xFF, 0xFF, 0x00}},
        {"12-bit MIPI", raw12_mipi::write, {4095, 4095}, {0xFF, 0xFF, 0xFF}},
        {"10-bit unpacked", raw10::write, {0x2AB}, {0xAB, 0x02}},
        {"12-bit unpacked", raw12::write, {0xABC}, {0xBC, 0x0A}},
        {"16-bit", raw16::write, {0xABCD}, {0xCD, 0xAB}},
    };
    for (auto const& r : rows) {
        // The group starts with a nonzero pattern, so a writer that merged into old contents
        // instead of replacing them would leave stray bits.
        bytes group(r.out.size(), 0x5A);
        r.write(group.data(), r.in.data());
        EXPECT_EQ(group, r.out) << r.name << " from " << std::hex << r.in[0];
    }

    // The same bytes read in the two layouts that differ only in the order of their last two bytes.
    std::uint8_t const ab3c12[] = {0xAB, 0x3C, 0x12};
    std::uint16_t p[2];
    // Packed takes the low nibbles from the middle byte 0x3C: C goes to P0 and 3 to P1. MIPI takes
    // them from the last byte 0x12, which gives P0 = 0xAB2 and P1 = 0x3C1.
    raw12_packed::read(ab3c12, p);
    EXPECT_EQ(p[0], 0xABC);
    EXPECT_EQ(p[1], 0x123);
    raw12_mipi::read(ab3c12, p);
    EXPECT_EQ(p[0], 0xAB2);
    EXPECT_EQ(p[1], 0x3C1);
}

TEST(RawPacking, WritersKeepOnlyTheSampleBits)
{
    // A sample with bits above its width must not reach its neighbours.
    std::uint16_t const in[4] = {0xFFFF, 0, 0xFFFF, 0};
    // Full samples alternate with zero ones, so bits 10..15 of a 0xFFFF sample would show up in
    // the zero after it if the writer did not mask them.
    std::uint8_t group[5]{};
    raw10_spacked::write(group, in);
    std::uint16_t out[4];
    raw10_spacked::read(group, out);
    EXPECT_EQ(out[0], 0x3FF);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0x3FF);
    EXPECT_EQ(out[3], 0);
    std::uint8_t word[2];
    // An unpacked group is one pixel, so only in[0] is written. The four bits above the sample
    // must be cleared, which leaves 0x0F in the high byte.
    raw12::write(word, in);
    EXPECT_EQ(word[1], 0x0F);
}

// Writes and reads one row per width. The widths include exact multiples of the group size,
// leftovers and rows shorter than one group: with 4 pixels in 5 bytes, width 7 gives one group, 5
// written bytes and 3 pixels left over, while width 1 writes nothing.
template <class Layout>
void check_round_trip_and_whole_groups(char const* name, std::mt19937& gen)
{
    SCOPED_TRACE(name);
    for (int width : {1, 2, 3, 4, 5, 7, 8, 31, 64, 301}) {
        samples in(static_cast<std::size_t>(width));
        for (auto& s : in)
            s = std::uint16_t(gen() & ((1u << Layout::bits) - 1u));
        // The whole groups, then canaries where a partial group and the next bytes would be.
        int const groups = width / Layout::pixels;
        std::size_t const written = std::size_t(groups * Layout::bytes);
        // Room for one more full group and 2 bytes, so a writer that rounded the group count up
        // would hit the markers and not run off the buffer.
        bytes row(written + std::size_t(Layout::bytes) + 2, 0xA5);
        write_row<Layout>(row.data(), width, in.data());
        for (std::size_t i = written; i < row.size(); ++i)
            ASSERT_EQ(row[i], 0xA5) << "width " << width << ": byte " << i << " after the whole groups";
        samples out(static_cast<std::size_t>(width), 0xFFFF);
        read_row<Layout>(row.data(), width, out.data());
        int const whole = groups * Layout::pixels;
        for (int x = 0; x < whole; ++x) {
            ASSERT_EQ(out[std::size_t(x)], in[std::size_t(x)]) << "width " << width << " pixel " << x;
            // read_sample has to find pixel x from the start of the row by itself, and must agree
            // with the row reader.
            ASSERT_EQ(read_sample<Layout>(row.data(), x), in[std::size_t(x)]) << "width " << width << " pixel " << x;
        }
        // No layout narrower than 16 bits can yield 0xFFFF, and 16-bit has one pixel per group and
        // so no leftovers; the marker can't be mistaken for a sample.
        for (int x = whole; x < width; ++x)
            ASSERT_EQ(out[std::size_t(x)], 0xFFFF) << "width " << width << ": pixel " << x << " of a partial group";
    }
}

TEST(RawPacking, ReaderGivesBackWhatTheWriterWroteInWholeGroupsOnly)
{
    // The fixed seed gives the same samples on every run. The generator is passed by reference, so
    // each layout continues the sequence.
    std::mt19937 gen(7);
    check_round_trip_and_whole_groups<raw8>("8-bit", gen);
    check_round_trip_and_whole_groups<raw10>("10-bit unpacked", gen);
    check_round_trip_and_whole_groups<raw10_spacked>("10-bit spacked", gen);
    check_round_trip_and_whole_groups<raw10_mipi>("10-bit MIPI", gen);
    check_round_trip_and_whole_groups<raw12>("12-bit unpacked", gen);
    check_round_trip_and_whole_groups<raw12_spacked>("12-bit spacked", gen);
    check_round_trip_and_whole_groups<raw12_packed>("12-bit packed", gen);
    check_round_trip_and_whole_groups<raw12_mipi>("12-bit MIPI", gen);
    check_round_trip_and_whole_groups<raw16>("16-bit", gen);
}

TEST(RawPacking, PackingNumbersNameTheirLayouts)
{
    using namespace img::fcc1x_packed;
    struct row {
        fccXX_pack_type type;
        int bits, pixels, bytes;
    };
    for (auto const r : {row{fcc10, 10, 1, 2}, row{fcc10_mipi, 10, 4, 5}, row{fcc10_spacked, 10, 4, 5},
                         row{fcc12, 12, 1, 2}, row{fcc12_mipi, 12, 2, 3}, row{fcc12_packed, 12, 2, 3},
                         row{fcc12_spacked, 12, 2, 3}}) {
        // Zero matches no row, so a callback that never ran would fail the checks below.
        int bits = 0, pixels = 0, size = 0;
        EXPECT_TRUE(visit_layout(r.type, [&]<class L>() { bits = L::bits, pixels = L::pixels, size = L::bytes; }));
        EXPECT_EQ(bits, r.bits) << r.type;
        EXPECT_EQ(pixels, r.pixels) << r.type;
        EXPECT_EQ(size, r.bytes) << r.type;
    }
    // A type with no layout is reported by the return value.
    EXPECT_FALSE(visit_layout(none, []<class L>() {}));
}

} // namespace
