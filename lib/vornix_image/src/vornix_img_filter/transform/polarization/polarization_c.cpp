/*
 * Reduces images made of 2 x 2 cells of samples to half-size images of angle, degree and
 * intensity, of reordered samples or of minima; further workers attenuate an intensity by its
 * degree and join one single-sample image with two four-sample ones. The getters at the end pick a
 * kernel by fourcc, the first of them also by size. A kernel unpacks its descriptors and calls a
 * worker, which tests sizes and pointers before it touches a pixel and then walks the rows. The
 * cImplementation workers read lookup tables shared by the process and built on first use; the
 * reference workers compute the same values directly.
 */
#include "vornix_img_filter/transform/polarization/polarization.h"

#include "vornix_img_lib/raw_packing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace img_filter::transform::polarization {

namespace PolarizationToADIHelper {
namespace {

constexpr double pi = 3.141592653589793;
// Scales the longest 8-bit vector, (255, 255), from 360.62 down to 255, so that a length fits a
// byte.
constexpr double inverse_sqrt2 = 0.7071067811865475;

// atan2(y, x) onto 0..2 x half - 1 with `half` at angle 0: one fused multiply-add, then rounded
// half away from zero, the top of the range from 2 x half - 1 on.
int angle_on(int x, int y, double half) noexcept
{
    // With half 128, (x, y) = (0, 100) lies at pi / 2 and gives 64 + 128 = 192; (0, 0) gives 128,
    // since atan2 of two zeros is 0.
    double const a = std::fma(std::atan2(double(y), double(x)), half / pi, half);
    double const top = 2. * half - 1.;
    // The negative x axis has atan2 = +pi, which maps to 256 for half 128 and would wrap to 0 in a
    // byte; the cap makes it 255. Just below the axis, (-255, -1) maps to about 0.16 and so to 0,
    // which puts the seam of the scale there.
    return a >= top ? int(top) : int(std::round(a));
}

double length(int x, int y) noexcept
{
    // The squares are taken in double: a 16-bit difference of 65535 squares to 4294836225, more
    // than a 32-bit int holds.
    return std::sqrt(double(x) * double(x) + double(y) * double(y));
}

// These own the tables for the life of the process; the raw pointers in detail are views into
// them.
std::unique_ptr<AngleLinearityLUTEntry[]> g_angleLinearityLUT_data_;
std::unique_ptr<std::uint8_t[]> g_linearityDivisionLUT_;
std::once_flag g_tables_once;

// What every check asks: a source of w x h (cells: both even, out half size), a source pitch of
// w x `src_bytes`, and `rows` destination rows of out width x `dst_bytes` at the destination pitch.
struct prerequisites {
    bool cells;
    int src_bytes;  // per source pixel
    int dst_bytes;  // per output pixel
    int planes;     // destination rows per output row
};

bool holds(prerequisites const& r, int w, int h, int sp, int dp, int dl) noexcept
{
    // Sizes of zero or less are refused first, so the row count below is at least 1. For cells an
    // odd width or height is refused too, since its last column or row would have no partner.
    if (w <= 0 || h <= 0 || (r.cells && (w % 2 != 0 || h % 2 != 0)))
        return false;
    // 64-bit arithmetic keeps the products of size and pitch from overflowing int.
    std::int64_t const out_w = r.cells ? w / 2 : w, out_h = r.cells ? h / 2 : h;
    std::int64_t const row = out_w * r.dst_bytes;
    // The last destination row needs its pixels but no padding, so the length is one row plus a
    // pitch for each earlier row. For adi8 at 6 x 4 the output is 3 x 2 with row = 12, and a pitch
    // of 16 needs 12 + 16 = 28 bytes. With adi8_planar the same source needs 3 bytes plus 7
    // pitches, as four planes of 2 rows make 8 rows.
    return sp >= std::int64_t(w) * r.src_bytes && dp >= row && dl >= row + std::int64_t(dp) * (out_h * r.planes - 1);
}

// A packed output pixel is four samples, 4 or 8 bytes, while a planar one is a single sample
// repeated over four planes. The packed ADI, ADx and four-channel workers share adi8 or adi16, so
// a change here moves the check of several workers.
constexpr prerequisites adi8{true, 1, 4, 1};
constexpr prerequisites adi16{true, 2, 8, 1};
constexpr prerequisites adi8_planar{true, 1, 1, 4};
constexpr prerequisites adi16_planar{true, 2, 2, 4};
constexpr prerequisites minimum{true, 1, 1, 1};
constexpr prerequisites reflection{false, 4, 1, 1};
// These describe the first source and the destination; the pitches of the second and third source
// are compared in the two shuffle checks.
constexpr prerequisites shuffle8{false, 1, 8, 1};
constexpr prerequisites shuffle16{false, 2, 16, 1};

} // namespace

namespace detail {
// Null until init_LUT_arrays has run, so a reader has to call it first. The centre pointer stands
// at difference (0, 0) and is indexed with negative differences as well.
AngleLinearityLUTEntry const* m_angleLinearityLUT_ = nullptr;
AngleLinearityLUTEntry const* m_angleLinearityLUTCenterPtr_ = nullptr;
std::uint8_t const* m_linearityDivisionLUT_ = nullptr;
} // namespace detail

int computeAngle(int x, int y) noexcept { return angle_on(x, y, 128.); }
int computeAngle16bit(int x, int y) noexcept { return angle_on(x, y, 32768.); }
// For 8-bit differences the result stays in 0..255: (255, 0) gives 180 and (255, 255) gives 255.
int computeLinearity(int x, int y) noexcept { return int(std::round(length(x, y) * inverse_sqrt2)); }

int computeNormalizedLinearity(int linearity, int sum) noexcept
{
    // A zero sum yields 0 instead of a division by zero. The quotient is truncated, and the cap is
    // needed because callers pass the sum of two of the four samples: linearity 180 over sum 2
    // gives 22950, stored as 255.
    return sum == 0 ? 0 : std::min(255, linearity * 255 / sum);
}

int computeNormalizedLinearity16bit(int sum, int x, int y) noexcept
{
    static double const K = 65535. / std::sqrt(2.); // made once
    if (sum == 0)
        return 0;
    // Length and scale are combined before a single rounding, unlike the 8-bit path, which rounds
    // the length and then truncates the quotient. With x = 255, y = 0 and sum = 255 the result is
    // 46340; larger quotients stop at 65535 and so fit 16 bits.
    return int(std::min(65535., std::round(K * length(x, y) / double(sum))));
}

void init_LUT_arrays() noexcept
{
    // Concurrent first callers wait here until the block has run, and its writes are then visible
    // to each of them, so the plain pointers need no atomics. Later calls skip the block.
    std::call_once(g_tables_once, [] {
        // make_unique zero-fills the 512 x 512 grid. Row 0 and column 0 would stand for a
        // difference of -256, which two bytes cannot have, and stay zero.
        auto angles = std::make_unique<AngleLinearityLUTEntry[]>(512 * 512);
        for (int x = -255; x <= 255; ++x)
            for (int y = -255; y <= 255; ++y)
                angles[std::size_t((x + 256) * 512 + y + 256)] = {std::uint8_t(computeAngle(x, y)),
                                                                  std::uint8_t(computeLinearity(x, y))};
        // One row of 256 linearities per sum. Two bytes add up to 510 at most, so the last row is
        // spare.
        auto division = std::make_unique<std::uint8_t[]>(512 * 256);
        for (int s = 0; s < 512; ++s)
            for (int l = 0; l < 256; ++l)
                division[std::size_t(s * 256 + l)] = std::uint8_t(computeNormalizedLinearity(l, s));
        // The tables are complete before they move into the globals, and the raw pointers are
        // taken from the globals last.
        g_angleLinearityLUT_data_ = std::move(angles);
        g_linearityDivisionLUT_ = std::move(division);
        detail::m_angleLinearityLUT_ = g_angleLinearityLUT_data_.get();
        // The entry for x = 0, y = 0. From here x = -255, y = -255 lies 130815 entries back, at
        // index 513, which is row 1, column 1 and still inside the array.
        detail::m_angleLinearityLUTCenterPtr_ = g_angleLinearityLUT_data_.get() + 256 * 512 + 256;
        detail::m_linearityDivisionLUT_ = g_linearityDivisionLUT_.get();
    });
}

// This check and the five after it take the source size in pixels, then source pitch, destination
// pitch and destination length in bytes; they differ in the layout they hand to holds.
bool checkPrerequisitesForTransformPolarizationPatternToReducedADI(int w, int h, int sp, int dp, int dl) noexcept
{
    return holds(adi8, w, h, sp, dp, dl);
}
bool checkPrerequisitesForTransformPolarizationPatternToReducedADI16bit(int w, int h, int sp, int dp, int dl) noexcept
{
    return holds(adi16, w, h, sp, dp, dl);
}
bool checkPrerequisitesForTransformPolarizationPatternToReducedADIPlanar(int w, int h, int sp, int dp, int dl) noexcept
{
    return holds(adi8_planar, w, h, sp, dp, dl);
}
bool checkPrerequisitesForTransformPolarizationPatternToReducedADIPlanar16bit(int w, int h, int sp, int dp,
                                                                            int dl) noexcept
{
    return holds(adi16_planar, w, h, sp, dp, dl);
}
bool checkPrerequisitesForTransformPolarizationPatternToMinimum(int w, int h, int sp, int dp, int dl) noexcept
{
    return holds(minimum, w, h, sp, dp, dl);
}
bool checkPrerequisitesForTransformADIToReducedReflection(int w, int h, int sp, int dp, int dl) noexcept
{
    return holds(reflection, w, h, sp, dp, dl);
}
bool checkPrerequisitesForShuffleADIColor(int w, int h, int p1, int p2, int p3, int dp, int dl) noexcept
{
    // The second and third source carry four samples a pixel, so comparing the smaller of their
    // pitches with 4 bytes x width covers both.
    return holds(shuffle8, w, h, p1, dp, dl) && std::min(p2, p3) >= std::int64_t(w) * 4;
}
bool checkPrerequisitesForShuffleADIColor16bit(int w, int h, int p1, int p2, int p3, int dp, int dl) noexcept
{
    return holds(shuffle16, w, h, p1, dp, dl) && std::min(p2, p3) >= std::int64_t(w) * 8;
}

} // namespace PolarizationToADIHelper

