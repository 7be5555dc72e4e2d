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

#include <cstdint>
#include <cstring>

// Vectors of 16-bit and float samples at any byte address: image rows may start at any address
// (any pitch, any plane address), so kernels load and store their samples through these instead
// of through typed pointers. One-register forms are the byte loads and stores reinterpreted, the
// same instructions on little-endian AArch64. The structure forms (de-interleaving loads,
// interleaving stores) have no byte form; the A64 instructions ask no alignment of normal memory,
// so natively they take the address as it is, while SIMDe's translation reads and writes the
// lanes through typed pointers and gets them through an aligned copy.
namespace img::neon {

inline uint16x8_t load_u16x8(std::uint8_t const* p) noexcept { return vreinterpretq_u16_u8(vld1q_u8(p)); }
inline uint16x4_t load_u16x4(std::uint8_t const* p) noexcept { return vreinterpret_u16_u8(vld1_u8(p)); }
inline float32x4_t load_f32x4(std::uint8_t const* p) noexcept { return vreinterpretq_f32_u8(vld1q_u8(p)); }
inline void store(std::uint8_t* p, uint16x8_t v) noexcept { vst1q_u8(p, vreinterpretq_u8_u16(v)); }
inline void store(std::uint8_t* p, uint16x4_t v) noexcept { vst1_u8(p, vreinterpret_u8_u16(v)); }
inline void store(std::uint8_t* p, float32x4_t v) noexcept { vst1q_u8(p, vreinterpretq_u8_f32(v)); }

namespace detail {
template <class Lane, std::size_t Count, class Load>
inline auto load_lanes(std::uint8_t const* p, Load load) noexcept
{
#if defined(QV9_NEON_VIA_SIMDE)
    Lane lanes[Count];
    std::memcpy(lanes, p, sizeof lanes);
    return load(static_cast<Lane const*>(lanes));
#else
    return load(reinterpret_cast<Lane const*>(p));
#endif
}
template <class Lane, std::size_t Count, class Store>
inline void store_lanes(std::uint8_t* p, Store store) noexcept
{
#if defined(QV9_NEON_VIA_SIMDE)
    Lane lanes[Count];
    store(static_cast<Lane*>(lanes));
    std::memcpy(p, lanes, sizeof lanes);
#else
    store(reinterpret_cast<Lane*>(p));
#endif
}
} // namespace detail

inline uint16x8x2_t load2_u16x8(std::uint8_t const* p) noexcept
{
    return detail::load_lanes<std::uint16_t, 16>(p, [](std::uint16_t const* l) { return vld2q_u16(l); });
}
inline uint16x8x3_t load3_u16x8(std::uint8_t const* p) noexcept
{
    return detail::load_lanes<std::uint16_t, 24>(p, [](std::uint16_t const* l) { return vld3q_u16(l); });
}
inline uint16x8x4_t load4_u16x8(std::uint8_t const* p) noexcept
{
    return detail::load_lanes<std::uint16_t, 32>(p, [](std::uint16_t const* l) { return vld4q_u16(l); });
}
inline uint16x4x4_t load4_u16x4(std::uint8_t const* p) noexcept
{
    return detail::load_lanes<std::uint16_t, 16>(p, [](std::uint16_t const* l) { return vld4_u16(l); });
}
inline void store(std::uint8_t* p, uint16x8x2_t v) noexcept
{
    detail::store_lanes<std::uint16_t, 16>(p, [&v](std::uint16_t* l) { vst2q_u16(l, v); });
}
inline void store(std::uint8_t* p, uint16x8x3_t v) noexcept
{
    detail::store_lanes<std::uint16_t, 24>(p, [&v](std::uint16_t* l) { vst3q_u16(l, v); });
}
inline void store(std::uint8_t* p, uint16x8x4_t v) noexcept
{
    detail::store_lanes<std::uint16_t, 32>(p, [&v](std::uint16_t* l) { vst4q_u16(l, v); });
}

} // namespace img::neon
#endif
