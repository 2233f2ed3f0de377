/*
 * Packs chart masks onto bitmap pages by shrinking a list of waiting batch indices, current_, pass
 * by pass. A pass places the charts it can, hands the others to defer, and promoteDeferredCharts
 * makes them the list of the next pass. The passes share occupancy_ as the record of taken cells,
 * while skyline_, floor_ and runs_ are working views of free space that have to match it when they
 * are read. place does not test for overlap, so a position must first come from deepestDrop or
 * from the window scan over runs_. The empty rectangle search works on a bit grid alone and keeps
 * no state between calls.
 */
#include "applications/texturing/unwrap/chart_page_packer.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/math/heap_sort.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace vm {

namespace {

// Starting value for a minimum over columns. Page sides stop at 32767, so a real depth cannot
// exceed it.
constexpr std::int32_t kNoDepth = 0x7FFF;

// Index 70, for example, is bit 6 of word 1.
inline bool testBit(const std::uint64_t* bits, std::uint64_t index) { return (bits[index >> 6] >> (index & 63)) & 1u; }
inline void setBit(std::uint64_t* bits, std::uint64_t index) { bits[index >> 6] |= std::uint64_t{1} << (index & 63); }

// An open bar of the row scan in findEmptyRectangles: the column where it begins and the bar
// height that was running before it rose.
struct StackEntry {
    std::uint32_t start;
    std::uint32_t below;
};

class ChartPagePacker final : public ComObject<ChartPagePacker, IChartPagePacker> {
public:
    HRESULT init(std::uint32_t side)
    {
        if (side == 0 || side > kMaxChartPageSide)
            return E_INVALIDARG;
        side_ = side;
        const std::uint64_t cells = std::uint64_t{side} * side;
        VM_RETURN_IF_FAILED(occupancy_.reallocate(cells / 64 + 1));
        VM_RETURN_IF_FAILED(skyline_.reallocate(side));
        VM_RETURN_IF_FAILED(floor_.reallocate(side));
        VM_RETURN_IF_FAILED(topProfile_.reallocate(side));
        VM_RETURN_IF_FAILED(runs_.reallocate(cells));
        // For side 256, s is 16: at most 8 rectangles per page, charts up to 32 x 32 cells count
        // as small, and a rectangle must measure at least 64 x 64.
        const auto s = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(side)));
        maxRectangles_ = s / 2;
        smallChartLimit_ = 2 * s;
        VM_RETURN_IF_FAILED(rectangles_.reallocate(maxRectangles_ + 1));
        VM_RETURN_IF_FAILED(bucketStart_.reallocate(smallChartLimit_ + 1));
        VM_RETURN_IF_FAILED(bucketCounts_.reallocate(smallChartLimit_));
        return openPage();
    }

    HRESULT PackCharts(const ChartBatch& batch, IProgressReportCallback* progress) override
    {
        // A call that ended with E_ABORT may have placed masks after the last skyline refresh, so
        // the heights are read again from occupancy_ before anything is dropped.
        recomputeSkyline();
        const std::uint64_t n = batch.count;
        if (n == 0)
            return S_OK;
        if (n >= (std::uint64_t{1} << 60) || !batch.records || !batch.placements)
            return E_INVALIDARG;
        // Borrowed for this call: the passes read records through batch() and write placements
        // through place(), so both arrays must outlive the call.
        records_ = batch.records;
        placements_ = batch.placements;
        VM_RETURN_IF_FAILED(growChartArrays(n));
        sortChartsByCellArea(n);
        computeBottomProfiles(n);

        // Each cycle works on one page, and the bound allows n + 1 of them, so a chart that fits
        // no empty page cannot keep the loop running.
        for (std::uint64_t cycle = 0; currentCount_ != 0 && cycle <= n; ++cycle) {
            placeChartsOnSkyline();
            VM_RETURN_IF_FAILED(afterPass(S_OK, progress));
            VM_RETURN_IF_FAILED(afterPass(fillEmptyRectangles(), progress));
            placeSmallChartsByWidth();
            VM_RETURN_IF_FAILED(afterPass(S_OK, progress));
            // The rectangle and window passes change occupancy_ without updating skyline_, and
            // updatePageFill sums skyline_. Both calls must come before openPage, which resets the
            // skyline and the placed cell count.
            recomputeSkyline();
            updatePageFill();
            if (currentCount_ != 0)
                VM_RETURN_IF_FAILED(openPage());
        }
        return currentCount_ != 0 ? kChartsDoNotFitPages : S_OK;
    }

    std::uint32_t GetPageCount() override { return static_cast<std::uint32_t>(pageCount_); }

    HRESULT GetPageFill(std::uint32_t index, PageFill* out) override
    {
        if (!out || index >= static_cast<std::uint32_t>(pageCount_))
            return E_INVALIDARG;
        *out = pageFills_[index];
        return S_OK;
    }