namespace {

namespace helper = PolarizationToADIHelper;

using img::raw_packing::load_sample;
using img::raw_packing::store_sample;

// Rows as bytes: they may start at any address, so samples go through load_sample and store_sample.
std::uint8_t const* src_row(void const* base, int pitch, int y) noexcept
{
    // y is widened before the multiplication, so the offset of a far row is not computed in int.
    return static_cast<std::uint8_t const*>(base) + std::ptrdiff_t(y) * pitch;
}

std::uint8_t* dst_row(void* base, int pitch, std::ptrdiff_t y) noexcept
{
    return static_cast<std::uint8_t*>(base) + y * pitch;
}

// Sample x of a row of T samples.
template <class T>
std::uint8_t* sample_at(std::uint8_t* row, std::ptrdiff_t x) noexcept
{
    return row + x * std::ptrdiff_t(sizeof(T));
}

// One 2 x 2 block: a and b are the upper pair from left to right, c and d the lower pair. x and y
// are the differences along the two diagonals. The fields are int so that differences can be
// negative and 16-bit sums up to 131070 fit.
struct cell {
    int a, b, c, d;
    int x() const noexcept { return d - a; }
    int y() const noexcept { return b - c; }
    // The sum and the intensity use the diagonal a, d; b and c reach the angle and the degree
    // through y.
    int sum() const noexcept { return a + d; }
    // The mean of a and d with halves rounded up: 0 and 255 give 256 >> 1 = 128.
    int intensity() const noexcept { return (a + d + 1) >> 1; }
};

// f(output x, output y, cell) for every cell of a w x h source of samples T.
template <class T, class F>
void for_each_cell(void const* src, int w, int h, int sp, F f) noexcept
{
    // The halves would drop an odd last row or column; the workers get here after a check that has
    // refused odd sizes.
    for (int oy = 0; oy < h / 2; ++oy) {
        std::uint8_t const* top = src_row(src, sp, 2 * oy);
        std::uint8_t const* bottom = src_row(src, sp, 2 * oy + 1);
        for (int ox = 0; ox < w / 2; ++ox)
            f(ox, oy, cell{load_sample<T>(top, 2 * ox), load_sample<T>(top, 2 * ox + 1), load_sample<T>(bottom, 2 * ox),
                           load_sample<T>(bottom, 2 * ox + 1)});
    }
}

// Angle, degree and intensity of a cell: directly or from the tables.
struct adi8_direct {
    std::array<int, 3> operator()(cell const& c) const noexcept
    {
        // Linearity is rounded to an integer before it is normalised, which is also what the table
        // stores, so both 8-bit paths give identical values.
        return {helper::computeAngle(c.x(), c.y()),
                helper::computeNormalizedLinearity(helper::computeLinearity(c.x(), c.y()), c.sum()), c.intensity()};
    }
};

struct adi8_table {
    // Building the tables in the constructor guarantees that the pointers read by the call
    // operator are set.
    adi8_table() noexcept { helper::init_LUT_arrays(); }
    std::array<int, 3> operator()(cell const& c) const noexcept
    {
        // The index holds for 8-bit samples, whose differences stay in -255..255; 16-bit
        // differences would run outside the table. x = 255, y = 0 reads the entry 130560 places
        // past the centre: angle 128, linearity 180.
        auto const e = helper::detail::m_angleLinearityLUTCenterPtr_[c.x() * 512 + c.y()];
        return {e.angle, helper::detail::m_linearityDivisionLUT_[c.sum() * 256 + e.linearity], c.intensity()};
    }
};

struct adi16_direct {
    std::array<int, 3> operator()(cell const& c) const noexcept
    {
        // The sum goes first and the differences after it, all as int, so a swapped argument would
        // still compile.
        return {helper::computeAngle16bit(c.x(), c.y()), helper::computeNormalizedLinearity16bit(c.sum(), c.x(), c.y()),
                c.intensity()};
    }
};

template <class T, class Adi>
void write_packed_adi(void const* src, int w, int h, int sp, void* dst, int dp, Adi adi, bool full_value) noexcept
{
    for_each_cell<T>(src, w, h, sp, [&](int ox, int oy, cell const& c) {
        auto const v = adi(c);
        // The offset counts samples and sample_at scales it by the sample size: ox = 3 with 16-bit
        // samples starts at byte 24.
        std::uint8_t* out = sample_at<T>(dst_row(dst, dp, oy), 4 * ox);
        store_sample(out, 0, T(v[0]));
        store_sample(out, 1, T(v[1]));
        // full_value drops the intensity and keeps angle and degree; the workers that set it use
        // 8-bit samples, where 255 is the top of the range.
        store_sample(out, 2, full_value ? T(255) : T(v[2]));
        // The fourth sample is written as well, so no old destination bytes remain inside a pixel.
        store_sample(out, 3, T(0));
    });
}

// Angle, degree, intensity and zeros in four planes of pitch x output height each.
template <class T, class Adi>
void write_planar_adi(void const* src, int w, int h, int sp, void* dst, int dp, Adi adi) noexcept
{
    // The planes follow each other without a gap at one shared pitch: with h = 6 they start at
    // rows 0, 3, 6 and 9.
    std::ptrdiff_t const plane_rows = h / 2;
    for_each_cell<T>(src, w, h, sp, [&](int ox, int oy, cell const& c) {
        auto const v = adi(c);
        for (std::ptrdiff_t p = 0; p < 3; ++p)
            store_sample(dst_row(dst, dp, p * plane_rows + oy), ox, T(v[std::size_t(p)]));
        store_sample(dst_row(dst, dp, 3 * plane_rows + oy), ox, T(0));
    });
}

template <class T>
void write_four_channels(void const* src, int w, int h, int sp, void* dst, int dp) noexcept
{
    // The samples are stored unchanged, in the order d, b, a, c.
    for_each_cell<T>(src, w, h, sp, [&](int ox, int oy, cell const& c) {
        std::uint8_t* out = sample_at<T>(dst_row(dst, dp, oy), 4 * ox);
        store_sample(out, 0, T(c.d));
        store_sample(out, 1, T(c.b));
        store_sample(out, 2, T(c.a));
        store_sample(out, 3, T(c.c));
    });
}

template <class T>
void shuffle(void const* first, int p1, void const* second, int p2, void const* third, int p3, int w, int h, void* dst,
             int dp) noexcept
{
    for (int y = 0; y < h; ++y) {
        std::uint8_t const* adi = src_row(first, p1, y);
        std::uint8_t const* q = src_row(second, p2, y);
        std::uint8_t const* r = src_row(third, p3, y);
        std::uint8_t* out = dst_row(dst, dp, y);
        // The first source is indexed by x, one sample a pixel, while the other pointers step by
        // whole pixels of 4 and 8 samples.
        for (int x = 0; x < w; ++x, out += 8 * sizeof(T), q += 4 * sizeof(T), r += 4 * sizeof(T)) {
            store_sample(out, 0, load_sample<T>(adi, x));
            // Samples 2, 1, 0 of the second and then of the third source are stored in reversed
            // order; sample 3 of each is skipped.
            store_sample(out, 1, load_sample<T>(q, 2));
            store_sample(out, 2, load_sample<T>(q, 1));
            store_sample(out, 3, load_sample<T>(q, 0));
            store_sample(out, 4, load_sample<T>(r, 2));
            store_sample(out, 5, load_sample<T>(r, 1));
            store_sample(out, 6, load_sample<T>(r, 0));
            store_sample(out, 7, T(0));
        }
    }
}

// Runs `write` when the sizes hold and both buffers are there.
template <class Write>
bool checked(bool sizes_hold, void const* src, void* dst, Write write) noexcept
{
    // A refused call returns false with the destination untouched, because write is the step that
    // stores pixels.
    if (!sizes_hold || src == nullptr || dst == nullptr)
        return false;
    write();
    return true;
}

} // namespace

