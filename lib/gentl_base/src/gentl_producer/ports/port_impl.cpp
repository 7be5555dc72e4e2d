#include "gentl_producer/ports/port_impl.h"

#include "gentl_producer/handle_map.h"
#include "gentl_producer/info_answers.h"

#include <array>
#include <string_view>

namespace GenTL::Producer {

namespace {

std::string_view module_kind_name(port_module_kind kind) noexcept
{
    switch (kind) {
    case port_module_kind::TLInterface: return "TLInterface";
    case port_module_kind::TLDevice: return "TLDevice";
    case port_module_kind::TLDataStream: return "TLDataStream";
    case port_module_kind::TLBuffer: return "TLBuffer";
    case port_module_kind::Device: return "Device";
    default: return "TLSystem";
    }
}

std::vector<PortUrlInfo> default_entries(std::vector<std::string> const& urls)
{
    std::vector<PortUrlInfo> entries;
    entries.reserve(urls.size());
    for (auto const& url : urls)
        entries.emplace_back(url);
    return entries;
}

} // namespace

PortInfo producer_port_info(ISystem const* system, std::string port_name, port_module_kind kind)
{
    PortInfo info;
    info.port_name = std::move(port_name);
    info.module_kind = kind;
    if (system) {
        auto const producer = system->get_producer_static_info();
        info.vendor = producer.vendor;
        info.model = producer.model;
        info.tl_type = producer.tl_type;
        info.version = producer.version;
    }
    return info;
}

PortImpl::PortImpl(std::string id, PortInfo&& info) : id_(std::move(id)), info_(std::move(info)) {}

PortImpl::PortImpl(std::string id, PortInfo&& info, std::vector<std::string> const& urls)
    : PortImpl(std::move(id), std::move(info), default_entries(urls))
{
}

PortImpl::PortImpl(std::string id, PortInfo&& info, std::vector<PortUrlInfo> urls)
    : id_(std::move(id)), info_(std::move(info)), urls_(std::move(urls)), built_(!urls_.empty())
{
}

void PortImpl::add_port_url(PortUrlInfo&& entry)
{
    urls_.push_back(std::move(entry));
}

void PortImpl::write_genicam_url_list(std::vector<std::string> const& urls)
{
    urls_ = default_entries(urls);
}

Error PortImpl::init_genapi_backend()
{
    if (built_.load(std::memory_order_acquire))
        return {};
    std::lock_guard lock(build_mutex_);
    if (built_.load(std::memory_order_relaxed))
        return {};
    auto urls = lazy_init_genapi_backend_();
    if (!urls)
        return std::move(urls).error();
    for (auto& url : *urls)
        urls_.emplace_back(std::move(url));
    built_.store(true, std::memory_order_release);
    return {};
}

Error PortImpl::GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    switch (iInfoCmd) {
    case PORT_INFO_ID: return return_string(piType, pBuffer, piSize, id_);
    case PORT_INFO_VENDOR: return return_string(piType, pBuffer, piSize, info_.vendor);
    case PORT_INFO_MODEL: return return_string(piType, pBuffer, piSize, info_.model);
    case PORT_INFO_TLTYPE: return return_string(piType, pBuffer, piSize, info_.tl_type);
    case PORT_INFO_MODULE: return return_string(piType, pBuffer, piSize, module_kind_name(info_.module_kind));
    case PORT_INFO_LITTLE_ENDIAN: return return_bool8(piType, pBuffer, piSize, true);
    case PORT_INFO_BIG_ENDIAN: return return_bool8(piType, pBuffer, piSize, false);
    case PORT_INFO_ACCESS_READ: return return_bool8(piType, pBuffer, piSize, true);
    case PORT_INFO_ACCESS_WRITE: return return_bool8(piType, pBuffer, piSize, true);
    case PORT_INFO_ACCESS_NA: return return_bool8(piType, pBuffer, piSize, false);
    case PORT_INFO_ACCESS_NI: return return_bool8(piType, pBuffer, piSize, false);
    case PORT_INFO_VERSION: return return_string(piType, pBuffer, piSize, info_.version);
    case PORT_INFO_PORTNAME: return return_string(piType, pBuffer, piSize, info_.port_name);
    default: return Error(GC_ERR_NOT_IMPLEMENTED);
    }
}

