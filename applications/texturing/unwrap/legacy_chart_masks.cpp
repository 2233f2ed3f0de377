/*
 * Builds one tile bitmap per chart, all in a single shared buffer. buildLegacyChartMasks first
 * goes through the charts serially to fix each texel box and byte offset, allocates the buffer,
 * and then lets a team of threads call rasteriseLegacyChartMask. That call reads a chart's record
 * as texels and overwrites it with the cropped size in tiles and a moved origin, so it must run
 * only once per prepared box. Each call writes just its own chart's records and bytes, so the
 * threads need no lock.
 */
#include "applications/texturing/unwrap/legacy_chart_masks.h"

#include "applications/core/tasks/parallel.h"
#include "applications/texturing/unwrap/chart_cell_masks.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

namespace vm {

namespace {

// Rounds both sides up to whole tiles. A 20 x 9 box with unit 4 has 5 x 3 = 15 tiles and takes 15
// / 8 + 1 = 2 bytes. Every mask starts on a byte of its own, which keeps threads from writing to
// the same byte.
std::uint64_t maskBytes(std::uint64_t width, std::uint64_t height, std::uint32_t unit)
{
    return ((width + unit - 1) / unit) * ((height + unit - 1) / unit) / 8 + 1;
}

void setBit(std::uint8_t* bits, std::uint64_t k) { bits[k >> 3] |= std::uint8_t(1u << (k & 7)); }

} // namespace

HRESULT rasteriseLegacyChartMask(const ChartSet& set, std::uint32_t chart, std::uint32_t unit,
                                 LegacyMaskScratch& scratch, LegacyChartMasks& masks, std::uint64_t* setTiles)
{
    if (chart >= set.chartCount || unit == 0 || !setTiles || masks.sizes.size() <= chart ||
        masks.origins.size() <= chart)
        return E_INVALIDARG;
    LegacyChartSize& size = masks.sizes[chart];
    LegacyChartOrigin& origin = masks.origins[chart];
    // Copies, because the record they come from is overwritten with tile counts at the end.
    const std::uint32_t w = size.width, h = size.height;
    const std::uint64_t texels = std::uint64_t{w} * h;
    // Tested against the uncropped box. The crop can only reduce the number of tiles, so the later
    // writes stay inside this space.
    if (masks.bits.size() < std::uint64_t{size.maskOffset} + maskBytes(w, h, unit))
        return E_INVALIDARG;
    if (scratch.coverage.size() < texels)
        VM_RETURN_IF_FAILED(scratch.coverage.reallocate(texels));
    if (scratch.grown.size() < texels)
        VM_RETURN_IF_FAILED(scratch.grown.reallocate(texels));
    VM_RETURN_IF_FAILED(scratch.segments.setSize(0));
    VM_RETURN_IF_FAILED(collectChartBoundaryEdges(set, chart, scratch.segments));

    float* coverage = scratch.coverage.data();
    // The scratch still holds the previous chart's drawing and may be larger than this box, so
    // exactly this chart's texels are cleared.
    std::fill_n(coverage, texels, 0.0f);
    const float at[2] = {origin.x, origin.y};
    const auto segmentCount = static_cast<std::uint32_t>(scratch.segments.size());
    // The outline, the segment ends and the triangle interiors are all drawn into the same grid;
    // any value above zero counts as covered.
    drawChartBoundarySegments(at, segmentCount, scratch.segments.data(), w, h, coverage);
    markSegmentEndCells(at, segmentCount, scratch.segments.data(), w, h, coverage);
    const float unitScale[2] = {1.0f, 1.0f};
    const ChartRange range = set.charts[chart];
    fillChartTriangles(unitScale, at, range.count, set.chartTriangles.data() + range.first, set, w, h, coverage);

    // One texel of gutter in the four axis directions; the outer ring of
    // the margin is not carried over.
    std::uint8_t* grown = scratch.grown.data();
    std::fill_n(grown, texels, std::uint8_t{0});
    std::uint32_t minColumn = UINT32_MAX, maxColumn = 0, minRow = UINT32_MAX, maxRow = 0;
    auto grow = [&](std::uint32_t r, std::uint32_t c) {
        grown[std::uint64_t{r} * w + c] = 1;
        minColumn = std::min(minColumn, c), maxColumn = std::max(maxColumn, c);
        minRow = std::min(minRow, r), maxRow = std::max(maxRow, r);
    };
    // Leaving out the outer ring keeps the four neighbours inside the grid. A box under 3 texels
    // wide or high never enters the loop.
    for (std::uint32_t r = 1; r + 1 < h; ++r)
        for (std::uint32_t c = 1; c + 1 < w; ++c)
            if (coverage[std::uint64_t{r} * w + c] > 0.0f) {
                grow(r, c);
                grow(r, c - 1);
                grow(r, c + 1);
                grow(r - 1, c);
                grow(r + 1, c);
            }

    std::uint8_t* mask = masks.bits.data() + size.maskOffset;
    std::uint64_t tiles = 0;
    std::uint32_t tilesWide = 0, tilesHigh = 0;
    // Also taken when nothing was covered, as for the 1 x 1 box of a chart without triangles. The
    // box stays uncropped; the fill may set spare bits in the last byte, but `tiles` counts only
    // real tiles.
    if (segmentCount == 0 || minColumn == UINT32_MAX) {
        tilesWide = (w + unit - 1) / unit;
        tilesHigh = (h + unit - 1) / unit;
        tiles = std::uint64_t{tilesWide} * tilesHigh;
        std::fill_n(mask, tiles / 8 + 1, std::uint8_t{0xFF});
        minColumn = minRow = 0;
    } else {
        // Rounds up the inclusive span: columns 2 to 10 are 9 texels, and with unit 4 (4 + 10 - 2)
        // / 4 gives 3 tiles.
        tilesWide = (unit + maxColumn - minColumn) / unit;
        tilesHigh = (unit + maxRow - minRow) / unit;
        std::fill_n(mask, std::uint64_t{tilesWide} * tilesHigh / 8 + 1, std::uint8_t{0});
        for (std::uint32_t r = minRow; r <= maxRow; ++r)
            for (std::uint32_t c = minColumn; c <= maxColumn; ++c) {
                if (!grown[std::uint64_t{r} * w + c])
                    continue;
                // Tiles are counted from the corner of the crop, not of the box: with minColumn 2
                // and unit 4, column 7 falls into tile column 1. The test that follows counts a
                // tile once, however many texels hit it.
                const std::uint64_t k = std::uint64_t{(r - minRow) / unit} * tilesWide + (c - minColumn) / unit;
                if (!((mask[k >> 3] >> (k & 7)) & 1)) {
                    setBit(mask, k);
                    ++tiles;
                }
            }
    }
    // With origin.x at -3 and minColumn 2 the new origin is -1, so u = 0 lies one texel in from
    // the mask's left edge.
    origin.x += static_cast<float>(minColumn);
    origin.y += static_cast<float>(minRow);
    size.width = tilesWide;
    size.height = tilesHigh;
    *setTiles = tiles;
    return S_OK;
}

HRESULT buildLegacyChartMasks(ChartSet& set, std::uint32_t unit, std::uint32_t tilesPerSide, LegacyChartMasks& masks)
{
    if (unit == 0 || tilesPerSide == 0)
        return E_INVALIDARG;
    const std::uint32_t n = set.chartCount;
    VM_RETURN_IF_FAILED(masks.sizes.reallocate(n));
    VM_RETURN_IF_FAILED(masks.origins.reallocate(n));
    masks.setTiles = 0;
    const std::int64_t side = std::int64_t{unit} * tilesPerSide;
    CountedBuffer<std::uint8_t> scaled;
    // Has room for one bit per UV and is shared by all the shrink calls; it is not cleared here
    // between charts.
    VM_RETURN_IF_FAILED(scaled.reallocateFilled(std::uint64_t{set.uvCount} / 8 + 1, 0));
    std::uint64_t bytes = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        // A chart without triangles keeps this 1 x 1 box at the origin and ends up with one set
        // tile.
        std::int32_t x = 0, y = 0, w = 1, h = 1;
        if (set.charts[i].count != 0) {
            chartBoxWithMargin(set, i, &x, &y, &w, &h);
            // Too large for a page: shrunk with 10 texels of slack (a page
            // of ten texels or fewer cannot take a chart anyway).
            if ((w > side || h > side) && side > 10) {
                // Both axes share the factor, so the chart keeps its proportions. On a 1024 page,
                // a box 2055 wide gives 1014 / 2048, about 0.495; the margin then fits into the
                // slack. The divisor stays positive because the longer side exceeds 10 here. The
                // box must be measured again afterwards, since the UVs have changed.
                const float factor = static_cast<float>(side - 10) / static_cast<float>(std::max(w, h) - 7);
                scaleChartUvs(set, i, factor, scaled);
                chartBoxWithMargin(set, i, &x, &y, &w, &h);
            }
            if (w < 1 || h < 1)
                return E_INVALIDARG;
        }
        masks.origins[i] = {static_cast<float>(x), static_cast<float>(y)};
        masks.sizes[i] = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 0};
        // Only the start of a mask has to fit the 32-bit offset, so this is tested before the cast
        // and before the chart's own bytes are added.
        if (bytes > UINT32_MAX)
            return E_OUTOFMEMORY;
        masks.sizes[i].maskOffset = static_cast<std::uint32_t>(bytes);
        bytes += maskBytes(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), unit);
    }
    VM_RETURN_IF_FAILED(masks.bits.reallocateFilled(bytes, 0));

    const ParallelTeam team = ParallelTeam::ofThisThread();
    // One scratch per thread, picked by thread number, so buffers are reused without being shared.
    // The nothrow form turns a failed allocation into an error code.
    std::unique_ptr<LegacyMaskScratch[]> scratch(new (std::nothrow) LegacyMaskScratch[team.size()]);
    if (!scratch)
        return E_OUTOFMEMORY;
    std::atomic<std::uint64_t> tiles{0};
    VM_RETURN_IF_FAILED(parallelFor(team, n, 1, [&](std::uint64_t i, int thread) -> HRESULT {
        std::uint64_t chartTiles = 0;
        VM_RETURN_IF_FAILED(
            rasteriseLegacyChartMask(set, static_cast<std::uint32_t>(i), unit, scratch[thread], masks, &chartTiles));
        // Relaxed order is enough, as only the sum matters and it is read after the loop has
        // finished. If a chart fails, masks.setTiles stays 0.
        tiles.fetch_add(chartTiles, std::memory_order_relaxed);
        return S_OK;
    }));
    masks.setTiles = tiles.load();
    return S_OK;
}

} // namespace vm
