// The frame transform path on small images: effects against their definitions, placement by the
// offsets, the destination's pitch, completion, the overlay, buffers too small for their image,
// and conversions through the pipeline with a stand-in kernel.

#include "virtual_camera/transform/cv_image.h"
#include "virtual_camera/transform/frame_transform.h"
#include "virtual_camera/transform/pattern_gen.h"

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_lib/img_data.h"
#include "vornix_img_pipe/modules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using GenTL::Producer::Buffer;
using VirtualCamera::genicam_provided_properties;
using VirtualCamera::runtime_properties;
using bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t pfnc_bgr8 = 0x02180015, pfnc_mono8 = 0x01080001,
                        pfnc_polarized_mono8 = 0x8108000A;
// Differs from zero, so clearing past the end of a buffer is noticed just as pixel writes are, and
// memory that was never written does not pass for black.
constexpr std::uint8_t guard = 0xA5;

// Consumer memory with guard bytes after the buffer's own size.
struct test_buffer {
    // Must stay declared before buffer: members are initialized in this order, and buffer is
    // created from memory.data(). For the same reason the vector must not be resized afterwards.
    bytes memory;
    std::shared_ptr<Buffer> buffer;

    // The buffer is told only size bytes, while the memory behind it is 64 bytes longer. A write
    // beyond the announced size therefore lands in the guard bytes instead of in foreign memory.
    test_buffer(std::uint32_t width, std::uint32_t height, std::uint32_t pfnc, std::size_t size,
                std::uint32_t x_padding = 0)
        : memory(size + 64, guard), buffer(*GenTL::Producer::create_Buffer_without_chunk_data(memory.data(), size, nullptr))
    {
        buffer->width = width;
        buffer->height = height;
        buffer->pixel_format = pfnc;
        buffer->x_padding = x_padding;
        // Starts out complete, so incomplete() is true after a call only if that call marked the
        // buffer.
        buffer->completion = GenTL::Producer::buffer_completion_complete;
    }
    std::uint8_t at(std::size_t i) const { return memory[i]; }
    bool guard_intact() const
    {
        return std::all_of(memory.end() - 64, memory.end(), [](std::uint8_t b) { return b == guard; });
    }
    bool incomplete() const { return buffer->completion == GenTL::Producer::buffer_completion_incomplete; }
};

// A BGR24 source whose byte at (x, y, channel) is pixel(x, y, channel).
template <class F>
img_lib::img_data bgr_image(int width, int height, F pixel)
{
    img_lib::img_data image;
    image.reset_to(img::make_img_type(img::fourcc::BGR3, {width, height}));
    // Lines are addressed through the pitch, which need not be 3 * width. The result of pixel is
    // cut to a byte, so callers keep their formulas below 256 where they compare against the uncut
    // value.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                image.descriptor.planes[0].data[y * image.descriptor.planes[0].pitch + 3 * x + c] =
                    std::uint8_t(pixel(x, y, c));
    return image;
}

// The default frame makes small images visibly coloured: at (0, 0) v is 4 * 77 = 308, so bit 8 is
// set and blue is 308 - 256 = 52. With frame 0 an image whose x + y stays below 256 would be black
// throughout.
img_lib::img_data pattern_image(int width, int height, unsigned long long frame = 77)
{
    img_lib::img_data image;
    image.reset_to(img::make_img_type(img::fourcc::BGR3, {width, height}));
    VirtualCamera::transform::generate_opt_BGR24(image.descriptor, frame);
    return image;
}

// Joins the lines without the bytes between them, so that an image of any pitch can be compared
// with a buffer that has no padding.
bytes tight_bytes(img::img_descriptor const& image)
{
    bytes out;
    for (int y = 0; y < image.dim.height; ++y) {
        auto const* row = image.planes[0].data + y * image.planes[0].pitch;
        out.insert(out.end(), row, row + 3 * image.dim.width);
    }
    return out;
}

// Settings and runtime state live together, so the transform context survives from one transform
// call to the next. A test that needs nothing kept from earlier frames makes a new device.
struct device {
    genicam_provided_properties props;
    runtime_properties runtime;

