// Random calls into the built module through its C interface: one sequence per run, chosen by a
// seed, on 1 to 4 threads that share their handles. The handles are live, closed, of another kind,
// null or made up; info buffers are null, short or right; modules are closed with everything below
// them open, the library is closed and initialised again, and the run ends with GCCloseLib, by
// returning from main without it or by unloading the module without it.
//
// Whatever the calls, the module must not crash or corrupt memory (the sanitizers watch), must
// answer GenTL codes only and record each failure as the thread's last error, and must hand out
// only buffers it was given. With one thread the run also checks what the consumer can know:
// the library's initialisation count, a size query followed by a read, a freshly opened stream
// taking the new-buffer event, and the event handles of a closed stream being gone.
//
// Usage: virtcam_module_fuzz --seed=N [--threads=1..4] [--steps=N] [--end=close|return|unload] [--trace]
// A failed check prints the seed and the step and ends the process with status 3; --trace prints
// every call before it is made. The same seed makes the same calls (with several threads their
// interleaving differs).
#include "gentl_consumer/consumer.h"
#include "gentl_consumer/node_map.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;

struct Options {
    std::uint64_t seed = 1;
    int threads = 0; // 0: from the seed
    int steps = 0;   // per thread; 0: from the number of threads
    int ending = -1; // 0 GCCloseLib, 1 return from main, 2 unload; -1: from the seed
    bool trace = false;
};
Options g_options;

void* g_module = nullptr;
gentl_consumer::Functions g_fn;

// The remote device's AcquisitionStart and AcquisitionStop writes, as the node map makes them.
struct RegisterWrite {
    std::uint64_t address = 0;
    std::vector<std::byte> bytes;
};
RegisterWrite g_acquisition_start;
RegisterWrite g_acquisition_stop;

// splitmix64: small, and the same sequence on every platform.
struct Rng {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(next() % n); }
    bool percent(std::uint32_t p) { return below(100) < p; }
};

// ---- handles as the consumer knows them ------------------------------------------------------

enum Kind { kTL, kIF, kDev, kDS, kPort, kEvent, kBuffer, kKinds };
constexpr char const* kind_names[kKinds] = {"TL", "IF", "Dev", "DS", "Port", "Event", "Buffer"};

struct Entry {
    Kind kind;
    void* handle;
    void* parent;          // the module that opened it (null for a TL)
    bool live = true;      // not closed as far as this thread of calls knows
    EVENT_TYPE event_type{}; // events
    void* user = nullptr;  // buffers: the user pointer given at the announcement
    void* memory = nullptr; // buffers: the consumer's memory, null when the module allocated it
    void* new_buffer_event = nullptr; // streams: the registered new-buffer event (one thread only)
};

// Memory blocks the consumer announced; each block is announced once and freed after its revoke.
// The set is never destroyed: blocks the module may still hold stay reachable at exit.
std::mutex g_memory_mutex;
std::set<void*>& g_memory = *new std::set<void*>;

// Made-up handles: small numbers, all ones, and addresses the module never handed out.
alignas(16) std::array<std::byte, 256> g_fake_object{};
void* fake_handle(Rng& rng, void* near)
{
    switch (rng.below(5)) {
    case 0: return reinterpret_cast<void*>(std::uintptr_t{1});
    case 1: return reinterpret_cast<void*>(~std::uintptr_t{0});
    case 2: return g_fake_object.data() + 16 * rng.below(16);
    case 3: return near ? static_cast<char*>(near) + 8 : reinterpret_cast<void*>(std::uintptr_t{0x1000});
    default: return reinterpret_cast<void*>(rng.next() & ~std::uint64_t{7});
    }
}

class Pool {
public:
    void add(Entry entry)
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    // A buffer with the user pointer `user` is being announced. Its handle is known once the call
    // returns, but another thread may queue it (DSFlushQueue) and take it from the new-buffer event
    // before that.
    void announcing(void* user)
    {
        std::lock_guard lock(mutex_);
        announcing_.insert(user);
    }
    // The announcement of `user` returned: its buffer, if one was announced, is known from now on.
    void announced(void* user, Entry const* buffer)
    {
        std::lock_guard lock(mutex_);
        announcing_.erase(user);
        if (buffer)
            entries_.push_back(*buffer);
    }
    // A handle of `kind`: mostly a live one, else a closed one, one of another kind, null or made up.
    void* pick(Rng& rng, Kind kind, bool prefer_live = false)
    {
        std::lock_guard lock(mutex_);
        std::vector<Entry const*> live, closed, other;
        for (auto const& e : entries_)
            (e.kind == kind ? (e.live ? live : closed) : other).push_back(&e);
        auto const roll = prefer_live && !live.empty() ? 0 : rng.below(100);
        if (roll < 75 && !live.empty())
            return live[rng.below(static_cast<std::uint32_t>(live.size()))]->handle;
        if (roll < 85 && !closed.empty())
            return closed[rng.below(static_cast<std::uint32_t>(closed.size()))]->handle;
        if (roll < 92 && !other.empty())
            return other[rng.below(static_cast<std::uint32_t>(other.size()))]->handle;
        if (roll < 96)
            return nullptr;
        return fake_handle(rng, live.empty() ? nullptr : live.front()->handle);
    }
    // The live entry of `kind` at `handle`, copied (empty kind kKinds when none).
    Entry find(Kind kind, void* handle)
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
            if (it->kind == kind && it->handle == handle && it->live)
                return *it;
        return Entry{kKinds, nullptr, nullptr};
    }
    bool known_user_pointer(void* buffer, void* user)
    {
        std::lock_guard lock(mutex_);
        return announcing_.contains(user) || std::any_of(entries_.begin(), entries_.end(),
            [&](Entry const& e) { return e.kind == kBuffer && e.handle == buffer && e.user == user; });
    }
    // The live child of `kind` whose parent is `parent`, or null.
    void* child(Kind kind, void* parent)
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
            if (it->kind == kind && it->parent == parent && it->live)
                return it->handle;
        return nullptr;
    }
    // Marks the live module of `kind` at `handle` and everything it opened closed; answers the
    // event handles closed with it.
    std::vector<void*> close(Kind kind, void* handle)
    {
        std::lock_guard lock(mutex_);
        std::vector<void*> events;
        for (auto& e : entries_)
            if (e.kind == kind && e.handle == handle && e.live)
                close_locked(e, events);
        return events;
    }
    std::vector<void*> close_all()
    {
        std::lock_guard lock(mutex_);
        std::vector<void*> events;
        for (auto& e : entries_)
            if (e.live)
                close_locked(e, events);
        return events;
    }
    void set_new_buffer_event(void* stream, void* event)
    {
        std::lock_guard lock(mutex_);
        for (auto& e : entries_)
            if (e.kind == kDS && e.handle == stream && e.live)
                e.new_buffer_event = event;
    }
    std::vector<void*> buffers_of(void* stream)
    {
        std::lock_guard lock(mutex_);
        std::vector<void*> buffers;
        for (auto const& e : entries_)
            if (e.kind == kBuffer && e.parent == stream && e.live)
                buffers.push_back(e.handle);
        return buffers;
    }
    // The event of `type` on `source` was unregistered.
    void close_event(void* source, EVENT_TYPE type)
    {
        std::lock_guard lock(mutex_);
        for (auto& e : entries_)
            if (e.kind == kEvent && e.parent == source && e.event_type == type)
                e.live = false;
    }
    void mark_closed(Kind kind, void* handle)
    {
        std::lock_guard lock(mutex_);
        for (auto& e : entries_)
            if (e.kind == kind && e.handle == handle && e.live)
                e.live = false;
    }

