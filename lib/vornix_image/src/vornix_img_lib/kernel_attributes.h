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

namespace img_lib {

// The copy of a versioned portable kernel that this CPU runs, as the load-time choice makes it:
// "x86-64-v4" (only kernels with that copy: QV9_KERNEL_CLONES_WIDE, QV9_KERNEL_WIDTH_VERSIONS),
// "x86-64-v3" or "baseline"; "one copy" on x86-64 where the build makes no versions (sanitizer
// builds); "neon" on 64-bit Arm (one copy of the portable kernels, and the NEON kernel set).
// Benchmarks print it so that figures from different machines can be compared.
inline char const* kernel_version([[maybe_unused]] bool has_v4_copy) noexcept
{
#if defined(__aarch64__)
    return "neon";
#elif defined(QV9_KERNEL_WIDTH_VERSIONS)
    __builtin_cpu_init();
    if (has_v4_copy && __builtin_cpu_supports("x86-64-v4"))
        return "x86-64-v4";
    return __builtin_cpu_supports("x86-64-v3") ? "x86-64-v3" : "baseline";
#elif defined(__x86_64__)
    return "one copy";
#else
    return "baseline";
#endif
}

} // namespace img_lib
