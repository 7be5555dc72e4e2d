#include "vornix_img_filter/filter/ffc/ffc.h"

#include "vornix_img_lib/kernel_attributes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace img_filter::filter::ffc {

namespace {

constexpr float min_reference = 0.01f;

// A float image read at its own size and pitch; rows outside it and columns beyond its width (or
// beyond what its pitch holds as floats) read as 0.
struct float_view {
    std::uint8_t const* data = nullptr;
    std::ptrdiff_t pitch = 0;
    int width = 0;
    int height = 0;

    static float_view of(img::img_descriptor const& d) noexcept
    {
        float_view v;
        if (d.planes[0].data == nullptr || d.dim.width <= 0 || d.dim.height <= 0)
            return v;
        v.data = d.planes[0].data;
        v.pitch = d.planes[0].pitch;
        int const pitch_floats = int(std::abs(std::ptrdiff_t(d.planes[0].pitch)) / 4);
        v.width = d.dim.width < pitch_floats || d.planes[0].pitch == 0 ? d.dim.width : pitch_floats;
        v.height = d.dim.height;
        return v;
    }
    bool empty() const noexcept { return data == nullptr || width <= 0 || height <= 0; }
    std::uint8_t const* row(int y) const noexcept { return data + std::ptrdiff_t(y) * pitch; }
    float at(int x, int y) const noexcept
    {
        if (x >= width || y >= height)
            return 0.f;
        float v;
        std::memcpy(&v, row(y) + std::ptrdiff_t(x) * 4, 4);
        return v;
    }
};

// An offset counts as present only when fully described.
bool offset_present(img_lib::img_data const& offset) noexcept
{
    auto const& d = offset.descriptor;
    return d.fourcc != img::fourcc::none && d.dim.width != 0 && d.dim.height != 0 && d.planes[0].pitch != 0 &&
           d.planes[0].data != nullptr;
}

// A reference value as the divisor: at or below 0.01, and NaN, count as 0.01.
float limited_reference(float v) noexcept { return v > min_reference ? v : min_reference; }

// NaN reference pixels count as 0.01 in the sum as well.
float summed_reference(float v) noexcept { return std::isnan(v) ? min_reference : v; }

std::shared_ptr<ffc_context> make_context(img::dim size)
{
    auto ctx = std::make_shared<ffc_context>();
    if (size.width > 0 && size.height > 0)
        ctx->gain.reset_to(img::make_img_type(img::fourcc::RAWf, size));
    return ctx;
}

// gain(x, y) = mean / limited(ref(x, y) - dark(x, y)); the dark image may be empty.
void fill_gains_from_reference(ffc_context& ctx, img::img_descriptor const& ref, float_view dark)
{
    auto const gain = float_view::of(ctx.gain.descriptor);
    auto const reference = float_view::of(ref);
    if (gain.empty() || reference.empty())
        return; // a size the image model cannot describe: the context corrects nothing
    int const w = ref.dim.width, h = ref.dim.height;
    float sum = 0.f;
    for (int y = 0; y < h; ++y) {
        float row_sum = 0.f;
        for (int x = 0; x < w; ++x)
            row_sum += summed_reference(reference.at(x, y)) - dark.at(x, y);
        sum += row_sum;
    }
    float const pixels = float(w) * float(h);
    for (int y = 0; y < h; ++y) {
        auto* out = ctx.gain.descriptor.planes[0].data + std::ptrdiff_t(y) * ctx.gain.descriptor.planes[0].pitch;
        for (int x = 0; x < w; ++x) {
            float const g = sum / (pixels * limited_reference(reference.at(x, y) - dark.at(x, y)));
            std::memcpy(out + std::ptrdiff_t(x) * 4, &g, 4);
        }
    }
}

// Clamps to lo..hi with NaN giving lo.
float clamp_or_low(float v, float lo, float hi) noexcept
{
    float const above = v > lo ? v : lo;
    return above < hi ? above : hi;
}

// Every byte v becomes clamp(nearest((v - f) x g), 0, 255), halves away from zero; a NaN product
// gives 0. The comparisons are written so that a NaN falls to 0 and the conversion only ever sees
// 0..255.
template <bool WithOffset>
QV9_KERNEL_CLONES void correct_bytes(std::uint8_t* __restrict bytes, float const* __restrict gains,
                                     float const* __restrict offsets, int count) noexcept
{
    for (int i = 0; i < count; ++i) {
        float p = WithOffset ? (float(bytes[i]) - offsets[i]) * gains[i] : float(bytes[i]) * gains[i];
        p = p > 0.f ? p : 0.f;
        p = p < 255.f ? p : 255.f;
        int const whole = int(p);
        bytes[i] = std::uint8_t(whole + (p - float(whole) >= 0.5f ? 1 : 0));
    }
}

// One row in chunks: the gains (and offsets) of each pixel are spread over its bytes, the bytes
// that are not corrected (alpha) get gain 1 and offset 0, which keeps them bit for bit.
template <int Channels, int Corrected, bool WithOffset>
void correct_row(std::uint8_t* pixels, std::uint8_t const* gain_row, std::uint8_t const* offset_row, int width) noexcept
{
    constexpr int chunk = 256;
    float gains[chunk * Channels];
    float offsets[WithOffset ? chunk * Channels : 1];
    for (int x0 = 0; x0 < width; x0 += chunk) {
        int const n = std::min(chunk, width - x0);
        for (int x = 0; x < n; ++x) {
            float g, f = 0.f;
            std::memcpy(&g, gain_row + std::ptrdiff_t(x0 + x) * 4, 4);
            if constexpr (WithOffset)
                std::memcpy(&f, offset_row + std::ptrdiff_t(x0 + x) * 4, 4);
            for (int c = 0; c < Channels; ++c) {
                gains[x * Channels + c] = c < Corrected ? g : 1.f;
                if constexpr (WithOffset)
                    offsets[x * Channels + c] = c < Corrected ? f : 0.f;
            }
        }
        correct_bytes<WithOffset>(pixels + std::ptrdiff_t(x0) * Channels, gains, offsets, n * Channels);
    }
}

template <int Channels, int Corrected>
void correct_image(ffc_context const& ctx, img::img_descriptor const& image) noexcept
{
    auto const gain = float_view::of(ctx.gain.descriptor);
    if (gain.empty() || image.planes[0].data == nullptr)
        return;
    int const w = image.dim.width < gain.width ? image.dim.width : gain.width;
    int const h = image.dim.height < gain.height ? image.dim.height : gain.height;
    float_view offset;
    if (offset_present(ctx.offset))
        offset = float_view::of(ctx.offset.descriptor);
    for (int y = 0; y < h; ++y) {
        auto* pixels = image.planes[0].data + std::ptrdiff_t(y) * image.planes[0].pitch;
        int const with_offset = !offset.empty() && y < offset.height ? std::min(w, offset.width) : 0;
        if (with_offset > 0)
            correct_row<Channels, Corrected, true>(pixels, gain.row(y), offset.row(y), with_offset);
        correct_row<Channels, Corrected, false>(pixels + std::ptrdiff_t(with_offset) * Channels,
                                                gain.row(y) + std::ptrdiff_t(with_offset) * 4, nullptr,
                                                w - with_offset);
    }
}

} // namespace

