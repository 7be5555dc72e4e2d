#include "vornix_img_filter/transform/pwl/pwl_map.h"

namespace img_filter::transform::pwl {

void update_pwl12_to_fcc8_wb_map_data(pwl12_to_fcc8_wb_map_data&, img::pwl_transform_params const&,
                                      img::whitebalance_params const&) noexcept
{
}

} // namespace img_filter::transform::pwl
