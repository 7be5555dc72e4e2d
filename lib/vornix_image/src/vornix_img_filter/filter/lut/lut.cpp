#include "vornix_img_filter/filter/lut/lut.h"

namespace img_filter::lut {

void apply_lut(img::img_descriptor const&, img::single_channel_lut const&) noexcept {}

} // namespace img_filter::lut
