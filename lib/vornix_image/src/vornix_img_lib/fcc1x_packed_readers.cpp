/*
 * Turns a packing known at run time into a pointer to a reader compiled for that layout.
 * visit_layout calls the lambda with the matching layout type, and the lambda stores the address
 * of that template instance.
 */
#include "vornix_img_lib/fcc1x_packed_readers.h"

namespace img::fcc1x_packed {

using namespace fcc1x_packed_internal;

fcc8_reader get_fccXX_to_fcc8_func(fccXX_pack_type type) noexcept
{
    // Remains null when no layout is visited, as for `none`; callers must test for it before
    // calling.
    fcc8_reader reader = nullptr;
    raw_packing::visit_layout(type, [&]<class Layout>() { reader = sample_top8<Layout>; });
    return reader;
}

sample_entries_reader get_by10or12_sample_entries_func(fccXX_pack_type type) noexcept
{
    sample_entries_reader reader = nullptr;
    raw_packing::visit_layout(type, [&]<class Layout>() { reader = by10or12_to_sample_entries<sample_top8<Layout>>; });
    return reader;
}

fcc16_reader get_fccXX_to_fcc16_func(img::fourcc code) noexcept
{
    fcc16_reader reader = nullptr;
    raw_packing::visit_layout(get_fcc1x_pack_info(code).pack_type,
                              [&]<class Layout>() { reader = sample_top16<Layout>; });
    return reader;
}

} // namespace img::fcc1x_packed
