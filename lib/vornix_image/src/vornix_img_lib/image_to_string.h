#pragma once

// Short texts naming pixel formats and describing image types and views.

#include "vornix_img_lib/image_types.h"

#include <string>
#include <string_view>

namespace img {

// Display name of a code ("BGR24" for "BGR3", "NULL" for 0); an empty view (null data) for a code
// without a name. Points at static text.
std::string_view to_string_view(img::fourcc code) noexcept;

} // namespace img

namespace img_lib {

// "640/480"
std::string to_string(img::dim size);
// "[BGR24] (640/480)"; a code without a display name shows its four characters as they are.
std::string to_string(img::img_type const& type);
// "[BGR24] (640/480) [921600]": the type text and the view's own buffer length.
std::string to_string(img::img_descriptor const& desc);

} // namespace img_lib
