#include "virtual_camera/device_properties.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace VirtualCamera {

namespace {

// A JSON number (or Boolean, as 0 or 1) converted to a numeric field's type. Integers convert as
// by a cast; a floating value must fit the field once truncated (integer fields) or rounded
// (float fields), else the load fails as for a wrongly typed member.
template <class T>
T json_to_number(nlohmann::json const& value)
{
    if (value.is_boolean())
        return static_cast<T>(value.get<bool>() ? 1 : 0);
    if (!value.is_number_float())
        return value.get<T>(); // an integer, or the library's type error
    double const v = value.get<double>();
    bool fits;
    if constexpr (std::is_floating_point_v<T>) {
        fits = std::fabs(v) <= static_cast<double>(std::numeric_limits<T>::max());
    } else {
        // Bounds exact in double: -2^(bits-1) or 0 below, 2^bits or 2^(bits-1) above (excluded).
        double const upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
        double const lower = std::is_signed_v<T> ? -upper : 0.0;
        double const t = std::trunc(v);
        fits = t >= lower && t < upper;
    }
    if (!fits)
        throw nlohmann::json::out_of_range::create(
            406, "number " + value.dump() + " does not fit the field's type", &value);
    return static_cast<T>(v);
}

template <class T>
void load_field(T& field, nlohmann::json const& value)
{
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>)
        field = value.get<T>(); // only a string / only true or false
    else
        field = json_to_number<T>(value);
}

// Floats widened to double, int32 written as a signed integer, the unsigned field as unsigned.
template <class T>
nlohmann::json to_json_value(T const& field)
{
    if constexpr (std::is_same_v<T, std::string>)
        return field;
    else if constexpr (std::is_same_v<T, float>)
        return static_cast<double>(load_relaxed(field));
    else if constexpr (std::is_same_v<T, int32_t>)
        return static_cast<int64_t>(load_relaxed(field));
    else
        return load_relaxed(field);
}

template <class T>
void copy_field(T& to, T const& from)
{
    if constexpr (std::is_same_v<T, std::string>)
        to = from;
    else
        store_relaxed(to, load_relaxed(from));
}

constexpr std::size_t persisted_field_count()
{
    std::size_t n = 0;
    for_each_property_field([&](auto const& field) { n += field.persisted ? 1 : 0; });
    return n;
}

static_assert(std::tuple_size_v<std::remove_const_t<decltype(property_fields)>> == 55);
static_assert(persisted_field_count() == 49);

} // namespace

GenTL::Error genicam_provided_properties::load_from_json(nlohmann::json& object)
{
    for_each_property_field([&](auto const& field) {
        if (!field.persisted)
            return;
        auto const& value = object[std::string(field.name)];
        if (!value.is_null())
            load_field(this->*field.member, value);
    });
    return {};
}

GenTL::expected<nlohmann::json> genicam_provided_properties::store_json() const
{
    nlohmann::json object = nlohmann::json::object();
    for_each_property_field([&](auto const& field) {
        if (field.persisted)
            object[std::string(field.name)] = to_json_value(this->*field.member);
    });
    return object;
}

void copy_properties(genicam_provided_properties& to, genicam_provided_properties const& from)
{
    for_each_property_field([&](auto const& field) { copy_field(to.*field.member, from.*field.member); });
}

} // namespace VirtualCamera
