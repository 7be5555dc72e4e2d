// Camera control features of the remote node map: reversal, exposure and gain with their
// automatic limits, gamma, black level, offsets, link throughput, user sets, trigger parameters,
// digital lines, strobe settings and the vignette simulation.
//
// Almost every feature is a register bound to one field of the live record; a write stores the
// value unchecked (the node's range binds only the consumer) and then runs the feature's
// callback, which sees the new value.

#include "virtual_camera/remote_feature_nodes.h"
#include "virtual_camera/remote_features.h"

namespace VirtualCamera {
namespace {

using namespace features;
using genicam_gen::Boolean;
using genicam_gen::Category;
using genicam_gen::Enumeration;
using genicam_gen::Float;
using genicam_gen::Integer;
using GenTL::Producer::Util::change_fn;

// Min, Max, Unit and Representation (and Inc when asked) of a finished node, for the own limit
// nodes that show the device's range of the value they limit.
Float copy_range(std::string name, const Float& from, bool with_inc)
{
    // The values are copied once and not linked, so `from` must already have its final range. A
    // limit changed on the source node after this call does not reach the copy.
    Float node(std::move(name));
    node.Min = from.Min;
    node.Max = from.Max;
    if (with_inc)
        node.Inc = from.Inc;
    node.Unit = from.Unit;
    node.Representation = from.Representation;
    return node;
}

// Builds a node with a fixed range. When no increment is given, Inc is left unset.
Float own_float(std::string name, double min, double max, std::optional<double> inc = std::nullopt)
{
    Float node(std::move(name));
    node.Min = min;
    node.Max = max;
    if (inc)
        node.Inc = *inc;
    return node;
}

// An own enumeration whose entries carry only their Name and Value.
Enumeration own_enum(std::string name, std::initializer_list<const char*> entries)
{
    Enumeration node(std::move(name));
    // Values follow the order of the list, starting at 0: {"Off", "On"} gives Off the value 0 and
    // On the value 1. These numbers are what the live field stores, so reordering a list changes
    // the meaning of values already held.
    long long value = 0;
    for (const char* entry : entries) {
        genicam_gen::EnumEntry e(entry);
        e.Value = value++;
        node.EnumEntry.push_back(std::move(e));
    }
    return node;
}

} // namespace

// Creates the nodes and binds them to the live record. The change callbacks capture the host by
// reference, so it must outlive the registers. exposure_time and gain_node are finished early and
// read again further down as the source of the automatic limits' ranges, so keep them ahead of
// those calls.
void add_impl_properties(GenApiInterfaceBuilder& builder, const remote_feature_context& port)
{
    RemoteFeatureHost& host = port.host;
    genicam_provided_properties& live = host.live();
    auto& document = builder.document();
    // These three callbacks are shared by the features below. Each recomputes what depends on the
    // changed value; a feature bound without one merely stores what is written.
    const change_fn frame_rate = [&host] { host.update_frame_rate(); };
    const change_fn exposure = [&host] { host.reevaluate_ExposureTime(); };
    const change_fn gain = [&host] { host.reevaluate_Gain(); };
    auto file_at_end = [&](const genicam_gen::node_base& node, std::string_view category) {
        builder.add_to_specific_category(node, category, true);
    };
    // Makes a standard command with a register named "<name>_Register" and blocks it while
    // TLParamsLocked is set. The error returned by `run` is the result of the consumer's write.
    auto command = [&](std::string name, GenTL::Producer::Util::command_fn run) -> genicam_gen::Command& {
        auto& node = builder.add_element_sfnc<genicam_gen::Command>(name);
        point_at(node, builder.add_GenICam_register(name + "_Register", std::move(run)));
        node.pIsLocked = link("TLParamsLocked");
        return node;
    };

    add_bound_standard<Boolean>(builder, "ReverseX", live.ReverseX);
    add_bound_standard<Boolean>(builder, "ReverseY", live.ReverseY);

    // Writing the exposure updates the frame rate, since a long exposure limits how many frames
    // fit in a second: 4000000 microseconds, the maximum, leaves room for one frame every four
    // seconds.
    auto& exposure_time = add_bound_standard<Float>(builder, "ExposureTime", live.ExposureTime, frame_rate);
    exposure_time.Min = 1.0;
    exposure_time.Max = 4000000.0;
    exposure_time.Representation = GenICam::FloatRepresentation_t::Logarithmic;
    // The automatic mode serves as the lock, so the consumer can write ExposureTime only while
    // ExposureAuto is 0. The link is by name, which is why ExposureAuto may be added further down.
    exposure_time.pIsLocked = link("ExposureAuto");
    // Writing one of these can make the host change the exposure by itself. The links make the
    // consumer read ExposureTime again instead of showing its cached value.
    exposure_time.pInvalidator =
        links({"ExposureAuto", "ExposureAutoLowerLimit", "ExposureAutoUpperLimit", "ExposureAutoUpperLimitAuto"});

    auto& gain_node = add_bound_standard<Float>(builder, "Gain", live.Gain);
    gain_node.Min = 0.0;
    gain_node.Max = 48.0;
    gain_node.Representation = GenICam::FloatRepresentation_t::Linear;
    // The same arrangement as for the exposure: a non-zero GainAuto takes the gain out of the
    // consumer's hands.
    gain_node.pIsLocked = link("GainAuto");

    auto& gamma = add_bound_standard<Float>(builder, "Gamma", live.Gamma);
    gamma.Min = 0.001;
    gamma.Max = 3.999;
    gamma.Inc = 0.001;

    // The selector is kept in port.values and the default set in the host, both apart from the
    // live record that the other camera settings are bound to.
    add_bound_standard<Enumeration>(builder, "UserSetSelector", port.values.UserSetSelector)
        .erase_omitted_elements({"Default", "UserSet0", "UserSet1"});
    // Loading and saving can fail, and the host's error is passed on to the consumer.
    command("UserSetLoad", [&host] { return host.exec_UserSetLoad(); });
    command("UserSetSave", [&host] { return host.exec_UserSetSave(); });
    add_bound_standard<Enumeration>(builder, "UserSetDefault", host.user_set_default())
        .erase_omitted_elements({"Default", "UserSet0", "UserSet1"});

    // The mode and the limit both bound the frame rate, so a write to either has to recompute it.
    add_bound_standard<Enumeration>(builder, "DeviceLinkThroughputLimitMode", live.DeviceLinkThroughputLimitMode,
                                    frame_rate);
    auto& limit =
        add_bound_standard<Integer>(builder, "DeviceLinkThroughputLimit", live.DeviceLinkThroughputLimit, frame_rate);
    limit.Min = 1000000LL;
    limit.Max = 100000000000LL;

    auto& resulting = builder.add_element_non_sfnc<Float>("ResultingFrameRate");
    resulting.Description = "The actual frame rate of the device as bounded by "
                            "DeviceLinkThroughputLimit/AcquisitionFrameRate/Exposuretime.";
    resulting.DisplayName = "Resulting Frame Rate";
    resulting.Unit = "Hz";
    // The rate is asked of the host at each read of the register and has no field bound to it.
    // There is no setter, which the RO access mode below tells the consumer.
    auto& resulting_register = builder.add_GenICam_register(
        "ResultingFrameRate_Reg", GenTL::Producer::Util::getter_fn<float>([&host](float& rate) {
            rate = host.resulting_frame_rate();
            return GenTL::Error();
        }));
    resulting_register.AccessMode = GenICam::Access_t::RO;
    // The rate changes without any write to this register, so a value cached from it could be out
    // of date.
    resulting_register.Cachable = GenICam::CachingMode_t::NoCache;
    point_at(resulting, resulting_register);
    // These are the features that feed into the rate. A new one that affects it belongs in this
    // list too, or consumers will not know to read the feature again.
    resulting.pInvalidator = links({"Width", "Height", "PixelFormat", "AcquisitionFrameRate",
                                    "DeviceLinkThroughputLimitMode", "DeviceLinkThroughputLimit", "ExposureTime"});
    file_at_end(resulting, "AcquisitionControl");

    for (auto [name, field] : {std::pair{"OffsetX", &live.OffsetX}, std::pair{"OffsetY", &live.OffsetY}}) {
        auto& offset = add_bound_standard<Integer>(builder, name, *field);
        offset.Min = -8096LL;
        offset.Max = 8096LL;
    }

    auto& black_level = add_bound_standard<Float>(builder, "BlackLevel", live.BlackLevel);
    black_level.Min = -255.0;
    black_level.Max = 255.0;
    black_level.Inc = 1.0;

    // Switching the mode runs the exposure callback at once, so that the exposure fits the
    // automatic limits without waiting for another write.
    add_bound_standard<Enumeration>(builder, "ExposureAuto", live.ExposureAuto, exposure)
        .erase_omitted_elements({"Off", "Continuous"});
    Integer reference("ExposureAutoReference");
    reference.Min = 0LL;
    reference.Max = 255LL;
    file_at_end(add_bound_own(builder, std::move(reference), live.ExposureAutoReference), "AcquisitionControl");
    file_at_end(add_bound_own(builder, copy_range("ExposureAutoLowerLimit", exposure_time, true),
                              live.ExposureAutoLowerLimit, exposure),
                "AcquisitionControl");
    // Starts from the range of ExposureTime and adds a lock of its own: while
    // ExposureAutoUpperLimitAuto is on, the consumer cannot set the limit. AcquisitionFrameRate
    // invalidates it because a new rate makes the host reevaluate the exposure.
    Float upper = copy_range("ExposureAutoUpperLimit", exposure_time, true);
    upper.pIsLocked = link("ExposureAutoUpperLimitAuto");
    upper.pInvalidator = links({"AcquisitionFrameRate"});
    file_at_end(add_bound_own(builder, std::move(upper), live.ExposureAutoUpperLimit, exposure),
                "AcquisitionControl");
    file_at_end(add_bound_own(builder, Boolean("ExposureAutoUpperLimitAuto"), live.ExposureAutoUpperLimitAuto,
                              exposure),
                "AcquisitionControl");

    add_bound_standard<Enumeration>(builder, "GainAuto", live.GainAuto, gain)
        .erase_omitted_elements({"Off", "Continuous"});
    // The limits take over the gain's range of 0 to 48 but not its increment. Writing either one
    // reevaluates the gain, as writing GainAuto does.
    file_at_end(add_bound_own(builder, copy_range("GainAutoLowerLimit", gain_node, false), live.GainAutoLowerLimit,
                              gain),
                "AnalogControl");
    file_at_end(add_bound_own(builder, copy_range("GainAutoUpperLimit", gain_node, false), live.GainAutoUpperLimit,
                              gain),
                "AnalogControl");

    add_bound_standard<Enumeration>(builder, "TriggerActivation", live.TriggerActivation);
    add_bound_standard<Enumeration>(builder, "TriggerSource", live.TriggerSource);
    auto& delay = add_bound_standard<Float>(builder, "TriggerDelay", live.TriggerDelay);
    delay.Min = 1.0;
    delay.Max = 4000000.0;
    delay.Inc = 1.0;
    file_at_end(add_bound_own(builder, own_float("TriggerDebouncer", 1.0, 4000000.0, 1.0), live.TriggerDebouncer),
                "AcquisitionControl");

    add_bound_standard<Enumeration>(builder, "LineSelector", live.LineSelector);
    add_bound_standard<Enumeration>(builder, "LineMode", live.LineMode).erase_omitted_elements({"Input", "Output"});
    add_bound_standard<Boolean>(builder, "LineInverter", live.LineInverter);
    add_bound_standard<Boolean>(builder, "LineStatus", live.LineStatus);
    genicam_gen::Command invalidate("LineStatusInvalidate");
    // Executing the command writes CommandValue, 1, which differs from the resting value 0. The
    // callback does no work and reports success, so the command has no effect on the live record.
    invalidate.Value = 0LL;
    invalidate.CommandValue = 1LL;
    point_at(document.add_node(std::move(invalidate)),
             builder.add_GenICam_register("LineStatusInvalidate_Register",
                                          GenTL::Producer::Util::command_fn([] { return GenTL::Error(); })));
    add_bound_standard<Enumeration>(builder, "LineSource", live.LineSource);
    add_bound_standard<Enumeration>(builder, "LineFormat", live.LineFormat);
    add_bound_standard<Enumeration>(builder, "UserOutputSelector", live.UserOutputSelector)
        .erase_omitted_elements({"UserOutput0", "UserOutput1", "UserOutput2"});
    add_bound_standard<Boolean>(builder, "UserOutputValue", live.UserOutputValue);

    genicam_gen::String line_name("LineName");
    // The name is a constant inside the node, with no register behind it. The imposed RO mode
    // below keeps the consumer from changing it.
    line_name.Value = std::string("GPIO0");
    // The local node has been moved from at this point, so the remaining properties must be set
    // through the returned reference.
    auto& line_name_node = document.add_node(std::move(line_name));
    line_name_node.ImposedAccessMode = GenICam::Access_t::RO;
    line_name_node.Description = "Indicates the name of the physical line.";
    line_name_node.DisplayName = "Line Name";
    line_name_node.Visibility = GenICam::Visibility_t::Expert;
    file_at_end(line_name_node, "DigitalIOControl");

    auto& digital_io = document.add_node(Category("DigitalIO"));
    file_at_end(digital_io, "Root");
    // `auto` copies each pair out of the initializer list, whose elements are const, so the node
    // can be moved into the document. The pointer still refers to the live field.
    for (auto [node, field] : {std::pair{own_enum("StrobeEnable", {"Off", "On"}), &live.StrobeEnable},
                               std::pair{own_enum("StrobePolarity", {"ActiveLow", "ActiveHigh"}), &live.StrobePolarity},
                               std::pair{own_enum("StrobeOperation", {"FixedDuration", "Exposure"}),
                                         &live.StrobeOperation}}) {
        // The category holds links by name, so the name is taken from the node that was actually
        // added.
        digital_io.add_feature(link(add_bound_own(builder, std::move(node), *field).Name));
    }

    Boolean vignette_enable("VignetteEnable");
    vignette_enable.DisplayName = "Vignette Enable";
    add_bound_own(builder, std::move(vignette_enable), live.VignetteEnable);
    struct vignette_param {
        const char* name;
        const char* display_name;
        double min, max;
        float genicam_provided_properties::*field;
    };
    // Each row supplies a node's range and the live field behind it; `live.*p.field` resolves the
    // member. VignetteParamPower, for example, accepts 0.1 to 1.95 and starts above zero, unlike
    // the other three.
    for (const auto& p : {
             vignette_param{"VignetteParamAmount", "Vignette Param Amount", 0.0, 1.0,
                            &genicam_provided_properties::VignetteParamAmount},
             vignette_param{"VignetteParamPower", "Vignette Param Power", 0.1, 1.95,
                            &genicam_provided_properties::VignetteParamPower},
             vignette_param{"VignetteParamInnerOffset", "Vignette Param Inner Offset", 0.0, 0.9,
                            &genicam_provided_properties::VignetteParamInnerOffset},
             vignette_param{"VignetteParamOuterOffset", "Vignette Param Outer Offset", 0.0, 0.9,
                            &genicam_provided_properties::VignetteParamOuterOffset},
         }) {
        Float node = own_float(p.name, p.min, p.max);
        node.DisplayName = p.display_name;
        add_bound_own(builder, std::move(node), live.*p.field);
    }
    Category vignette("Vignette");
    vignette.DisplayName = "Vignette";
    // This list is separate from the table above. A new vignette parameter needs a row there and
    // its name here, or it will not appear in the category.
    vignette.pFeature = links({"VignetteEnable", "VignetteParamAmount", "VignetteParamPower",
                               "VignetteParamOuterOffset", "VignetteParamInnerOffset"});
    builder.add_to_specific_category(document.add_node(std::move(vignette)), "Root", false);
}

} // namespace VirtualCamera
