// The device module's node map: identity and info values read live through GetInfo, the
// transport-layer type, the access status, the stream list and, for GigE Vision devices, the
// network values and chunk format.
#include "gentl_producer/modules/device_impl.h"

#include "gentl_producer/info_answers.h"

#include <algorithm>
#include <string_view>

namespace GenTL::Producer {

namespace {

using genicam_gen::value_or_link;
using Util::getter_fn;

// Describes a device module as GenApi features. Small factories wrap info commands in callbacks,
// and build_register_map hands these to the builder under their feature names. Each callback asks
// the device again when it runs and passes a failure on to the reader, apart from a missing
// version. The callbacks hold the device by reference, so they must not run after it is destroyed.
// Literal strings and network values are instead fixed when the map is built.
Util::char_getter_fn build_string_query(DeviceImpl& device, DEVICE_INFO_CMD cmd)
{
    return [&device, cmd](char* buffer, std::size_t length) {
        INFO_DATATYPE type{};
        size_t size = length;
        // The qualified name calls DeviceImpl's own GetInfo and bypasses any override in a derived
        // class.
        return device.DeviceImpl::GetInfo(cmd, &type, buffer, &size);
    };
}

// The version text, empty for a device without one: the node is readable whatever the device,
// as the interface's DeviceVersion is, while the info query keeps answering -1014 for it.
Util::char_getter_fn build_version_query(DeviceImpl& device)
{
    return [&device](char* buffer, std::size_t length) {
        INFO_DATATYPE type{};
        size_t size = length;
        auto result = device.DeviceImpl::GetInfo(DEVICE_INFO_VERSION, &type, buffer, &size);
        // Only this code becomes an empty text; other failures, a lost device among them, still
        // reach the reader.
        if (result.code() == GC_ERR_NOT_AVAILABLE) {
            // Clears the whole buffer, so nothing from an earlier read is left behind the
            // terminator.
            std::fill_n(buffer, length, '\0');
            return Error{};
        }
        return result;
    };
}

template <class T>
getter_fn<T> build_query(DeviceImpl& device, DEVICE_INFO_CMD cmd)
{
    return [&device, cmd](T& value) {
        INFO_DATATYPE type{};
        // T must be as wide as the command's answer: the access status is a 32-bit number and is
        // therefore read as unsigned int.
        size_t size = sizeof value;
        return device.DeviceImpl::GetInfo(cmd, &type, &value, &size);
    };
}

// The DeviceType entry values of the reference: GigEVision 0, CameraLink 1, CameraLinkHS 2,
// CoaXPress 3, USB3Vision 4, Custom 5.
getter_fn<unsigned int> build_query_device_tltype(DeviceImpl& device)
{
    return [&device](unsigned int& value) -> Error {
        char text[32] = {};
        INFO_DATATYPE type{};
        size_t size = sizeof text;
        // On failure value stays unwritten, so a lost device gives an error and not the fallback
        // type 5.
        if (auto result = device.DeviceImpl::GetInfo(DEVICE_INFO_TLTYPE, &type, text, &size); result.failed())
            return result;
        std::string_view const tl_type(text);
        // The match is exact: "U3V" gives 4, while "gev", "U3V " with a blank and an empty text
        // all fall through to 5.
        value = tl_type == "GEV" ? 0 : tl_type == "CL" ? 1 : tl_type == "CLHS" ? 2 : tl_type == "CXP" ? 3
              : tl_type == "U3V" ? 4 : 5;
        return {};
    };
}

} // namespace

// The order of the calls is the order of the features in the document. Both exits report success,
// as a failing query shows only when its node is read.
Error DeviceImpl::build_register_map(Util::GenApiInterfaceBuilder& builder)
{
    builder.add_sfnc_query("DeviceID", 256, build_string_query(*this, DEVICE_INFO_ID));
    builder.add_sfnc_query("DeviceSerialNumber", 256, build_string_query(*this, DEVICE_INFO_SERIAL_NUMBER));
    builder.add_sfnc_query("DeviceVendorName", 256, build_string_query(*this, DEVICE_INFO_VENDOR));
    builder.add_sfnc_query("DeviceModelName", 256, build_string_query(*this, DEVICE_INFO_MODEL));
    builder.add_sfnc_query("DeviceVersion", 256, build_version_query(*this));
    builder.add_sfnc_enum_query("DeviceType", build_query_device_tltype(*this));
    builder.add_sfnc_query("DeviceDisplayName", 256, build_string_query(*this, DEVICE_INFO_DISPLAYNAME));
    builder.add_sfnc_query("DeviceTimestampFrequency", build_query<unsigned long long>(*this, DEVICE_INFO_TIMESTAMP_FREQUENCY));
    builder.add_sfnc_enum_query("DeviceAccessStatus", build_query<unsigned int>(*this, DEVICE_INFO_ACCESS_STATUS));

    // An unset value adds no node at all, while a set but empty one adds a node with an empty
    // text.
    auto const literal_string = [&](char const* name, std::optional<std::string> const& value) {
        if (!value)
            return;
        builder.add_element_sfnc<genicam_gen::String>(name).Value = value_or_link<std::string>(*value);
    };
    literal_string("DeviceFamilyName", info_.family_name);
    literal_string("DeviceManufacturerInfo", info_.manufacturer_info);
    builder.add_sfnc_constant_enum("DeviceEndianessMechanism", "Standard");

    auto& stream_selector = builder.add_element_sfnc<genicam_gen::Integer>("StreamSelector");
    // Minimum and maximum are both 0, so the selector can pick only the stream at index 0, the
    // index StreamID reads below.
    stream_selector.Min = value_or_link<long long>(0LL);
    stream_selector.Max = value_or_link<long long>(0LL);
    builder.add_sfnc_query("StreamID", 256, Util::char_getter_fn([this](char* buffer, std::size_t length) {
        size_t size = length;
        // Goes through the stream list and not GetInfo, which is why StreamID stays readable after
        // the device is lost.
        return GetDataStreamID(0, buffer, &size);
    }));

    // Everything below is for GigE Vision only; a feature meant for every device has to be added
    // above this return.
    if (info_.tl_type != "GEV")
        return {};
    auto const constant = [&](char const* name, long long value, GenICam::IntRepresentation_t representation) {
        builder.add_sfnc_int_constant(name, value).Representation = representation;
    };
    // A MAC address has 48 bits, so it fits the signed 64-bit value without loss.
    constant("GevDeviceMACAddress", static_cast<long long>(info_.gev_mac_address), GenICam::IntRepresentation_t::MACAddress);
    constant("GevDeviceIPAddress", info_.gev_ip_address, GenICam::IntRepresentation_t::IPV4Address);
    constant("GevDeviceSubnetMask", info_.gev_subnet_mask, GenICam::IntRepresentation_t::IPV4Address);
    constant("GevDeviceGateway", info_.gev_gateway, GenICam::IntRepresentation_t::IPV4Address);
    builder.add_sfnc_constant_enum("DeviceChunkDataFormat", "GigEVision");
    return {};
}

} // namespace GenTL::Producer
