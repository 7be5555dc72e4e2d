/*
 * Checks the built-in pixel format table against two tab-separated lists and against a few fixed
 * samples. The first test merges the lists into a map keyed by code and compares both lookup
 * interfaces with it; it is skipped when the standard list is not there. The second test needs no
 * outside data and also covers codes that must give null.
 */
#include "vornix_img_shared/pfnc_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

struct texts {
    std::string name;
    std::string description;
};

// Reads a "name<TAB>code<TAB>description" list with a header line.
std::map<std::uint32_t, texts> read_tsv(const char* path)
{
    std::map<std::uint32_t, texts> rows;
    std::ifstream in(path);
    std::string line;
    // Drops the header line, whose code column would not parse as a number.
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        const auto t1 = line.find('\t');
        const auto t2 = line.find('\t', t1 + 1);
        // The code lies between the two tabs and is read as hexadecimal, with or without a 0x
        // prefix. The description is everything after the second tab.
        const auto code = static_cast<std::uint32_t>(std::stoul(line.substr(t1 + 1, t2 - t1 - 1), nullptr, 16));
        // emplace reports false when the code is already present, so a duplicate within one list
        // fails here.
        EXPECT_TRUE(rows.emplace(code, texts{line.substr(0, t1), line.substr(t2 + 1)}).second) << line;
    }
    return rows;
}

TEST(PfncNames, TableMatchesStandardAndVendorLists)
{
    if (!std::filesystem::exists(QV9_PFNC_STANDARD_TSV)) {
        GTEST_SKIP() << "standard PFNC list not found: " << QV9_PFNC_STANDARD_TSV;
    }
    const auto standard = read_tsv(QV9_PFNC_STANDARD_TSV);
    const auto vendor = read_tsv(QV9_PFNC_VENDOR_TSV);
    ASSERT_EQ(standard.size(), 283u);
    ASSERT_EQ(vendor.size(), 28u);

    auto expected = standard;
    // insert skips a code that is already present, so an overlap would lower the total checked
    // below: 283 + 28 + 1 for the zero code = 312.
    expected.insert(vendor.begin(), vendor.end());
    expected.emplace(0u, texts{"InvalidPixelFormat", "Invalid pixel format value"});
    ASSERT_EQ(expected.size(), 312u) << "standard and vendor codes overlap";

    const auto table = pfnc_helper::pixel_format_table();
    // Equal sizes, together with finding every expected code below, prove that the table has no
    // extra entries.
    ASSERT_EQ(table.size(), expected.size());
    for (const auto& [code, t] : expected) {
        const auto f = static_cast<pfnc_helper::PfncFormat>(code);
        ASSERT_NE(pfnc_helper::GetPixelFormatName(f), nullptr) << std::hex << code;
        ASSERT_NE(pfnc_helper::GetPixelFormatDescription(f), nullptr) << std::hex << code;
        EXPECT_STREQ(pfnc_helper::GetPixelFormatName(f), t.name.c_str()) << std::hex << code;
        EXPECT_STREQ(pfnc_helper::GetPixelFormatDescription(f), t.description.c_str()) << std::hex << code;
        // Compares pointers, not text: both interfaces have to return the same stored string.
        EXPECT_EQ(img_lib::pfnc::get_pfnc_name(code), pfnc_helper::GetPixelFormatName(f));
        EXPECT_EQ(img_lib::pfnc::get_pfnc_description(code), pfnc_helper::GetPixelFormatDescription(f));
        // The top bit has to be set for exactly the vendor codes: 0x810A0110 has it, 0x01080001
        // does not.
        EXPECT_EQ(code & 0x80000000u, vendor.count(code) ? 0x80000000u : 0u) << std::hex << code;
    }
}

TEST(PfncNames, KnownTextsAndUnknownCodes)
{
    struct row {
        std::uint32_t code;
        const char* name;
        const char* description;
    };
    const row rows[] = {
        {0x00000000, "InvalidPixelFormat", "Invalid pixel format value"},
        {0x01080001, "Mono8", "Monochrome 8-bit"},
        {0x0110000F, "BayerBG10", "Bayer Blue-Green 10-bit unpacked"},
        {0x02180015, "BGR8", "Blue-Green-Red 8-bit"},
        {0x010A00CA, "R10_Deprecated", "Deprecated because size field is wrong"},
        {0x020C005A, "YUV411_8_YYUYYV", "YCbCr 4:1:1 8-bit"},
        {0x810A0110, "QzMono10g", "Monochrome 10-bit grouped"},
        {0x8108000A, "PolarizedMono8", "PolarizedMono8"},
        // Unknown: a vendor bit alone, a standard-looking code, the all-ones pattern, the neighbour of a known code.
        {0x81000000, nullptr, nullptr},
        {0x01080000, nullptr, nullptr},
        {0xFFFFFFFF, nullptr, nullptr},
        {0x01080002 + 0x1000, nullptr, nullptr},
    };
    for (const auto& r : rows) {
        const auto f = static_cast<pfnc_helper::PfncFormat>(r.code);
        const char* name = pfnc_helper::GetPixelFormatName(f);
        const char* description = pfnc_helper::GetPixelFormatDescription(f);
        // A null name in a row marks an unknown code, for which both lookups must return null.
        // This branch also keeps null out of the string comparisons.
        if (r.name == nullptr) {
            EXPECT_EQ(name, nullptr) << std::hex << r.code;
            EXPECT_EQ(description, nullptr) << std::hex << r.code;
        } else {
            EXPECT_STREQ(name, r.name);
            EXPECT_STREQ(description, r.description);
        }
    }
    // Uses the named enumerator instead of a cast number, which ties the enum's value to the
    // table's text.
    EXPECT_STREQ(pfnc_helper::GetPixelFormatName(pfnc_helper::BayerRG8), "BayerRG8");
}

} // namespace
