/*
 * Loads a GenTL producer module, binds its functions by name and wraps its handles in objects,
 * with Library::check turning failing codes into exceptions. Control runs down from transport
 * layer to interface, device and data stream, each level listing ids and opening a child by id
 * with the same Library. Registers are reached through GenTLPort, which open_node_map first uses
 * to fetch the feature document and then passes to the node map. Wrappers hold the Library by
 * pointer or reference, so it must outlive them, and it must be initialised through LibraryInit
 * before a transport layer is opened.
 */
#include "gentl_consumer/consumer.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace gentl_consumer {

using namespace GenTL;

namespace {

// The same list also yields the pointers in Functions and the bindings in the Library constructor,
// so an entry added there reaches all three.
constexpr char const* all_function_names[] = {
#define GENTL_FUNCTION(Name, Params) #Name,
#include "gentl_producer/gentl_functions.def"
};

template <class Fn>
void bind(GenTL::Util::SharedLibrary const& module, char const* name, Fn& fn, std::vector<std::string>& missing)
{
    fn = module.get_fn_as<Fn>(name);
    if (fn == nullptr) {
        // Noted rather than thrown, so that one error can name all the absent functions.
        missing.emplace_back(name);
    }
}

// A list of texts (ids) reached by count and index.
template <class Count, class Id>
std::vector<std::string> id_list(Library const& lib, Count&& count, Id&& id, std::string_view what)
{
    std::uint32_t n = 0;
    lib.check(count(&n), what);
    std::vector<std::string> ids;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Each id takes two calls: a null buffer asks for the size, then the second call fills a
        // text of that size.
        std::size_t size = 0;
        lib.check(id(i, nullptr, &size), what);
        std::string text(size, '\0');
        lib.check(id(i, text.data(), &size), what);
        // The reported size counts the terminating NUL: "Dev0" arrives with size 5 and is cut to 4
        // characters here.
        text.resize(std::strlen(text.c_str()));
        ids.push_back(std::move(text));
    }
    return ids;
}

} // namespace

std::span<char const* const> function_names()
{
    return all_function_names;
}

Library::Library(std::filesystem::path const& cti)
    : path_(cti)
{
    if (auto const ec = module_.load(cti)) {
        throw Error(GC_ERR_ERROR, fmt::format("Cannot load '{}': {}", cti.string(), ec.message()));
    }
    std::vector<std::string> missing;
#define GENTL_FUNCTION(Name, Params) bind(module_, #Name, fn_.Name, missing);
#include "gentl_producer/gentl_functions.def"
    if (!missing.empty()) {
        throw Error(GC_ERR_ERROR, fmt::format("'{}' lacks the GenTL functions {}", cti.string(), fmt::join(missing, ", ")));
    }
}

std::pair<GC_ERROR, std::string> Library::last_error() const
{
    GC_ERROR code = GC_ERR_SUCCESS;
    std::array<char, 1024> text{};
    std::size_t size = text.size();
    // When the query itself fails, for instance because the text does not fit, the caller gets an
    // empty text and whatever code was stored, or success if none was.
    if (fn_.GCGetLastError(&code, text.data(), &size) != GC_ERR_SUCCESS) {
        return {code, {}};
    }
    return {code, text.data()};
}

void Library::check(GC_ERROR rc, std::string_view what) const
{
    if (rc != GC_ERR_SUCCESS) {
        // The last error is kept per thread, so check has to run on the thread of the failed call,
        // before another GenTL call replaces it. The text is used only when its code matches: rc
        // -1002 with a last error of -1004 leaves the quotes empty rather than showing an
        // unrelated message.
        auto const [code, text] = last_error();
        throw Error(rc, fmt::format("{} failed: {} '{}'", what, static_cast<std::int32_t>(rc), code == rc ? text : ""));
    }
}

LibraryInit::LibraryInit(Library const& lib, Mode mode)
    : lib_(lib)
{
    if (mode == Mode::exclusive) {
        // If this throws, the destructor does not run, so a failed initialisation is not followed
        // by GCCloseLib.
        lib_.check(lib_->GCInitLib(), "GCInitLib");
    } else {
        lib_.check(lib_->GCInitLibShared(), "GCInitLibShared");
    }
}

LibraryInit::~LibraryInit()
{
    // The result is dropped, as a destructor should not throw. Declare this object before the
    // handle wrappers, so that they close their handles first.
    lib_->GCCloseLib();
}

