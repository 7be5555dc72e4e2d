/*
 * Declares the entry points by which a conversion path is looked up, plus two constexpr helpers
 * that size scratch memory. An info function sees image types alone, destination first, and no
 * adjustment parameters, so its scratch figure has to cover buffers that a given call may not use.
 * The in-place functions take a single type because one image is both source and destination. The
 * helpers count in 64 bits: pixels gives the area, and scratch_pieces adds up the buffers a path
 * allocates one after another.
 */
#pragma once

// Info functions of the conversion paths: each returns its path function, the adjustment groups it
// applies and the scratch bytes of one call.

#include "vornix_img_pipe/transform_state.h"

namespace img_pipe::impl {

// Mono sources.
transform_info transform_Mono8or16_to_Mono8or16_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_MONO8_to_BGRx_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_MonoXX_to_Mono8or16_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_MonoXX_to_BGRA32_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_MONO8_to_YUV411_planar_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_MONOXX_to_YUV411_planar_info(img::img_type const& dst, img::img_type const& src);

// YUV sources.
transform_info transform_yuv_to_yuv_via_yuv8p_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_yuv_packed_to_bgr_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_yuv_packed_to_yuv_planar_info(img::img_type const& dst, img::img_type const& src);

// Colour sources.
transform_info transform_BGRXX_and_YUV_to_MONO8_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_bgr_to_bgr_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_BGRXX_to_ByXX_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_BGRXX_to_YuvXX_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_BGRXX_to_BGRXX_info(img::img_type const& dst, img::img_type const& src);

// Bayer and PWL sources.
transform_info transform_by8_to_bgr_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_by10or12or16_to_bgra64_info(img::img_type const& dst, img::img_type const& src);
// Reduces the mosaic to 8 bits before the demosaic, while the bgra64 path above demosaics a 16-bit
// mosaic.
transform_info transform_by10or12or16_to_bgra32_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_pwl_bayer_to_x_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_pwl_bayer_to_float_image_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_fcc10or12_to_fcc8or16_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_by8_to_raw8_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_by16_to_raw16_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_by1x_to_raw16_info(img::img_type const& dst, img::img_type const& src);
// The two Bayer to mono paths ignore the adjustment parameters and report no adjustment group.
transform_info transform_Bayer8_to_MONO8_info(img::img_type const& dst, img::img_type const& src);
transform_info transform_BayerXX_to_MONO8_info(img::img_type const& dst, img::img_type const& src);

// Polarization sources.
transform_info transform_polarization_img_to_XX_info(img::img_type const& dst, img::img_type const& src);

// In-place adjustment of one image.
transform_info transform_unary_by8_info(img::img_type const& image);
transform_info transform_unary_by1X_via_bgra64_info(img::img_type const& image);
transform_info transform_unary_Mono8or16_info(img::img_type const& image);
transform_info transform_unary_Mono10or12_info(img::img_type const& image);
transform_info transform_unary_YCbCr411_info(img::img_type const& image);

// w·h of a type in 64 bits.
constexpr std::uint64_t pixels(img::img_type const& t) noexcept
{
    // A negative side counts as 0; cast directly, -1 would become a huge unsigned value. Each side
    // is widened before the product, since 50000 x 50000 = 2,500,000,000 no longer fits a signed
    // 32-bit int.
    return std::uint64_t(t.dim.width > 0 ? t.dim.width : 0) * std::uint64_t(t.dim.height > 0 ? t.dim.height : 0);
}

// Shared by the path sets: a scratch size as the sum of pieces rounded up to 32 bytes.
constexpr std::uint64_t scratch_pieces(std::initializer_list<std::uint64_t> pieces) noexcept
{
    // Each piece is rounded by itself because each buffer is allocated by itself: {33, 33} gives
    // 64 + 64 = 128, while rounding the sum 66 would give 96 and leave the second buffer short.
    std::uint64_t sum = 0;
    for (auto p : pieces)
        sum += round_scratch_piece(p);
    return sum;
}

} // namespace img_pipe::impl
