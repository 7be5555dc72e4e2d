// Decoding and the codecs' statics. Exit destroys statics in reverse order of their making, so the
// codecs' exit hook must be registered after every static the codecs make: whatever the first
// decoded file holds, a later decode of any format must make none. A decoder sees only the bytes
// the module read and checked, a file that claims a huge image is refused from its header, and no
// descriptor, stream or file of a decode outlives it.
#include "virtual_camera/generator/image_decode.h"
#include "virtual_camera/generator/image_decode_test_support.h"
#include "virtual_camera/generator/image_test_files.h"

#include "gentl_producer/testing/descriptors.h"
#include "gentl_producer/util/module_lifetime.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

// The C library's list of its open streams, as glibc exports it: weak, as in the module.
extern "C" {
__attribute__((weak)) void _IO_list_lock();
__attribute__((weak)) void _IO_list_unlock();
__attribute__((weak)) void* _IO_iter_begin();
__attribute__((weak)) void* _IO_iter_next(void*);
}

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

using GenTL::Producer::Testing::open_descriptors;
using VirtualCamera::codec_warm_up_images;
using VirtualCamera::decode_bgr;
using VirtualCamera::prepare_codecs;
namespace test_files = VirtualCamera::image_test_files;
using namespace VirtualCamera::image_decode_testing;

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

// The formats whose decoders read only files: they decode through a file of the module's own.
char const* const files_only[] = {".exr", ".hdr", ".pfm", ".ras"};

// Images of noise (random floats for the formats that hold them), one of each of `list` as
// `<prefix><extension>`, written by another process, so that the codecs' first use in this one is
// the module's.
void write_in_a_child(std::filesystem::path const& folder, char const* prefix, std::vector<format> const& list)
{
    ASSERT_EQ(in_child([&] {
        for (auto const& f : list) {
            cv::Mat image(f.size, f.size, f.type);
            cv::randu(image, 0, f.type == CV_32FC3 ? 1.0 : 255.0);
            if (!cv::imwrite((folder / (prefix + std::string(f.extension))).string(), image))
                return 1;
        }
        return 0;
    }),
        0)
        << "cannot write the images " << prefix << "*";
}

void write_fixtures_in_a_child(std::filesystem::path const& folder) { write_in_a_child(folder, "image", formats); }

std::filesystem::path fixture(std::filesystem::path const& folder, char const* extension)
{
    return folder / (std::string("image") + extension);
}

class ImageDecodeDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The first decodes hold no image: one that starts as an OpenEXR file does ("v/"), and files of
// many other starts. Each image decoded after them makes no static.
TEST_F(ImageDecodeDeathTest, AfterTheFirstDecodeNoImageMakesAStaticWhateverTheFirstFileHeld)
{
    // The child's folder goes before it exits: the run ends with _Exit, which unwinds nothing.
    auto const run = [] {
        scratch const folder("qv9_image_decode_");
        write_fixtures_in_a_child(folder.path);
        std::ofstream(folder.path / "lookalike.png", std::ios::binary) << "v/ no image at all";
        for (int start = 0; start < 70; ++start)
            std::ofstream(folder.path / "other", std::ios::binary) << char(start * 3) << char(start * 7) << "rest";
        // The raw codestream of the JPEG 2000 file, which the codecs decode apart.
        auto const jp2 = text_of(fixture(folder.path, ".jp2"));
        write_bytes(folder.path / "image.j2k", test_files::codestream_of(test_files::bytes_of(jp2)));
        bool const lookalike_refused = decode_bgr(folder.path / "lookalike.png").empty();
        (void)decode_bgr(folder.path / "other");
        int const before = g_registrations.load();
        int decoded = 0;
        for (auto const& f : formats)
            decoded += decode_bgr(fixture(folder.path, f.extension)).empty() ? 0 : 1;
        decoded += decode_bgr(folder.path / "image.j2k").empty() ? 0 : 1;
        if (!lookalike_refused || decoded != static_cast<int>(formats.size()) + 1)
            return 2;
        return g_registrations.load() == before ? 0 : 1;
    };
    EXPECT_EXIT(std::_Exit(run()), testing::ExitedWithCode(0), "");
}

// A decode opens its path once, without waiting for a writer, and decodes only a regular file:
// a FIFO nobody writes to, a device, a directory (directly or through a symbolic link) are no
// image, at once; a regular image through a symbolic link is one.
TEST(ImageDecode, OnlyARegularFileDecodesAndNothingElseHoldsTheDecode)
{
    scratch const folder("qv9_decode_kinds_");
    std::filesystem::create_directories(folder.path / "folder.png");
    ASSERT_EQ(::mkfifo((folder.path / "fifo.png").c_str(), 0600), 0);
    write_bytes(folder.path / "image.png", codec_warm_up_images()[1]);
    std::filesystem::create_symlink(folder.path / "fifo.png", folder.path / "to_fifo.png");
    std::filesystem::create_symlink(folder.path / "image.png", folder.path / "to_image.png");
    struct kind {
        std::filesystem::path path;
        bool image;
    };
    kind const kinds[] = {
        {folder.path / "fifo.png", false},
        {folder.path / "to_fifo.png", false},
        {folder.path / "folder.png", false},
        {"/dev/null", false},
        {"/dev/zero", false},
        {folder.path / "missing.png", false},
        {folder.path / "image.png", true},
        {folder.path / "to_image.png", true},
    };
    for (auto const& k : kinds)
        EXPECT_EQ(in_child([&] { return decode_bgr(k.path).empty() == !k.image ? 0 : 1; }), 0) << k.path;
}

// The stderr of `body`, run with file descriptor 2 written to a file.
std::string printed_by(std::filesystem::path const& capture, std::function<void()> const& body)
{
    std::fflush(stderr);
    int const saved = ::dup(2);
    int const file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, 2);
    ::close(file);
    body();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return text_of(capture);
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

// Whether this machine lets a process leave /proc (tried in a child, which ends right after).
bool may_leave_proc()
{
    return in_child([] { return without_proc() ? 0 : 1; }) == 0;
}

constexpr char const* cannot_leave_proc = "this machine does not let a process unmount /proc in a mount namespace "
                                          "of its own (no user or mount namespaces, or no privilege for them)";

// Without /proc (a chroot, a sandbox) the codecs' preparation still makes every format's statics,
// and prints nothing: no image of any format decoded afterwards makes a static.
TEST_F(ImageDecodeDeathTest, WithoutProcThePreparationMakesEveryStaticAndPrintsNothing)
{
    if (!may_leave_proc())
        GTEST_SKIP() << cannot_leave_proc;
    auto const run = [] {
        scratch const folder("qv9_no_proc_");
        write_fixtures_in_a_child(folder.path);
        if (!without_proc())
            return 5;
        bool prepared = false;
        std::string const text = printed_by(folder.path / "stderr", [&] { prepared = prepare_codecs().ok(); });
        int const before = g_registrations.load();
        int decoded = 0;
        for (auto const& f : formats)
            decoded += decode_bgr(fixture(folder.path, f.extension)).empty() ? 0 : 1;
        int const after = g_registrations.load();
        if (!text.empty()) {
            std::fprintf(stderr, "the preparation printed: %s\n", text.c_str());
            return 2;
        }
        if (!prepared || decoded != static_cast<int>(formats.size()))
            return 3;
        return after == before ? 0 : 4;
    };
    EXPECT_EXIT(std::_Exit(run()), testing::ExitedWithCode(0), "");
}

// An image that does not decode would leave its format's statics unmade.
TEST(ImageDecode, EveryWarmUpImageDecodes)
{
    for (auto const bytes : codec_warm_up_images()) {
        cv::Mat const encoded(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<unsigned char*>(bytes.data()));
        EXPECT_FALSE(cv::imdecode(encoded, cv::IMREAD_COLOR).empty()) << bytes.size() << " bytes";
    }
}

