/*
 * Packs chart tile masks onto square bit pages, one page after another. Each mask is first reduced
 * to two per-column profiles, and the charts without a page are listed by falling area. Three
 * passes then shorten that shared list on a page, each writing placements and page bits and
 * leaving what it could not place to the next pass or page. Each pass starts from the page's
 * current bits, so it sees what earlier passes and earlier calls put there. prepare has to succeed
 * before fillPage is called.
 */
#include "applications/texturing/unwrap/legacy_mask_packer.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/math/heap_sort.h"
#include "applications/core/pools/empty_rectangle_finder.h"
#include "applications/core/tasks/parallel.h"

#include <algorithm>
#include <atomic>

namespace vm {

namespace {

constexpr std::uint32_t kDropRanges = 16;
// Below this many profile comparisons a drop search runs on one thread.
constexpr std::uint64_t kSerialDropWork = 1u << 16;
constexpr std::uint32_t kHoleRectangles = 100;
constexpr std::uint32_t kHoleWorkers = 16;
constexpr double kHoleTimeLimit = 5.0;
constexpr std::uint32_t kBandWorkers = 8;
// Longest side the band pass takes, and its bucket count, with one bucket per side length: side 1
// goes to bucket 0, side 64 to bucket 63.
constexpr std::uint32_t kBandBuckets = 64;

bool maskBit(const std::uint8_t* bits, std::uint64_t k) { return (bits[k >> 3] >> (k & 7)) & 1; }

// Atomic because another worker may be setting a different bit of the same byte. The const_cast
// only serves atomic_ref; nothing is written.
bool pageBit(const std::uint8_t* bits, std::uint64_t k)
{
    const std::uint8_t byte =
        std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(bits[k >> 3])).load(std::memory_order_relaxed);
    return (byte >> (k & 7)) & 1;
}

// The OR must be one atomic step: with a separate load and store, two workers setting different
// bits of one byte could lose one of them.
void setPageBit(std::uint8_t* bits, std::uint64_t k)
{
    std::atomic_ref<std::uint8_t>(bits[k >> 3]).fetch_or(std::uint8_t(1u << (k & 7)), std::memory_order_relaxed);
}

// The best position of the x in [first, end): the deepest, the leftmost of
// equal depth.
struct DropCandidate {
    bool found = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// For each x, f is the largest bottom[c] - top[x + c], given by the column that touches first.
// With bottom {1, 0} over top {5, 3} the differences are -4 and -3, so f = -3 and y = 2: the
// lowest cells land in rows 3 and 2, above 5 and 3. f >= 0 means the chart collides even at row 0.
// end may be at most W - w + 1, or x + c leaves the profile.
DropCandidate searchDrops(std::uint32_t first, std::uint32_t end, std::uint32_t w, const std::int32_t* bottom,
                          const std::int32_t* top)
{
    DropCandidate best;
    for (std::uint32_t x = first; x < end; ++x) {
        // Column 0 always counts, even when empty: the chart never ends
        // below the first occupied cell under its left edge.
        std::int32_t f = bottom[0] - top[x];
        for (std::uint32_t c = 1; c < w; ++c)
            if (bottom[c] >= 0)
                f = std::max(f, bottom[c] - top[x + c]);
        if (f >= 0)
            continue;
        const std::int32_t y = -f - 1;
        if (!best.found || y > best.y)
            best = {true, static_cast<std::int32_t>(x), y};
    }
    return best;
}

// An empty column gets side, one past the last row, so that a chart can rest on the page's bottom
// edge. Free cells below the first occupied one are invisible to the drop pass and are left to the
// other two.
void topProfileOfPage(std::uint32_t side, const std::uint8_t* bits, std::int32_t* top)
{
    for (std::uint32_t x = 0; x < side; ++x) {
        top[x] = static_cast<std::int32_t>(side);
        for (std::uint32_t r = 0; r < side; ++r)
            if (pageBit(bits, std::uint64_t{r} * side + x)) {
                top[x] = static_cast<std::int32_t>(r);
                break;
            }
    }
}

// State for packing one set of charts: prepare builds the profiles and the work list once, then
// fillPage runs page by page until remaining is 0. The size, mask and placement arrays are
// borrowed and must outlive the object.
class MaskPacker {
public:
    MaskPacker(std::uint32_t side, const LegacyChartSize* sizes, const std::uint8_t* masks,
               LegacyTilePlacement* placements)
        : side_(side), sizes_(sizes), masks_(masks), placements_(placements)
    {
    }

