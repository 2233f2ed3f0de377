/*
 * Turns the charts of a texture unwrap into bit masks of square cells for a page packer, then
 * writes the packed texture coordinates. Sizing rescales each chart in place to a whole number of
 * cells, draws its boundary and triangles into a float grid and packs the covered cells into bits.
 * Placing runs the packer on those records and maps the same coordinates to the texture. It relies
 * on the cell units that sizing left in the chart set, so sizing must come first, with the same
 * layout.
 */
#include "applications/texturing/unwrap/chart_cell_masks.h"

#include "applications/core/math/rounding_mode_scope.h"
#include "applications/texturing/texels/texel_rasterisers.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace vm {

namespace {

// 0.9999 as a float: the mapped chart stays strictly inside its cells.
constexpr float kCellFill = 0.9998999834f;

TexelTriangleVertex cornerAt(float x, float y) { return {{x, y, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}}; }

// A chart that collapses to a line or point has a zero extent, which would divide by zero when it
// is stretched to its cells.
float extentOrTenth(float extent) { return extent == 0.0f ? 0.1f : extent; }

// Cells needed for the extent plus both gutters: an extent of 20 with gutters of 2 and cells of 8
// gives (4 + 20) / 8 = 3.
std::uint32_t cellsFor(float gutter2, float extent, float inverseCell)
{
    const float cells = std::ceil((gutter2 + extent) * inverseCell);
    // Values below 1 and NaN both fail the comparison and give one cell. The upper limit is the
    // largest float below 2^32, which keeps the conversion defined.
    return cells >= 1.0f ? static_cast<std::uint32_t>(std::fmin(cells, 4294967040.0f)) : 1u;
}

} // namespace

HRESULT makeChartCellLayout(std::uint32_t textureSide, std::int32_t gutter, ChartCellLayout* out)
{
    // The upper gutter limit keeps 2 * gutter + 4 within 32 bits.
    if (!out || gutter < 0 || gutter > 0x3FFFFFFF)
        return E_INVALIDARG;
    // A gutter of 2 gives cells of 8 texels, so a 1024 texture is 128 cells wide. The test below
    // ensures at least one cell.
    const std::uint32_t cell = 2u * static_cast<std::uint32_t>(gutter) + 4u;
    if (textureSide < cell)
        return E_INVALIDARG;
    *out = {textureSide, gutter, cell, textureSide / cell};
    return S_OK;
}

// Counts every edge without a twin but stores only the first `capacity`. The result can therefore
// exceed what was written, and a caller must limit it before walking the segments.
std::uint32_t collectChartBoundarySegments(const ChartSet& set, std::uint32_t chart, std::uint32_t capacity,
                                           ChartBoundarySegment* segments)
{
    if (chart >= set.chartCount)
        return 0;
    const ChartRange r = set.charts[chart];
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < r.count; ++i) {
        const std::uint32_t t = set.chartTriangles[r.first + i];
        for (std::uint32_t k = 0; k < 3; ++k) {
            // An edge with a twin is shared with another triangle and is not part of the boundary.
            if (set.twins.records[3ull * t + k].twin >= 0)
                continue;
            if (count < capacity) {
                const UvPoint a = set.uvs[set.triangles[t].index[k]];
                const UvPoint b = set.uvs[set.triangles[t].index[(k + 1) % 3]];
                // The last value identifies the half-edge: triangle 5, edge 2 gives 17.
                segments[count] = {{a.u, a.v, 1, 1}, {b.u, b.v, 1, 1}, 3 * t + k};
            }
            ++count;
        }
    }
    return count;
}

