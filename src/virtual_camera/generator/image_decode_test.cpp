// Decoding and the codecs' statics. Exit destroys statics in reverse order of their making, so the
// codecs' exit hook must be registered after every static the codecs make: whatever the first
// decoded file holds, a later decode of any format must make none.
#include "virtual_camera/generator/image_decode.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every registration of a static's destructor in the process, counted.
std::atomic<int> g_registrations{0};

// Set to make memory files unavailable, as a seccomp policy or an old kernel does.
std::atomic<bool> g_refuse_memory_files{false};

// What the decodes' test hook does, when set.
std::function<void(std::string_view what, std::string_view detail)> g_decode_hook;

} // namespace

extern "C" __attribute__((visibility("default"))) void qv9_virtcam_test_decode_hook(char const* what, char const* detail)
{
    if (g_decode_hook)
        g_decode_hook(what, detail);
}

extern "C" int memfd_create(char const* name, unsigned int flags) noexcept
{
    if (g_refuse_memory_files.load()) {
        errno = ENOSYS;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_memfd_create, name, flags));
}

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

// Leaves /proc behind, as a chroot or a sandbox does: unmounts it in a mount namespace of this
// process's own. False where that is not permitted.
bool without_proc()
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return (::umount2("/proc", MNT_DETACH) == 0 || ::access("/proc/self/fd", F_OK) != 0) &&
           ::access("/proc/self/fd", F_OK) != 0;
}

bool may_leave_proc()
{
    return in_child_within(10, [] { return without_proc() ? 0 : 1; }) == 0;
}

