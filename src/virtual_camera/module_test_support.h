#pragma once

// Helpers of the tests that use the built module as a consumer does: a scenario in a fresh
// process, the first device opened, the configuration exports bound by name, event records and
// device info texts.

#include "virtual_camera/module_frames_support.h"

#include "gentl_consumer/consumer.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace virtcam_module_test {

// Runs `body` in a fresh run of this program for this test alone: the module is loaded there for
// the first time (a fresh configuration list, device-id counter and environment). The body's
// test failures fail the test here, their texts shown.
inline void in_own_process(std::function<void()> const& body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            auto const& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
            for (int i = 0; i < result.total_part_count(); ++i)
                if (result.GetTestPartResult(i).failed())
                    std::fprintf(stderr, "%s:%d: %s\n", result.GetTestPartResult(i).file_name(),
                        result.GetTestPartResult(i).line_number(), result.GetTestPartResult(i).message());
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The module initialised with one transport layer open.
struct Loaded {
    gentl_consumer::Library lib{QV9_VIRTCAM_MODULE_PATH};
    gentl_consumer::LibraryInit init{lib};
    gentl_consumer::TransportLayer tl{lib};
};

// The first device of the first interface of a new transport layer, opened, with its remote node
// map: a test fixture's base, its members named as the fixture's own.
struct FirstDevice {
    gentl_consumer::Library lib_{QV9_VIRTCAM_MODULE_PATH};
    gentl_consumer::LibraryInit init_{lib_};
    gentl_consumer::TransportLayer tl_{lib_};
    gentl_consumer::Interface itf_ = tl_.open_interface(tl_.interface_ids().at(0));
    gentl_consumer::Device device_ = itf_.open_device(itf_.device_ids().at(0));
    gentl_consumer::NodeMap remote_ = gentl_consumer::open_node_map(lib_, device_.remote_port());
};

// The module's configuration exports, bound by name.
struct Exports {
    using AddDevices = void (*)(int, char const*);
    using AddDevice = void (*)(char const*, char const*, char const*, char const*);
    using Text = void (*)(char const*);
    using None = void (*)();
    explicit Exports(gentl_consumer::Library const& lib)
    {
        auto* handle = dlopen(lib.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
        reset = reinterpret_cast<Text>(dlsym(handle, "DoResetEnumeration"));
        add_interface = reinterpret_cast<Text>(dlsym(handle, "DoAddInterface"));
        add_devices = reinterpret_cast<AddDevices>(dlsym(handle, "DoAddDevices"));
        add_device = reinterpret_cast<AddDevice>(dlsym(handle, "DoAddDevice"));
        reset_for_tests = reinterpret_cast<None>(dlsym(handle, "DoResetForTests"));
        dlclose(handle);
    }
    Text reset = nullptr;
    Text add_interface = nullptr;
    AddDevices add_devices = nullptr;
    AddDevice add_device = nullptr;
    None reset_for_tests = nullptr;
};

// The module loaded, its configuration list set by `configure` (no configuration file named),
// then initialised with a transport layer open.
struct ConfiguredLibrary {
    explicit ConfiguredLibrary(std::function<void(Exports const&)> const& configure)
    {
        ::unsetenv("QV9_VIRTCAM_INIT_FILE");
        configure(Exports(lib));
    }
    gentl_consumer::Library lib{QV9_VIRTCAM_MODULE_PATH};
};
struct Configured : ConfiguredLibrary {
    using ConfiguredLibrary::ConfiguredLibrary;
    gentl_consumer::LibraryInit init{lib};
    gentl_consumer::TransportLayer tl{lib};
};

// The number of module events `id` waiting on the event (each record starts with its 16-bit id).
inline int count_events(gentl_consumer::Event const& event, std::uint16_t id)
{
    int count = 0;
    char record[648];
    std::size_t size = sizeof record;
    while (event.get_data(record, &size, 0) == GenTL::GC_ERR_SUCCESS) {
        std::uint16_t got = 0;
        std::memcpy(&got, record, sizeof got);
        count += got == id;
        size = sizeof record;
    }
    return count;
}

// One record of a GenApi event (remote device): its id and data, or nothing within the time-out.
struct GenApiRecord {
    std::uint64_t id = 0;
    std::vector<std::byte> data;
};
inline std::optional<GenApiRecord> next_genapi_event(gentl_consumer::Event const& event, std::uint64_t timeout_ms)
{
    auto const& lib = event.library();
    char record[648];
    std::size_t size = sizeof record;
    if (event.get_data(record, &size, timeout_ms) != GenTL::GC_ERR_SUCCESS)
        return std::nullopt;
    GenApiRecord result;
    result.id = gentl_consumer::query_value<std::uint64_t>(lib,
        [&](auto* t, void* b, auto* s) { return lib->EventGetDataInfo(event.handle(), record, size, GenTL::EVENT_DATA_NUMID, t, b, s); },
        "EventGetDataInfo");
    GenTL::INFO_DATATYPE type{};
    std::size_t length = 0;
    lib.check(lib->EventGetDataInfo(event.handle(), record, size, GenTL::EVENT_DATA_VALUE, &type, nullptr, &length), "EventGetDataInfo");
    result.data.resize(length);
    if (length != 0)
        lib.check(lib->EventGetDataInfo(event.handle(), record, size, GenTL::EVENT_DATA_VALUE, &type, result.data.data(), &length),
            "EventGetDataInfo");
    return result;
}

// The error code of the next error event record, or nothing within the time-out; its text into `text`.
inline std::optional<std::int32_t> next_error_event(gentl_consumer::Event const& event, std::uint64_t timeout_ms, std::string* text = nullptr)
{
    char record[260] = {};
    std::size_t size = sizeof record;
    if (event.get_data(record, &size, timeout_ms) != GenTL::GC_ERR_SUCCESS)
        return std::nullopt;
    std::int32_t code = 0;
    std::memcpy(&code, record, sizeof code);
    if (text)
        *text = record + 4;
    return code;
}

// A device's info text as the interface reports it before the device is opened.
inline std::string device_text(gentl_consumer::Interface const& itf, std::string const& id, GenTL::DEVICE_INFO_CMD cmd)
{
    return gentl_consumer::query_text(
        itf.library(), [&](auto* t, void* b, auto* s) { return itf.library()->IFGetDeviceInfo(itf.handle(), id.c_str(), cmd, t, b, s); },
        "IFGetDeviceInfo");
}

// The code of a failing call that throws gentl_consumer::Error; 0 when it succeeds.
template <class Call>
std::int32_t code_of(Call&& call)
{
    try {
        call();
        return 0;
    } catch (gentl_consumer::Error const& e) {
        return e.code();
    }
}

} // namespace virtcam_module_test
