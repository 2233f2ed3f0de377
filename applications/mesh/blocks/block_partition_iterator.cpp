/*
 * Assigns every face of a mesh to one block, sorts the faces by block, and then cuts out one
 * sub-mesh per call. initBlockPartition does the assignment once and leaves a face order plus a
 * first/count range per block. Next takes the following block number, finds its cell by walking
 * the tree, wraps its range in a block description and passes that to the extractor. The traversal
 * and the extractor's scratch state are reused from call to call.
 */
#include "applications/mesh/blocks/block_partition_iterator.h"

#include "applications/mesh/blocks/part_mesh_arrays.h"

namespace vm {

HRESULT BlockPartitionIterator::initBlockPartition(std::uint32_t blockCount, const std::uint32_t* blockFaceCounts,
                                                   std::uint32_t nodeCount, const KdNode* nodes, std::int32_t root,
                                                   const Box* rootCell, IUnknown* source)
{
    if (!rootCell)
        return E_INVALIDARG;
    source_.retain(source);
    VM_RETURN_IF_FAILED(readPartMeshArrays(source, description_));
    const MeshDescription& d = description_;
    // Must come before the face loop, which looks up leaves in the traversal's own nodes.
    VM_RETURN_IF_FAILED(initKdTraversal(traversal_, nodeCount, nodes, root, *rootCell, blockCount));

    // Source index -> block over the concatenated ranges, block 0's first.
    std::uint64_t ranged = 0;
    // Summed in 64 bits so that the check below sees a total too large for 32 bits instead of a
    // wrapped one. Without counts the sum stays 0 and every face is placed by its centroid.
    if (blockFaceCounts)
        for (std::uint32_t b = 0; b < blockCount; ++b)
            ranged += blockFaceCounts[b];
    if (ranged > 0xFFFFFFFFull)
        return E_INVALIDARG;
    CountedBuffer<std::uint32_t> rangeBlock;
    VM_RETURN_IF_FAILED(rangeBlock.reallocate(ranged));
    std::uint64_t filled = 0;
    // Counts {2, 0, 3} give {0, 0, 2, 2, 2}: source index 1 belongs to block 0, source index 2 to
    // block 2, and block 1 gets nothing this way.
    for (std::uint32_t b = 0; b < blockCount && blockFaceCounts; ++b)
        for (std::uint32_t k = 0; k < blockFaceCounts[b]; ++k)
            rangeBlock[filled++] = b;

    VM_RETURN_IF_FAILED(faceBlock_.reallocate(d.triangleTotal));
    for (std::uint32_t t = 0; t < d.triangleTotal; ++t) {
        // An untagged mesh uses 0xFFFFFFFF, which can't be below ranged because larger totals were
        // refused above, so its faces go by centroid.
        const std::uint32_t s = d.triangleTags ? d.triangleTags[t] : 0xFFFFFFFFu;
        if (s < ranged) {
            faceBlock_[t] = rangeBlock[s];
            continue;
        }
        const Float4& p0 = d.positions[d.triangles[3 * t]];
        const Float4& p1 = d.positions[d.triangles[3 * t + 1]];
        const Float4& p2 = d.positions[d.triangles[3 * t + 2]];
        const float third = 0.33333334f;
        const float c[3] = {(p2.x + p1.x + p0.x) * third, (p2.y + p1.y + p0.y) * third, (p2.z + p1.z + p0.z) * third};
        // The leaf number is used as an index into blockTable_ below, so it has to be less than
        // blockCount.
        faceBlock_[t] = lookupKdLeaf(traversal_.nodes.data(), root, c);
    }

    // Counting sort of the faces by block, faces in index order inside.
    VM_RETURN_IF_FAILED(blockTable_.reallocateFilled(blockCount, 0));
    for (std::uint32_t t = 0; t < d.triangleTotal; ++t)
        ++blockTable_[faceBlock_[t]].count;
    // Turns the counts into start positions: {2, 0, 3} gives firsts {0, 2, 2}. The counts go back
    // to 0 because the next loop uses them as write cursors, which end at the original counts
    // again.
    std::uint32_t start = 0;
    for (BlockRange& r : blockTable_) {
        r.first = start;
        start += r.count;
        r.count = 0;
    }
    // The additional entry keeps the array non-empty for a mesh without triangles, and gives an
    // empty last block, whose first equals triangleTotal, an element to point at.
    VM_RETURN_IF_FAILED(faceOrder_.reallocateFilled(std::uint64_t(d.triangleTotal) + 1, 0xFF));
    for (std::uint32_t t = 0; t < d.triangleTotal; ++t) {
        BlockRange& r = blockTable_[faceBlock_[t]];
        faceOrder_[r.first + r.count++] = t;
    }

    VM_RETURN_IF_FAILED(initBlockSubMeshExtractor(builder_, source));
    blockCount_ = blockCount;
    currentBlock_ = 0;
    return S_OK;
}

HRESULT BlockPartitionIterator::Next(std::uint32_t* blockIndex, Box* cellA, Box* cellB, ITaggedPartMesh** subMesh,
                                     std::uint32_t* recordCount, const ImageWindowRecord** records)
{
    if (!blockIndex || !subMesh)
        return E_POINTER;
    *subMesh = nullptr;
    if (recordCount)
        *recordCount = 0;
    if (records)
        *records = nullptr;
    if (currentBlock_ >= blockCount_) {
        *blockIndex = 0xFFFFFFFFu;
        return S_FALSE;
    }
    // Advanced before any step that can fail, so a block that fails is not tried again by the next
    // call.
    const std::uint32_t k = currentBlock_++;
    *blockIndex = k;
    resetKdTraversal(traversal_);
    const KdStackEntry* entry = nullptr;
    // Leaves are stored as the complement of their block number: node -1 is block 0 and node -3 is
    // block 2. Nodes of 0 and above are inner ones and are passed over.
    while ((entry = stepKdTraversal(traversal_)) != nullptr)
        if (entry->node < 0 && static_cast<std::uint32_t>(~entry->node) == k)
            break;
    if (!entry)
        return E_FAIL;
    const Box cell = entry->cell;
    if (cellA)
        *cellA = cell;
    if (cellB)
        *cellB = cell;
    const BlockRange range = blockTable_[k];
    Holder<IBlockDescription> description;
    // The range count is given twice because every face here is owned by the block. No extra faces
    // are passed, so the sub-mesh has no extra vertices.
    VM_RETURN_IF_FAILED(
        createBlockDescription(description.put(), k, &cell, range.count, range.count, faceOrder_.data() + range.first));
    return extractBlockSubMesh(builder_, description.get(), 0, nullptr, subMesh);
}

HRESULT BlockPartitionIterator::GetEdgeTwins(IEdgeTableHolder** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The twins are built by initBlockPartition, through the extractor, so there are none before
    // it has got that far.
    if (!builder_.twins)
        return E_FAIL;
    return builder_.twins.copyTo(out);
}

HRESULT createBlockPartitionIterator(IBlockIterator** out, std::uint32_t blockCount,
                                     const std::uint32_t* blockFaceCounts, std::uint32_t nodeCount, const KdNode* nodes,
                                     std::int32_t root, const Box* rootCell, IUnknown* source)
{
    BlockPartitionIterator* object = new (std::nothrow) BlockPartitionIterator();
    if (!object)
        return E_OUTOFMEMORY;
    // Releases the object on each early return below. The caller's pointer is written only on
    // success, and a null one is reported only after initialisation has succeeded.
    Holder<IBlockIterator> hold(object);
    VM_RETURN_IF_FAILED(
        object->initBlockPartition(blockCount, blockFaceCounts, nodeCount, nodes, root, rootCell, source));
    if (!out)
        return E_POINTER;
    *out = hold.detach();
    return S_OK;
}

} // namespace vm
