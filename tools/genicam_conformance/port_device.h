#pragma once

// A parser device whose memory access goes to a port's read and write functions.

#include "genicam_conformance/conformance.h"

#include <arv.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace genicam_conformance {

// A new device (one reference, released with g_object_unref) serving `xml` as its document.
ArvDevice* new_port_device(PortRead read, PortWrite write, std::string_view xml);

// Lets the device answer arv_device_get_genicam with the parser built over it; not a reference.
void set_port_device_genicam(ArvDevice* device, ArvGc* genicam);

// The GenTL code a failed port access answered, from the text of the parser's error; none when
// the error came from elsewhere (the parser itself, a short transfer, an exception).
std::optional<std::int32_t> port_error_code(std::string_view message);

} // namespace genicam_conformance
