// TIFF decodes: every kind of TIFF decodes exactly as the codecs decode the file themselves,
// although the decoder is given only the first page, laid out as a TIFF of the module's own; a
// file of many pages costs its first page, whatever its size; the first page's layout reads only
// what that page uses and refuses what its decoder would not read within bounds.
#include "virtual_camera/generator/image_check.h"
#include "virtual_camera/generator/image_decode.h"
#include "virtual_camera/generator/image_decode_test_support.h"
#include "virtual_camera/generator/image_test_files.h"
#include "virtual_camera/generator/tiff_test_files.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// What the decodes' test hook does, when set.
std::function<void(std::string_view what, std::string_view detail)> g_decode_hook;

} // namespace

extern "C" __attribute__((visibility("default"))) void qv9_virtcam_test_decode_hook(char const* what, char const* detail)
{
    if (g_decode_hook)
        g_decode_hook(what, detail);
}

namespace {

using namespace VirtualCamera;
using namespace VirtualCamera::image_decode_testing;
using namespace VirtualCamera::image_test_files;
using namespace VirtualCamera::tiff_test_files;

// The codecs are prepared by the module before anything else of the process uses them.
class PreparedCodecs : public testing::Environment {
public:
    void SetUp() override
    {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        ASSERT_FALSE(prepare_codecs().failed());
    }
};
testing::Environment* const prepared = testing::AddGlobalTestEnvironment(new PreparedCodecs);

TEST(ImageDecodeTiff, EveryKindLibtiffWritesDecodesAsTheCodecsDecodeIt)
{
    scratch const folder("qv9_decode_tiff_kinds_");
    for (auto const& kind : every_kind()) {
        SCOPED_TRACE(kind.name);
        auto const path = folder.path / "image.tif";
        ASSERT_TRUE(write_tiff(path.string(), kind));
        expect_decoded_as_the_codecs_do(path);
    }
}

TEST(ImageDecodeTiff, EveryTiffTheCodecsWriteDecodesAsTheyDecodeIt)
{
    scratch const folder("qv9_decode_tiff_written_");
    struct written {
        std::string name;
        int type;
        std::vector<int> params;
    };
    std::vector<written> all;
    for (int const depth : {CV_8U, CV_8S, CV_16U, CV_16S})
        for (int const channels : {1, 3, 4})
            if ((depth != CV_8S && depth != CV_16S) || channels == 1) // the encoder cannot turn signed colour to RGB
                all.push_back({"depth " + std::to_string(depth) + ", " + std::to_string(channels) + " channels", CV_MAKETYPE(depth, channels), {}});
    for (int const compression : {1, 5, 7, 8, 32773, 32946, 34925, 50000, 50001, 34887, 32909})
        all.push_back({"compression " + std::to_string(compression), CV_8UC3, {cv::IMWRITE_TIFF_COMPRESSION, compression}});
    all.push_back({"Deflate without predictor", CV_8UC3, {cv::IMWRITE_TIFF_COMPRESSION, 8, 317, 1}});
    all.push_back({"a strip a row", CV_16UC1, {278, 1}});
    all.push_back({"resolution", CV_8UC3, {cv::IMWRITE_TIFF_RESUNIT, 3, cv::IMWRITE_TIFF_XDPI, 300, cv::IMWRITE_TIFF_YDPI, 150}});
    all.push_back({"float colour (SGILog)", CV_32FC3, {}});
    for (auto const& w : all) {
        SCOPED_TRACE(w.name);
        cv::Mat image(29, 41, w.type);
        cv::randu(image, w.type == CV_32FC3 ? 0.0 : -100.0, w.type == CV_32FC3 ? 1.0 : 30000.0);
        auto const path = folder.path / "image.tiff";
        ASSERT_TRUE(cv::imwrite(path.string(), image, w.params));
        expect_decoded_as_the_codecs_do(path);
    }
    // Several pages: the first.
    std::vector<cv::Mat> pages(3, cv::Mat(17, 13, CV_8UC3));
    for (auto& page : pages) {
        page = page.clone();
        cv::randu(page, 0, 255);
    }
    auto const path = folder.path / "pages.tiff";
    ASSERT_TRUE(cv::imwritemulti(path.string(), pages));
    expect_decoded_as_the_codecs_do(path);
}

// ------------------------------------------------------------------------------------------------
// What a page costs

// Two pages with the second at the end of 1.9 GB (as a stack of images is laid out), a file of
// 2.2 GB (more than the codecs take from memory), and one whose only page lies beyond 2 GiB: each
// decodes to its first page as the codecs decode it, and the process's peak of memory grows by far
// less than the files' sizes (the files are sparse: the disk holds little of them).
TEST(ImageDecodeTiff, AFileOfManyPagesCostsItsFirstPageWhateverItsSize)
{
    scratch const folder("qv9_decode_tiff_pages_");
    struct large {
        char const* name;
        int page; // the page behind the hole
        std::uint64_t gap;
    };
    large const files[] = {{"second page at 1.9 GB", 1, 1'900'000'000}, {"second page at 2.2 GB", 1, 2'200'000'000},
                           {"first page at 2.3 GB", 0, 2'300'000'000}};
    for (auto const& f : files)
        ASSERT_TRUE(write_two_pages((folder.path / f.name).string(), 640, 480, 8, f.page, f.gap,
                                    [](std::size_t i, std::uint32_t y, int page) { return pattern_byte(i + y * 11u, page); }))
            << f.name;
    int const status = in_child([&] {
        long const peak_before = peak_kib();
        for (auto const& f : files) {
            auto const path = folder.path / f.name;
            std::string why;
            cv::Mat const image = decode_bgr(path, {}, &why);
            if (image.empty()) {
                std::printf("%s: %s\n", f.name, why.c_str());
                return 11;
            }
            if (!same_image(image, cv::imread(path.string(), cv::IMREAD_COLOR)))
                return 12;
        }
        long const grown_kib = peak_kib() - peak_before;
        std::printf("files of 1.9 to 2.3 GB made the peak of memory grow by %ld KiB\n", grown_kib);
        return grown_kib < 64 * 1024 ? 0 : 13;
    });
    EXPECT_EQ(status, 0) << "11: a file did not decode; 12: not as the codecs decode it; 13: more than its first page was read";
}

// ------------------------------------------------------------------------------------------------
// The first page's layout

// A file in memory that the layout reads, with the ranges it read.
struct read_file {
    byte_vector bytes;
    std::uint64_t size = 0; // beyond bytes.size(): zeros
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;

    std::optional<tiff_first_page> lay_out()
    {
        return lay_out_tiff_first_page(size != 0 ? size : bytes.size(), [this](std::uint64_t at, std::span<unsigned char> into) {
            reads.emplace_back(at, into.size());
            for (std::size_t i = 0; i < into.size(); ++i)
                into[i] = at + i < bytes.size() ? bytes[static_cast<std::size_t>(at + i)] : 0;
            return true;
        });
    }
};

// A laid-out page's TIFF: its head, then its pieces as `bytes` holds them.
byte_vector tiff_of(tiff_first_page const& page, byte_vector const& bytes)
{
    byte_vector out = page.head;
    for (auto const& p : page.pieces)
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p.from),
                   bytes.begin() + static_cast<std::ptrdiff_t>(p.from + p.size));
    return out;
}

// The first page's TIFF of a file.
byte_vector page_of(read_file& file)
{
    auto const page = file.lay_out();
    EXPECT_TRUE(page && page->refusal.empty()) << (page ? page->refusal : "unread");
    if (!page || !page->refusal.empty())
        return {};
    return tiff_of(*page, file.bytes);
}

// Of a file of three pages, the layout reads nothing of the pages after the first, and leaves
// the metadata out: the page's TIFF is far smaller than the file and decodes as the file does.
TEST(ImageDecodeTiff, TheFirstPagesLayoutReadsOnlyWhatThatPageUses)
{
    scratch const folder("qv9_decode_tiff_layout_");
    auto const path = folder.path / "pages.tif";
    ASSERT_TRUE(write_tiff(path.string(), {.name = "three pages", .compression = COMPRESSION_LZW, .photometric = PHOTOMETRIC_RGB,
                                           .samples = 3, .pages = 3}));
    read_file file{bytes_of(text_of(path)), 0, {}};
    TIFF* const tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(TIFFReadDirectory(tif));
    std::uint64_t const second_page = TIFFCurrentDirOffset(tif);
    std::uint64_t* offsets = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
    std::uint64_t const second_pixels = offsets[0];
    TIFFClose(tif);
    byte_vector const page = page_of(file);
    for (auto const& [at, size] : file.reads) {
        EXPECT_FALSE(at <= second_page && second_page < at + size) << "read the second page's directory";
        EXPECT_FALSE(at <= second_pixels && second_pixels < at + size) << "read the second page's pixels";
    }
    EXPECT_LT(page.size(), file.bytes.size() / 2);
    EXPECT_TRUE(check_image(page)) << check_image(page).refusal;
    cv::Mat const decoded = cv::imdecode(page, cv::IMREAD_COLOR);
    EXPECT_TRUE(same_image(decoded, cv::imdecode(file.bytes, cv::IMREAD_COLOR)));
    // The page's description is metadata, left out.
    std::string_view const description = "a page written for the tests";
    EXPECT_NE(std::search(file.bytes.begin(), file.bytes.end(), description.begin(), description.end()), file.bytes.end());
    EXPECT_EQ(std::search(page.begin(), page.end(), description.begin(), description.end()), page.end());
}


// The head of a TIFF of 8-bit grey strips (tiff_head): `tags` (tag, type, value) beside width,
// length, bits and photometric; each strip's byte count as given, the strips one after another.
byte_vector hand_tiff(std::uint32_t width, std::uint32_t height, std::vector<std::array<std::uint64_t, 3>> tags,
                      std::vector<std::uint64_t> counts, std::uint64_t values_size = 0)
{
    for (std::array<std::uint64_t, 3> const t : {std::array<std::uint64_t, 3>{256, 4, width}, {257, 4, height}, {258, 3, 8}, {262, 3, 1}})
        if (std::none_of(tags.begin(), tags.end(), [&](auto const& e) { return e[0] == t[0]; }))
            tags.push_back(t);
    std::vector<std::uint64_t> starts(counts.size());
    for (std::size_t i = 1; i < counts.size(); ++i)
        starts[i] = starts[i - 1] + counts[i - 1];
    return tiff_head(std::move(tags), starts, counts, values_size);
}

// The layout's own bounds, each at the bound (laid out) and one past it (refused): the bytes of a
// tag's values it reads, and the bytes of a first page. Only the head is read; the pieces stay
// where the file has them (a file of zeros here, as large as it must be).
TEST(ImageDecodeTiff, TheFirstPagesLayoutBoundsAtTheBoundAndOnePast)
{
    std::uint64_t const mib = std::uint64_t{1} << 20;
    // JPEG tables, a tag of bytes the layout keeps, of 1 MiB and a byte more.
    auto const tables = [&](std::uint64_t size) { return hand_tiff(7, 5, {{259, 3, 32773}, {347, 7, 0}}, {16}, size); };
    // Four uncompressed strips of 2048 rows of 8192 x 4 samples of 16 bits, whose bytes add up to
    // the first page's bound with the head, and a byte more.
    auto const large = [&](std::uint64_t extra) {
        std::vector<std::array<std::uint64_t, 3>> const tags{{258, 3, 16}, {277, 3, 4}, {278, 4, 2048}};
        std::uint64_t const head = [&] {
            read_file probe{hand_tiff(8192, 8192, tags, {mib, mib, mib, mib}), std::uint64_t{1} << 32, {}};
            auto const page = probe.lay_out();
            return page ? page->head.size() : 0;
        }();
        std::uint64_t const each = (largest_tiff_page - head) / 4;
        return hand_tiff(8192, 8192, tags, {each, each, each, largest_tiff_page - head - 3 * each + extra});
    };
    struct row {
        std::string name;
        byte_vector head;
        std::string refusal;
    };
    std::vector<row> const rows{
        {"a tag of 1 MiB", tables(mib), ""},
        {"a tag of 1 MiB and a byte", tables(mib + 1), "its TIFF header declares 1048577 values for tag 347, more than the module reads (1048576 bytes)"},
        {"a first page of 2 GiB - 1", large(0), ""},
        {"a first page of 2 GiB", large(1), "its TIFF's first page holds more than the module reads (2147483647 bytes)"},
    };
    for (auto const& r : rows) {
        read_file file{r.head, std::uint64_t{1} << 32, {}};
        auto const page = file.lay_out();
        ASSERT_TRUE(page) << r.name;
        EXPECT_EQ(page->refusal, r.refusal) << r.name;
        if (r.refusal.empty()) {
            EXPECT_LE(page->size, largest_tiff_page) << r.name;
        }
    }
}

// An uncompressed strip whose byte count libtiff takes for wrong (fewer bytes than its pixels, or
// more than the file has) is read as libtiff guesses it: the pixels' bytes.
TEST(ImageDecodeTiff, ByteCountsLibtiffGuessesAnewAreReadAsItGuessesThem)
{
    scratch const folder("qv9_decode_tiff_guessed_");
    byte_vector pixels(7 * 5);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 37);
    for (std::uint64_t const count : {std::uint64_t{3}, std::uint64_t{1000}}) {
        SCOPED_TRACE(count);
        byte_vector file = hand_tiff(7, 5, {{259, 3, 1}}, {count});
        file.insert(file.end(), pixels.begin(), pixels.end());
        auto const path = folder.path / "guessed.tif";
        write_bytes(path, file);
        expect_decoded_as_the_codecs_do(path);
    }
}