    HRESULT prepare(std::uint32_t chartCount)
    {
        VM_RETURN_IF_FAILED(chartOffset_.reallocate(chartCount));
        std::uint64_t columns = 0;
        for (std::uint32_t i = 0; i < chartCount; ++i) {
            // The profiles lie end to end: widths 3, 5 and 2 give offsets 0, 3 and 8, and 10
            // columns in all.
            chartOffset_[i] = columns;
            columns += sizes_[i].width;
        }
        VM_RETURN_IF_FAILED(chartTop_.reallocate(columns));
        VM_RETURN_IF_FAILED(chartBottom_.reallocate(columns));
        for (std::uint32_t i = 0; i < chartCount; ++i) {
            computeMaskProfile(sizes_[i].width, sizes_[i].height, mask(i), chartTop_.data() + chartOffset_[i]);
            computeMaskFarProfile(sizes_[i].width, sizes_[i].height, mask(i), chartBottom_.data() + chartOffset_[i]);
        }
        // The unplaced charts, the largest first.
        CountedBuffer<ScoredId> order;
        VM_RETURN_IF_FAILED(order.reallocate(chartCount));
        std::uint32_t n = 0;
        // Charts that arrive with a page stay off the list and keep their placement. The area is
        // multiplied in double because a 32-bit product could overflow.
        for (std::uint32_t i = 0; i < chartCount; ++i)
            if (placements_[i].page == -1)
                order[n++] = {i, static_cast<float>(double(sizes_[i].width) * sizes_[i].height / 1000000.0)};
        heapSortPairsByKeyDesc(order.data(), n);
        VM_RETURN_IF_FAILED(current_.reallocate(n));
        VM_RETURN_IF_FAILED(next_.reallocate(n));
        VM_RETURN_IF_FAILED(placed_.reallocate(n));
        VM_RETURN_IF_FAILED(pageProfile_.reallocate(side_));
        for (std::uint32_t k = 0; k < n; ++k)
            current_[k] = order[k].id;
        currentCount_ = n;
        return S_OK;
    }

    std::uint32_t remaining() const { return currentCount_; }

    // Runs the chosen passes in a fixed order. The checks on currentCount_ are needed:
    // fillPageHoles reads the middle entry of the list, so there must be one.
    HRESULT fillPage(std::int32_t page, std::uint8_t* bits, std::uint32_t passes)
    {
        page_ = page;
        bits_ = bits;
        if (passes & kLegacyDropPass)
            VM_RETURN_IF_FAILED(dropChartsOnPage());
        if (currentCount_ && (passes & kLegacyHolePass))
            VM_RETURN_IF_FAILED(fillPageHoles());
        if (currentCount_ && (passes & kLegacyBandPass))
            VM_RETURN_IF_FAILED(placeSmallChartsInBands());
        return S_OK;
    }

private:
    const std::uint8_t* mask(std::uint32_t chart) const { return masks_ + sizes_[chart].maskOffset; }
    const std::int32_t* top(std::uint32_t chart) const { return chartTop_.data() + chartOffset_[chart]; }
    const std::int32_t* bottom(std::uint32_t chart) const { return chartBottom_.data() + chartOffset_[chart]; }

    // The chart dropped onto `profile` (W columns): placed at (x0 + x,
    // y0 + y) when it fits, the profile lowered under it.
    HRESULT dropInto(std::uint32_t chart, std::int32_t* profile, std::uint32_t W, std::int32_t x0, std::int32_t y0,
                     bool* placed)
    {
        *placed = false;
        const LegacyChartSize& size = sizes_[chart];
        TilePosition at{};
        const HRESULT hr = findDropPosition(size.width, bottom(chart), W, profile, &at);
        // S_FALSE, no room, becomes S_OK with *placed false, so that only real errors stop the
        // caller's loop.
        if (hr != S_OK)
            return FAILED(hr) ? hr : S_OK;
        const std::int32_t* chartTop = top(chart);
        // Keeps the highest occupied row per column. A chart column without bits has its top equal
        // to the height, so the profile there comes down to at.y + height, as if blocked from just
        // below the chart's box.
        for (std::uint32_t c = 0; c < size.width; ++c)
            profile[at.x + c] = std::min(profile[at.x + c], at.y + chartTop[c]);
        writeMaskIntoPage({x0 + at.x, y0 + at.y}, size.width, size.height, mask(chart), side_, side_, bits_);
        placements_[chart] = {page_, x0 + at.x, y0 + at.y};
        *placed = true;
        return S_OK;
    }

