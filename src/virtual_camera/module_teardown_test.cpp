// A consumer that ends with modules still open: it loads the built module, opens it to a depth
// (transport layer, interface, device, stream with announced buffers, stream delivering frames)
// and ends in one of several ways, most of them without GCCloseLib. The module must tear down
// quietly: the process exits with 0, and under the sanitizers without a report.
//
// Usage: virtcam_module_teardown_test <depth> <ending>
//   depth:  tl | interface | device | stream | running
//   ending: exit             return from main, the library initialised
//           dlclose          unload the module, the library initialised, then return
//           closelib-exit    GCCloseLib with everything open, then return
//           closelib-dlclose GCCloseLib with everything open, then unload
//           parent-first     TLClose first, then the children's closes (stale handles),
//                            GCCloseLib and unload
//           reinit           GCCloseLib, GCInitLib and a new transport layer, then return
//
// Each case is a CTest test of its own (a fresh process); see CMakeLists.txt.
#include "gentl_consumer/consumer.h"

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace GenTL;
using gentl_consumer::Library;

enum class Depth { tl, interface, device, stream, running };

struct Failure {
    std::string what;
};

void check(Library const& lib, GC_ERROR rc, char const* what)
{
    if (rc != GC_ERR_SUCCESS)
        throw Failure{std::string(what) + " failed with " + std::to_string(rc) + ": " + lib.last_error().second};
}

void expect(bool condition, std::string const& what)
{
    if (!condition)
        throw Failure{what};
}

// A text answer of an ID query (TLGetInterfaceID, IFGetDeviceID, DevGetDataStreamID) at index 0.
template <class Query>
std::string first_id(Library const& lib, Query&& query, char const* what)
{
    std::array<char, 512> text{};
    std::size_t size = text.size();
    check(lib, query(text.data(), &size), what);
    return text.data();
}

// The modules the consumer holds when it ends; members are null above the depth reached.
struct Opened {
    TL_HANDLE tl = nullptr;
    IF_HANDLE itf = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    EVENT_HANDLE new_buffer = nullptr;
};

// The loaded module; a global, so that the leak checker sees it reachable at exit.
Library* g_library = nullptr;

// Memory of the consumer's own announced buffer; it outlives the module.
std::array<std::byte, 4096> g_user_buffer;

Opened open_to(Library const& lib, Depth depth)
{
    Opened opened;
    check(lib, lib->TLOpen(&opened.tl), "TLOpen");
    if (depth == Depth::tl)
        return opened;

    auto const itf_id = first_id(lib, [&](char* t, std::size_t* s) { return lib->TLGetInterfaceID(opened.tl, 0, t, s); },
        "TLGetInterfaceID");
    check(lib, lib->TLOpenInterface(opened.tl, itf_id.c_str(), &opened.itf), "TLOpenInterface");
    if (depth == Depth::interface)
        return opened;

    auto const device_id = first_id(lib, [&](char* t, std::size_t* s) { return lib->IFGetDeviceID(opened.itf, 0, t, s); },
        "IFGetDeviceID");
    check(lib, lib->IFOpenDevice(opened.itf, device_id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &opened.device), "IFOpenDevice");
    if (depth == Depth::device)
        return opened;

    PORT_HANDLE remote_port = nullptr;
    check(lib, lib->DevGetPort(opened.device, &remote_port), "DevGetPort");
    auto const remote = gentl_consumer::open_node_map(lib, remote_port);
    // Small frames paced fast, so that the first one arrives at once.
    remote.set_enum("ExposureAuto", "Off");
    remote.set_float("ExposureTime", 100.0);
    remote.set_enum("DeviceLinkThroughputLimitMode", "Off");
    remote.set_float("AcquisitionFrameRate", 1000.0);
    remote.set_int("Width", 32);
    remote.set_int("Height", 8);
    remote.set_enum("PixelFormat", "Mono8");

    auto const stream_id = first_id(lib,
        [&](char* t, std::size_t* s) { return lib->DevGetDataStreamID(opened.device, 0, t, s); }, "DevGetDataStreamID");
    check(lib, lib->DevOpenDataStream(opened.device, stream_id.c_str(), &opened.stream), "DevOpenDataStream");

    INFO_DATATYPE type{};
    std::size_t payload = 0;
    std::size_t size = sizeof payload;
    check(lib, lib->DSGetInfo(opened.stream, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size), "DSGetInfo");
    expect(payload <= g_user_buffer.size(), "payload larger than the consumer's buffer");
    // Buffers of the producer's memory and one of the consumer's, all queued.
    for (int i = 0; i < 4; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        check(lib, lib->DSAllocAndAnnounceBuffer(opened.stream, payload, nullptr, &buffer), "DSAllocAndAnnounceBuffer");
        check(lib, lib->DSQueueBuffer(opened.stream, buffer), "DSQueueBuffer");
    }
    BUFFER_HANDLE user_buffer = nullptr;
    check(lib, lib->DSAnnounceBuffer(opened.stream, g_user_buffer.data(), g_user_buffer.size(), nullptr, &user_buffer),
        "DSAnnounceBuffer");
    check(lib, lib->DSQueueBuffer(opened.stream, user_buffer), "DSQueueBuffer");
    check(lib, lib->GCRegisterEvent(opened.stream, EVENT_NEW_BUFFER, &opened.new_buffer), "GCRegisterEvent");
    if (depth == Depth::stream)
        return opened;

    check(lib, lib->DSStartAcquisition(opened.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), "DSStartAcquisition");
    remote.execute("AcquisitionStart");
    // Frames flow: one delivered, given back, and the generator keeps filling.
    EVENT_NEW_BUFFER_DATA data{};
    size = sizeof data;
    check(lib, lib->EventGetData(opened.new_buffer, &data, &size, 30000), "EventGetData");
    check(lib, lib->DSQueueBuffer(opened.stream, data.BufferHandle), "DSQueueBuffer");
    return opened;
}

