#pragma once

// Fake concrete modules for the framework's tests: a system, interfaces and devices that
// enumerate what a shared configuration lists (tests change it between updates), each device
// embedding a remote port and one data stream that share its ownership, as the virtual camera's
// devices do. Beside them a stub device (with a stub interface and an empty system above it)
// for tests of a data stream alone, and a fixture base holding one system and interface.

#include "gentl_producer/datastream/data_stream_impl.h"
#include "gentl_producer/handle_map.h"
#include "gentl_producer/modules/device_impl.h"
#include "gentl_producer/modules/interface_impl.h"
#include "gentl_producer/system_impl.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GenTL::Producer::Testing {

// What the fakes enumerate and how they open.
struct FakeConfig {
    std::mutex mutex;
    std::vector<InterfaceInfo> interfaces;
    std::map<std::string, std::vector<DeviceInfo>> devices; // by interface id
    Error enum_devices_error;                                 // returned by every EnumDevices while set
    Error open_device_error;                                  // returned by every OpenDeviceImpl while set
    DEVICE_ACCESS_FLAGS device_flags = DEVICE_ACCESS_EXCLUSIVE;
    std::atomic<int> streams_cleared{0};
    std::atomic<int> devices_alive{0};
    // Runs at the start of every GetNumInterfaces of the system while set (to throw or block).
    std::function<void()> before_get_num_interfaces;
    // Runs in the destructor of every FakeSystem over this configuration while set.
    std::function<void()> on_system_destroyed;
};

inline InterfaceInfo make_interface(std::string id, std::string tl_type = "Custom")
{
    InterfaceInfo info;
    info.display_name = "Display " + id;
    info.id = std::move(id);
    info.tl_type = std::move(tl_type);
    return info;
}

inline DeviceInfo make_device(std::string id, std::string tl_type = "Custom")
{
    DeviceInfo info;
    info.model = "Model " + id;
    info.vendor = "Vendor";
    info.display_name = "Display " + id;
    info.serial_number = "SN-" + id;
    info.version = "1.2.3";
    info.id = std::move(id);
    info.tl_type = std::move(tl_type);
    info.tl_version_major = 1;
    info.tl_version_minor = 0;
    info.access_status = DEVICE_ACCESS_STATUS_READWRITE;
    return info;
}

class FakeStream : public DataStreamImpl {
public:
    FakeStream(IDevice& device, std::string const& id, FakeConfig& config)
        : DataStreamImpl(device, id), config_(config)
    {
    }
    ~FakeStream() override { DataStreamImpl::clear(); }
    void clear() override
    {
        ++config_.streams_cleared;
        DataStreamImpl::clear();
    }

protected:
    std::size_t CalcPayloadSize() override { return 64; }
    Error start_acquisition_() override { return {}; }
    void stop_acquisition_(bool) override {}
    void cancel_filling_buffers() override {}

private:
    FakeConfig& config_;
};

class FakeRemotePort : public RemoteDevicePortImpl {
public:
    FakeRemotePort(std::string const& id, PortInfo info) : RemoteDevicePortImpl(id, std::move(info)) {}

protected:
    Util::GenApiDocumentInfoBase get_GenApiDocumentInfo() const override { return {"VendorName", "ProducerName", {}}; }
    Error build_register_map(Util::GenApiInterfaceBuilder&) override { return {}; }
};

class FakeDevice : public DeviceImpl {
public:
    FakeDevice(std::shared_ptr<IInterface> const& parent, DeviceInfo const& info, DEVICE_ACCESS_FLAGS flags,
        std::shared_ptr<FakeConfig> config)
        : DeviceImpl(parent, info, flags), config_(std::move(config)),
          port_(info.id, PortInfo{info.vendor, info.model, info.tl_type, "1.0", "Device", port_module_kind::Device}),
          stream_(*this, info.id + "/Stream0", *config_)
    {
        ++config_->devices_alive;
    }
    ~FakeDevice() override { --config_->devices_alive; }

    using DeviceImpl::notify_module_event;
    using DeviceImpl::report_device_error;
    using DeviceImpl::report_device_lost;

protected:
    std::shared_ptr<IHandleTarget> CreateRemoteDevicePort() override
    {
        return std::shared_ptr<IHandleTarget>(shared_from_this(), static_cast<IHandleTarget*>(&port_));
    }
    std::vector<std::string> EnumDataStreamIDs() override { return {getId() + "/Stream0"}; }
    expected<std::shared_ptr<IDataStream>> CreateDataStream(std::string const&) override
    {
        return std::shared_ptr<IDataStream>(shared_from_this(), static_cast<IDataStream*>(&stream_));
    }

private:
    std::shared_ptr<FakeConfig> config_;
    FakeRemotePort port_;
    FakeStream stream_;
};

class FakeInterface : public InterfaceImpl {
public:
    FakeInterface(std::shared_ptr<ISystem> const& parent, InterfaceInfo info, std::shared_ptr<FakeConfig> config)
        : InterfaceImpl(parent, std::move(info)), config_(std::move(config))
    {
    }

