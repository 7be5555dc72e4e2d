#pragma once

// The remote device port of one virtual device: the camera's node map over the device record,
// the values kept in the port itself, the write guard of a lost, reset or read-only device, the
// acquisition commands, the user-set commands and the automatic exposure and gain limits.

#include "virtual_camera/registered_device.h"
#include "virtual_camera/remote_features.h"

#include "gentl_producer/ports/port_impl.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace VirtualCamera {

class Device;
class DataStream;

using port_values = remote_port_values;

class RemoteDevicePort final : public GenTL::Producer::RemoteDevicePortImpl {
public:
    // `read_only`: the device was opened with read-only access; every write is refused.
    RemoteDevicePort(Device& device, DataStream& stream, std::shared_ptr<registered_device> const& record,
        bool read_only);
    ~RemoteDevicePort() override;

    // Reads keep working for a lost or reset device.
    GenTL::Error Read(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    // -10000 "Device lost" for a lost or reset device, -1005 for a read-only one; nothing is
    // written then. Stacked writes come through here.
    GenTL::Error Write(uint64_t iAddress, void const* pBuffer, size_t* piSize) override;

    // Starts the stream's generator unless it runs.
    GenTL::Error acquisition_start();
    // Stops it when it runs; never fails.
    GenTL::Error acquisition_stop();
    // Stored set `UserSetSelector` over the live values, then re-applied to the stream; -1022
    // "Invalid state." while the stream is armed or generating.
    GenTL::Error exec_UserSetLoad();
    // The live values into stored set 1 or 2.
    GenTL::Error exec_UserSetSave();
    // The automatic limits applied to ExposureTime and Gain; the frame rate is recomputed when a
    // value changed.
    void reevaluate_ExposureTime();
    void reevaluate_Gain();

    port_values& values() noexcept { return values_; }
    // Ends a running slow test command without its event and joins its thread; the device calls
    // it before its event slot goes.
    void stop_async_command() { async_command_.stop(); }

protected:
    GenTL::Producer::Util::GenApiDocumentInfoBase get_GenApiDocumentInfo() const override;
    GenTL::Error build_register_map(GenTL::Producer::Util::GenApiInterfaceBuilder& builder) override;

    // The feature groups.
    void add_acquisition_elements(GenTL::Producer::Util::GenApiInterfaceBuilder& builder);
    void add_test_event(GenTL::Producer::Util::GenApiInterfaceBuilder& builder);
    void add_impl_properties(GenTL::Producer::Util::GenApiInterfaceBuilder& builder);
    void add_test_register_elements(GenTL::Producer::Util::GenApiInterfaceBuilder& builder);

private:
    class FeatureHost;

    port_values values_;
    Device& device_;
    DataStream& stream_;
    std::shared_ptr<registered_device> const record_;
    bool const read_only_;
    std::unique_ptr<FeatureHost> const host_;
    AsyncCommand async_command_;
    remote_feature_context const features_;
};

} // namespace VirtualCamera
