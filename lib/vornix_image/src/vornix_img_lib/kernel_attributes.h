#pragma once

// QV9_KERNEL_CLONES on a portable kernel: on x86-64 with g++, a second copy built for x86-64-v3
// (AVX2, FMA) is chosen at load time where the CPU has it; elsewhere, and in sanitizer builds
// (which check the source, not its code for one CPU), it adds nothing. QV9_KERNEL_CLONES_WIDE adds
// a third copy for x86-64-v4 (AVX-512), for the few kernels whose arithmetic gains from the wider
// lanes; each copy costs build time, so it is not the default.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define QV9_KERNEL_CLONES __attribute__((target_clones("default", "arch=x86-64-v3")))
#define QV9_KERNEL_CLONES_WIDE __attribute__((target_clones("default", "arch=x86-64-v3", "arch=x86-64-v4")))
// QV9_KERNEL_WIDTH_VERSIONS: the versions of one function for the x86-64 baseline, x86-64-v3 and
// x86-64-v4 (QV9_KERNEL_VERSION_BASE, _V3, _V4), each with its own body, chosen at load time like
// the clones; for kernels whose generic vectors must match the target's width (g++ splits wider
// ones into slow pieces). Without it, one plain function.
#define QV9_KERNEL_WIDTH_VERSIONS 1
#define QV9_KERNEL_VERSION_BASE __attribute__((target("default")))
#define QV9_KERNEL_VERSION_V3 __attribute__((target("arch=x86-64-v3")))
#define QV9_KERNEL_VERSION_V4 __attribute__((target("arch=x86-64-v4")))
#else
#define QV9_KERNEL_CLONES
#define QV9_KERNEL_CLONES_WIDE
#endif
