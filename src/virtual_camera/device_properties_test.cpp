// The property record's JSON form and the user sets of a registry entry.
#include "virtual_camera/registered_device.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using VirtualCamera::genicam_provided_properties;
using VirtualCamera::registered_device;
using nlohmann::json;

// Every field of two records compared by name, so a failure names the field.
void expect_same_fields(genicam_provided_properties const& a, genicam_provided_properties const& b)
{
    // The fields have different types, so the lambda is generic and reads both records through the
    // field's member pointer; one call then covers every field the visitor passes.
    VirtualCamera::for_each_property_field(
        [&](auto const& field) { EXPECT_EQ(a.*field.member, b.*field.member) << field.name; });
}

TEST(PropertyRecord, DefaultRecordStoresTheFortyNinePersistedFieldsInNameOrder)
{
    genicam_provided_properties const defaults;
    auto const object = defaults.store_json();
    ASSERT_TRUE(object.has_value());
    ASSERT_TRUE(object->is_object());
    // The count leaves out the six fields checked by name below, which live in memory and are not
    // written.
    EXPECT_EQ(object->size(), 49u);
    std::vector<std::string> names;
    for (auto const& [key, value] : object->items())
        names.push_back(key);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (char const* memory_only : {"GeneratorTransformEnable", "VignetteEnable", "VignetteParamAmount",
                                     "VignetteParamPower", "VignetteParamInnerOffset", "VignetteParamOuterOffset"})
        EXPECT_FALSE(object->contains(memory_only)) << memory_only;

    // Kinds and values as written.
    EXPECT_EQ(object->dump().find(R"("PixelFormat":35127317)") != std::string::npos, true);
    EXPECT_TRUE(object->at("PixelFormat").is_number_unsigned());
    // In nlohmann::json is_number_integer is also true for unsigned values, so the second check is
    // what shows that Width is stored as a signed number.
    EXPECT_TRUE(object->at("Width").is_number_integer() && !object->at("Width").is_number_unsigned());
    EXPECT_TRUE(object->at("DeviceLinkThroughputLimit").is_number_integer());
    EXPECT_TRUE(object->at("AcquisitionFrameRate").is_number_float());
    // The text keeps its ".0", so a reader parses the value as a float again and not as an
    // integer.
    EXPECT_EQ(object->at("AcquisitionFrameRate").dump(), "30.0");
    EXPECT_TRUE(object->at("TriggerMode").is_boolean());
    EXPECT_EQ(object->at("GeneratorSourcePath"), "");

    json copy = *object;
    genicam_provided_properties loaded;
    loaded.Width = 7; // overwritten by the stored default
    loaded.VignetteParamPower = 3.0f; // not in the object: kept
    // Loading writes only the fields the object names: Width goes from 7 back to 1920, while the
    // vignette power, which is never stored, stays at 3.0f.
    ASSERT_TRUE(loaded.load_from_json(copy).ok());
    EXPECT_EQ(loaded.Width, 1920);
    // The load left 3.0f here, so the field is put back by hand before the record is compared with
    // the defaults.
    loaded.VignetteParamPower = 1.0f;
    expect_same_fields(loaded, defaults);
}

TEST(PropertyRecord, FrameRateIsWidenedToDoubleWhenWritten)
{
    genicam_provided_properties p;
    p.AcquisitionFrameRate = 29.97f;
    // The float nearest to 29.97 is 29.969999313354492 as a double, and dump prints the shortest
    // text that gives that double back. A value written with float precision would read 29.97
    // instead.
    EXPECT_EQ(p.store_json()->at("AcquisitionFrameRate").dump(), "29.969999313354492");
}