bool TransformPolarizationPatternToReducedADI::referenceImplementation(void const* src, int w, int h, int sp, void* dst,
                                                                       int dp, int dl) noexcept
{
    return checked(helper::checkPrerequisitesForTransformPolarizationPatternToReducedADI(w, h, sp, dp, dl), src, dst,
                   [&] { write_packed_adi<std::uint8_t>(src, w, h, sp, dst, dp, adi8_direct{}, false); });
}

bool TransformPolarizationPatternToReducedADI::cImplementation(void const* src, int w, int h, int sp, void* dst, int dp,
                                                               int dl) noexcept
{
    // adi8_table{} is evaluated when the lambda runs, so a refused call does not build the tables.
    return checked(helper::checkPrerequisitesForTransformPolarizationPatternToReducedADI(w, h, sp, dp, dl), src, dst,
                   [&] { write_packed_adi<std::uint8_t>(src, w, h, sp, dst, dp, adi8_table{}, false); });
}

bool TransformPolarizationPatternToReducedADIPlanar::referenceImplementation(void const* src, int w, int h, int sp,
                                                                             void* dst, int dp, int dl) noexcept
{
    return checked(helper::checkPrerequisitesForTransformPolarizationPatternToReducedADIPlanar(w, h, sp, dp, dl), src,
                   dst, [&] { write_planar_adi<std::uint8_t>(src, w, h, sp, dst, dp, adi8_direct{}); });
}