void fillChartTriangles(const float scale[2], const float origin[2], std::uint32_t triangleCount,
                        const std::uint32_t* triangles, const ChartSet& set, std::uint32_t width, std::uint32_t height,
                        float* grid)
{
    // Set before the corners are computed, so that their arithmetic is covered too. Moving it
    // could change which border cells count as covered.
    RoundingModeScope upward(FE_UPWARD);
    const TexelCoverageTarget target{{0.0f, 0.0f, 0.0f, 0.0f},
                                     {static_cast<float>(width), static_cast<float>(height), 0.0f, 0.0f},
                                     grid,
                                     width,
                                     height};
    for (std::uint32_t i = 0; i < triangleCount; ++i) {
        const UvTriangle& t = set.triangles[triangles[i]];
        float x[3], y[3];
        for (int k = 0; k < 3; ++k) {
            const UvPoint p = set.uvs[t.index[k]];
            // The half-cell shift puts cell centres on whole coordinates: a point at 2.5 becomes
            // 2.
            x[k] = scale[0] * p.u - origin[0] - 0.5f;
            y[k] = scale[1] * p.v - origin[1] - 0.5f;
        }
        // The sign tells the winding. Corners (0,0), (0,1), (1,0) give -1, so the last two are
        // swapped and mirrored triangles reach the rasteriser in the same order as the others.
        const float cross = (y[1] - y[2]) * (x[0] - x[2]) - (y[0] - y[2]) * (x[1] - x[2]);
        const TexelTriangleVertex a = cornerAt(x[0], y[0]), b = cornerAt(x[1], y[1]), c = cornerAt(x[2], y[2]);
        if (cross < 0.0f)
            rasteriseTriangleCoverage(target, a, c, b);
        else
            rasteriseTriangleCoverage(target, a, b, c);
    }
}

// Takes segments already in cell units and subtracts only the origin, without the half-cell shift
// that the triangle fill applies.
void drawChartBoundarySegments(const float origin[2], std::uint32_t count, const ChartBoundarySegment* segments,
                               std::uint32_t width, std::uint32_t height, float* grid)
{
    const SegmentCoverageGrid target{grid, width, height};
    for (std::uint32_t i = 0; i < count; ++i) {
        const float p0[2] = {segments[i].start[0] - origin[0], segments[i].start[1] - origin[1]};
        const float p1[2] = {segments[i].end[0] - origin[0], segments[i].end[1] - origin[1]};
        traceSegmentCoverage(target, p0, p1);
    }
}

void markSegmentEndCells(const float origin[2], std::uint32_t count, const ChartBoundarySegment* segments,
                         std::uint32_t width, std::uint32_t height, float* grid)
{
    // With no cells, size - 1 in the clamp would wrap around.
    if (width == 0 || height == 0)
        return;
    auto clampCell = [](float value, std::uint32_t size) {
        const float t = std::trunc(value + 0.5f);
        // Written as a negation so that NaN goes to cell 0 along with negative values.
        if (!(t > 0.0f))
            return 0u;
        return t >= static_cast<float>(size - 1) ? size - 1 : static_cast<std::uint32_t>(t);
    };
    for (std::uint32_t i = 0; i < count; ++i)
        for (const float* p : {segments[i].start, segments[i].end}) {
            const std::uint32_t c = clampCell(p[0] - origin[0], width);
            const std::uint32_t r = clampCell(p[1] - origin[1], height);
            grid[std::uint64_t{r} * width + c] = 1.0f;
        }
}

std::uint32_t scaleChartUvsOnce(ChartSet& set, std::uint32_t chart, float factor, std::uint32_t stamp,
                                std::uint32_t* marks)
{
    return mapChartToCells(set, chart, 0.0f, 0.0f, factor, factor, stamp, marks);
}

// Moves each coordinate of a chart once, though several triangles may share it. `marks` needs an
// entry for each coordinate of the set, and the returned stamp must be passed to the next call.
// From stamp 0 the call writes 1: an entry of 0 is moved, then skipped when met again, and the
// next call writes 2.
std::uint32_t mapChartToCells(ChartSet& set, std::uint32_t chart, float minU, float minV, float fu, float fv,
                              std::uint32_t stamp, std::uint32_t* marks)
{
    const std::uint32_t next = stamp + 1;
    if (chart >= set.chartCount)
        return next;
    const ChartRange r = set.charts[chart];
    for (std::uint32_t i = 0; i < r.count; ++i)
        for (std::uint32_t uv : set.triangles[set.chartTriangles[r.first + i]].index) {
            if (marks[uv] >= next)
                continue;
            marks[uv] = next;
            set.uvs[uv].u = (set.uvs[uv].u - minU) * fu;
            set.uvs[uv].v = (set.uvs[uv].v - minV) * fv;
        }
    return next;
}