private:
    static HRESULT afterPass(HRESULT hr, IProgressReportCallback* progress)
    {
        if (FAILED(hr))
            return hr;
        return isCancelled(progress) ? E_ABORT : S_OK;
    }

    bool occupied(std::uint32_t x, std::uint32_t y) const
    {
        return testBit(occupancy_.data(), std::uint64_t{y} * side_ + x);
    }

    // Both sides must be within the limit. With a limit of 32, a 40 x 3 chart is not small and
    // goes through the skyline and rectangle passes.
    bool isSmall(const ChartCellRecord& r) const
    {
        return r.widthCells <= smallChartLimit_ && r.heightCells <= smallChartLimit_;
    }

    HRESULT openPage()
    {
        // The push comes first, so a failed allocation leaves pageCount_ equal to the number of
        // fill entries. The entry stays at zero until updatePageFill runs at the end of a cycle.
        VM_RETURN_IF_FAILED(pageFills_.push(PageFill{0.0f, 0.0f}));
        ++pageCount_;
        // Rows grow downwards, so an empty column has its skyline at side_, one past the bottom
        // row.
        std::fill_n(skyline_.data(), side_, static_cast<std::int32_t>(side_));
        std::fill_n(occupancy_.data(), occupancy_.size(), std::uint64_t{0});
        placedCells_ = 0;
        return S_OK;
    }

    // Finds the first occupied row of each column from the top. Cells above it are free; holes
    // below it do not show in the skyline.
    void recomputeSkyline()
    {
        for (std::uint32_t x = 0; x < side_; ++x) {
            std::uint32_t y = 0;
            while (y < side_ && !occupied(x, y))
                ++y;
            skyline_[x] = static_cast<std::int32_t>(y);
        }
    }

    void updatePageFill()
    {
        // The largest sum is 32767 x 32767 = 1073676289, which still fits 32 bits. On a side of 4
        // with skyline 4, 4, 2, 2 the sum is 12 and the occupied share is 1 - 12 / 16 = 0.25.
        std::int32_t sum = 0;
        for (std::uint32_t x = 0; x < side_; ++x)
            sum += skyline_[x];
        const auto area = static_cast<float>(side_ * side_);
        pageFills_[pageCount_ - 1] = {static_cast<float>(placedCells_) / area, 1.0f - static_cast<float>(sum) / area};
    }

    HRESULT growChartArrays(std::uint64_t n)
    {
        // The bottom profiles lie end to end in one array, so it needs one entry for each column
        // of each chart in the batch.
        std::uint64_t widths = 0;
        for (std::uint64_t i = 0; i < n; ++i)
            widths += batch(i).widthCells;
        if (current_.size() < n) {
            VM_RETURN_IF_FAILED(current_.reallocate(n));
            VM_RETURN_IF_FAILED(deferred_.reallocate(n));
            VM_RETURN_IF_FAILED(sortPairs_.reallocate(n));
            VM_RETURN_IF_FAILED(profileOffset_.reallocate(n));
            VM_RETURN_IF_FAILED(bucketItems_.reallocate(n));
        }
        if (bottomProfiles_.size() < widths)
            VM_RETURN_IF_FAILED(bottomProfiles_.reallocate(widths));
        return S_OK;
    }

    const ChartCellRecord& batch(std::uint64_t i) const { return records_[i]; }

    void sortChartsByCellArea(std::uint64_t n)
    {
        // The unsigned factor keeps 65535 x 65535 from overflowing a signed int. As a float key,
        // areas above 2^24 are rounded, so nearly equal large charts may compare as equal.
        for (std::uint64_t i = 0; i < n; ++i)
            sortPairs_[i] = {static_cast<std::uint32_t>(i),
                             static_cast<float>(std::uint32_t{batch(i).widthCells} * batch(i).heightCells)};
        heapSortPairsByKeyDesc(sortPairs_.data(), n);
        for (std::uint64_t i = 0; i < n; ++i)
            current_[i] = sortPairs_[i].id;
        currentCount_ = n;
        deferredCount_ = 0;
    }

    // Stores for each mask column the row after its lowest set cell, or 0 for an empty column. A
    // column set in rows 0 to 2 gets 3. The profiles do not depend on the page, so once per batch
    // is enough.
    void computeBottomProfiles(std::uint64_t n)
    {
        std::uint32_t offset = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            const ChartCellRecord& r = batch(i);
            profileOffset_[i] = offset;
            for (std::uint32_t c = 0; c < r.widthCells; ++c) {
                std::int32_t bottom = 0;
                for (std::uint32_t row = r.heightCells; row-- > 0;)
                    if (testBit(r.bits, std::uint64_t{row} * r.widthCells + c)) {
                        bottom = static_cast<std::int32_t>(row) + 1;
                        break;
                    }
                bottomProfiles_[offset + c] = bottom;
            }
            offset += r.widthCells;
        }
    }

    // Top profile of chart i into topProfile_ (h for an empty column).
    void computeTopProfile(std::uint32_t i)
    {
        const ChartCellRecord& r = batch(i);
        for (std::uint32_t c = 0; c < r.widthCells; ++c) {
            std::uint32_t row = 0;
            // The bits are tested only up to heightCells, so an empty column ends with the height
            // itself.
            while (row < r.heightCells && !testBit(r.bits, std::uint64_t{row} * r.widthCells + c))
                ++row;
            topProfile_[c] = static_cast<std::int32_t>(row);
        }
    }

    // i is the index in the batch, not a position in current_. Bits are only ever set, so the
    // caller must have found the cells free. The cell total relies on cellCount of the record
    // instead of counting the bits again.
    void place(std::uint32_t i, std::uint32_t x, std::uint32_t y)
    {
        const ChartCellRecord& r = batch(i);
        placedCells_ += r.cellCount;
        for (std::uint32_t row = 0; row < r.heightCells; ++row)
            for (std::uint32_t c = 0; c < r.widthCells; ++c)
                if (testBit(r.bits, std::uint64_t{row} * r.widthCells + c))
                    setBit(occupancy_.data(), std::uint64_t{y + row} * side_ + x + c);
        placements_[i] = {static_cast<std::int32_t>(pageCount_ - 1), x, y};
    }

    void defer(std::uint32_t i) { deferred_[deferredCount_++] = i; }

    // The deferred charts were taken from current_, so they fit back into it. Overwriting the list
    // is possible only after the pass has finished reading it.
    void promoteDeferredCharts()
    {
        std::copy_n(deferred_.data(), deferredCount_, current_.data());
        currentCount_ = deferredCount_;
        deferredCount_ = 0;
    }

    // Deepest drop of chart i over columns [from, to] against `base`; ties
    // go to the smallest column. False without a column whose depth reaches
    // minDepth.
    bool deepestDrop(std::uint32_t i, const std::int32_t* base, std::uint32_t from, std::uint32_t to,
                     std::int32_t minDepth, std::uint32_t* bestX, std::int32_t* bestDepth) const
    {
        const std::int32_t* bottom = bottomProfiles_.data() + profileOffset_[i];
        const std::uint32_t w = batch(i).widthCells;
        bool found = false;
        // The depth is the row where the mask's row 0 comes to rest: the smallest gap between base
        // and profile over the chart's columns. With base 10, 8 and bottoms 3, 2 the gaps are 7
        // and 6, so the chart rests at row 6 and its lowest cells are in rows 8 and 7. An empty
        // column has bottom 0 and still limits the depth to its base.
        for (std::uint32_t x = from; x <= to; ++x) {
            std::int32_t d = kNoDepth;
            for (std::uint32_t c = 0; c < w; ++c)
                d = std::min(d, base[x + c] - bottom[c]);
            if (d >= minDepth && (!found || d > *bestDepth)) {
                found = true;
                *bestX = x;
                *bestDepth = d;
            }
        }
        return found;
    }

    // The base after chart i rests at (x, depth): its columns' top rows. A
    // column the mask leaves empty keeps its base.
    void raiseBase(std::uint32_t i, std::int32_t* base, std::uint32_t x, std::int32_t depth)
    {
        computeTopProfile(i);
        for (std::uint32_t c = 0; c < batch(i).widthCells; ++c)
            base[x + c] = std::min(base[x + c], depth + topProfile_[c]);
    }

    // Drops each chart that is not small to the deepest place the skyline allows, so later charts
    // of the pass rest on earlier ones. Small charts are kept back for the window pass.
    void placeChartsOnSkyline()
    {
        for (std::uint64_t k = 0; k < currentCount_; ++k) {
            const std::uint32_t i = current_[k];
            const ChartCellRecord& r = batch(i);
            std::uint32_t x = 0;
            std::int32_t depth = 0;
            // The width test must precede the drop, because side_ - widthCells is unsigned and
            // would wrap for a wider chart. The minimum depth 0 rejects a chart that would stick
            // out above the page.
            if (isSmall(r) || r.widthCells > side_ ||
                !deepestDrop(i, skyline_.data(), 0, side_ - r.widthCells, 0, &x, &depth)) {
                defer(i);
                continue;
            }
            place(i, x, static_cast<std::uint32_t>(depth));
            raiseBase(i, skyline_.data(), x, depth);
        }
        promoteDeferredCharts();
    }

    // Finds the rectangles once and then drops charts into each as if it were a small page with
    // floor_ as its skyline. The rectangles do not overlap and a chart stays within its own, so
    // filling one leaves the others empty.
    HRESULT fillEmptyRectangles()
    {
        std::uint32_t count = 0;
        // The largest float as time budget leaves the rectangle count as the practical limit of
        // the search.
        VM_RETURN_IF_FAILED(findEmptyRectangles(occupancy_.data(), side_, side_, 2 * smallChartLimit_,
                                                2 * smallChartLimit_, std::numeric_limits<float>::max(), maxRectangles_,
                                                &count, rectangles_.data()));
        if (count == 0)
            return S_OK;
        std::fill_n(floor_.data(), side_, static_cast<std::int32_t>(side_));
        for (std::uint32_t q = 0; q < count; ++q) {
            const CellRectangle& rect = rectangles_[q];
            // Rectangles may share columns one above the other, so the floor under the current one
            // is set afresh to the row after its last.
            for (std::int32_t x = rect.x0; x <= rect.x1; ++x)
                floor_[x] = rect.y1 + 1;
            for (std::uint64_t k = 0; k < currentCount_; ++k) {
                const std::uint32_t i = current_[k];
                const ChartCellRecord& r = batch(i);
                std::uint32_t x = 0;
                std::int32_t depth = 0;
                // The size tests keep the last start column at or right of x0. The minimum depth
                // rect.y0 stops a chart from rising above the rectangle, where cells may be taken.
                if (isSmall(r) || r.widthCells > rect.x1 - rect.x0 + 1 || r.heightCells > rect.y1 - rect.y0 + 1 ||
                    !deepestDrop(i, floor_.data(), static_cast<std::uint32_t>(rect.x0),
                                 static_cast<std::uint32_t>(rect.x1 - r.widthCells + 1), rect.y0, &x, &depth)) {
                    defer(i);
                    continue;
                }
                place(i, x, static_cast<std::uint32_t>(depth));
                raiseBase(i, floor_.data(), x, depth);
            }
            promoteDeferredCharts();
        }
        return S_OK;
    }

    // run(x, y) is the number of free cells in column x that end at row y, counting upwards, and 0
    // for an occupied cell. It never exceeds y + 1.
    std::uint32_t& run(std::uint32_t x, std::uint32_t y) { return runs_[std::uint64_t{y} * side_ + x]; }

    // Free cells counted upwards, for column x from row `top` down.
    void updateRuns(std::uint32_t x, std::uint32_t top, std::uint32_t chartEnd)
    {
        // Rows above `top` are unchanged, so counting continues from the row before. Within the
        // chart's rows an occupied cell does not end the walk, since the mask may have free cells
        // below it. From chartEnd on, the first occupied cell does, because the counts below it
        // start again from 0 and are still right. Passing side_ as chartEnd rebuilds the whole
        // column.
        for (std::uint32_t y = top; y < side_; ++y) {
            if (occupied(x, y)) {
                run(x, y) = 0;
                if (y >= chartEnd)
                    break;
                continue;
            }
            run(x, y) = y == 0 ? 1 : run(x, y - 1) + 1;
        }
    }

    // Treats each small chart as a solid box and looks for a free window of its width and height,
    // widest charts first, from the bottom row up and from right to left. Holes within a mask are
    // not used when that mask is placed, but runs_ still offers them to later charts.
    void placeSmallChartsByWidth()
    {
        for (std::uint32_t x = 0; x < side_; ++x)
            updateRuns(x, 0, side_);
        // Buckets by width, each holding its charts in list order.
        std::fill_n(bucketStart_.data(), smallChartLimit_ + 1, 0u);
        // Counts go in one slot late, so that the running sum turns bucketStart_[b] into the first
        // index of width b + 1. Widths 2, 1, 2 give counts 0, 1, 2 and starts 0, 1, 3: width 1
        // begins at index 0, width 2 at index 1.
        for (std::uint64_t k = 0; k < currentCount_; ++k) {
            const ChartCellRecord& r = batch(current_[k]);
            if (isSmall(r) && r.widthCells != 0)
                ++bucketStart_[r.widthCells];
        }
        for (std::uint32_t a = 0; a < smallChartLimit_; ++a) {
            bucketStart_[a + 1] += bucketStart_[a];
            bucketCount(a) = 0;
        }
        for (std::uint64_t k = 0; k < currentCount_; ++k) {
            const std::uint32_t i = current_[k];
            const ChartCellRecord& r = batch(i);
            // Width 0 has no bucket, so such a chart stays on the waiting list with the large
            // ones.
            if (!isSmall(r) || r.widthCells == 0) {
                defer(i);
                continue;
            }
            const std::uint32_t b = r.widthCells - 1u;
            bucketItems_[bucketStart_[b] + bucketCount(b)++] = i;
        }
        // Widths above the page side are skipped, which also keeps side_ - a from wrapping; their
        // charts are deferred after the loop.
        for (std::uint32_t a = std::min(smallChartLimit_, side_); a >= 1; --a) {
            const std::uint32_t* bucket = bucketItems_.data() + bucketStart_[a - 1];
            // A reference, so the count drops as charts are placed. The bucket is used up from its
            // end, which leaves the unplaced charts in its first k entries for the deferral below.
            std::uint32_t& k = bucketCount(a - 1);
            for (std::uint32_t y = side_ - a + 1; k > 0 && y-- > 0;) {
                // The bottom row of the window. For side 8 and width 3, y runs from 5 to 0 and yb
                // from 7 to 2.
                const std::uint32_t yb = y + a - 1;
                std::uint32_t h = batch(bucket[k - 1]).heightCells;
                // Counts adjacent columns with at least h free cells above and including yb. The
                // first a - 1 columns from the right cannot start a window, so they only prime the
                // counter: for side 8 and width 3 these are 7 and 6, and the scan proper starts at
                // 5.
                std::uint32_t counter = 0;
                for (std::uint32_t x = side_ - 1; x + a > side_; --x)
                    counter = run(x, yb) >= h ? counter + 1 : 0;
                for (std::uint32_t x = side_ - a + 1; k > 0 && x-- > 0;) {
                    if (run(x, yb) < h) {
                        counter = 0;
                        continue;
                    }
                    if (++counter < a)
                        continue;
                    const std::uint32_t i = bucket[k - 1];
                    // Not negative: each column of the window has a run of at least h, and a run
                    // is at most yb + 1.
                    const std::uint32_t top = yb + 1 - h;
                    place(i, x, top);
                    // Rows below yb in these columns are refreshed too, since their runs may have
                    // reached up through the new chart.
                    for (std::uint32_t c = x; c < x + a; ++c)
                        updateRuns(c, top, yb + 1);
                    // The next window must lie left of this chart, and the next chart may have
                    // another height, so columns counted so far no longer qualify.
                    counter = 0;
                    --k;
                    if (k > 0)
                        h = batch(bucket[k - 1]).heightCells;
                }
            }
        }
        // Charts too wide for the page or left in their buckets.
        for (std::uint32_t a = 0; a < smallChartLimit_; ++a)
            for (std::uint32_t k = 0; k < bucketCount(a); ++k)
                defer(bucketItems_[bucketStart_[a] + k]);
        promoteDeferredCharts();
    }

    std::uint32_t& bucketCount(std::uint32_t a) { return bucketCounts_[a]; }

    std::uint32_t side_ = 0;
    std::int64_t pageCount_ = 0;
    // One bit per cell of the open page, row by row; earlier pages survive only as placements and
    // fill values.
    CountedBuffer<std::uint64_t> occupancy_;
    std::int32_t placedCells_ = 0;
    CountedBuffer<std::int32_t> skyline_;
    // Resting rows inside the current empty rectangle; only that rectangle's columns are
    // meaningful.
    CountedBuffer<std::int32_t> floor_;
    CountedBuffer<std::int32_t> topProfile_;
    CountedBuffer<std::uint32_t> runs_;
    std::uint32_t maxRectangles_ = 0;
    std::uint32_t smallChartLimit_ = 0;
    CountedBuffer<CellRectangle> rectangles_;
    CountedBuffer<std::uint32_t> bucketStart_;
    CountedBuffer<std::uint32_t> bucketCounts_;
    CountedBuffer<std::uint32_t> bucketItems_;
    // Batch indices still to be placed, of which the first currentCount_ are valid; the buffer
    // itself may be longer from an earlier batch.
    CountedBuffer<std::uint32_t> current_;
    CountedBuffer<std::uint32_t> deferred_;
    std::uint64_t currentCount_ = 0;
    std::uint64_t deferredCount_ = 0;
    CountedBuffer<ScoredId> sortPairs_;
    // Where each chart's columns begin in bottomProfiles_, by batch index.
    CountedBuffer<std::uint32_t> profileOffset_;
    CountedBuffer<std::int32_t> bottomProfiles_;
    GrowableArray<PageFill> pageFills_;
    const ChartCellRecord* records_ = nullptr;
    ChartPlacement* placements_ = nullptr;
};

} // namespace

