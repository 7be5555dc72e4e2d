// The exported-call frame and the library lifetime, with a test producer in place of the
// virtual camera.
#include "gentl_producer/call_frame.h"
#include "gentl_producer/testing/last_error_reader.h"
#include "gentl_producer/testing/test_factory.h"
#include "gentl_producer/util/object_tracker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

// One factory serves all tests here, so a hook or flag set by one test stays in force until it is
// put back.
Testing::TestFactorySetup& factory = Testing::test_factory();

// The text of the last error, read also while the library is not initialised.
std::string last_error_text()
{
    // With nothing recorded the test is marked as failed and gets an empty string, so the empty
    // optional is never dereferenced.
    auto const error = Testing::recorded_last_error();
    EXPECT_TRUE(error.has_value());
    return error ? error->text : std::string();
}

// Gives each test an initialised library with one open system, and closes the library completely
// afterwards, whatever the test has already closed itself.
class CallFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory.config->before_get_num_interfaces = nullptr;
        factory.missing = false;
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&tl_), GC_ERR_SUCCESS);
    }
    void TearDown() override
    {
        // The hooks capture locals of the test body by reference, and those are gone by now. They
        // are cleared first because closing the library can destroy the system and so run
        // on_system_destroyed.
        factory.config->before_get_num_interfaces = nullptr;
        factory.config->on_system_destroyed = nullptr;
        // Closing repeats until it is refused, so a test that closed the library itself simply
        // ends the loop at the first call.
        while (GCCloseLib() == GC_ERR_SUCCESS) {
        }
    }
    TL_HANDLE tl_ = nullptr;
};

