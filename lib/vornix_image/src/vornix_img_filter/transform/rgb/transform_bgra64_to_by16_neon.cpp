#include "vornix_img_filter/transform/rgb/encoders.h"

#include "vornix_img_filter/transform/rgb/encoder_kernels.h"
#include "vornix_img_lib/neon.h"

#include <array>

namespace img_filter::transform {
namespace {

using img::fourcc;
using img::pixel_type;
using namespace detail;

uint16x4_t channel_words(uint16x4x4_t const& px, img::by_transform::site_colour c)
{
    return px.val[int(c)]; // B, G, R, A: the words are in channel order
}

// "RGB6" to 16-bit Bayer, four pixels per step at even columns: the four pixels' words split by
// channel, then each site's channel selected (even columns one colour, odd columns the other).
// A row's last step ends at its last pixel; the table's width multiple 2 keeps it on an even column.
template <fourcc Dst, pixel_type Src>
void transform_BGR_to_by16_neon(img::img_descriptor dst, img::img_descriptor src)
{
    static_assert(Src == pixel_type::BGRA64_LE);
    for_each_row_with_parity(dst, src, [](std::uint8_t* d, std::uint8_t const* s, int width, auto row_parity) {
        constexpr auto pattern = img::by_transform::convert_bayer_fcc_to_pattern(Dst);
        constexpr int y = decltype(row_parity)::value;
        constexpr auto even = img::by_transform::colour_at(pattern, 0, y);
        constexpr auto odd = img::by_transform::colour_at(pattern, 1, y);
        uint16x4_t const even_lanes = vcreate_u16(0x0000FFFF0000FFFFull); // lanes 0 and 2
        for_each_overlapping_step<4>(width, [&](int x) {
            uint16x4x4_t const px = img::neon::load4_u16x4(s + 8 * std::ptrdiff_t(x));
            uint16x4_t const sites = vbsl_u16(even_lanes, channel_words(px, even), channel_words(px, odd));
            vst1_u8(d + 2 * std::ptrdiff_t(x), vreinterpret_u8_u16(sites));
        });
    });
}

constexpr std::array<dispatch::binary_function_info, 4> bgra64_to_by16_neon{{
    {fourcc::BG16, fourcc::RGB6, 4, 1, 2, 1, transform_BGR_to_by16_neon<fourcc::BG16, pixel_type::BGRA64_LE>},
    {fourcc::GB16, fourcc::RGB6, 4, 1, 2, 1, transform_BGR_to_by16_neon<fourcc::GB16, pixel_type::BGRA64_LE>},
    {fourcc::BA16, fourcc::RGB6, 4, 1, 2, 1, transform_BGR_to_by16_neon<fourcc::BA16, pixel_type::BGRA64_LE>},
    {fourcc::RG16, fourcc::RGB6, 4, 1, 2, 1, transform_BGR_to_by16_neon<fourcc::RG16, pixel_type::BGRA64_LE>},
}};

} // namespace

dispatch::binary_table get_BGRA64_to_by16_neon() { return bgra64_to_by16_neon; }

} // namespace img_filter::transform
