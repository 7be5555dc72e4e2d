#pragma once

// A small GenTL consumer for tests and the example program: loads a producer module (.cti),
// binds every GenTL function by name, wraps the module handles in RAII objects, and reads and
// writes features through a port's node map. Failures throw gentl_consumer::Error; the raw
// functions stay available through Library::fn() for calls whose error codes a test checks.

#include "gentl_consumer/error.h"
#include "gentl_consumer/local_url.h"
#include "gentl_consumer/node_map.h"

#include "gentl_base/shared_library.h"
#include "gentl_producer/GenTL.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace gentl_consumer {

// One pointer per GenTL function, named as the function.
struct Functions {
#define GENTL_FUNCTION(Name, Params) GenTL::P##Name Name = nullptr;
#include "gentl_producer/gentl_functions.def"
};

// The names of every GenTL function, in the header's order.
std::span<char const* const> function_names();

// A loaded producer module with every function bound. Not movable: the handle wrappers refer to it.
class Library {
public:
    // Throws Error(-1001) when the file cannot be loaded or lacks any GenTL function
    // (the text lists the missing names).
    explicit Library(std::filesystem::path const& cti);
    Library(Library const&) = delete;
    Library& operator=(Library const&) = delete;

    Functions const& fn() const noexcept { return fn_; }
    Functions const* operator->() const noexcept { return &fn_; }
    std::filesystem::path const& path() const noexcept { return path_; }

    // The calling thread's last error as GCGetLastError reports it: code and text.
    std::pair<GenTL::GC_ERROR, std::string> last_error() const;

    // Throws Error(rc) with `what` and the last error text when rc is not 0.
    void check(GenTL::GC_ERROR rc, std::string_view what) const;

private:
    std::filesystem::path path_;
    GenTL::Util::SharedLibrary module_;
    Functions fn_;
};

