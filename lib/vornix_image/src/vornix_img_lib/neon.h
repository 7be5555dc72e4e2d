#pragma once

// NEON intrinsics for the kernels' NEON set: the compiler's own on aarch64, SIMDe's translation
// elsewhere (there the NEON set serves the tests; dispatch prefers the portable set).
#if defined(QV9_HAVE_NEON)
#if defined(QV9_NEON_VIA_SIMDE)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#else
#include <arm_neon.h>
#endif
#endif
