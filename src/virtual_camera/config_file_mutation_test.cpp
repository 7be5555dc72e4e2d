// The configuration file is outside input: mutated files (bytes flipped, cut and repeated; values
// replaced by other kinds and by numbers out of range; keys swapped) never crash the loader, and
// a load that fails leaves the interface as it was.
#include "virtual_camera/registered_interface.h"
#include "virtual_camera/registry_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <random>
#include <vector>

namespace {

using namespace VirtualCamera;
using nlohmann::json;

// Feeds the loader 100000 damaged variants of three good configuration texts and checks the
// interface after each load. The seed texts are first loaded unchanged, to show that failures come
// from the damage. A Mutator then changes either the raw text or the parsed document and returns
// new text for load_from_text. Each case has a fresh interface with one prior device, which must
// stay in front whatever the load returns and must be alone after a failure.
std::vector<std::string> seed_files()
{
    auto iface = Testing::make_interface("Custom");
    iface->add_device({.model_name = "Model", .user_defined_name = "name"}, false);
    iface->add_device({}, false);
    auto const devices = iface->devices();
    // Set before save_user_set(1), so that the saved set carries these values too and UserSet1
    // appears in the seeds.
    devices[0]->props.Width = 640;
    devices[0]->set_source_path("/images");
    devices[0]->save_user_set(1);
    json root = {{"Devices", json::array()}};
    for (auto const& device : devices) {
        json element = {{"Device", {{"Id", device->info.id}, {"ModelName", device->info.model},
                                       {"SerialNumber", device->info.serial_number},
                                       {"UserDefinedName", "x"}}}};
        device->store_prop_and_UserSets(element);
        // One field of each kind per property object keeps the cases small and fast.
        for (auto const* key : {"Properties", "UserSet1", "UserSet2"}) {
            // The second device has no saved sets; without this test the lookup below would insert
            // null members under those names.
            if (!element.contains(key))
                continue;
            json kept;
            for (auto const* field : {"GeneratorSourcePath", "Width", "AcquisitionFrameRate", "PixelFormat",
                     "TriggerMode", "DeviceLinkThroughputLimit", "Gamma"})
                kept[field] = element[key][field];
            element[key] = kept;
        }
        root["Devices"].push_back(element);
    }
    // The same document compact and indented, so that byte changes also hit white space, and a
    // handwritten one with members left out and an empty serial number.
    return {
        root.dump(),
        root.dump(1),
        R"({"Devices": [{"Device": {"Id": "a"}}, {"Device": {"Id": "b", "SerialNumber": ""},
            "Properties": {"PixelFormat": 17301505, "AcquisitionFrameRate": 12.5, "TriggerMode": true},
            "UserSet2": {"Gamma": 0.5}}]})",
    };
}

// Values of every kind, out-of-range numbers among them, to put in place of others.
json const replacement_values[] = {nullptr, true, false, 0, -1, 1.5, 1e30, -1e300, 1e300, 4294967296.0,
    9.3e18, -9.3e18, 18446744073709551615u, "", "text", json::array(), json::array({1, "a"}), json::object(),
    json::object({{"Id", "z"}})};

char const* const known_keys[] = {"Devices", "Device", "Id", "ModelName", "SerialNumber", "UserDefinedName",
    "Properties", "UserSet1", "UserSet2", "Width", "PixelFormat", "AcquisitionFrameRate", "TriggerMode",
    "GeneratorSourcePath", "DeviceLinkThroughputLimit", "Gamma"};

// Every value of a document, as pointers into it.
void collect(json& value, std::vector<json*>& out)
{
    // The value itself comes before its children, so the result is never empty and the root may be
    // chosen too. The pointers hold until the document is next changed.
    out.push_back(&value);
    if (value.is_structured())
        for (auto& child : value)
            collect(child, out);
}

class Mutator {
public:
    explicit Mutator(uint32_t seed) : random_(seed) {}

