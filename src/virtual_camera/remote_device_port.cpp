#include "virtual_camera/remote_device_port.h"

#include "virtual_camera/device.h"

#include <cmath>

namespace VirtualCamera {

namespace {

using GenTL::Error;

GenTL::Producer::PortInfo remote_port_info(GenTL::Producer::DeviceInfo const& device)
{
    return {device.vendor, device.model, device.tl_type, "0.1", "Device", GenTL::Producer::port_module_kind::Device};
}

// Stores `value` and tells whether the field changed (NaN stays NaN: no change).
bool store_if_changed(double& field, double value)
{
    double const old = load_relaxed(field);
    if (value == old || (std::isnan(value) && std::isnan(old)))
        return false;
    store_relaxed(field, value);
    return true;
}

// `value` pulled into [lower, upper]; a NaN operand of either bound is ignored.
double clamp_to_limits(double value, double lower, double upper)
{
    return std::fmax(lower, std::fmin(value, upper));
}

} // namespace

RemoteDevicePort::RemoteDevicePort(
    Device& device, DataStream& stream, std::shared_ptr<registered_device> const& record, bool read_only)
    : RemoteDevicePortImpl(record->info.id, remote_port_info(record->info)), device_(device), stream_(stream),
      record_(record), read_only_(read_only)
{
}

RemoteDevicePort::~RemoteDevicePort() = default;

Error RemoteDevicePort::Read(uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    return VirtualPortImpl::Read(iAddress, pBuffer, piSize);
}

Error RemoteDevicePort::Write(uint64_t iAddress, void const* pBuffer, size_t* piSize)
{
    if (record_->lost.load() || record_->reset.load())
        return Error(GenTL::GC_ERR_CUSTOM_ID);
    if (read_only_)
        return Error(GenTL::GC_ERR_ACCESS_DENIED, "The device is open for reading only");
    return VirtualPortImpl::Write(iAddress, pBuffer, piSize);
}

GenTL::Producer::Util::GenApiDocumentInfoBase RemoteDevicePort::get_GenApiDocumentInfo() const
{
    return {"VendorName", "ProducerName", ""};
}

Error RemoteDevicePort::build_register_map(GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    stream_.update_FrameRate();
    add_acquisition_elements(builder);
    add_test_event(builder);
    add_impl_properties(builder);
    if (record_->test_features)
        add_test_register_elements(builder);
    // Every node map has a Root, also one whose groups added no standard feature.
    if (!builder.document().fetch_node_Category("Root"))
        builder.document().add_node(genicam_gen::Category("Root"));
    return {};
}

void RemoteDevicePort::add_acquisition_elements(GenTL::Producer::Util::GenApiInterfaceBuilder&) {}
void RemoteDevicePort::add_test_event(GenTL::Producer::Util::GenApiInterfaceBuilder&) {}
void RemoteDevicePort::add_impl_properties(GenTL::Producer::Util::GenApiInterfaceBuilder&) {}
void RemoteDevicePort::add_test_register_elements(GenTL::Producer::Util::GenApiInterfaceBuilder&) {}

Error RemoteDevicePort::acquisition_start()
{
    if (stream_.is_running())
        return {};
    return stream_.start_generator();
}

Error RemoteDevicePort::acquisition_stop()
{
    if (stream_.is_running())
        stream_.stop_generator();
    return {};
}

Error RemoteDevicePort::exec_UserSetLoad()
{
    // A load replaces the source path too, which a generating stream refuses to change: the
    // record and the stream would disagree.
    if (stream_.is_acquisition_running() || stream_.is_running())
        return Error(GenTL::GC_ERR_BUSY, "Invalid state.");
    auto const selected = load_relaxed(values_.UserSetSelector);
    if (selected >= 3 || !record_->load_user_set(selected))
        return Error(GenTL::GC_ERR_INVALID_PARAMETER, "Invalid UserSet selected.");
    return stream_.update_from_device_state();
}

Error RemoteDevicePort::exec_UserSetSave()
{
    auto const selected = load_relaxed(values_.UserSetSelector);
    if (selected > 2)
        return Error(GenTL::GC_ERR_INVALID_PARAMETER, "Invalid UserSet selected.");
    if (selected == 0)
        return Error(GenTL::GC_ERR_ACCESS_DENIED, "UserSetDefault is not overwrite able.");
    (void)record_->save_user_set(selected);
    return {};
}

void RemoteDevicePort::reevaluate_ExposureTime()
{
    auto& p = record_->props;
    if (load_relaxed(p.ExposureAutoUpperLimitAuto))
        store_relaxed(p.ExposureAutoUpperLimit, static_cast<double>(1'000'000.0f / load_relaxed(p.AcquisitionFrameRate)));
    double value = load_relaxed(p.ExposureTime);
    if (load_relaxed(p.ExposureAuto) != 0)
        value = clamp_to_limits(value, load_relaxed(p.ExposureAutoLowerLimit), load_relaxed(p.ExposureAutoUpperLimit));
    if (store_if_changed(p.ExposureTime, value))
        stream_.update_FrameRate();
}

void RemoteDevicePort::reevaluate_Gain()
{
    auto& p = record_->props;
    if (load_relaxed(p.GainAuto) == 0)
        return;
    auto const value = clamp_to_limits(load_relaxed(p.Gain), load_relaxed(p.GainAutoLowerLimit), load_relaxed(p.GainAutoUpperLimit));
    if (store_if_changed(p.Gain, value))
        stream_.update_FrameRate();
}

} // namespace VirtualCamera