    // Each chart gets one try, in list order, against a profile that every placement lowers. Those
    // that do not fit go to next_ in the same order, and the swap makes them the new list.
    HRESULT dropChartsOnPage()
    {
        topProfileOfPage(side_, bits_, pageProfile_.data());
        std::uint32_t deferred = 0;
        for (std::uint32_t k = 0; k < currentCount_; ++k) {
            bool placed = false;
            VM_RETURN_IF_FAILED(dropInto(current_[k], pageProfile_.data(), side_, 0, 0, &placed));
            if (!placed)
                next_[deferred++] = current_[k];
        }
        std::swap(current_, next_);
        currentCount_ = deferred;
        return S_OK;
    }

    HRESULT fillPageHoles()
    {
        Holder<IEmptyRectangleFinder> finder;
        VM_RETURN_IF_FAILED(createEmptyRectangleFinder(finder.put(), side_, side_, bits_));
        const LegacyChartSize& middle = sizes_[current_[currentCount_ / 2]];
        std::uint32_t count = 0;
        const EmptyRectangle* rectangles = nullptr;
        VM_RETURN_IF_FAILED(finder->FindMany(std::max(middle.width, 1u), std::max(middle.height, 1u), kHoleTimeLimit,
                                             kHoleRectangles, &count, &rectangles));
        if (count == 0)
            return S_OK;
        const ParallelTeam team = insideParallelRegion() ? ParallelTeam::one() : ParallelTeam::ofThisThread();
        const std::uint32_t workers = std::min({count, kHoleWorkers, static_cast<std::uint32_t>(team.size())});
        // One byte per list position: each worker writes only its own.
        std::fill_n(placed_.data(), currentCount_, std::uint8_t{0});
        CountedBuffer<std::int32_t> profiles;
        VM_RETURN_IF_FAILED(profiles.reallocate(std::uint64_t{workers} * side_));
        std::atomic<std::uint32_t> nextRectangle{0};
        // Worker k owns the list positions k, k + workers, ...; the
        // rectangles are handed out one at a time.
        VM_RETURN_IF_FAILED(parallelFor(ParallelTeam(workers), workers, 1, [&](std::uint64_t k, int) -> HRESULT {
            std::int32_t* profile = profiles.data() + k * side_;
            for (;;) {
                const std::uint32_t r = nextRectangle.fetch_add(1, std::memory_order_relaxed);
                if (r >= count)
                    return S_OK;
                const EmptyRectangle& rect = rectangles[r];
                const std::uint32_t R = rect.x1 - rect.x0;
                // The profile starts flat at the rectangle's height and the page bits are not read
                // again, so the rectangles must be free and must not overlap each other. One 10
                // wide and 4 high starts with ten columns of 4.
                std::fill_n(profile, R, static_cast<std::int32_t>(rect.y1 - rect.y0));
                // With 4 workers and 10 charts, worker 1 tries positions 1, 5 and 9 only. No two
                // workers share a chart, so the placements need no lock, but which rectangle a
                // chart ends in can change with timing.
                for (std::uint64_t at = k; at < currentCount_; at += workers) {
                    if (placed_[at])
                        continue;
                    bool placed = false;
                    VM_RETURN_IF_FAILED(dropInto(current_[at], profile, R, static_cast<std::int32_t>(rect.x0),
                                                 static_cast<std::int32_t>(rect.y0), &placed));
                    placed_[at] = placed ? 1 : 0;
                }
            }
        }));
        // Compacting in place works because kept never runs ahead of k; the order of the remaining
        // charts stays.
        std::uint32_t kept = 0;
        for (std::uint32_t k = 0; k < currentCount_; ++k)
            if (!placed_[k])
                current_[kept++] = current_[k];
        currentCount_ = kept;
        return S_OK;
    }

