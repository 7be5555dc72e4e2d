// Every kind of pixels each image format holds, streamed through the built module's C functions as
// a consumer does, from an image-file source and from a directory source: each frame shows the
// 8-bit BGR image the codecs decode from the file in colour. A file they decode no image from is
// refused with -1008 and a text, and a directory source passes it by.
#include "virtual_camera/generator/image_decode_test_support.h"
#include "virtual_camera/generator/image_kinds_test_support.h"
#include "virtual_camera/module_test_support.h"

#include "gentl_consumer/acquisition.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

using namespace GenTL;
using namespace gentl_consumer;
using namespace virtcam_module_test;
using VirtualCamera::image_decode_testing::scratch;
using VirtualCamera::image_decode_testing::write_bytes;

// The wait for a frame that must come: minutes, far above any honest delay on a slow, loaded
// machine under the sanitizers; it only runs out when a frame is missing.
constexpr std::uint64_t wait_ms = 120'000;

// Why a frame's memory does not show `image` (8-bit BGR), or nothing when it does.
std::string unlike(std::span<std::byte const> memory, cv::Mat const& image)
{
    auto const size = image.total() * image.elemSize();
    if (memory.size() < size)
        return "a frame of " + std::to_string(memory.size()) + " bytes";
    std::size_t differing = 0;
    for (std::size_t i = 0; i < size; ++i)
        differing += std::to_integer<unsigned char>(memory[i]) != image.data[i];
    return differing == 0 ? std::string() : std::to_string(differing) + " of " + std::to_string(size) + " bytes differ";
}

// The first device of the first interface, opened, its frames BGR8 and paced fast.
class ModuleImageKinds : public ::testing::Test, protected FirstDevice {
protected:
    ModuleImageKinds()
    {
        use_small_mono8_frames(remote_);
        remote_.set_float("AcquisitionFrameRate", 1000.0);
        remote_.set_enum("PixelFormat", "BGR8");
    }

    void frame_size(cv::Size size) const
    {
        remote_.set_int("Width", size.width);
        remote_.set_int("Height", size.height);
    }

    DataStream stream_ = device_.open_data_stream(device_.data_stream_ids().at(0));
};

// Each kind as the only file of an image-file source, then beside a marker image (one colour) in
// a directory source, under a name of the directory's list whatever its format: the decoder is
// chosen by the file's bytes.
TEST_F(ModuleImageKinds, EveryKindStreamsAsItsBGRImageFromAFileAndFromADirectory)
{
    scratch const folder("qv9_module_kinds_");
    auto const kinds = image_kinds::all_kinds();
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        auto const& kind = kinds[k];
        SCOPED_TRACE(kind.name);
        ASSERT_FALSE(kind.file.empty()) << "the file was not written";
        auto const directory = folder.path / std::to_string(k);
        std::filesystem::create_directories(directory);
        auto const file = directory / "frame.png";
        write_bytes(file, kind.file);
        cv::Size const size = kind.expected.empty() ? cv::Size(image_kinds::width, image_kinds::height) : kind.expected.size();
        frame_size(size);

        // The image-file source.
        if (kind.expected.empty()) {
            EXPECT_EQ(code_of([&] { remote_.set_string("GeneratorSourcePath", file.string()); }), GC_ERR_NO_DATA);
            EXPECT_NE(lib_.last_error().second.find(file.string() + "': "), std::string::npos) << lib_.last_error().second;
        } else {
            remote_.set_string("GeneratorSourcePath", file.string());
            Acquisition acquisition(stream_, 2);
            remote_.execute("AcquisitionStart");
            auto const buffer = acquisition.wait(wait_ms);
            ASSERT_TRUE(buffer);
            EXPECT_EQ(acquisition.buffer_info<std::size_t>(*buffer, BUFFER_INFO_SIZE_FILLED), kind.expected.total() * 3);
            EXPECT_EQ(unlike(acquisition.memory(*buffer), kind.expected), "") << "the file source's frame";
            remote_.execute("AcquisitionStop");
        }

        // The directory source: its frames alternate between the two files, or show the marker
        // alone when the file is refused.
        cv::Mat const marker(size, CV_8UC3, cv::Scalar(7, 77, 177));
        write_bytes(directory / "marker.png", image_kinds::encode(".png", marker));
        remote_.set_string("GeneratorSourcePath", directory.string());
        int images = 0;
        {
            Acquisition acquisition(stream_, 2);
            remote_.execute("AcquisitionStart");
            for (int i = 0; i < 4; ++i) {
                auto const buffer = acquisition.wait(wait_ms);
                ASSERT_TRUE(buffer);
                auto const memory = acquisition.memory(*buffer);
                bool const image = !kind.expected.empty() && unlike(memory, kind.expected).empty();
                if (!image) {
                    EXPECT_EQ(unlike(memory, marker), "") << "frame " << i << " of the directory source, not the file's";
                }
                images += image;
                acquisition.queue(*buffer);
            }
            remote_.execute("AcquisitionStop");
        }
        EXPECT_EQ(images, kind.expected.empty() ? 0 : 2) << "frames of the file among four of the directory source";
        remote_.set_string("GeneratorSourcePath", "");
    }
}

} // namespace