    void transform(img::img_descriptor const& source, Buffer& buffer)
    {
        VirtualCamera::transform_BGR24_img_to_Buffer(runtime, props, source, buffer);
    }
};

// ---- effects ---------------------------------------------------------------------------------

TEST(FrameTransform, NeutralSettingsConvertTheSourceWithoutWorkingCopy)
{
    device d;
    auto const source = pattern_image(40, 6);
    test_buffer out(40, 6, pfnc_bgr8, 40 * 6 * 3);
    d.transform(source.descriptor, *out.buffer);
    EXPECT_EQ(bytes(out.memory.begin(), out.memory.begin() + 720), tight_bytes(source.descriptor));
    EXPECT_EQ(out.buffer->size_filled, 720u);
    EXPECT_FALSE(out.incomplete());
    // The context exists even though no effect ran. It must be checked with ASSERT, because the
    // next line dereferences it.
    ASSERT_TRUE(d.runtime.transform_context);
    EXPECT_FALSE(d.runtime.transform_context->intermediate.buffer) << "no working copy without an effect";
}

// The lambdas in the table capture nothing, which is what lets them convert to these plain
// function pointers.
struct geometry_case {
    char const* name;
    void (*setup)(genicam_provided_properties&);
    // Source coordinates that land at (x, y) of a 5 x 3 result; x < 0 for a zero pixel.
    std::pair<int, int> (*from)(int x, int y);
};

TEST(FrameTransform, MirroringAndSubsampling)
{
    // A factor keeps whole groups only: 5 columns by 2 give 5 / 2 = 2 columns, taken from source
    // columns 0 and 2, and column 4 is dropped. Likewise 3 lines by 2 give one line, and 3 /
    // INT_MAX gives none. The reduced image sits at the top left and the rest of the buffer is
    // zero.
    geometry_case const cases[] = {
        {"ReverseX and ReverseY: rotated by 180 degrees",
         [](auto& p) { p.ReverseX = p.ReverseY = true; }, [](int x, int y) { return std::pair{4 - x, 2 - y}; }},
        {"ReverseY alone: lines swapped, the middle line kept",
         [](auto& p) { p.ReverseY = true; }, [](int x, int y) { return std::pair{x, 2 - y}; }},
        {"ReverseX alone", [](auto& p) { p.ReverseX = true; }, [](int x, int y) { return std::pair{4 - x, y}; }},
        {"DecimationHorizontal 2 wins over BinningHorizontal 4",
         [](auto& p) { p.DecimationHorizontal = 2, p.BinningHorizontal = 4; },
         [](int x, int y) { return x < 2 ? std::pair{2 * x, y} : std::pair{-1, 0}; }},
        {"BinningVertical 2 picks every second line",
         [](auto& p) { p.BinningVertical = 2; },
         [](int x, int y) { return y < 1 ? std::pair{x, 2 * y} : std::pair{-1, 0}; }},
        {"Decimation 3 x 2", [](auto& p) { p.DecimationHorizontal = 3, p.DecimationVertical = 2; },
         [](int x, int y) { return x < 1 && y < 1 ? std::pair{0, 0} : std::pair{-1, 0}; }},
        {"factors 0 and below act as 1",
         [](auto& p) { p.DecimationHorizontal = 0, p.DecimationVertical = -3, p.BinningHorizontal = INT_MIN; },
         [](int x, int y) { return std::pair{x, y}; }},
        {"decimation INT_MAX keeps nothing", [](auto& p) { p.DecimationVertical = INT_MAX; },
         [](int, int) { return std::pair{-1, 0}; }},
    };
    // Each byte encodes its own position, so a misplaced pixel or channel shows. Channel 2 at (3,
    // 2) is 1 + 3 + 20 + 200 = 224. The leading 1 keeps image bytes apart from the zero fill, and
    // the largest value, 225, fits a byte.
    auto const source = bgr_image(5, 3, [](int x, int y, int c) { return 1 + x + 10 * y + 100 * c; });
    for (auto const& tc : cases) {
        // A new device per case, so that neither settings nor cached state carry over from the
        // case before.
        device d;
        tc.setup(d.props);
        test_buffer out(5, 3, pfnc_bgr8, 45);
        d.transform(source.descriptor, *out.buffer);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                auto const [sx, sy] = tc.from(x, y);
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(out.at(std::size_t(15 * y + 3 * x + c)), sx < 0 ? 0 : 1 + sx + 10 * sy + 100 * c)
                        << tc.name << " at " << x << "," << y;
            }
        EXPECT_FALSE(out.incomplete()) << tc.name;
    }
}

