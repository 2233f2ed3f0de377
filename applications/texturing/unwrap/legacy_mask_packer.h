// The legacy unwrap's packer of chart tile masks onto the pages of its page
// list, square bit grids of side x side tiles that keep every mask placed
// on them, so that the next part goes on where the last one ended.
//
// Page by page: the drop pass lets every remaining chart fall from the top
// as deep as the page's top profile allows; the hole pass fills the
// largest empty rectangles of the page in parallel, each rectangle filled
// by drops from its top; the band pass places charts of at most 64 tiles
// a side first-fit in parallel horizontal bands. Charts left over go on to
// the next page.
//
// Masks and pages: bit k = row x width + column, least significant bit
// first in each byte, row 0 the top row. Page bits are set with atomic
// byte ORs (and read atomically where other workers write), since
// neighbouring rectangles and bands share bytes.
#pragma once

#include "applications/core/pools/bit_matrix_list.h"
#include "applications/texturing/unwrap/chart_page_packer.h"
#include "applications/texturing/unwrap/legacy_chart_masks.h"

#include <cstdint>

namespace vm {

// -1 in page while the chart is not placed.
struct LegacyTilePlacement {
    std::int32_t page;
    std::int32_t x;
    std::int32_t y;
};

struct TilePosition {
    std::int32_t x;
    std::int32_t y;
};

// The pages of the legacy unwrap: a bit matrix list, starting with one
// empty page.
HRESULT createLegacyPageList(IBitMatrixList** out, std::uint32_t tilesPerSide);

// Where a chart of w columns with the given bottom profile (last set row
// per column, -1 for an empty one) comes to rest falling onto a top
// profile of W columns (first occupied row per column): the lowest row
// where each of its columns ends above its column's first occupied cell,
// of all x the one lying deepest, the leftmost of equal ones. S_FALSE when
// it fits nowhere (also when w > W); E_INVALIDARG for null arrays.
HRESULT findDropPosition(std::uint32_t w, const std::int32_t* bottom, std::uint32_t W, const std::int32_t* top,
                         TilePosition* out);

// Sets page bit ((y + r) x pageWidth + x + c) for every set mask bit
// (r, c) that lies on the page, with atomic ORs.
void writeMaskIntoPage(TilePosition at, std::uint32_t w, std::uint32_t h, const std::uint8_t* mask,
                       std::uint32_t pageWidth, std::uint32_t pageHeight, std::uint8_t* pageBits);

// First set row per column (h when empty) and last set row per column
// (-1 when empty) of a w x h mask.
void computeMaskProfile(std::uint32_t w, std::uint32_t h, const std::uint8_t* mask, std::int32_t* top);
void computeMaskFarProfile(std::uint32_t w, std::uint32_t h, const std::uint8_t* mask, std::int32_t* bottom);

// The passes run on every page; tests run them one at a time.
enum LegacyPackPasses : std::uint32_t {
    kLegacyDropPass = 1,
    kLegacyHolePass = 2,
    kLegacyBandPass = 4,
    kLegacyAllPasses = 7,
};

// Places every chart whose placement page is -1. E_INVALIDARG for a
// missing page list or arrays, E_FAIL when a mask is wider or taller than
// a page (before any placement), kChartsDoNotFitPages when charts are left after
// chartCount + 1 pages (the pages added stay), E_OUTOFMEMORY, and the
// page list's failures. Placements are written as charts are placed.
HRESULT packChartMasksOnPages(IBitMatrixList* pages, std::uint32_t chartCount, const LegacyChartSize* sizes,
                              const std::uint8_t* masks, LegacyTilePlacement* placements,
                              std::uint32_t passes = kLegacyAllPasses);

} // namespace vm