    using InterfaceImpl::find_open_device;
    using InterfaceImpl::get_current_GenICam_selected_DeviceInfo;
    using InterfaceImpl::notify_device_list_changed;

protected:
    expected<std::vector<DeviceInfo>> EnumDevices(uint64_t) override
    {
        std::lock_guard lock(config_->mutex);
        if (config_->enum_devices_error.failed())
            return make_unexpected(config_->enum_devices_error);
        return config_->devices[getId()];
    }
    expected<std::shared_ptr<IDevice>> OpenDeviceImpl(DeviceInfo const& info, DEVICE_ACCESS_FLAGS) override
    {
        DEVICE_ACCESS_FLAGS flags{};
        {
            std::lock_guard lock(config_->mutex);
            if (config_->open_device_error.failed())
                return make_unexpected(config_->open_device_error);
            flags = config_->device_flags;
        }
        return std::shared_ptr<IDevice>(std::make_shared<FakeDevice>(shared_from_this(), info, flags, config_));
    }

private:
    std::shared_ptr<FakeConfig> config_;
};

// A GigE Vision interface "gev0" with a MAC address, two subnets and a gateway.
inline InterfaceInfo gev_interface()
{
    auto info = make_interface("gev0", "GEV");
    info.gev.mac_address = 0x00AABBCCDDEE;
    info.gev.subnets = {{0xC0A80001, 0xFFFFFF00}, {0x0A000001, 0xFF000000}};
    info.gev.gateways = {0xC0A800FE};
    return info;
}

// A GigE Vision device at `ip` on the first subnet of gev_interface().
inline DeviceInfo gev_device(std::string id, uint32_t ip)
{
    auto info = make_device(std::move(id), "GEV");
    info.gev_ip_address = ip;
    info.gev_subnet_mask = 0xFFFFFF00;
    info.gev_gateway = 0xC0A800FE;
    info.gev_mac_address = 0x001122334455;
    return info;
}

inline TransportLayerInfo make_tl_info(std::string tl_type = "Custom")
{
    return TransportLayerInfo{"fake-tl", "FakeVendor", "FakeModel", "2.1", std::move(tl_type), "Fake TL"};
}

// The description of systems made without one of their own.
inline TransportLayerInfo const& default_tl_info()
{
    static TransportLayerInfo const info = make_tl_info();
    return info;
}

class FakeSystem : public SystemImpl {
public:
    // The description must outlive the system.
    explicit FakeSystem(TransportLayerInfo const& info = default_tl_info(),
        std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>())
        : SystemImpl(info), config_(std::move(config))
    {
    }
    ~FakeSystem() override
    {
        if (config_->on_system_destroyed)
            config_->on_system_destroyed();
    }

    Error GetNumInterfaces(uint32_t* piNumIfaces) override
    {
        if (config_->before_get_num_interfaces)
            config_->before_get_num_interfaces();
        return SystemImpl::GetNumInterfaces(piNumIfaces);
    }

    using SystemImpl::notify_interface_list_changed;

protected:
    expected<std::vector<InterfaceInfo>> EnumInterfacesImpl(uint64_t) override
    {
        std::lock_guard lock(config_->mutex);
        return config_->interfaces;
    }
    expected<std::shared_ptr<IInterface>> OpenInterfaceImpl(InterfaceInfo const& info) override
    {
        return std::shared_ptr<IInterface>(std::make_shared<FakeInterface>(shared_from_this(), info, config_));
    }

private:
    std::shared_ptr<FakeConfig> config_;
};

// An interface that only answers what a stream asks of its device's parents.
class StubInterface : public IInterface {
public:
    explicit StubInterface(std::shared_ptr<ISystem> system) : system_(std::move(system)) {}
    Error GetInfo(INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error GetNumDevices(uint32_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error GetDeviceID(uint32_t, char*, size_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error UpdateDeviceList(bool*, uint64_t) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error GetDeviceInfo(char const*, DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override
    {
        return GC_ERR_NOT_IMPLEMENTED;
    }
    Error OpenDevice(char const*, DEVICE_ACCESS_FLAGS, void**) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error GetParentTL(void**) override { return GC_ERR_NOT_IMPLEMENTED; }
    std::string getId() const override { return "if0"; }
    std::shared_ptr<ISystem> parent() const override { return system_; }
    void Close() override {}
    Error close_device(IDevice&) override { return {}; }

private:
    std::shared_ptr<ISystem> system_;
};

// A device "dev0" for a stream on its own, whose close_ds clears the stream and drops its
// handle, as the device module does.
class StubDevice : public IDevice {
public:
    StubDevice() : iface_(std::make_shared<StubInterface>(std::make_shared<FakeSystem>())) {}
    Error GetPort(void**) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error GetNumDataStreams(uint32_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error GetDataStreamID(uint32_t, char*, size_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error OpenDataStream(char const*, void**) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error GetInfo(DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
    Error GetParentIF(void**) override { return GC_ERR_NOT_IMPLEMENTED; }
    std::string getId() const override { return "dev0"; }
    std::shared_ptr<IInterface> parent() const override { return iface_; }
    Error close_ds(IDataStream& stream) override
    {
        get_HandleMap().close_handle(&stream);
        stream.clear();
        ++closed_streams;
        return {};
    }

    std::atomic<int> closed_streams{0};

private:
    std::shared_ptr<IInterface> iface_;
};

// Fixture members of the module tests: a system over its own configuration and the interface
// "if0" made beside it (not opened through the system). Tests drop them before closing the library.
struct FakeModules {
    std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>();
    TransportLayerInfo tl_info = make_tl_info();
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>(tl_info, config);
    std::shared_ptr<FakeInterface> iface = std::make_shared<FakeInterface>(system, make_interface("if0"), config);
};

} // namespace GenTL::Producer::Testing