    // Gives each worker a horizontal band and packs small charts by their bounding rectangles,
    // smallest bucket first. Each bucket scans the bands again from the top, so gaps passed over
    // for one size are offered to the next. A chart is tried in one band only, that of the worker
    // that drew it.
    HRESULT placeSmallChartsInBands()
    {
        const ParallelTeam team = insideParallelRegion() ? ParallelTeam::one() : ParallelTeam::ofThisThread();
        std::uint32_t workers = std::min(kBandWorkers, static_cast<std::uint32_t>(team.size()));
        // Bands must be equally high and cover the page, so the worker count drops until it
        // divides the side: for 1002 tiles, 8 and 7 fail and 6 gives bands of 167 rows.
        while (workers > 1 && side_ % workers != 0)
            --workers;
        const std::uint32_t bandHeight = side_ / workers;

        // Buckets by the larger side; larger charts are left over at once.
        CountedBuffer<std::uint32_t> bucketCount, bucketStart, bucketCharts;
        VM_RETURN_IF_FAILED(bucketCount.reallocateFilled(kBandBuckets + 1, 0));
        VM_RETURN_IF_FAILED(bucketStart.reallocate(kBandBuckets + 1));
        VM_RETURN_IF_FAILED(bucketCharts.reallocate(currentCount_));
        std::uint32_t deferred = 0;
        for (std::uint32_t k = 0; k < currentCount_; ++k) {
            const std::uint32_t s = std::max(sizes_[current_[k]].width, sizes_[current_[k]].height);
            if (s > kBandBuckets)
                next_[deferred++] = current_[k];
            else
                ++bucketCount[s - 1];
        }
        // A counting sort: the counts turn into start offsets, then are reset and reused as fill
        // positions, which ends at the same counts. For sides 3, 1, 3 the buckets of sides 1 and 3
        // start at 0 and 1.
        std::uint32_t at = 0;
        for (std::uint32_t b = 0; b < kBandBuckets; ++b) {
            bucketStart[b] = at;
            at += bucketCount[b];
            bucketCount[b] = 0;
        }
        for (std::uint32_t k = 0; k < currentCount_; ++k) {
            const std::uint32_t s = std::max(sizes_[current_[k]].width, sizes_[current_[k]].height);
            if (s <= kBandBuckets) {
                const std::uint32_t b = s - 1;
                bucketCharts[bucketStart[b] + bucketCount[b]++] = current_[k];
            }
        }

        CountedBuffer<std::uint32_t> runs;
        VM_RETURN_IF_FAILED(runs.reallocate(std::uint64_t{workers} * side_));
        // A chart's byte: 1 once placed; the others are left over in
        // bucket order.
        std::fill_n(placed_.data(), currentCount_, std::uint8_t{0});
        for (std::uint32_t b = 0; b < kBandBuckets; ++b) {
            const std::uint32_t first = bucketStart[b], n = bucketCount[b];
            if (n == 0)
                continue;
            std::atomic<std::uint32_t> nextChart{0};
            VM_RETURN_IF_FAILED(parallelFor(ParallelTeam(workers), workers, 1, [&](std::uint64_t k, int) -> HRESULT {
                BandCursor band{static_cast<std::uint32_t>(k) * bandHeight, bandHeight, runs.data() + k * side_};
                startBand(band);
                for (;;) {
                    const std::uint32_t j = nextChart.fetch_add(1, std::memory_order_relaxed);
                    if (j >= n)
                        return S_OK;
                    // Each j is drawn once, so this byte has one writer. placed_ is indexed by
                    // position in bucketCharts here, not in current_ as in the hole pass.
                    placed_[first + j] = firstFitInBand(band, bucketCharts[first + j]) ? 1 : 0;
                }
            }));
        }
        // The charts too large for the bands already stand at the front of next_. The small ones
        // follow by growing side, so the list may no longer fall in area.
        for (std::uint32_t k = 0; k < at; ++k)
            if (!placed_[k])
                next_[deferred++] = bucketCharts[k];
        std::swap(current_, next_);
        currentCount_ = deferred;
        return S_OK;
    }

    // One worker's scan position in its band. Within a bucket it only moves forward: after a
    // placement it stands just right of the chart.
    struct BandCursor {
        std::uint32_t start; // first page row of the band
        std::uint32_t height;
        std::uint32_t* runs; // free cells ending at the cursor's row, per column
        std::uint32_t row = 0;
        std::uint32_t column = 0;
    };