bool TransformPolarizationPatternToReducedADIPlanar::cImplementation(void const* src, int w, int h, int sp, void* dst,
                                                                     int dp, int dl) noexcept
{
    return checked(helper::checkPrerequisitesForTransformPolarizationPatternToReducedADIPlanar(w, h, sp, dp, dl), src,
                   dst, [&] { write_planar_adi<std::uint8_t>(src, w, h, sp, dst, dp, adi8_table{}); });
}

bool TransformPolarizationPatternToReducedADx::referenceImplementation(void const* src, int w, int h, int sp, void* dst,
                                                                       int dp, int dl) noexcept
{
    // The packed 8-bit check fits here too, since the flag changes the value of the third sample
    // and not the layout.
    return checked(helper::checkPrerequisitesForTransformPolarizationPatternToReducedADI(w, h, sp, dp, dl), src, dst,
                   [&] { write_packed_adi<std::uint8_t>(src, w, h, sp, dst, dp, adi8_direct{}, true); });
}

bool TransformPolarizationPatternToReducedADx::cImplementation(void const* src, int w, int h, int sp, void* dst, int dp,
                                                               int dl) noexcept
{
    return checked(helper::checkPrerequisitesForTransformPolarizationPatternToReducedADI(w, h, sp, dp, dl), src, dst,
                   [&] { write_packed_adi<std::uint8_t>(src, w, h, sp, dst, dp, adi8_table{}, true); });
}

