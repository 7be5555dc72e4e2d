#pragma once

// Frame settings shared by the tests that use the built module as a consumer does, with or
// without a test framework.

#include "gentl_consumer/node_map.h"

namespace virtcam_module_test {

// Small Mono8 frames (32 x 8) whose rate only AcquisitionFrameRate limits: exposure automation
// and the link throughput limit off, a 100 us exposure.
inline void use_small_mono8_frames(gentl_consumer::NodeMap const& remote)
{
    remote.set_enum("ExposureAuto", "Off");
    remote.set_float("ExposureTime", 100.0);
    remote.set_enum("DeviceLinkThroughputLimitMode", "Off");
    remote.set_int("Width", 32);
    remote.set_int("Height", 8);
    remote.set_enum("PixelFormat", "Mono8");
}

} // namespace virtcam_module_test
