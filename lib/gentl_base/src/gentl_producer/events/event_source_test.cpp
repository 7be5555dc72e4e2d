// Event registration through the exported functions: slots, handles, unregistration while a
// thread waits, and the system's module event.
#include "gentl_producer/events/event_source.h"

#include "gentl_producer/call_frame.h"
#include "gentl_producer/events/event.h"
#include "gentl_producer/system_impl.h"
#include "gentl_producer/testing/last_error_reader.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace std::chrono_literals;
using Testing::Watchdog;

// A module offering an error event and a module event.
class TestModule : public IHandleTarget, public EventSourceImpl {
public:
    // Each slot gets *this while the module is still being constructed. That works because base
    // classes are built before members, so the slot list in EventSourceImpl already exists. On
    // destruction the members go first, and each slot closes its open event while the base part is
    // still there.
    event_ptr<ErrorEvent> errors{*this, EVENT_ERROR, [] { return std::make_shared<ErrorEvent>(); }};
    // The type is given twice: the slot keeps one for look-up by type, the event keeps the other
    // and reports it through EventGetInfo. The two have to agree.
    event_ptr<GenApiEvent> module_events{
        *this, EVENT_MODULE, [] { return std::make_shared<GenApiEvent>(EVENT_MODULE); }};
};

// A handle target that is a port but no event source, as a remote device port is.
class PortOnly : public IHandleTarget, public IPort {
public:
    // These stubs leave their output parameters untouched. The test that uses the class only tries
    // to register an event on its handle, so no result of a port call matters.
    Error Read(uint64_t, void*, size_t*) override { return {}; }
    Error Write(uint64_t, void const*, size_t*) override { return {}; }
    Error GetURL(char*, size_t*) override { return {}; }
    Error GetPortInfo(PORT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return {}; }
    Error GetNumURLs(uint32_t*) override { return {}; }
    Error GetURLInfo(uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return {}; }
    Error ReadStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*) override { return {}; }
    Error WriteStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*) override { return {}; }
};

std::string last_error_text()
{
    return Testing::last_error().text;
}

// Calls go in through handle_, while module_ gives the tests direct access to the slots, so a test
// can report into an event and then read it back through the exported functions.
class EventRegistration : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        module_ = std::make_shared<TestModule>();
        handle_ = get_HandleMap().add("module", module_, handle_types::device);
    }
    void TearDown() override
    {
        // The handle goes first, then the fixture's reference, then the library. A test may
        // already have reset module_, as DestroyingTheModuleClosesItsEvents does, and then this
        // call gets a null pointer.
        get_HandleMap().close_handle(module_.get());
        module_.reset();
        GCCloseLib();
    }

    // Returns null when registration fails. The check is an EXPECT because the ASSERT macros need
    // a function returning void, so a caller that depends on the handle has to test it itself.
    void* register_type(EVENT_TYPE type)
    {
        void* event = nullptr;
        EXPECT_EQ(GCRegisterEvent(handle_, type, &event), GC_ERR_SUCCESS);
        return event;
    }

    std::shared_ptr<TestModule> module_;
    void* handle_ = nullptr;
};

