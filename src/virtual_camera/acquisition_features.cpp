// Acquisition, image format, chunk, trigger and frame-source features of the remote node map.

#include "virtual_camera/remote_feature_nodes.h"
#include "virtual_camera/remote_features.h"
#include "virtual_camera/stream_settings.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace VirtualCamera {
namespace {

using namespace features;
using GenICam::Access_t;
using GenTL::Producer::Util::getter_fn;
using GenTL::Producer::Util::setter_fn;

// Chunk ports and the ids of the chunks the stream appends after the image.
constexpr unsigned long long chunk_image_id = 0x12340001;
constexpr unsigned long long chunk_timestamp_id = 0x12340002;
constexpr unsigned long long chunk_frame_id_id = 0x12340003;
// The image size register of the image chunk; the chunk parser answers it, not the port.
constexpr long long chunk_image_size_address = 0x7FFFFFFFFFFFFFF0;

// A node whose pIsLocked links to this one is read-only to the consumer while TLParamsLocked is
// non-zero.
constexpr std::string_view locked_by = "TLParamsLocked";

GenTL::Error success()
{
    return {};
}

// A standard feature over an unsigned register whose reads come from `get` and writes go to
// `set`; the register is "<name>Register".
template <class Node, class Get, class Set>
Node& add_unsigned_standard(GenApiInterfaceBuilder& builder, std::string_view name, Get get, Set set)
{
    // The standard node is created first and then pointed at its register. It is returned by
    // reference so that the caller can go on to set its range, lock or enumeration entries.
    Node& node = builder.add_element_sfnc<Node>(name);
    return point_at(node, builder.add_GenICam_register(std::string(name) + "Register",
                                                       getter_fn<unsigned int>(std::move(get)),
                                                       setter_fn<unsigned int>(std::move(set))));
}

// Builds three chunk features the same way: a port that carries the ChunkID, a read-only register
// on that port, and a standard feature that reads through the register. The nodes find each other
// by name, so a name changed in one place must be changed in its links too.
void add_chunk_nodes(GenApiInterfaceBuilder& builder)
{
    auto& document = builder.document();
    auto add_port = [&](const char* name, unsigned long long id) {
        genicam_gen::Port port(name);
        port.ChunkID = id;
        document.add_node(std::move(port));
    };
    auto chunk_register = [](const char* name, const char* port) {
        // Eight bytes and read-only. The address stays as make() leaves it, which suits the
        // timestamp and frame id; the image size register gets its own below.
        return genicam_gen::IntReg::make(name, 8, link(port), Access_t::RO);
    };

    add_port("PortChunkImage", chunk_image_id);
    genicam_gen::IntReg image_size = chunk_register("ChunkImageSize", "PortChunkImage");
    image_size.Address = {chunk_image_size_address};
    document.add_node(std::move(image_size));
    auto& image = builder.add_element_sfnc<genicam_gen::Register>("ChunkImage");
    // The image length is linked to a node instead of fixed, because it changes with the
    // dimensions and pixel format of the image being parsed.
    image.Length = genicam_gen::value_or_link<unsigned long long>::make_link("ChunkImageSize");
    image.pPort = link("PortChunkImage");

    add_port("PortChunkTimeStamp", chunk_timestamp_id);
    add_port("PortChunkFrameID", chunk_frame_id_id);
    document.add_node(chunk_register("ChunkTimestampRegister", "PortChunkTimeStamp"));
    document.add_node(chunk_register("ChunkFrameIDRegister", "PortChunkFrameID"));
    point_at(builder.add_element_sfnc<genicam_gen::Integer>("ChunkTimestamp"), "ChunkTimestampRegister");
    point_at(builder.add_element_sfnc<genicam_gen::Integer>("ChunkFrameID"), "ChunkFrameIDRegister");
}

// The frame-source switches of GeneratorConfig after the source path, in order.
struct generator_switch {
    const char* name;
    const char* register_name;
    // A pointer to member, so the table can be a compile-time constant while the record it applies
    // to is supplied at run time.
    bool genicam_provided_properties::*field;
    const char* description;
    const char* display_name;
    // Without a value the node is given no visibility of its own.
    std::optional<GenICam::Visibility_t> visibility;
    // When true, the switch gets the TLParamsLocked link and cannot be changed by the consumer
    // during a locked acquisition.
    bool locked;
};

constexpr generator_switch generator_switches[] = {
    {"GeneratorSourceUpdateDimensions", "GeneratorSourceUpdateDimensions_Register",
     &genicam_provided_properties::GeneratorSourceUpdateDimensions,
     "When enabled, assigning GeneratorSourcePath changes the Width/Height properties to reflect the file "
     "dimensions.",
     "", GenICam::Visibility_t::Beginner, false},
    {"GenerateNewData", "GenerateNewDataRegister", &genicam_provided_properties::GenerateNewData, "", "",
     std::nullopt, false},
    {"GeneratorShowDeviceOverlay", "GeneratorShowDeviceOverlay_Register",
     &genicam_provided_properties::GeneratorShowDeviceOverlay,
     "Enable/Disable a overlay added to the generator output (done after transformations).",
     "Generator Show Device Overlay", GenICam::Visibility_t::Beginner, false},
    {"GeneratorTransformEnable", "GeneratorTransformEnable_Register",
     &genicam_provided_properties::GeneratorTransformEnable,
     "Enable/Disable transform of the images generated. If disabled simulated properties are disabled (e.g. "
     "Binning).",
     "Generator Transform Enable", GenICam::Visibility_t::Guru, true},
};

// Adds the GeneratorConfig category under Root with the source path first and then one Boolean per
// row of generator_switches. The category lists its features in the order they are added here.
void add_generator_config(GenApiInterfaceBuilder& builder, const remote_feature_context& port)
{
    auto& document = builder.document();
    auto& category = document.add_node(genicam_gen::Category("GeneratorConfig"));
    builder.add_to_specific_category(category, "Root", false);

    genicam_gen::String path("GeneratorSourcePath");
    path.Description = "Specifies the file/directory path or when empty, that the pattern generator that will be "
                       "used as the source for the stream data.";
    path.Visibility = GenICam::Visibility_t::Beginner;
    path.pIsLocked = link(locked_by);
    RemoteFeatureHost& host = port.host;
    // The path goes through the host in both directions instead of being bound to a field. A path
    // the host refuses therefore comes back to the writer as the error from set_source_path. The
    // callbacks keep a reference to the host, not to this function's locals.
    point_at(document.add_node(std::move(path)),
             builder.add_GenICam_register(
                 "GeneratorSourcePath_Register", 4096,
                 GenTL::Producer::Util::text_getter_fn([&host](std::string& text) {
                     text = host.source_path();
                     return success();
                 }),
                 GenTL::Producer::Util::text_setter_fn(
                     [&host](std::string_view text) { return host.set_source_path(text); })));
    category.add_feature(link("GeneratorSourcePath"));

    genicam_provided_properties& live = host.live();
    for (const auto& row : generator_switches) {
        genicam_gen::Boolean node(row.name);
        node.Description = row.description;
        node.DisplayName = row.display_name;
        node.Visibility = row.visibility;
        if (row.locked)
            node.pIsLocked = link(locked_by);
        // `live.*row.field` picks the row's member in the live record, and the register is bound
        // straight to it. For the GenerateNewData row that is live.GenerateNewData. No host
        // callback is passed, so a write only changes the field.
        point_at(document.add_node(std::move(node)), add_field_register(builder, row.register_name, live.*row.field));
        category.add_feature(link(row.name));
    }
}

} // namespace