Error PortImpl::GetNumURLs(uint32_t* piNumURLs)
{
    if (!piNumURLs)
        return Error(GC_ERR_INVALID_PARAMETER, "piNumURLs == nullptr");
    if (auto built = init_genapi_backend(); built.failed())
        return built;
    *piNumURLs = static_cast<uint32_t>(urls_.size());
    return {};
}

Error PortImpl::GetURL(char* sURL, size_t* piSize)
{
    if (auto built = init_genapi_backend(); built.failed())
        return built;
    // Every URL followed by a NUL, then one more NUL; the string answer adds its own.
    std::string list;
    for (auto const& entry : urls_) {
        list += entry.url;
        list += '\0';
    }
    list += '\0';
    return return_string(sURL, piSize, list);
}

Error PortImpl::GetURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
    size_t* piSize)
{
    if (auto built = init_genapi_backend(); built.failed())
        return built;
    if (iURLIndex >= urls_.size())
        return Error(GC_ERR_INVALID_INDEX, "Invalid index");
    auto const& entry = urls_[iURLIndex];
    auto const not_local = entry.scheme && (*entry.scheme == 1 || *entry.scheme == 2);
    switch (iInfoCmd) {
    case URL_INFO_URL: return return_string(piType, pBuffer, piSize, entry.url);
    case URL_INFO_SCHEMA_VER_MAJOR: return return_int32(piType, pBuffer, piSize, entry.schema_version_major);
    case URL_INFO_SCHEMA_VER_MINOR: return return_int32(piType, pBuffer, piSize, entry.schema_version_minor);
    case URL_INFO_FILE_VER_MAJOR: return return_int32(piType, pBuffer, piSize, entry.file_version_major);
    case URL_INFO_FILE_VER_MINOR: return return_int32(piType, pBuffer, piSize, entry.file_version_minor);
    case URL_INFO_FILE_VER_SUBMINOR: return return_int32(piType, pBuffer, piSize, entry.file_version_subminor);
    case URL_INFO_FILE_SHA1_HASH:
        if (!entry.sha1_hash)
            return Error(GC_ERR_NOT_IMPLEMENTED);
        return return_buffer(piType, pBuffer, piSize, std::as_bytes(std::span(*entry.sha1_hash)));
    case URL_INFO_FILE_REGISTER_ADDRESS:
        if (not_local)
            return Error(GC_ERR_NOT_AVAILABLE);
        if (!entry.register_address)
            return Error(GC_ERR_NOT_IMPLEMENTED);
        return return_uint64(piType, pBuffer, piSize, *entry.register_address);
    case URL_INFO_FILE_SIZE:
        if (not_local)
            return Error(GC_ERR_NOT_AVAILABLE);
        if (!entry.file_size)
            return Error(GC_ERR_NOT_IMPLEMENTED);
        return return_uint64(piType, pBuffer, piSize, *entry.file_size);
    case URL_INFO_SCHEME:
        if (!entry.scheme)
            return Error(GC_ERR_NOT_IMPLEMENTED);
        return return_int32(piType, pBuffer, piSize, *entry.scheme);
    case URL_INFO_FILENAME:
        if (!entry.file_name)
            return Error(GC_ERR_NOT_IMPLEMENTED);
        return return_string(piType, pBuffer, piSize, *entry.file_name);
    default: return Error(GC_ERR_NOT_IMPLEMENTED);
    }
}

template <class Access>
Error PortImpl::stacked(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries, Access&& access)
{
    if (!pEntries)
        return Error(GC_ERR_INVALID_PARAMETER, "pEntries == nullptr");
    if (!piNumEntries)
        return Error(GC_ERR_INVALID_PARAMETER, "piNumEntries == nullptr");
    auto const count = *piNumEntries;
    for (size_t i = 0; i < count; ++i) {
        auto& entry = pEntries[i];
        Error result;
        if (!entry.pBuffer) {
            result = make_error_text(GC_ERR_INVALID_PARAMETER, "pEntries[{}].pBuffer == nullptr", i);
        } else {
            // The entries are packed: the size travels through an aligned copy.
            size_t size = entry.Size;
            result = access(entry.Address, entry.pBuffer, &size);
            entry.Size = size;
        }
        if (result.failed()) {
            *piNumEntries = i;
            return result;
        }
    }
    return {};
}