    // `parsed` must be the document of `seed`. Results 0 to 3 of the draw work on the bytes; 4 and
    // 5 fall to the default, so about a third of the cases stay well-formed JSON with a changed
    // structure.
    std::string mutate(std::string const& seed, json const& parsed)
    {
        switch (pick(6)) {
        case 0: { // bytes flipped
            auto text = seed;
            // One to four writes; a write may hit an earlier position or put back the same byte,
            // so the text can come out unchanged.
            for (auto n = 1 + pick(4); n > 0; --n)
                text[pick(text.size())] = static_cast<char>(pick(256));
            return text;
        }
        case 1: // cut
            // The length is at most size - 1, so at least the last byte is lost.
            return seed.substr(0, pick(seed.size()));
        case 2: { // a range repeated
            auto const start = pick(seed.size());
            // Keeps the range inside the text: with 10 bytes and start 7 the length is 0 to 3.
            auto const length = pick(seed.size() - start + 1);
            auto text = seed;
            text.insert(start, seed, start, length);
            return text;
        }
        case 3: { // a range removed
            auto const start = pick(seed.size());
            auto text = seed;
            text.erase(start, pick(seed.size() - start + 1));
            return text;
        }
        default:
            return mutate_structure(parsed);
        }
    }

private:
    // Gives 0 to n - 1. n must not be 0, since n - 1 would wrap round to the largest value.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    // Takes a copy, because the parsed seed is used again for later cases.
    std::string mutate_structure(json document)
    {
        for (auto n = 1 + pick(3); n > 0; --n) {
            std::vector<json*> values;
            // Collected anew in each round: the change made in the round before may have freed
            // values that the old pointers named.
            collect(document, values);
            json& target = *values[pick(values.size())];
            if (target.is_object() && !target.empty() && pick(2) == 0) {
                // A key renamed to another known one, or two members' values swapped.
                auto it = std::next(target.begin(), static_cast<std::ptrdiff_t>(pick(target.size())));
                // Key and value are copied out first, since erasing the member ends the iterator.
                // If the new key is already there its value is overwritten and the object becomes
                // one member smaller.
                auto const key = it.key();
                json value = *it;
                target.erase(key);
                target[known_keys[pick(std::size(known_keys))]] = std::move(value);
            } else {
                target = replacement_values[pick(std::size(replacement_values))];
            }
        }
        return document.dump();
    }

    std::mt19937 random_;
};

TEST(ConfigFileMutation, NeverCrashesAndAFailedLoadChangesNothing)
{
    spdlog::set_level(spdlog::level::off); // a hundred thousand failure lines
    auto const seeds = seed_files();
    for (auto const& seed : seeds) {
        auto iface = Testing::make_interface("GEV");
        ASSERT_TRUE(iface->load_from_text(seed).ok()) << seed;
    }

    std::vector<json> parsed;
    for (auto const& seed : seeds)
        parsed.push_back(json::parse(seed));
    // A fixed seed, so a failing case comes up again in the next run with the same standard
    // library.
    Mutator mutator(20261216);
    GenTL::Producer::DeviceInfo prior_info;
    prior_info.id = "prior";
    int failures = 0;
    constexpr int cases = 100000;
    for (int i = 0; i < cases; ++i) {
        auto const seed = static_cast<std::size_t>(i) % seeds.size();
        auto const text = mutator.mutate(seeds[seed], parsed[seed]);
        // The type changes with i modulo 2 and the seed text with i modulo 3, so all six pairs
        // occur.
        auto iface = Testing::make_interface(i % 2 ? "GEV" : "U3V", 1);
        auto const prior = registered_device::create(prior_info);
        iface->add_device_list({prior});
        auto const error = iface->load_from_text(text);
        auto const devices = iface->devices();
        ASSERT_FALSE(devices.empty());
        // Compares pointers: the very same device object must still be first, also after a load
        // that succeeded and added others behind it.
        ASSERT_EQ(devices.front(), prior);
        if (error.failed()) {
            ++failures;
            ASSERT_EQ(error.code(), GenTL::GC_ERR_ERROR) << text;
            ASSERT_EQ(devices.size(), 1u) << text;
            ASSERT_FALSE(prior->lost) << text;
        }
    }
    spdlog::set_level(spdlog::level::info);
    // Both outcomes are exercised in numbers.
    EXPECT_GT(failures, cases / 4);
    // More than 25000 and fewer than 90000 failures; outside that range the mutations would be too
    // weak or too destructive to test both paths.
    EXPECT_LT(failures, cases * 9 / 10);
}

} // namespace
