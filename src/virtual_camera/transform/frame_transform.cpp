/*
 * Turns a source image into the bytes of a consumer buffer. A frame takes one snapshot of the
 * device settings, optionally passes through an intermediate image where the effects are applied,
 * and is then placed into the buffer by copy or conversion, with everything around it zeroed. The
 * gain map, byte table, intermediate image and overlay text live in a context kept between frames
 * and are rebuilt only when their inputs change, so the converting path holds the device's mutex
 * throughout. The copying path uses no context. A buffer that cannot be described or is too small
 * is checked for before any pixel is written to it.
 */
#include "virtual_camera/transform/frame_transform.h"

#include "vornix_img_lib/image_copy.h"
#include "vornix_img_lib/image_to_string.h"
#include "vornix_img_lib/img_data.h"
#include "vornix_img_lib/overlay.h"
#include "vornix_img_lib/pfnc_mapping.h"
#include "vornix_img_pipe/transform_pipe.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

namespace VirtualCamera {

namespace transform {

context::context() : conversion(img_pipe::transform_state_create_params{1, true, nullptr, true, false}) {}

} // namespace transform

namespace {

using GenTL::Producer::Buffer;

// The device settings of one frame, each field read whole once.
struct frame_settings {
    bool transform_enable, show_overlay, reverse_x, reverse_y, vignette_enable;
    int binning_h, binning_v, decimation_h, decimation_v;
    int black_level, offset_x, offset_y;
    double gamma, gain;
    std::array<float, 4> vignette; // amount, power, inner offset, outer offset

