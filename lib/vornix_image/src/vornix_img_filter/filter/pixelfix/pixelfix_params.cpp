/*
 * Learns from an image how strongly the eight positions of the 2 x 4 block differ, and turns that
 * into a gain table indexed by brightness. The calls must come in order: setup, one brightness
 * pass for the sample width, then the table build. The brightness pass sums samples into buckets
 * by cell brightness and records the brightness of the cells, with which the caller later picks a
 * row of the table. The state and its cell table share one block, whose size
 * get_scratch_space_size gives.
 */
#include "vornix_img_filter/filter/pixelfix/pixelfix_params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace q417_pixelfix_internal {

namespace {

// A bucket with fewer cells than this gets interpolated gains instead of its own averages.
constexpr int min_valid_count = 4097;

// Runs `visit(cell index, pixel(position))` for every complete 2 x 4 cell: columns 4k and 4k + 1 of
// rows 8m to 8m + 3.
template <class Pixel, class Visit>
void for_each_cell(img::img_descriptor const& image, pixelfix_state_int const& state, Visit visit) noexcept
{
    if (image.planes[0].data == nullptr)
        return;
    int const w = image.dim.width, h = image.dim.height;
    for (int m = 0; 8 * m + 3 < h; ++m) {
        std::uint8_t const* rows[4];
        for (int r = 0; r < 4; ++r)
            rows[r] = image.planes[0].data + std::ptrdiff_t(8 * m + r) * image.planes[0].pitch;
        // With an even width and a height that is a multiple of 4, this fills all cells the gain
        // pass reads. In a 6 x 12 image these are k = 0 and 1 in cell rows 0 and 1.
        for (int k = 0; 4 * k + 1 < w && k < state.cell_stride; ++k) {
            std::array<std::uint32_t, position_count> values;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 2; ++c) {
                    Pixel v;
                    std::memcpy(&v, rows[r] + std::ptrdiff_t(4 * k + c) * sizeof(Pixel), sizeof(Pixel));
                    values[std::size_t(2 * r + c)] = v;
                }
            visit(m * state.cell_stride + k, values);
        }
    }
}

// Enters a cell: the brightness into the cell table, the samples into their bucket when bucket >= 0.
void enter_cell(pixelfix_state_int& state, int index, std::int32_t brightness, int bucket,
                std::array<std::uint32_t, position_count> const& values) noexcept
{
    // The brightness is stored even for a cell kept out of the statistics, because its pixels
    // still need a gain.
    state.cells[index] = brightness;
    if (bucket < 0)
        return;
    auto& b = state.buckets[std::size_t(bucket)];
    for (int p = 0; p < position_count; ++p)
        b.sum[std::size_t(p)] += values[std::size_t(p)];
    ++b.count;
}

std::uint32_t sum_of(std::array<std::uint32_t, position_count> const& values) noexcept
{
    // Eight 16-bit samples add up to at most 524280, so 32 bits are enough.
    std::uint32_t s = 0;
    for (auto v : values)
        s += v;
    return s;
}

} // namespace

void pixelfix_clear_and_setup_state(pixelfix_state_int& state, img::img_type type) noexcept
{
    // The sums accumulate, so a block reused for another frame would mix both frames without this
    // reset.
    for (auto& b : state.buckets) {
        b.sum.fill(0);
        b.count = 0;
        b.valid = false;
    }
    state.cell_stride = std::max(0, type.dim.width) / 4 + 1;
    // The cell table starts right behind the struct, so the state must sit at the start of a block
    // of the full scratch size. The entries are undefined until the brightness pass writes them.
    state.cells = reinterpret_cast<std::int32_t*>(reinterpret_cast<std::uint8_t*>(&state) + sizeof(pixelfix_state_int));
}

void pixelfix_calc_brightness_y8(img::img_descriptor image, pixelfix_state_int& state) noexcept
{
    for_each_cell<std::uint8_t>(image, state, [&](int index, auto const& values) {
        std::uint32_t const s = sum_of(values);
        // The sum of eight samples gives the mean as s >> 3 and a bucket 32 brightness levels wide
        // as s >> 8. A sum of 1000 is brightness 125 in bucket 3; from 1920, a mean of 240, the
        // cell enters no bucket.
        enter_cell(state, index, std::int32_t(s >> 3), s <= 1919 ? int(s >> 8) : -1, values);
    });
}

