// WebP rows: a lossless image of the largest frame whose pixels take no bits, once with a single
// group of Huffman codes and once with 65,536 groups (the most libwebp builds), each group's five
// tables allocated for an 11-bit colour cache: what a file of 300 KB makes libwebp allocate and
// build beyond the pixels. The check does not bound it (it would have to decode the entropy image).

#include "virtual_camera/generator/image_bound_benchmark.h"
#include "virtual_camera/generator/image_test_files.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using VirtualCamera::bound_benchmark::register_worst_file;
using VirtualCamera::image_test_files::put_le;
using bytes = std::vector<unsigned char>;

// Bits as the lossless format reads them: least significant first.
struct bit_writer {
    bytes out;
    int used = 0;
    void put(std::uint32_t value, int n)
    {
        for (int i = 0; i < n; ++i) {
            if (used % 8 == 0)
                out.push_back(0);
            out.back() |= static_cast<unsigned char>(((value >> i) & 1) << (used % 8));
            ++used;
        }
    }
};

// A code of one symbol (0), taking no bits.
void one_symbol(bit_writer& w) { w.put(1, 1), w.put(0, 1), w.put(0, 1), w.put(0, 1); }

// A code giving each of the first 256 symbols 8 bits, through a code-length code of two 1-bit codes
// (lengths 0 and 8).
void eight_bit_literals(bit_writer& w, int alphabet)
{
    constexpr int order[] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8};
    w.put(0, 1), w.put(12 - 4, 4);
    for (int const code : order)
        w.put(code == 0 || code == 8 ? 1 : 0, 3);
    w.put(0, 1);
    for (int i = 0; i < alphabet; ++i)
        w.put(i < 256 ? 1 : 0, 1);
}

std::uint32_t reversed8(std::uint32_t v)
{
    std::uint32_t r = 0;
    for (int i = 0; i < 8; ++i)
        r |= ((v >> i) & 1) << (7 - i);
    return r;
}

bytes lossless(int groups)
{
    constexpr int side = 8192;
    constexpr int precision = 5; // 32 x 32 pixels a group: a 256 x 256 entropy image
    bit_writer w;
    w.put(0x2f, 8), w.put(side - 1, 14), w.put(side - 1, 14), w.put(0, 1), w.put(0, 3);
    w.put(0, 1);                       // no transform
    w.put(1, 1), w.put(11, 4);         // colour cache of 11 bits
    w.put(1, 1), w.put(precision - 2, 3); // groups of codes
    // The entropy image: each pixel's green and red give its group.
    w.put(0, 1);
    eight_bit_literals(w, 256 + 24);
    eight_bit_literals(w, 256);
    one_symbol(w), one_symbol(w), one_symbol(w);
    constexpr int entropy_pixels = (side >> precision) * (side >> precision);
    for (int k = 0; k < entropy_pixels; ++k) {
        int const g = k % groups;
        w.put(reversed8(static_cast<std::uint32_t>(g & 255)), 8), w.put(reversed8(static_cast<std::uint32_t>(g >> 8)), 8);
    }
    for (int g = 0; g < groups; ++g)
        for (int code = 0; code < 5; ++code)
            one_symbol(w);
    bytes data = std::move(w.out);
    data.resize(data.size() + 16, 0);
    if (data.size() % 2 != 0)
        data.push_back(0);
    bytes file(20 + data.size(), 0);
    for (std::size_t i = 0; i < 4; ++i)
        file[i] = "RIFF"[i], file[8 + i] = "WEBP"[i], file[12 + i] = "VP8L"[i];
    put_le(file, 4, 4 + 8 + data.size(), 4), put_le(file, 16, data.size(), 4);
    std::copy(data.begin(), data.end(), file.begin() + 20);
    return file;
}

[[maybe_unused]] bool const rows = register_worst_file("WebP", "8192x8192-lossless-1-group", [] { return lossless(1); })
                                   && register_worst_file("WebP", "8192x8192-lossless-65536-groups", [] { return lossless(65536); });

} // namespace