// Files that begin like an image of each format and then fail its decode: each format's tiny
// image cut in half, and Radiance HDR files whose decoder would keep its file open when it fails
// (a header alone, pixels cut short, a size too large to decode, no FORMAT line).
std::vector<std::filesystem::path> write_malformed(std::filesystem::path const& folder)
{
    std::vector<std::filesystem::path> files;
    int i = 0;
    for (auto const bytes : codec_warm_up_images()) {
        files.push_back(folder / ("half" + std::to_string(i++) + ".png"));
        write_bytes(files.back(), bytes.first(bytes.size() / 2));
    }
    std::string const header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
    for (auto const& [name, text] : {std::pair{"header.hdr", header + "-Y 2 +X 2\n"},
             std::pair{"short.hdr", header + "-Y 2 +X 2\n\x80\x80\x80"},
             std::pair{"rle_short.hdr", header + "-Y 2 +X 8\n\x02\x02\x00\x08\x88\x80\x88\x80"},
             std::pair{"huge.hdr", header + "-Y 100000 +X 100000\n\x80\x80\x80\x80"},
             std::pair{"no_format.hdr", std::string("#?RADIANCE\n\n-Y 2 +X 2\n") + std::string(16, '\x80')}}) {
        files.push_back(folder / name);
        write_bytes(files.back(), text);
    }
    return files;
}

// No descriptor and no stream outlives the codecs' preparation or a decode, failed or not, of any
// format, with /proc or without it (where some formats decode through a copy in the codecs'
// temporary folder, which is left empty). A stream left open would move the offset of whatever
// file its descriptor's number names at exit: a file opened afterwards keeps its offset through a
// child's exit.
TEST(ImageDecode, NoDescriptorOrStreamOutlivesThePreparationOrADecode)
{
    bool const may_leave = may_leave_proc();
    for (bool const proc : {true, false}) {
        if (!proc && !may_leave) {
            std::printf("only decodes with /proc are checked: %s\n", cannot_leave_proc);
            continue;
        }
        scratch const folder("qv9_decode_fds_");
        std::filesystem::create_directories(folder.path / "temporary");
        write_fixtures_in_a_child(folder.path);
        auto const malformed = write_malformed(folder.path);
        int const status = in_child([&] {
            std::error_code error;
            ::setenv("OPENCV_TEMP_PATH", (folder.path / "temporary").c_str(), 1);
            if (!proc && !without_proc())
                return 10;
            auto const at_start = open_descriptors();
            if (prepare_codecs().failed())
                return 16;
            if (open_descriptors() != at_start)
                return 11;
            for (auto const& f : formats)
                if (decode_bgr(fixture(folder.path, f.extension)).empty())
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
            if (!std::filesystem::is_empty(folder.path / "temporary"))
                return 15;
            // A file of the consumer's, opened now, shares its offset with a child that exits.
            int const shared = ::open((folder.path / "shared").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (shared < 0 || ::ftruncate(shared, 1000) != 0 || ::lseek(shared, 100, SEEK_SET) != 100)
                return 17;
            pid_t const child = ::fork();
            if (child == 0)
                std::exit(0);
            int child_status = 0;
            ::waitpid(child, &child_status, 0);
            return ::lseek(shared, 0, SEEK_CUR) == 100 ? 0 : 18;
        });
        // 11: the preparation left one open; 12: an image did not decode; 13: a malformed file
        // decoded; 14: a decode left one open; 15: a copy was left behind; 16: the preparation
        // failed; 18: a child's exit moved the offset of a file opened after the decodes.
        EXPECT_EQ(status, 0) << (proc ? "with /proc" : "without /proc");
    }
}

// The streams of the C library open in this process, where it lists them (glibc); -1 elsewhere.
int open_streams()
{
    if (!_IO_iter_begin || !_IO_iter_next || !_IO_list_lock || !_IO_list_unlock)
        return -1;
    int count = 0;
    _IO_list_lock();
    for (void* it = _IO_iter_begin(); it; it = _IO_iter_next(it))
        ++count;
    _IO_list_unlock();
    return count;
}

// The KiB held by the regular files this process has open beside those of `before` (a copy held
// open holds its size).
long held_by_files_opened_since(std::set<int> const& before)
{
    long kib = 0;
    for (int const fd : open_descriptors())
        if (struct stat file{}; !before.contains(fd) && ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode))
            kib += static_cast<long>(file.st_blocks / 2);
    return kib;
}

// A field of /proc/self/status in KiB ("VmSize:").
long status_kib(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field))
            return std::atol(line.c_str() + field.size());
    return -1;
}

// Whether `path` decodes with this process's address space limited to `limit_kib`; the limit is
// put back as it was afterwards.
bool decodes_within(long limit_kib, std::filesystem::path const& path)
{
    // Only the soft limit moves: the hard one may be the caller's (ulimit -v around the tests), and
    // this process may not raise it.
    rlimit before{};
    ::getrlimit(RLIMIT_AS, &before);
    rlimit limit = before;
    limit.rlim_cur = std::min(static_cast<rlim_t>(limit_kib) * 1024, before.rlim_max);
    ::setrlimit(RLIMIT_AS, &limit);
    bool const decoded = !decode_bgr(path).empty();
    ::setrlimit(RLIMIT_AS, &before);
    return decoded;
}

// Images of 1024 x 1024 pixels, written by another process as `large<extension>`; the first four
// decode through a copy.
std::vector<format> const large_formats{{".hdr", CV_32FC3, 1024}, {".pfm", CV_32FC3, 1024}, {".exr", CV_32FC3, 1024},
    {".ras", CV_8UC3, 1024}, {".png", CV_8UC3, 1024}, {".jpg", CV_8UC3, 1024}, {".tif", CV_8UC3, 1024},
    {".webp", CV_8UC3, 1024}};

void write_large_in_a_child(std::filesystem::path const& folder) { write_in_a_child(folder, "large", large_formats); }

// Under an address-space limit raised a step at a time until the image decodes, each decode runs
// out of memory somewhere (reading the file, in the decoder's header, its output, its pixels),
// and leaves no descriptor, no stream and no file behind (the Radiance HDR decoder kept its stream
// and with it the whole copy); the decoders that read only files print nothing either (the codecs
// print when the pixels' allocation fails). Decodes from memory are confirmed to leave nothing.
TEST(ImageDecode, ADecodeShortOfMemoryLeavesNothingBehindAndPrintsNothing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Their runtimes reserve terabytes of address space and end the process when a mapping of
    // their own fails under a limit; AStreamAFailedDecodeLeftOnTheCopyIsClosed runs there.
    GTEST_SKIP() << "a sanitizer's runtime cannot run under an address-space limit";
#endif
    scratch const folder("qv9_decode_short_memory_");
    std::filesystem::create_directories(folder.path / "temporary");
    write_large_in_a_child(folder.path);
    int const status = in_child([&] {
        ::setenv("OPENCV_TEMP_PATH", (folder.path / "temporary").c_str(), 1);
        // Large blocks always mapped apart and returned when freed, so that the address space in
        // use is what the decodes hold now. No worker threads for the codecs' conversions: the
        // threading library they use ends the process when it cannot start one under the limit.
        ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        cv::setNumThreads(0);
        if (prepare_codecs().failed())
            return 10;
        for (auto const& f : large_formats)
            if (decode_bgr(folder.path / (std::string("large") + f.extension)).empty())
                return 11;
        auto const descriptors = open_descriptors();
        int const streams = open_streams();
        long const in_use_kib = status_kib("VmSize:");
        if (in_use_kib <= 0)
            return 16;
        for (auto const& f : large_formats) {
            auto const path = folder.path / (std::string("large") + f.extension);
            int failed = 0;
            bool decoded = false;
            std::string const printed = printed_by(folder.path / "stderr", [&] {
                for (long limit_kib = in_use_kib; !decoded && limit_kib < in_use_kib + (1L << 20); limit_kib += 512) {
                    decoded = decodes_within(limit_kib, path);
                    failed += decoded ? 0 : 1;
                }
            });
            long const held_kib = held_by_files_opened_since(descriptors);
            std::printf("%s: %d decodes short of memory, then %s; %zu descriptors (%zu at start), %d streams (%d), "
                        "%ld KiB held by files opened since\n",
                f.extension, failed, decoded ? "decoded" : "none decoded", open_descriptors().size(), descriptors.size(),
                open_streams(), streams, held_kib);
            bool const files_only_format = std::find_if(std::begin(files_only), std::end(files_only), [&](char const* e) {
                return std::string_view(e) == f.extension;
            }) != std::end(files_only);
            if (!printed.empty())
                std::printf("printed: %.300s\n", printed.c_str());
            if (!decoded || failed == 0)
                return 12;
            if (open_descriptors() != descriptors || open_streams() != streams || held_kib != 0)
                return 13;
            if (files_only_format && !printed.empty())
                return 14;
            if (!std::filesystem::is_empty(folder.path / "temporary"))
                return 15;
        }
        return 0;
    });
    EXPECT_EQ(status, 0) << "12: no decode ran short of memory, or none decoded; 13: a descriptor, a stream or memory "
                            "held by one was left; 14: a decoder that reads only files printed; 15: a copy was left "
                            "behind; 16: /proc/self/status tells no address space in use";
}

