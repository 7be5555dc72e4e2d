/*
 * Checks parse_local_url with two tables: URLs with the exact LocalUrl they must give, and texts
 * that must give no value. Each check prints its URL, because one loop runs through all the cases
 * of a table.
 */
#include "gentl_consumer/local_url.h"

#include <gtest/gtest.h>

namespace {

using gentl_consumer::LocalUrl;
using gentl_consumer::parse_local_url;

TEST(LocalUrl, ParsesTheFormsProducersWrite)
{
    struct Case {
        char const* url;
        LocalUrl expected;
    };
    // Besides the plain form, the cases cover other spellings of scheme and prefix, the slashes
    // before the name, the largest 64-bit address, a zero length, and a '?' with nothing after it,
    // which gives the same empty query as no '?'.
    Case const cases[] = {
        {"local:TLPort_1A2B3C4D5E6F7081.xml;F0000000;1F3A?SchemaVersion=1.1.0",
         {"TLPort_1A2B3C4D5E6F7081.xml", 0xF0000000, 0x1F3A, "SchemaVersion=1.1.0"}},
        {"Local:cam.xml;0x10;0X200", {"cam.xml", 0x10, 0x200, ""}},
        {"LOCAL:///cam.zip;ffffffffffffffff;0", {"cam.zip", 0xFFFFFFFFFFFFFFFF, 0, ""}},
        {"local:a.xml;0;1?", {"a.xml", 0, 1, ""}},
    };
    for (auto const& c : cases) {
        auto const parsed = parse_local_url(c.url);
        // Must end the test on failure, because the next line dereferences the optional.
        ASSERT_TRUE(parsed.has_value()) << c.url;
        EXPECT_EQ(*parsed, c.expected) << c.url;
    }
}

TEST(LocalUrl, RefusesWhatItCannotRead)
{
    for (char const* url : {
             "",
             "local:",
             "file:///cam.xml",
             "http://host/cam.xml;0;10",
             "local:cam.xml",                    // no address or length
             "local:cam.xml;10",                 // no length
             "local:;10;20",                     // no file name
             "local:cam.xml;;20",                // empty address
             "local:cam.xml;10;",                // empty length
             "local:cam.xml;0x;20",              // prefix without digits
             "local:cam.xml;1G;20",              // not hexadecimal
             "local:cam.xml;10;20;30",           // trailing field
             "local:cam.xml;-10;20",             // sign
             "local:cam.xml;10000000000000000;1" // 65 bits
         }) {
        EXPECT_FALSE(parse_local_url(url).has_value()) << url;
    }
}

} // namespace
