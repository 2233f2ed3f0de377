// BlockPartitionIterator: a part mesh divided into the leaves of a kd tree
// of boxes, handed out block by block as sub-meshes. Faces whose source
// index (the mesh's tag) lies in the concatenated block ranges go to their
// range's block; every other face goes to the leaf holding its centroid.
// `Next` walks the tree from the root for every block; one thread at a
// time calls it.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/pools/shared_resource_holder.h"
#include "applications/mesh/blocks/block_sub_mesh_extractor.h"
#include "applications/mesh/blocks/kd_traversal.h"

#include <cstdint>

namespace vm {

struct BlockRange {
    std::uint32_t first;
    std::uint32_t count;
};

struct IBlockIterator : IUnknown {
    static constexpr IID IID_ = makeGuid("F71142B7-AAB2-4F44-9F44-B735AA4A6BB0");
    // One block per call (both boxes its leaf cell, no records); S_FALSE
    // with index 0xFFFFFFFF after the last. E_FAIL for a block whose leaf
    // the walk does not reach; the next call goes on with the next block.
    virtual HRESULT Next(std::uint32_t* blockIndex, Box* cellA, Box* cellB, ITaggedPartMesh** subMesh,
                         std::uint32_t* recordCount, const ImageWindowRecord** records) = 0;
    // The source mesh's edge twins. E_POINTER, E_FAIL when there are none.
    virtual HRESULT GetEdgeTwins(IEdgeTableHolder** out) = 0;
};

class BlockPartitionIterator final : public ComObject<BlockPartitionIterator, IBlockIterator> {
public:
    HRESULT Next(std::uint32_t* blockIndex, Box* cellA, Box* cellB, ITaggedPartMesh** subMesh,
                 std::uint32_t* recordCount, const ImageWindowRecord** records) override;
    HRESULT GetEdgeTwins(IEdgeTableHolder** out) override;

    // E_INVALIDARG for counts that overflow, a bad tree or a bad mesh;
    // E_OUTOFMEMORY; the mesh's failure codes.
    HRESULT initBlockPartition(std::uint32_t blockCount, const std::uint32_t* blockFaceCounts, std::uint32_t nodeCount,
                               const KdNode* nodes, std::int32_t root, const Box* rootCell, IUnknown* source);

private:
    Holder<IUnknown> source_;
    CountedBuffer<std::uint32_t> faceBlock_;
    MeshDescription description_;
    CountedBuffer<BlockRange> blockTable_;
    CountedBuffer<std::uint32_t> faceOrder_;
    KdTraversal traversal_;
    BlockSubMeshExtractor builder_;
    std::uint32_t currentBlock_ = 0;
    std::uint32_t blockCount_ = 0;
};

// `blockFaceCounts` may be null when blockCount faces come from no range
// (every count 0).
HRESULT createBlockPartitionIterator(IBlockIterator** out, std::uint32_t blockCount,
                                     const std::uint32_t* blockFaceCounts, std::uint32_t nodeCount, const KdNode* nodes,
                                     std::int32_t root, const Box* rootCell, IUnknown* source);

} // namespace vm
