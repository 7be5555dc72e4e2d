// The built module as a consumer meets it, through its GenTL C functions only: the first
// GCInitLib of a process and of a new load (which prepare the image codecs), unpaced 1920 x 1080
// frames per second beside memcpy of the same bytes, heap allocations per delivered frame in
// steady state, the first access of a port (which builds its node map), and a register read
// through GCReadPort beside the remote port's own Read in process.

#include "virtual_camera/device.h"
#include "virtual_camera/frame_benchmark_support.h"

#include "gentl_consumer/acquisition.h"
#include "gentl_consumer/consumer.h"
#include "gentl_producer/testing/fake_modules.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace GenTL;
namespace bench = VirtualCamera::bench;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t frame_timeout_ms = 5000;

// In a forked child of this process, which has not used the module or the image codecs yet: the
// seconds of the first GCInitLib after loading the module, and of the first after unloading and
// loading it again; none where that failed.
std::optional<std::array<double, 2>> first_inits_in_a_child()
{
    int result[2];
    if (::pipe(result) != 0)
        return std::nullopt;
    pid_t const child = ::fork();
    if (child == 0) {
        std::array<double, 2> seconds{};
        for (double& taken : seconds) {
            void* const handle = ::dlopen(QV9_VIRTCAM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
            auto* const init = handle ? reinterpret_cast<GC_ERROR (*)()>(::dlsym(handle, "GCInitLib")) : nullptr;
            auto* const close = handle ? reinterpret_cast<GC_ERROR (*)()>(::dlsym(handle, "GCCloseLib")) : nullptr;
            if (!init || !close)
                ::_exit(1);
            auto const start = Clock::now();
            GC_ERROR const rc = init();
            taken = std::chrono::duration<double>(Clock::now() - start).count();
            if (rc != GC_ERR_SUCCESS || close() != GC_ERR_SUCCESS)
                ::_exit(1);
            ::dlclose(handle);
        }
        bool const written = ::write(result[1], seconds.data(), sizeof seconds) == sizeof seconds;
        ::_exit(written ? 0 : 1);
    }
    ::close(result[1]);
    std::array<double, 2> seconds{};
    bool const read = child > 0 && ::read(result[0], seconds.data(), sizeof seconds) == sizeof seconds;
    ::close(result[0]);
    int status = 1;
    if (child > 0)
        ::waitpid(child, &status, 0);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return seconds;
}

// The first GCInitLib of a process (index 0), or of a new load of the module (index 1); both
// prepare the image codecs, the first also makes the codecs' own statics. Registered first: the
// other benchmarks load the module into this process.
void BM_FirstInit(benchmark::State& state)
{
    if (::dlopen(QV9_VIRTCAM_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD)) {
        state.SkipWithError("the module is loaded already: run this benchmark first");
        return;
    }
    for (auto _ : state) {
        auto const seconds = first_inits_in_a_child();
        if (!seconds) {
            state.SkipWithError("the module did not load or initialise in a child");
            return;
        }
        state.SetIterationTime((*seconds)[static_cast<std::size_t>(state.range(0))]);
    }
}
BENCHMARK(BM_FirstInit)->ArgName("reload")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The built module, loaded and initialised once for the whole program.
struct Module {
    gentl_consumer::Library library{QV9_VIRTCAM_MODULE_PATH};
    gentl_consumer::LibraryInit init{library};
};

Module& module()
{
    static Module m;
    return m;
}

// The register behind a feature of a document (the feature's pValue, else the feature itself
// when it is a register node): its address and length.
struct Register {
    std::uint64_t address;
    std::size_t length;
};
Register register_of(pugi::xml_document const& xml, std::string_view feature)
{
    auto const by_name = [&](std::string_view name) {
        return xml.child("RegisterDescription").find_child([&](pugi::xml_node node) {
            return name == node.attribute("Name").value();
        });
    };
    auto node = by_name(feature);
    if (auto const value = node.child("pValue"))
        node = by_name(value.child_value());
    return {std::stoull(node.child_value("Address"), nullptr, 0), std::stoull(node.child_value("Length"), nullptr, 0)};
}

// The first device of the first interface, opened exclusively, with its remote node map and stream.
struct Camera {
    Camera()
        : tl(module().library)
    {
        tl.update_interface_list();
        iface = tl.open_interface(tl.interface_ids().at(0));
        iface.update_device_list();
        device_id = iface.device_ids().at(0);
        device = iface.open_device(device_id);
        remote.emplace(gentl_consumer::open_node_map(module().library, device.remote_port()));
        stream = device.open_data_stream(device.data_stream_ids().at(0));
    }

    // No exposure or link limit, the frame rate at the node's maximum.
    void unpace() const
    {
        remote->set_enum("ExposureAuto", "Off");
        remote->set_float("ExposureTime", 1.0);
        remote->set_enum("DeviceLinkThroughputLimitMode", "Off");
        auto const rate = remote->document().child("RegisterDescription").find_child([](pugi::xml_node node) {
            return std::string_view(node.attribute("Name").value()) == "AcquisitionFrameRate";
        });
        remote->set_float("AcquisitionFrameRate", std::stod(rate.child_value("Max")));
    }

    gentl_consumer::TransportLayer tl;
    gentl_consumer::Interface iface;
    std::string device_id;
    gentl_consumer::Device device;
    std::optional<gentl_consumer::NodeMap> remote;
    gentl_consumer::DataStream stream;
};

// Frames per second of an unpaced 1920 x 1080 stream into 8 buffers, and heap allocations per
// delivered frame once the stream runs (warm-up frames excluded).
void unpaced(benchmark::State& state, char const* format, bool transform, std::size_t bytes_per_pixel)
{
    Camera camera;
    camera.unpace();
    camera.remote->set_int("Width", 1920);
    camera.remote->set_int("Height", 1080);
    camera.remote->set_enum("PixelFormat", format);
    camera.remote->set_bool("GeneratorTransformEnable", transform);
    gentl_consumer::Acquisition acquisition(camera.stream, 8);
    camera.remote->execute("AcquisitionStart");
    auto const next = [&] {
        auto const buffer = acquisition.wait(frame_timeout_ms);
        if (buffer)
            acquisition.queue(*buffer);
        return buffer.has_value();
    };
    for (int i = 0; i < 16; ++i) // warm-up: the source's image and the transform context exist
        if (!next())
            state.SkipWithError("no frame during the warm-up");

    uint64_t const allocations_before = bench::heap_allocations();
    uint64_t frames = 0;
    for (auto _ : state) {
        if (!next()) {
            state.SkipWithError("no frame within the time-out");
            break;
        }
        ++frames;
    }
    uint64_t const allocations = bench::heap_allocations() - allocations_before;
    camera.remote->execute("AcquisitionStop");
    state.SetBytesProcessed(static_cast<int64_t>(frames * 1920 * 1080 * bytes_per_pixel));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocations) / static_cast<double>(std::max<uint64_t>(frames, 1));
}

