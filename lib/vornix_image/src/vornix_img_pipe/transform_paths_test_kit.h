#pragma once

// Shared by the path tests: a log of what recording fake kernels were asked to do, a conversion
// fake that marks the destination, and images that own their bytes.

#include "vornix_img_lib/image_types.h"
#include "vornix_img_pipe/modules.h"
#include "vornix_img_pipe/transform_pipe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace img_pipe::test_kit {

using enum img::fourcc;

inline std::string name_of(img::fourcc code)
{
    std::uint32_t const v = img::to_uint(code);
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += char((v >> (8 * i)) & 0xFF);
    return s;
}

// What the fakes were asked to do, in call order.
struct call_log {
    std::mutex mutex;
    std::vector<std::string> lines;

    void add(std::string line)
    {
        std::lock_guard lock{mutex};
        lines.push_back(std::move(line));
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock{mutex};
        return std::exchange(lines, {});
    }
};

inline call_log& fake_log()
{
    static call_log log;
    return log;
}

inline std::string describe(img::img_descriptor const& d)
{
    return name_of(d.fourcc) + " " + std::to_string(d.dim.width) + "x" + std::to_string(d.dim.height);
}

// Marks an image as written: 0x5A into every byte of every line of its first plane (planar
// "I420": 0x11 into plane 1, 0x22 into plane 2).
inline void mark_written(img::img_descriptor const& dst)
{
    auto fill = [](img::img_plane plane, int lines, int bytes, std::uint8_t v) {
        for (int y = 0; y < lines; ++y)
            std::memset(plane.data + std::ptrdiff_t(y) * plane.pitch, v, std::size_t(bytes));
    };
    auto const info = img::get_fourcc_type_info(dst.fourcc);
    fill(dst.planes[0], dst.dim.height, img::calc_line_bytes(info, 0, dst.dim.width), 0x5A);
    if (dst.fourcc == I420) {
        fill(dst.planes[1], dst.dim.height / 2, dst.dim.width / 2, 0x11);
        fill(dst.planes[2], dst.dim.height / 2, dst.dim.width / 2, 0x22);
    }
}

// Conversion: logged, and the destination marked.
inline void fake_convert(img::img_descriptor dst, img::img_descriptor src)
{
    fake_log().add("convert " + describe(dst) + " <- " + describe(src) + " flags " + std::to_string(dst.flags));
    mark_written(dst);
}

struct owned_image {
    std::vector<std::uint8_t> bytes;
    img::img_descriptor desc;

    owned_image(img::fourcc code, int w, int h, std::uint8_t seed = 0, std::uint32_t flags = 0)
    {
        auto const type = img::make_img_type(code, {w, h});
        bytes.resize(std::size_t(type.buffer_length));
        std::iota(bytes.begin(), bytes.end(), seed);
        desc = img::make_img_desc_from_linear_memory(type, bytes.data());
        desc.flags = flags;
    }
};

// The CPU mask of the fake kernel sets, which no real set uses.
inline constexpr unsigned fakes_only = 2;

// A state whose calls see only the fake kernel set `Provider` registers.
template <img_pipe::modules::func_list_provider Provider>
class fake_kernel_fixture : public ::testing::Test {
protected:
    img_pipe::modules::scoped_func_list_registration registration{Provider};
    img_pipe::transform_state_object object{{}};
    img::img_transform_params params = [] {
        img::img_transform_params p;
        p.state_params.cpu_features = fakes_only;
        p.copy_if_no_path = false;
        return p;
    }();
    img::transform_param_results results;

    fake_kernel_fixture() { fake_log().take(); }

    bool run(owned_image& dst, owned_image& src)
    {
        return img_pipe::transform_pipe(object, dst.desc, src.desc, params, results);
    }
    bool run(owned_image& image) { return img_pipe::transform_pipe(object, image.desc, params, results); }
    img_pipe::transform_state& state() { return object.state(); }
};

} // namespace img_pipe::test_kit