std::string DataStream::info_text(STREAM_INFO_CMD cmd) const
{
    return query_text(*lib_, [&](auto* t, void* b, auto* s) { return lib_->fn().DSGetInfo(handle_, cmd, t, b, s); }, "DSGetInfo");
}

std::string Device::info_text(DEVICE_INFO_CMD cmd) const
{
    return query_text(*lib_, [&](auto* t, void* b, auto* s) { return lib_->fn().DevGetInfo(handle_, cmd, t, b, s); }, "DevGetInfo");
}

PORT_HANDLE Device::remote_port() const
{
    // The caller gets a bare handle that belongs to the device: it needs no closing and is usable
    // only while the device is open.
    PORT_HANDLE port = nullptr;
    lib_->check(lib_->fn().DevGetPort(handle_, &port), "DevGetPort");
    return port;
}

std::vector<std::string> Device::data_stream_ids() const
{
    auto const& f = lib_->fn();
    return id_list(
        *lib_, [&](std::uint32_t* n) { return f.DevGetNumDataStreams(handle_, n); },
        [&](std::uint32_t i, char* text, std::size_t* size) { return f.DevGetDataStreamID(handle_, i, text, size); },
        "DevGetDataStreamID");
}

DataStream Device::open_data_stream(std::string const& id) const
{
    DS_HANDLE h = nullptr;
    lib_->check(lib_->fn().DevOpenDataStream(handle_, id.c_str(), &h), fmt::format("DevOpenDataStream('{}')", id));
    return DataStream(*lib_, h);
}

std::string Interface::info_text(INTERFACE_INFO_CMD cmd) const
{
    return query_text(*lib_, [&](auto* t, void* b, auto* s) { return lib_->fn().IFGetInfo(handle_, cmd, t, b, s); }, "IFGetInfo");
}

bool Interface::update_device_list(std::uint64_t timeout_ms) const
{
    bool8_t changed = 0;
    lib_->check(lib_->fn().IFUpdateDeviceList(handle_, &changed, timeout_ms), "IFUpdateDeviceList");
    // False means that the list did not change, not that it is empty.
    return changed != 0;
}

std::vector<std::string> Interface::device_ids() const
{
    // The ids are those found by the last update_device_list, so call that first.
    auto const& f = lib_->fn();
    return id_list(
        *lib_, [&](std::uint32_t* n) { return f.IFGetNumDevices(handle_, n); },
        [&](std::uint32_t i, char* text, std::size_t* size) { return f.IFGetDeviceID(handle_, i, text, size); },
        "IFGetDeviceID");
}

Device Interface::open_device(std::string const& id, DEVICE_ACCESS_FLAGS flags) const
{
    DEV_HANDLE h = nullptr;
    lib_->check(lib_->fn().IFOpenDevice(handle_, id.c_str(), flags, &h), fmt::format("IFOpenDevice('{}')", id));
    return Device(*lib_, h);
}

TransportLayer::TransportLayer(Library const& lib)
{
    // The base already holds a null handle, so if TLOpen fails its destructor finds nothing to
    // close. The members are set only after success.
    TL_HANDLE h = nullptr;
    lib.check(lib->TLOpen(&h), "TLOpen");
    lib_ = &lib;
    handle_ = h;
}

std::string TransportLayer::info_text(TL_INFO_CMD cmd) const
{
    return query_text(*lib_, [&](auto* t, void* b, auto* s) { return lib_->fn().TLGetInfo(handle_, cmd, t, b, s); }, "TLGetInfo");
}

bool TransportLayer::update_interface_list(std::uint64_t timeout_ms) const
{
    bool8_t changed = 0;
    lib_->check(lib_->fn().TLUpdateInterfaceList(handle_, &changed, timeout_ms), "TLUpdateInterfaceList");
    return changed != 0;
}

std::vector<std::string> TransportLayer::interface_ids() const
{
    auto const& f = lib_->fn();
    return id_list(
        *lib_, [&](std::uint32_t* n) { return f.TLGetNumInterfaces(handle_, n); },
        [&](std::uint32_t i, char* text, std::size_t* size) { return f.TLGetInterfaceID(handle_, i, text, size); },
        "TLGetInterfaceID");
}

