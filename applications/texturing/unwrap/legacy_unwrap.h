// The legacy unwrap of a model, kept for users who chose the older
// algorithm ("unwrapUseLegacyUnwrapAlgorithm"). Parts are cut into the
// same cube-projection charts as the default unwrap and scaled to texels,
// but packed on a coarser grid of tiles of twice the gutter by the legacy
// mask packer; every page gets a checkerboard texture, and the run reports
// how much of the pages the texels and the tiles use.
//
// As in the default unwrap, the texture coordinates are built in temporary
// parts and handed into the model's parts only when every part succeeded;
// the checkerboard pages are collected in a scratch page table and replace
// the model's pages only after that hand-over. On any earlier failure the
// model keeps both its coordinates and its textures.
#pragma once

#include "applications/texturing/unwrap/default_unwrap.h"
#include "applications/texturing/unwrap/legacy_chart_masks.h"
#include "applications/texturing/unwrap/legacy_mask_packer.h"

#include <cstdint>

namespace vm {

// The options as the legacy unwrap derives them: charts of at most a
// quarter of a page side, islands of 1024 texels, with t the texel size
// (the minimum in adaptive mode).
UnwrapOptions makeLegacyUnwrapOptions(const UnwrapParameters& parameters);

// The tile grid of a page: tiles of 2 x gutter texels (1 for gutter 0),
// as many as fit whole on the page, so that no chart reaches past it.
struct LegacyTileLayout {
    std::uint32_t textureSide;
    std::int32_t gutter;
    std::uint32_t tileSize;
    std::uint32_t tilesPerSide;
    std::uint32_t unit; // packing unit in scaled texels: 2 for gutter > 1, else tileSize
    float uvFactor; // texel UVs times this before the masks: 1 / gutter for gutter > 1
    float placementScale; // max(gutter, 1)
};
// E_INVALIDARG for a negative gutter or a side below 2 x gutter + 1.
HRESULT makeLegacyTileLayout(std::uint32_t textureSide, std::int32_t gutter, LegacyTileLayout* out);

struct LegacyUnwrapResult {
    double coveredTexelShare; // texel area of all triangles / (pages x side^2)
    double usedTileShare; // tiles set by the masks / (pages x tilesPerSide^2)
    std::uint32_t pageCount; // pages of the page list
    double seconds;
};

// Moves the packed charts (UVs in mask units) onto their pages:
// u = (b u + tx tileSize - b x0) / side, v = 1 - (b v + ty tileSize - b y0)
// / side, each UV point once.
HRESULT placeLegacyCharts(ChartSet& set, const LegacyTileLayout& layout, const LegacyChartMasks& masks,
                          const LegacyTilePlacement* placements);

// The union of the parts' boxes from (+FLT_MAX, +FLT_MAX, 0, 1) and
// (-FLT_MAX, -FLT_MAX, 0, 1): unlike unionPartBoxes it always spans z = 0.
PartBox unionPartBoxesFlat(IReconstruction* model);

// The whole model. `field` must be given in adaptive mode; progress may be
// null (E_ABORT once it reports cancellation). A texture side of 0 does
// nothing. E_INVALIDARG for options the unwrap cannot use or a null model
// or result. The duration goes into entry 9 of the model's time
// statistics on success and into the result's seconds always.
HRESULT unwrapLegacy(const UnwrapOptions& options, IReconstruction* model, ITexelSizeField* field,
                     IProgressReportCallback* progress, LegacyUnwrapResult* result);
HRESULT unwrapLegacyFromParameters(const UnwrapParameters& parameters, IReconstruction* model, ITexelSizeField* field,
                                   IProgressReportCallback* progress, LegacyUnwrapResult* result);

} // namespace vm
