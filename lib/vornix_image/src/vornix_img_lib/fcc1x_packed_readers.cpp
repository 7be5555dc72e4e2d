#include "vornix_img_lib/fcc1x_packed_readers.h"

namespace img::fcc1x_packed {

using namespace fcc1x_packed_internal;

fcc8_reader get_fccXX_to_fcc8_func(fccXX_pack_type type) noexcept
{
    switch (type) {
    case fcc10: return calc_fcc10_to_fcc8;
    case fcc10_mipi: return calc_fcc10_mipi_to_fcc8;
    case fcc10_spacked: return calc_fcc10_spacked_to_fcc8;
    case fcc12: return calc_fcc12_to_fcc8;
    case fcc12_mipi: return calc_fcc12_mipi_to_fcc8;
    case fcc12_packed: return calc_fcc12_packed_to_fcc8;
    case fcc12_spacked: return calc_fcc12_spacked_to_fcc8;
    case none: break;
    }
    return nullptr;
}

sample_entries_reader get_by10or12_sample_entries_func(fccXX_pack_type type) noexcept
{
    switch (type) {
    case fcc10: return by10or12_to_sample_entries<calc_fcc10_to_fcc8>;
    case fcc10_mipi: return by10or12_to_sample_entries<calc_fcc10_mipi_to_fcc8>;
    case fcc10_spacked: return by10or12_to_sample_entries<calc_fcc10_spacked_to_fcc8>;
    case fcc12: return by10or12_to_sample_entries<calc_fcc12_to_fcc8>;
    case fcc12_mipi: return by10or12_to_sample_entries<calc_fcc12_mipi_to_fcc8>;
    case fcc12_packed: return by10or12_to_sample_entries<calc_fcc12_packed_to_fcc8>;
    case fcc12_spacked: return by10or12_to_sample_entries<calc_fcc12_spacked_to_fcc8>;
    case none: break;
    }
    return nullptr;
}

fcc16_reader get_fccXX_to_fcc16_func(img::fourcc code) noexcept
{
    switch (get_fcc1x_pack_info(code).pack_type) {
    case fcc10: return calc_fcc10_to_fcc16;
    case fcc10_mipi: return calc_fcc10_packed_mipi_to_fcc16;
    case fcc10_spacked: return calc_fcc10_spacked_to_fcc16;
    case fcc12: return calc_fcc12_to_fcc16;
    case fcc12_mipi: return calc_fcc12_mipi_to_fcc16;
    case fcc12_packed: return calc_fcc12_packed_to_fcc16;
    case fcc12_spacked: return calc_fcc12_spacked_to_fcc16;
    case none: break;
    }
    return nullptr;
}

} // namespace img::fcc1x_packed
