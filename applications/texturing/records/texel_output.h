// The texel side of a texture block's work record: which texel points lie
// in the block's box, the pixel window of a box in a camera image, and the
// finish step that turns the three band accumulators into page texels.
//
// Texels are laid out block (rectangle) by block, row by row, run by run,
// as the texel sample set lists them; pages form a grid of R = ceil(sqrt(P))
// pages a row, so texel (x, y) lies in page (y / S) R + x / S at element
// (y mod S) S + x mod S (unsigned division). A texel whose page index is
// not below P, or whose page has no open image, is skipped.
#pragma once

#include "applications/document/modelstore/model_store_types.h"
#include "applications/texturing/inputs/texture_page_set.h"
#include "applications/texturing/records/texel_colour_accumulator.h"
#include "applications/texturing/texels/texel_sample_set.h"

#include <cstdint>

namespace vm {

// 1 when the point, turned by `frame` (row-major; computed in double and
// narrowed to float), lies in [boxMin, boxMax] on all three axes (closed;
// a NaN component counts as inside), else 0.
std::uint8_t pointInBlockBox(const TexelPoint& point, const double frame[9], const float boxMin[4],
                             const float boxMax[4]);

// The inclusive pixel window of a box's x and y extent: floor of the
// minimum, ceiling of the maximum, each clamped in float to the image.
PixelRect cameraWindowOfBox(const float boxMin[4], const float boxMax[4], std::uint32_t width, std::uint32_t height);

// Pages a row of a page grid of `pageCount` pages: ceil(sqrt(P)) in
// integers.
std::uint32_t pagesPerRow(std::uint32_t pageCount);

// Per texel: a covered texel (band 0 weight above 1e-38) becomes the sum
// of the three normalised bands clamped to [0, 254] with alpha 255, any
// other texel all zeros; the result goes into band 0.
void normaliseAccumulators(std::uint64_t count, Float4* band0, const Float4* band1, const Float4* band2);

// The layout lists of a texel sample set, owned by the set.
struct TexelLayout {
    std::uint32_t runCount = 0, rowCount = 0, blockCount = 0;
    const TexelRun* runs = nullptr;
    const TexelRow* rows = nullptr;
    const TexelBlock* blocks = nullptr;
};

// The set's runs, rows and rectangles; the first failure of the set.
HRESULT getTexelLayout(ITexelSampleSet* texels, TexelLayout& layout);

// Calls f(t, x, y) for every texel of the layout in order: t counts the
// texels from 0, (x, y) is its place in the page grid.
template <class F>
void forEachLayoutTexel(const TexelLayout& layout, F&& f)
{
    std::uint64_t t = 0;
    std::uint32_t nextRow = 0, nextRun = 0;
    for (std::uint32_t b = 0; b < layout.blockCount; ++b) {
        const TexelBlock& block = layout.blocks[b];
        std::uint32_t y = static_cast<std::uint32_t>(block.atlasY);
        for (std::uint32_t r = 0; r < block.rowCount && nextRow < layout.rowCount; ++r, ++y) {
            const TexelRow& row = layout.rows[nextRow++];
            for (std::uint32_t k = 0; k < row.runCount && nextRun < layout.runCount; ++k) {
                const TexelRun& run = layout.runs[nextRun++];
                std::uint32_t x = static_cast<std::uint32_t>(block.atlasX) + run.firstColumn;
                for (std::uint32_t i = 0; i < run.count; ++i, ++x, ++t)
                    f(t, x, y);
            }
        }
    }
}

// Writes every texel t with mask[t] = 1 from colours[t] (components
// truncated, low 8 bits, component 0 in bits 0-7) into layer 0 of the
// pages, in the set's layout order. `count` is the number of mask entries
// and colours; a layout texel past it is skipped. The first failure of the
// set or the page writer is returned; texels written stay written.
HRESULT writeTexelsToPages(ITexelSampleSet* texels, std::uint64_t count, const std::uint8_t* mask,
                           const Float4* colours, ITexturePageSet* pages);

} // namespace vm