std::shared_ptr<ffc_context> generate_context(img::img_descriptor const& ref)
{
    auto ctx = make_context(ref.dim);
    fill_gains_from_reference(*ctx, ref, float_view{});
    return ctx;
}

std::shared_ptr<ffc_context> generate_context(img::img_descriptor const& ref, img::img_descriptor const& dark)
{
    auto ctx = make_context(ref.dim);
    if (dark.planes[0].data != nullptr && dark.dim.width > 0 && dark.dim.height > 0)
        ctx->offset = img_lib::img_data::make_copy(dark);
    fill_gains_from_reference(*ctx, ref, offset_present(ctx->offset) ? float_view::of(ctx->offset.descriptor) : float_view{});
    return ctx;
}

std::shared_ptr<ffc_context> generate_context(img::vignette_params const& params, img::dim dim)
{
    auto ctx = make_context(dim);
    auto const& gain = ctx->gain.descriptor;
    if (float_view::of(gain).empty())
        return ctx;

    float const a = clamp_or_low(params.amount, 0.f, 1.f);
    float const i = clamp_or_low(params.inner_offset, 0.f, 0.9f);
    float o = clamp_or_low(params.outer_offset, 0.f, 0.9f);
    o = o > i + 0.0001f ? o : i + 0.0001f;
    float p = params.power < 1.95f ? params.power : 1.95f; // NaN gives 1.95
    p = p > 0.1f ? p : 0.1f;

    float const cx = 0.5f * float(dim.width) - 0.5f;
    float const cy = 0.5f * float(dim.height) - 0.5f;
    float const d2 = cx * cx + cy * cy;
    float const k = d2 > 0.f ? 1.f / std::sqrt(d2) : 0.f;
    for (int y = 0; y < dim.height; ++y) {
        auto* out = gain.planes[0].data + std::ptrdiff_t(y) * gain.planes[0].pitch;
        float const dy = float(y) - cy;
        for (int x = 0; x < dim.width; ++x) {
            float const dx = float(x) - cx;
            float const r = std::sqrt(dx * dx + dy * dy) * k;
            float t = (r - i) / (o - i);
            t = t < 0.f ? 0.f : (t < 1.f ? t : 1.f);
            float const g = 1.f / (1.f - a * std::pow(t, p));
            std::memcpy(out + std::ptrdiff_t(x) * 4, &g, 4);
        }
    }
    return ctx;
}

void apply_ref(ffc_context const& ctx, img::img_descriptor const& image) noexcept
{
    switch (image.fourcc) {
    case img::fourcc::BGR4: correct_image<4, 3>(ctx, image); break;
    case img::fourcc::BGR3: correct_image<3, 3>(ctx, image); break;
    case img::fourcc::Y800: correct_image<1, 1>(ctx, image); break;
    default: break;
    }
}

} // namespace img_filter::filter::ffc