// The memory a decode is checked for beforehand is what its own decoder holds at once: a grey PFM,
// one float a pixel, decodes with room for that, far less than a colour PFM of its size holds.
TEST(ImageDecode, AGreyPfmNeedsRoomForItsOwnDecodeOnly)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime cannot run under an address-space limit";
#endif
    scratch const folder("qv9_decode_grey_pfm_");
    constexpr int side = 2048;
    std::string file = "Pf\n" + std::to_string(side) + " " + std::to_string(side) + "\n-1.0\n";
    std::vector<float> samples(std::size_t{side} * side);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i % 997) / 997.0f;
    file.append(reinterpret_cast<char const*>(samples.data()), samples.size() * sizeof(float));
    auto const path = folder.path / "grey.pfm";
    write_bytes(path, file);
    int const status = in_child([&] {
        ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        cv::setNumThreads(0);
        if (prepare_codecs().failed() || decode_bgr(path).empty())
            return 10;
        long const in_use_kib = status_kib("VmSize:");
        if (in_use_kib <= 0)
            return 11;
        // Its float image (16 MiB) and its BGR frame (12 MiB) fit; a colour PFM's three float
        // images of this size (48 MiB each) do not.
        return decodes_within(in_use_kib + 64 * 1024, path) ? 0 : 12;
    });
    EXPECT_EQ(status, 0) << "10: the grey PFM did not decode; 11: /proc/self/status tells no address space in use; "
                            "12: refused with room for its decode";
}