TEST_F(EventRegistration, RegistersEachOfferedTypeOnce)
{
    void* event = register_type(EVENT_ERROR);
    ASSERT_NE(event, nullptr);
    EXPECT_NE(register_type(EVENT_MODULE), nullptr);

    void* again = nullptr;
    // The slot already holds an event, so open() makes no second one and the output stays null.
    // The first handle remains usable, as the EventGetInfo call below shows.
    EXPECT_EQ(GCRegisterEvent(handle_, EVENT_ERROR, &again), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(again, nullptr);
    // The module has no slot of this type at all, which is a different answer from a slot that is
    // occupied.
    EXPECT_EQ(GCRegisterEvent(handle_, EVENT_NEW_BUFFER, &again), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(GCRegisterEvent(handle_, EVENT_ERROR, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "phEvent == nullptr");
    EXPECT_EQ(GCRegisterEvent(nullptr, EVENT_ERROR, &again), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "hEventSrc == nullptr");

    INFO_DATATYPE type{};
    // EVENT_ERROR has the value 0, so starting from -1 shows that the call really wrote the type.
    int32_t event_type = -1;
    size_t size = sizeof event_type;
    ASSERT_EQ(EventGetInfo(event, EVENT_EVENT_TYPE, &type, &event_type, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(event_type, EVENT_ERROR);
}

TEST_F(EventRegistration, UnregisteringAnUnregisteredTypeFails)
{
    // The slot exists but is empty, which gives "not initialized". A type without any slot, as two
    // lines below, gives "not implemented".
    EXPECT_EQ(GCUnregisterEvent(handle_, EVENT_MODULE), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(last_error_text(), "Event was not registered previously");
    EXPECT_EQ(GCUnregisterEvent(handle_, EVENT_REMOTE_DEVICE), GC_ERR_NOT_IMPLEMENTED);
}

TEST_F(EventRegistration, RemotePortHandleIsNoEventSource)
{
    auto port = std::make_shared<PortOnly>();
    void* port_handle = get_HandleMap().add("port", port, handle_types::remote_port);
    void* event = nullptr;
    // The handle is known to the map, but its object does not implement IEventSource. The error
    // text is that of an unknown handle, not the one used for a null handle.
    EXPECT_EQ(GCRegisterEvent(port_handle, EVENT_ERROR, &event), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "Unknown hEventSrc");
    // TearDown closes only the handle of module_, so this one is closed by the test.
    get_HandleMap().close_handle(port.get());
}

TEST_F(EventRegistration, RecordsReachOnlyTheOpenEvent)
{
    // Nothing is kept while the type is not registered.
    EXPECT_EQ(module_->errors.current(), nullptr);

    void* event = register_type(EVENT_ERROR);
    // current() returns a shared_ptr copy that lives until the end of this statement, so the event
    // cannot disappear during the report.
    module_->errors.current()->report_error(GC_ERR_IO, "first");
    ASSERT_EQ(GCUnregisterEvent(handle_, EVENT_ERROR), GC_ERR_SUCCESS);
    EXPECT_EQ(module_->errors.current(), nullptr);

    INFO_DATATYPE type{};
    size_t count = 0;
    size_t size = sizeof count;
    // Unregistering removed the handle from the map, so the consumer's old value no longer leads
    // to an event.
    EXPECT_EQ(EventGetInfo(event, EVENT_NUM_IN_QUEUE, &type, &count, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "Unknown hEvent");

    // A fresh event with fresh counts.
    void* renewed = register_type(EVENT_ERROR);
    // The first event had fired once. The slot's creator builds a new object on each registration,
    // so the count starts from 0 again instead of continuing at 1.
    ASSERT_EQ(EventGetInfo(renewed, EVENT_NUM_FIRED, &type, &count, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 0u);
}

TEST_F(EventRegistration, EventGetDataWithNullBufferKeepsTheRecord)
{
    void* event = register_type(EVENT_ERROR);
    module_->errors.current()->report_error(GC_ERR_IO, "kept");
    // The size is exactly one error record: a 4-byte code and a 256-byte text field. The null
    // pointer is therefore the only thing wrong with the first call.
    size_t size = 260;
    EXPECT_EQ(EventGetData(event, nullptr, &size, 0), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "pBuffer == nullptr");
    std::array<char, 260> record{};
    ASSERT_EQ(EventGetData(event, record.data(), &size, 0), GC_ERR_SUCCESS);
    // The text starts after the 4-byte error code.
    EXPECT_STREQ(record.data() + 4, "kept");
}

TEST_F(EventRegistration, UnregisteringReleasesAThreadWaitingForever)
{
    Watchdog watchdog("unregister while waiting");
    void* event = register_type(EVENT_MODULE);
    // The launch policy matters: a deferred task would start only at waiter.get(), and the polling
    // loop before it would never see a waiter.
    auto waiter = std::async(std::launch::async, [event] {
        std::array<std::byte, 648> record{};
        size_t size = record.size();
        GC_ERROR result = EventGetData(event, record.data(), &size, GENTL_INFINITE);
        // The text is fetched on the waiting thread because GenTL keeps the last error per thread.
        return std::pair(result, last_error_text());
    });
    // Unregister only once the waiter is blocked in the event.
    auto const waited_on = module_->module_events.current();
    // The copied reference keeps the event alive after its slot is emptied, so waiting_count() can
    // be polled without depending on the slot.
    ASSERT_NE(waited_on, nullptr);
    // If unregistration came before the waiter had entered the event, EventGetData could find its
    // handle gone and fail with GC_ERR_INVALID_HANDLE instead of GC_ERR_ABORT.
    while (waited_on->waiting_count() == 0)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(GCUnregisterEvent(handle_, EVENT_MODULE), GC_ERR_SUCCESS);
    auto [result, text] = waiter.get();
    EXPECT_EQ(result, GC_ERR_ABORT);
    EXPECT_EQ(text, "Event closed by parent.");
}

TEST_F(EventRegistration, DestroyingTheModuleClosesItsEvents)
{
    void* event = register_type(EVENT_ERROR);
    // Both the map entry and the fixture's reference have to go before the module's destructor can
    // run. That destructor destroys the slots, and each slot takes the handle of its open event
    // out of the map.
    get_HandleMap().close_handle(module_.get());
    module_.reset();
    size_t size = 260;
    std::array<char, 260> record{};
    EXPECT_EQ(EventGetData(event, record.data(), &size, 0), GC_ERR_INVALID_HANDLE);
}

// The transport layer: its module event and its port.

class SystemEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&tl_), GC_ERR_SUCCESS);
        std::shared_ptr<ISystem> system;
        ASSERT_TRUE(get_HandleMap().find_object(tl_, system));
        // notify_interface_list_changed() is called on the concrete class, so the interface
        // pointer found through the handle is cast down. The cast yields null for any other
        // implementation.
        system_ = std::dynamic_pointer_cast<SystemImpl>(system);
        ASSERT_NE(system_, nullptr);
    }
    void TearDown() override
    {
        // Released before GCCloseLib() so that the test does not keep the system alive beyond the
        // library's shutdown.
        system_.reset();
        GCCloseLib();
    }

    void* tl_ = nullptr;
    std::shared_ptr<SystemImpl> system_;
};

TEST_F(SystemEvents, InterfaceListChangeRaisesModuleEvent4001)
{
    system_->notify_interface_list_changed(); // not registered: dropped
    void* event = nullptr;
    ASSERT_EQ(GCRegisterEvent(tl_, EVENT_MODULE, &event), GC_ERR_SUCCESS);
    // The refused call gets the same variable, and the calls below still use event successfully,
    // so a refused type leaves the earlier handle in place.
    EXPECT_EQ(GCRegisterEvent(tl_, EVENT_ERROR, &event), GC_ERR_NOT_IMPLEMENTED);
    system_->notify_interface_list_changed();

    std::array<std::byte, 648> record{};
    size_t size = record.size();
    ASSERT_EQ(EventGetData(event, record.data(), &size, 0), GC_ERR_SUCCESS);
    INFO_DATATYPE type{};
    char id[16];
    size_t id_size = sizeof id;
    // The size set by EventGetData is passed on as the input size, so the record is decoded with
    // the length that was really delivered.
    ASSERT_EQ(EventGetDataInfo(event, record.data(), size, EVENT_DATA_ID, &type, id, &id_size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "4001");
    uint16_t data = 0;
    size_t data_size = sizeof data;
    ASSERT_EQ(EventGetDataInfo(event, record.data(), size, EVENT_DATA_VALUE, &type, &data, &data_size), GC_ERR_SUCCESS);
    // The event's data is a 16-bit number holding the same id that EVENT_DATA_ID gives as
    // hexadecimal text.
    EXPECT_EQ(data_size, 2u);
    EXPECT_EQ(data, 0x4001);
    // Had the report made before registration been kept, a second record would be waiting here.
    // With a timeout of 0 the empty queue answers at once.
    EXPECT_EQ(EventGetData(event, record.data(), &size, 0), GC_ERR_TIMEOUT) << "only the registered report arrived";
}

TEST_F(SystemEvents, TransportLayerHandleServesItsPort)
{
    INFO_DATATYPE type{};
    char text[512];
    size_t size = sizeof text;
    ASSERT_EQ(GCGetPortInfo(tl_, PORT_INFO_MODULE, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "TLSystem");
    // The size is both input and output: each call replaces the capacity with the length it
    // produced, so the full capacity is set again before the next call.
    size = sizeof text;
    ASSERT_EQ(GCGetPortInfo(tl_, PORT_INFO_PORTNAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "TLPort");
    char id[512];
    size = sizeof id;
    ASSERT_EQ(TLGetInfo(tl_, TL_INFO_ID, &type, id, &size), GC_ERR_SUCCESS);
    size = sizeof text;
    ASSERT_EQ(GCGetPortInfo(tl_, PORT_INFO_ID, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, id);

    uint32_t count = 0;
    ASSERT_EQ(GCGetNumPortURLs(tl_, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    size = sizeof text;
    ASSERT_EQ(GCGetPortURLInfo(tl_, 0, URL_INFO_URL, &type, text, &size), GC_ERR_SUCCESS);
    std::string const url = text;
    // rfind with position 0 can match only at the start, so this is a prefix test. What follows
    // the prefix is left open.
    EXPECT_EQ(url.rfind("local:TLPort_", 0), 0u) << url;
    EXPECT_NE(url.find(";F0000000;"), std::string::npos) << url;
}

} // namespace
