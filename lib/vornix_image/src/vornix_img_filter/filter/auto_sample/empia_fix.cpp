/*
 * Computes gains that lift the four 2 x 2 positions of a mono image to the brightest of them, by
 * relabelling the image as RGGB, sampling it into the caller's list and averaging each position.
 */
#include "vornix_img_filter/filter/auto_sample/empia_fix.h"

#include <algorithm>
#include <cstdint>

namespace img_filter::empia_fix {

img::whitebalance_params calc_empia_wb_values(img::img_descriptor const& image,
                                              auto_alg::impl::auto_sample_points& points) noexcept
{
    img::whitebalance_params const neutral{false, {1.f, 1.f, 1.f, 1.f}};
    // Copies the descriptor only; the pixels are shared, and the caller's format code stays as it
    // was.
    img::img_descriptor mosaic = image;
    if (image.fourcc == img::fourcc::Y800)
        mosaic.fourcc = img::fourcc::RGGB;
    else if (image.fourcc == img::fourcc::Y16)
        mosaic.fourcc = img::fourcc::RG16;
    else
        return neutral;

    auto_alg::impl::auto_sample_by_imgu8(mosaic, points);
    int const n = points.count;
    if (n <= 0)
        return neutral;
    std::uint64_t sums[4] = {};
    for (int i = 0; i < n; ++i) {
        auto const& s = points.samples[std::size_t(i)];
        sums[0] += s.r;
        sums[1] += s.gr;
        sums[2] += s.b;
        sums[3] += s.gb;
    }
    float avg[4];
    for (int c = 0; c < 4; ++c) {
        avg[c] = (float(sums[c]) * (1.f / 255.f)) * (1.f / float(n));
        // A zero mean would be a divisor below.
        if (avg[c] == 0.f)
            return neutral;
    }
    // Dividing the largest mean by each one keeps the gains at 1 or more: 120 and 60 give 1 and 2.
    float const m = std::max(std::max(std::max(avg[0], avg[1]), avg[2]), avg[3]);
    return {true, {m / avg[0], m / avg[1], m / avg[2], m / avg[3]}};
}

} // namespace img_filter::empia_fix
