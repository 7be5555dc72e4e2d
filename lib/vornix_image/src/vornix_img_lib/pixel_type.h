#pragma once

// Sample layouts as kernel template arguments: each tag names how the pixels of a format lie in
// memory (the formats themselves are fourccs; several fourccs can share a layout).

namespace img {

enum class pixel_type {
    // Interleaved colour, bytes in memory order.
    B8G8R8,    // "BGR3": B, G, R
    BGRA32,    // "BGR4": B, G, R, A
    BGRA64_LE, // "RGB6": B, G, R, A as little-endian 16-bit words
    // Mono.
    Y16_LE, // "Y16 ": one little-endian 16-bit word
    // Raw samples of 10 and 12 bits.
    RAW10,             // one little-endian word, sample in the low 10 bits
    RAW10_MIPI_PACKED, // 4 pixels in 5 bytes, MIPI CSI-2 RAW10
    RAW10_SPACKED,     // 4 pixels in 5 bytes, LSB first
    RAW12,             // one little-endian word, sample in the low 12 bits
    RAW12_MIPI_PACKED, // 2 pixels in 3 bytes, MIPI CSI-2 RAW12
    RAW12_PACKED,      // 2 pixels in 3 bytes, low nibbles shared in the middle byte
    RAW12_SPACKED,     // 2 pixels in 3 bytes, LSB first
    RAW16,             // one little-endian word, all 16 bits
    // Packed YUV, group bytes in memory order.
    YUV422_8_YUYV,   // "YUY2": Y0, U, Y1, V
    YUV422_8_UYVY,   // "UYVY": U, Y0, V, Y1
    YUV411_8_UYYVYY, // "Y411": U, Y0, Y1, V, Y2, Y3
    YUV411_8_YYUYYV, // "Y412": Y0, Y1, U, Y2, Y3, V
};

} // namespace img