    // A setting that changes the image; the vignette alone counts only through VignetteEnable.
    bool any_effect() const noexcept
    {
        // A NaN gamma or gain counts as an effect here, although the byte table later leaves it
        // out: that costs a copy of the image but changes no pixel.
        return decimation_h > 1 || decimation_v > 1 || binning_h > 1 || binning_v > 1 || reverse_x || reverse_y ||
               black_level != 0 || gamma != 1.0 || gain != 0.0;
    }
};

// The fields are loaded one by one, so a change made meanwhile can mix old and new settings, but
// all steps of a frame then see the same values. The list is positional: two neighbours of one
// type, swapped, would still compile, so its order must follow the struct's.
frame_settings snapshot(genicam_provided_properties const& p) noexcept
{
    return {load_relaxed(p.GeneratorTransformEnable),
            load_relaxed(p.GeneratorShowDeviceOverlay),
            load_relaxed(p.ReverseX),
            load_relaxed(p.ReverseY),
            load_relaxed(p.VignetteEnable),
            load_relaxed(p.BinningHorizontal),
            load_relaxed(p.BinningVertical),
            load_relaxed(p.DecimationHorizontal),
            load_relaxed(p.DecimationVertical),
            load_relaxed(p.BlackLevel),
            load_relaxed(p.OffsetX),
            load_relaxed(p.OffsetY),
            load_relaxed(p.Gamma),
            load_relaxed(p.Gain),
            {load_relaxed(p.VignetteParamAmount), load_relaxed(p.VignetteParamPower),
             load_relaxed(p.VignetteParamInnerOffset), load_relaxed(p.VignetteParamOuterOffset)}};
}

// Looks at plane 0 only. A negative pitch passes; a zero pitch does not, which also protects the
// division by the pitch in zero_around.
bool is_usable(img::img_descriptor const& image) noexcept
{
    return image.fourcc != img::fourcc::none && image.dim.width > 0 && image.dim.height > 0 &&
           image.planes[0].data != nullptr && image.planes[0].pitch != 0;
}

std::uint8_t* pixel_row(img::img_descriptor const& image, int y) noexcept
{
    // Widened before the multiplication, so that the offset of a line far down a large image does
    // not overflow int.
    return image.planes[0].data + std::ptrdiff_t(y) * image.planes[0].pitch;
}

// ---- effects ---------------------------------------------------------------------------------

constexpr int bgr_bytes = 3;

// Every n-th pixel of every n-th line into the top left; the rest of the image zero.
void subsample(img::img_descriptor const& source, img::img_descriptor const& destination, int dx, int dy) noexcept
{
    int const width = source.dim.width, height = source.dim.height;
    // Rounding down keeps each picked pixel inside the source: a width of 10 with dx 3 gives 3
    // columns, taken from 0, 3 and 6, and the memset after them clears the other 7 pixels (21
    // bytes). A factor larger than the extent gives 0 and an all-black image.
    int const out_width = width / dx, out_height = height / dy;
    std::size_t const line_bytes = std::size_t(width) * bgr_bytes;
    for (int y = 0; y < out_height; ++y) {
        // Source and destination must not share memory: memcpy does not allow overlap, and lines
        // written early would be read again later.
        std::uint8_t const* from = pixel_row(source, y * dy);
        std::uint8_t* to = pixel_row(destination, y);
        for (int x = 0; x < out_width; ++x)
            std::memcpy(to + std::ptrdiff_t(x) * bgr_bytes, from + std::ptrdiff_t(x) * dx * bgr_bytes, bgr_bytes);
        std::memset(to + std::ptrdiff_t(out_width) * bgr_bytes, 0, line_bytes - std::size_t(out_width) * bgr_bytes);
    }
    for (int y = out_height; y < height; ++y)
        std::memset(pixel_row(destination, y), 0, line_bytes);
}

void copy_with_subsampling(frame_settings const& s, img::img_descriptor const& source,
                           img::img_descriptor const& destination) noexcept
{
    // Factors below 1 (a raw register or configuration value) act as 1.
    int const dh = std::max(s.decimation_h, 1), dv = std::max(s.decimation_v, 1);
    int const bh = std::max(s.binning_h, 1), bv = std::max(s.binning_v, 1);
    // Decimation on one axis switches binning off on both: decimation 2 x 1 with binning 1 x 4
    // picks every second column and keeps every line.
    if (dh > 1 || dv > 1)
        subsample(source, destination, dh, dv);
    else if (bh > 1 || bv > 1)
        subsample(source, destination, bh, bv);
    else
        img_lib::memcpy_image(destination, source);
}

void reverse_pixels(std::uint8_t* row, int width) noexcept
{
    // The pointers close in from both ends: a width of 4 swaps pixels 0-3 and 1-2, and with an odd
    // width the middle pixel stays. Whole pixels move, so the channel order inside each one is
    // kept.
    for (std::uint8_t *l = row, *r = row + std::ptrdiff_t(width - 1) * bgr_bytes; l < r; l += bgr_bytes, r -= bgr_bytes) {
        std::swap(l[0], r[0]);
        std::swap(l[1], r[1]);
        std::swap(l[2], r[2]);
    }
}

void mirror(img::img_descriptor const& image, bool reverse_x, bool reverse_y) noexcept
{
    int const width = image.dim.width, height = image.dim.height;
    std::size_t const line_bytes = std::size_t(width) * bgr_bytes;
    // Without a vertical flip each line can be reversed on its own, and no lines need pairing.
    if (!reverse_y) {
        if (reverse_x)
            for (int y = 0; y < height; ++y)
                reverse_pixels(pixel_row(image, y), width);
        return;
    }
    for (int top = 0, bottom = height - 1; top <= bottom; ++top, --bottom) {
        std::uint8_t* a = pixel_row(image, top);
        std::uint8_t* b = pixel_row(image, bottom);
        if (top != bottom)
            std::swap_ranges(a, a + line_bytes, b);
        if (reverse_x) {
            reverse_pixels(a, width);
            if (top != bottom)
                reverse_pixels(b, width);
        }
    }
}

// NaN gives 0; everything else limited to 0..255 and truncated.
std::uint8_t to_byte(double value) noexcept
{
    // Comparisons with NaN are false, so the negated test catches it here. Converting NaN or a
    // value out of range to an integer would be undefined behaviour.
    if (!(value > 0.0))
        return 0;
    return value >= 255.0 ? 255 : std::uint8_t(value);
}

// byte_table_active and make_byte_table share these two tests, so the decision to run the table
// and its content agree on what counts as neutral.
bool gamma_active(double gamma) noexcept { return gamma != 1.0 && !std::isnan(gamma); }
bool gain_active(double gain) noexcept { return gain != 0.0 && !std::isnan(gain); }

// BlackLevel beyond +-255 gives the same bytes as +-255, and v + level cannot overflow then.
int clamped_black_level(int level) noexcept { return std::clamp(level, -255, 255); }

bool byte_table_active(frame_settings const& s) noexcept
{
    return s.black_level != 0 || gamma_active(s.gamma) || gain_active(s.gain);
}

void apply_byte_table(transform::context& ctx, frame_settings const& s, img::img_descriptor const& image) noexcept
{
    // The key holds the limited level, so 300 and 400 share one table. Gamma and gain are compared
    // as bits because NaN never equals itself and would force a new table for each frame; 0.0 and
    // -0.0 differ as bits, which costs one needless rebuild at most per change.
    transform::byte_table_key const key{clamped_black_level(s.black_level), std::bit_cast<std::uint64_t>(s.gamma),
                                        std::bit_cast<std::uint64_t>(s.gain)};
    if (!ctx.byte_table_valid || ctx.byte_table_values != key) {
        ctx.byte_table = transform::make_byte_table(s.black_level, s.gamma, s.gain);
        ctx.byte_table_values = key;
        ctx.byte_table_valid = true;
    }
    std::size_t const line_bytes = std::size_t(image.dim.width) * bgr_bytes;
    std::uint8_t const* const table = ctx.byte_table.data();
    for (int y = 0; y < image.dim.height; ++y) {
        std::uint8_t* const row = pixel_row(image, y);
        // One table serves all three channels, so the line is walked as plain bytes. Padding
        // behind the pixels is left alone.
        for (std::size_t i = 0; i < line_bytes; ++i)
            row[i] = table[row[i]];
    }
}

// The order decides the result: the table limits and truncates values, so running it before the
// gain map would give other bytes. The gain map is used as the context holds it and is not brought
// up to date here; a caller that wants the current vignette settings must call update_flat_field
// first.
void run_effects(transform::context& ctx, frame_settings const& s, img::img_descriptor& image) noexcept
{
    if (s.reverse_x || s.reverse_y)
        mirror(image, s.reverse_x, s.reverse_y);
    if (s.vignette_enable && ctx.flat_field_valid && ctx.flat_field)
        img_filter::filter::ffc::apply_ref(*ctx.flat_field, image);
    if (byte_table_active(s))
        apply_byte_table(ctx, s, image);
}

// A new gain map when the vignette settings (bit for bit) or the source size changed.
void update_flat_field(transform::context& ctx, frame_settings const& s, img::dim size)
{
    // Bits are compared, not floats, so that a NaN parameter does not cause a new map for each
    // frame.
    auto const bits = std::bit_cast<std::array<std::uint32_t, 4>>(s.vignette);
    if (ctx.flat_field_valid && ctx.vignette_bits == bits && ctx.vignette_dim == size)
        return;
    ctx.flat_field = img_filter::filter::ffc::generate_context(
        img::vignette_params{s.vignette[0], s.vignette[1], s.vignette[2], s.vignette[3]}, size);
    // The inputs are recorded only after the map exists, so an exception leaves the old map with
    // its own key. A null map leaves the valid flag false, and the next frame tries again.
    ctx.vignette_bits = bits;
    ctx.vignette_dim = size;
    ctx.flat_field_valid = ctx.flat_field != nullptr;
}

// The image to convert: the source itself, or the intermediate image with the effects applied.
img::img_descriptor apply_effects(transform::context& ctx, frame_settings const& s, img::img_descriptor const& source)
{
    // The returned view points either at the caller's pixels or into the context's intermediate
    // image. The second is overwritten by the next frame, so it must be used up before the lock is
    // released.
    if (!s.transform_enable || source.fourcc != img::fourcc::BGR3 || !is_usable(source))
        return source;
    // With the vignette enabled any_effect is not asked, since the gain map alone is reason enough
    // to go on.
    if (s.vignette_enable)
        update_flat_field(ctx, s, source.dim);
    else if (!s.any_effect())
        return source;
    auto const type = img::make_img_type(img::fourcc::BGR3, source.dim);
    if (type.buffer_length == 0)
        return source;
    auto& work = ctx.intermediate;
    // The memory is kept while code and size stay the same. It needs no clearing between frames,
    // because copy_with_subsampling writes each pixel, picked or zero.
    if (!work.buffer || work.descriptor.fourcc != type.fourcc || work.descriptor.dim != type.dim)
        work.reset_to(type);
    // The later effects work in place, so they run on this copy and the source's pixels stay
    // unchanged.
    copy_with_subsampling(s, source, work.descriptor);
    run_effects(ctx, s, work.descriptor);
    return work.descriptor;
}

// ---- placement -------------------------------------------------------------------------------

// Offsets beyond the larger image extent place nothing, as any such offset does; clamping them
// keeps the placement arithmetic (which negates them) in range.
img::point clamped_offset(frame_settings const& s, img::img_descriptor const& a, img::img_descriptor const& b) noexcept
{
    // The final 0 keeps the limit from going negative, as std::clamp needs its lower bound not
    // above its upper one. With two 640 x 480 images an offset of 10000 becomes 640, which still
    // leaves no overlap.
    int const limit = std::max({a.dim.width, a.dim.height, b.dim.width, b.dim.height, 0});
    return {std::clamp(s.offset_x, -limit, limit), std::clamp(s.offset_y, -limit, limit)};
}

void zero_memory(Buffer& buffer) noexcept
{
    if (buffer.base() != nullptr)
        std::memset(buffer.base(), 0, buffer.size());
}

// Zeroes every byte of the buffer outside the lines of `region` (a view into `whole`).
void zero_around(Buffer& buffer, img::img_descriptor const& whole, img::img_descriptor const& region) noexcept
{
    auto* const base = static_cast<std::uint8_t*>(buffer.base());
    std::size_t const pitch = std::size_t(whole.planes[0].pitch);
    std::size_t const start = std::size_t(region.planes[0].data - base);
    std::size_t const first_line = start / pitch, column_bytes = start % pitch;
    std::size_t const line_bytes = std::size_t(img::calc_line_bytes(img::get_fourcc_type_info(region.fourcc), 0,
                                                                    region.dim.width));
    std::size_t const end_line = first_line + std::size_t(region.dim.height);
    std::memset(base, 0, first_line * pitch);
    for (std::size_t y = first_line; y < end_line; ++y) {
        std::uint8_t* row = base + y * pitch;
        std::memset(row, 0, column_bytes);
        std::memset(row + column_bytes + line_bytes, 0, pitch - column_bytes - line_bytes);
    }
    // Runs to the end of the buffer, not of the image, so spare memory is cleared too. The length
    // cannot wrap below zero as long as fits has accepted the buffer.
    std::memset(base + end_line * pitch, 0, buffer.size() - end_line * pitch);
}

// The buffer can take its image: it is described and fits the memory.
bool fits(img::img_descriptor const& destination, Buffer const& buffer) noexcept
{
    return destination.planes[0].data != nullptr &&
           std::uint64_t(destination.planes[0].pitch) * std::uint64_t(destination.dim.height) <= buffer.size();
}

enum class written : bool { no, yes };

// Places `image` into the buffer's destination: the overlap copied when both have one code and
// the code has one plane (only the rest of the memory zeroed), else converted after zeroing all.
// An empty overlap leaves a black image, which counts as written.
template <class Convert>
written place(Buffer& buffer, img::img_descriptor const& destination, img::img_descriptor image, img::point offset,
              bool copy, Convert convert)
{
    // The adjustment works on copies, `image` by value and `target` here, so `destination` still
    // describes the whole buffer for zero_around. Both must be tested after it, when an empty
    // overlap shows.
    img::img_descriptor target = destination;
    img_lib::adjust_img_offset_to_union_image(image, target, offset);
    if (!is_usable(image) || !is_usable(target)) {
        zero_memory(buffer);
        return written::yes;
    }
    // Formats with several planes are kept out because zero_around knows only plane 0 and would
    // clear the rest of the buffer, other planes included, after the copy.
    if (copy && image.fourcc == target.fourcc && img::get_fourcc_type_info(image.fourcc).plane_count < 2) {
        img_lib::memcpy_image(target, image);
        zero_around(buffer, destination, target);
        return written::yes;
    }
    // Zeroing has to come first: the conversion fills only the overlap, and clearing afterwards
    // would wipe its result.
    zero_memory(buffer);
    return convert(target, image) ? written::yes : written::no;
}

// The size filled covers all lines of the image, black parts included, and is set even when the
// conversion failed. On success the completion value is left as it was.
void finish(Buffer& buffer, img::img_descriptor const& destination, written result) noexcept
{
    buffer.size_filled = std::uint64_t(destination.planes[0].pitch) * std::uint64_t(destination.dim.height);
    if (result == written::no)
        buffer.completion = GenTL::Producer::buffer_completion_incomplete;
}

void deliver_unwritten(Buffer& buffer) noexcept
{
    zero_memory(buffer);
    buffer.size_filled = 0;
    buffer.completion = GenTL::Producer::buffer_completion_incomplete;
}

// ---- overlay ---------------------------------------------------------------------------------

constexpr std::size_t overlay_text_limit = 128;

void draw_overlay(transform::context& ctx, Buffer const& buffer, img::img_descriptor const& destination)
{
    // Position and size follow the width in whole steps of 1024: 640 gives 0, placing the two
    // texts at y 40 and 50, while 1920 gives 1 and places them at 70 and 90.
    int const s = destination.dim.width / 1024;
    img_lib::overlay::overlay_parameters const colours{0xFF0000FF, 0xFFFFFFFF};

    std::array<char, overlay_text_limit> line;
    auto const status = fmt::format_to_n(line.data(), line.size(), "frm: [{:5}] cam-time={:12} complete?={}",
                                         buffer.frame_id, buffer.timestamp,
                                         buffer.completion != GenTL::Producer::buffer_completion_incomplete);
    // format_to_n writes no terminator and returns the length the full text would have had, so the
    // view's length is limited to the array.
    img_lib::overlay::render_text(destination, {10, 30 * s + 40}, s + 1,
                                  {line.data(), std::min(status.size, line.size())}, colours);

    auto const type = img::make_img_type(destination.fourcc, destination.dim);
    // The type text is built again only when the destination's type changes; the empty test covers
    // the first frame.
    if (ctx.overlay_type_text.empty() || ctx.overlay_type != type) {
        ctx.overlay_type_text = "tx: " + img_lib::to_string(type);
        ctx.overlay_type = type;
    }
    std::string_view const tx = ctx.overlay_type_text;
    img_lib::overlay::render_text(destination, {10, 40 * s + 50}, s + 1, tx.substr(0, overlay_text_limit), colours);
}

} // namespace

namespace transform {

// Each step works on the truncated result of the one before. For entry 118 with level 10, gamma 2
// and gain 20: 128, then 255 * (128 / 255)^2 = 64.25, so 64, then times 10 = 640, limited to 255.
std::array<std::uint8_t, 256> make_byte_table(int black_level, double gamma, double gain) noexcept
{
    int const level = clamped_black_level(black_level);
    double const factor = gain_active(gain) ? std::pow(10.0, gain / 20.0) : 1.0;
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        int v = std::clamp(i + level, 0, 255);
        if (gamma_active(gamma))
            v = to_byte(255.0 * std::pow(v / 255.0, gamma));
        if (gain_active(gain))
            v = to_byte(v * factor);
        table[std::size_t(i)] = std::uint8_t(v);
    }
    return table;
}

} // namespace transform

