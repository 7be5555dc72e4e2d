#pragma once

// A synthetic colour scene built as natural scenes are: a slowly varying saturated colour times a
// luminance with gradients, hard and soft edges at several angles and fine texture. With its Bayer
// mosaic and the PSNR of a demosaiced image it measures the demosaic kernels in tests and
// benchmarks.

#include "vornix_img_lib/bayer_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace img_filter::transform::bayer_scene {

// Tightly packed B, G, R bytes, row after row.
inline std::vector<std::uint8_t> make_scene(int w, int h)
{
    std::vector<std::uint8_t> bgr(std::size_t(w) * std::size_t(h) * 3);
    constexpr float pi = 3.14159265f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float const u = float(x) / float(w), v = float(y) / float(h);
            // Saturated colour turning slowly across the image.
            float const hue = 2.f * pi * (0.7f * u + 0.4f * v);
            float const colour[3] = {0.55f + 0.4f * std::cos(hue), 0.55f + 0.4f * std::cos(hue - 2.1f),
                                     0.55f + 0.4f * std::cos(hue + 2.1f)};
            // Luminance: a gradient, a hard disk, a soft diagonal edge, a hard edge at 30 degrees
            // and fine texture in one corner.
            float lum = 0.35f + 0.4f * u;
            float const dx = u - 0.3f, dy = v - 0.4f;
            if (dx * dx + dy * dy < 0.04f)
                lum += 0.3f;
            lum -= 0.25f / (1.f + std::exp(-(u + v - 1.2f) * 40.f));
            if (std::sin(pi / 6.f) * (x - 0.7f * w) - std::cos(pi / 6.f) * (y - 0.6f * h) > 0.f)
                lum *= 0.6f;
            if (u > 0.6f && v < 0.35f)
                lum *= 0.8f + 0.2f * std::sin(float(x) * 0.9f) * std::sin(float(y) * 0.7f);
            for (int c = 0; c < 3; ++c) {
                float const value = std::clamp(255.f * colour[2 - c] * lum, 0.f, 255.f);
                bgr[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3 + std::size_t(c)] = std::uint8_t(value + 0.5f);
            }
        }
    return bgr;
}

// The 8-bit mosaic of a scene in a cell order (0 BGGR, 1 GBRG, 2 GRBG, 3 RGGB), w bytes a row.
inline std::vector<std::uint8_t> make_mosaic(std::vector<std::uint8_t> const& bgr, int w, int h,
                                             img::by_transform::by_pattern pattern)
{
    std::vector<std::uint8_t> raw(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int const phase = img::by_transform::phase_at(pattern, x, y);
            int const channel = phase == 0 ? 0 : phase == 3 ? 2 : 1; // B, G, R byte of the pixel
            raw[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                bgr[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3 + std::size_t(channel)];
        }
    return raw;
}

// PSNR of a "BGR3" image (rows of `pitch` bytes) against the scene, over the pixels at least
// `margin` away from the image border.
inline double psnr(std::vector<std::uint8_t> const& scene, std::uint8_t const* image, int pitch, int w, int h,
                   int margin = 4)
{
    double sum = 0;
    long count = 0;
    for (int y = margin; y < h - margin; ++y)
        for (int x = 3 * margin; x < 3 * (w - margin); ++x) {
            double const d = double(image[std::ptrdiff_t(y) * pitch + x]) - scene[std::size_t(y) * std::size_t(w) * 3 + std::size_t(x)];
            sum += d * d;
            ++count;
        }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

} // namespace img_filter::transform::bayer_scene