HRESULT createChartPagePacker(IChartPagePacker** out, std::uint32_t side)
{
    if (!out)
        return E_POINTER;
    return createObject<IChartPagePacker, ChartPagePacker>(out, side);
}

// Finds the largest rectangle by treating each row as a histogram of free cells counted upwards
// and scanning it with a stack of open bars. A pass costs one walk over the grid, after which the
// chosen rectangle is cut out of the heights and the scan repeats.
HRESULT findEmptyRectangles(const std::uint64_t* grid, std::uint32_t width, std::uint32_t height,
                            std::uint32_t minWidth, std::uint32_t minHeight, float timeBudget, std::uint32_t maxCount,
                            std::uint32_t* count, CellRectangle* rects)
{
    if (!count || !rects || !grid || width == 0 || height == 0 || minWidth == 0 || minHeight == 0 ||
        width > kMaxChartPageSide || height > kMaxChartPageSide)
        return E_INVALIDARG;
    *count = 0;
    // Written as a negated comparison so that a NaN budget also finds nothing.
    if (!(timeBudget > 0.0f) || maxCount == 0)
        return S_OK;
    // The extra column at the right always has height 0, which closes the bars still open at the
    // end of a row.
    const std::uint32_t stride = width + 1;
    CountedBuffer<std::uint32_t> heights;
    CountedBuffer<StackEntry> stack;
    VM_RETURN_IF_FAILED(heights.reallocate(std::uint64_t{stride} * height));
    VM_RETURN_IF_FAILED(stack.reallocate(stride + 1));
    std::uint32_t* H = heights.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool busy = testBit(grid, std::uint64_t{y} * width + x);
            H[std::uint64_t{y} * stride + x] = busy ? 0 : (y == 0 ? 1 : H[std::uint64_t{y - 1} * stride + x] + 1);
        }
        H[std::uint64_t{y} * stride + width] = 0;
    }

    double spent = 0.0;
    while (*count < maxCount) {
        const auto started = std::chrono::steady_clock::now();
        std::uint64_t bestArea = 0;
        CellRectangle best{};
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint32_t* row = H + std::uint64_t{y} * stride;
            std::uint32_t depth = 0;
            std::uint32_t running = 0;
            for (std::uint32_t x = 0; x <= width; ++x) {
                const std::uint32_t b = row[x];
                if (b > running) {
                    stack[depth++] = {x, running};
                    running = b;
                } else if (b < running) {
                    // A lower bar ends the higher ones, and each is measured as it closes. For
                    // heights 2, 3, 1, 0 the bar of height 3 closes at x = 2 with area 1 x 3, then
                    // the bar of height 2 with 2 x 2 = 4. The bar of height 1 restarts at column 0
                    // and closes at x = 3 with area 3, so 4 wins.
                    StackEntry last{};
                    while (running > b) {
                        last = stack[--depth];
                        const std::uint32_t w = x - last.start;
                        const std::uint64_t area = std::uint64_t{w} * running;
                        // The strict comparison keeps the first of equal areas. Rectangles below
                        // the minimum size are passed over here, so they cannot hide a smaller
                        // area that qualifies.
                        if (area > bestArea && w >= minWidth && running >= minHeight) {
                            bestArea = area;
                            best = {static_cast<std::int16_t>(last.start), static_cast<std::int16_t>(y - running + 1),
                                    static_cast<std::int16_t>(x - 1), static_cast<std::int16_t>(y)};
                        }
                        running = last.below;
                    }
                    // The lower bar reaches as far left as the bars it ended.
                    if (b > running)
                        stack[depth++] = {last.start, running};
                    running = b;
                }
            }
        }
        if (bestArea == 0)
            break;
        // Height 0 marks the cells as taken in the working copy; the caller's grid is not changed.
        for (std::int32_t y = best.y0; y <= best.y1; ++y)
            for (std::int32_t x = best.x0; x <= best.x1; ++x)
                H[std::uint64_t(y) * stride + x] = 0;
        // Columns under the rectangle must count from its lower edge. If rows 0 to 2 were taken, a
        // free cell in row 3 drops from 4 to 1 and row 4 to 2. Zero heights are occupied or
        // already removed cells and stay zero. The rows must go downwards, as each uses the
        // corrected one above.
        for (std::uint32_t y = static_cast<std::uint32_t>(best.y1) + 1; y < height; ++y)
            for (std::int32_t x = best.x0; x <= best.x1; ++x) {
                std::uint32_t& h = H[std::uint64_t{y} * stride + x];
                if (h != 0)
                    h = H[std::uint64_t{y - 1} * stride + x] + 1;
            }
        rects[(*count)++] = best;
        // The time is checked after the result is stored, so a positive budget allows at least one
        // full pass and keeps its rectangle.
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (spent >= timeBudget)
            break;
    }
    return S_OK;
}

} // namespace vm