void BM_Unpaced_Mono8_Direct(benchmark::State& state)
{
    unpaced(state, "Mono8", false, 1);
}
BENCHMARK(BM_Unpaced_Mono8_Direct)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Unpaced_BGR8_Transform(benchmark::State& state)
{
    unpaced(state, "BGR8", true, 3);
}
BENCHMARK(BM_Unpaced_BGR8_Transform)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Unpaced_Mono8_Transform(benchmark::State& state)
{
    unpaced(state, "Mono8", true, 1);
}
BENCHMARK(BM_Unpaced_Mono8_Transform)->UseRealTime()->Unit(benchmark::kMillisecond);

// Times one GCReadPort of a register on a port just opened; `allocations` counts the heap
// allocations it made (the node map's build: proof that the module's allocations are counted).
double timed_first_read(PORT_HANDLE port, Register reg, uint64_t& allocations)
{
    std::vector<std::byte> value(reg.length);
    std::size_t size = value.size();
    uint64_t const before = bench::heap_allocations();
    auto const start = Clock::now();
    auto const rc = module().library->GCReadPort(port, reg.address, value.data(), &size);
    auto const elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    allocations += bench::heap_allocations() - before;
    module().library.check(rc, "GCReadPort");
    return elapsed;
}

// The first GCReadPort of Width's register after IFOpenDevice, which builds the remote node map.
void BM_FirstAccess_RemotePort(benchmark::State& state)
{
    std::optional<Camera> camera(std::in_place);
    auto const width = register_of(camera->remote->document(), "Width");
    auto const id = camera->device_id;
    camera->stream.close();
    camera->device.close();
    uint64_t allocations = 0;
    for (auto _ : state) {
        auto device = camera->iface.open_device(id);
        state.SetIterationTime(timed_first_read(device.remote_port(), width, allocations));
    }
    state.counters["module_allocs_per_build"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    if (allocations == 0)
        state.SkipWithError("the module's allocations do not reach the program's operator new");
}
BENCHMARK(BM_FirstAccess_RemotePort)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first GCReadPort of the system port after TLOpen, which builds its node map.
void BM_FirstAccess_SystemPort(benchmark::State& state)
{
    Register tlid{};
    {
        gentl_consumer::TransportLayer tl(module().library);
        tlid = register_of(gentl_consumer::open_node_map(module().library, tl.port()).document(), "TLID");
    }
    uint64_t allocations = 0;
    for (auto _ : state) {
        gentl_consumer::TransportLayer tl(module().library);
        state.SetIterationTime(timed_first_read(tl.port(), tlid, allocations));
    }
    state.counters["module_allocs_per_build"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstAccess_SystemPort)->UseManualTime()->Unit(benchmark::kMillisecond);

// Width's register through GCReadPort of the built module.
void BM_ReadWidth_GCReadPort(benchmark::State& state)
{
    Camera camera;
    auto const address = register_of(camera.remote->document(), "Width").address;
    auto const port = camera.device.remote_port();
    auto const read = module().library->GCReadPort;
    std::uint32_t value = 0;
    for (auto _ : state) {
        std::size_t size = sizeof value;
        benchmark::DoNotOptimize(read(port, address, &value, &size));
        benchmark::DoNotOptimize(value);
    }
    if (value != 1920)
        state.SkipWithError("Width is not 1920");
}
BENCHMARK(BM_ReadWidth_GCReadPort);

// The same register through the remote port's own Read, on a device made in process.
void BM_ReadWidth_InProcess(benchmark::State& state)
{
    using namespace GenTL::Producer;
    if (GCInitLib() != GC_ERR_SUCCESS) {
        state.SkipWithError("GCInitLib failed in process");
        return;
    }
    {
        auto parent = std::make_shared<Testing::StubInterface>(std::make_shared<Testing::FakeSystem>());
        auto record = VirtualCamera::registered_device::create(Testing::make_device("QRXVirtualDevice/3"));
        auto device = std::make_shared<VirtualCamera::Device>(parent, record, DEVICE_ACCESS_EXCLUSIVE);
        auto& port = device->remote_port();
        struct Io : gentl_consumer::RegisterPort {
            IPort& port;
            explicit Io(IPort& p) : port(p) {}
            int32_t read(uint64_t a, void* b, size_t* s) override { return port.Read(a, b, s).code(); }
            int32_t write(uint64_t a, void const* b, size_t* s) override { return port.Write(a, b, s).code(); }
        } io(port);
        char url[256] = "";
        std::size_t url_size = sizeof url;
        pugi::xml_document xml;
        if (port.GetURL(url, &url_size).failed() || !xml.load_string(gentl_consumer::read_local_document(io, url).c_str())) {
            state.SkipWithError("the in-process document cannot be read");
        } else {
            auto const address = register_of(xml, "Width").address;
            std::uint32_t value = 0;
            for (auto _ : state) {
                std::size_t size = sizeof value;
                benchmark::DoNotOptimize(port.Read(address, &value, &size));
                benchmark::DoNotOptimize(value);
            }
            if (value != 1920)
                state.SkipWithError("Width is not 1920");
        }
    }
    GCCloseLib();
}
BENCHMARK(BM_ReadWidth_InProcess);

} // namespace

BENCHMARK_MAIN();
