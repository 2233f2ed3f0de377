// The texturing part over a stored model part: it keeps the part's
// geometry, loads its atlas map through the pass's part loader, cuts it
// into texture blocks with the pass's block split job, scores and orders
// each block's cameras (best first, cut to the kept count) and records the
// part's camera selection; a block is prepared by
// cropping the part mesh and its atlas map to the block's box (turned by
// the model frame M, in which the block boxes are axis-aligned) and
// sampling the cropped charts' texels at the page side.
//
// Frames: block boxes are in M's axes (relative to the turned model
// origin); texel points are part-mesh coordinates, relative to the model
// origin; the prepared block's frame is M.
//
// Threads: one thread per part, whose preparation runs its loops over the
// blocks on the context's team; prepareBlock may run on many threads once
// the part is prepared.
#pragma once

#include "applications/texturing/atlas/atlas_page.h"
#include "applications/texturing/inputs/block_split.h"
#include "applications/texturing/inputs/texture_page_set.h"
#include "applications/texturing/inputs/texturing_pass_context.h"
#include "applications/texturing/records/block_camera_order.h"
#include "applications/texturing/records/part_batch.h"

#include <cstdint>

namespace vm {

// The pass's part loader: a part's atlas map (its texture coordinates as
// one atlas plane over the page table's pages).
struct IPartLabelMapLoader : IUnknown {
    static constexpr IID IID_ = makeGuid("5E0B6C3D-2A71-4F89-B4D2-8C17E9A3F605");
    // E_INVALIDARG past the model's parts or for a part without texture
    // coordinates.
    virtual HRESULT createPartLabelMap(IPartMesh* geometry, std::uint32_t partIndex, IUvMap** out) = 0;
    virtual std::uint32_t pageCount() = 0;
};

// A loader over the model's parts and page count. E_POINTER for a null out,
// E_INVALIDARG for a null model.
HRESULT createModelLabelMapLoader(IPartLabelMapLoader** out, IReconstruction* model, std::uint32_t pageCount);

// The pass's block split job as a shared object.
struct IBlockSplitJobObject : IUnknown {
    static constexpr IID IID_ = makeGuid("A73D91F2-06B8-4C5E-9E14-2B6F8D0C7A39");
    virtual BlockSplitJob& job() = 0;
};

HRESULT createBlockSplitJobObject(IBlockSplitJobObject** out, const BlockSplitJob& job);

// What the part keeps of its camera selection.
struct PartCameraSelection {
    std::uint64_t imageCacheBytes = 0;
    Holder<IImageDepthRanges> cameras;
    Holder<IReconstruction> blocks;
    CountedBuffer<std::uint32_t> keptCameras; // per block
};

// Read access to a prepared part for checks and reports.
struct ITexturingPartState : IUnknown {
    static constexpr IID IID_ = makeGuid("C42E8A17-9B3D-4F60-8D25-71A6E0B93C4F");
    virtual const PartCameraSelection& cameraSelection() = 0;
    virtual const CountedBuffer<std::uint32_t>& blockOrder() = 0;
    // E_INVALIDARG past the block count.
    virtual HRESULT blockPage(std::uint32_t block, IAtlasPage** out) = 0;
};

// Opens part `index` of the context's model: keeps its geometry, vertex
// count, the camera set and records, the observations, the part input, the
// atlas page side, the image cache budget and the low 32 bits of the pass
// limit. Preparing the part for the model scores every block's candidates
// (which must lie within the camera records) with the observations, E_FAIL
// when their camera count is not the records'. E_POINTER for a null
// out; E_INVALIDARG without a model or page set; the model's failures
// unchanged.
HRESULT openTexturingPart(ITexturingPart** out, std::uint32_t index, const TexturingPassContext& context);

// The per-block camera state of one preparation.
struct BlockCameraState {
    Holder<IAtlasPage> page;
    std::uint32_t candidates = 0;
    CountedBuffer<CameraScorePair> scores; // one pair a candidate
};

// Takes block `block`'s page and its candidate count. E_INVALIDARG past
// the pages.
HRESULT initBlockCameraState(BlockCameraState& state, const InterfaceArray<IAtlasPage>& pages, std::uint32_t block);

} // namespace vm
