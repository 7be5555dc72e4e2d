#include "gentl_producer/handle_map.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

Error ni() { return Error(GC_ERR_NOT_IMPLEMENTED); }

struct FakeInterface : IInterface, IPort, IEventSource {
    Error GetInfo(INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return ni(); }
    Error GetNumDevices(uint32_t*) override { return ni(); }
    Error GetDeviceID(uint32_t, char*, size_t*) override { return ni(); }
    Error UpdateDeviceList(bool*, uint64_t) override { return ni(); }
    Error GetDeviceInfo(char const*, DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return ni(); }
    Error OpenDevice(char const*, DEVICE_ACCESS_FLAGS, void**) override { return ni(); }
    Error GetParentTL(void**) override { return ni(); }
    std::string getId() const override { return "if0"; }
    std::shared_ptr<ISystem> parent() const override { return nullptr; }
    void Close() override {}
    Error close_device(IDevice&) override { return ni(); }
    Error Read(uint64_t, void*, size_t*) override { return ni(); }
    Error Write(uint64_t, void const*, size_t*) override { return ni(); }
    Error GetURL(char*, size_t*) override { return ni(); }
    Error GetPortInfo(PORT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return ni(); }
    Error GetNumURLs(uint32_t*) override { return ni(); }
    Error GetURLInfo(uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return ni(); }
    Error ReadStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*) override { return ni(); }
    Error WriteStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*) override { return ni(); }
    Error RegisterEvent(EVENT_TYPE, void**) override { return ni(); }
    Error UnregisterEvent(EVENT_TYPE) override { return ni(); }
};

struct FakeEvent : IEvent {
    Error GetData(void*, size_t*, uint64_t) override { return ni(); }
    Error GetDataInfo(void const*, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return ni(); }
    Error GetInfo(EVENT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return ni(); }
    Error Flush() override { return ni(); }
    Error Kill() override { return ni(); }
    void close() override {}
};

template <class I>
bool found(HandleMap const& map, void* handle)
{
    std::shared_ptr<I> out;
    return map.find_object<I>(handle, out) && out;
}

TEST(HandleMap, TypedLookupMatrix)
{
    HandleMap map;
    auto iface = std::make_shared<FakeInterface>();
    auto event = std::make_shared<FakeEvent>();
    void* hIface = map.add<IInterface>("if0", iface);
    void* hEvent = map.add<IEvent>("Event", event);
    // Registered under another kind: still an interface by the checked conversion.
    void* hAsRemotePort = hIface;

    EXPECT_TRUE(found<IInterface>(map, hIface));
    EXPECT_TRUE(found<IPort>(map, hIface));        // every module is also a port
    EXPECT_TRUE(found<IEventSource>(map, hIface)); // ... and an event source
    EXPECT_FALSE(found<ISystem>(map, hIface));
    EXPECT_FALSE(found<IDevice>(map, hIface));
    EXPECT_FALSE(found<IDataStream>(map, hIface));
    EXPECT_TRUE(found<IEvent>(map, hEvent));
    EXPECT_FALSE(found<IPort>(map, hEvent));
    EXPECT_FALSE(found<IEventSource>(map, hEvent));
    EXPECT_FALSE(found<IInterface>(map, hEvent));
    int not_registered = 0;
    EXPECT_FALSE(found<IInterface>(map, &not_registered));

    map.close_handle(static_cast<IHandleTarget*>(iface.get()));
    EXPECT_FALSE(found<IInterface>(map, hAsRemotePort));
    map.close_handle(static_cast<IHandleTarget*>(iface.get())); // unknown now: ignored
    EXPECT_EQ(map.size(), 1u);
}

// The port and event-source parts point into the module and share its ownership.
TEST(HandleMap, PartsShareTheModulesOwnership)
{
    HandleMap map;
    auto iface = std::make_shared<FakeInterface>();
    void* handle = map.add<IInterface>("if0", iface);
    std::shared_ptr<IPort> port;
    std::shared_ptr<IEventSource> source;
    ASSERT_TRUE(map.find_object(handle, port));
    ASSERT_TRUE(map.find_object(handle, source));
    EXPECT_EQ(port.get(), static_cast<IPort*>(iface.get()));
    EXPECT_EQ(source.get(), static_cast<IEventSource*>(iface.get()));
    std::weak_ptr<FakeInterface> watch = iface;
    iface.reset();
    source.reset();
    EXPECT_FALSE(watch.expired()) << "the port alone keeps the module";
    port.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(found<IPort>(map, handle));
}

TEST(HandleMap, DeadObjectIsNotFoundAndDoesNotShadowANewEntry)
{
    // Two objects, one after the other, in the same storage: the address of a dead module reused.
    alignas(FakeEvent) unsigned char storage[sizeof(FakeEvent)];
    auto destroy_only = [](FakeEvent* p) { p->~FakeEvent(); };
    HandleMap map;
    std::shared_ptr<FakeEvent> first(new (storage) FakeEvent, destroy_only);
    void* handle = map.add<IEvent>("Event", first);
    first.reset(); // entry left behind, object gone
    EXPECT_FALSE(found<IEvent>(map, handle));

    std::shared_ptr<FakeEvent> second(new (storage) FakeEvent, destroy_only);
    EXPECT_EQ(map.add<IEvent>("Event", second), handle);
    EXPECT_EQ(map.size(), 1u); // the dead entry is gone
    std::shared_ptr<IEvent> out;
    ASSERT_TRUE(map.find_object<IEvent>(handle, out));
    EXPECT_EQ(out.get(), second.get());
}

// An object whose destructor removes its own handle, as the modules do.
struct SelfClosingEvent : FakeEvent {
    explicit SelfClosingEvent(HandleMap& map) : map_(map) {}
    ~SelfClosingEvent() override { map_.close_handle(this); }
    HandleMap& map_;
};

// Readers promote the weak reference while the owner lets go: sometimes a reader's promoted
// reference is the last one and runs the destructor, which takes the map's lock exclusively.
// That must not happen while the reader still holds the lock. A watchdog of each round turns a
// hang (a self-deadlock in a look-up) into a failure.
TEST(HandleMap, LastOwnerReleasedByLookupDoesNotDeadlock)
{
    HandleMap map;
    Testing::Watchdog watchdog("handle map look-ups releasing the last owner");

    constexpr int rounds = 2000;
    constexpr int readers = 4;
    for (int round = 0; round < rounds; ++round) {
        auto event = std::make_shared<SelfClosingEvent>(map);
        void* handle = map.add<IEvent>("Event", event);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int r = 0; r < readers; ++r)
            threads.emplace_back([&] {
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < 20; ++i) {
                    std::shared_ptr<IEvent> out;
                    map.find_object<IEvent>(handle, out);
                    std::shared_ptr<IPort> port; // the cross-conversion path promotes too
                    map.find_object<IPort>(handle, port);
                }
            });
        go.store(true);
        event.reset();
        for (auto& t : threads)
            t.join();
        ASSERT_EQ(map.size(), 0u) << "round " << round;
        watchdog.progress();
    }
}

} // namespace