HRESULT sizeChartsToCells(ChartSet& set, const ChartCellLayout& layout, ChartCellMasks& masks)
{
    // The zero test catches a gutter so large that 2 * gutter + 4 wraps to 0 and would still match
    // the stored cell size.
    if (layout.gutter < 0 || layout.cellSize != 2u * static_cast<std::uint32_t>(layout.gutter) + 4u ||
        layout.cellSize == 0)
        return E_INVALIDARG;
    const std::uint32_t n = set.chartCount;
    const float B = static_cast<float>(layout.cellSize);
    const float g = static_cast<float>(layout.gutter);
    // Largest extent a chart may keep: half the texture less the gutters and two texels, so 512 -
    // 4 - 2 = 506 for side 1024 and gutter 2.
    const float M = static_cast<float>(layout.textureSide) * 0.5f - 2.0f * g - 2.0f;
    const float inverseCell = 1.0f / B;

    VM_RETURN_IF_FAILED(masks.records.reallocate(n));
    VM_RETURN_IF_FAILED(masks.placements.reallocate(n));
    CountedBuffer<std::uint32_t> marks;
    VM_RETURN_IF_FAILED(marks.reallocateFilled(set.uvCount, 0));
    std::uint32_t stamp = 0;
    std::uint64_t words = 0;
    std::uint64_t largestGrid = 1;
    std::uint32_t largestChart = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        ChartCellRecord& record = masks.records[i];
        masks.placements[i] = {-1, 0, 0};
        const std::uint32_t triangles = set.charts[i].count;
        largestChart = std::max(largestChart, triangles);
        // An empty chart keeps one cell with no bit set, so records stay aligned with chart
        // indices.
        std::uint32_t U = 1, V = 1;
        if (triangles != 0) {
            float box[2][4];
            chartUvBox(set, i, box);
            float w = extentOrTenth(box[1][0] - box[0][0]);
            float h = extentOrTenth(box[1][1] - box[0][1]);
            if (w > M || h > M) {
                // The axis that overshoots more sets one factor for both, which keeps the chart's
                // shape. With a limit of 506, a 1012 x 759 chart is halved to 506 x 379.5.
                const float factor = w / M > h / M ? M / w : M / h;
                stamp = scaleChartUvsOnce(set, i, factor, stamp, marks.data());
                // Measured again because the mapping below subtracts the box's minimum, which the
                // scaling has moved.
                chartUvBox(set, i, box);
                w = extentOrTenth(box[1][0] - box[0][0]);
                h = extentOrTenth(box[1][1] - box[0][1]);
            }
            U = cellsFor(2.0f * g, w, inverseCell);
            V = cellsFor(2.0f * g, h, inverseCell);
            // The record stores both counts in 16 bits.
            if (U > 0xFFFF || V > 0xFFFF)
                return E_INVALIDARG;
            // From here the chart's coordinates are cell units starting at 0; with U = 3 they run
            // to about 2.9997.
            stamp = mapChartToCells(set, i, box[0][0], box[0][1], static_cast<float>(U) * kCellFill / w,
                                    static_cast<float>(V) * kCellFill / h, stamp, marks.data());
        }
        // The scale takes cell units to texels with both gutters left out. For B = 8, g = 2 and U
        // = 3 it is 8 - 4/3 = 6.667, so the chart spans 20 of its 24 texels.
        record = {static_cast<std::uint16_t>(U),        static_cast<std::uint16_t>(V),        0,
                  B - 2.0f * g / static_cast<float>(U), B - 2.0f * g / static_cast<float>(V), nullptr};
        // One more than the whole words, so 64 cells reserve two. The second loop steps through
        // the buffer with this same formula; the two must agree or masks would overlap.
        words += std::uint64_t{U} * V / 64 + 1;
        largestGrid = std::max(largestGrid, std::uint64_t{U} * V);
    }
    marks.free();

    // Allocated once at its full size because the records keep raw pointers into it, which a later
    // reallocation would leave dangling. Zeroed because the bits are only ever OR-ed in.
    VM_RETURN_IF_FAILED(masks.maskWords.reallocateFilled(words, 0));
    CountedBuffer<float> grid;
    CountedBuffer<ChartBoundarySegment> segments;
    VM_RETURN_IF_FAILED(grid.reallocate(largestGrid));
    // Non-manifold adjacency can leave every half-edge of a chart without
    // twin: room for three per triangle.
    const std::uint64_t segmentCapacity = std::max<std::uint64_t>(3ull * largestChart, 1);
    VM_RETURN_IF_FAILED(segments.reallocate(segmentCapacity));

    std::uint64_t at = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        ChartCellRecord& record = masks.records[i];
        const std::uint32_t U = record.widthCells, V = record.heightCells;
        std::uint64_t* bits = masks.maskWords.data() + at;
        record.bits = bits;
        at += std::uint64_t{U} * V / 64 + 1;
        const ChartRange r = set.charts[i];
        if (r.count == 0)
            continue;
        float* cells = grid.data();
        // The grid is shared by all charts and sized for the largest, so the part this chart uses
        // must be cleared first.
        std::fill_n(cells, std::uint64_t{U} * V, 0.0f);
        // The chart as it will be placed, in cell units of its rectangle.
        const float scale[2] = {record.scaleX * inverseCell, record.scaleY * inverseCell};
        // The gutter in cells. With B = 8, g = 2 and U = 3, coordinates 0 to 2.9997 land on 0.25
        // to about 2.75, a quarter cell clear of either side.
        const float shift = g * inverseCell;
        const std::uint32_t count = std::min<std::uint32_t>(
            collectChartBoundarySegments(set, i, static_cast<std::uint32_t>(segmentCapacity), segments.data()),
            static_cast<std::uint32_t>(segmentCapacity));
        for (std::uint32_t s = 0; s < count; ++s)
            for (float* p : {segments[s].start, segments[s].end}) {
                p[0] = scale[0] * p[0] + shift;
                p[1] = scale[1] * p[1] + shift;
            }
        const float noOrigin[2] = {0.0f, 0.0f};
        drawChartBoundarySegments(noOrigin, count, segments.data(), U, V, cells);
        // Negative because the fill subtracts its origin, so the triangles get the same shift as
        // the segments. The fill also scales the coordinates itself, whereas the segments were
        // transformed above.
        const float origin[2] = {-shift, -shift};
        fillChartTriangles(scale, origin, r.count, set.chartTriangles.data() + r.first, set, U, V, cells);
        std::int32_t covered = 0;
        for (std::uint64_t k = 0; k < std::uint64_t{U} * V; ++k)
            if (cells[k] > 0.0f) {
                // Cells are numbered row by row: in a mask 10 wide, column 5 of row 7 is cell 75,
                // which is bit 11 of word 1.
                bits[k >> 6] |= std::uint64_t{1} << (k & 63);
                ++covered;
            }
        record.cellCount = covered;
    }
    return S_OK;
}