// Caps sizes above INT_MAX, whereas to_img_descr refuses to describe them.
img::dim get_dim(Buffer const& buffer) noexcept
{
    return {int(std::min<std::uint32_t>(buffer.width, INT_MAX)), int(std::min<std::uint32_t>(buffer.height, INT_MAX))};
}

img::img_descriptor to_img_descr(Buffer const& buffer) noexcept
{
    img::img_descriptor image;
    image.fourcc = img_lib::pfnc::pfnc_to_fourcc(buffer.pixel_format);
    // This and the later early returns leave plane 0 unset, which fits reads as a buffer that
    // cannot take an image.
    if (buffer.width > INT_MAX || buffer.height > INT_MAX)
        return image;
    image.dim = {int(buffer.width), int(buffer.height)};
    auto const info = img::get_fourcc_type_info(image.fourcc);
    if (info.bits_per_pixel < 0)
        return image;
    // Computed in 64 bits and checked before narrowing to int. A BGR24 width of 640 gives 15360
    // bits, so 1920 bytes plus the padding; with no padding, 480 lines make 921600 bytes. With
    // several planes the pitch is that of plane 0.
    std::int64_t line_bits = 0;
    if (info.plane_count < 2)
        line_bits = std::int64_t(info.bits_per_pixel) * image.dim.width;
    else if (info.planes[0].x_divisor != 0)
        line_bits = std::int64_t(info.planes[0].bits_per_pixel) * image.dim.width / info.planes[0].x_divisor;
    std::int64_t const pitch = std::int64_t(buffer.x_padding) + line_bits / 8;
    std::int64_t const length = pitch * image.dim.height;
    if (pitch <= 0 || pitch > INT_MAX || length > INT_MAX)
        return image;
    image.buffer_length = int(length);
    image.planes[0] = {static_cast<std::uint8_t*>(buffer.base()), int(pitch)};
    return image;
}

