/*
 * Gives the instruction-set levels of the build target and turns a level mask into text. The
 * preprocessor picks the set, so no processor is queried at run time.
 */
#include "vornix_img_lib/cpu_features.h"

namespace img_lib::cpu {

img::cpu::cpu_features get_features_uncached() noexcept
{
#if defined(__aarch64__)
    return img::cpu::cpu_features(img::cpu::arm_c | img::cpu::armv7_neon | img::cpu::armv8_neon_a32 |
                                  img::cpu::armv8_neon_a64);
#else
    return img::cpu::arm_c;
#endif
}

img::cpu::cpu_features get_features() noexcept
{
    // Initialised once, on the first call, even when threads race to it.
    static img::cpu::cpu_features const features = get_features_uncached();
    return features;
}

char const* to_string(img::cpu::cpu_features features) noexcept
{
    // Tested from the highest level down because a mask may hold several bits: 12 is 8 | 4 and
    // gives the A64 text.
    if (features & img::cpu::armv8_neon_a64)
        return "ARMv8 NEON A64";
    if (features & img::cpu::armv8_neon_a32)
        return "ARMv8 NEON A32";
    if (features & img::cpu::armv7_neon)
        return "ARMv7 NEON";
    if (features & img::cpu::arm_c)
        return "ARM C";
    return "Unspecified";
}

} // namespace img_lib::cpu
