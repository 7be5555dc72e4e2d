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
#else
#define QV9_KERNEL_CLONES
#define QV9_KERNEL_CLONES_WIDE
#endif
