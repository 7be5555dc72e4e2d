#pragma once

// For tests of the kernel sets through the pipeline's dispatch table (link vornix_img_pipe).

#include "vornix_img_filter/dll_export/dispatch_types.h"
#include "vornix_img_pipe/dispatch_table.h"

namespace img_filter::test_kit {

// Which set's table first admits a pair at a size, walking the sets as the dispatch does (sets in
// table order, each set's tables in list order): the set's CPU mask, 0 when none does.
inline unsigned first_admitting_set(unsigned mask, img::fourcc dst, img::fourcc src, img::dim size)
{
    auto const d = img::make_img_type(dst, size);
    auto const s = img::make_img_type(src, size);
    for (auto const& set : img_pipe::functions::create_filter_dispatch_table(mask))
        for (auto const getter : set.binary_infos())
            if (dispatch::find_kernel(getter(), d, s) != nullptr)
                return set.cpu_mask;
    return 0;
}

} // namespace img_filter::test_kit