Error PortImpl::ReadStacked(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    return stacked(pEntries, piNumEntries,
        [this](uint64_t address, void* buffer, size_t* size) { return Read(address, buffer, size); });
}

Error PortImpl::WriteStacked(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    return stacked(pEntries, piNumEntries,
        [this](uint64_t address, void const* buffer, size_t* size) { return Write(address, buffer, size); });
}

expected<std::vector<std::byte>> PortImpl::read_GenICam_document(size_t index)
{
    if (auto built = init_genapi_backend(); built.failed())
        return make_unexpected(std::move(built));
    if (index >= urls_.size())
        return make_unexpected(Error(GC_ERR_INVALID_INDEX, "Invalid index for url list."));
    auto const& entry = urls_[index];
    if (!entry.register_address || !entry.file_size)
        return make_unexpected_text(GC_ERR_INVALID_INDEX,
            "Url list index {} does not contain a GenICam document which can be read.", index);
    auto const asked = static_cast<size_t>(*entry.file_size);
    std::vector<std::byte> document(asked);
    size_t size = asked;
    if (auto result = Read(*entry.register_address, document.data(), &size); result.failed())
        return make_unexpected(std::move(result));
    // A read that reports more than it was asked for has already written past the list.
    if (size > asked)
        return make_unexpected_text(GC_ERR_ERROR, "Port read reported {} bytes for a {}-byte document", size, asked);
    return document;
}

// ---------------------------------------------------------------------------------------------

VirtualPortImpl::VirtualPortImpl(std::string const& id, PortInfo info,
    genicam_gen::sfnc::SFNCReferenceSchema const& reference, uint64_t register_base)
    : PortImpl(id, std::move(info)), register_map_(register_base), reference_(reference)
{
}

Error VirtualPortImpl::Read(uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    if (!piSize)
        return Error(GC_ERR_INVALID_PARAMETER, "piSize == nullptr");
    if (!pBuffer)
        return Error(GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr");
    if (auto built = init_genapi_backend(); built.failed())
        return built;
    return register_map_.read(iAddress, pBuffer, *piSize);
}

Error VirtualPortImpl::Write(uint64_t iAddress, void const* pBuffer, size_t* piSize)
{
    if (!piSize)
        return Error(GC_ERR_INVALID_PARAMETER, "piSize == nullptr");
    if (!pBuffer)
        return Error(GC_ERR_INVALID_PARAMETER, "pBuffer == nullptr");
    if (auto built = init_genapi_backend(); built.failed())
        return built;
    return register_map_.write(iAddress, pBuffer, *piSize);
}

expected<std::vector<std::string>> VirtualPortImpl::lazy_init_genapi_backend_()
{
    // A builder that does not register its document returns the map to the state it found.
    Util::GenApiInterfaceBuilder builder(
        register_map_, reference_.text(), port_info().port_name, get_GenApiDocumentInfo());
    if (auto described = build_register_map(builder); described.failed())
        return make_unexpected(std::move(described));
    auto url = builder.build_and_register(genicam_document_address);
    if (!url)
        return make_unexpected(std::move(url).error());
    return std::vector<std::string>{std::move(*url)};
}

// ---------------------------------------------------------------------------------------------

RemoteDevicePortImpl::RemoteDevicePortImpl(std::string const& id, PortInfo&& info)
    : VirtualPortImpl(id, std::move(info), genicam_gen::sfnc::SFNC_Device_Reference_Version_2_6_0_Schema_1_1,
          remote_device_register_base),
      Util::TrackedObject("RemoteDevicePortImpl")
{
}

RemoteDevicePortImpl::~RemoteDevicePortImpl()
{
    get_HandleMap().close_handle(static_cast<IHandleTarget*>(this));
}

} // namespace GenTL::Producer
