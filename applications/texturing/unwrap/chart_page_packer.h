// The chart page packer of the default unwrap: it places 1-bit cell masks
// of charts onto square pages of side x side cells, never letting two masks
// share a cell. Each call fills the open page in three passes (charts
// dropped onto the skyline, large charts fitted into empty rectangles below
// it, small charts fitted into free windows by width), then opens a new page
// while charts remain. The last page stays open between calls, so the
// charts of consecutive model parts share pages.
//
// Masks are bit arrays in 64-bit words, bit index = row x width + column,
// least significant bit first; row 0 is the top row.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/progress_report.h"

#include <cstdint>

namespace vm {

// Charts left over after n + 1 page cycles of a batch of n charts.
inline constexpr HRESULT kChartsDoNotFitPages = makeHresult(0x89500003u);

// Largest page side in cells (the empty rectangles are stored as 16-bit
// cell bounds).
inline constexpr std::uint32_t kMaxChartPageSide = 32767;

struct ChartCellRecord {
    std::uint16_t widthCells;
    std::uint16_t heightCells;
    std::int32_t cellCount; // set bits of the mask
    float scaleX; // texel scale of the chart (not read by the packer)
    float scaleY;
    const std::uint64_t* bits;
};

// Page and the cell where the mask's top-left cell lies.
struct ChartPlacement {
    std::int32_t page;
    std::uint32_t x;
    std::uint32_t y;
};

struct ChartBatch {
    std::uint64_t count;
    const ChartCellRecord* records;
    ChartPlacement* placements;
};

// coveredFill: share of the page's cells covered by masks; occupiedFill:
// share of the page at or below its skyline.
struct PageFill {
    float coveredFill;
    float occupiedFill;
};

struct IChartPagePacker : IUnknown {
    static constexpr IID IID_ = makeGuid("6B0D5C1E-9F47-4A2B-8E31-2C7D94A0F615");
    // Places every chart of the batch; progress may be null and is asked
    // after each pass. S_OK, E_ABORT (placements so far remain),
    // kChartsDoNotFitPages, E_INVALIDARG for a null array with charts or a
    // count of 2^60 or more, E_OUTOFMEMORY.
    virtual HRESULT PackCharts(const ChartBatch& batch, IProgressReportCallback* progress) = 0;
    virtual std::uint32_t GetPageCount() = 0;
    // E_INVALIDARG for an index at or past the page count or a null out.
    virtual HRESULT GetPageFill(std::uint32_t index, PageFill* out) = 0;
};

// A packer with its first page open. E_INVALIDARG for side 0 or above
// kMaxChartPageSide, E_POINTER for a null out.
HRESULT createChartPagePacker(IChartPagePacker** out, std::uint32_t side);

// Inclusive cell bounds.
struct CellRectangle {
    std::int16_t x0;
    std::int16_t y0;
    std::int16_t x1;
    std::int16_t y1;
};

// Up to maxCount empty rectangles of at least minWidth x minHeight cells of
// a width x height occupancy grid (same bit layout as the masks), each pass
// taking the largest one left (first found on equal areas) and removing it
// from the free cells. The search stops once the passes took timeBudget
// seconds; a budget <= 0 finds nothing. E_INVALIDARG for a zero size or
// minimum, a null grid, count or rects, or a side above kMaxChartPageSide;
// E_OUTOFMEMORY.
HRESULT findEmptyRectangles(const std::uint64_t* grid, std::uint32_t width, std::uint32_t height,
                            std::uint32_t minWidth, std::uint32_t minHeight, float timeBudget, std::uint32_t maxCount,
                            std::uint32_t* count, CellRectangle* rects);

} // namespace vm