// One setting of the three byte effects: a frame filled with in has to come out as out.
struct byte_case {
    int black_level;
    double gamma, gain;
    int in, out;
};

TEST(FrameTransform, BlackLevelGammaAndGainOnWholeFrames)
{
    // Results are truncated, not rounded: a gain of 6 is a factor of 10^(6/20) = 1.995, so 50
    // becomes 99.76 and then 99. Gamma 0.5 on 64 gives 255 * sqrt(64 / 255) = 127.7, so 127. A NaN
    // gamma or gain counts as no step. A gain of 1e300 makes the factor infinite: 0 times infinity
    // is NaN and ends at 0, while 1 ends at 255.
    byte_case const cases[] = {
        {0, 1.0, 6.0, 50, 99}, {0, 1.0, -6.0, 50, 25},   {0, 0.5, 0.0, 64, 127}, {0, 0.5, 0.0, 0, 0},
        {0, 0.5, 0.0, 255, 255}, {-20, 1.0, 0.0, 10, 0}, {-20, 1.0, 0.0, 200, 180}, {INT_MAX, 1.0, 0.0, 3, 255},
        {INT_MIN, 1.0, 0.0, 250, 0}, {0, std::nan(""), 0.0, 77, 77}, {0, 1.0, std::nan(""), 77, 77},
        {0, 1.0, 1e300, 0, 0}, {0, 1.0, 1e300, 1, 255}, {0, 1.0, -1e300, 200, 0},
    };
    for (auto const& tc : cases) {
        device d;
        d.props.BlackLevel = tc.black_level;
        d.props.Gamma = tc.gamma;
        d.props.Gain = tc.gain;
        auto const source = bgr_image(4, 2, [&](int, int, int) { return tc.in; });
        test_buffer out(4, 2, pfnc_bgr8, 24);
        d.transform(source.descriptor, *out.buffer);
        // The first and the last byte of the 4 * 2 * 3 = 24 are checked, so an effect that stops
        // before the end of the frame is noticed.
        EXPECT_EQ(int(out.at(0)), tc.out) << tc.black_level << " " << tc.gamma << " " << tc.gain << " on " << tc.in;
        EXPECT_EQ(int(out.at(23)), tc.out);
    }
}

// The three steps one after another, as the settings define them.
int black_level_step(int v, int level) { return std::clamp(v + std::clamp(level, -255, 255), 0, 255); }

int clamp_truncate(double v)
{
    // NaN has to be caught before the clamp: std::clamp would pass it through, and converting NaN
    // to int is undefined.
    if (std::isnan(v))
        return 0;
    return int(std::clamp(v, 0.0, 255.0));
}

