#pragma once

// QV9_KERNEL_CLONES on a portable kernel: on x86-64 with g++, a second copy built for x86-64-v3
// (AVX2, FMA) is chosen at load time where the CPU has it; elsewhere, and in sanitizer builds
// (which check the source, not its code for one CPU), it adds nothing.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define QV9_KERNEL_CLONES __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define QV9_KERNEL_CLONES
#endif
