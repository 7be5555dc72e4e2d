// OpenEXR rows: the largest frame of 4 float channels (the most bytes the check allows, 1 GiB)
// compressed with ZIP from a small file, with as many header attributes as the check allows, and
// the same image written by the codecs with DWAB and PIZ, whose decoders do the most work a value.

#include "virtual_camera/generator/image_bound_benchmark.h"
#include "virtual_camera/generator/image_check.h"

#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using VirtualCamera::bound_benchmark::register_worst_file;
using bytes = std::vector<unsigned char>;

void put_le(bytes& b, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void attribute(bytes& b, std::string const& name, std::string const& type, bytes const& value)
{
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    b.insert(b.end(), type.begin(), type.end());
    b.push_back(0);
    put_le(b, value.size(), 4);
    b.insert(b.end(), value.begin(), value.end());
}

bytes zip_rgba_float(std::size_t extra_attributes)
{
    constexpr int side = 8192;
    constexpr int lines = 16;
    bytes b{0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
    bytes channels;
    for (char const c : std::string("ABGR")) {
        channels.insert(channels.end(), {static_cast<unsigned char>(c), 0});
        put_le(channels, 2, 4), put_le(channels, 0, 4), put_le(channels, 1, 4), put_le(channels, 1, 4);
    }
    channels.push_back(0);
    bytes window;
    put_le(window, 0, 4), put_le(window, 0, 4), put_le(window, side - 1, 4), put_le(window, side - 1, 4);
    attribute(b, "channels", "chlist", channels);
    attribute(b, "compression", "compression", {3});
    attribute(b, "dataWindow", "box2i", window);
    attribute(b, "displayWindow", "box2i", window);
    attribute(b, "lineOrder", "lineOrder", {0});
    attribute(b, "pixelAspectRatio", "float", {0, 0, 0x80, 0x3f});
    attribute(b, "screenWindowCenter", "v2f", bytes(8));
    attribute(b, "screenWindowWidth", "float", {0, 0, 0x80, 0x3f});
    for (std::size_t i = 0; i < extra_attributes; ++i)
        attribute(b, "meta" + std::to_string(i), "string", bytes(64, 'x'));
    b.push_back(0);
    // Every block the same: 16 lines of zeros.
    bytes const raw(std::size_t{side} * 16 * lines, 0);
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    bytes block(size);
    compress2(block.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    block.resize(size);
    constexpr int blocks = side / lines;
    std::uint64_t at = b.size() + 8 * blocks;
    for (int i = 0; i < blocks; ++i, at += 8 + block.size())
        put_le(b, at, 8);
    for (int i = 0; i < blocks; ++i) {
        put_le(b, static_cast<std::uint64_t>(i * lines), 4), put_le(b, block.size(), 4);
        b.insert(b.end(), block.begin(), block.end());
    }
    return b;
}

bytes written(int compression)
{
    cv::Mat image(8192, 8192, CV_32FC3);
    cv::randu(image, 0, 4); // values of every exponent bit the decoders must keep
    bytes out;
    cv::imencode(".exr", image, out, {cv::IMWRITE_EXR_COMPRESSION, compression, cv::IMWRITE_EXR_TYPE, cv::IMWRITE_EXR_TYPE_FLOAT});
    return out;
}

[[maybe_unused]] bool const rows =
    register_worst_file("OpenEXR", "8192x8192-rgba-float-zip", [] { return zip_rgba_float(0); })
    && register_worst_file("OpenEXR", "8192x8192-rgba-float-zip-most-attributes",
                           [] { return zip_rgba_float(VirtualCamera::largest_openexr_attributes - 8); })
    && register_worst_file("OpenEXR", "8192x8192-rgb-float-dwab-noise", [] { return written(9); })
    && register_worst_file("OpenEXR", "8192x8192-rgb-float-piz-noise", [] { return written(4); });

} // namespace
