// Model part batches: the parts of a texturing pass loaded together within
// a memory limit, each a texturing part with its texture blocks, and the
// batch-wide block numbering that routes a block to its part.
//
// A batch costs its parts' distinct pages times the page bytes plus the
// parts' memory estimates; the cost with one more part counts that part's
// pages and the batch's mean part estimate for its memory. Filling stops
// before a part whose cost with the batch reaches the limit, except that
// an empty batch takes any part. A part without vertices is skipped.
// While one part is loaded and prepared, the next part's object is opened
// on another thread.
//
// Threads: a batch is filled on one thread; afterwards its lists are only
// read, and prepareBatchBlock may run on many threads at once.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/parallel.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/mesh/blocks/block_description.h"
#include "applications/texturing/inputs/texture_page_set.h"
#include "applications/texturing/texels/texel_sample_set.h"
#include "applications/texturing/texels/uv_map.h"

#include <cstdint>
#include <functional>

namespace vm {

// What a part hands out for one of its texture blocks: the block's camera
// footprints (borrowed from the part's block plan), its cropped mesh and
// map, its texels, its box and the box's frame (row-major; a texel point
// turned by it lies in the box's axes).
struct PreparedTextureBlock {
    std::uint32_t footprintCount = 0;
    const ImageWindowRecord* footprints = nullptr;
    Holder<IPartMesh> mesh;
    Holder<IUvMap> uvMap;
    Holder<ITexelSampleSet> texels;
    float boxMin[4] = {};
    float boxMax[4] = {};
    double frame[9] = {};
};

inline constexpr std::uint32_t kTexturingPartConstant = 100000000;

// One model part while a pass works on it.
struct ITexturingPart : IUnknown {
    static constexpr IID IID_ = makeGuid("824989C8-3B1E-4908-A313-95D9EDC15E63");

    // 3 x the geometry's bytes + the loaded data's bytes (a loaded part).
    virtual std::uint64_t estimatePartMemory() = 0;
    virtual HRESULT prepareBlock(std::uint32_t block, PreparedTextureBlock& out) = 0;
    virtual HRESULT loadTexturingPart() = 0;
    virtual HRESULT prepareTexturingPartForModel() = 0;
    virtual std::uint32_t partBlockCount() = 0;
    virtual std::uint32_t partConstant() = 0;
    virtual std::uint32_t vertexCount() = 0;
};

struct ITexturingPartBatch : IUnknown {
    static constexpr IID IID_ = makeGuid("E9AEEF45-0DD7-4CB6-83F9-3093684C55F3");

    // Distinct pages of the batch's parts x page bytes + their estimates.
    virtual std::uint64_t batchCost() = 0;
    // The cost with model part `index` added, its memory taken as the
    // batch's mean estimate (integer division; none for an empty batch);
    // the present cost for an index at or past the model's part count.
    virtual std::uint64_t batchCostWith(std::uint32_t index) = 0;
    // Appends the part (one reference) with its block range after the
    // others; a growth failure is returned.
    virtual HRESULT addBatchItem(std::uint32_t index, ITexturingPart* part) = 0;
    // Opens, or closes, the pages of every part in order; the first
    // failure is returned.
    virtual HRESULT acquireBatch() = 0;
    virtual HRESULT releaseBatch() = 0;
    // Block `index` of the batch, prepared by its part. E_INVALIDARG past
    // the block count.
    virtual HRESULT prepareBatchBlock(std::uint32_t index, PreparedTextureBlock& out) = 0;
    virtual std::uint32_t batchBlockConstant(std::uint32_t index) = 0;
    virtual std::uint32_t blockCount() = 0;
    virtual std::uint32_t vertexCount() = 0;
    virtual std::uint32_t partCount() = 0;
    // The model part index of the batch's part i (i below partCount).
    virtual std::uint32_t partIndex(std::uint32_t i) = 0;
    virtual std::uint64_t partMemory(std::uint32_t i) = 0;
};

// A batch over the page set of the pass (`pagesFromModel` is handed to
// every page opening) for a model of `modelPartCount` parts. E_POINTER for
// a null out or page set, E_OUTOFMEMORY.
HRESULT createTexturingPartBatch(ITexturingPartBatch** out, ITexturePageSet* pages, bool pagesFromModel,
                                 std::uint32_t modelPartCount);

using TexturingPartOpener = std::function<HRESULT(std::uint32_t index, ITexturingPart** out)>;

// Walks the model parts in index order, one batch at a time, with the part
// object of the next index opened ahead.
struct TexturingPartIterator {
    TexturingPartOpener open;
    Holder<ITexturingPart> pending;
    std::uint32_t nextIndex = 0;
    std::uint32_t partCount = 0;
    std::uint64_t memoryLimit = 0;
};

// Opens the pending part of index 0 when there are parts.
HRESULT startTexturingPartIterator(TexturingPartIterator& iterator);

// The next batch (call while the next index is below the part count). A
// failure to load, prepare or add a part or to open the next one ends the
// fill; the batch is released and the first failure returned. The opening
// of the next part and the loading of the held one run side by side on two
// threads of `team` (one after the other on a team of one).
HRESULT fillNextPartBatch(TexturingPartIterator& iterator, ITexturePageSet* pages, bool pagesFromModel,
                          ParallelTeam team, ITexturingPartBatch** out);

} // namespace vm
