#include "virtual_camera/transform/pattern_gen.h"

#include "generate_images/internal_image_generate.h"

namespace VirtualCamera::transform {

void generate_opt_BGR24(img::img_descriptor const& image, unsigned long long frame) noexcept
{
    GenerateImages::render_bgr24_bit_bands(image.planes[0].data, image.dim.width, image.dim.height,
                                           image.planes[0].pitch, frame);
}

} // namespace VirtualCamera::transform