bool TransformPolarizationPatternToReducedADI16bit::referenceImplementation(void const* src, int w, int h, int sp,
                                                                            void* dst, int dp, int dl) noexcept
{
    return checked(helper::checkPrerequisitesForTransformPolarizationPatternToReducedADI16bit(w, h, sp, dp, dl), src,
                   dst, [&] { write_packed_adi<std::uint16_t>(src, w, h, sp, dst, dp, adi16_direct{}, false); });
}

bool TransformPolarizationPatternToReducedADIPlanar16bit::referenceImplementation(void const* src, int w, int h, int sp,
                                                                                  void* dst, int dp, int dl) noexcept
{
    return checked(helper::checkPrerequisitesForTransformPolarizationPatternToReducedADIPlanar16bit(w, h, sp, dp, dl),
                   src, dst, [&] { write_planar_adi<std::uint16_t>(src, w, h, sp, dst, dp, adi16_direct{}); });
}

bool TransformPolarizationPatternToReduced4ChannelImage::referenceImplementation(void const* src, int w, int h, int sp,
                                                                                 void* dst, int dp, int dl) noexcept
{
    // Four channels take the same room as packed ADI, four samples per cell, so the ADI check is
    // reused.
    return checked(helper::checkPrerequisitesForTransformPolarizationPatternToReducedADI(w, h, sp, dp, dl), src, dst,
                   [&] { write_four_channels<std::uint8_t>(src, w, h, sp, dst, dp); });
}