HRESULT placeChartsOnPages(ChartSet& set, const ChartCellLayout& layout, ChartCellMasks& masks,
                           IChartPagePacker* packer, IProgressReportCallback* progress)
{
    if (!packer || masks.records.size() < set.chartCount || masks.placements.size() < set.chartCount)
        return E_INVALIDARG;
    // Runs before any coordinate changes, so a packer failure leaves the chart set as it was.
    VM_RETURN_IF_FAILED(packer->PackCharts({set.chartCount, masks.records.data(), masks.placements.data()}, progress));
    CountedBuffer<std::uint8_t> moved;
    // A coordinate used by several triangles must be transformed once only. One shared between
    // charts follows the first chart that reaches it.
    VM_RETURN_IF_FAILED(moved.reallocateFilled(set.uvCount, 0));
    const float B = static_cast<float>(layout.cellSize);
    const float g = static_cast<float>(layout.gutter);
    const float side = static_cast<float>(layout.textureSide);
    for (std::uint32_t i = 0; i < set.chartCount; ++i) {
        const ChartCellRecord& record = masks.records[i];
        const ChartPlacement& place = masks.placements[i];
        // The packer answers in cells; cell 10 of size 8 starts at texel 80.
        const float x0 = static_cast<float>(place.x) * B;
        const float y0 = static_cast<float>(place.y) * B;
        const ChartRange r = set.charts[i];
        for (std::uint32_t t = 0; t < r.count; ++t)
            for (std::uint32_t uv : set.triangles[set.chartTriangles[r.first + t]].index) {
                if (moved[uv])
                    continue;
                moved[uv] = 1;
                // Scale, page offset and gutter add up in texels before the division: u = 0 at
                // cell 10 with gutter 2 gives 82 / 1024, about 0.0801.
                set.uvs[uv].u = (record.scaleX * set.uvs[uv].u + x0 + g) / side;
                // v runs the other way, so it is mirrored. The small subtraction keeps it below 1
                // even for row 0 with no gutter.
                set.uvs[uv].v = 1.0f - (record.scaleY * set.uvs[uv].v + y0 + g) / side - 1e-7f;
            }
    }
    return S_OK;
}

} // namespace vm
