// Decoding and the codecs' statics. Exit destroys statics in reverse order of their making, so the
// codecs' exit hook must be registered after every static the codecs make: whatever the first
// decoded file holds, a later decode of any format must make none.
#include "virtual_camera/generator/image_decode.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Every registration of a static's destructor in the process, counted.
std::atomic<int> g_registrations{0};

} // namespace

extern "C" __attribute__((visibility("default"))) int __cxa_atexit(void (*function)(void*), void* argument, void* dso)
{
    using real_type = int (*)(void (*)(void*), void*, void*);
    static auto const real = reinterpret_cast<real_type>(::dlsym(RTLD_NEXT, "__cxa_atexit"));
    g_registrations.fetch_add(1);
    return real(function, argument, dso);
}

namespace {

using VirtualCamera::codec_warm_up_images;
using VirtualCamera::decode_bgr;
using VirtualCamera::prepare_codecs;

// An image of each format these codecs read and write, by its file name's extension.
struct format {
    char const* extension;
    int type;
    int size;
};
std::vector<format> const formats{{".bmp", CV_8UC3, 5}, {".png", CV_8UC3, 5}, {".jpg", CV_8UC3, 5},
    {".jp2", CV_8UC3, 64}, {".tif", CV_8UC3, 5}, {".webp", CV_8UC3, 5}, {".exr", CV_32FC3, 5},
    {".hdr", CV_32FC3, 5}, {".pbm", CV_8UC1, 5}, {".pgm", CV_8UC1, 5}, {".ppm", CV_8UC3, 5},
    {".pam", CV_8UC3, 5}, {".pfm", CV_32FC3, 5}, {".ras", CV_8UC3, 5}};

// Written by another process, so that the codecs' first use in this one is the module's.
void write_fixtures_in_a_child(std::filesystem::path const& folder)
{
    pid_t const child = ::fork();
    if (child == 0) {
        bool written = true;
        for (auto const& f : formats) {
            cv::Mat image(f.size, f.size, f.type);
            cv::randu(image, 0, f.type == CV_32FC3 ? 1.0 : 255.0);
            written = cv::imwrite((folder / (std::string("image") + f.extension)).string(), image) && written;
        }
        std::_Exit(written ? 0 : 1);
    }
    int status = 1;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "cannot write the fixtures";
}

class ImageDecodeDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The first decodes hold no image: one that starts as an OpenEXR file does ("v/"), and files of
// many other starts. Each image decoded after them makes no static.
TEST_F(ImageDecodeDeathTest, AfterTheFirstDecodeNoImageMakesAStaticWhateverTheFirstFileHeld)
{
    EXPECT_EXIT(
        {
            auto const folder = std::filesystem::temp_directory_path() / ("qv9_image_decode_" + std::to_string(::getpid()));
            std::filesystem::create_directories(folder);
            write_fixtures_in_a_child(folder);
            std::ofstream(folder / "lookalike.png", std::ios::binary) << "v/ no image at all";
            for (int start = 0; start < 70; ++start)
                std::ofstream(folder / "other", std::ios::binary) << char(start * 3) << char(start * 7) << "rest";
            bool const lookalike_refused = decode_bgr(folder / "lookalike.png").empty();
            (void)decode_bgr(folder / "other");
            int const before = g_registrations.load();
            int decoded = 0;
            for (auto const& f : formats)
                decoded += decode_bgr(folder / (std::string("image") + f.extension)).empty() ? 0 : 1;
            std::filesystem::remove_all(folder);
            if (!lookalike_refused || decoded != static_cast<int>(formats.size()))
                std::_Exit(2);
            std::_Exit(g_registrations.load() == before ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Runs `body` in a forked child that a SIGALRM ends after `seconds`: its exit status, or the
// negated signal that ended it.
int in_child_within(unsigned seconds, std::function<int()> const& body)
{
    std::fflush(nullptr);
    pid_t const child = ::fork();
    if (child == 0) {
        ::alarm(seconds);
        std::_Exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string text_of(std::filesystem::path const& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A decode opens its path once, without waiting for a writer, and decodes only a regular file:
// a FIFO nobody writes to, a device, a directory (directly or through a symbolic link) are no
// image, at once; a regular image through a symbolic link is one.
TEST(ImageDecode, OnlyARegularFileDecodesAndNothingElseHoldsTheDecode)
{
    auto const folder = std::filesystem::temp_directory_path() / ("qv9_decode_kinds_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "folder.png");
    ASSERT_EQ(::mkfifo((folder / "fifo.png").c_str(), 0600), 0);
    auto const png = codec_warm_up_images()[1];
    std::ofstream(folder / "image.png", std::ios::binary)
        .write(reinterpret_cast<char const*>(png.data()), static_cast<std::streamsize>(png.size()));
    std::filesystem::create_symlink(folder / "fifo.png", folder / "to_fifo.png");
    std::filesystem::create_symlink(folder / "image.png", folder / "to_image.png");
    struct kind {
        std::filesystem::path path;
        bool image;
    };
    kind const kinds[] = {
        {folder / "fifo.png", false},
        {folder / "to_fifo.png", false},
        {folder / "folder.png", false},
        {"/dev/null", false},
        {"/dev/zero", false},
        {folder / "missing.png", false},
        {folder / "image.png", true},
        {folder / "to_image.png", true},
    };
    for (auto const& k : kinds) {
        int const status = in_child_within(10, [&] { return decode_bgr(k.path).empty() == !k.image ? 0 : 1; });
        EXPECT_EQ(status, 0) << k.path << (status == -SIGALRM ? ": the decode hung" : "");
    }
    std::filesystem::remove_all(folder);
}

// Without /proc (a chroot, a sandbox) the codecs' preparation still makes every format's statics,
// and prints nothing: no image of any format decoded afterwards makes a static.
TEST_F(ImageDecodeDeathTest, WithoutProcThePreparationMakesEveryStaticAndPrintsNothing)
{
    auto const without_proc = [] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        return ::umount2("/proc", MNT_DETACH) == 0 || ::access("/proc/self/fd", F_OK) != 0;
    };
    if (in_child_within(10, [&] { return without_proc() ? 0 : 1; }) != 0)
        GTEST_SKIP() << "this process may not unmount /proc in a mount namespace of its own";
    EXPECT_EXIT(
        {
            ::alarm(30);
            auto const folder = std::filesystem::temp_directory_path() / ("qv9_no_proc_" + std::to_string(::getpid()));
            std::filesystem::create_directories(folder);
            write_fixtures_in_a_child(folder);
            if (!without_proc() || ::access("/proc/self/fd", F_OK) == 0)
                std::_Exit(5);
            auto const printed = folder / "stderr";
            int const saved = ::dup(2);
            int const capture = ::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(capture, 2);
            prepare_codecs();
            ::dup2(saved, 2);
            std::string const text = text_of(printed);
            int const before = g_registrations.load();
            int decoded = 0;
            for (auto const& f : formats)
                decoded += decode_bgr(folder / (std::string("image") + f.extension)).empty() ? 0 : 1;
            int const after = g_registrations.load();
            std::filesystem::remove_all(folder);
            if (!text.empty()) {
                std::fprintf(stderr, "the preparation printed: %s\n", text.c_str());
                std::_Exit(2);
            }
            if (decoded != static_cast<int>(formats.size()))
                std::_Exit(3);
            std::_Exit(after == before ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

// An image that does not decode would leave its format's statics unmade.
TEST(ImageDecode, EveryWarmUpImageDecodes)
{
    for (auto const bytes : codec_warm_up_images()) {
        cv::Mat const encoded(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<unsigned char*>(bytes.data()));
        EXPECT_FALSE(cv::imdecode(encoded, cv::IMREAD_COLOR).empty()) << bytes.size() << " bytes";
    }
}

} // namespace
