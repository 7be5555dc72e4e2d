#pragma once

// Instruction-set levels for which the library carries kernels.

#include <cstdint>

namespace img::cpu {

enum cpu_features : std::uint32_t {
    arm_c = 1,          // portable kernels
    armv7_neon = 2,
    armv8_neon_a32 = 4,
    armv8_neon_a64 = 8,
};

} // namespace img::cpu

namespace img_lib::cpu {

// Levels of the running system: the portable set always; the NEON levels only on 64-bit Arm,
// where NEON is part of the architecture. Elsewhere a NEON kernel set built through an emulation
// layer is used only when a caller names it in a call's feature mask.
img::cpu::cpu_features get_features() noexcept;
img::cpu::cpu_features get_features_uncached() noexcept;

// Text of the highest level set ("ARMv8 NEON A64"), "Unspecified" when none is.
char const* to_string(img::cpu::cpu_features features) noexcept;

} // namespace img_lib::cpu