// One load per row: the object text, whether it loads, and what the record holds afterwards.
TEST(PropertyRecord, LoadEdgeCases)
{
    struct Case {
        char const* text;
        bool loads;
        std::function<void(genicam_provided_properties&)> expected; // applied to the start record
    };
    // For rows that fail to load this only fills the column, because their record is not compared
    // afterwards.
    auto const unchanged = [](genicam_provided_properties&) {};
    // Floats are cut towards zero and the range applies to the cut value: -2147483648.5 becomes
    // INT32_MIN and loads, while 2147483648.0 is one past INT32_MAX and fails. An integer -1 wraps
    // to 0xFFFFFFFF in the unsigned PixelFormat, but the float -1.0 is refused. Booleans load into
    // number fields as 0 or 1, yet a number does not load into a boolean field. A null string
    // value keeps the old text, a null document changes nothing, and unknown or memory-only names
    // are skipped.
    std::vector<Case> const cases{
        {R"({"Width": 640})", true, [](auto& p) { p.Width = 640; }},
        {R"({"PixelFormat": -1})", true, [](auto& p) { p.PixelFormat = 0xFFFFFFFFu; }},
        {R"({"Width": 640.9})", true, [](auto& p) { p.Width = 640; }},
        {R"({"Width": -640.9})", true, [](auto& p) { p.Width = -640; }},
        {R"({"TriggerMode": 1})", false, unchanged},
        {R"({"TriggerMode": true})", true, [](auto& p) { p.TriggerMode = true; }},
        {R"({"GeneratorSourcePath": null})", true, unchanged},
        {R"({"GeneratorSourcePath": 5})", false, unchanged},
        {R"({"GeneratorSourcePath": "/images"})", true, [](auto& p) { p.GeneratorSourcePath = "/images"; }},
        {R"({"Width": true})", true, [](auto& p) { p.Width = 1; }},
        {R"({"Gain": false})", true, [](auto& p) { p.Gain = 0.0; }},
        {R"({"Width": "640"})", false, unchanged},
        {R"({"Width": [640]})", false, unchanged},
        {R"({"Width": 1e30})", false, unchanged},
        {R"({"Width": 2147483648.0})", false, unchanged},
        {R"({"Width": -2147483648.5})", true, [](auto& p) { p.Width = INT32_MIN; }},
        {R"({"PixelFormat": -1.0})", false, unchanged},
        {R"({"PixelFormat": 4294967295.9})", true, [](auto& p) { p.PixelFormat = 0xFFFFFFFFu; }},
        {R"({"DeviceLinkThroughputLimit": 9.3e18})", false, unchanged},
        {R"({"AcquisitionFrameRate": 1e300})", false, unchanged},
        {R"({"AcquisitionFrameRate": 12.5})", true, [](auto& p) { p.AcquisitionFrameRate = 12.5f; }},
        {R"({"AcquisitionFrameRate": 7})", true, [](auto& p) { p.AcquisitionFrameRate = 7.0f; }},
        {R"({"VignetteEnable": true, "Unknown": [1]})", true, unchanged},
        {R"(null)", true, unchanged},
        {R"([1, 2])", false, unchanged},
        {R"(5)", false, unchanged},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        // The start record differs from the defaults in two fields, so a load that reset fields it
        // was not given would show: the null row must leave "/kept", and the false row must bring
        // Gain from 6.0 to 0.0.
        genicam_provided_properties start;
        start.GeneratorSourcePath = "/kept";
        start.Gain = 6.0;
        genicam_provided_properties expected = start;
        c.expected(expected);
        genicam_provided_properties record = start;
        json object = json::parse(c.text);
        bool loaded = false;
        // A refused value may come back as a status that is not ok or as a JSON exception, and the
        // table counts both as a failed load.
        try {
            loaded = record.load_from_json(object).ok();
        } catch (json::exception const&) {
            loaded = false;
        }
        EXPECT_EQ(loaded, c.loads);
        // After a failed load the contents of the record are left open; only the verdict is
        // checked.
        if (c.loads)
            expect_same_fields(record, expected);
    }
}

TEST(PropertyRecord, OverlayAndNewDataSurviveIndependently)
{
    // The two flags take opposite values in both passes, so a mix-up of their names in storing or
    // loading would show.
    for (bool overlay : {false, true}) {
        genicam_provided_properties p;
        p.GeneratorShowDeviceOverlay = overlay;
        p.GenerateNewData = !overlay;
        json object = *p.store_json();
        genicam_provided_properties back;
        ASSERT_TRUE(back.load_from_json(object).ok());
        EXPECT_EQ(back.GeneratorShowDeviceOverlay, overlay);
        EXPECT_EQ(back.GenerateNewData, !overlay);
    }
}

GenTL::Producer::DeviceInfo some_device()
{
    GenTL::Producer::DeviceInfo info;
    info.id = "dev";
    info.user_defined_name = "named";
    return info;
}

TEST(UserSets, UserSet2AloneSetsTheFlagAndBothAreStoredBack)
{
    auto device = registered_device::create(some_device());
    EXPECT_EQ(device->user_defined_name, "named");
    // UserSet1 is left out on purpose: one set in the element is enough to turn has_user_sets on,
    // and the absent one keeps default values.
    json element = json::parse(R"({"Properties": {"Width": 800}, "UserSet2": {"Height": 600}})");
    ASSERT_TRUE(device->load_prop_and_UserSets(element).ok());
    EXPECT_EQ(device->props.Width, 800);
    auto const storage = device->storage_copy();
    EXPECT_TRUE(storage.has_user_sets);
    EXPECT_EQ(storage.stored_sets[2].Height, 600);
    expect_same_fields(storage.stored_sets[1], genicam_provided_properties{});

    json out = json::object();
    device->store_prop_and_UserSets(out);
    ASSERT_TRUE(out.contains("UserSet1") && out.contains("UserSet2"));
    // Once the flag is on both sets are written, so UserSet1 appears as a complete default record
    // although the element never had it.
    EXPECT_EQ(out["UserSet1"], *genicam_provided_properties{}.store_json());
    EXPECT_EQ(out["UserSet2"]["Height"], 600);
    EXPECT_EQ(out["Properties"]["Width"], 800);
}