TEST(FrameTransform, ByteTableEqualsTheStepsInTurn)
{
    // The edge values have exact outcomes. Gamma 0 makes every byte 255, since pow(0, 0) is 1, and
    // -1 does too, since pow(0, -1) is infinite. An infinite gamma keeps only 255 and turns the
    // rest to 0. With 1e-9 the byte 1 comes out just under 255 and truncates to 254.
    double const gammas[] = {1.0, 0.5, 2.2, 0.0, -1.0, 1e-9, std::numeric_limits<double>::infinity(), std::nan("")};
    double const gains[] = {0.0, 6.0, -6.0, 0.1, 48.0, -200.0, 1e300, std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), std::nan("")};
    // Levels beyond 255 either way act as 255 or -255. The reference step clamps the level before
    // adding, since v + INT_MAX would overflow an int.
    int const levels[] = {0, 1, -20, 255, -255, 300, INT_MAX, INT_MIN};
    for (int level : levels)
        for (double gamma : gammas)
            for (double gain : gains) {
                auto const table = VirtualCamera::transform::make_byte_table(level, gamma, gain);
                for (int v = 0; v < 256; ++v) {
                    // Each step ends in a whole byte before the next begins, and the table has to
                    // reproduce that loss. With gamma 0.5 and gain 6, 64 becomes 127 and then 253.
                    // Carrying the fraction 127.75 into the gain would give 254 instead.
                    int x = black_level_step(v, level);
                    // Gamma 1 is skipped rather than computed, because 255 * (x / 255) may round
                    // to just below x and would then truncate to x - 1.
                    if (gamma != 1.0 && !std::isnan(gamma))
                        x = clamp_truncate(255.0 * std::pow(x / 255.0, gamma));
                    if (gain != 0.0 && !std::isnan(gain))
                        x = clamp_truncate(x * std::pow(10.0, gain / 20.0));
                    ASSERT_EQ(table[std::size_t(v)], x) << level << " " << gamma << " " << gain << " at " << v;
                }
            }
}

TEST(FrameTransform, VignetteOnlyWhileEnabledAndRebuiltForANewSourceSize)
{
    auto const flat = [](int w, int h) { return bgr_image(w, h, [](int, int, int) { return 100; }); };
    device d;
    d.props.Gain = 6.0; // an effect without the vignette
    auto const big = flat(64, 48);
    test_buffer plain(64, 48, pfnc_bgr8, 64 * 48 * 3);
    d.transform(big.descriptor, *plain.buffer);
    // The index is the pixel (32, 24), the middle of a 64 x 48 image, at three bytes per pixel.
    // The source is flat, so corner and middle can differ only through the vignette.
    EXPECT_EQ(plain.at(0), plain.at(3 * (32 + 24 * 64))) << "no vignetting while VignetteEnable is off";

    d.props.VignetteEnable = true;
    d.props.VignetteParamAmount = 1.0f;
    test_buffer vignetted(64, 48, pfnc_bgr8, 64 * 48 * 3);
    d.transform(big.descriptor, *vignetted.buffer);
    // The raw pointer is used again after later frames, so the test relies on the device keeping
    // one context object over a change of source size.
    auto* ctx = d.runtime.transform_context.get();
    ASSERT_TRUE(ctx->flat_field_valid);
    EXPECT_NE(vignetted.at(0), vignetted.at(3 * (32 + 24 * 64)));

    // A smaller source: a map of its own size, the frame as a fresh device renders it.
    auto const small = flat(32, 24);
    test_buffer again(32, 24, pfnc_bgr8, 32 * 24 * 3);
    d.transform(small.descriptor, *again.buffer);
    EXPECT_EQ(ctx->vignette_dim, (img::dim{32, 24}));
    // The reference has the same settings but no earlier frame. If the map of the 64 x 48 source
    // were still applied to the smaller one, the two frames would differ.
    device fresh;
    fresh.props = d.props;
    test_buffer expected(32, 24, pfnc_bgr8, 32 * 24 * 3);
    fresh.transform(small.descriptor, *expected.buffer);
    EXPECT_EQ(again.memory, expected.memory);

    // A NaN setting keeps its map from frame to frame.
    d.props.VignetteParamPower = std::nanf("");
    // The first frame with the NaN setting may build a new map. Only the frame after it has to
    // find the map unchanged.
    d.transform(small.descriptor, *again.buffer);
    // Holding a shared_ptr keeps the first map alive, so a rebuilt map could not reuse its address
    // and pass the pointer comparison below by accident.
    auto const map = ctx->flat_field;
    d.transform(small.descriptor, *again.buffer);
    EXPECT_EQ(ctx->flat_field, map);
}

// ---- placement and the destination -----------------------------------------------------------