// The steady clock does not go backwards, but its start is arbitrary: values are good for
// differences, not for a time of day.
std::uint64_t timestamp() noexcept
{
    return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

void transform_BGR24_img_to_Buffer(runtime_properties& runtime, genicam_provided_properties const& properties,
                                   img::img_descriptor const& source, Buffer& buffer)
{
    frame_settings const s = snapshot(properties);
    // Covers all use of the context up to the overlay, since `work` may point into its
    // intermediate image and the conversion uses its state. The settings were read before, so a
    // frame that waited here still uses those from its call.
    std::lock_guard const lock(runtime.transform_mutex);
    try {
        if (!runtime.transform_context)
            runtime.transform_context = std::make_shared<transform::context>();
        transform::context& ctx = *runtime.transform_context;

        img::img_descriptor const work = apply_effects(ctx, s, source);
        img::img_descriptor const destination = to_img_descr(buffer);
        // Must precede place, whose writes rely on the image fitting the memory.
        if (!fits(destination, buffer))
            return deliver_unwritten(buffer);
        bool const plain_copy = work.fourcc == img::fourcc::BGR3 && destination.fourcc == img::fourcc::BGR3;
        written const result = place(buffer, destination, work, clamped_offset(s, work, destination), plain_copy,
                                     [&](img::img_descriptor const& to, img::img_descriptor const& from) {
                                         return img_pipe::transform_pipe(ctx.conversion.state(), to, from,
                                                                         img::transform_state_params{});
                                     });
        // Comes before the overlay, which prints the completion value that this call may change.
        finish(buffer, destination, result);
        if (s.show_overlay)
            draw_overlay(ctx, buffer, destination);
    } catch (std::exception const&) { // out of memory for the working images
        // The exception may come after pixels were written, even from the overlay once the image
        // was finished, so the whole buffer is blanked and reported as empty.
        deliver_unwritten(buffer);
    }
}

void copy_img_to_GenTLBuffer(genicam_provided_properties const& properties, img::img_descriptor const& source,
                             Buffer& buffer) noexcept
{
    frame_settings const s = snapshot(properties);
    img::img_descriptor const destination = to_img_descr(buffer);
    if (!fits(destination, buffer))
        return deliver_unwritten(buffer);
    // The callback is reached only when place cannot copy directly: equal codes with several
    // planes are copied there after the buffer was zeroed, and different codes return false, which
    // marks the buffer incomplete.
    written const result = place(buffer, destination, source, clamped_offset(s, source, destination), true,
                                 [](img::img_descriptor const& to, img::img_descriptor const& from) {
                                     if (to.fourcc != from.fourcc)
                                         return false;
                                     img_lib::memcpy_image(to, from);
                                     return true;
                                 });
    finish(buffer, destination, result);
}

// GeneratorTransformEnable is not looked at here or in apply_driver_transform; calling them is the
// decision to apply the settings.
void apply_driver_transform_copy(genicam_provided_properties const& properties, img::img_descriptor const& source,
                                 img::img_descriptor const& destination) noexcept
{
    copy_with_subsampling(snapshot(properties), source, destination);
}

// Takes no lock and does not check the image: the caller must pass usable BGR24 pixels and keep
// other threads off the context, whose byte table may be rebuilt here.
void apply_driver_transform(transform::context& context, genicam_provided_properties const& properties,
                            img::img_descriptor& image) noexcept
{
    run_effects(context, snapshot(properties), image);
}

} // namespace VirtualCamera
