#pragma once

#include "gentl_producer/module_interfaces.h"
#include "gentl_producer/util/object_tracker.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace GenTL::Producer {

// The generic transport layer: answers the TL info commands from the producer's description,
// keeps the interface list of the last enumeration, opens each interface at most once and owns
// the opened interfaces. A concrete producer supplies the enumeration and the interface objects.
class SystemImpl : public ISystem, private Util::TrackedObject {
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

protected:
    virtual expected<std::vector<InterfaceInfo>> EnumInterfacesImpl(uint64_t timeout) = 0;
    virtual expected<std::shared_ptr<IInterface>> OpenInterfaceImpl(InterfaceInfo const& info) = 0;

    TransportLayerInfo const& description() const noexcept { return info_; }

private:
    mutable std::mutex interface_list_mutex_;
    std::vector<InterfaceInfo> interface_list_;
    mutable std::mutex opened_mutex_;
    std::map<std::string, std::shared_ptr<IInterface>> opened_;
    TransportLayerInfo const& info_;
};

} // namespace GenTL::Producer