Interface TransportLayer::open_interface(std::string const& id) const
{
    IF_HANDLE h = nullptr;
    lib_->check(lib_->fn().TLOpenInterface(handle_, id.c_str(), &h), fmt::format("TLOpenInterface('{}')", id));
    return Interface(*lib_, h);
}

Event::Event(Library const& lib, EVENTSRC_HANDLE source, EVENT_TYPE type)
    : lib_(&lib)
    , source_(source)
    , type_(type)
{
    lib.check(lib->GCRegisterEvent(source, type, &handle_), fmt::format("GCRegisterEvent({})", static_cast<std::int32_t>(type)));
}

// The source of the move loses its handle, so its destructor does not unregister the event that
// the new object now holds.
Event::Event(Event&& other) noexcept
    : lib_(other.lib_)
    , source_(other.source_)
    , type_(other.type_)
    , handle_(std::exchange(other.handle_, nullptr))
{
}

Event::~Event()
{
    unregister();
}

GC_ERROR Event::get_data(void* buffer, std::size_t* size, std::uint64_t timeout_ms) const
{
    return lib_->fn().EventGetData(handle_, buffer, size, timeout_ms);
}

GC_ERROR Event::kill() const
{
    // Ends a get_data that is waiting on this event, which then returns an abort code.
    return lib_->fn().EventKill(handle_);
}

GC_ERROR Event::flush() const
{
    return lib_->fn().EventFlush(handle_);
}

GC_ERROR Event::unregister() noexcept
{
    if (handle_ == nullptr) {
        return GC_ERR_SUCCESS;
    }
    // Cleared before the call, so that the destructor does nothing after an explicit unregister,
    // even one that failed. The producer finds the registration by source and type, not by this
    // handle.
    handle_ = nullptr;
    return lib_->fn().GCUnregisterEvent(source_, type_);
}

std::int32_t GenTLPort::read(std::uint64_t address, void* buffer, std::size_t* size)
{
    // The code is passed on unthrown; read_local_document, for one, turns it into an Error itself.
    return lib_->fn().GCReadPort(port_, address, buffer, size);
}

std::int32_t GenTLPort::write(std::uint64_t address, void const* buffer, std::size_t* size)
{
    return lib_->fn().GCWritePort(port_, address, buffer, size);
}

std::string port_url(Library const& lib, PORT_HANDLE port, std::uint32_t index)
{
    return query_text(
        lib, [&](auto* t, void* b, auto* s) { return lib->GCGetPortURLInfo(port, index, URL_INFO_URL, t, b, s); },
        "GCGetPortURLInfo(URL_INFO_URL)");
}

std::string read_local_document(RegisterPort& port, std::string_view url)
{
    auto const local = parse_local_url(url);
    if (!local) {
        throw Error(GC_ERR_NOT_IMPLEMENTED, fmt::format("'{}' is no \"local:\" URL this consumer reads", url));
    }
    // The size test keeps the subtraction from wrapping for names shorter than four characters.
    // For "cam.zip", 7 characters long, the comparison starts at position 3.
    if (local->file_name.size() >= 4 && local->file_name.compare(local->file_name.size() - 4, 4, ".zip") == 0) {
        throw Error(GC_ERR_NOT_IMPLEMENTED, fmt::format("'{}' names a zipped document, which this consumer does not read", url));
    }
    std::string text(local->length, '\0');
    std::size_t size = text.size();
    if (auto const rc = port.read(local->address, text.data(), &size); rc != GC_ERR_SUCCESS) {
        throw Error(rc, fmt::format("Reading the document of '{}' failed ({})", url, static_cast<std::int32_t>(rc)));
    }
    // A port may deliver less than asked, and the minimum stops a larger reported count from
    // growing the text. With a length of 4096, 3000 bytes delivered and the first NUL at 2990, the
    // result has 2990 characters.
    text.resize(std::min(size, text.size()));
    text.resize(std::strlen(text.c_str()));
    return text;
}

NodeMap open_node_map(Library const& lib, PORT_HANDLE port)
{
    // Shared ownership lets the port live on in the node map after this function returns. The port
    // keeps only a pointer to the library, which must therefore outlive the map.
    auto io = std::make_shared<GenTLPort>(lib, port);
    auto const xml = read_local_document(*io, port_url(lib, port));
    return NodeMap(xml, std::move(io));
}

} // namespace gentl_consumer
