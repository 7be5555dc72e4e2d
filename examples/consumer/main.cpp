// Example GenTL consumer: loads the producer module, opens the first device of the first
// interface, starts the acquisition with the remote device's AcquisitionStart, grabs ten BGR8
// frames, prints one line per frame and writes the first one as a PNG.
//
// Usage: qv9_example_consumer [path/to/module.cti] [--png path/to/first_frame.png]
//                             [--frame-timeout-ms 5000]
// Without a module the module is looked for in the directories of GENICAM_GENTL64_PATH; without
// --png the image is written to first_frame.png in the current directory. A frame that does not
// come within the time-out (5 s unless given) ends the program with an error.

#include "gentl_consumer/acquisition.h"
#include "gentl_consumer/consumer.h"
#include "vornix_img_shared/pfnc_names.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

constexpr char const* module_file_name = "libqv9-gentl-virtcam.cti";
constexpr int frame_count = 10;
// How long a frame is waited for unless --frame-timeout-ms says otherwise.
constexpr std::uint64_t default_frame_timeout_ms = 5000;
constexpr char const* usage = " [module.cti] [--png first_frame.png] [--frame-timeout-ms 5000]\n";

// The first directory of GENICAM_GENTL64_PATH (':'-separated) holding the module.
std::optional<std::filesystem::path> find_module()
{
    char const* search_path = std::getenv("GENICAM_GENTL64_PATH");
    if (!search_path)
        return std::nullopt;
    std::istringstream directories(search_path);
    for (std::string directory; std::getline(directories, directory, ':');) {
        if (directory.empty())
            continue;
        auto const candidate = std::filesystem::path(directory) / module_file_name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

char const* format_name(std::uint64_t pfnc)
{
    char const* name = img_lib::pfnc::get_pfnc_name(static_cast<unsigned int>(pfnc));
    return name ? name : "unknown";
}

// Writes a delivered BGR8 buffer as an image file through OpenCV.
void write_image(gentl_consumer::Acquisition const& acquisition, GenTL::BUFFER_HANDLE buffer,
                 std::filesystem::path const& path)
{
    auto const width = acquisition.buffer_info<std::size_t>(buffer, GenTL::BUFFER_INFO_WIDTH);
    auto const height = acquisition.buffer_info<std::size_t>(buffer, GenTL::BUFFER_INFO_HEIGHT);
    auto const padding = acquisition.buffer_info<std::size_t>(buffer, GenTL::BUFFER_INFO_XPADDING);
    auto const offset = acquisition.buffer_info<std::size_t>(buffer, GenTL::BUFFER_INFO_IMAGEOFFSET);
    auto const memory = acquisition.memory(buffer);
    std::size_t const pitch = width * 3 + padding;
    if (offset + pitch * height > memory.size())
        throw std::runtime_error("The buffer is smaller than its image");
    // OpenCV's 3-channel images are BGR: the buffer is written as it is.
    cv::Mat const image(static_cast<int>(height), static_cast<int>(width), CV_8UC3,
                        const_cast<std::byte*>(memory.data() + offset), pitch);
    if (!cv::imwrite(path.string(), image))
        throw std::runtime_error("OpenCV could not write " + path.string());
}

void grab(gentl_consumer::Library const& library, std::filesystem::path const& png, std::uint64_t frame_timeout_ms)
{
    gentl_consumer::LibraryInit init(library);
    gentl_consumer::TransportLayer tl(library);
    std::cout << "Producer: " << tl.info_text(GenTL::TL_INFO_DISPLAYNAME) << '\n';

    tl.update_interface_list();
    auto const interfaces = tl.interface_ids();
    if (interfaces.empty())
        throw std::runtime_error("The transport layer lists no interface");
    auto const iface = tl.open_interface(interfaces.front());
    iface.update_device_list();
    auto const devices = iface.device_ids();
    if (devices.empty())
        throw std::runtime_error("Interface " + interfaces.front() + " lists no device");
    auto const device = iface.open_device(devices.front());
    std::cout << "Device: " << devices.front() << " (" << device.info_text(GenTL::DEVICE_INFO_MODEL) << ")\n";

    auto const remote = gentl_consumer::open_node_map(library, device.remote_port());
    remote.set_enum("PixelFormat", "BGR8");
    auto const stream = device.open_data_stream(device.data_stream_ids().front());
    gentl_consumer::Acquisition acquisition(stream, 5);
    remote.execute("AcquisitionStart");

    for (int i = 0; i < frame_count; ++i) {
        auto const buffer = acquisition.wait(frame_timeout_ms);
        if (!buffer)
            throw std::runtime_error("No frame within " + std::to_string(frame_timeout_ms) + " ms");
        auto const id = acquisition.buffer_info<std::uint64_t>(*buffer, GenTL::BUFFER_INFO_FRAMEID);
        auto const width = acquisition.buffer_info<std::size_t>(*buffer, GenTL::BUFFER_INFO_WIDTH);
        auto const height = acquisition.buffer_info<std::size_t>(*buffer, GenTL::BUFFER_INFO_HEIGHT);
        auto const format = acquisition.buffer_info<std::uint64_t>(*buffer, GenTL::BUFFER_INFO_PIXELFORMAT);
        auto const stamp = acquisition.buffer_info<std::uint64_t>(*buffer, GenTL::BUFFER_INFO_TIMESTAMP_NS);
        std::cout << "Frame " << id << ": " << width << " x " << height << ' ' << format_name(format)
                  << ", time stamp " << stamp << " ns\n";
        if (i == 0)
            write_image(acquisition, *buffer, png);
        acquisition.queue(*buffer);
    }
    remote.execute("AcquisitionStop");
    std::cout << "First frame written to " << std::filesystem::absolute(png).string() << '\n';
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<std::filesystem::path> module;
    std::filesystem::path png = "first_frame.png";
    std::uint64_t frame_timeout_ms = default_frame_timeout_ms;
    for (int i = 1; i < argc; ++i) {
        std::string_view const arg = argv[i];
        if (arg == "--png" && i + 1 < argc) {
            png = argv[++i];
        } else if (arg == "--frame-timeout-ms" && i + 1 < argc) {
            std::string_view const value = argv[++i];
            auto const [end, error] = std::from_chars(value.data(), value.data() + value.size(), frame_timeout_ms);
            if (error != std::errc{} || end != value.data() + value.size()) {
                std::cerr << "Not a number of milliseconds: " << value << "\nUsage: " << argv[0] << usage;
                return 2;
            }
        } else if (!module && !arg.starts_with("--")) {
            module = arg;
        } else {
            std::cerr << "Usage: " << argv[0] << usage;
            return 2;
        }
    }
    if (!module)
        module = find_module();
    if (!module) {
        std::cerr << "No module given and none named " << module_file_name
                  << " found in GENICAM_GENTL64_PATH.\nUsage: " << argv[0] << usage;
        return 2;
    }

    try {
        gentl_consumer::Library library(*module);
        std::cout << "Loaded " << library.path().string() << '\n';
        grab(library, png, frame_timeout_ms);
    } catch (gentl_consumer::Error const& e) {
        std::cerr << "GenTL error " << e.code() << ": " << e.what() << '\n';
        return 1;
    } catch (std::exception const& e) {
        std::cerr << "Error: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