    // The counts begin at the band's first row and never include rows above it, which keeps every
    // rectangle found inside the band.
    void startBand(BandCursor& band) const
    {
        band.row = band.column = 0;
        for (std::uint32_t c = 0; c < side_; ++c)
            band.runs[c] = pageBit(bits_, std::uint64_t{band.start} * side_ + c) ? 0 : 1;
    }

    // When w neighbouring columns each have at least h free cells ending at the current row, the
    // rectangle ending there is free. With start 100, row 4, c = 7, w = 2 and h = 3 it covers
    // columns 6 to 7 and rows 102 to 104. After a false return row equals height, so later charts
    // of the bucket fail at once in this band.
    bool firstFitInBand(BandCursor& band, std::uint32_t chart)
    {
        const std::uint32_t w = sizes_[chart].width, h = sizes_[chart].height;
        while (band.row < band.height) {
            std::uint32_t run = 0;
            for (std::uint32_t c = band.column; c < side_; ++c) {
                run = band.runs[c] >= h ? run + 1 : 0;
                if (run < w)
                    continue;
                // The whole rectangle, not only the mask, is taken.
                const std::uint32_t x0 = c + 1 - w, y0 = band.start + band.row + 1 - h;
                for (std::uint32_t r = 0; r < h; ++r)
                    for (std::uint32_t x = x0; x <= c; ++x)
                        setPageBit(bits_, std::uint64_t{y0 + r} * side_ + x);
                // The taken cells reach down to this row, so the free count below the chart starts
                // again from 0.
                for (std::uint32_t x = x0; x <= c; ++x)
                    band.runs[x] = 0;
                band.column = c + 1;
                placements_[chart] = {page_, static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)};
                return true;
            }
            ++band.row;
            band.column = 0;
            if (band.row < band.height) {
                const std::uint64_t rowStart = std::uint64_t{band.start + band.row} * side_;
                for (std::uint32_t c = 0; c < side_; ++c)
                    band.runs[c] = pageBit(bits_, rowStart + c) ? 0 : band.runs[c] + 1;
            }
        }
        return false;
    }

    const std::uint32_t side_;
    const LegacyChartSize* sizes_;
    const std::uint8_t* masks_;
    LegacyTilePlacement* placements_;
    CountedBuffer<std::uint64_t> chartOffset_;
    CountedBuffer<std::int32_t> chartTop_;
    CountedBuffer<std::int32_t> chartBottom_;
    CountedBuffer<std::uint32_t> current_;
    CountedBuffer<std::uint32_t> next_;
    CountedBuffer<std::uint8_t> placed_;
    CountedBuffer<std::int32_t> pageProfile_;
    std::uint32_t currentCount_ = 0;
    std::int32_t page_ = 0;
    std::uint8_t* bits_ = nullptr;
};

} // namespace

HRESULT createLegacyPageList(IBitMatrixList** out, std::uint32_t tilesPerSide)
{
    if (tilesPerSide == 0)
        return E_INVALIDARG;
    return createBitMatrixList(out, tilesPerSide);
}

HRESULT findDropPosition(std::uint32_t w, const std::int32_t* bottom, std::uint32_t W, const std::int32_t* top,
                         TilePosition* out)
{
    if (!bottom || !top || !out)
        return E_INVALIDARG;
    if (w == 0 || w > W)
        return S_FALSE;
    const std::uint32_t positions = W - w + 1;
    DropCandidate best;
    // On a page of 1024 columns a chart 64 wide costs 961 x 64 = 61504 comparisons and stays on
    // one thread; one 128 wide costs 897 x 128 = 114816 and is split.
    if (std::uint64_t{positions} * w <= kSerialDropWork || insideParallelRegion()) {
        best = searchDrops(0, positions, w, bottom, top);
    } else {
        // Contiguous ranges searched side by side, merged in range order
        // so that the leftmost of the deepest wins whatever the timing.
        DropCandidate found[kDropRanges];
        // Rounded up so that the 16 ranges cover every position: 100 positions give steps of 7,
        // range 14 holds only 98 and 99, and range 15 is empty.
        const std::uint32_t step = (positions + kDropRanges - 1) / kDropRanges;
        (void)parallelFor(ParallelTeam::ofThisThread(), kDropRanges, 1, [&](std::uint64_t k, int) -> HRESULT {
            const std::uint64_t first = k * step, end = std::min<std::uint64_t>(first + step, positions);
            if (first < end)
                found[k] = searchDrops(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end), w, bottom,
                                       top);
            return S_OK;
        });
        for (const DropCandidate& c : found)
            if (c.found && (!best.found || c.y > best.y))
                best = c;
    }
    if (!best.found)
        return S_FALSE;
    *out = {best.x, best.y};
    return S_OK;
}