// A TIFF rewritten in place, as another TIFF of another layout, at every read of its decode: before
// its header, between its directory's reads, between its pieces and after them. The decode gives
// the old image, the new one or a refusal, never a mix of the two.
TEST(ImageDecodeTiff, AFileRewrittenAtAnyReadGivesTheOldImageTheNewOneOrARefusal)
{
    scratch const folder("qv9_decode_tiff_rewritten_");
    auto const old_path = folder.path / "old.tif";
    auto const new_path = folder.path / "new.tif";
    ASSERT_TRUE(write_tiff(old_path.string(), {.name = "old", .compression = COMPRESSION_LZW, .photometric = PHOTOMETRIC_RGB,
                                               .samples = 3, .rows_per_strip = 4, .pages = 2}));
    ASSERT_TRUE(write_tiff(new_path.string(), {.name = "new", .photometric = PHOTOMETRIC_RGB, .samples = 3, .rows_per_strip = 5,
                                               .width = 41, .height = 29}));
    byte_vector const old_bytes = bytes_of(text_of(old_path));
    byte_vector const new_bytes = bytes_of(text_of(new_path));
    cv::Mat const old_image = cv::imread(old_path.string(), cv::IMREAD_COLOR);
    cv::Mat const new_image = cv::imread(new_path.string(), cv::IMREAD_COLOR);
    auto const file = folder.path / "file.tif";
    int refused = 0;
    for (int at = 1;; ++at) {
        write_bytes(file, old_bytes);
        int reads = 0;
        g_decode_hook = [&](std::string_view what, std::string_view) {
            if ((what == "piece" || what == "read") && ++reads == at)
                write_bytes(file, new_bytes);
        };
        cv::Mat const image = decode_bgr(file);
        g_decode_hook = nullptr;
        SCOPED_TRACE(at);
        EXPECT_TRUE(image.empty() || same_image(image, old_image) || same_image(image, new_image)) << "a mix at read " << at;
        refused += image.empty() ? 1 : 0;
        if (reads < at)
            break;
    }
    EXPECT_GT(refused, 0);
}