// Fails every allocation of an image of at least `from` bytes, as lack of memory does.
class failing_allocator : public cv::MatAllocator {
public:
    explicit failing_allocator(std::size_t from) : from_(from) {}
    cv::UMatData* allocate(int dims, int const* sizes, int type, void* data, std::size_t* step, cv::AccessFlag flags,
        cv::UMatUsageFlags usage) const override
    {
        std::size_t bytes = CV_ELEM_SIZE(type);
        for (int i = 0; i < dims; ++i)
            bytes *= static_cast<std::size_t>(sizes[i]);
        if (!data && bytes >= from_)
            CV_Error(cv::Error::StsNoMem, "failed on purpose");
        return standard_->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return standard_->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override { standard_->deallocate(data); }

private:
    std::size_t from_;
    cv::MatAllocator* standard_ = cv::Mat::getStdAllocator();
};

// An HDR decode whose allocation fails after the decoder opened its stream on the copy (its 8-bit
// output, or its float pixels) though the module found room for them (another thread took it
// meanwhile): the decode is refused (as short of memory where the codecs tell it), and no stream
// or descriptor is left, nor anything held by one. Without a closing of what the decoder left, its
// stream would hold the copy until the process ends, and at its exit would move the offset of
// whatever file got its number.
TEST(ImageDecode, AStreamAFailedDecodeLeftOnTheCopyIsClosed)
{
    scratch const folder("qv9_decode_left_stream_");
    write_large_in_a_child(folder.path);
    auto const hdr = folder.path / "large.hdr";
    struct failure {
        char const* what;
        std::size_t from; // the smallest allocation that fails
        char const* why;  // the reason given, where the codecs tell it
    };
    constexpr std::size_t pixels = 1024 * 1024;
    failure const failures[] = {{"the 8-bit output", pixels * 3, "too little memory to decode it"},
        {"the float pixels", pixels * 12, nullptr}};
    for (auto const& f : failures) {
        for (bool const memory_files : {true, false}) {
            int const status = in_child([&] {
                g_refuse_memory_files.store(!memory_files);
                if (prepare_codecs().failed())
                    return 10;
                auto const descriptors = open_descriptors();
                int const streams = open_streams();
                failing_allocator failing(f.from);
                auto* const usual = cv::Mat::getDefaultAllocator();
                cv::Mat::setDefaultAllocator(&failing);
                std::string why;
                bool decoded = false;
                (void)printed_by(folder.path / "stderr", [&] {
                    for (int round = 0; round < 3; ++round)
                        decoded = !decode_bgr(hdr, {}, &why).empty() || decoded;
                });
                cv::Mat::setDefaultAllocator(usual);
                if (decoded)
                    return 11;
                if (f.why && why != f.why) {
                    std::printf("refused because %s\n", why.c_str());
                    return 12;
                }
                if (open_streams() != streams)
                    return 13;
                if (open_descriptors() != descriptors)
                    return 14;
                return decode_bgr(hdr).empty() ? 15 : 0;
            });
            EXPECT_EQ(status, 0) << f.what << (memory_files ? ", a memory copy" : ", a copy in a folder")
                                 << " (11: decoded; 12: another reason; 13: a stream was left open; 14: a descriptor "
                                    "was left open; 15: no decode once memory was back)";
        }
    }
}

// A file that begins like no image is refused unread however large it is, one larger than the
// codecs take (2 GiB - 1) too, and a stop asked before the decode reads nothing: the process's
// peak of memory grows by far less than the files' sizes. An image is read into memory once: a
// PNG followed by half a gigabyte of holes makes the peak grow by one copy of the file, not two.
TEST(ImageDecode, LargeFilesAreRefusedUnreadOrReadIntoMemoryOnce)
{
    scratch const folder("qv9_decode_large_");
    // Sparse: they take no room on the disk.
    auto const sparse = [&](char const* name, std::span<unsigned char const> start, std::uintmax_t size) {
        write_bytes(folder.path / name, start);
        std::filesystem::resize_file(folder.path / name, size);
        return folder.path / name;
    };
    auto const text = [](std::string_view s) {
        return std::span<unsigned char const>(reinterpret_cast<unsigned char const*>(s.data()), s.size());
    };
    auto const no_image = sparse("big.png", text("no image at all"), std::uintmax_t{1} << 30);
    auto const over_limit = sparse("huge.bmp", text("BM"), std::uintmax_t{3} << 30);
    auto const large_image = sparse("large.bmp", codec_warm_up_images()[0], std::uintmax_t{3} << 29);
    constexpr std::uintmax_t png_size = std::uintmax_t{1} << 29;
    auto const padded_png = sparse("padded.png", codec_warm_up_images()[1], png_size);
    int const status = in_child([&] {
        if (prepare_codecs().failed())
            return 10;
        long const peak_before = peak_kib();
        std::stop_source stop;
        stop.request_stop();
        if (!decode_bgr(no_image).empty() || !decode_bgr(over_limit).empty() ||
            !decode_bgr(large_image, stop.get_token()).empty())
            return 11;
        long const refused_kib = peak_kib() - peak_before;
        std::printf("refused files made the peak of memory grow by %ld KiB\n", refused_kib);
        if (refused_kib > 64 * 1024)
            return 12;
        if (decode_bgr(padded_png).empty())
            return 13;
        long const read_kib = peak_kib() - peak_before;
        std::printf("the padded PNG of %ju KiB made it grow by %ld KiB\n", png_size / 1024, read_kib);
        return static_cast<std::uintmax_t>(read_kib) < png_size / 1024 * 3 / 2 ? 0 : 14;
    });
    EXPECT_EQ(status, 0) << "11: a file decoded; 12: a refused file was read into memory; 13: the padded PNG did "
                            "not decode; 14: it was held in memory twice";
}

// A read into memory held in its middle by the test hook: a stop asked then, or the end of the
// process, ends it at the next piece; no further piece is read. The process's exit waits for the
// read's use of the codecs, which is why it must end.
TEST(ImageDecode, AStopOrAnExitDuringAReadEndsItAtTheNextPiece)
{
    scratch const folder("qv9_decode_held_read_");
    auto const file = folder.path / "padded.png";
    write_bytes(file, codec_warm_up_images()[1]);
    std::filesystem::resize_file(file, std::uintmax_t{64} << 20); // sixteen pieces
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    for (bool const exit : {false, true}) {
        int const status = in_child([&] {
            ::close(pipe_ends[0]);
            if (prepare_codecs().failed())
                return 10;
            std::stop_source stop;
            std::atomic<bool> held{false};
            std::atomic<int> pieces_after{0};
            g_decode_hook = [&](std::string_view what, std::string_view detail) {
                if (what != "piece")
                    return;
                if (held.load()) {
                    pieces_after.fetch_add(1);
                    char const line[] = "piece after\n";
                    (void)!::write(pipe_ends[1], line, sizeof line - 1);
                    return;
                }
                if (detail == "0")
                    return;
                held.store(true);
                held.notify_all();
                if (exit) {
                    // Held until the exit has closed the codecs.
                    while (!GenTL::Producer::Util::library_closed(GenTL::Producer::Util::library::image_codecs))
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                } else {
                    stop.request_stop();
                }
            };
            if (!exit)
                return decode_bgr(file, stop.get_token()).empty() && pieces_after.load() == 0 ? 0 : 11;
            std::thread([&] { (void)decode_bgr(file); }).detach();
            held.wait(false);
            std::exit(0);
        });
        ::close(pipe_ends[1]);
        std::string const after = [&] {
            std::string all;
            char buffer[256];
            for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
                all.append(buffer, static_cast<std::size_t>(got));
            return all;
        }();
        ::close(pipe_ends[0]);
        EXPECT_EQ(status, 0) << (exit ? "exit" : "stop");
        EXPECT_EQ(after, "") << (exit ? "the read went on after the exit closed the codecs"
                                      : "the read went on after its stop");
        if (!exit) {
            ASSERT_EQ(::pipe(pipe_ends), 0);
        }
    }
}

// After the main thread has ended (the process goes on with its other threads), a decode still
// finds its copy's name in /proc: an OpenEXR image, whose decoder reads only files, decodes
// although the codecs' temporary folder does not exist.
TEST(ImageDecode, DecodesFindTheirNameInProcAfterTheMainThreadEnded)
{
    scratch const folder("qv9_decode_main_");
    write_fixtures_in_a_child(folder.path);
    auto const image = fixture(folder.path, ".exr");
    int const status = in_child([&]() -> int {
        ::setenv("OPENCV_TEMP_PATH", (folder.path / "missing").c_str(), 1);
        if (prepare_codecs().failed())
            return 3;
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
    EXPECT_EQ(status, 0);
}

// Where no memory file can be made, a decoder that reads only files is given a copy that the
// module made itself in a folder of its own inside the codecs' temporary folder (this user's only,
// and the only thing it makes there), named through the copy's descriptor in /proc: by the time the
// decoder opens it, the folder is gone and no path reaches the copy, which only its owner may read;
// nothing is left. A name planted where an earlier folder was (a folder open to all, holding a link
// named like the copy) is never used: the next copy goes to a new folder, and the link's target is
// neither read nor written; nor is a link that appears in the new folder before the copy.
TEST(ImageDecode, TheCopyForADecoderIsTheModulesOwnAndMadeAnew)
{
    scratch const folder("qv9_decode_copy_");
    auto const temporary = folder.path / "temporary";
    std::filesystem::create_directories(temporary);
    write_fixtures_in_a_child(folder.path);
    auto const victim = folder.path / "victim";
    write_bytes(victim, std::string_view("the consumer's own file"));
    int const status = in_child([&] {
        ::setenv("OPENCV_TEMP_PATH", temporary.c_str(), 1);
        g_refuse_memory_files.store(true);
        std::vector<std::filesystem::path> folders;
        int copies = 0;
        bool own = true;
        std::filesystem::path plant_in_new_folder; // a link to plant, when set, as the copy's name
        g_decode_hook = [&](std::string_view what, std::string_view detail) {
            if (what == "folder") {
                std::filesystem::path const made(detail);
                folders.push_back(made);
                struct stat seen{};
                auto const entries = std::distance(std::filesystem::directory_iterator(temporary), {});
                own = own && made.parent_path() == temporary && made.filename().string().starts_with("qv9-virtcam-") &&
                      entries == 1 && ::lstat(made.c_str(), &seen) == 0 && S_ISDIR(seen.st_mode) &&
                      (seen.st_mode & 0777) == 0700;
                if (!plant_in_new_folder.empty())
                    std::filesystem::create_symlink(victim, made / plant_in_new_folder);
            }
            if (what != "read" || detail == "memory")
                return;
            ++copies;
            struct stat copy{};
            own = own && detail.starts_with("/proc/") && ::stat(std::string(detail).c_str(), &copy) == 0 &&
                  S_ISREG(copy.st_mode) && (copy.st_mode & 0777) == 0600 && copy.st_nlink == 0 &&
                  std::filesystem::is_empty(temporary);
        };
        if (prepare_codecs().failed())
            return 10;
        folders.clear();
        copies = 0;
        for (char const* const extension : files_only)
            if (decode_bgr(fixture(folder.path, extension)).empty())
                return 11;
        if (copies < static_cast<int>(std::size(files_only)) || folders.size() < std::size(files_only))
            return 12;
        if (!own)
            return 13;
        if (!std::filesystem::is_empty(temporary))
            return 14;
        // Where the last copy's folder was: a folder anybody may write to, with a link in the copy's place.
        auto const planted = folders.back();
        std::filesystem::create_directory(planted);
        std::filesystem::permissions(planted, std::filesystem::perms::all);
        std::filesystem::create_symlink(victim, planted / "image");
        folders.clear();
        for (char const* const extension : files_only)
            if (decode_bgr(fixture(folder.path, extension)).empty())
                return 15;
        if (std::find(folders.begin(), folders.end(), planted) != folders.end())
            return 16;
        if (text_of(victim) != "the consumer's own file" || !std::filesystem::is_symlink(planted / "image"))
            return 17;
        // A link that appears in the new folder before the copy is made there: the copy is not
        // made through it, and the decode is refused.
        plant_in_new_folder = "image";
        bool const decoded = !decode_bgr(fixture(folder.path, ".exr")).empty();
        plant_in_new_folder.clear();
        if (text_of(victim) != "the consumer's own file")
            return 18;
        return decoded ? 19 : 0;
    });
    EXPECT_EQ(status, 0) << "11: an image did not decode; 12: no copy or no folder; 13: a copy or its folder was not "
                            "the module's own, or was reachable by a path when decoded; 14: something was left; 15: a "
                            "planted name stopped a decode; 16: a copy went into the planted folder; 17: the planted "
                            "link or its target changed; 18: a copy was written through a link in its folder; 19: "
                            "decoded through that link";
}

// Another user who may rename things in the temporary folder (writable by all, not sticky) renames
// the copy's new folder away and puts in its place a link to a folder of the consumer's (this
// user's, holding a file `image`) or a folder open to all (where that user then swaps any copy for
// a file of another format before the decoder reads it): before the module entered the folder,
// after it made the copy there. The module writes, reads and removes nothing through what it finds
// at the name: a decode is refused as its folder was replaced before it was entered, and gives
// the image the module checked after; the consumer's folder stays as it was, and no copy is left.
TEST(ImageDecode, AFolderRenamedAwayFromUnderTheCopyChangesNothingElsewhere)
{
    scratch const folder("qv9_decode_renamed_");
    auto const temporary = folder.path / "temporary";
    auto const consumers = folder.path / "consumer";
    write_fixtures_in_a_child(folder.path);
    auto const png = text_of(fixture(folder.path, ".png"));
    struct attack {
        char const* when; // the hook's event
        bool link;        // else a folder open to all
    };
    attack const attacks[] = {{"folder", true}, {"folder", false}, {"copy", true}, {"copy", false}};
    for (auto const& a : attacks) {
        std::filesystem::remove_all(temporary);
        std::filesystem::create_directories(temporary);
        std::filesystem::permissions(temporary, std::filesystem::perms::all);
        std::filesystem::remove_all(consumers);
        std::filesystem::create_directories(consumers);
        std::filesystem::permissions(consumers, std::filesystem::perms::owner_all);
        write_bytes(consumers / "image", std::string_view("the consumer's image"));
        int const status = in_child([&] {
            ::setenv("OPENCV_TEMP_PATH", temporary.c_str(), 1);
            g_refuse_memory_files.store(true);
            if (prepare_codecs().failed())
                return 10;
            int moved = 0;
            std::vector<std::filesystem::path> open_to_all;
            g_decode_hook = [&](std::string_view what, std::string_view detail) {
                if (what == a.when) {
                    std::filesystem::path const made(detail);
                    std::filesystem::rename(made, temporary / ("moved" + std::to_string(moved++)));
                    if (a.link) {
                        std::filesystem::create_directory_symlink(consumers, made);
                    } else {
                        std::filesystem::create_directory(made);
                        std::filesystem::permissions(made, std::filesystem::perms::all);
                        open_to_all.push_back(made);
                    }
                }
                if (what == "read")
                    for (auto const& other : open_to_all)
                        if (std::filesystem::exists(other / "image")) {
                            std::filesystem::remove(other / "image");
                            write_bytes(other / "image", png);
                        }
            };
            bool const entered = std::string_view(a.when) == "copy";
            for (char const* const extension : files_only) {
                std::string why;
                auto const image = decode_bgr(fixture(folder.path, extension), {}, &why);
                if (!image.empty() && !same_image(image, cv::imread(fixture(folder.path, extension).string())))
                    return 11;
                if (image.empty() == entered || (!entered && why.find("replaced") == std::string::npos)) {
                    std::printf("%s: %s\n", extension, image.empty() ? why.c_str() : "decoded");
                    return 12;
                }
            }
            g_decode_hook = nullptr;
            if (std::distance(std::filesystem::directory_iterator(consumers), {}) != 1 ||
                text_of(consumers / "image") != "the consumer's image")
                return 13;
            for (auto const& entry : std::filesystem::recursive_directory_iterator(temporary))
                if (entry.is_regular_file())
                    return 14;
            for (auto const& other : open_to_all)
                if (!std::filesystem::is_directory(other))
                    return 15;
            return 0;
        });
        EXPECT_EQ(status, 0) << "at \"" << a.when << "\", "
                             << (a.link ? "a link to a folder of the consumer's" : "a folder open to all")
                             << " (11: another image than the one checked; 12: decoded, or refused, otherwise than "
                                "said; 13: the consumer's folder changed; 14: a copy was left behind; 15: the folder "
                                "put in its place was removed)";
    }
}

// Without /proc no name can go through a descriptor: the decoder gets the copy's path, but only
// where no other user can rename anything on the way to it (the temporary folder and every folder
// above it belong to this user or root and are writable by nobody else, or sticky). Elsewhere the
// formats whose decoders read only files do not decode, with a text that says why; other formats
// decode, and nothing is left either way.
TEST(ImageDecode, WithoutProcACopyIsDecodedByItsPathOnlyWhereNoOtherUserCanRenameIt)
{
    if (!may_leave_proc())
        GTEST_SKIP() << cannot_leave_proc;
    using std::filesystem::perms;
    struct setting {
        char const* what;
        perms temporary;
        perms above;
        bool decodes;
    };
    setting const settings[] = {
        {"a temporary folder of this user's", perms::owner_all, perms::owner_all | perms::others_read, true},
        {"a sticky temporary folder open to all", perms::all | perms::sticky_bit, perms::owner_all, true},
        {"a temporary folder open to all", perms::all, perms::owner_all, false},
        {"a temporary folder in a folder open to all", perms::owner_all, perms::all, false},
    };
    for (auto const& s : settings) {
        scratch const folder("qv9_decode_no_proc_path_");
        auto const temporary = folder.path / "above" / "temporary";
        std::filesystem::create_directories(temporary);
        std::filesystem::permissions(temporary, s.temporary);
        std::filesystem::permissions(temporary.parent_path(), s.above);
        write_fixtures_in_a_child(folder.path);
        int const status = in_child([&] {
            ::setenv("OPENCV_TEMP_PATH", temporary.c_str(), 1);
            if (!without_proc())
                return 10;
            (void)prepare_codecs();
            for (char const* const extension : files_only) {
                std::string why;
                bool const decoded = !decode_bgr(fixture(folder.path, extension), {}, &why).empty();
                if (decoded != s.decodes)
                    return 11;
                if (!decoded && why.find("/proc") == std::string::npos) {
                    std::printf("%s refused because %s\n", extension, why.c_str());
                    return 12;
                }
            }
            if (decode_bgr(fixture(folder.path, ".png")).empty())
                return 13;
            return std::filesystem::is_empty(temporary) ? 0 : 14;
        });
        EXPECT_EQ(status, 0) << s.what << " (11: " << (s.decodes ? "not decoded" : "decoded")
                             << "; 12: refused without saying why; 13: PNG did not decode; 14: something was left)";
    }
}

// The memory copy is sealed before its decoder reads it: another process of this user, which may
// open it through /proc, can neither write it nor change its size, and the decoder decodes the
// bytes the module checked.
TEST(ImageDecode, TheMemoryCopyIsSealedAgainstEveryChangeBeforeItsDecoderReadsIt)
{
    scratch const folder("qv9_decode_sealed_");
    write_fixtures_in_a_child(folder.path);
    int const status = in_child([&] {
        if (prepare_codecs().failed())
            return 10;
        int changed = 0;
        int unsealed = 0;
        int reads = 0;
        g_decode_hook = [&](std::string_view what, std::string_view detail) {
            if (what != "read" || detail == "memory")
                return;
            ++reads;
            int const fd = ::open(std::string(detail).c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0)
                return;
            constexpr int all_seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
            unsealed += (::fcntl(fd, F_GET_SEALS) & all_seals) == all_seals ? 0 : 1;
            changed += ::pwrite(fd, "x", 1, 0) == 1 ? 1 : 0;
            changed += ::ftruncate(fd, 1) == 0 ? 1 : 0;
            changed += ::ftruncate(fd, 1 << 20) == 0 ? 1 : 0;
            ::close(fd);
        };
        int wrong = 0;
        for (char const* const extension : files_only) {
            auto const path = fixture(folder.path, extension);
            auto const image = decode_bgr(path);
            wrong += image.empty() || !same_image(image, cv::imread(path.string())) ? 1 : 0;
        }
        if (reads != static_cast<int>(std::size(files_only)))
            return 11;
        if (changed != 0)
            return 12;
        if (unsealed != 0)
            return 13;
        return wrong == 0 ? 0 : 14;
    });
    EXPECT_EQ(status, 0) << "11: no copy; 12: a copy was changed after its check; 13: a copy lacks a seal; 14: an "
                            "image did not decode as the file holds it";
}

// A format whose decoder reads only files, which a preparation could not decode (no file of the
// module's own could be made then), is not decoded later, whichever way would work by then: its
// statics would be made after the codecs' exit hook. Other formats decode from memory. The next
// preparation prepares it, and it decodes from then on.
TEST(ImageDecode, AFormatNotPreparedIsNotDecodedUntilAPreparationDecodesIt)
{
    bool const may_leave = may_leave_proc();
    struct setting {
        char const* what;
        bool proc;         // else the temporary folder is made after the preparation
        bool memory_files; // refused where false
    };
    for (auto const& how : {setting{"with /proc, without memory files", true, false},
             setting{"without /proc, the temporary folder made afterwards", false, true}}) {
        if (!how.proc && !may_leave) {
            std::printf("%s: not checked: %s\n", how.what, cannot_leave_proc);
            continue;
        }
        scratch const folder("qv9_decode_unprepared_");
        write_fixtures_in_a_child(folder.path);
        int const status = in_child([&] {
            ::setenv("OPENCV_TEMP_PATH", (folder.path / "later").c_str(), 1);
            g_refuse_memory_files.store(!how.memory_files);
            if (!how.proc && !without_proc())
                return 10;
            if (prepare_codecs().failed())
                return 14;
            std::filesystem::create_directories(folder.path / "later");
            int const before = g_registrations.load();
            for (char const* const extension : files_only) {
                std::string why;
                if (!decode_bgr(fixture(folder.path, extension), {}, &why).empty())
                    return 11;
                if (why.find("could not be prepared") == std::string::npos) {
                    std::fprintf(stderr, "refused because %s\n", why.c_str());
                    return 15;
                }
            }
            if (g_registrations.load() != before)
                return 12;
            if (decode_bgr(fixture(folder.path, ".png")).empty())
                return 13;
            if (prepare_codecs().failed())
                return 16;
            for (char const* const extension : files_only)
                if (decode_bgr(fixture(folder.path, extension)).empty())
                    return 17;
            return 0;
        });
        EXPECT_EQ(status, 0) << how.what
                             << " (11: decoded; 12: a static was made; 13: PNG did not decode; 15: refused for "
                                "another reason; 17: not decoded after the next preparation)";
    }
}

// Leaves this process `free` descriptors to open: the soft limit lowered to the number below
// which exactly that many are not open.
void leave_free_descriptors(int free)
{
    auto const open = open_descriptors();
    int limit = 0;
    for (int unused = 0; unused < free || open.contains(limit); ++limit)
        unused += open.contains(limit) ? 0 : 1;
    rlimit lowered{};
    ::getrlimit(RLIMIT_NOFILE, &lowered);
    lowered.rlim_cur = static_cast<rlim_t>(limit);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
}

// A preparation short of descriptors is no format's failure: it fails with its error and a text,
// decodes nothing meanwhile that it did not prepare, and the next preparation, with descriptors
// free again, prepares every format.
TEST(ImageDecode, APreparationShortOfDescriptorsFailsAndTheNextPreparesEveryFormat)
{
    scratch const folder("qv9_decode_short_");
    write_fixtures_in_a_child(folder.path);
    for (int const free : {0, 1, 2}) {
        int const status = in_child([&] {
            rlimit saved{};
            ::getrlimit(RLIMIT_NOFILE, &saved);
            leave_free_descriptors(free);
            auto const short_of = prepare_codecs();
            ::setrlimit(RLIMIT_NOFILE, &saved);
            if (short_of.code() != GenTL::GC_ERR_RESOURCE_EXHAUSTED)
                return 11;
            if (std::string(short_of.text()).find("descriptors") == std::string::npos)
                return 12;
            if (prepare_codecs().failed())
                return 13;
            for (auto const& f : formats)
                if (decode_bgr(fixture(folder.path, f.extension)).empty())
                    return 14;
            return 0;
        });
        EXPECT_EQ(status, 0) << free << " descriptors free (11: no shortage told; 12: its text does not say so; 13: "
                                        "the next preparation failed; 14: a format did not decode after it)";
    }
}

// A file of `size` bytes that begins with `start` and holds `at` from byte `offset`.
std::string file_of(std::string_view start, std::size_t offset, std::string_view at, std::size_t size = 260)
{
    std::string bytes(size, '\0');
    bytes.replace(0, start.size(), start);
    bytes.replace(offset, at.size(), at);
    return bytes;
}

// The names made in a folder from now on, as inotify tells them: the codecs remove the temporary
// file they write for a decoder that reads only files once it has decoded, so only a watch sees
// that they made one.
class made_in {
public:
    explicit made_in(std::filesystem::path const& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
            throw std::runtime_error("cannot watch " + folder.string());
    }
    ~made_in() { ::close(fd_); }
    made_in(made_in const&) = delete;
    made_in& operator=(made_in const&) = delete;

    // The names made since the last call.
    std::vector<std::string> names()
    {
        std::vector<std::string> made;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (char const* at = buffer; at < buffer + got;) {
                auto const* const event = reinterpret_cast<inotify_event const*>(at);
                made.emplace_back(event->len ? event->name : "");
                at += sizeof(inotify_event) + event->len;
            }
        return made;
    }

private:
    int fd_;
};

// Shows what a run printed and the names the codecs made in `temporary` meanwhile: 12 where it
// printed, 13 where the codecs made a file, 0 where neither.
int printed_or_made(std::string const& printed, made_in& temporary)
{
    if (!printed.empty())
        std::printf("printed: %s\n", printed.c_str());
    auto const made = temporary.names();
    for (auto const& name : made)
        std::printf("the codecs made %s\n", name.c_str());
    return !printed.empty() ? 12 : !made.empty() ? 13 : 0;
}

// Files that the codecs would hand to a decoder other than the one their first bytes resemble
// (their own rules want whitespace after the portable formats' magic, and try DICOM before
// JPEG 2000 and OpenEXR), or to decoders the module never lets decode (DICOM, GDAL), are refused
// for their first bytes before any decoder sees them: none decodes, nothing is printed, and the
// codecs make no file of their own in their temporary folder (where they would write the bytes for
// the DICOM decoder, which reads only files). Each file but the last three passes the check of the
// format its start resembles, and decodes as that format with its marker changed: only the
// choice of the decoder refuses it.
TEST(ImageDecode, FilesForOtherDecodersAreRefusedBeforeAnyDecoderSeesThem)
{
    scratch const folder("qv9_decode_others_");
    std::filesystem::create_directories(folder.path / "temporary");
    write_fixtures_in_a_child(folder.path);
    using namespace std::string_literals;
    using namespace std::string_view_literals;
    // A JPEG 2000 file whose file type box lists compatible brands up to byte 132, the last `brand`.
    auto const jp2_with_brand = [&](std::string_view brand) {
        std::string jp2 = text_of(fixture(folder.path, ".jp2"));
        std::string const more = std::string(96, ' ') + std::string(brand);
        jp2.insert(32, more);
        jp2[15] = static_cast<char>(jp2[15] + more.size());
        return jp2;
    };
    // An OpenEXR file whose first attribute, a comment, holds `mark` at byte 128; the offsets of
    // its blocks of lines, right after the header, moved by as much.
    auto const exr_with_mark = [&](std::string_view mark) {
        std::string exr = text_of(fixture(folder.path, ".exr"));
        auto const u32_at = [&](std::size_t at) {
            std::uint64_t v = 0;
            for (int i = 3; i >= 0; --i)
                v = v << 8 | static_cast<unsigned char>(exr[at + static_cast<std::size_t>(i)]);
            return v;
        };
        std::size_t header_end = 8;
        while (exr[header_end] != '\0') {
            header_end = exr.find('\0', exr.find('\0', header_end) + 1) + 1; // its name and type
            header_end += 4 + u32_at(header_end);
        }
        ++header_end;
        std::string const comment = "comments\0string\0"s + std::string("\x68\0\0\0", 4) + std::string(100, ' ') + std::string(mark);
        std::size_t const blocks = (u32_at(header_end) - header_end) / 8;
        for (std::size_t b = 0; b < blocks; ++b) {
            std::uint64_t const moved = u32_at(header_end + 8 * b) + comment.size();
            for (std::size_t i = 0; i < 4; ++i)
                exr[header_end + 8 * b + i] = static_cast<char>(moved >> (8 * i));
        }
        exr.insert(8, comment);
        return exr;
    };
    // A PGM of 2 x 2 pixels whose magic has no whitespace after it, `mark` at byte 128.
    auto const pgm_with_mark = [](std::string_view space, std::string_view mark) {
        return file_of("P5"s + std::string(space) + "2 2\n255\n", 128, mark, 160);
    };
    struct other {
        char const* what;
        std::string bytes;
        std::string valid; // the same file as the format its start resembles, or none
    };
    other const files[] = {
        {"PGM without whitespace, DICOM", pgm_with_mark("", "DICM"), pgm_with_mark("\n", "DICM")},
        {"PGM without whitespace", pgm_with_mark("", "\0\0\0\0"), pgm_with_mark("\n", "\0\0\0\0")},
        {"PAM without whitespace", "P7" + text_of(fixture(folder.path, ".pam")).substr(3), text_of(fixture(folder.path, ".pam"))},
        {"PFM without whitespace", "PF" + text_of(fixture(folder.path, ".pfm")).substr(3), text_of(fixture(folder.path, ".pfm"))},
        {"DICOM after a JPEG 2000 signature", jp2_with_brand("DICM"), jp2_with_brand("jp2 ")},
        {"DICOM after the OpenEXR magic", exr_with_mark("DICM"), exr_with_mark("DICX")},
        {"DICOM", file_of(""sv, 128, "DICM"sv), ""},
        {"NITF", file_of("NITF02.10"sv, 0, ""sv), ""},
        {"DTED", file_of("UHL1"sv, 140, "DTED"sv), ""},
    };
    int const status = in_child([&] {
        ::setenv("OPENCV_TEMP_PATH", (folder.path / "temporary").c_str(), 1);
        if (prepare_codecs().failed())
            return 10;
        for (auto const& [what, bytes, valid] : files) {
            if (valid.empty())
                continue;
            write_bytes(folder.path / "file", valid);
            if (decode_bgr(folder.path / "file").empty()) {
                std::printf("%s: no image with its marker changed\n", what);
                return 15;
            }
        }
        made_in temporary(folder.path / "temporary");
        int decoded = 0;
        int other_reason = 0;
        std::string const printed = printed_by(folder.path / "stderr", [&] {
            for (auto const& [what, bytes, valid] : files) {
                write_bytes(folder.path / "file", bytes);
                std::string why;
                decoded += decode_bgr(folder.path / "file", {}, &why).empty() ? 0 : 1;
                if (why != "it begins like none of the image formats the module decodes") {
                    std::printf("%s: refused because %s\n", what, why.c_str());
                    ++other_reason;
                }
            }
        });
        int const seen = printed_or_made(printed, temporary);
        if (decoded != 0)
            return 11;
        if (seen != 0)
            return seen;
        return other_reason == 0 ? 0 : 14;
    });
    EXPECT_EQ(status, 0) << "11: a file decoded; 12: a decoder printed; 13: the codecs made a file of their own; 14: refused "
                            "for another reason than its start; 15: a file with its marker changed did not decode";
}

// A file rewritten in place after the module told its format by its first bytes and before it
// read the rest (the first piece of the read), or after it was read and checked (its decoder is
// about to read the bytes, which must then give the old image): the decode gives the old image,
// the new one or a refusal, never another decoder's image; no descriptor is left open, nothing is
// printed, and the codecs make no file of their own.
TEST(ImageDecode, AFileRewrittenDuringItsDecodeGivesTheOldImageTheNewOneOrARefusal)
{
    scratch const folder("qv9_decode_rewritten_");
    std::filesystem::create_directories(folder.path / "temporary");
    write_fixtures_in_a_child(folder.path);
    auto const bytes_of = [&](char const* extension) { return text_of(fixture(folder.path, extension)); };
    std::string const malformed_hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n\x02\x02\x00\x08\x88";
    struct rewrite {
        char const* what;
        std::string before;
        std::string after;
        bool after_is_image;
        char const* when; // the hook's event at which the file is rewritten
    };
    rewrite const rewrites[] = {
        {"PNG to a malformed HDR", bytes_of(".png"), malformed_hdr, false, "piece 0"},
        {"PNG to a DICOM", bytes_of(".png"), file_of("P5x", 128, "DICM"), false, "piece 0"},
        {"PNG to OpenEXR", bytes_of(".png"), bytes_of(".exr"), true, "piece 0"},
        {"PNG to JPEG", bytes_of(".png"), bytes_of(".jpg"), true, "piece 0"},
        {"HDR to a malformed HDR", bytes_of(".hdr"), malformed_hdr, false, "piece 0"},
        {"PNG to a malformed HDR, before its bytes are decoded", bytes_of(".png"), malformed_hdr, false, "read"},
        {"PNG to a DICOM, before its bytes are decoded", bytes_of(".png"), file_of("P5x", 128, "DICM"), false, "read"},
        {"PNG to JPEG, before its bytes are decoded", bytes_of(".png"), bytes_of(".jpg"), true, "read"},
        {"OpenEXR to a PNG, before its copy is decoded", bytes_of(".exr"), bytes_of(".png"), true, "read"},
        {"HDR to a malformed HDR, before its copy is decoded", bytes_of(".hdr"), malformed_hdr, false, "read"},
        {"TIFF to a PNG", bytes_of(".tif"), bytes_of(".png"), true, "piece 0"},
        {"TIFF to a JPEG, before its page is decoded", bytes_of(".tif"), bytes_of(".jpg"), true, "read"},
    };
    auto const file = folder.path / "file";
    int const status = in_child([&] {
        ::setenv("OPENCV_TEMP_PATH", (folder.path / "temporary").c_str(), 1);
        if (prepare_codecs().failed())
            return 10;
        // What the codecs themselves make of a file's bytes.
        auto const oracle = [&](std::string const& bytes) {
            write_bytes(folder.path / "oracle", bytes);
            return cv::imread((folder.path / "oracle").string(), cv::IMREAD_COLOR);
        };
        auto const at_start = open_descriptors();
        int wrong = 0;
        std::string const printed = printed_by(folder.path / "stderr", [&] {
            for (auto const& r : rewrites) {
                auto const old_image = oracle(r.before);
                auto const new_image = r.after_is_image ? oracle(r.after) : cv::Mat();
                write_bytes(file, r.before);
                g_decode_hook = [&](std::string_view what, std::string_view detail) {
                    if ((what == "read" ? std::string(what) : std::string(what) + " " + std::string(detail)) == r.when)
                        write_bytes(file, r.after);
                };
                auto const image = decode_bgr(file);
                g_decode_hook = nullptr;
                bool const old_one = !image.empty() && same_image(image, old_image);
                bool const new_one = !image.empty() && !new_image.empty() && same_image(image, new_image);
                if (std::string_view(r.when) == "read" ? !old_one : !(image.empty() || old_one || new_one)) {
                    ++wrong;
                    std::printf("%s: %s\n", r.what, image.empty() ? "no image" : "another image");
                }
            }
        });
        if (!printed.empty())
            std::printf("printed: %s\n", printed.c_str());
        if (wrong != 0)
            return 11;
        if (open_descriptors() != at_start)
            return 12;
        if (!printed.empty())
            return 13;
        return std::filesystem::is_empty(folder.path / "temporary") ? 0 : 14;
    });
    EXPECT_EQ(status, 0) << "11: a wrong image; 12: a descriptor was left open; 13: a decoder printed; 14: the "
                            "codecs made a file of their own";
}

// A file rewritten while it is read, after its first bytes told its decoder, to a file of another
// format that passes that format's own check: the decode refuses it, as the bytes read are not
// what their decoder was chosen for. Decoded from memory, a file for a decoder that reads only
// files would make the codecs write a temporary file of their own; and the other way round, a
// copy made for such a decoder would go to a decoder the module did not choose. Nothing is printed
// and the codecs make no file.
TEST(ImageDecode, AFileRewrittenToAnotherFormatDuringItsReadIsRefused)
{
    scratch const folder("qv9_decode_other_format_");
    std::filesystem::create_directories(folder.path / "temporary");
    write_fixtures_in_a_child(folder.path);
    // Longer than any fixture, so that the read takes the whole of the file written over it.
    auto const padded = [&](char const* extension) {
        std::string bytes = text_of(fixture(folder.path, extension));
        bytes.resize(4096, '\0');
        return bytes;
    };
    std::pair<char const*, char const*> const rewrites[] = {
        {".png", ".exr"}, {".png", ".hdr"}, {".png", ".pfm"}, {".png", ".ras"}, {".jpg", ".png"}, {".exr", ".png"}, {".exr", ".hdr"},
    };
    auto const file = folder.path / "file";
    int const status = in_child([&] {
        ::setenv("OPENCV_TEMP_PATH", (folder.path / "temporary").c_str(), 1);
        if (prepare_codecs().failed())
            return 10;
        made_in temporary(folder.path / "temporary");
        int wrong = 0;
        std::string const printed = printed_by(folder.path / "stderr", [&] {
            for (auto const& [before, after] : rewrites) {
                std::string const new_bytes = text_of(fixture(folder.path, after));
                write_bytes(file, padded(before));
                g_decode_hook = [&](std::string_view what, std::string_view detail) {
                    if (what == "piece" && detail == "0")
                        write_bytes(file, new_bytes);
                };
                std::string why;
                bool const decoded = !decode_bgr(file, {}, &why).empty();
                g_decode_hook = nullptr;
                if (decoded || why != "it changed while it was read") {
                    ++wrong;
                    std::printf("%s to %s: %s\n", before, after, decoded ? "decoded" : why.c_str());
                }
            }
        });
        int const seen = printed_or_made(printed, temporary);
        return wrong != 0 ? 11 : seen;
    });
    EXPECT_EQ(status, 0) << "11: not refused as changed; 12: a decoder printed; 13: the codecs made a file of their own";
}

// Small files whose header claims an image larger than the largest frame (8192 x 8192) are
// refused from their header, before any decoder allocates its pixels, with a reason that says
// so: the process's peak of memory hardly grows.
TEST(ImageDecode, AFileThatClaimsAHugeImageIsRefusedFromItsHeader)
{
    scratch const folder("qv9_decode_huge_");
    write_fixtures_in_a_child(folder.path);
    // The size fields of the codecs' own small files, made to claim 32000 x 32000 pixels.
    std::string jpeg = text_of(fixture(folder.path, ".jpg"));
    auto const sof = jpeg.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    jpeg.replace(sof + 5, 4, std::string("\x7d\x00\x7d\x00", 4));
    std::string bmp = text_of(fixture(folder.path, ".bmp"));
    bmp.replace(18, 8, std::string("\x00\x7d\x00\x00\x00\x7d\x00\x00", 8));
    std::string const hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 32000 +X 32000\n" + std::string(64, '\x80');
    std::pair<char const*, std::string> const files[] = {{"huge.jpg", jpeg}, {"huge.bmp", bmp}, {"huge.hdr", hdr}};
    for (auto const& [name, bytes] : files)
        write_bytes(folder.path / name, bytes);
    int const status = in_child([&] {
        if (prepare_codecs().failed())
            return 10;
        long const peak_before = peak_kib();
        for (auto const& [name, bytes] : files) {
            std::string why;
            if (!decode_bgr(folder.path / name, {}, &why).empty())
                return 11;
            if (why.find("32000 x 32000") == std::string::npos || why.find("8192 x 8192") == std::string::npos) {
                std::printf("%s refused because %s\n", name, why.c_str());
                return 12;
            }
        }
        return peak_kib() - peak_before < 64 * 1024 ? 0 : 13;
    });
    EXPECT_EQ(status, 0) << "11: decoded; 12: the reason does not name the sizes; 13: pixels were allocated";
}

// Each tiny image begins as its format's files do, and no two formats are told by the same start.
TEST(ImageDecode, EveryWarmUpImageIsToldByItsStart)
{
    scratch const folder("qv9_decode_starts_");
    int i = 0;
    for (auto const bytes : codec_warm_up_images()) {
        auto const path = folder.path / ("image" + std::to_string(i++) + ".png");
        write_bytes(path, bytes);
        EXPECT_FALSE(decode_bgr(path).empty()) << path;
    }
}

// JPEG 2000 files as common encoders write them decode as the codecs read them: OpenCV's own
// (8 and 16 bits, grey, colour and with alpha, and raw codestreams), and small files the OpenJPEG
// tools wrote (testdata/jpeg2000, 64 x 40, each named after what its options vary:
// `opj_compress` -I -r 20; -r 40,20,10 -p RLCP; -b 16,16 -c [32,32],[16,16]; -b 32,32 -c [16,16]
// -p PCRL -n 4; -t 32,16 -TP R -n 3; -n 2 -p RPCL -SOP -EPH; -p CPRL -PLT -TLM; -POC
// T0=0,0,1,3,3,CPRL/T0=3,0,1,6,3,LRCP; -M 63; -ROI c=0,U=8; most with -r 30; grey ones -I -q 40).
// A raw codestream of one component has no colour space, which the codecs take as sRGB and then
// fail to hand back in colour: it is refused from its header.
TEST(ImageDecode, Jpeg2000FilesOfCommonEncodersDecodeAsTheCodecsReadThem)
{
    scratch const folder("qv9_decode_jpeg2000_");
    std::vector<std::filesystem::path> files;
    for (auto const& entry : std::filesystem::directory_iterator(QV9_JPEG2000_FIXTURES))
        files.push_back(entry.path());
    ASSERT_GE(files.size(), 10u);
    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3}) {
        cv::Mat image(40, 64, type);
        cv::randu(image, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(cv::imencode(".jp2", image, bytes));
        std::string const name = "opencv-" + std::to_string(CV_MAT_CN(type)) + "x" + (CV_MAT_DEPTH(type) == CV_16U ? "16" : "8");
        files.push_back(folder.path / (name + ".jp2"));
        write_bytes(files.back(), bytes);
        if (type == CV_8UC1 || type == CV_8UC3) {
            files.push_back(folder.path / (name + ".j2k"));
            write_bytes(files.back(), test_files::codestream_of(bytes));
        }
    }
    std::set<std::string> const refused{"grey16-lossy.j2k", "opencv-1x8.j2k"};
    for (auto const& file : files) {
        std::string const name = file.filename().string();
        SCOPED_TRACE(name);
        if (refused.contains(name)) {
            std::string why;
            cv::Mat const decoded = decode_bgr(file, {}, &why);
            EXPECT_TRUE(decoded.empty() && cv::imread(file.string(), cv::IMREAD_COLOR).empty());
            EXPECT_EQ(why, "its JPEG 2000 codestream header has fewer than 3 components and no grey colour space, which its decoder does "
                           "not hand back in colour");
            continue;
        }
        expect_decoded_as_the_codecs_do(file);
    }
}

} // namespace
