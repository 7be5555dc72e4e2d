#pragma once

// Place holders of the kernel-set lists: a position whose kernel family is not in the library yet
// keeps its place with a getter that offers nothing, so that the lists are laid out once.

#include "vornix_img_filter/dll_export/dispatch_types.h"

namespace img_filter::dll_export {

inline dispatch::binary_table no_table() noexcept { return {}; }
inline dispatch::binary_kernel no_image_transform(img::img_type const&, img::img_type const&) noexcept
{
    return nullptr;
}
inline dispatch::param_kernel no_param_transform(img::img_type const&, img::img_type const&) noexcept
{
    return nullptr;
}

} // namespace img_filter::dll_export
