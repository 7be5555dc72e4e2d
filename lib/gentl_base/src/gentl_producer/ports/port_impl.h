#pragma once

// Module ports: the register space through which a consumer reads a module's node map.
//
// PortImpl answers the port and URL info and the stacked accesses, and builds the node map once,
// at the first access that needs it, under a per-port guard; every other access waits for that
// build. A failed build leaves the port unbuilt, and the next access tries again.
// VirtualPortImpl serves a node map the module describes to a GenApiInterfaceBuilder, with its
// registers in the port's register map. RemoteDevicePortImpl is the camera's port of a device.

#include "gentl_producer/genapi/interface_builder.h"
#include "gentl_producer/genapi/register_map.h"
#include "gentl_producer/module_interfaces.h"
#include "gentl_producer/ports/port_info.h"
#include "gentl_producer/util/object_tracker.h"

#include "genicam_parser/sfnc_reference.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace GenTL::Producer {

// The description of the port of a module below the system: the producer's vendor, model,
// transport layer type and version, left empty when there is no system.
PortInfo producer_port_info(ISystem const* system, std::string port_name, port_module_kind kind);

class PortImpl : public IPort {
public:
    PortImpl(std::string id, PortInfo&& info);
    // Ports made with URLs are built from the start.
    PortImpl(std::string id, PortInfo&& info, std::vector<std::string> const& urls);
    PortImpl(std::string id, PortInfo&& info, std::vector<PortUrlInfo> urls);

    Error GetURL(char* sURL, size_t* piSize) override;
    Error GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error GetNumURLs(uint32_t* piNumURLs) override;
    Error GetURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
        size_t* piSize) override;
    // Each entry through this port's own Read / Write; at the first failure the count behind
    // piNumEntries becomes the number of entries done and the failure is returned.
    Error ReadStacked(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    Error WriteStacked(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;

    // The document of URL entry `index`, read through this port (entries that name its register
    // address and size only).
    expected<std::vector<std::byte>> read_GenICam_document(size_t index);

    // Builds the node map unless it is built; other callers wait meanwhile.
    Error init_genapi_backend();
    bool is_genapi_backend_built() const noexcept { return built_.load(std::memory_order_acquire); }

    std::string const& port_id() const noexcept { return id_; }
    PortInfo const& port_info() const noexcept { return info_; }

protected:
    // Only before the port is built, or from lazy_init_genapi_backend_.
    void add_port_url(PortUrlInfo&& entry);
    void write_genicam_url_list(std::vector<std::string> const& urls);

    // Builds the node map and returns the URLs it is announced under. Called under the port's
    // build guard, at most once successfully.
    virtual expected<std::vector<std::string>> lazy_init_genapi_backend_() = 0;

private:
    template <class Access>
    Error stacked(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries, Access&& access);

    std::string const id_;
    PortInfo const info_;
    std::vector<PortUrlInfo> urls_; // written only before `built_` is set
    std::mutex build_mutex_;
    std::atomic<bool> built_{false}; // set with release once the URL list and node map are complete
};

class VirtualPortImpl : public PortImpl {
public:
    VirtualPortImpl(std::string const& id, PortInfo info, genicam_gen::sfnc::SFNCReferenceSchema const& reference,
        uint64_t register_base);

    // Through the register map, after the node map is built.
    Error Read(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    Error Write(uint64_t iAddress, void const* pBuffer, size_t* piSize) override;

protected:
    // Vendor, model and tool tip of the document root.
    virtual Util::GenApiDocumentInfoBase get_GenApiDocumentInfo() const = 0;
    // Describes the module's features; called once per build attempt, by the building thread. A
    // failure, or a register the builder refuses, fails the build, which the next access then
    // tries again.
    virtual Error build_register_map(Util::GenApiInterfaceBuilder& builder) = 0;

    expected<std::vector<std::string>> lazy_init_genapi_backend_() override;

private:
    Util::GenICamRegisterMap register_map_;
    genicam_gen::sfnc::SFNCReferenceSchema const reference_;
};

// The camera's port of a device (handle kind 0). Its destructor removes its own handle.
class RemoteDevicePortImpl : public VirtualPortImpl, private Util::TrackedObject, public IHandleTarget {
public:
    RemoteDevicePortImpl(std::string const& id, PortInfo&& info);
    ~RemoteDevicePortImpl() override;
};

} // namespace GenTL::Producer
