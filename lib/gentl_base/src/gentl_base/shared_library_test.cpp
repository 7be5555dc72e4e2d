/*
 * Runs the library wrapper against a real module and checks its answers as well as whether the
 * dynamic loader still holds the module afterwards. The residency checks count on each test giving
 * back every reference it took, since one left open would keep the module mapped for the tests
 * that follow.
 */
#include "gentl_base/shared_library.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <string>

namespace {

using GenTL::Util::SharedLibrary;

constexpr char const* module_path = QV9_TEST_MODULE_PATH;

// True while the dynamic loader still holds the module (without loading it again).
bool module_resident()
{
    // RTLD_NOLOAD yields a handle only if the module is already mapped, but that handle counts as
    // a further reference. It is closed at once, or the probe itself would keep the module
    // resident.
    void* h = dlopen(module_path, RTLD_LAZY | RTLD_NOLOAD);
    if (h != nullptr) {
        dlclose(h);
    }
    return h != nullptr;
}

TEST(SharedLibrary, LoadsLooksUpAndCloses)
{
    SharedLibrary lib;
    auto const ec = lib.load(module_path);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(ec.value(), 0);

    auto answer = lib.get_fn_as<int (*)()>("test_module_answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(lib.get_fn("no_such_symbol"), nullptr);

    EXPECT_EQ(lib.close(), 0);
    EXPECT_EQ(lib.close(), 0) << "closing an empty loader answers 0";
    EXPECT_EQ(lib.get_fn("test_module_answer"), nullptr);
    EXPECT_FALSE(module_resident());
}

TEST(SharedLibrary, FailedLoadAnswersGenericExecFormatErrorAndUnloadsThePrevious)
{
    SharedLibrary lib;
    ASSERT_FALSE(lib.load(module_path));
    ASSERT_TRUE(module_resident());

    // A missing file, a file that is no shared object and an empty path must all give the same
    // error, whatever the loader's own reason was.
    for (char const* bad : {"/nonexistent/libnothing.so", "/etc/hostname", ""}) {
        auto const ec = lib.load(bad);
        EXPECT_EQ(ec.value(), ENOEXEC) << bad;
        EXPECT_EQ(ec.value(), 8) << bad;
        EXPECT_EQ(&ec.category(), &std::generic_category()) << bad;
        EXPECT_FALSE(lib.is_loaded()) << bad;
    }
    EXPECT_FALSE(module_resident()) << "the first library stays loaded after a failed second load";
    EXPECT_EQ(lib.close(), 0);
}

TEST(SharedLibrary, ThisModulePathInsideASharedObjectNamesThatObject)
{
    SharedLibrary lib;
    ASSERT_FALSE(lib.load(module_path));
    auto module_path_fn = lib.get_fn_as<char const* (*)()>("test_module_path");
    ASSERT_NE(module_path_fn, nullptr);
    EXPECT_EQ(std::string(module_path_fn()), module_path);

    // The same code linked into this test program names the program, not the module.
    EXPECT_NE(SharedLibrary::this_module_path(), module_path);
}

TEST(SharedLibrary, MoveHandsOverOwnership)
{
    SharedLibrary a;
    ASSERT_FALSE(a.load(module_path));
    SharedLibrary b(std::move(a));
    EXPECT_FALSE(a.is_loaded());
    EXPECT_NE(b.get_fn("test_module_answer"), nullptr);

    SharedLibrary c;
    c = std::move(b);
    EXPECT_NE(c.get_fn("test_module_answer"), nullptr);
    // Both moved-from objects hold null, so their close() is a no-op answering 0; only c's call
    // reaches dlclose, and that single release unmaps the module.
    EXPECT_EQ(a.close(), 0);
    EXPECT_EQ(b.close(), 0);
    EXPECT_EQ(c.close(), 0);
    EXPECT_FALSE(module_resident());
}

} // namespace
