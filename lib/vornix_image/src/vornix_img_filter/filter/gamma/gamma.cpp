#include "vornix_img_filter/filter/gamma/gamma.h"

namespace img_filter::gamma {

void fill_gamma_lut_table(img::single_channel_lut&, float) noexcept {}

} // namespace img_filter::gamma