// Adds the features and wires each to the host, to port.values or to the live record. The
// callbacks hold these by reference and run long after this function returns, so all three must
// outlive the node map's registers.
void add_acquisition_elements(GenApiInterfaceBuilder& builder, const remote_feature_context& port)
{
    RemoteFeatureHost& host = port.host;
    remote_port_values& values = port.values;
    genicam_provided_properties& live = host.live();
    using genicam_gen::Integer;
    using genicam_gen::Enumeration;

    // A refused start reaches the consumer as the host's error, whereas stopping has no result to
    // pass on and reports success.
    builder.add_sfnc_command("AcquisitionStart", [&host] { return host.acquisition_start(); });
    builder.add_sfnc_command("AcquisitionStop", [&host] {
        host.acquisition_stop();
        return success();
    });
    builder.add_sfnc_constant_enum("AcquisitionMode", "Continuous");

    // This is the value the pIsLocked links follow. It is a plain stored number limited to 0 and
    // 1, so writing 1 locks every node linked to it and writing 0 releases them, with no callback
    // involved.
    auto& locked = point_at(builder.add_element_sfnc<Integer>("TLParamsLocked"),
                            builder.add_value_ref_register("TLParamsLockedRegister", values.TLParamsLocked));
    locked.Min = 0LL;
    locked.Max = 1LL;

    // Width and Height share this shape: a read loads the live field directly, while a write goes
    // through the host, which may refuse it. The getter's `&field` refers to the int32_t in the
    // live record, not to this lambda's parameter, so it stays valid after the call.
    auto size = [&](std::string_view name, int32_t& field, long long inc, auto set) -> Integer& {
        auto& node = add_unsigned_standard<Integer>(
            builder, name,
            [&field](unsigned int& value) {
                value = static_cast<unsigned int>(load_relaxed(field));
                return success();
            },
            set);
        node.Min = 16LL;
        node.Max = 8192LL;
        // Steps count from Min. With an increment of 4, Width may be 16, 20, 24 and so on up to
        // 8192; with 2, Height may also be 18.
        node.Inc = inc;
        node.pIsLocked = link(locked_by);
        return node;
    };
    auto& width = size("Width", live.Width, 4, [&host](unsigned int value) { return host.set_width(value); });
    auto& height = size("Height", live.Height, 2, [&host](unsigned int value) { return host.set_height(value); });

    for (auto [name, field] : {std::pair{"BinningHorizontal", &genicam_provided_properties::BinningHorizontal},
                               std::pair{"BinningVertical", &genicam_provided_properties::BinningVertical},
                               std::pair{"DecimationHorizontal", &genicam_provided_properties::DecimationHorizontal},
                               std::pair{"DecimationVertical", &genicam_provided_properties::DecimationVertical}}) {
        auto& node = add_bound_standard<Integer>(builder, name, live.*field);
        // The set is stricter than a range would be: 3 lies between 1 and 4 but is not a valid
        // factor.
        node.ValidValueSet = {1, 2, 4};
        node.pIsLocked = link(locked_by);
    }

    auto& format = add_unsigned_standard<Enumeration>(
        builder, "PixelFormat",
        [&live](unsigned int& value) {
            value = load_relaxed(live.PixelFormat);
            return success();
        },
        [&host](unsigned int value) { return host.set_format(value); });
    format.pIsLocked = link(locked_by);
    // An empty keep-list removes the standard's entries, so the enumeration offers just the codes
    // pushed below. Without this step a consumer could select a format that the camera does not
    // support.
    format.erase_omitted_elements({});
    for (uint32_t code : supported_pixel_formats())
        format.push_pfnc_EnumEntry(code);

    auto& rate = point_at(builder.add_element_sfnc<genicam_gen::Float>("AcquisitionFrameRate"),
                          builder.add_GenICam_register(
                              "AcquisitionFrameRateRegister", getter_fn<float>([&live](float& value) {
                                  value = load_relaxed(live.AcquisitionFrameRate);
                                  return success();
                              }),
                              setter_fn<float>([&host](float value) {
                                  // A refused rate returns at once and leaves the exposure
                                  // untouched. An accepted one must be followed by the exposure
                                  // update, because the automatic exposure limit depends on the
                                  // frame rate.
                                  if (auto refused = host.set_AcquisitionFrameRate(value); refused.failed())
                                      return refused;
                                  host.reevaluate_ExposureTime();
                                  return success();
                              })));
    rate.Min = 1.0;
    rate.Max = 100000000.0;
    rate.Inc = 1.0;

    builder.add_sfnc_command("DeviceReset", [&host] {
        host.set_device_reset();
        return success();
    });

    // Bound to the live field without a callback, unlike ChunkEnable below, whose value depends on
    // the selected chunk.
    auto& chunk_mode = point_at(builder.add_element_sfnc<genicam_gen::Boolean>("ChunkModeActive"),
                                add_field_register(builder, "ChunkModeActiveRegister", live.ChunkModeActive));
    chunk_mode.pIsLocked = link(locked_by);
    // The selector only stores which chunk is meant; nothing in the stream changes until
    // ChunkEnable is written. The entries are cut down to the two optional chunks that ChunkEnable
    // can switch.
    add_unsigned_standard<Enumeration>(
        builder, "ChunkSelector",
        [&values](unsigned int& value) {
            value = load_relaxed(values.ChunkSelector);
            return success();
        },
        [&values](unsigned int value) {
            store_relaxed(values.ChunkSelector, value);
            return success();
        })
        .erase_omitted_elements({"Timestamp", "FrameID"});
    // One register serves both chunks: each access loads the selector afresh and asks the host
    // about that chunk. A consumer must therefore write ChunkSelector first. With FrameID
    // selected, writing true enables the frame id chunk and leaves the timestamp chunk as it was.
    auto& chunk_enable = point_at(
        builder.add_element_sfnc<genicam_gen::Boolean>("ChunkEnable"),
        builder.add_GenICam_register(
            "ChunkEnableRegister", getter_fn<bool>([&host, &values](bool& enabled) {
                return host.is_chunk_enabled(load_relaxed(values.ChunkSelector), enabled);
            }),
            setter_fn<bool>([&host, &values](bool enabled) {
                return host.set_chunk_enabled(load_relaxed(values.ChunkSelector), enabled);
            })));
    chunk_enable.pIsLocked = link(locked_by);

    auto& payload = point_at(builder.add_element_sfnc<Integer>("PayloadSize"),
                             builder.add_GenICam_register("PayloadSizeRegister",
                                                          // 64 bits: a large image (a file's Width
                                                          // 2147483647) must not wrap.
                                                          getter_fn<unsigned long long>([&host](unsigned long long& value) {
                                                              value = host.payload_size();
                                                              return success();
                                                          })));
    // A write to any of these makes the consumer drop its cached PayloadSize. Without the links it
    // could allocate buffers from the size that applied before the change.
    payload.pInvalidator = links({"Width", "Height", "PixelFormat", "ChunkModeActiveRegister", "ChunkEnableRegister"});

    add_chunk_nodes(builder);

    add_unsigned_standard<Enumeration>(
        builder, "TriggerMode",
        [&host](unsigned int& value) {
            // The host keeps a flag while the enumeration needs a number, so true reads as 1 and
            // false as 0. In the other direction, any non-zero number switches the trigger on.
            value = host.trigger_mode() ? 1 : 0;
            return success();
        },
        [&host](unsigned int value) {
            host.set_trigger_mode(value != 0);
            return success();
        })
        .erase_omitted_elements({"Off", "On"});
    builder.add_sfnc_command("TriggerSoftware", [&host] {
        host.software_trigger();
        return success();
    });

    add_generator_config(builder, port);
    // A new source can change the image size and format.
    width.pInvalidator.push_back(link("GeneratorSourcePath"));
    height.pInvalidator.push_back(link("GeneratorSourcePath"));
    format.pInvalidator.push_back(link("GeneratorSourcePath"));

    point_at(builder.add_element_sfnc<genicam_gen::String>("DeviceUserID"),
             builder.add_GenICam_register(
                 "DeviceUserIDRegister", 16,
                 GenTL::Producer::Util::char_getter_fn([&values](char* text, std::size_t length) {
                     // Sixteen bytes cannot be loaded or stored in one atomic step as the scalar
                     // fields are, so the mutex keeps a reader from seeing half of one name and
                     // half of another.
                     std::lock_guard lock(values.bytes_mutex);
                     // At most 16 bytes are copied, whatever the buffer's length, because the
                     // array holds no more. No terminator is added, so a name of 16 characters
                     // fills the register completely.
                     std::memcpy(text, values.DeviceUserID.data(), std::min<std::size_t>(length, 16));
                     return success();
                 }),
                 GenTL::Producer::Util::char_setter_fn([&values](const char* text, std::size_t length) {
                     std::lock_guard lock(values.bytes_mutex);
                     // Clearing first removes the tail of a longer old name. If "Camera12" is
                     // stored and three bytes "Cam" arrive, the copy alone would leave "Camera12"
                     // in place.
                     values.DeviceUserID.fill('\0');
                     std::memcpy(values.DeviceUserID.data(), text, std::min<std::size_t>(length, 16));
                     return success();
                 })));
}

} // namespace VirtualCamera