// Files cut short anywhere and damaged in their first bytes: the layout reads nothing beyond the
// file (the address sanitizer watches), and a page it lays out that passes its check decodes to
// the size the check read, or not at all.
TEST(ImageDecodeTiff, TheLayoutOfADamagedFileReadsWithinItAndWhatPassesDecodesToItsCheckedSize)
{
    scratch const folder("qv9_decode_tiff_damaged_");
    std::vector<byte_vector> files;
    for (auto const& kind : {tiff_kind{.name = "pages", .compression = COMPRESSION_LZW, .photometric = PHOTOMETRIC_RGB, .samples = 3,
                                       .rows_per_strip = 7, .pages = 2},
                             tiff_kind{.name = "tiles", .photometric = PHOTOMETRIC_RGB, .samples = 3, .tile = 16, .big_tiff = true,
                                       .big_endian = true}}) {
        auto const path = folder.path / "image.tif";
        ASSERT_TRUE(write_tiff(path.string(), kind));
        files.push_back(bytes_of(text_of(path)));
    }
    std::mt19937 rng(7);
    auto const pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    int laid_out = 0;
    for (auto const& original : files) {
        for (std::size_t n = 0; n <= original.size(); n += 1 + n / 64) {
            read_file file{byte_vector(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(n)), 0, {}};
            if (n != 0)
                (void)file.lay_out();
        }
        for (int i = 0; i < 1000; ++i) {
            read_file file{original, 0, {}};
            for (std::size_t k = 1 + pick(3); k > 0; --k)
                file.bytes[pick(std::min<std::size_t>(file.bytes.size(), 400))] = static_cast<unsigned char>(pick(256));
            auto const page = file.lay_out();
            if (!page || !page->refusal.empty())
                continue;
            ++laid_out;
            byte_vector const tiff = tiff_of(*page, file.bytes);
            image_check const c = check_image(tiff);
            if (!c || std::uint64_t{c.width} * c.height > 4'000'000)
                continue;
            cv::Mat image;
            try {
                image = cv::imdecode(tiff, cv::IMREAD_COLOR);
            } catch (cv::Exception const&) {
            }
            EXPECT_TRUE(image.empty() || (image.cols == static_cast<int>(c.width) && image.rows == static_cast<int>(c.height)) ||
                        (image.cols == static_cast<int>(c.height) && image.rows == static_cast<int>(c.width)))
                << "mutation " << i << ": checked " << c.width << " x " << c.height << ", decoded " << image.cols << " x " << image.rows;
        }
    }
    EXPECT_GT(laid_out, 100);
}

} // namespace