// Info answers. `query(INFO_DATATYPE*, void*, size_t*)` is one GenTL info call.
template <class Query>
std::string query_text(Library const& lib, Query&& query, std::string_view what)
{
    GenTL::INFO_DATATYPE type{};
    std::size_t size = 0;
    lib.check(query(&type, nullptr, &size), what);
    std::string text(size, '\0');
    lib.check(query(&type, text.data(), &size), what);
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

template <class T, class Query>
T query_value(Library const& lib, Query&& query, std::string_view what)
{
    static_assert(std::is_trivially_copyable_v<T>);
    GenTL::INFO_DATATYPE type{};
    T value{};
    std::size_t size = sizeof(T);
    lib.check(query(&type, &value, &size), what);
    return value;
}

// Base of the handle wrappers: a module handle and the library it came from. Every module
// handle also serves as the module's port and event-source handle.
class ModuleHandle {
public:
    void* handle() const noexcept { return handle_; }
    GenTL::PORT_HANDLE port() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    Library const& library() const noexcept { return *lib_; }

protected:
    ModuleHandle() = default;
    ModuleHandle(Library const& lib, void* handle) noexcept : lib_(&lib), handle_(handle) {}
    ModuleHandle(ModuleHandle&& other) noexcept
        : lib_(other.lib_), handle_(std::exchange(other.handle_, nullptr))
    {
    }
    ~ModuleHandle() = default;

    Library const* lib_ = nullptr;
    void* handle_ = nullptr;
};

// Owns a handle and closes it with the Functions member `Close` (TLClose, IFClose, ...).
template <auto Close>
class OwnedHandle : public ModuleHandle {
public:
    OwnedHandle() = default;
    OwnedHandle(Library const& lib, void* handle) noexcept : ModuleHandle(lib, handle) {}
    OwnedHandle(OwnedHandle&&) noexcept = default;
    OwnedHandle& operator=(OwnedHandle&& other) noexcept
    {
        if (this != &other) {
            close();
            lib_ = other.lib_;
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~OwnedHandle() { close(); }

    // Closes the module now; answers the close function's result (0 when nothing is held).
    GenTL::GC_ERROR close() noexcept
    {
        if (handle_ == nullptr) {
            return GenTL::GC_ERR_SUCCESS;
        }
        return (lib_->fn().*Close)(std::exchange(handle_, nullptr));
    }
};

// GCInitLib (or GCInitLibShared) for the wrapper's lifetime, GCCloseLib at its end.
class LibraryInit {
public:
    enum class Mode { exclusive, shared };
    explicit LibraryInit(Library const& lib, Mode mode = Mode::exclusive);
    LibraryInit(LibraryInit const&) = delete;
    LibraryInit& operator=(LibraryInit const&) = delete;
    ~LibraryInit();

private:
    Library const& lib_;
};

class DataStream : public OwnedHandle<&Functions::DSClose> {
public:
    using OwnedHandle::OwnedHandle;
    std::string info_text(GenTL::STREAM_INFO_CMD cmd) const;
    template <class T>
    T info(GenTL::STREAM_INFO_CMD cmd) const
    {
        return query_value<T>(*lib_, [&](auto* t, void* b, auto* s) { return lib_->fn().DSGetInfo(handle_, cmd, t, b, s); }, "DSGetInfo");
    }
};

class Device : public OwnedHandle<&Functions::DevClose> {
public:
    using OwnedHandle::OwnedHandle;
    std::string info_text(GenTL::DEVICE_INFO_CMD cmd) const;
    template <class T>
    T info(GenTL::DEVICE_INFO_CMD cmd) const
    {
        return query_value<T>(*lib_, [&](auto* t, void* b, auto* s) { return lib_->fn().DevGetInfo(handle_, cmd, t, b, s); }, "DevGetInfo");
    }
    GenTL::PORT_HANDLE remote_port() const;
    std::vector<std::string> data_stream_ids() const;
    DataStream open_data_stream(std::string const& id) const;
};

class Interface : public OwnedHandle<&Functions::IFClose> {
public:
    using OwnedHandle::OwnedHandle;
    std::string info_text(GenTL::INTERFACE_INFO_CMD cmd) const;
    template <class T>
    T info(GenTL::INTERFACE_INFO_CMD cmd) const
    {
        return query_value<T>(*lib_, [&](auto* t, void* b, auto* s) { return lib_->fn().IFGetInfo(handle_, cmd, t, b, s); }, "IFGetInfo");
    }
    bool update_device_list(std::uint64_t timeout_ms = 1000) const;
    std::vector<std::string> device_ids() const;
    Device open_device(std::string const& id, GenTL::DEVICE_ACCESS_FLAGS flags = GenTL::DEVICE_ACCESS_EXCLUSIVE) const;
};

class TransportLayer : public OwnedHandle<&Functions::TLClose> {
public:
    // TLOpen; the library must be initialised.
    explicit TransportLayer(Library const& lib);
    std::string info_text(GenTL::TL_INFO_CMD cmd) const;
    template <class T>
    T info(GenTL::TL_INFO_CMD cmd) const
    {
        return query_value<T>(*lib_, [&](auto* t, void* b, auto* s) { return lib_->fn().TLGetInfo(handle_, cmd, t, b, s); }, "TLGetInfo");
    }
    bool update_interface_list(std::uint64_t timeout_ms = 1000) const;
    std::vector<std::string> interface_ids() const;
    Interface open_interface(std::string const& id) const;
};

// An event registered on an event source (any module handle) for the wrapper's lifetime.
class Event {
public:
    Event(Library const& lib, GenTL::EVENTSRC_HANDLE source, GenTL::EVENT_TYPE type);
    Event(Event&& other) noexcept;
    Event& operator=(Event&&) = delete;
    ~Event();

    GenTL::EVENT_HANDLE handle() const noexcept { return handle_; }
    Library const& library() const noexcept { return *lib_; }
    // EventGetData as is: the code tells data, time-out or abort apart.
    GenTL::GC_ERROR get_data(void* buffer, std::size_t* size, std::uint64_t timeout_ms) const;
    GenTL::GC_ERROR kill() const;
    GenTL::GC_ERROR flush() const;
    // GCUnregisterEvent now; answers its result (0 when already done).
    GenTL::GC_ERROR unregister() noexcept;

private:
    Library const* lib_;
    GenTL::EVENTSRC_HANDLE source_;
    GenTL::EVENT_TYPE type_;
    GenTL::EVENT_HANDLE handle_ = nullptr;
};

// A port's register access through GCReadPort / GCWritePort.
class GenTLPort : public RegisterPort {
public:
    GenTLPort(Library const& lib, GenTL::PORT_HANDLE port) : lib_(&lib), port_(port) {}
    std::int32_t read(std::uint64_t address, void* buffer, std::size_t* size) override;
    std::int32_t write(std::uint64_t address, void const* buffer, std::size_t* size) override;

private:
    Library const* lib_;
    GenTL::PORT_HANDLE port_;
};

// The port's URL of that index (GCGetPortURLInfo, URL_INFO_URL).
std::string port_url(Library const& lib, GenTL::PORT_HANDLE port, std::uint32_t index = 0);

// Reads the node-map text a "local:" URL points at from the port; the text ends at the first NUL.
// Throws Error(-1003) for other URL forms and for zipped documents.
std::string read_local_document(RegisterPort& port, std::string_view url);

// The node map of the port's first URL.
NodeMap open_node_map(Library const& lib, GenTL::PORT_HANDLE port);

} // namespace gentl_consumer