// Signed 64-bit coordinates let a mask hang over any edge: cells off the page are skipped instead
// of wrapping into another row. Mask rows have no padding, so row r starts at bit r x w.
void writeMaskIntoPage(TilePosition at, std::uint32_t w, std::uint32_t h, const std::uint8_t* mask,
                       std::uint32_t pageWidth, std::uint32_t pageHeight, std::uint8_t* pageBits)
{
    for (std::uint32_t r = 0; r < h; ++r) {
        const std::int64_t y = std::int64_t{at.y} + r;
        if (y < 0 || y >= pageHeight)
            continue;
        for (std::uint32_t c = 0; c < w; ++c) {
            const std::int64_t x = std::int64_t{at.x} + c;
            if (x < 0 || x >= pageWidth || !maskBit(mask, std::uint64_t{r} * w + c))
                continue;
            setPageBit(pageBits, static_cast<std::uint64_t>(y) * pageWidth + static_cast<std::uint64_t>(x));
        }
    }
}

void computeMaskProfile(std::uint32_t w, std::uint32_t h, const std::uint8_t* mask, std::int32_t* top)
{
    for (std::uint32_t c = 0; c < w; ++c) {
        top[c] = static_cast<std::int32_t>(h);
        for (std::uint32_t r = 0; r < h; ++r)
            if (maskBit(mask, std::uint64_t{r} * w + c)) {
                top[c] = static_cast<std::int32_t>(r);
                break;
            }
    }
}

// Scans upwards from the last row; r-- > 0 tests before it decrements, so the unsigned counter
// still handles row 0 and then stops. searchDrops skips columns marked -1, except column 0.
void computeMaskFarProfile(std::uint32_t w, std::uint32_t h, const std::uint8_t* mask, std::int32_t* bottom)
{
    for (std::uint32_t c = 0; c < w; ++c) {
        bottom[c] = -1;
        for (std::uint32_t r = h; r-- > 0;)
            if (maskBit(mask, std::uint64_t{r} * w + c)) {
                bottom[c] = static_cast<std::int32_t>(r);
                break;
            }
    }
}

HRESULT packChartMasksOnPages(IBitMatrixList* pages, std::uint32_t chartCount, const LegacyChartSize* sizes,
                              const std::uint8_t* masks, LegacyTilePlacement* placements, std::uint32_t passes)
{
    if (!pages)
        return E_INVALIDARG;
    if (chartCount == 0)
        return S_OK;
    if (!sizes || !masks || !placements)
        return E_INVALIDARG;
    const std::uint32_t side = pages->GetSideLength();
    // Sides of 0 are refused too, since the band pass uses the larger side minus 1 as an index.
    // Charts that already have a page are checked as well.
    for (std::uint32_t i = 0; i < chartCount; ++i)
        if (sizes[i].width > side || sizes[i].height > side || sizes[i].width == 0 || sizes[i].height == 0)
            return E_FAIL;
    MaskPacker packer(side, sizes, masks, placements);
    VM_RETURN_IF_FAILED(packer.prepare(chartCount));
    std::uint32_t page = pages->GetCount() ? pages->GetCount() - 1 : 0;
    // Starts on the last page, which may still have room. A chart within the page size always fits
    // an empty page in the drop pass, so with that pass on, each fresh page takes at least one;
    // the extra round is for a first page that is already full. The 64-bit round lets the loop end
    // even at the largest chartCount.
    for (std::uint64_t round = 0; round <= chartCount && packer.remaining(); ++round, ++page) {
        if (page >= pages->GetCount())
            VM_RETURN_IF_FAILED(pages->AddMatrix());
        std::uint8_t* bits = nullptr;
        VM_RETURN_IF_FAILED(pages->GetMatrixBits(page, &bits));
        VM_RETURN_IF_FAILED(packer.fillPage(static_cast<std::int32_t>(page), bits, passes));
    }
    return packer.remaining() ? kChartsDoNotFitPages : S_OK;
}

} // namespace vm
