#pragma once

#include "gentl_producer/events/event.h"
#include "gentl_producer/events/event_source.h"
#include "gentl_producer/module_interfaces.h"
#include "gentl_producer/ports/port_impl.h"
#include "gentl_producer/util/object_tracker.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace GenTL::Producer {

// The generic transport layer: answers the TL info commands from the producer's description,
// keeps the interface list of the last enumeration, opens each interface at most once and owns
// the opened interfaces; serves its node map through its port ("TLPort") and raises the module
// event. A concrete producer supplies the enumeration and the interface objects.
class SystemImpl : public ISystem,
                   public VirtualPortImpl,
                   public EventSourceImpl,
                   public std::enable_shared_from_this<SystemImpl>,
                   private Util::TrackedObject {
public:
    explicit SystemImpl(TransportLayerInfo const& info);
    ~SystemImpl() override;

    // TL_INFO answers from a description (TLGetInfo and GCGetInfo); -1003 for other commands.
    static Error ReturnInfo(TransportLayerInfo const& info, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
        void* pBuffer, size_t* piSize) noexcept;

    Error GetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error GetNumInterfaces(uint32_t* piNumIfaces) override;
    Error GetInterfaceID(uint32_t iIndex, char* sID, size_t* piSize) override;
    Error GetInterfaceInfo(char const* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
        size_t* piSize) override;
    Error OpenInterface(char const* sIfaceID, void** phIface) override;
    Error UpdateInterfaceList(bool* pbChanged, uint64_t iTimeout) override;
    Error Close() override;
    Error close_interface(IInterface& iface) override;
    producer_static_info get_producer_static_info() const override;

    // The opened interface with that id, or null.
    std::shared_ptr<IInterface> find_opened_interface(std::string const& id) const;

    // Reports the event on the module event while it is registered; otherwise nothing happens.
    void notify_module_event(uint64_t event_id, std::span<std::byte const> data);
    // Module event 0x4001, its id as 16-bit data: the concrete producer's interfaces changed.
    void notify_interface_list_changed();

protected:
    virtual expected<std::vector<InterfaceInfo>> EnumInterfacesImpl(uint64_t timeout) = 0;
    virtual expected<std::shared_ptr<IInterface>> OpenInterfaceImpl(InterfaceInfo const& info) = 0;
    // Vendor, model and display name of the description.
    Util::GenApiDocumentInfoBase get_GenApiDocumentInfo() const override;
    // The transport layer's node map; the port calls it once, at its first access.
    Error build_register_map(Util::GenApiInterfaceBuilder& builder) override;

    // A getter of `pick(entry)` for the interface-list entry at the node map's interface
    // selector, read under the list mutex; -1017 "Unexpected interface selector" past the end.
    template <class T, class Pick>
    Util::getter_fn<T> build_query_if_info_value(Pick pick)
    {
        return [this, pick](T& value) -> Error {
            std::lock_guard lock(interface_list_mutex_);
            auto const index = interface_selector_.load();
            if (index >= interface_list_.size())
                return Error(GC_ERR_INVALID_INDEX, "Unexpected interface selector");
            value = static_cast<T>(pick(interface_list_[index]));
            return {};
        };
    }

    TransportLayerInfo const& description() const noexcept { return info_; }

private:
    mutable std::mutex interface_list_mutex_;
    std::vector<InterfaceInfo> interface_list_;
    mutable std::mutex opened_mutex_;
    std::map<std::string, std::shared_ptr<IInterface>> opened_;
    event_ptr<GenApiEvent> module_event_{
        *this, EVENT_MODULE, [] { return std::make_shared<GenApiEvent>(EVENT_MODULE); }};
    TransportLayerInfo const& info_;
    std::atomic<uint32_t> interface_selector_{0}; // the node map's InterfaceSelector
};

} // namespace GenTL::Producer
