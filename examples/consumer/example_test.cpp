// Runs the example consumer against the built module, as the README's main command does, and
// checks what it prints and the PNG it writes.
#include "virtual_camera/transform/pattern_gen.h"
#include "vornix_img_lib/image_types.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// Outcome of one shell command. The status is the raw wait status from pclose, not an exit code,
// so it has to go through the W... macros; it stays -1 when the pipe could not be opened.
struct Run {
    int status;
    std::vector<std::string> lines;
};

Run run(std::string const& command)
{
    Run result{-1, {}};
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return result;
    std::array<char, 1024> line;
    while (fgets(line.data(), line.size(), pipe.get())) {
        std::string text = line.data();
        // fgets keeps the newline, which is cut here so that whole-line matching works; a last
        // line that ends without one is kept as it is.
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        result.lines.push_back(text);
    }
    // Closing is what yields the status. The release hands the pipe over, so the deleter does not
    // close it a second time.
    result.status = pclose(pipe.release());
    return result;
}

TEST(ExampleConsumer, GrabsTenBgrFramesAndWritesTheFirstAsPng)
{
    auto const png = std::filesystem::path(testing::TempDir()) / "qv9_example_first_frame.png";
    // An image left by an earlier run must not pass for the output of this one.
    std::filesystem::remove(png);
    // Frames waited for for minutes: a slow, loaded machine does not fail the run, a missing
    // frame does.
    auto const result = run(std::string(QV9_EXAMPLE_RUNNER) + "'" + QV9_EXAMPLE_CONSUMER + "' '"
                            + QV9_VIRTCAM_MODULE_PATH + "' --png '" + png.string() + "' --frame-timeout-ms 120000");
    ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.status;

    std::regex const frame_line(R"(Frame (\d+): 1920 x 1080 BGR8, time stamp (\d+) ns)");
    std::vector<unsigned long long> ids, stamps;
    std::string written;
    for (auto const& line : result.lines) {
        std::smatch match;
        // The whole line has to match, so a frame of another size or format adds no id and the
        // count check below fails.
        if (std::regex_match(line, match, frame_line)) {
            ids.push_back(std::stoull(match[1]));
            stamps.push_back(std::stoull(match[2]));
        } else if (line.starts_with("First frame written to ")) {
            written = line.substr(std::string("First frame written to ").size());
        }
    }
    ASSERT_EQ(ids.size(), 10u);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(ids[i], i);
        if (i > 0) {
            EXPECT_GT(stamps[i], stamps[i - 1]);
        }
    }
    EXPECT_EQ(std::filesystem::path(written), std::filesystem::absolute(png));

    // The default device renders the pattern through the transform path: frame 0 as BGR.
    cv::Mat const image = cv::imread(png.string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(image.type(), CV_8UC3);
    ASSERT_EQ(image.cols, 1920);
    ASSERT_EQ(image.rows, 1080);
    cv::Mat expected(1080, 1920, CV_8UC3);
    auto const type = img::make_img_type(img::fourcc::BGR3, {1920, 1080});
    // The generator writes straight into the Mat, so its unpadded length must equal the Mat's:
    // 1920 * 1080 * 3 = 6220800 bytes.
    ASSERT_EQ(static_cast<std::size_t>(type.buffer_length), expected.total() * 3);
    VirtualCamera::transform::generate_opt_BGR24(img::make_img_desc_from_linear_memory(type, expected.data), 0);
    // The infinity norm is the largest difference in any channel; as PNG is lossless, it must be
    // exactly 0.
    EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0);
    std::filesystem::remove(png);
}

} // namespace