TEST(FrameTransform, OffsetsPlaceTheImage)
{
    struct offset_case {
        int offset_x, offset_y;
        bool black; // nothing of the image in the buffer
    };
    // A positive offset moves the image right or down: with 3, 0 the buffer pixel (3, 0) shows
    // source (0, 0) and columns 0 to 2 are zero. With -2, -1 the buffer's first pixel shows source
    // (2, 1). An offset of 12 exceeds the width of 10, and -5 the height of 4, so nothing is left
    // to show.
    offset_case const cases[] = {{3, 0, false}, {0, 2, false}, {-2, -1, false}, {3, 2, false}, {12, 0, true},
                                 {0, -5, true}, {INT_MIN, 0, true}, {INT_MAX, INT_MIN, true}};
    auto const source = bgr_image(10, 4, [](int x, int y, int c) { return 1 + x + 10 * y + 100 * c; });
    for (auto const& tc : cases) {
        device d;
        d.props.OffsetX = tc.offset_x;
        d.props.OffsetY = tc.offset_y;
        test_buffer out(10, 4, pfnc_bgr8, 120);
        d.transform(source.descriptor, *out.buffer);
        bool any = false;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 10; ++x) {
                // Computed in long, because x - INT_MIN does not fit an int.
                long const sx = long(x) - tc.offset_x, sy = long(y) - tc.offset_y;
                bool const inside = sx >= 0 && sx < 10 && sy >= 0 && sy < 4;
                any |= inside;
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(out.at(std::size_t(30 * y + 3 * x + c)), inside ? 1 + sx + 10 * sy + 100 * c : 0)
                        << tc.offset_x << "," << tc.offset_y << " at " << x << "," << y;
            }
        // Checks the table itself: the black flag has to agree with whether a source pixel falls
        // inside the buffer.
        EXPECT_EQ(any, !tc.black);
        EXPECT_FALSE(out.incomplete()) << "a black frame from an offset beyond the image is complete";
        EXPECT_EQ(out.buffer->size_filled, 120u);
    }
}

TEST(FrameTransform, DestinationPitchHoldsThePaddingAndSizeFilled)
{
    device d;
    auto const source = pattern_image(8, 3);
    test_buffer out(8, 3, pfnc_bgr8, 200, 5); // pitch 29
    // Filled with a nonzero value first, so that zeros in the padding and behind the image prove
    // that the transform wrote them.
    std::fill(out.memory.begin(), out.memory.begin() + 200, 0x77);
    d.transform(source.descriptor, *out.buffer);
    // Three lines of 3 * 8 + 5 = 29 bytes: the padding after the last line counts as filled too.
    EXPECT_EQ(out.buffer->size_filled, 87u);
    for (int y = 0; y < 3; ++y) {
        // Source lines are taken at 24 * y, so this comparison relies on the 8 pixel wide source
        // having no gap between its lines.
        EXPECT_TRUE(std::equal(out.memory.begin() + 29 * y, out.memory.begin() + 29 * y + 24,
                               source.descriptor.planes[0].data + 24 * y));
        EXPECT_TRUE(std::all_of(out.memory.begin() + 29 * y + 24, out.memory.begin() + 29 * (y + 1),
                                [](auto b) { return b == 0; }));
    }
    // The 113 bytes between size_filled and the end of the buffer are cleared as well, so no bytes
    // of an earlier frame remain there.
    EXPECT_TRUE(std::all_of(out.memory.begin() + 87, out.memory.begin() + 200, [](auto b) { return b == 0; }));
    EXPECT_TRUE(out.guard_intact());
}

TEST(FrameTransform, BufferSmallerThanItsImageIsDeliveredIncompleteAndEmpty)
{
    // Run with and without the overlay, because drawing the text is a further write that must not
    // happen in a buffer too small for the image.
    for (bool overlay : {false, true}) {
        device d;
        d.props.GeneratorShowDeviceOverlay = overlay;
        d.props.Gain = 3.0;
        auto const source = pattern_image(64, 64);
        // One byte short: 12287 instead of the 12288 the image needs, so a check that is off by
        // one fails here.
        test_buffer out(64, 64, pfnc_bgr8, 64 * 64 * 3 - 1);
        d.transform(source.descriptor, *out.buffer);
        EXPECT_TRUE(out.incomplete());
        EXPECT_EQ(out.buffer->size_filled, 0u);
        EXPECT_TRUE(out.guard_intact());

        test_buffer copy(64, 64, pfnc_bgr8, 100);
        // The plain copy has to refuse a small buffer in the same way as the transform.
        VirtualCamera::copy_img_to_GenTLBuffer(d.props, source.descriptor, *copy.buffer);
        EXPECT_TRUE(copy.incomplete());
        EXPECT_EQ(copy.buffer->size_filled, 0u);
        EXPECT_TRUE(copy.guard_intact());
    }
}