// Unloads the module and checks that it is really gone, so that its teardown did run.
void unload(Library*& lib)
{
    auto const path = lib->path();
    delete lib;
    lib = nullptr;
    void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still != nullptr) {
        dlclose(still);
        throw Failure{"the module stayed loaded after dlclose"};
    }
}

int run(std::string_view depth_name, std::string_view ending)
{
    Depth depth{};
    if (depth_name == "tl")
        depth = Depth::tl;
    else if (depth_name == "interface")
        depth = Depth::interface;
    else if (depth_name == "device")
        depth = Depth::device;
    else if (depth_name == "stream")
        depth = Depth::stream;
    else if (depth_name == "running")
        depth = Depth::running;
    else
        throw Failure{"unknown depth"};

    ::unsetenv("QV9_VIRTCAM_INIT_FILE");
    // Never deleted in the endings that return: the module stays loaded until the process ends,
    // as with a consumer that simply returns.
    auto*& lib = g_library;
    lib = new Library(QV9_VIRTCAM_MODULE_PATH);
    check(*lib, (*lib)->GCInitLib(), "GCInitLib");
    auto const opened = open_to(*lib, depth);

    if (ending == "exit")
        return 0;
    if (ending == "dlclose") {
        unload(lib);
        return 0;
    }
    if (ending == "closelib-exit" || ending == "closelib-dlclose") {
        check(*lib, (*lib)->GCCloseLib(), "GCCloseLib");
        if (ending == "closelib-dlclose")
            unload(lib);
        return 0;
    }
    if (ending == "parent-first") {
        check(*lib, (*lib)->TLClose(opened.tl), "TLClose");
        // The children went with their transport layer: their handles are unknown now.
        auto const stale = [&](GC_ERROR rc, char const* what) {
            expect(rc == GC_ERR_INVALID_HANDLE, std::string(what) + " on a closed parent answered " + std::to_string(rc));
        };
        if (opened.new_buffer)
            stale((*lib)->GCUnregisterEvent(opened.stream, EVENT_NEW_BUFFER), "GCUnregisterEvent");
        if (opened.stream)
            stale((*lib)->DSClose(opened.stream), "DSClose");
        if (opened.device)
            stale((*lib)->DevClose(opened.device), "DevClose");
        if (opened.itf)
            stale((*lib)->IFClose(opened.itf), "IFClose");
        check(*lib, (*lib)->GCCloseLib(), "GCCloseLib");
        unload(lib);
        return 0;
    }
    if (ending == "reinit") {
        check(*lib, (*lib)->GCCloseLib(), "GCCloseLib");
        check(*lib, (*lib)->GCInitLib(), "GCInitLib");
        // The closed library's handles are unknown to the new one.
        INFO_DATATYPE type{};
        std::array<char, 256> text{};
        std::size_t size = text.size();
        GC_ERROR const rc = (*lib)->TLGetInfo(opened.tl, TL_INFO_VENDOR, &type, text.data(), &size);
        expect(rc == GC_ERR_INVALID_HANDLE, "TLGetInfo on a stale handle answered " + std::to_string(rc));
        TL_HANDLE fresh = nullptr;
        check(*lib, (*lib)->TLOpen(&fresh), "TLOpen after a new GCInitLib");
        return 0;
    }
    throw Failure{"unknown ending"};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <tl|interface|device|stream|running> <ending>\n", argv[0]);
        return 2;
    }
    try {
        return run(argv[1], argv[2]);
    } catch (Failure const& failure) {
        std::fprintf(stderr, "%s %s: %s\n", argv[1], argv[2], failure.what.c_str());
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s %s: %s\n", argv[1], argv[2], e.what());
    }
    return 1;
}
