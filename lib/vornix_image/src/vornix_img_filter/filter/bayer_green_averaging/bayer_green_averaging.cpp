#include "vornix_img_filter/filter/bayer_green_averaging/bayer_green_averaging.h"

namespace img_filter::filter::bayer_green_averaging {

kernel get_bayer_average_func_c(img::img_type const&, img::img_type const&) noexcept { return nullptr; }

} // namespace img_filter::filter::bayer_green_averaging