// ---- conversion through the pipeline ---------------------------------------------------------

// Stand-in "BGR3" to "Y800" kernel: the green byte.
void fake_bgr_to_mono(img::img_descriptor dst, img::img_descriptor src)
{
    // The size comes from the destination, so the source view has to cover at least as many
    // pixels. Each side is stepped by its own pitch.
    for (int y = 0; y < dst.dim.height; ++y)
        for (int x = 0; x < dst.dim.width; ++x)
            dst.planes[0].data[y * dst.planes[0].pitch + x] = src.planes[0].data[y * src.planes[0].pitch + 3 * x + 1];
}

img_filter::dispatch::binary_table fake_table()
{
    static img_filter::dispatch::binary_function_info const entries[] = {
        {img::fourcc::Y800, img::fourcc::BGR3, 1, 1, 1, 1, &fake_bgr_to_mono}};
    return entries;
}

img_filter::dispatch::func_list fake_kernels()
{
    // Static, because the returned list only points at this array and is used after the function
    // has returned.
    static img_filter::dispatch::table_getter const getters[] = {&fake_table};
    img_filter::dispatch::func_list set;
    set.binary_info_getters = getters;
    set.binary_info_getter_count = 1;
    return set;
}

TEST(FrameTransform, OtherFormatsGoThroughThePipelineAndAPairWithoutKernelIsIncomplete)
{
    auto const source = bgr_image(6, 2, [](int x, int y, int c) { return 10 * c + x + 7 * y; });
    {
        // Declared in an inner block, so this registration ends before the polarizer part below
        // begins.
        img_pipe::modules::scoped_func_list_registration fake{&fake_kernels};
        device d;
        d.props.OffsetX = 1;
        test_buffer out(6, 2, pfnc_mono8, 12);
        d.transform(source.descriptor, *out.buffer);
        EXPECT_FALSE(out.incomplete());
        EXPECT_EQ(out.buffer->size_filled, 12u);
        // Green is 10 + x + 7 * y, so the source lines are 10 to 15 and 17 to 22. The offset of 1
        // puts a zero in front of each line and pushes its last pixel, 15 or 22, out of the
        // buffer.
        EXPECT_EQ(bytes(out.memory.begin(), out.memory.begin() + 12), (bytes{0, 10, 11, 12, 13, 14, 0, 17, 18, 19, 20, 21}));
    }
    // The pipeline has no path from 8-bit BGR into the polarizer pattern.
    device d;
    test_buffer out(6, 2, pfnc_polarized_mono8, 12);
    std::fill(out.memory.begin(), out.memory.begin() + 12, 0x33);
    d.transform(source.descriptor, *out.buffer);
    EXPECT_TRUE(out.incomplete());
    // Unlike a buffer that is too small, which reports 0, this one has room for the image: it
    // reports its full 12 bytes, cleared and marked incomplete.
    EXPECT_EQ(out.buffer->size_filled, 12u);
    EXPECT_TRUE(std::all_of(out.memory.begin(), out.memory.begin() + 12, [](auto b) { return b == 0; }));
}

