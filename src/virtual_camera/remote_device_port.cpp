/*
 * Serves the node map of one virtual device and carries out the commands behind its features. A
 * write passes the guard in Write, goes on to the base class and its register map, and a feature
 * callback then comes back through FeatureHost, which forwards to the stream, the device, the
 * record or the port's own command methods. The live values sit in the shared device record and
 * are read and written with load_relaxed and store_relaxed, because the frame path uses them at
 * the same time. build_register_map adds the feature groups in a fixed order, and the slow
 * command's thread must be stopped before the device it reports to goes away.
 */
#include "virtual_camera/remote_device_port.h"

#include "virtual_camera/device.h"
#include "virtual_camera/transform/frame_transform.h"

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
    // Loaded once, so both comparisons judge the same value. NaN never equals itself; without the
    // isnan test a NaN field would count as changed on each call and trigger a needless frame rate
    // update.
    double const old = load_relaxed(field);
    if (value == old || (std::isnan(value) && std::isnan(old)))
        return false;
    store_relaxed(field, value);
    return true;
}

// `value` pulled into [lower, upper]; a NaN operand of either bound is ignored.
double clamp_to_limits(double value, double lower, double upper)
{
    // The lower limit is applied last and so wins when the limits are crossed: value 20 with
    // limits 100 and 50 gives fmin 20, then fmax 100. std::clamp would be undefined there. A NaN
    // value comes out as the upper limit.
    return std::fmax(lower, std::fmin(value, upper));
}

} // namespace

// What the feature groups' callbacks do, through this port's stream, device and record.
class RemoteDevicePort::FeatureHost final : public RemoteFeatureHost {
public:
    // Built while the port's constructor is still running, so it may only keep the reference here
    // and must not use the port yet.
    explicit FeatureHost(RemoteDevicePort& port) : port_(port) {}

    genicam_provided_properties& live() override { return record().props; }
    int32_t& user_set_default() override { return record().storage.UserSetDefault; }
    std::string source_path() const override { return record().source_path(); }
    float resulting_frame_rate() const override { return record().runtime.resulting_frame_rate.load(); }
    GenTL::Error acquisition_start() override { return port_.acquisition_start(); }
    // Stopping cannot fail, so the result carries nothing to pass on.
    void acquisition_stop() override { (void)port_.acquisition_stop(); }
    GenTL::Error set_width(uint32_t width) override { return stream().set_width(width); }
    GenTL::Error set_height(uint32_t height) override { return stream().set_height(height); }
    GenTL::Error set_format(uint32_t pfnc) override { return stream().set_format(pfnc); }
    GenTL::Error set_AcquisitionFrameRate(float rate) override { return stream().set_AcquisitionFrameRate(rate); }
    GenTL::Error set_source_path(std::string_view path) override { return stream().set_stream_setup_path(path); }
    GenTL::Error is_chunk_enabled(uint32_t id, bool& enabled) const override
    {
        return stream().is_chunk_enabled(id, enabled);
    }
    GenTL::Error set_chunk_enabled(uint32_t id, bool enabled) override { return stream().set_chunk_enabled(id, enabled); }
    uint64_t payload_size() override { return stream().payload_size(); }
    bool trigger_mode() const override { return stream().trigger_mode(); }
    void set_trigger_mode(bool on) override { stream().set_trigger_mode(on); }
    void software_trigger() override { stream().software_trigger(); }
    void update_frame_rate() override { stream().update_FrameRate(); }
    uint64_t last_frame_id() const override { return stream().last_frame_id(); }
    uint64_t timestamp() const override { return VirtualCamera::timestamp(); }
    void reevaluate_ExposureTime() override { port_.reevaluate_ExposureTime(); }
    void reevaluate_Gain() override { port_.reevaluate_Gain(); }
    GenTL::Error exec_UserSetLoad() override { return port_.exec_UserSetLoad(); }
    GenTL::Error exec_UserSetSave() override { return port_.exec_UserSetSave(); }
    void set_device_reset() override { port_.device_.set_device_reset(); }
    void raise_test_event(uint64_t timestamp, uint64_t frame_id) override
    {
        port_.device_.raise_test_event(timestamp, frame_id);
    }
    void raise_event(uint16_t event_id) override { port_.device_.raise_event(event_id); }

private:
    registered_device& record() const { return *port_.record_; }
    DataStream& stream() const { return port_.stream_; }

    RemoteDevicePort& port_;
};

// Members are initialised in the order the header declares them, not the order written here.
// features_ refers to the host, the values and the command, so it has to stay declared after them.
// The completion callback holds the device by reference, hence the device must outlive the
// command's thread or stop it first. The record is dereferenced at once and must not be null.
RemoteDevicePort::RemoteDevicePort(
    Device& device, DataStream& stream, std::shared_ptr<registered_device> const& record, bool read_only)
    : RemoteDevicePortImpl(record->info.id, remote_port_info(record->info)), device_(device), stream_(stream),
      record_(record), read_only_(read_only), host_(std::make_unique<FeatureHost>(*this)),
      async_command_([&device] { device.raise_event(async_command_done_event_id); }, {},
          AsyncCommand::duration_on_a_device()),
      features_{*host_, values_, async_command_}
{
}