void pixelfix_calc_brightness_y16(img::img_descriptor image, pixelfix_state_int& state) noexcept
{
    for_each_cell<std::uint16_t>(image, state, [&](int index, auto const& values) {
        std::uint32_t const s = sum_of(values);
        // The same scale for 16-bit samples: a sum of 256000 is brightness 125 in bucket 3, and
        // the cutoff at 491520 again lies at brightness 240.
        enter_cell(state, index, std::int32_t(s >> 11), (s >> 15) <= 14 ? int(s >> 16) : -1, values);
    });
}

void pixelfix_build_precalc_table(pixelfix_state_int& state) noexcept
{
    // The loop below turns sums into averages in place, while the global average still needs the
    // raw sums, hence the copy.
    auto const measured = state.buckets;

    for (int i = 0; i <= 6; ++i) {
        auto& b = state.buckets[std::size_t(i)];
        b.valid = b.count >= min_valid_count;
        if (b.valid)
            for (auto& s : b.sum)
                s /= std::uint64_t(b.count);
    }

    std::uint64_t total = 0;
    for (auto const& b : measured)
        total += std::uint64_t(std::max(0, b.count));
    for (int p = 0; p < position_count; ++p) {
        // With no cell counted, all positions get the same value, which makes the gains of the end
        // buckets 1.
        std::uint64_t global = 255;
        if (total > 0) {
            std::uint64_t sum = 0;
            for (auto const& b : measured)
                sum += b.sum[std::size_t(p)];
            global = sum / total;
        }
        state.buckets[0].sum[std::size_t(p)] = global;
        state.buckets[7].sum[std::size_t(p)] = global;
    }
    state.buckets[0].valid = state.buckets[7].valid = true;

    float gains[bucket_count][position_count];
    for (int i = 0; i < bucket_count; ++i) {
        auto const& b = state.buckets[std::size_t(i)];
        if (!b.valid)
            continue;
        // The brightest position keeps gain 1 and the others are raised to it: averages of 100 and
        // 80 give 1 and 1.25. A zero average gives gain 0 instead of a division by zero.
        std::uint64_t const largest = *std::max_element(b.sum.begin(), b.sum.end());
        for (int p = 0; p < position_count; ++p) {
            std::uint64_t const avg = b.sum[std::size_t(p)];
            gains[i][p] = avg == 0 ? 0.f : float(largest) / float(avg);
        }
    }
    // Invalid buckets between their nearest valid neighbours; bucket 0 stands at -1 and bucket 7
    // at 8 when no measured bucket lies on that side.
    for (int i = 1; i <= 6; ++i) {
        if (state.buckets[std::size_t(i)].valid)
            continue;
        int lo = 0, lo_at = -1;
        for (int j = i - 1; j >= 1; --j)
            if (state.buckets[std::size_t(j)].valid) {
                lo = lo_at = j;
                break;
            }
        int hi = 7, hi_at = 8;
        for (int j = i + 1; j <= 6; ++j)
            if (state.buckets[std::size_t(j)].valid) {
                hi = hi_at = j;
                break;
            }
        // If bucket 3 alone is valid, bucket 5 lies between 3 and the end at 8: span 5, so 3/5 of
        // bucket 3 and 2/5 of bucket 7.
        float const span = float(hi_at - lo_at);
        for (int p = 0; p < position_count; ++p)
            gains[i][p] = gains[lo][p] * float(hi_at - i) / span + gains[hi][p] * float(i - lo_at) / span;
    }

    for (int j = 0; j < 256; ++j) {
        float const t = float(j) / 32.f;
        int const k = int(t);
        float const f = t - float(k);
        // Brightness 125 gives t = 3.90625, a blend of buckets 3 and 4 with f = 0.90625. From 224
        // on both indices are 7, so the gain stays constant and the index in range.
        int const k2 = std::min(k, 6) + 1;
        for (int p = 0; p < position_count; ++p)
            state.precalc[j][p] = std::fma(gains[k2][p] - gains[k][p], f, gains[k][p]);
    }
}

} // namespace q417_pixelfix_internal

namespace img_filter::filter::q417_pixelfix {

std::size_t get_scratch_space_size(img::img_type type) noexcept
{
    if (type.dim.width < 0 || type.dim.height < 0)
        return 0;
    // The cell count per row must match `cell_stride` from the setup, or the brightness pass would
    // write past the block.
    std::uint64_t const cells = std::uint64_t(type.dim.height / 8 + 1) * std::uint64_t(type.dim.width / 4 + 1);
    return std::size_t(sizeof(q417_pixelfix_internal::pixelfix_state_int) + 4 * cells);
}

} // namespace img_filter::filter::q417_pixelfix
