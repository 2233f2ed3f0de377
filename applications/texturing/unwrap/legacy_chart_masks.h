// Tile masks of charts for the legacy unwrap, which packs charts on a grid
// of tiles of t x t texels (t the packing unit).
//
// A chart in texel units gets a box of whole texels with a margin of 3 on
// every side, is drawn there conservatively (every texel its triangles or
// boundary touch), grown by one texel in the four axis directions (the
// gutter), cropped to what the grown drawing covers and reduced to tiles:
// a tile is set when any grown texel falls into it. The chart's origin
// moves with the crop, so that the chart's texel (u, v) lies at
// (u - origin) from its mask's corner.
//
// Masks: bit k = row x width + column (in tiles), least significant bit
// first in each byte.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/texturing/charts/cube_charts.h"

#include <cstdint>

namespace vm {

// Texels including the margin before the mask is drawn, tiles after.
struct LegacyChartSize {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t maskOffset; // bytes into the mask buffer
};

struct LegacyChartOrigin {
    float x;
    float y;
};

struct LegacyChartMasks {
    CountedBuffer<LegacyChartSize> sizes;
    CountedBuffer<LegacyChartOrigin> origins;
    CountedBuffer<std::uint8_t> bits;
    std::uint64_t setTiles = 0; // over all charts
};

// A worker's scratch, reused from chart to chart and only ever grown.
struct LegacyMaskScratch {
    CountedBuffer<float> coverage;
    CountedBuffer<std::uint8_t> grown; // one byte per texel
    GrowableArray<ChartBoundarySegment> segments;
};

// Draws chart `chart` (its size and origin as the margin box gives them)
// and writes its mask at its offset; answers the set tiles. A chart
// without boundary edges (a closed surface) gets a full mask of its box.
// E_OUTOFMEMORY when the scratch cannot grow (the chart's record is then
// unchanged); E_INVALIDARG for a chart or unit out of range.
HRESULT rasteriseLegacyChartMask(const ChartSet& set, std::uint32_t chart, std::uint32_t unit,
                                 LegacyMaskScratch& scratch, LegacyChartMasks& masks, std::uint64_t* setTiles);

// Every chart of the set: its margin box, scaled down (the UVs with it)
// when wider or taller than the page of unit x tilesPerSide texels, the
// mask buffer, and the masks drawn on the caller's team.
HRESULT buildLegacyChartMasks(ChartSet& set, std::uint32_t unit, std::uint32_t tilesPerSide, LegacyChartMasks& masks);

} // namespace vm
