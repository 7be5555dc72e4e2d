#pragma once

// The feature values of one virtual device, the run-time state of its frame path and its stored
// user sets. The field names are the feature names and the JSON keys of the configuration file.

#include "gentl_producer/error.h"
#include "gentl_producer/expected.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace VirtualCamera {

// Whole-value access to a plain field that another thread may read or write at the same time
// (a feature write on a consumer thread, the frame path on the generator thread). Relaxed: each
// value is read or written whole, nothing else is ordered by it.
template <class T>
T load_relaxed(T const& field) noexcept
{
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) >= std::atomic_ref<T>::required_alignment);
    // A relaxed load never writes; the field is never an object defined const.
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <class T>
void store_relaxed(T& field, std::type_identity_t<T> value) noexcept
{
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) >= std::atomic_ref<T>::required_alignment);
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// The live feature values of a device and each of its stored user sets. Every field has its
// feature's default. The integer types are those the register map binds (`long long` for the
// 64-bit field).
struct genicam_provided_properties {
    std::string GeneratorSourcePath; // empty: test pattern
    int32_t Width = 1920;
    int32_t Height = 1080;
    float AcquisitionFrameRate = 30.0f;
    uint32_t PixelFormat = 0x02180015; // BGR8
    bool TriggerMode = false;
    bool ChunkModeActive = false;
    bool ChunkFrameIDActive = true;
    bool ChunkTimeStampActive = true;
    bool ReverseX = false;
    bool ReverseY = false;
    int32_t BinningHorizontal = 1;
    int32_t BinningVertical = 1;
    int32_t DecimationHorizontal = 1;
    int32_t DecimationVertical = 1;
    bool GenerateNewData = true; // false: the last image is sent again
    bool GeneratorSourceUpdateDimensions = true;
    bool GeneratorShowDeviceOverlay = false;
    bool GeneratorTransformEnable = true; // not persisted
    double Gamma = 1.0;
    int32_t BlackLevel = 0;
    int32_t OffsetX = 0;
    int32_t OffsetY = 0;
    int32_t DeviceLinkThroughputLimitMode = 0; // 0 On, 1 Off
    long long DeviceLinkThroughputLimit = 1250000000;
    double ExposureTime = 10000.0; // microseconds
    int32_t ExposureAuto = 2;      // 0 Off, 2 Continuous
    double ExposureAutoLowerLimit = 1.0;
    double ExposureAutoUpperLimit = 4000000.0;
    bool ExposureAutoUpperLimitAuto = true;
    double Gain = 0.0; // decibel
    int32_t GainAuto = 2; // 0 Off, 2 Continuous
    int32_t ExposureAutoReference = 128;
    double GainAutoLowerLimit = 0.0;
    double GainAutoUpperLimit = 48.0;
    int32_t TriggerActivation = 0;
    int32_t TriggerSource = 0;
    double TriggerDelay = 1.0;
    double TriggerDebouncer = 1.0;
    int32_t LineSelector = 0;
    int32_t LineMode = 0;
    bool LineInverter = false;
    bool LineStatus = false;
    int32_t LineSource = 0;
    int32_t LineFormat = 0;
    int32_t UserOutputSelector = 0;
    bool UserOutputValue = false;
    int32_t StrobeEnable = 0;
    int32_t StrobePolarity = 0;
    int32_t StrobeOperation = 0;
    bool VignetteEnable = false; // not persisted, nor the four parameters
    float VignetteParamAmount = 0.5f;
    float VignetteParamPower = 1.0f;
    float VignetteParamInnerOffset = 0.0f;
    float VignetteParamOuterOffset = 0.9f;

    genicam_provided_properties() = default;

    // Reads the persisted fields present in `object`; an absent or null member keeps the field.
    // A wrongly typed member, or a floating value outside an integer or float field's range,
    // throws the JSON library's exception (nothing is changed then only up to that member: load
    // into a copy when the record must stay whole). Looking a member up inserts a null one; a
    // null `object` becomes an empty object.
    GenTL::Error load_from_json(nlohmann::json& object);
    // One member per persisted field, in ascending order of the names.
    GenTL::expected<nlohmann::json> store_json() const;
};

// One row of the field table: the feature and JSON name, the member and whether the
// configuration file carries it.
template <class T>
struct property_field {
    std::string_view name;
    T genicam_provided_properties::*member;
    bool persisted;
};
template <class T>
property_field(char const*, T genicam_provided_properties::*, bool) -> property_field<T>;

