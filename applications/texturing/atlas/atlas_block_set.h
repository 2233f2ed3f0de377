// The atlas block set: a model cut into atlas blocks (the leaves of the
// texture block planner), each with a tight box (its owned faces' bound),
// an expanded box (its cell widened by the gutter in world units along the
// diagonal), its camera footprints widened by the gutter, and its border
// faces: the owned faces of other blocks that reach into its expanded box.
// `Next` hands the blocks out in order, each with the sub-mesh of its own
// faces plus its border faces.
//
// Built and iterated by one thread.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/interface_array.h"
#include "applications/mesh/blocks/block_sub_mesh_extractor.h"
#include "applications/texturing/atlas/texture_block_planner.h"

#include <cstdint>

namespace vm {

struct IAtlasBlockSet : IUnknown {
    static constexpr IID IID_ = makeGuid("25817AB2-FB6C-45CC-9125-C0A9AA14B3BB");
    // The next block: S_FALSE with index 0xFFFFFFFF after the last. The
    // set advances only when the sub-mesh was built; after a failure the
    // next call hands out the same block again. The records stay valid
    // while the set lives.
    virtual HRESULT Next(std::uint32_t* index, Box* cell, Box* expandedBox, ITaggedPartMesh** subMesh,
                         std::uint32_t* recordCount, const ImageWindowRecord** records) = 0;
};

struct IAtlasBlockList : IUnknown {
    static constexpr IID IID_ = makeGuid("B6407CFB-2E68-4C56-AEB2-56C3103A3F8C");
    // E_INVALIDARG past the block count, E_POINTER for a null out.
    virtual HRESULT GetBlock(std::uint32_t index, IBlockDescription** out) = 0;
    // The planner's kd nodes and root (~i names block i).
    virtual HRESULT GetTree(const KdNode** nodes, std::uint32_t* nodeCount, std::int32_t* root) = 0;
};

// One block's owned faces for the border search.
struct OwnedFaceRun {
    const std::uint32_t* faces;
    std::uint32_t count;
};

// lists[f] receives, for every other block j with owned faces whose tight
// box overlaps f's expanded box, j's owned faces that reach into that box:
// a corner inside (half-open), or else a clipped polygon that is not
// empty. E_OUTOFMEMORY when a list cannot grow (no face is left out).
HRESULT collectBorderFaces(const MeshDescription& mesh, std::uint32_t blockCount, const OwnedFaceRun* owned,
                           const Box* tightBoxes, const Box* expandedBoxes, GrowableArray<std::uint32_t>* lists);

class AtlasBlockSet final : public ComObject<AtlasBlockSet, IAtlasBlockSet, IAtlasBlockList> {
public:
    HRESULT Next(std::uint32_t* index, Box* cell, Box* expandedBox, ITaggedPartMesh** subMesh,
                 std::uint32_t* recordCount, const ImageWindowRecord** records) override;
    HRESULT GetBlock(std::uint32_t index, IBlockDescription** out) override;
    HRESULT GetTree(const KdNode** nodes, std::uint32_t* nodeCount, std::int32_t* root) override;

    HRESULT init(std::uint8_t countSelection, std::uint32_t gutter, const TextureBlockParams& params,
                 const Box& rootBox, IUnknown* sourceModel, IImageDepthRanges* cameras, const TexturePlanUv* uv);

    const Box& tightBox(std::uint32_t block) const { return tightBoxes_[block]; }
    const GrowableArray<std::uint32_t>& borderFaces(std::uint32_t block) const { return borderFaces_[block]; }
    std::uint32_t blockCount() const { return static_cast<std::uint32_t>(blocks_.size()); }

private:
    HRESULT computeExpandedBoxes(const CameraViewSet& views, TextureBlockPlan& plan);
    HRESULT computeTightBoxes(const MeshDescription& mesh);

    Holder<IImageDepthRanges> cameras_;
    std::uint8_t countSelection_ = 0;
    std::uint32_t gutter_ = 0;
    TextureBlockParams params_{};
    Holder<IUnknown> source_;
    InterfaceArray<IBlockDescription> blocks_;
    CountedBuffer<Box> tightBoxes_;
    CountedBuffer<Box> expandedBoxes_;
    GrowableArrayArray<std::uint32_t> borderFaces_;
    std::uint32_t currentBlock_ = 0xFFFFFFFFu;
    BlockSubMeshExtractor builder_;
    CountedBuffer<KdNode> treeNodes_;
    std::int32_t treeRoot_ = -1;
};

// Plans the blocks of the source model (a part mesh) over the root box and
// builds the set. `uv` may be null (no texel-area limit). The planner's
// and the camera set's failures, E_POINTER, E_OUTOFMEMORY.
HRESULT createAtlasBlockSet(IAtlasBlockSet** out, std::uint8_t countSelection, std::uint32_t gutter,
                            const TextureBlockParams& params, const Box& rootBox, IUnknown* sourceModel,
                            IImageDepthRanges* cameras, const TexturePlanUv* uv);

} // namespace vm
