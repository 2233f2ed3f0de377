// Cell masks of charts for the chart page packer, and the placement of the
// packed charts on their pages.
//
// A chart in texel units is scaled down when it is wider or taller than
// half a page (less the gutter), sized to U x V packing cells (a cell is
// 2 x gutter + 4 texels) and mapped into [0, U) x [0, V). Placed at cell
// (gx, gy) its texel coordinates are scale x u + g x B + gutter, so it
// spans the cell rectangle less the gutter on each side. Its mask is
// rasterised from the chart as it will be placed: every cell that the
// placed triangles or their boundary touch is set, so charts in disjoint
// cells never share texels.
//
// The coverage routines (triangle fill, boundary drawing and end cells)
// serve every chart mask of the unwrap. Cell (c, r) of a coverage grid is
// [c, c + 1) x [r, r + 1); a cell is covered when its value is above 0.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/texturing/charts/cube_charts.h"
#include "applications/texturing/unwrap/chart_page_packer.h"

#include <cstdint>

namespace vm {

struct ChartCellLayout {
    std::uint32_t textureSide; // texels of a page side
    std::int32_t gutter; // texels kept free around each chart
    std::uint32_t cellSize; // 2 x gutter + 4
    std::uint32_t cellsPerSide; // textureSide / cellSize
};

// E_INVALIDARG for a negative gutter or a side of fewer texels than a cell.
HRESULT makeChartCellLayout(std::uint32_t textureSide, std::int32_t gutter, ChartCellLayout* out);

// One record and one placement per chart; the records point into maskWords.
struct ChartCellMasks {
    CountedBuffer<ChartCellRecord> records;
    CountedBuffer<ChartPlacement> placements;
    CountedBuffer<std::uint64_t> maskWords;
};

// Sizes every chart of the set (its UVs in texels) to cells, maps its UVs
// into cell units and rasterises its mask. E_INVALIDARG for a gutter or
// cell size that does not fit the layout or a chart wider than 65535
// cells; E_OUTOFMEMORY.
HRESULT sizeChartsToCells(ChartSet& set, const ChartCellLayout& layout, ChartCellMasks& masks);

// The chart's border half-edges (no twin) in triangle and corner order, at
// most `capacity` of them written; answers how many the chart has. A chart
// has at most 3 per triangle.
std::uint32_t collectChartBoundarySegments(const ChartSet& set, std::uint32_t chart, std::uint32_t capacity,
                                           ChartBoundarySegment* segments);

// Fills the listed triangles into a width x height coverage grid: UV point
// (u, v) goes to (scale[0] u - origin[0], scale[1] v - origin[1]) and a cell
// is set when its centre lies inside (top and left edges included), for
// either winding. Runs in round toward +infinity, restored on return.
void fillChartTriangles(const float scale[2], const float origin[2], std::uint32_t triangleCount,
                        const std::uint32_t* triangles, const ChartSet& set, std::uint32_t width, std::uint32_t height,
                        float* grid);

// Every cell a segment (less the origin) passes through is set.
void drawChartBoundarySegments(const float origin[2], std::uint32_t count, const ChartBoundarySegment* segments,
                               std::uint32_t width, std::uint32_t height, float* grid);
// The cell nearest each end point (less the origin), clamped to the grid.
void markSegmentEndCells(const float origin[2], std::uint32_t count, const ChartBoundarySegment* segments,
                         std::uint32_t width, std::uint32_t height, float* grid);

// Per-chart UV updates that touch each UV point of the chart once: a point
// is changed when its mark is below stamp + 1 and then marked with it.
// Both answer stamp + 1. `marks` holds one entry per UV point.
std::uint32_t scaleChartUvsOnce(ChartSet& set, std::uint32_t chart, float factor, std::uint32_t stamp,
                                std::uint32_t* marks);
// (u, v) becomes ((u - minU) fu, (v - minV) fv).
std::uint32_t mapChartToCells(ChartSet& set, std::uint32_t chart, float minU, float minV, float fu, float fv,
                              std::uint32_t stamp, std::uint32_t* marks);

// Packs the masks and moves every chart's UVs (in cell units) onto its
// page: u = (sx u + gx B + g) / side, v = 1 - (sy v + gy B + g) / side -
// 1e-7, each point once. The packer's failure is returned unchanged, with
// the UVs left in cell units.
HRESULT placeChartsOnPages(ChartSet& set, const ChartCellLayout& layout, ChartCellMasks& masks,
                           IChartPagePacker* packer, IProgressReportCallback* progress);

} // namespace vm
