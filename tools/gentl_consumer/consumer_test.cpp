/*
 * Loads two stub producer modules through Library and checks how binding ends: the full one must
 * give a pointer for every listed function, while the partial one and a path that does not exist
 * must throw Error.
 */
#include "gentl_consumer/consumer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace gentl_consumer;

TEST(Library, BindsEveryFunctionByName)
{
    Library lib(QV9_STUB_FULL);
    static_assert(sizeof(Functions) % sizeof(void*) == 0);
    ASSERT_EQ(sizeof(Functions) / sizeof(void*), function_names().size());
    // Copies the struct's bytes into an array of pointers, so that entry i can be reported under
    // function_names()[i]; the two size checks above make sure both have the same number of
    // entries.
    void* pointers[sizeof(Functions) / sizeof(void*)];
    std::memcpy(pointers, &lib.fn(), sizeof(Functions));
    for (std::size_t i = 0; i < function_names().size(); ++i) {
        EXPECT_NE(pointers[i], nullptr) << function_names()[i];
    }
    EXPECT_EQ(lib->DSGetNumFlows(nullptr, nullptr), GenTL::GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(lib->GCInitLib(), GenTL::GC_ERR_NOT_IMPLEMENTED);

    try {
        LibraryInit init(lib);
        ADD_FAILURE() << "a failing GCInitLib went unnoticed";
    } catch (Error const& e) {
        EXPECT_EQ(e.code(), GenTL::GC_ERR_NOT_IMPLEMENTED);
        EXPECT_NE(std::string(e.what()).find("GCInitLib"), std::string::npos);
    }
}

TEST(Library, RefusesModulesItCannotUse)
{
    try {
        Library lib(QV9_STUB_PARTIAL);
        ADD_FAILURE() << "a module lacking functions was accepted";
    } catch (Error const& e) {
        EXPECT_EQ(e.code(), GenTL::GC_ERR_ERROR);
        std::string const what = e.what();
        EXPECT_NE(what.find("DSGetNumBufferParts, DSGetBufferPartInfo"), std::string::npos) << what;
    }
    EXPECT_THROW(Library("/nonexistent/producer.cti"), Error);
}

} // namespace
