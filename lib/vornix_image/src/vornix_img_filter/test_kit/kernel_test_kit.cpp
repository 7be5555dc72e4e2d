/*
 * Builds test images with guarded memory and checks image kernels on them against models. A
 * test_image owns one allocation per plane and writes canary bytes around its rows once, at
 * construction; its fill and copy methods then write row bytes only, so a changed canary points to
 * the kernel. check_kernel_case ties the parts together: it fills a random source, lets the model
 * produce the expected image, runs each kernel through run_checked for every pair of layouts and
 * compares with same_pixels. Everything addresses pixels through row(), which hides padding,
 * offset and row direction.
 */
#include "vornix_img_filter/test_kit/kernel_test_kit.h"


#include <algorithm>
#include <cstdlib>
#include <new>
#include <cstring>
#include <random>
#include <sstream>

namespace img_filter::test_kit {
namespace {

// The canary of padding byte k of a row: varies along the row so that a shifted copy shows.
std::uint8_t canary(int k) noexcept { return std::uint8_t(0xA5 ^ (k * 29)); }

std::string size_text(img::dim size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

} // namespace

// Takes the characters from the lowest byte up, so 0x30303859 reads "Y800".
std::string fourcc_text(img::fourcc code)
{
    auto const v = img::to_uint(code);
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

std::string image_layout::to_string() const
{
    return "padding " + std::to_string(padding) + (bottom_up ? ", bottom-up" : "") +
           (offset != 0 ? ", offset " + std::to_string(offset) : "");
}

std::vector<image_layout> const& standard_layouts()
{
    // Tight rows, padded rows, padded rows stored bottom-up, and an offset of 1 that starts the
    // rows at an odd address. A kernel tested on source and destination thus meets 16
    // combinations. The list is a local static, so the returned reference stays valid.
    static std::vector<image_layout> const layouts{{0, false, 0}, {12, false, 0}, {12, true, 0}, {13, false, 1}};
    return layouts;
}

// The memory comes from calloc, so it has to go back through free and not delete.
void test_image::plane::release::operator()(std::uint8_t* p) const noexcept { std::free(p); }

test_image::test_image(img::fourcc code, img::dim size, image_layout layout) : layout_(layout)
{
    auto const info = img::get_fourcc_type_info(code);
    desc_.fourcc = code;
    desc_.dim = size;
    // A format that reports no planes is treated as having one.
    int const count = std::max(1, info.plane_count);
    for (int p = 0; p < count; ++p) {
        plane pl;
        pl.row_bytes = img::calc_line_bytes(info, p, std::max(0, size.width));
        pl.rows = std::max(0, count > 1 ? img::calc_plane_lines(info, p, size.height) : size.height);
        pl.stride = pl.row_bytes + layout.padding;
        // The last row carries no padding: 3 rows of 16 bytes with padding 12 take 2 x 28 + 16 =
        // 72 bytes, not 84. The canary loops therefore stop one row early.
        pl.size = pl.rows > 0 ? std::size_t(pl.rows - 1) * std::size_t(pl.stride) + std::size_t(pl.row_bytes) : 0;
        std::size_t const offset = std::size_t(layout.offset);
        // calloc: large images get zeroed pages from the system instead of a pass of writes.
        pl.memory.reset(static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(offset + pl.size, 1), 1)));
        // At least 1 byte is requested, so null means failure even for an empty plane; calloc of 0
        // bytes may return null without one.
        if (!pl.memory)
            throw std::bad_alloc();
        // Shifted by 7 so that the bytes before the rows do not start with the same pattern as the
        // padding. damaged_canary must use the same shift.
        for (std::size_t k = 0; k < offset; ++k)
            pl.memory[k] = canary(int(k) + 7);
        for (int y = 0; y + 1 < pl.rows; ++y)
            for (int k = 0; k < layout.padding; ++k)
                pl.memory[offset + std::size_t(y) * pl.stride + pl.row_bytes + k] = canary(k);
        auto& dp = desc_.planes[std::size_t(p)];
        // Image row 0 is then the last row in memory and the negative pitch walks back: with 3
        // rows and stride 28, row 0 lies at byte 56 and row 2 at byte 0. Without rows, rows - 1
        // would wrap as a size_t, so an empty plane takes the other branch.
        if (layout.bottom_up && pl.rows > 0) {
            dp.data = pl.memory.get() + offset + std::size_t(pl.rows - 1) * pl.stride;
            dp.pitch = -pl.stride;
        } else {
            dp.data = pl.memory.get() + offset;
            dp.pitch = pl.stride;
        }
        if (p == 0)
            desc_.buffer_length = int(pl.size);
        // The move hands over the pointer and not the bytes, so the data address already stored in
        // the descriptor stays valid.
        planes_.push_back(std::move(pl));
    }
}

// y counts image rows from the top in either direction of storage. Neither index is checked. The
// product is formed as ptrdiff_t so that large images do not overflow an int.
std::uint8_t* test_image::row(int y, int plane) noexcept
{
    auto const& dp = desc_.planes[std::size_t(plane)];
    return dp.data + std::ptrdiff_t(y) * dp.pitch;
}

std::uint8_t const* test_image::row(int y, int plane) const noexcept
{
    auto const& dp = desc_.planes[std::size_t(plane)];
    return dp.data + std::ptrdiff_t(y) * dp.pitch;
}

void test_image::fill(std::uint8_t value)
{
    for (int p = 0; p < plane_count(); ++p)
        for (int y = 0; y < rows(p); ++y)
            std::memset(row(y, p), value, std::size_t(row_bytes(p)));
}

// Draws one number per byte in plane and row order and skips the padding, so a seed gives the same
// pixels in every layout.
void test_image::fill_random(std::uint32_t seed)
{
    std::mt19937 gen(seed);
    for (int p = 0; p < plane_count(); ++p)
        for (int y = 0; y < rows(p); ++y)
            std::generate_n(row(y, p), row_bytes(p), [&] { return std::uint8_t(gen()); });
}

// Both images must have the same format and size, as this image's dimensions drive the loops; the
// layouts may differ.
void test_image::copy_pixels_from(test_image const& other)
{
    for (int p = 0; p < plane_count(); ++p)
        for (int y = 0; y < rows(p); ++y)
            std::memcpy(row(y, p), other.row(y, p), std::size_t(row_bytes(p)));
}

std::vector<std::uint8_t> test_image::pixels() const
{
    std::vector<std::uint8_t> out;
    for (int p = 0; p < plane_count(); ++p)
        for (int y = 0; y < rows(p); ++y)
            out.insert(out.end(), row(y, p), row(y, p) + row_bytes(p));
    return out;
}

// Returns the first damage found, or an empty string. Rows are named by their place in memory, so
// in a bottom-up image memory row 0 is the bottom row of the picture.
std::string test_image::damaged_canary() const
{
    for (int p = 0; p < plane_count(); ++p) {
        auto const& pl = planes_[std::size_t(p)];
        std::size_t const offset = std::size_t(layout_.offset);
        for (std::size_t k = 0; k < offset; ++k)
            if (pl.memory[k] != canary(int(k) + 7))
                return "plane " + std::to_string(p) + ", byte " + std::to_string(k) + " before the first memory row";
        for (int y = 0; y + 1 < pl.rows; ++y)
            for (int k = 0; k < layout_.padding; ++k)
                if (pl.memory[offset + std::size_t(y) * pl.stride + pl.row_bytes + k] != canary(k))
                    return "plane " + std::to_string(p) + ", padding byte " + std::to_string(k) + " after memory row " +
                           std::to_string(y);
    }
    return {};
}

::testing::AssertionResult same_pixels(test_image const& expected, test_image const& actual)
{
    if (expected.code() != actual.code() || expected.size() != actual.size())
        return ::testing::AssertionFailure() << "images of different formats or sizes";
    auto const info = img::get_fourcc_type_info(expected.code());
    for (int p = 0; p < expected.plane_count(); ++p) {
        int const plane_bits = info.plane_count > 1 ? info.planes[std::size_t(p)].bits_per_pixel : info.bits_per_pixel;
        // Used only to name the position of a difference: byte 10 of a 24-bit row is pixel 3, byte
        // 1. The minimum of 1 avoids dividing by zero for formats below 8 bits per pixel.
        int const pixel_bytes = std::max(1, plane_bits / 8);
        for (int y = 0; y < expected.rows(p); ++y) {
            auto const* e = expected.row(y, p);
            auto const* a = actual.row(y, p);
            for (int i = 0; i < expected.row_bytes(p); ++i)
                if (e[i] != a[i])
                    return ::testing::AssertionFailure()
                           << "plane " << p << " row " << y << " pixel " << i / pixel_bytes << " byte "
                           << i % pixel_bytes << ": expected " << int(e[i]) << ", got " << int(a[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

// 4096 x 4096 is 2^24, so each 24-bit value occurs exactly once. Pixel x = 5, y = 1 holds 4101 =
// 0x1005, stored as 05 10 00. The format must be packed with at least 3 bytes per pixel; a fourth
// byte stays 0 from the allocation.
test_image all_24bit_values(img::fourcc code)
{
    test_image image(code, {4096, 4096});
    std::ptrdiff_t const step = img::get_fourcc_type_info(code).bits_per_pixel / 8;
    for (int y = 0; y < 4096; ++y) {
        auto* r = image.row(y);
        for (int x = 0; x < 4096; ++x) {
            std::uint32_t const i = std::uint32_t(y) * 4096 + std::uint32_t(x);
            r[step * x] = std::uint8_t(i);
            r[step * x + 1] = std::uint8_t(i >> 8);
            r[step * x + 2] = std::uint8_t(i >> 16);
        }
    }
    return image;
}

// Lets tests leave out full value sweeps in builds that are unoptimized or run under the address
// or thread sanitizer, where they would take too long.
bool exhaustive_checks_enabled()
{
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

image_model per_pixel_model(pixel_rule rule)
{
    // The rule is moved into the returned function, which can therefore outlive this call.
    // Destination bytes the rule does not write keep what they held, such as a pre-fill.
    return [rule = std::move(rule)](test_image& dst, test_image const& src) {
        int const db = img::get_fourcc_type_info(dst.code()).bits_per_pixel / 8;
        int const sb = img::get_fourcc_type_info(src.code()).bits_per_pixel / 8;
        for (int y = 0; y < dst.size().height; ++y)
            for (int x = 0; x < dst.size().width; ++x)
                rule(dst.row(y) + std::ptrdiff_t(x) * db, src.row(y) + std::ptrdiff_t(x) * sb);
    };
}

::testing::AssertionResult pixels_follow_rule(test_image const& dst, test_image const& src, pixel_rule const& rule)
{
    int const db = img::get_fourcc_type_info(dst.code()).bits_per_pixel / 8;
    int const sb = img::get_fourcc_type_info(src.code()).bits_per_pixel / 8;
    std::vector<std::uint8_t> expected(std::size_t(std::max(0, dst.row_bytes())));
    for (int y = 0; y < dst.size().height; ++y) {
        // Starting from the kernel's own output means that bytes the rule leaves alone compare
        // equal; only the bytes it writes are judged.
        std::memcpy(expected.data(), dst.row(y), expected.size());
        for (int x = 0; x < dst.size().width; ++x)
            rule(expected.data() + std::ptrdiff_t(x) * db, src.row(y) + std::ptrdiff_t(x) * sb);
        // The whole row is compared at once and the differing byte is searched only after a
        // failure, which keeps passing runs over large images quick.
        if (std::memcmp(expected.data(), dst.row(y), expected.size()) != 0) {
            auto const at = std::mismatch(expected.begin(), expected.end(), dst.row(y)).first - expected.begin();
            return ::testing::AssertionFailure() << "row " << y << " pixel " << at / db << " byte " << at % db
                                                 << ": expected " << int(expected[std::size_t(at)]) << ", got "
                                                 << int(dst.row(y)[at]);
        }
    }
    return ::testing::AssertionSuccess();
}

// Widths 1 to 40 at heights 1 to 3 give every short remainder of a vector loop; the three larger
// sizes lie one off 256, 1024 and 1920.
std::vector<img::dim> odd_sizes()
{
    std::vector<img::dim> sizes;
    for (int h = 1; h <= 3; ++h)
        for (int w = 1; w <= 40; ++w)
            sizes.push_back({w, h});
    for (img::dim const big : {img::dim{257, 5}, img::dim{1023, 3}, img::dim{1921, 2}})
        sizes.push_back(big);
    return sizes;
}

void run_checked(dispatch::binary_kernel kernel, test_image& dst, test_image const& src)
{
    // Has to be taken before the call. It holds row bytes only, so changes to the source's padding
    // are caught by its canary instead.
    auto const src_before = src.pixels();
    kernel(dst.desc(), src.desc());
    auto const damage = dst.damaged_canary();
    EXPECT_TRUE(damage.empty()) << "destination written outside its rows: " << damage;
    EXPECT_TRUE(src.pixels() == src_before) << "source changed";
    EXPECT_TRUE(src.damaged_canary().empty()) << "source padding changed";
}

// c.portable is called without a null test, whereas a null c.neon just drops that kernel. Each
// kernel runs 32 times per size: two pre-fills times 16 layout pairs.
void check_kernel_case(kernel_case const& c, std::span<img::dim const> sizes, std::uint32_t seed)
{
    struct candidate {
        char const* name;
        dispatch::binary_kernel kernel;
    };
    for (auto const size : sizes) {
        std::vector<candidate> kernels{{"portable", c.portable}};
        // The size must reach the minimum and be a multiple in both directions: with a minimum
        // width of 16 and a multiple of 2, 18 is run and 17 is left out. The multiples must not be
        // 0.
        bool const neon_admits = size.width >= c.neon_min.width && size.height >= c.neon_min.height &&
                                 size.width % c.neon_multiple.width == 0 && size.height % c.neon_multiple.height == 0;
        if (c.neon && neon_admits)
            kernels.push_back({"NEON", c.neon});

        // The seed advances once per size, so all kernels and layouts of a size share one source.
        test_image src_tight(c.src, size);
        src_tight.fill_random(seed++);
        // A byte the kernel forgets to write keeps its pre-fill, and no expected value can equal
        // both 0x00 and 0xFF, so one of the two passes shows it. Bytes the model leaves alone must
        // stay unchanged in both.
        for (std::uint8_t const prefill : {std::uint8_t(0x00), std::uint8_t(0xFF)}) {
            test_image expected(c.dst, size);
            expected.fill(prefill);
            c.model(expected, src_tight);
            for (auto const& k : kernels) {
                for (auto const& src_layout : standard_layouts()) {
                    test_image src(c.src, size, src_layout);
                    src.copy_pixels_from(src_tight);
                    for (auto const& dst_layout : standard_layouts()) {
                        SCOPED_TRACE(c.name + " " + k.name + " kernel, " + fourcc_text(c.dst) + " <- " +
                                     fourcc_text(c.src) + " " + size_text(size) + ", destination " +
                                     dst_layout.to_string() + " pre-filled " + std::to_string(prefill) + ", source " +
                                     src_layout.to_string());
                        test_image dst(c.dst, size, dst_layout);
                        dst.fill(prefill);
                        run_checked(k.kernel, dst, src);
                        auto const same = same_pixels(expected, dst);
                        EXPECT_TRUE(same);
                        // HasFailure also covers the expectations inside run_checked, so a damaged
                        // canary ends the run even when the pixels match.
                        if (!same || ::testing::Test::HasFailure())
                            return;
                    }
                }
            }
        }
    }
}

// Matches the format pair alone and takes no size, unlike dispatch::find_kernel. The first
// matching entry wins, and null means the table has none.
dispatch::binary_function_info const* find_entry(dispatch::binary_table table, img::fourcc dst, img::fourcc src)
{
    for (auto const& entry : table)
        if (entry.dst == dst && entry.src == src)
            return &entry;
    return nullptr;
}

// Earlier tables take precedence when several hold the same pair.
dispatch::binary_function_info const* find_entry(std::span<dispatch::binary_table const> tables, img::fourcc dst,
                                                 img::fourcc src)
{
    for (auto const table : tables)
        if (auto const* entry = find_entry(table, dst, src))
            return entry;
    return nullptr;
}

} // namespace img_filter::test_kit