TEST(FrameTransform, CopyIntoTheBufferOnlyForTheSameFormat)
{
    genicam_provided_properties props;
    props.OffsetY = 1;
    // A gain of 20 would multiply the bytes by ten, so the comparison with the untouched source
    // below would fail if it were applied.
    props.Gain = 20.0; // no effect on this path
    auto const source = pattern_image(7, 3);
    test_buffer out(7, 3, pfnc_bgr8, 63);
    VirtualCamera::copy_img_to_GenTLBuffer(props, source.descriptor, *out.buffer);
    EXPECT_FALSE(out.incomplete());
    EXPECT_TRUE(std::all_of(out.memory.begin(), out.memory.begin() + 21, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::equal(out.memory.begin() + 21, out.memory.begin() + 63, source.descriptor.planes[0].data));

    test_buffer other(7, 3, pfnc_mono8, 21);
    VirtualCamera::copy_img_to_GenTLBuffer(props, source.descriptor, *other.buffer);
    EXPECT_TRUE(other.incomplete());
    EXPECT_EQ(other.buffer->size_filled, 21u);
    EXPECT_TRUE(std::all_of(other.memory.begin(), other.memory.begin() + 21, [](auto b) { return b == 0; }));
}

TEST(FrameTransform, DecodedImagesAsViews)
{
    // The matrix takes rows before columns, while dim takes width before height, so 3 rows by 5
    // columns have to become {5, 3}.
    cv::Mat const decoded(3, 5, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_EQ(VirtualCamera::get_dim(decoded), (img::dim{5, 3}));
    auto const view = VirtualCamera::to_img_descr(decoded, img::fourcc::BGR3);
    // The view shares the matrix's pixels instead of copying them, so the matrix has to outlive
    // it.
    EXPECT_EQ(view.planes[0].data, decoded.data);
    EXPECT_EQ(view.planes[0].pitch, 15);
    EXPECT_EQ(view.buffer_length, 45);
    // A single column of a wider matrix has 3 bytes of pixels in every 15, so its lines are not
    // contiguous. Such a matrix yields a view without data.
    EXPECT_EQ(VirtualCamera::to_img_descr(decoded.col(1), img::fourcc::BGR3).planes[0].data, nullptr);
}

// ---- overlay ---------------------------------------------------------------------------------

TEST(FrameTransform, OverlayLinesFollowTheWidth)
{
    struct overlay_case {
        std::uint32_t width;
        int first, second, box_height; // top lines of the two texts, lines per text box
    };
    for (auto const& tc : {overlay_case{2048, 100, 130, 26}, overlay_case{1023, 40, 50, 10}}) {
        device d;
        d.props.GeneratorShowDeviceOverlay = true;
        auto const source = bgr_image(int(tc.width), 200, [](int, int, int) { return 0; });
        std::size_t const pitch = 3 * tc.width;
        test_buffer out(tc.width, 200, pfnc_bgr8, pitch * 200);
        d.transform(source.descriptor, *out.buffer);
        auto const white = [&](int x, int y) {
            std::size_t const i = std::size_t(y) * pitch + 3 * std::size_t(x);
            return out.at(i) == 255 && out.at(i + 1) == 255 && out.at(i + 2) == 255;
        };
        EXPECT_FALSE(white(10, tc.first - 1));
        EXPECT_TRUE(white(10, tc.first)) << tc.width;
        EXPECT_TRUE(white(10, tc.second)) << tc.width;
        EXPECT_TRUE(white(10, tc.second + tc.box_height - 1));
        EXPECT_FALSE(white(10, tc.second + tc.box_height));
        EXPECT_FALSE(white(9, tc.first));
        EXPECT_TRUE(out.guard_intact());
    }
}

TEST(FrameTransform, OverlayIsSkippedForFormatsWithoutTextAndNeverPassesTheBuffer)
{
    img_pipe::modules::scoped_func_list_registration fake{&fake_kernels};
    device d;
    d.props.GeneratorShowDeviceOverlay = true;
    auto const source = pattern_image(30, 20);
    // Exactly 30 * 20 bytes at one byte per pixel, so text placed as if the pixels had three bytes
    // would run into the guard bytes.
    test_buffer mono(30, 20, pfnc_mono8, 600); // smaller than the text boxes
    d.transform(source.descriptor, *mono.buffer);
    EXPECT_TRUE(mono.guard_intact());
    EXPECT_FALSE(mono.incomplete());
}

} // namespace