// The table of every field in declaration order; JSON load and store and the field-wise copies
// walk it.
inline constexpr auto property_fields = [] {
    using P = genicam_provided_properties;
    constexpr bool json = true, memory_only = false;
    return std::make_tuple(
        property_field{"GeneratorSourcePath", &P::GeneratorSourcePath, json},
        property_field{"Width", &P::Width, json},
        property_field{"Height", &P::Height, json},
        property_field{"AcquisitionFrameRate", &P::AcquisitionFrameRate, json},
        property_field{"PixelFormat", &P::PixelFormat, json},
        property_field{"TriggerMode", &P::TriggerMode, json},
        property_field{"ChunkModeActive", &P::ChunkModeActive, json},
        property_field{"ChunkFrameIDActive", &P::ChunkFrameIDActive, json},
        property_field{"ChunkTimeStampActive", &P::ChunkTimeStampActive, json},
        property_field{"ReverseX", &P::ReverseX, json},
        property_field{"ReverseY", &P::ReverseY, json},
        property_field{"BinningHorizontal", &P::BinningHorizontal, json},
        property_field{"BinningVertical", &P::BinningVertical, json},
        property_field{"DecimationHorizontal", &P::DecimationHorizontal, json},
        property_field{"DecimationVertical", &P::DecimationVertical, json},
        property_field{"GenerateNewData", &P::GenerateNewData, json},
        property_field{"GeneratorSourceUpdateDimensions", &P::GeneratorSourceUpdateDimensions, json},
        property_field{"GeneratorShowDeviceOverlay", &P::GeneratorShowDeviceOverlay, json},
        property_field{"GeneratorTransformEnable", &P::GeneratorTransformEnable, memory_only},
        property_field{"Gamma", &P::Gamma, json},
        property_field{"BlackLevel", &P::BlackLevel, json},
        property_field{"OffsetX", &P::OffsetX, json},
        property_field{"OffsetY", &P::OffsetY, json},
        property_field{"DeviceLinkThroughputLimitMode", &P::DeviceLinkThroughputLimitMode, json},
        property_field{"DeviceLinkThroughputLimit", &P::DeviceLinkThroughputLimit, json},
        property_field{"ExposureTime", &P::ExposureTime, json},
        property_field{"ExposureAuto", &P::ExposureAuto, json},
        property_field{"ExposureAutoLowerLimit", &P::ExposureAutoLowerLimit, json},
        property_field{"ExposureAutoUpperLimit", &P::ExposureAutoUpperLimit, json},
        property_field{"ExposureAutoUpperLimitAuto", &P::ExposureAutoUpperLimitAuto, json},
        property_field{"Gain", &P::Gain, json},
        property_field{"GainAuto", &P::GainAuto, json},
        property_field{"ExposureAutoReference", &P::ExposureAutoReference, json},
        property_field{"GainAutoLowerLimit", &P::GainAutoLowerLimit, json},
        property_field{"GainAutoUpperLimit", &P::GainAutoUpperLimit, json},
        property_field{"TriggerActivation", &P::TriggerActivation, json},
        property_field{"TriggerSource", &P::TriggerSource, json},
        property_field{"TriggerDelay", &P::TriggerDelay, json},
        property_field{"TriggerDebouncer", &P::TriggerDebouncer, json},
        property_field{"LineSelector", &P::LineSelector, json},
        property_field{"LineMode", &P::LineMode, json},
        property_field{"LineInverter", &P::LineInverter, json},
        property_field{"LineStatus", &P::LineStatus, json},
        property_field{"LineSource", &P::LineSource, json},
        property_field{"LineFormat", &P::LineFormat, json},
        property_field{"UserOutputSelector", &P::UserOutputSelector, json},
        property_field{"UserOutputValue", &P::UserOutputValue, json},
        property_field{"StrobeEnable", &P::StrobeEnable, json},
        property_field{"StrobePolarity", &P::StrobePolarity, json},
        property_field{"StrobeOperation", &P::StrobeOperation, json},
        property_field{"VignetteEnable", &P::VignetteEnable, memory_only},
        property_field{"VignetteParamAmount", &P::VignetteParamAmount, memory_only},
        property_field{"VignetteParamPower", &P::VignetteParamPower, memory_only},
        property_field{"VignetteParamInnerOffset", &P::VignetteParamInnerOffset, memory_only},
        property_field{"VignetteParamOuterOffset", &P::VignetteParamOuterOffset, memory_only});
}();

// Calls `f(field)` for every row of the table, in order.
template <class F>
constexpr void for_each_property_field(F&& f)
{
    std::apply([&](auto const&... field) { (f(field), ...); }, property_fields);
}

// Copies every field of `from` into `to`, each numeric field read and written whole. The text
// field is copied plainly: the caller holds the mutex that guards it on both records.
void copy_properties(genicam_provided_properties& to, genicam_provided_properties const& from);

namespace transform {
class context;
}

// Run-time state of one device's frame path; never persisted or copied into user sets.
struct runtime_properties {
    std::atomic<int64_t> settings_generation{1}; // raised by every image-setting change
    std::atomic<float> resulting_frame_rate{30.0f}; // pacing of the generator thread
    // Held while the resulting frame rate is computed from the settings and published, so that the
    // last computation publishes the rate of the last settings; nothing is locked under it.
    std::mutex frame_rate_mutex;
    std::mutex transform_mutex; // guards `transform_context` and the frame path's use of it
    std::shared_ptr<transform::context> transform_context;
};

// The user sets of one device.
struct device_storage {
    // Index of the stored set that becomes live when a reset device is re-created; 0, 1 or 2
    // (a raw register write can store any value). Bound to its feature: access it whole.
    int32_t UserSetDefault = 0;
    // Set when stored set 1 or 2 was saved or loaded from the file; only then are both written.
    bool has_user_sets = false;
    // Index 0 "Default" (never overwritten), 1 and 2 the user sets ("UserSet1" and "UserSet2"
    // in the configuration file).
    std::array<genicam_provided_properties, 3> stored_sets{};

    device_storage() = default;
};

} // namespace VirtualCamera