// Without /proc (a chroot, a sandbox) the codecs' preparation still makes every format's statics,
// and prints nothing: no image of any format decoded afterwards makes a static.
TEST_F(ImageDecodeDeathTest, WithoutProcThePreparationMakesEveryStaticAndPrintsNothing)
{
    if (!may_leave_proc())
        GTEST_SKIP() << "this process may not unmount /proc in a mount namespace of its own";
    EXPECT_EXIT(
        {
            ::alarm(30);
            auto const folder = std::filesystem::temp_directory_path() / ("qv9_no_proc_" + std::to_string(::getpid()));
            std::filesystem::create_directories(folder);
            write_fixtures_in_a_child(folder);
            if (!without_proc())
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

// The descriptors open in this process, by asking each possible one (/proc may be gone).
std::set<int> open_descriptors()
{
    std::set<int> open;
    for (int fd = 0; fd < 4096; ++fd)
        if (::fcntl(fd, F_GETFD) >= 0)
            open.insert(fd);
    return open;
}

void write_bytes(std::filesystem::path const& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Files that begin like an image of each format and then fail its decode: each format's tiny
// image cut in half, and Radiance HDR files whose decoder has opened the file when the decode
// fails (a header alone, pixels cut short, a size too large to decode).
std::vector<std::filesystem::path> write_malformed(std::filesystem::path const& folder)
{
    std::vector<std::filesystem::path> files;
    int i = 0;
    for (auto const bytes : codec_warm_up_images()) {
        files.push_back(folder / ("half" + std::to_string(i++) + ".png"));
        write_bytes(files.back(), {reinterpret_cast<char const*>(bytes.data()), bytes.size() / 2});
    }
    std::string const header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
    for (auto const& [name, text] : {std::pair{"header.hdr", header + "-Y 2 +X 2\n"},
             std::pair{"short.hdr", header + "-Y 2 +X 2\n\x80\x80\x80"},
             std::pair{"huge.hdr", header + "-Y 100000 +X 100000\n\x80\x80\x80\x80"}}) {
        files.push_back(folder / name);
        write_bytes(files.back(), text);
    }
    return files;
}

// No descriptor outlives the codecs' preparation or a decode, failed or not, of any format, with
// /proc or without it (where some formats decode through a copy in the codecs' temporary folder,
// which is left empty).
TEST(ImageDecode, NoDescriptorOutlivesThePreparationOrADecode)
{
    bool const may_leave = may_leave_proc();
    for (bool const proc : {true, false}) {
        if (!proc && !may_leave) {
            std::printf("this process may not unmount /proc: only decodes with /proc are checked\n");
            continue;
        }
        auto const folder = std::filesystem::temp_directory_path() / ("qv9_decode_fds_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "temporary");
        write_fixtures_in_a_child(folder);
        auto const malformed = write_malformed(folder);
        int const status = in_child_within(600, [&] {
            std::error_code error;
            ::setenv("OPENCV_TEMP_PATH", (folder / "temporary").c_str(), 1);
            if (!proc && !without_proc())
                return 10;
            auto const at_start = open_descriptors();
            prepare_codecs();
            if (open_descriptors() != at_start)
                return 11;
            for (auto const& f : formats)
                if (decode_bgr(folder / (std::string("image") + f.extension)).empty())
                    return 12;
            for (auto const& file : malformed)
                for (int round = 0; round < 100; ++round)
                    if (!decode_bgr(file).empty())
                        return 13;
            if (auto const now = open_descriptors(); now != at_start) {
                for (int const fd : now)
                    if (!at_start.contains(fd))
                        std::fprintf(stderr, "left open: %d, %s\n", fd,
                            std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).c_str());
                return 14;
            }
            return std::filesystem::is_empty(folder / "temporary") ? 0 : 15;
        });
        std::filesystem::remove_all(folder);
        // 11: the preparation left one open; 12: an image did not decode; 13: a malformed file
        // decoded; 14: a decode left one open; 15: a copy was left behind.
        EXPECT_EQ(status, 0) << (proc ? "with /proc" : "without /proc");
    }
}

// A file the codecs cannot take from memory (over 2 GiB - 1) or that begins like no image is
// refused unread, however large, and a stop interrupts the read of a large one: without /proc,
// where each decode would read the whole file into memory first, the process's peak of memory
// grows by far less than the files' sizes.
TEST(ImageDecode, WithoutProcALargeFileIsRefusedOrStoppedBeforeItIsRead)
{
    if (!may_leave_proc())
        GTEST_SKIP() << "this process may not unmount /proc in a mount namespace of its own";
    auto const folder = std::filesystem::temp_directory_path() / ("qv9_decode_large_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Sparse: they take no room on the disk.
    auto const sparse = [&](char const* name, std::string_view start, std::uintmax_t size) {
        write_bytes(folder / name, start);
        std::filesystem::resize_file(folder / name, size);
        return folder / name;
    };
    auto const no_image = sparse("big.png", "no image at all", std::uintmax_t{1} << 30);
    auto const over_limit = sparse("huge.bmp", "BM", std::uintmax_t{3} << 30);
    auto const large_image = sparse("large.bmp", "BM", std::uintmax_t{3} << 29);
    int const status = in_child_within(600, [&] {
        if (!without_proc())
            return 10;
        prepare_codecs();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        long const peak_before = usage.ru_maxrss;
        std::stop_source stop;
        stop.request_stop();
        if (!decode_bgr(no_image).empty() || !decode_bgr(over_limit).empty() ||
            !decode_bgr(large_image, stop.get_token()).empty())
            return 11;
        ::getrusage(RUSAGE_SELF, &usage);
        long const grown_kib = usage.ru_maxrss - peak_before;
        std::printf("the peak of memory grew by %ld KiB\n", grown_kib);
        return grown_kib < 256 * 1024 ? 0 : 12;
    });
    std::filesystem::remove_all(folder);
    EXPECT_EQ(status, 0) << "11: a file decoded; 12: a file was read into memory";
}

// After the main thread has ended (the process goes on with its other threads), a decode still
// finds the file's name in /proc: an OpenEXR image, whose decoder reads only files, decodes
// although the codecs' temporary folder does not exist.
TEST(ImageDecode, DecodesFindTheirNameInProcAfterTheMainThreadEnded)
{
    auto const folder = std::filesystem::temp_directory_path() / ("qv9_decode_main_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    write_fixtures_in_a_child(folder);
    auto const image = folder / "image.exr";
    int const status = in_child_within(600, [&]() -> int {
        ::setenv("OPENCV_TEMP_PATH", (folder / "missing").c_str(), 1);
        prepare_codecs();
        std::thread([image] {
            // Until the main thread has ended, the process's view of its descriptors works.
            int const fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
            auto const name = "/proc/self/fd/" + std::to_string(fd);
            for (int again = 0; (again = ::open(name.c_str(), O_RDONLY | O_CLOEXEC)) >= 0;) {
                ::close(again);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::_Exit(decode_bgr(image).empty() ? 1 : 0);
        }).detach();
        // The main thread ends, as pthread_exit ends it (without unwinding this test's frames).
        ::syscall(SYS_exit, 0);
        return 2;
    });
    std::filesystem::remove_all(folder);
    EXPECT_EQ(status, 0);
}

// Without /proc, a decoder that reads only files is given a copy that the module made itself, in
// a folder of its own inside the codecs' temporary folder that only this user may enter, readable
// by its owner only; nothing else is made there, and nothing is left.
TEST(ImageDecode, WithoutProcTheCopyForADecoderIsTheModulesOwn)
{
    if (!may_leave_proc())
        GTEST_SKIP() << "this process may not unmount /proc in a mount namespace of its own";
    auto const folder = std::filesystem::temp_directory_path() / ("qv9_decode_copy_" + std::to_string(::getpid()));
    auto const temporary = folder / "temporary";
    std::filesystem::create_directories(temporary);
    write_fixtures_in_a_child(folder);
    int const status = in_child_within(600, [&] {
        ::setenv("OPENCV_TEMP_PATH", temporary.c_str(), 1);
        if (!without_proc())
            return 10;
        int copies = 0;
        bool own = true;
        g_decode_hook = [&](std::string_view what, std::string_view detail) {
            if (what != "read")
                return;
            ++copies;
            std::filesystem::path const name(detail);
            struct stat file{};
            struct stat parent{};
            auto const entries = std::distance(std::filesystem::directory_iterator(temporary), {});
            own = own && name.parent_path().parent_path() == temporary &&
                  name.parent_path().filename().string().starts_with("qv9-virtcam-") && entries == 1 &&
                  ::lstat(name.c_str(), &file) == 0 && S_ISREG(file.st_mode) && (file.st_mode & 0777) == 0600 &&
                  ::lstat(name.parent_path().c_str(), &parent) == 0 && S_ISDIR(parent.st_mode) &&
                  (parent.st_mode & 0777) == 0700;
        };
        for (char const* const extension : {".exr", ".hdr", ".pfm", ".ras"})
            if (decode_bgr(folder / (std::string("image") + extension)).empty())
                return 11;
        g_decode_hook = nullptr;
        if (copies < 4)
            return 12;
        if (!own)
            return 13;
        return std::filesystem::is_empty(temporary) ? 0 : 14;
    });
    std::filesystem::remove_all(folder);
    EXPECT_EQ(status, 0) << "11: an image did not decode; 12: no copy; 13: a copy was not the module's own; "
                            "14: something was left";
}

// A format whose decoder reads only files, which the preparation could not decode (no file of the
// module's own could be made then), is not decoded later either, whichever way would work by
// then: its statics would be made after the codecs' exit hook. Other formats decode from memory.
TEST(ImageDecode, AFormatThePreparationCouldNotDecodeIsNotDecodedLater)
{
    bool const may_leave = may_leave_proc();
    struct setting {
        char const* what;
        bool proc;          // else the temporary folder is made after the preparation
        bool memory_files;  // refused where false
    };
    for (auto const& how : {setting{"with /proc, without memory files", true, false},
             setting{"without /proc, the temporary folder made afterwards", false, true}}) {
        if (!how.proc && !may_leave)
            continue;
        auto const folder = std::filesystem::temp_directory_path() / ("qv9_decode_unprepared_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        write_fixtures_in_a_child(folder);
        int const status = in_child_within(600, [&] {
            ::setenv("OPENCV_TEMP_PATH", (folder / "later").c_str(), 1);
            g_refuse_memory_files.store(!how.memory_files);
            if (!how.proc && !without_proc())
                return 10;
            prepare_codecs();
            std::filesystem::create_directories(folder / "later");
            int const before = g_registrations.load();
            for (char const* const extension : {".exr", ".hdr", ".pfm", ".ras"})
                if (!decode_bgr(folder / (std::string("image") + extension)).empty())
                    return 11;
            if (g_registrations.load() != before)
                return 12;
            return decode_bgr(folder / "image.png").empty() ? 13 : 0;
        });
        std::filesystem::remove_all(folder);
        EXPECT_EQ(status, 0) << how.what << " (11: decoded; 12: a static was made; 13: PNG did not decode)";
    }
}

// Each tiny image begins as its format's files do, and no two formats are told by the same start.
TEST(ImageDecode, EveryWarmUpImageIsToldByItsStart)
{
    auto const folder = std::filesystem::temp_directory_path() / ("qv9_decode_starts_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    int i = 0;
    for (auto const bytes : codec_warm_up_images()) {
        auto const path = folder / ("image" + std::to_string(i++) + ".png");
        write_bytes(path, {reinterpret_cast<char const*>(bytes.data()), bytes.size()});
        EXPECT_FALSE(decode_bgr(path).empty()) << path;
    }
    std::filesystem::remove_all(folder);
}

} // namespace