TEST_F(CallFrame, ExceptionsBecomeErrorCodes)
{
    uint32_t n = 0;
    // The hook throws inside the module operation, within the frame's guarded(). Each of the three
    // throws reaches a different catch clause; the int, not being a std::exception, falls through
    // to the last one and leaves only the standard text.
    factory.config->before_get_num_interfaces = [] { throw std::bad_alloc(); };
    EXPECT_EQ(TLGetNumInterfaces(tl_, &n), GC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(last_error_text(), "Out of memory");
    factory.config->before_get_num_interfaces = [] { throw std::runtime_error("boom"); };
    EXPECT_EQ(TLGetNumInterfaces(tl_, &n), GC_ERR_ERROR);
    EXPECT_EQ(last_error_text(), "Unexpected exception: boom");
    factory.config->before_get_num_interfaces = [] { throw 42; };
    EXPECT_EQ(TLGetNumInterfaces(tl_, &n), GC_ERR_ERROR);
    EXPECT_EQ(last_error_text(), "Generic Error");
}

// A call running on a module that another thread closes finishes normally; the next call with
// the old handle is refused.
TEST_F(CallFrame, CallOnClosedModuleFinishesThenHandleIsUnknown)
{
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    factory.config->before_get_num_interfaces = [&] {
        // The wait gives up the mutex while it blocks, which lets the test thread see the flag and
        // later set release.
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    uint32_t n = 99;
    // The async policy is needed: a deferred call would not start before running.get(), and the
    // wait for entered below would never end.
    auto running = std::async(std::launch::async, [&] { return TLGetNumInterfaces(tl_, &n); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return entered; });
    }
    factory.config->before_get_num_interfaces = nullptr; // read by the running call only before it blocked
    // Closing takes the handle out of the map, but the running call holds its own shared_ptr to
    // the system and can finish.
    EXPECT_EQ(TLClose(tl_), GC_ERR_SUCCESS);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_EQ(running.get(), GC_ERR_SUCCESS);
    // n started at 99, so 0 shows that the call wrote its result after the system was closed.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(TLGetNumInterfaces(tl_, &n), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "hTL is invalid");
}

// A call that holds the last reference to its module releases it only after the call's result
// is recorded: the module's destructor already sees the call's last error.
TEST_F(CallFrame, ModuleOutlivesTheRecordingOfTheResult)
{
    std::promise<void> entered, closed;
    // A shared_future can be copied along with the lambda; a plain future would make the lambda
    // move-only, which std::function does not accept.
    factory.config->before_get_num_interfaces = [&, closed_future = closed.get_future().share()] {
        entered.set_value();
        closed_future.wait();
        throw std::runtime_error("late");
    };
    std::optional<std::string> seen_by_destructor;
    // Runs on the thread that drops the last reference, here the one making the call. The last
    // error is kept per thread, so the hook reads what that call recorded.
    factory.config->on_system_destroyed = [&] {
        auto const error = Testing::recorded_last_error();
        seen_by_destructor = error ? error->text : std::string("nothing recorded");
    };
    uint32_t n = 0;
    auto running = std::async(std::launch::async, [&] { return TLGetNumInterfaces(tl_, &n); });
    entered.get_future().wait();
    EXPECT_EQ(TLClose(tl_), GC_ERR_SUCCESS);
    EXPECT_FALSE(seen_by_destructor) << "the running call still holds the system";
    closed.set_value();
    // get() returns only after the call has ended, module release included, so the hook has run
    // before its result is read.
    EXPECT_EQ(running.get(), GC_ERR_ERROR);
    EXPECT_EQ(seen_by_destructor, "Unexpected exception: late");
}

TEST_F(CallFrame, DiagnosticsCountHandlesAndTrackedObjects)
{
    EXPECT_EQ(HandleMapCount(), 1u);     // the open system
    EXPECT_EQ(ObjectTrackerCount(), 1u); // one SystemImpl alive
    ASSERT_EQ(TLClose(tl_), GC_ERR_SUCCESS);
    EXPECT_EQ(HandleMapCount(), 0u);
    EXPECT_EQ(ObjectTrackerCount(), 0u);
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(HandleMapCount(), 0u); // no state block
    EXPECT_EQ(ObjectTrackerCount(), 0u);
}

// Does not use the fixture, whose SetUp needs a working factory.
TEST(LibraryLifetime, MissingFactoryLeavesTheLibraryUninitialised)
{
    factory.missing = true;
    EXPECT_EQ(GCInitLib(), GC_ERR_ERROR);
    EXPECT_EQ(last_error_text(), "Internal Error: g_pSystemFactory == nullptr");
    EXPECT_EQ(GCInitLibShared(), GC_ERR_ERROR);
    // The two failed initialisations must not count as open, so there is nothing to close.
    EXPECT_EQ(GCCloseLib(), GC_ERR_NOT_INITIALIZED);
    factory.missing = false;
    EXPECT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
}

TEST(LastError, LongTextIsCutTo255Characters)
{
    // 300 characters fit the 400-byte array below, so the cut to 255 happens in the record and not
    // for lack of room at the caller. The reported size of 256 includes the terminator.
    std::string const long_text(300, 'e');
    EXPECT_EQ(return_error(Error(GC_ERR_IO, long_text)), GC_ERR_IO);
    GC_ERROR code;
    char text[400];
    size_t size = sizeof text;
    ASSERT_EQ(return_last_error(&code, text, &size).code(), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(std::string(text), long_text.substr(0, 255));
    // This code has no standard text either, so the size is 1, for the terminator alone.
    EXPECT_EQ(return_error(Error(GC_ERR_CUSTOM_ID)), GC_ERR_CUSTOM_ID); // no text at all
    size = sizeof text;
    ASSERT_EQ(return_last_error(&code, text, &size).code(), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 1u);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(return_error(Error()), GC_ERR_SUCCESS); // success records nothing
    size = sizeof text;
    return_last_error(&code, text, &size);
    EXPECT_EQ(code, GC_ERR_CUSTOM_ID);
}

TEST(LastError, EveryCodeHasItsStandardText)
{
    struct Code {
        GC_ERROR code;
        char const* text;
    };
    // The last row is a code outside the named ones and must give an empty text.
    Code const codes[]{{GC_ERR_SUCCESS, "No Error"}, {GC_ERR_ERROR, "Generic Error"},
        {GC_ERR_NOT_INITIALIZED, "GCInitLib was not called"}, {GC_ERR_NOT_IMPLEMENTED, "Function is not implemented"},
        {GC_ERR_RESOURCE_IN_USE, "Resource in use"}, {GC_ERR_ACCESS_DENIED, "Access Denied"},
        {GC_ERR_INVALID_HANDLE, "Invalid Handle"}, {GC_ERR_INVALID_ID, "Invalid ID specified"},
        {GC_ERR_NO_DATA, "No Data"}, {GC_ERR_INVALID_PARAMETER, "Invalid Parameter"}, {GC_ERR_IO, "IO Error"},
        {GC_ERR_TIMEOUT, "Timeout"}, {GC_ERR_ABORT, "Operation Aborted"}, {GC_ERR_INVALID_BUFFER, "Invalid Buffer"},
        {GC_ERR_NOT_AVAILABLE, "Not Available"}, {GC_ERR_INVALID_ADDRESS, "Invalid Address"},
        {GC_ERR_BUFFER_TOO_SMALL, "Buffer too small"}, {GC_ERR_INVALID_INDEX, "Invalid Index"},
        {GC_ERR_PARSING_CHUNK_DATA, "Error parsing chunk data"}, {GC_ERR_INVALID_VALUE, "Invalid Value specified"},
        {GC_ERR_RESOURCE_EXHAUSTED, "Resource Exhausted"}, {GC_ERR_OUT_OF_MEMORY, "Out of memory"},
        {GC_ERR_BUSY, "Busy"}, {GC_ERR_AMBIGUOUS, "Ambiguous"}, {GC_ERR_CUSTOM_ID, ""},
        {static_cast<GC_ERROR>(-1024), ""}};
    for (auto const& [code, standard] : codes) {
        EXPECT_EQ(gc_error_to_view(code), standard) << code;
        // Success is never recorded, so reading it back would return whatever error came before.
        if (code == GC_ERR_SUCCESS)
            continue;
        return_error(Error(code));
        GC_ERROR recorded;
        // 256 bytes hold the longest text a record can have, 255 characters and the terminator.
        char text[256];
        size_t size = sizeof text;
        return_last_error(&recorded, text, &size);
        EXPECT_EQ(recorded, code);
        EXPECT_STREQ(text, standard);
    }
}

} // namespace