private:
    void close_locked(Entry& entry, std::vector<void*>& events)
    {
        entry.live = false;
        if (entry.kind == kEvent)
            events.push_back(entry.handle);
        if (entry.kind == kDS)
            entry.new_buffer_event = nullptr;
        for (auto& e : entries_)
            if (e.live && e.parent == entry.handle && &e != &entry)
                close_locked(e, events);
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::set<void*> announcing_; // user pointers of announcements in progress
};
Pool g_pool;

// Ids seen in answers, and some that name nothing.
class Ids {
public:
    void add(std::string const& id)
    {
        std::lock_guard lock(mutex_);
        if (std::find(ids_.begin(), ids_.end(), id) == ids_.end())
            ids_.push_back(id);
    }
    std::string pick(Rng& rng)
    {
        std::lock_guard lock(mutex_);
        if (!ids_.empty() && rng.percent(85))
            return ids_[rng.below(static_cast<std::uint32_t>(ids_.size()))];
        switch (rng.below(3)) {
        case 0: return "";
        case 1: return "no such id";
        default: return std::string(300, 'x');
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::string> ids_;
};
Ids g_interface_ids, g_device_ids, g_stream_ids;

// The library's initialisation as the one thread of calls knows it.
int g_init_count = 0;
bool g_init_exclusive = false;

// ---- the calling thread ---------------------------------------------------------------------

struct Thread {
    Thread(std::uint64_t seed, int index, bool single) : rng{seed}, index(index), single(single) {}

    Rng rng;
    int index;
    int step = 0;
    bool single; // the only thread: the model of the library is exact
    char const* call = "";
    std::chrono::steady_clock::time_point started;

    [[noreturn]] void fail(char const* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::fprintf(stderr, "module fuzz: seed %llu, thread %d, step %d, %s: %s\n",
            static_cast<unsigned long long>(g_options.seed), index, step, call, text);
        std::fflush(stderr);
        _exit(3);
    }

    void before(char const* name)
    {
        call = name;
        started = std::chrono::steady_clock::now();
        if (g_options.trace) {
            std::fprintf(stderr, "[%d.%d] %s\n", index, step, name);
            std::fflush(stderr);
        }
    }

    // Every answer is a GenTL code, and a failure is the thread's last error.
    GC_ERROR check(GC_ERROR rc)
    {
        bool const known = rc == GC_ERR_SUCCESS || (rc <= GC_ERR_ERROR && rc >= GC_ERR_AMBIGUOUS) || rc == GC_ERR_CUSTOM_ID;
        if (!known)
            fail("answered %d, not a GenTL code", rc);
        if (g_options.trace) {
            auto const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            if (rc != GC_ERR_SUCCESS || ms > 5)
                std::fprintf(stderr, "[%d.%d]   -> %d (%.1f ms)\n", index, step, rc, ms);
        }
        if (rc != GC_ERR_SUCCESS) {
            GC_ERROR code = GC_ERR_SUCCESS;
            char text[256];
            std::size_t size = sizeof text;
            auto const last = g_fn.GCGetLastError(&code, text, &size);
            if (last == GC_ERR_SUCCESS && code != rc)
                fail("answered %d but GCGetLastError gives %d", rc, code);
            if (last == GC_ERR_SUCCESS && (size == 0 || size > sizeof text || text[size - 1] != '\0'))
                fail("GCGetLastError: size %zu for its text", size);
            if (last != GC_ERR_SUCCESS && last != GC_ERR_NOT_INITIALIZED)
                fail("GCGetLastError answered %d", last);
        }
        return rc;
    }

    void expect(bool condition, char const* what, GC_ERROR rc)
    {
        if (!condition)
            fail("%s (answered %d)", what, rc);
    }

    // Closed or unknown handles are all a call on several threads can count on.
    bool gone(GC_ERROR rc) const { return rc == GC_ERR_INVALID_HANDLE || rc == GC_ERR_NOT_INITIALIZED; }
};

#define CALL(t, Name, ...) ((t).before(#Name), (t).check(g_fn.Name(__VA_ARGS__)))

// Heap memory of exactly `size` bytes (at least one allocated), so that a write past it is seen.
struct Block {
    explicit Block(std::size_t size) : size(size), data(new std::byte[std::max<std::size_t>(size, 1)]) {}
    std::size_t size;
    std::unique_ptr<std::byte[]> data;
};

// One info query `query(piType, pBuffer, piSize)` in one of its forms: missing pointers, a size
// query and then a read of that size, and a read one byte short.
template <class Query>
void info(Thread& t, char const* name, Query&& query)
{
    t.before(name);
    INFO_DATATYPE type{};
    std::size_t size = 0;
    switch (t.rng.below(10)) {
    case 0: t.check(query(&type, nullptr, nullptr)); return;
    case 1: {
        Block block(8);
        size = block.size;
        t.check(query(nullptr, block.data.get(), &size));
        return;
    }
    case 2: {
        Block block(t.rng.below(3));
        size = block.size;
        t.check(query(&type, block.data.get(), &size));
        return;
    }
    default: break;
    }
    size = t.rng.percent(80) ? 0 : 1 + t.rng.below(64);
    if (t.check(query(&type, nullptr, &size)) != GC_ERR_SUCCESS)
        return;
    std::size_t const needed = size;
    Block block(needed);
    size = needed;
    auto const rc = t.check(query(&type, block.data.get(), &size));
    if (t.single)
        t.expect(rc == GC_ERR_SUCCESS, "a read of the size the size query answered fails", rc);
    else
        t.expect(rc == GC_ERR_SUCCESS || t.gone(rc), "a read of the size the size query answered fails", rc);
    if (rc == GC_ERR_SUCCESS && type == INFO_DATATYPE_STRING && needed > 0 && block.data[needed - 1] != std::byte{0})
        t.fail("a text answer of %zu bytes does not end with NUL", needed);
    if (needed > 1 && t.rng.percent(30)) {
        Block shorter(needed - 1);
        size = shorter.size;
        auto const short_rc = t.check(query(&type, shorter.data.get(), &size));
        if (t.single && type != INFO_DATATYPE_BOOL8)
            t.expect(short_rc == GC_ERR_BUFFER_TOO_SMALL, "a buffer one byte short is accepted", short_rc);
    }
}

// An id by index (TLGetInterfaceID and kin): a size query, then the read; the id is remembered.
template <class Query>
void id_query(Thread& t, char const* name, Ids& ids, Query&& query)
{
    t.before(name);
    std::size_t size = 0;
    if (t.rng.percent(10)) {
        t.check(query(nullptr, nullptr));
        return;
    }
    if (t.check(query(nullptr, &size)) != GC_ERR_SUCCESS)
        return;
    Block block(size);
    auto const needed = size;
    auto const rc = t.check(query(reinterpret_cast<char*>(block.data.get()), &size));
    if (t.single)
        t.expect(rc == GC_ERR_SUCCESS, "a read of the size the size query answered fails", rc);
    if (rc == GC_ERR_SUCCESS && needed > 0) {
        if (block.data[needed - 1] != std::byte{0})
            t.fail("an id of %zu bytes does not end with NUL", needed);
        ids.add(reinterpret_cast<char const*>(block.data.get()));
    }
}

std::uint32_t pick_index(Thread& t) { return t.rng.percent(85) ? t.rng.below(2) : t.rng.percent(50) ? 7 : 0xFFFFFFFFu; }
std::uint64_t pick_timeout(Thread& t) { return t.rng.below(3); }

// ---- library --------------------------------------------------------------------------------

void gc_init(Thread& t)
{
    bool const shared = t.rng.percent(40);
    auto const rc = shared ? CALL(t, GCInitLibShared) : CALL(t, GCInitLib);
    if (t.single) {
        bool const ok = shared ? !g_init_exclusive : g_init_count == 0;
        t.expect((rc == GC_ERR_SUCCESS) == ok, "initialisation answered against the count", rc);
        if (rc == GC_ERR_SUCCESS) {
            ++g_init_count;
            g_init_exclusive = !shared;
        }
    }
}

void gc_close(Thread& t)
{
    auto const rc = CALL(t, GCCloseLib);
    if (t.single) {
        t.expect((rc == GC_ERR_SUCCESS) == (g_init_count > 0), "GCCloseLib answered against the count", rc);
        if (rc == GC_ERR_SUCCESS && --g_init_count == 0) {
            g_init_exclusive = false;
            g_pool.close_all();
        }
    } else if (rc == GC_ERR_SUCCESS && t.rng.percent(50)) {
        // Perhaps the last initialisation: forget the handles now and then, so that others get opened.
        g_pool.close_all();
    }
}

void gc_info(Thread& t)
{
    auto const cmd = static_cast<TL_INFO_CMD>(t.rng.percent(90) ? t.rng.below(12) : 1000 + t.rng.below(3));
    info(t, "GCGetInfo", [&](INFO_DATATYPE* type, void* buffer, std::size_t* size) { return g_fn.GCGetInfo(cmd, type, buffer, size); });
}

void gc_last_error(Thread& t)
{
    t.before("GCGetLastError");
    GC_ERROR code{};
    std::size_t size = t.rng.below(20);
    Block block(size);
    auto const rc = g_fn.GCGetLastError(t.rng.percent(10) ? nullptr : &code, t.rng.percent(30) ? nullptr : reinterpret_cast<char*>(block.data.get()),
        t.rng.percent(10) ? nullptr : &size);
    if (rc != GC_ERR_SUCCESS && rc != GC_ERR_NOT_INITIALIZED && rc != GC_ERR_INVALID_PARAMETER && rc != GC_ERR_BUFFER_TOO_SMALL)
        t.fail("GCGetLastError answered %d", rc);
}

// ---- transport layer, interfaces, devices ----------------------------------------------------

void tl_open(Thread& t)
{
    TL_HANDLE tl = nullptr;
    auto const rc = CALL(t, TLOpen, t.rng.percent(5) ? nullptr : &tl);
    if (rc == GC_ERR_SUCCESS)
        g_pool.add({kTL, tl, nullptr});
}

void tl_close(Thread& t)
{
    auto* const tl = g_pool.pick(t.rng, kTL);
    if (CALL(t, TLClose, tl) == GC_ERR_SUCCESS)
        g_pool.close(kTL, tl);
}

void tl_calls(Thread& t)
{
    auto* const tl = g_pool.pick(t.rng, kTL);
    switch (t.rng.below(5)) {
    case 0: {
        bool8_t changed = 0;
        CALL(t, TLUpdateInterfaceList, tl, t.rng.percent(30) ? nullptr : &changed, pick_timeout(t));
        break;
    }
    case 1: {
        std::uint32_t n = 0;
        CALL(t, TLGetNumInterfaces, tl, t.rng.percent(10) ? nullptr : &n);
        break;
    }
    case 2: {
        auto const index = pick_index(t);
        id_query(t, "TLGetInterfaceID", g_interface_ids, [&](char* id, std::size_t* size) { return g_fn.TLGetInterfaceID(tl, index, id, size); });
        break;
    }
    case 3: {
        auto const cmd = static_cast<TL_INFO_CMD>(t.rng.below(14));
        info(t, "TLGetInfo", [&](INFO_DATATYPE* type, void* buffer, std::size_t* size) { return g_fn.TLGetInfo(tl, cmd, type, buffer, size); });
        break;
    }
    default: {
        auto const id = g_interface_ids.pick(t.rng);
        auto const cmd = static_cast<INTERFACE_INFO_CMD>(t.rng.below(8));
        info(t, "TLGetInterfaceInfo", [&](INFO_DATATYPE* type, void* buffer, std::size_t* size) { return g_fn.TLGetInterfaceInfo(tl, id.c_str(), cmd, type, buffer, size); });
    }
    }
}

void tl_open_interface(Thread& t, bool prefer_live = false)
{
    auto* const tl = g_pool.pick(t.rng, kTL, prefer_live);
    auto const id = g_interface_ids.pick(t.rng);
    IF_HANDLE itf = nullptr;
    if (CALL(t, TLOpenInterface, tl, id.c_str(), t.rng.percent(5) ? nullptr : &itf) == GC_ERR_SUCCESS)
        g_pool.add({kIF, itf, tl});
}

void if_calls(Thread& t)
{
    auto* const itf = g_pool.pick(t.rng, kIF);
    switch (t.rng.below(6)) {
    case 0: {
        bool8_t changed = 0;
        CALL(t, IFUpdateDeviceList, itf, t.rng.percent(30) ? nullptr : &changed, pick_timeout(t));
        break;
    }
    case 1: {
        std::uint32_t n = 0;
        CALL(t, IFGetNumDevices, itf, t.rng.percent(10) ? nullptr : &n);
        break;
    }
    case 2: {
        auto const index = pick_index(t);
        id_query(t, "IFGetDeviceID", g_device_ids, [&](char* id, std::size_t* size) { return g_fn.IFGetDeviceID(itf, index, id, size); });
        break;
    }
    case 3: {
        auto const cmd = static_cast<INTERFACE_INFO_CMD>(t.rng.below(8));
        info(t, "IFGetInfo", [&](INFO_DATATYPE* type, void* buffer, std::size_t* size) { return g_fn.IFGetInfo(itf, cmd, type, buffer, size); });
        break;
    }
    case 4: {
        auto const id = g_device_ids.pick(t.rng);
        auto const cmd = static_cast<DEVICE_INFO_CMD>(t.rng.below(14));
        info(t, "IFGetDeviceInfo", [&](INFO_DATATYPE* type, void* buffer, std::size_t* size) { return g_fn.IFGetDeviceInfo(itf, id.c_str(), cmd, type, buffer, size); });
        break;
    }
    default: {
        TL_HANDLE parent = nullptr;
        CALL(t, IFGetParentTL, itf, t.rng.percent(10) ? nullptr : &parent);
    }
    }
}

void if_close(Thread& t)
{
    auto* const itf = g_pool.pick(t.rng, kIF);
    if (CALL(t, IFClose, itf) == GC_ERR_SUCCESS)
        g_pool.close(kIF, itf);
}

void if_open_device(Thread& t, bool prefer_live = false)
{
    auto* const itf = g_pool.pick(t.rng, kIF, prefer_live);
    auto const id = g_device_ids.pick(t.rng);
    static constexpr DEVICE_ACCESS_FLAGS flags[] = {DEVICE_ACCESS_EXCLUSIVE, DEVICE_ACCESS_CONTROL, DEVICE_ACCESS_READONLY,
        DEVICE_ACCESS_NONE, DEVICE_ACCESS_UNKNOWN, static_cast<DEVICE_ACCESS_FLAGS>(77)};
    auto const flag = prefer_live ? DEVICE_ACCESS_EXCLUSIVE : flags[t.rng.below(6)];
    DEV_HANDLE dev = nullptr;
    if (CALL(t, IFOpenDevice, itf, id.c_str(), flag, t.rng.percent(5) ? nullptr : &dev) == GC_ERR_SUCCESS)
        g_pool.add({kDev, dev, itf});
}

void dev_get_port(Thread& t, void* dev)
{
    PORT_HANDLE port = nullptr;
    if (CALL(t, DevGetPort, dev, t.rng.percent(5) ? nullptr : &port) == GC_ERR_SUCCESS && !g_pool.child(kPort, dev))
        g_pool.add({kPort, port, dev});
}

void dev_calls(Thread& t)
{
    auto* const dev = g_pool.pick(t.rng, kDev);
    switch (t.rng.below(5)) {
    case 0: dev_get_port(t, dev); break;
    case 1: {
        std::uint32_t n = 0;
        CALL(t, DevGetNumDataStreams, dev, t.rng.percent(10) ? nullptr : &n);
        break;
    }
    case 2: {
        auto const index = pick_index(t);
        id_query(t, "DevGetDataStreamID", g_stream_ids, [&](char* id, std::size_t* size) { return g_fn.DevGetDataStreamID(dev, index, id, size); });
        break;
    }
    case 3: {
        auto const cmd = static_cast<DEVICE_INFO_CMD>(t.rng.below(14));
        info(t, "DevGetInfo", [&](INFO_DATATYPE* type, void* buffer, std::size_t* size) { return g_fn.DevGetInfo(dev, cmd, type, buffer, size); });
        break;
    }
    default: {
        IF_HANDLE parent = nullptr;
        CALL(t, DevGetParentIF, dev, t.rng.percent(10) ? nullptr : &parent);
    }
    }
}

// After a module was closed on the only thread, its event handles are gone.
void expect_events_gone(Thread& t, std::vector<void*> const& events)
{
    if (!t.single)
        return;
    for (auto* const event : events) {
        std::array<std::byte, 16> record{};
        std::size_t size = record.size();
        auto const rc = CALL(t, EventGetData, event, record.data(), &size, 0);
        t.expect(t.gone(rc), "an event of a closed stream still answers", rc);
    }
}

void dev_close(Thread& t)
{
    auto* const dev = g_pool.pick(t.rng, kDev);
    if (CALL(t, DevClose, dev) == GC_ERR_SUCCESS)
        g_pool.close(kDev, dev);
}

void dev_open_stream(Thread& t, bool prefer_live = false)
{
    auto* const dev = g_pool.pick(t.rng, kDev, prefer_live);
    auto const id = g_stream_ids.pick(t.rng);
    DS_HANDLE ds = nullptr;
    if (CALL(t, DevOpenDataStream, dev, id.c_str(), t.rng.percent(5) ? nullptr : &ds) == GC_ERR_SUCCESS)
        g_pool.add({kDS, ds, dev});
}

// ---- data streams and buffers ---------------------------------------------------------------

std::size_t payload_size(Thread& t, void* ds)
{
    std::size_t payload = 0;
    INFO_DATATYPE type{};
    std::size_t size = sizeof payload;
    if (CALL(t, DSGetInfo, ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size) != GC_ERR_SUCCESS)
        return 0;
    return payload;
}

std::atomic<std::uintptr_t> g_user_tag{0x5000};

void ds_announce(Thread& t, void* ds, bool right_size = false)
{
    auto const payload = payload_size(t, ds);
    std::size_t const sizes[] = {payload, payload / 2, 0, 1};
    auto const size = right_size ? payload : sizes[t.rng.below(4)];
    auto* const user = reinterpret_cast<void*>(g_user_tag.fetch_add(16));
    BUFFER_HANDLE buffer = nullptr;
    if (right_size || t.rng.percent(60)) {
        g_pool.announcing(user);
        auto const rc = CALL(t, DSAllocAndAnnounceBuffer, ds, size, user, t.rng.percent(5) ? nullptr : &buffer);
        Entry const known{kBuffer, buffer, ds, true, {}, user, nullptr};
        g_pool.announced(user, rc == GC_ERR_SUCCESS ? &known : nullptr);
        return;
    }
    auto* const memory = new std::byte[std::max<std::size_t>(size, 1)];
    {
        std::lock_guard lock(g_memory_mutex);
        g_memory.insert(memory);
    }
    g_pool.announcing(user);
    auto const announced = CALL(t, DSAnnounceBuffer, ds, t.rng.percent(5) ? nullptr : memory, size, user, t.rng.percent(5) ? nullptr : &buffer);
    Entry const known{kBuffer, buffer, ds, true, {}, user, memory};
    g_pool.announced(user, announced == GC_ERR_SUCCESS ? &known : nullptr);
    if (announced != GC_ERR_SUCCESS)
        return;
    if (t.single && t.rng.percent(20)) {
        BUFFER_HANDLE twice = nullptr;
        auto const rc = CALL(t, DSAnnounceBuffer, ds, memory, size, user, &twice);
        t.expect(rc == GC_ERR_RESOURCE_IN_USE, "the same memory was announced twice", rc);
    }
}

GC_ERROR revoke(Thread& t, void* ds, void* buffer)
{
    auto const entry = g_pool.find(kBuffer, buffer);
    void* memory = nullptr;
    void* user = nullptr;
    auto const rc = CALL(t, DSRevokeBuffer, ds, buffer, t.rng.percent(20) ? nullptr : &memory, t.rng.percent(20) ? nullptr : &user);
    if (rc != GC_ERR_SUCCESS)
        return rc;
    g_pool.mark_closed(kBuffer, buffer);
    if (t.single && entry.kind == kBuffer && entry.parent == ds) {
        if (user && user != entry.user)
            t.fail("revoke handed back user pointer %p, announced with %p", user, entry.user);
        if (memory && memory != entry.memory)
            t.fail("revoke handed back memory %p, announced with %p", memory, entry.memory);
    }
    // The memory is the consumer's again: freeing it shows any later use by the module.
    if (memory) {
        std::lock_guard lock(g_memory_mutex);
        if (g_memory.erase(memory))
            delete[] static_cast<std::byte*>(memory);
    }
    return rc;
}

void ds_revoke(Thread& t) { revoke(t, g_pool.pick(t.rng, kDS), g_pool.pick(t.rng, kBuffer)); }

// A consumer's teardown: every buffer of a stream revoked, each retried while the stream still
// holds it (busy), as another thread may be taking it from the new-buffer event.
void revoke_all(Thread& t)
{
    auto* const ds = g_pool.pick(t.rng, kDS, true);
    for (auto* const buffer : g_pool.buffers_of(ds))
        for (int attempt = 0; attempt < 40 && revoke(t, ds, buffer) == GC_ERR_BUSY; ++attempt) {
        }
}

void ds_queue(Thread& t, void* ds, void* buffer) { CALL(t, DSQueueBuffer, ds, buffer); }

void ds_calls(Thread& t)
{
    auto* const ds = g_pool.pick(t.rng, kDS);
    switch (t.rng.below(10)) {
    case 0: ds_announce(t, ds); break;
    case 1: ds_queue(t, ds, g_pool.pick(t.rng, kBuffer)); break;
    case 2: CALL(t, DSFlushQueue, ds, static_cast<ACQ_QUEUE_TYPE>(t.rng.below(6))); break;
    case 3: CALL(t, DSStartAcquisition, ds, ACQ_START_FLAGS_DEFAULT, t.rng.percent(50) ? GENTL_INFINITE : t.rng.below(4)); break;
    case 4: CALL(t, DSStopAcquisition, ds, t.rng.percent(50) ? ACQ_STOP_FLAGS_KILL : ACQ_STOP_FLAGS_DEFAULT); break;
    case 5: {
        auto const cmd = static_cast<STREAM_INFO_CMD>(t.rng.percent(85) ? t.rng.below(15) : 1000 + t.rng.below(3));
        info(t, "DSGetInfo", [&](INFO_DATATYPE* type, void* buffer, std::size_t* size) { return g_fn.DSGetInfo(ds, cmd, type, buffer, size); });
        break;
    }
    case 6: {
        auto* const buffer = g_pool.pick(t.rng, kBuffer);
        auto const cmd = static_cast<BUFFER_INFO_CMD>(t.rng.below(40));
        info(t, "DSGetBufferInfo", [&](INFO_DATATYPE* type, void* out, std::size_t* size) { return g_fn.DSGetBufferInfo(ds, buffer, cmd, type, out, size); });
        break;
    }
    case 7: {
        BUFFER_HANDLE buffer = nullptr;
        CALL(t, DSGetBufferID, ds, pick_index(t), t.rng.percent(10) ? nullptr : &buffer);
        break;
    }
    case 8: {
        auto* const buffer = g_pool.pick(t.rng, kBuffer);
        std::array<SINGLE_CHUNK_DATA, 4> chunks{};
        std::size_t n = t.rng.below(5);
        CALL(t, DSGetBufferChunkData, ds, buffer, t.rng.percent(20) ? nullptr : chunks.data(), t.rng.percent(10) ? nullptr : &n);
        break;
    }
    default: {
        DEV_HANDLE parent = nullptr;
        CALL(t, DSGetParentDev, ds, t.rng.percent(10) ? nullptr : &parent);
    }
    }
}

void ds_close(Thread& t)
{
    auto* const ds = g_pool.pick(t.rng, kDS);
    if (CALL(t, DSClose, ds) == GC_ERR_SUCCESS)
        expect_events_gone(t, g_pool.close(kDS, ds));
}

// ---- events ---------------------------------------------------------------------------------

void* pick_module(Thread& t)
{
    static constexpr Kind kinds[] = {kTL, kIF, kDev, kDS, kDS, kDS, kPort};
    return g_pool.pick(t.rng, kinds[t.rng.below(7)]);
}

void register_event(Thread& t, void* source, EVENT_TYPE type)
{
    // What the only thread knows: a stream opened and not yet registered takes the new-buffer event.
    auto const stream = g_pool.find(kDS, source);
    bool const must_register = t.single && g_init_count > 0 && type == EVENT_NEW_BUFFER && stream.kind == kDS && !stream.new_buffer_event;
    EVENT_HANDLE event = nullptr;
    auto const rc = CALL(t, GCRegisterEvent, source, type, t.rng.percent(5) && !must_register ? nullptr : &event);
    if (must_register)
        t.expect(rc == GC_ERR_SUCCESS, "an open stream without a new-buffer event refuses to register one", rc);
    if (rc != GC_ERR_SUCCESS)
        return;
    g_pool.add({kEvent, event, source, true, type});
    if (type == EVENT_NEW_BUFFER)
        g_pool.set_new_buffer_event(source, event);
}

void event_get_data(Thread& t, void* event)
{
    auto const entry = g_pool.find(kEvent, event);
    std::size_t const sizes[] = {0, 8, sizeof(EVENT_NEW_BUFFER_DATA), 260, 648};
    auto const capacity = sizes[t.rng.below(5)];
    Block block(capacity);
    std::size_t size = capacity;
    auto const rc = CALL(t, EventGetData, event, capacity == 0 ? nullptr : block.data.get(), &size, pick_timeout(t));
    if (rc != GC_ERR_SUCCESS || entry.kind != kEvent || entry.event_type != EVENT_NEW_BUFFER || capacity < sizeof(EVENT_NEW_BUFFER_DATA))
        return;
    EVENT_NEW_BUFFER_DATA data{};
    std::memcpy(&data, block.data.get(), sizeof data);
    if (!g_pool.known_user_pointer(data.BufferHandle, data.pUserPointer))
        t.fail("handed out buffer %p with user pointer %p, not one announced", data.BufferHandle, data.pUserPointer);
    if (t.single && g_pool.find(kBuffer, data.BufferHandle).parent != entry.parent)
        t.fail("handed out buffer %p, not announced on this stream", data.BufferHandle);
    if (t.rng.percent(70))
        ds_queue(t, entry.parent, data.BufferHandle);
}

void event_calls(Thread& t)
{
    auto* const event = g_pool.pick(t.rng, kEvent);
    switch (t.rng.below(8)) {
    case 0: {
        static constexpr EVENT_TYPE types[] = {EVENT_NEW_BUFFER, EVENT_NEW_BUFFER, EVENT_ERROR, EVENT_MODULE, EVENT_REMOTE_DEVICE, static_cast<EVENT_TYPE>(3)};
        register_event(t, pick_module(t), types[t.rng.below(6)]);
        break;
    }
    case 1: {
        auto* const source = pick_module(t);
        auto const type = t.rng.percent(60) ? EVENT_NEW_BUFFER : static_cast<EVENT_TYPE>(t.rng.below(6));
        if (CALL(t, GCUnregisterEvent, source, type) == GC_ERR_SUCCESS) {
            g_pool.close_event(source, type);
            if (type == EVENT_NEW_BUFFER)
                g_pool.set_new_buffer_event(source, nullptr);
        }
        break;
    }
    case 2:
    case 3:
    case 4: event_get_data(t, event); break;
    case 5: CALL(t, EventKill, event); break;
    case 6: CALL(t, EventFlush, event); break;
    default: {
        auto const cmd = static_cast<EVENT_INFO_CMD>(t.rng.below(4));
        info(t, "EventGetInfo", [&](INFO_DATATYPE* type, void* buffer, std::size_t* size) { return g_fn.EventGetInfo(event, cmd, type, buffer, size); });
    }
    }
}

// ---- ports ----------------------------------------------------------------------------------

void write_register(Thread& t, void* port, RegisterWrite const& w)
{
    auto const bytes = w.bytes;
    std::size_t size = bytes.size();
    if (t.rng.percent(10))
        size = t.rng.below(static_cast<std::uint32_t>(size));
    CALL(t, GCWritePort, port, w.address, bytes.data(), &size);
}

void port_calls(Thread& t)
{
    auto* const port = t.rng.percent(70) ? g_pool.pick(t.rng, kPort) : pick_module(t);
    switch (t.rng.below(6)) {
    case 0: write_register(t, port, g_acquisition_start); break;
    case 1: write_register(t, port, g_acquisition_stop); break;
    case 2: {
        static constexpr std::uint64_t bases[] = {0xA120000, 0xB120000, 0xC120000, 0xD120000, 0xE120000, 0xF0000000, 0, 0xFFFFFFFFFFFFFFF0ULL};
        auto const address = bases[t.rng.below(8)] + 4 * t.rng.below(64);
        std::size_t size = std::size_t{1} << t.rng.below(5);
        Block block(size);
        CALL(t, GCReadPort, port, address, t.rng.percent(5) ? nullptr : block.data.get(), t.rng.percent(5) ? nullptr : &size);
        break;
    }
    case 3: {
        auto const cmd = static_cast<PORT_INFO_CMD>(t.rng.below(12));
        info(t, "GCGetPortInfo", [&](INFO_DATATYPE* type, void* buffer, std::size_t* size) { return g_fn.GCGetPortInfo(port, cmd, type, buffer, size); });
        break;
    }
    case 4: {
        auto const index = t.rng.below(2);
        auto const cmd = static_cast<URL_INFO_CMD>(t.rng.below(10));
        info(t, "GCGetPortURLInfo", [&](INFO_DATATYPE* type, void* buffer, std::size_t* size) { return g_fn.GCGetPortURLInfo(port, index, cmd, type, buffer, size); });
        break;
    }
    default: {
        std::uint32_t n = 0;
        CALL(t, GCGetNumPortURLs, port, t.rng.percent(10) ? nullptr : &n);
    }
    }
}

// ---- what a consumer does in one go -----------------------------------------------------------

// Down from the library to a stream and the remote port, each step on the newest live handle.
void open_chain(Thread& t)
{
    if (t.single ? g_init_count == 0 : t.rng.percent(30))
        gc_init(t);
    if (!g_pool.child(kTL, nullptr) || t.rng.percent(20))
        tl_open(t);
    auto* const tl = g_pool.pick(t.rng, kTL, true);
    id_query(t, "TLGetInterfaceID", g_interface_ids, [&](char* id, std::size_t* size) { return g_fn.TLGetInterfaceID(tl, 0, id, size); });
    tl_open_interface(t, true);
    auto* const itf = g_pool.pick(t.rng, kIF, true);
    bool8_t changed = 0;
    CALL(t, IFUpdateDeviceList, itf, &changed, 0);
    id_query(t, "IFGetDeviceID", g_device_ids, [&](char* id, std::size_t* size) { return g_fn.IFGetDeviceID(itf, 0, id, size); });
    if_open_device(t, true);
    auto* const dev = g_pool.pick(t.rng, kDev, true);
    dev_get_port(t, dev);
    id_query(t, "DevGetDataStreamID", g_stream_ids, [&](char* id, std::size_t* size) { return g_fn.DevGetDataStreamID(dev, 0, id, size); });
    dev_open_stream(t, true);
}

// Buffers announced and queued, the new-buffer event registered, the stream armed and started.
void grab(Thread& t)
{
    auto* const ds = g_pool.pick(t.rng, kDS, true);
    auto const count = 1 + t.rng.below(6);
    for (std::uint32_t i = 0; i < count; ++i)
        ds_announce(t, ds, true);
    CALL(t, DSFlushQueue, ds, ACQ_QUEUE_ALL_TO_INPUT);
    if (t.rng.percent(80))
        register_event(t, ds, EVENT_NEW_BUFFER);
    CALL(t, DSStartAcquisition, ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    auto const stream = g_pool.find(kDS, ds);
    if (auto* const port = stream.kind == kDS ? g_pool.child(kPort, stream.parent) : nullptr)
        write_register(t, port, g_acquisition_start);
}

// Delivered buffers taken from the new-buffer event and queued again, as a grab loop does.
void take_frames(Thread& t)
{
    auto* const ds = g_pool.pick(t.rng, kDS, true);
    auto const stream = g_pool.find(kDS, ds);
    if (stream.kind != kDS || !stream.new_buffer_event)
        return;
    if (t.rng.percent(40))
        CALL(t, DSFlushQueue, ds, ACQ_QUEUE_INPUT_TO_OUTPUT);
    for (int i = 0; i < 8; ++i)
        event_get_data(t, stream.new_buffer_event);
}

// A stream closed while it may be grabbing, opened again on its device and grabbing again.
void reopen_stream(Thread& t)
{
    auto* const ds = g_pool.pick(t.rng, kDS, true);
    auto const stream = g_pool.find(kDS, ds);
    if (stream.kind != kDS)
        return;
    if (CALL(t, DSClose, ds) != GC_ERR_SUCCESS)
        return;
    expect_events_gone(t, g_pool.close(kDS, ds));
    auto const id = g_stream_ids.pick(t.rng);
    DS_HANDLE reopened = nullptr;
    if (CALL(t, DevOpenDataStream, stream.parent, id.c_str(), &reopened) != GC_ERR_SUCCESS)
        return;
    g_pool.add({kDS, reopened, stream.parent});
    grab(t);
}

// The remote device stopped and started again and again, as a consumer that changes settings
// between short acquisitions.
void restart(Thread& t)
{
    auto const stream = g_pool.find(kDS, g_pool.pick(t.rng, kDS, true));
    auto* const port = stream.kind == kDS ? g_pool.child(kPort, stream.parent) : nullptr;
    for (int i = 0; port && i < 8; ++i) {
        write_register(t, port, g_acquisition_stop);
        write_register(t, port, g_acquisition_start);
    }
}

struct Action {
    void (*run)(Thread&);
    int weight;
};
constexpr Action actions[] = {
    {gc_init, 3},
    {gc_close, 2},
    {gc_info, 2},
    {gc_last_error, 2},
    {tl_open, 2},
    {tl_close, 1},
    {tl_calls, 5},
    {[](Thread& t) { tl_open_interface(t); }, 3},
    {if_calls, 5},
    {if_close, 1},
    {[](Thread& t) { if_open_device(t); }, 3},
    {dev_calls, 5},
    {dev_close, 1},
    {[](Thread& t) { dev_open_stream(t); }, 3},
    {ds_calls, 20},
    {ds_revoke, 4},
    {ds_close, 2},
    {event_calls, 14},
    {port_calls, 8},
    {open_chain, 4},
    {grab, 4},
    {take_frames, 6},
    {revoke_all, 2},
    {restart, 3},
    {reopen_stream, 3},
};

// Each sequence calls only a part of the actions, chosen by its seed (swarm testing): a sequence
// without closes or re-initialisations, say, reaches deeper states than one with all of them.
constexpr auto action_count = sizeof actions / sizeof actions[0];
std::array<bool, action_count> g_enabled{};

void choose_actions(Rng& rng)
{
    for (std::size_t i = 0; i < action_count; ++i)
        g_enabled[i] = rng.percent(60) || actions[i].run == open_chain || actions[i].run == grab;
}

void run_thread(Thread& t, int steps)
{
    int total = 0;
    for (std::size_t i = 0; i < action_count; ++i)
        total += g_enabled[i] ? actions[i].weight : 0;
    // The one thread starts down at a stream, so that most steps find modules to work on.
    if (t.single || t.index == 0)
        open_chain(t);
    for (t.step = 1; t.step <= steps; ++t.step) {
        auto roll = static_cast<int>(t.rng.below(static_cast<std::uint32_t>(total)));
        for (std::size_t i = 0; i < action_count; ++i) {
            if (g_enabled[i] && (roll -= actions[i].weight) < 0) {
                actions[i].run(t);
                break;
            }
        }
    }
}

// ---- set-up -----------------------------------------------------------------------------------

void bind_module()
{
    g_module = dlopen(QV9_VIRTCAM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!g_module) {
        std::fprintf(stderr, "module fuzz: cannot load %s: %s\n", QV9_VIRTCAM_MODULE_PATH, dlerror());
        std::exit(2);
    }
#define GENTL_FUNCTION(Name, Params)                                                       \
    g_fn.Name = reinterpret_cast<GenTL::P##Name>(dlsym(g_module, #Name));                  \
    if (!g_fn.Name) {                                                                      \
        std::fprintf(stderr, "module fuzz: the module lacks %s\n", #Name);                 \
        std::exit(2);                                                                      \
    }
#include "gentl_producer/gentl_functions.def"
}

// Reads through the port; records the writes instead of making them.
class RecordingPort : public gentl_consumer::RegisterPort {
public:
    explicit RecordingPort(PORT_HANDLE port) : port_(port) {}
    std::int32_t read(std::uint64_t address, void* buffer, std::size_t* size) override { return g_fn.GCReadPort(port_, address, buffer, size); }
    std::int32_t write(std::uint64_t address, void const* buffer, std::size_t* size) override
    {
        last.address = address;
        last.bytes.assign(static_cast<std::byte const*>(buffer), static_cast<std::byte const*>(buffer) + *size);
        return GC_ERR_SUCCESS;
    }
    RegisterWrite last;

private:
    PORT_HANDLE port_;
};

std::string id_at(GC_ERROR (*query)(void*, std::uint32_t, char*, std::size_t*), void* module)
{
    std::size_t size = 0;
    if (query(module, 0, nullptr, &size) != GC_ERR_SUCCESS)
        return {};
    std::string id(size, '\0');
    if (query(module, 0, id.data(), &size) != GC_ERR_SUCCESS)
        return {};
    id.resize(std::strlen(id.c_str()));
    return id;
}

// The registers behind AcquisitionStart and AcquisitionStop of the first device, from its node map;
// the library is closed again afterwards.
void find_acquisition_registers()
{
    auto fail = [](char const* what) {
        std::fprintf(stderr, "module fuzz: set-up failed: %s\n", what);
        std::exit(2);
    };
    TL_HANDLE tl = nullptr;
    IF_HANDLE itf = nullptr;
    DEV_HANDLE dev = nullptr;
    PORT_HANDLE port = nullptr;
    bool8_t changed = 0;
    if (g_fn.GCInitLib() != GC_ERR_SUCCESS || g_fn.TLOpen(&tl) != GC_ERR_SUCCESS)
        fail("GCInitLib, TLOpen");
    auto const itf_id = id_at(g_fn.TLGetInterfaceID, tl);
    if (g_fn.TLOpenInterface(tl, itf_id.c_str(), &itf) != GC_ERR_SUCCESS || g_fn.IFUpdateDeviceList(itf, &changed, 0) != GC_ERR_SUCCESS)
        fail("TLOpenInterface");
    auto const dev_id = id_at(g_fn.IFGetDeviceID, itf);
    if (g_fn.IFOpenDevice(itf, dev_id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &dev) != GC_ERR_SUCCESS || g_fn.DevGetPort(dev, &port) != GC_ERR_SUCCESS)
        fail("IFOpenDevice");
    INFO_DATATYPE type{};
    std::size_t size = 0;
    if (g_fn.GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, nullptr, &size) != GC_ERR_SUCCESS)
        fail("GCGetPortURLInfo");
    std::string url(size, '\0');
    if (g_fn.GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, url.data(), &size) != GC_ERR_SUCCESS)
        fail("GCGetPortURLInfo");
    url.resize(std::strlen(url.c_str()));
    auto io = std::make_shared<RecordingPort>(port);
    try {
        gentl_consumer::NodeMap const map(gentl_consumer::read_local_document(*io, url), io);
        map.execute("AcquisitionStart");
        g_acquisition_start = io->last;
        map.execute("AcquisitionStop");
        g_acquisition_stop = io->last;
    } catch (std::exception const& e) {
        fail(e.what());
    }
    if (g_fn.GCCloseLib() != GC_ERR_SUCCESS)
        fail("GCCloseLib");
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        auto value = [&](char const* name) -> char const* {
            auto const n = std::strlen(name);
            return arg.compare(0, n, name) == 0 ? arg.c_str() + n : nullptr;
        };
        if (auto* v = value("--seed="))
            o.seed = std::strtoull(v, nullptr, 0);
        else if (auto* v = value("--threads="))
            o.threads = std::clamp(std::atoi(v), 1, 4);
        else if (auto* v = value("--steps="))
            o.steps = std::max(1, std::atoi(v));
        else if (auto* v = value("--end="))
            o.ending = std::string(v) == "close" ? 0 : std::string(v) == "return" ? 1 : 2;
        else if (arg == "--trace")
            o.trace = true;
        else {
            std::fprintf(stderr, "usage: %s --seed=N [--threads=1..4] [--steps=N] [--end=close|return|unload] [--trace]\n", argv[0]);
            std::exit(2);
        }
    }
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    g_options = parse(argc, argv);
    Rng rng{g_options.seed};
    auto const threads = g_options.threads ? g_options.threads : static_cast<int>(1 + rng.below(4));
    auto const steps = g_options.steps ? g_options.steps : 240 / threads;
    auto const roll = rng.below(10);
    auto const ending = g_options.ending >= 0 ? g_options.ending : roll < 5 ? 0 : roll < 8 ? 1 : 2;
    choose_actions(rng);
    ::unsetenv("QV9_VIRTCAM_INIT_FILE");
    bind_module();
    find_acquisition_registers();

    if (threads == 1) {
        Thread t(rng.next(), 0, true);
        run_thread(t, steps);
    } else {
        std::vector<std::thread> workers;
        std::vector<std::uint64_t> seeds;
        for (int i = 0; i < threads; ++i)
            seeds.push_back(rng.next());
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([i, steps, seed = seeds[i]] {
                Thread t(seed, i, false);
                run_thread(t, steps);
            });
        for (auto& w : workers)
            w.join();
    }

    // The end: GCCloseLib for every initialisation still held (half of the runs), or none before
    // leaving main, or none before unloading the module.
    if (g_options.trace)
        std::fprintf(stderr, "ending %s\n", ending == 0 ? "with GCCloseLib" : ending == 1 ? "without GCCloseLib" : "unloading without GCCloseLib");
    if (ending == 0)
        while (g_fn.GCCloseLib() == GC_ERR_SUCCESS) {
        }
    if (ending == 2)
        dlclose(g_module);
    return 0;
}