RemoteDevicePort::~RemoteDevicePort()
{
    // Joins the thread while the port is still whole; after this no completion event can reach the
    // device.
    async_command_.stop();
}

Error RemoteDevicePort::Read(uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    return VirtualPortImpl::Read(iAddress, pBuffer, piSize);
}

Error RemoteDevicePort::Write(uint64_t iAddress, void const* pBuffer, size_t* piSize)
{
    // Tested before the read-only flag, so a lost device opened for reading answers "lost" and not
    // "access denied". Both tests come before the base class call, so a refused write runs no
    // register callback.
    if (record_->lost.load() || record_->reset.load())
        return GenTL::Producer::device_lost_error();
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
    // Brings the resulting frame rate in line with the record before a node can be read, since the
    // rate is otherwise recomputed only when a setting changes.
    stream_.update_FrameRate();
    add_acquisition_elements(builder);
    add_test_event(builder);
    add_impl_properties(builder);
    // The test catalogue comes last, so a test device has the same Root order as a normal one with
    // one more category at the end.
    if (record_->test_features)
        add_test_register_elements(builder);
    // Every node map has a Root, also one whose groups added no standard feature.
    if (!builder.document().fetch_node_Category("Root"))
        builder.document().add_node(genicam_gen::Category("Root"));
    return {};
}

void RemoteDevicePort::add_acquisition_elements(GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    // The qualification is needed: inside the class the plain name finds this member, which hides
    // the free function and takes one argument.
    VirtualCamera::add_acquisition_elements(builder, features_);
}

void RemoteDevicePort::add_test_event(GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    VirtualCamera::add_test_event(builder, features_);
}

void RemoteDevicePort::add_impl_properties(GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    VirtualCamera::add_impl_properties(builder, features_);
}

void RemoteDevicePort::add_test_register_elements(GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    VirtualCamera::add_test_register_elements(builder, features_);
}

Error RemoteDevicePort::acquisition_start()
{
    // A second start is a success without effect, so a client may repeat the command.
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
    // record and the stream would disagree. The stream checks its state and loads in one step,
    // so that a start on another thread comes either before (the load is refused) or after.
    return stream_.update_from_device_state([this]() -> Error {
        // Read inside the callback, so the selector is taken in the same step as the load. Valid
        // sets are 0 to 2; a selector of 3 is refused before load_user_set is called.
        auto const selected = load_relaxed(values_.UserSetSelector);
        if (selected >= 3 || !record_->load_user_set(selected))
            return Error(GenTL::GC_ERR_INVALID_PARAMETER, "Invalid UserSet selected.");
        return {};
    });
}

Error RemoteDevicePort::exec_UserSetSave()
{
    auto const selected = load_relaxed(values_.UserSetSelector);
    // The range is tested first, so selector 7 gives "invalid parameter" while the existing but
    // fixed set 0 gives "access denied". Sets 1 and 2 remain.
    if (selected > 2)
        return Error(GenTL::GC_ERR_INVALID_PARAMETER, "Invalid UserSet selected.");
    if (selected == 0)
        return Error(GenTL::GC_ERR_ACCESS_DENIED, "UserSetDefault is not overwrite able.");
    (void)record_->save_user_set(selected);
    return {};
}

void RemoteDevicePort::reevaluate_ExposureTime()
{
    // The upper limit is refreshed before the clamp, which must use the new one. At 50 frames per
    // second it becomes 1000000 / 50 = 20000 us; with ExposureAuto on, an ExposureTime of 30000 is
    // then cut to 20000 and the frame rate is recomputed. The limit follows the rate even while
    // ExposureAuto is off.
    auto& p = record_->props;
    if (load_relaxed(p.ExposureAutoUpperLimitAuto))
        store_relaxed(p.ExposureAutoUpperLimit, static_cast<double>(1'000'000.0f / load_relaxed(p.AcquisitionFrameRate)));
    double value = load_relaxed(p.ExposureTime);
    if (load_relaxed(p.ExposureAuto) != 0)
        value = clamp_to_limits(value, load_relaxed(p.ExposureAutoLowerLimit), load_relaxed(p.ExposureAutoUpperLimit));
    // With ExposureAuto off the value is the one just read, so normally nothing is stored and no
    // update runs.
    if (store_if_changed(p.ExposureTime, value))
        stream_.update_FrameRate();
}

void RemoteDevicePort::reevaluate_Gain()
{
    auto& p = record_->props;
    // With automatic gain off the limits have no say, and a manual gain outside them stays as
    // written.
    if (load_relaxed(p.GainAuto) == 0)
        return;
    auto const value = clamp_to_limits(load_relaxed(p.Gain), load_relaxed(p.GainAutoLowerLimit), load_relaxed(p.GainAutoUpperLimit));
    if (store_if_changed(p.Gain, value))
        stream_.update_FrameRate();
}

} // namespace VirtualCamera