bool TransformPolarizationPatternToReduced4ChannelImage16bit::referenceImplementation(void const* src, int w, int h,
                                                                                      int sp, void* dst, int dp,
                                                                                      int dl) noexcept
{
    return checked(helper::checkPrerequisitesForTransformPolarizationPatternToReducedADI16bit(w, h, sp, dp, dl), src,
                   dst, [&] { write_four_channels<std::uint16_t>(src, w, h, sp, dst, dp); });
}

bool TransformPolarizationPatternToMinimum::referenceImplementation(void const* src, int w, int h, int sp, void* dst,
                                                                    int dp, int dl) noexcept
{
    return checked(helper::checkPrerequisitesForTransformPolarizationPatternToMinimum(w, h, sp, dp, dl), src, dst, [&] {
        for_each_cell<std::uint8_t>(src, w, h, sp, [&](int ox, int oy, cell const& c) {
            dst_row(dst, dp, oy)[ox] = std::uint8_t(std::min({c.a, c.b, c.c, c.d}));
        });
    });
}

bool TransformADIToReducedReflection::referenceImplementation(void const* src, int w, int h, int sp, void* dst, int dp,
                                                              int dl) noexcept
{
    // No cells are read here: the output has the size of the source, and odd sizes are accepted.
    return checked(helper::checkPrerequisitesForTransformADIToReducedReflection(w, h, sp, dp, dl), src, dst, [&] {
        for (int y = 0; y < h; ++y) {
            std::uint8_t const* adi = src_row(src, sp, y);
            std::uint8_t* out = dst_row(dst, dp, y);
            for (int x = 0; x < w; ++x) {
                int const intensity = adi[4 * x + 2], degree = adi[4 * x + 1];
                // The product is formed before the division, as degree / 255 alone would truncate
                // to 0 below 255: 200 - 200 * 51 / 255 = 160. Degree 0 keeps the intensity and
                // degree 255 gives 0.
                out[x] = std::uint8_t(std::max(0, intensity - intensity * degree / 255));
            }
        }
    });
}

