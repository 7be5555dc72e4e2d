/*
 * Checks which text an Error reports, how it is formatted, and how a value-or-error result carries
 * either side. The cases compare exact strings, so a changed wording or number format in the error
 * code shows up here.
 */
#include "gentl_producer/error.h"
#include "gentl_producer/expected.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace GenTL;

TEST(Error, TextIsOwnTextElseStandardText)
{
    EXPECT_EQ(Error(GC_ERR_BUFFER_TOO_SMALL).text(), "Buffer too small");
    EXPECT_EQ(Error(GC_ERR_INVALID_PARAMETER, "piSize == nullptr").text(), "piSize == nullptr");
    EXPECT_FALSE(Error(GC_ERR_ERROR, "").has_own_text());
    // This code has no entry in the standard texts, so the result is empty, not null-checked or
    // replaced.
    EXPECT_EQ(Error(GC_ERR_CUSTOM_ID).text(), "");

    Error original(GC_ERR_IO, "disk on fire");
    Error copy = original;
    // The copy is taken first, because the move leaves original without its block.
    Error moved = std::move(original);
    EXPECT_EQ(copy.text(), "disk on fire");
    EXPECT_EQ(moved.text(), "disk on fire");
    EXPECT_NE(copy.text().data(), moved.text().data()); // a copy owns its own block
}

TEST(Error, FormatsCodeAndText)
{
    EXPECT_EQ(fmt::format("{}", Error(GC_ERR_BUFFER_TOO_SMALL)), "-1016: 'Buffer too small'");
    EXPECT_EQ(fmt::format("{}", Error(GC_ERR_INVALID_PARAMETER, "piSize == nullptr")), "-1009: 'piSize == nullptr'");
    // With neither an own nor a standard text, the formatter takes its other form.
    EXPECT_EQ(fmt::format("{}", Error(static_cast<GC_ERROR>(-42))), "Unknown Error ID: '-42'");
    EXPECT_EQ(make_error_text(GC_ERR_INVALID_ID, "Failed to find interface '{}' in running list.", "x").text(),
        "Failed to find interface 'x' in running list.");
    // Formatting succeeds but yields zero characters, which the constructor treats as no text.
    EXPECT_FALSE(make_error_text(GC_ERR_ERROR, "{}", "").has_own_text());
}

TEST(Expected, HoldsValueOrError)
{
    auto make = [](bool ok) -> expected<std::unique_ptr<int>> {
        if (ok)
            return std::make_unique<int>(7);
        return make_unexpected_text(GC_ERR_INVALID_INDEX, "index {}", 3);
    };
    auto good = make(true);
    ASSERT_TRUE(good);
    // The first star gives the unique_ptr, the second the int.
    EXPECT_EQ(**good, 7);
    auto bad = make(false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(bad.error().text(), "index 3");
}

} // namespace