TEST(UserSets, DeviceThatNeverSavedWritesNeither)
{
    auto device = registered_device::create(some_device());
    // A null user set counts as absent, so the flag stays off and only the live properties are
    // written.
    json element = json::parse(R"({"UserSet1": null})");
    ASSERT_TRUE(device->load_prop_and_UserSets(element).ok());
    json out = json::object();
    device->store_prop_and_UserSets(out);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_TRUE(out.contains("Properties"));
}

TEST(UserSets, FailedLoadLeavesTheEntryUnchanged)
{
    auto device = registered_device::create(some_device());
    device->set_source_path("/before");
    // Properties and UserSet1 are valid and only the TriggerMode in UserSet2 is not, since a
    // boolean field refuses the number 3. An entry that took over the parts one by one would end
    // up with Width 800, path "/x" or Height 2; the checks below expect the values from before the
    // call.
    json element = json::parse(R"({"Properties": {"Width": 800, "GeneratorSourcePath": "/x"},
                                   "UserSet1": {"Height": 2}, "UserSet2": {"TriggerMode": 3}})");
    EXPECT_THROW(device->load_prop_and_UserSets(element), json::exception);
    EXPECT_EQ(device->props.Width, 1920);
    EXPECT_EQ(device->source_path(), "/before");
    EXPECT_FALSE(device->storage_copy().has_user_sets);
    EXPECT_EQ(device->storage_copy().stored_sets[1].Height, 1080);
}

TEST(UserSets, SaveLoadAndReplacement)
{
    auto device = registered_device::create(some_device());
    // Only sets 1 and 2 can be saved. Set 0 can be loaded but not overwritten, and 3 is out of
    // range for both calls.
    EXPECT_FALSE(device->save_user_set(0));
    EXPECT_FALSE(device->save_user_set(3));
    device->props.Width = 320;
    device->set_source_path("/one");
    ASSERT_TRUE(device->save_user_set(2));
    EXPECT_TRUE(device->storage_copy().has_user_sets);
    // Changes the live value after the save, so that the 320 found after loading can only come
    // from stored set 2.
    device->props.Width = 10;
    ASSERT_TRUE(device->load_user_set(2));
    EXPECT_EQ(device->props.Width, 320);
    ASSERT_TRUE(device->load_user_set(0));
    EXPECT_EQ(device->props.Width, 1920);
    EXPECT_EQ(device->source_path(), "");
    EXPECT_FALSE(device->load_user_set(3));

    // The replacement takes stored set UserSetDefault as its live values; out of range gives
    // set 0 and the storage keeps the index.
    struct Row {
        int32_t user_set_default;
        int32_t width;
    };
    // Width 320 was saved in set 2 above, and set 0 holds the default 1920. The indexes -1 and 3
    // are out of range and fall back to set 0's values, but the replacement's storage still
    // reports -1 or 3.
    for (auto const row : {Row{2, 320}, Row{0, 1920}, Row{-1, 1920}, Row{3, 1920}}) {
        SCOPED_TRACE(row.user_set_default);
        device->storage.UserSetDefault = row.user_set_default;
        // These two belong to the live entry only: neither the test flag nor the width of 99 may
        // reach the replacement, whose values come from the stored sets.
        device->test_features = true;
        device->props.Width = 99;
        auto fresh = device->create_replacement();
        EXPECT_EQ(fresh->info, device->info);
        EXPECT_EQ(fresh->props.Width, row.width);
        EXPECT_FALSE(fresh->test_features);
        EXPECT_FALSE(fresh->lost || fresh->reset);
        auto const storage = fresh->storage_copy();
        EXPECT_EQ(storage.UserSetDefault, row.user_set_default);
        EXPECT_TRUE(storage.has_user_sets);
        // The path was set before set 2 was saved, so it proves that the stored sets move to the
        // replacement whichever set became live.
        EXPECT_EQ(storage.stored_sets[2].GeneratorSourcePath, "/one");
    }
}

} // namespace