bool ShuffleADIColor::referenceImplementation(void const* first, int p1, void const* second, int p2, void const* third,
                                              int p3, int w, int h, void* dst, int dp, int dl) noexcept
{
    // checked tests a single source pointer, so second and third are tested as part of the size
    // condition.
    return checked(helper::checkPrerequisitesForShuffleADIColor(w, h, p1, p2, p3, dp, dl) && second && third, first,
                   dst, [&] { shuffle<std::uint8_t>(first, p1, second, p2, third, p3, w, h, dst, dp); });
}

bool ShuffleADIColor16bit::referenceImplementation(void const* first, int p1, void const* second, int p2,
                                                   void const* third, int p3, int w, int h, void* dst, int dp,
                                                   int dl) noexcept
{
    return checked(helper::checkPrerequisitesForShuffleADIColor16bit(w, h, p1, p2, p3, dp, dl) && second && third,
                   first, dst, [&] { shuffle<std::uint16_t>(first, p1, second, p2, third, p3, w, h, dst, dp); });
}

namespace {

// The kernels hand plane 0 of source and destination and the destination's length to a worker.
template <worker* Worker>
bool run(img::img_descriptor const& dst, img::img_descriptor const& src) noexcept
{
    return Worker(src.planes[0].data, src.dim.width, src.dim.height, src.planes[0].pitch, dst.planes[0].data,
                  dst.planes[0].pitch, dst.buffer_length);
}

template <worker* Worker>
void binary(img::img_descriptor dst, img::img_descriptor src) noexcept
{
    // The result is dropped: a kernel whose worker refuses writes nothing and reports nothing.
    run<Worker>(dst, src);
}

constexpr auto transform_polpattern_to_ADI_MONO8 = binary<&TransformPolarizationPatternToReducedADI::cImplementation>;
constexpr auto transform_polpattern_to_ADI8_planar =
    binary<&TransformPolarizationPatternToReducedADIPlanar::cImplementation>;
constexpr auto transform_polpattern_to_ANGLES_PACKED8 =
    binary<&TransformPolarizationPatternToReduced4ChannelImage::referenceImplementation>;
constexpr auto transform_polpattern_to_ADI_MONO16 =
    binary<&TransformPolarizationPatternToReducedADI16bit::referenceImplementation>;
constexpr auto transform_polpattern_to_ADI16_planar =
    binary<&TransformPolarizationPatternToReducedADIPlanar16bit::referenceImplementation>;
constexpr auto transform_polpattern_to_ANGLES_PACKED16 =
    binary<&TransformPolarizationPatternToReduced4ChannelImage16bit::referenceImplementation>;

// The visualisation of the parameters' mode; the source is not checked against the mode.
void transform_polpattern_to_viz(img::img_descriptor const& dst, img::img_descriptor const& src,
                                 transform_params const& params) noexcept
{
    // Modes 2 and 3 read 2 x 2 cells and write half the size; mode 4 reads four bytes a pixel and
    // writes the full size, so the caller has to size the destination by mode. Other modes leave
    // it untouched.
    switch (params.polarization_mode) {
    case 2: run<&TransformPolarizationPatternToReducedADx::referenceImplementation>(dst, src); break;
    case 3: run<&TransformPolarizationPatternToMinimum::referenceImplementation>(dst, src); break;
    case 4: run<&TransformADIToReducedReflection::referenceImplementation>(dst, src); break;
    default: break;
    }
}

// The accumulations take every image at the first source's size, so all four must have it.
template <shuffle_worker* Worker>
void accumulate(img::img_descriptor dst, img::img_descriptor first, img::img_descriptor second,
                img::img_descriptor third) noexcept
{
    if (second.dim != first.dim || third.dim != first.dim || dst.dim != first.dim)
        return;
    // The worker gets one width and height, those of first; without the comparison above, a
    // smaller second or third image would be read past its end.
    Worker(first.planes[0].data, first.planes[0].pitch, second.planes[0].data, second.planes[0].pitch,
           third.planes[0].data, third.planes[0].pitch, first.dim.width, first.dim.height, dst.planes[0].data,
           dst.planes[0].pitch, dst.buffer_length);
}

constexpr auto transform_pol_accu_adi_rgb8_c = accumulate<&ShuffleADIColor::referenceImplementation>;
constexpr auto transform_pol_accu_adi_rgb16_c = accumulate<&ShuffleADIColor16bit::referenceImplementation>;

struct reduction {
    img::fourcc src;
    img::fourcc dst;
    dispatch::binary_kernel kernel;
};

using img::fourcc;
// A pair not listed here has no kernel. Each pair appears once, so the order does not affect the
// lookup.
constexpr reduction reductions[] = {
    {fourcc::P180, fourcc::ADI1, transform_polpattern_to_ADI_MONO8},
    {fourcc::P180, fourcc::PPM1, transform_polpattern_to_ANGLES_PACKED8},
    {fourcc::P180, fourcc::ADp1, transform_polpattern_to_ADI8_planar},
    {fourcc::P280, fourcc::ADp1, transform_polpattern_to_ADI8_planar},
    {fourcc::P280, fourcc::PPB1, transform_polpattern_to_ANGLES_PACKED8},
    {fourcc::P116, fourcc::ADI2, transform_polpattern_to_ADI_MONO16},
    {fourcc::P116, fourcc::PPM2, transform_polpattern_to_ANGLES_PACKED16},
    {fourcc::P116, fourcc::ADp2, transform_polpattern_to_ADI16_planar},
    {fourcc::P216, fourcc::ADp2, transform_polpattern_to_ADI16_planar},
    {fourcc::P216, fourcc::PPB2, transform_polpattern_to_ANGLES_PACKED16},
};

} // namespace

dispatch::binary_kernel get_transform_func_c(img::img_type const& dst, img::img_type const& src) noexcept
{
    // The half is an integer division, so a 641 x 480 source passes with a 320 x 240 destination,
    // and the kernel then refuses the odd width. The minimum of 2 keeps out sources whose half is
    // 0.
    if (src.dim.width < 2 || src.dim.height < 2 || dst.dim.width != src.dim.width / 2 ||
        dst.dim.height != src.dim.height / 2)
        return nullptr;
    for (auto const& r : reductions)
        if (r.src == src.fourcc && r.dst == dst.fourcc)
            return r.kernel;
    return nullptr;
}

dispatch::param_kernel get_transform_vis_func_c(img::img_type const&, img::img_type const& src) noexcept
{
    // The destination type is ignored and the mode arrives with the call, so a non-null result
    // does not promise that a given mode writes anything.
    bool const known = src.fourcc == fourcc::P180 || src.fourcc == fourcc::P280 || src.fourcc == fourcc::ADC1 ||
                       src.fourcc == fourcc::ADI1;
    return known ? transform_polpattern_to_viz : nullptr;
}

dispatch::pol_accu_kernel get_transform_pol_accu_c(img::img_type const& dst) noexcept
{
    // The destination code alone picks the sample size; the image sizes are compared when the
    // kernel runs.
    if (dst.fourcc == fourcc::ADC1)
        return transform_pol_accu_adi_rgb8_c;
    if (dst.fourcc == fourcc::ADC2)
        return transform_pol_accu_adi_rgb16_c;
    return nullptr;
}

} // namespace img_filter::transform::polarization
