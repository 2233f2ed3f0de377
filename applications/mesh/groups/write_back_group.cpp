/*
 * Cuts the result mesh of a group operation into one block per part and stores each block in the
 * processor. A split tree over the part boxes and a copy of the mesh turned into the boxes' frame
 * go to a block iterator, which decides the part of each triangle. Each block is then turned back,
 * and its corners take the positions and colours of the result triangles named by the block's
 * tags. Border vertices are registered just before their part is stored, and parts that got no
 * block are stored empty at the end.
 */
#include "applications/mesh/groups/write_back_group.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/box_split_tree.h"
#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/mesh/blocks/block_partition_iterator.h"
#include "applications/mesh/blocks/part_mesh_arrays.h"
#include "applications/mesh/groups/model_frame.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/structures/corner_edges.h"
#include "applications/mesh/structures/edge_use_counts.h"

#include <cstring>
#include <new>
#include <vector>

namespace vm {
namespace {

HRESULT buildGroupPartTree(const GroupWriteBack& job, IReconstruction* model, std::vector<KdNode>& nodes,
                           std::int32_t* root)
{
    // The boxes stand in list order, so the tree and the iterator speak of positions in job.parts
    // and not of part numbers. The caller translates them back through job.parts.
    std::vector<SplitBox> boxes(job.partCount);
    for (std::uint32_t i = 0; i < job.partCount; ++i) {
        const ModelPartInfo* info = model->getModelInfo(job.parts[i]);
        if (!info)
            return E_INVALIDARG;
        boxes[i] = SplitBox{{info->partBoxMin.x, info->partBoxMin.y, info->partBoxMin.z, info->partBoxMin.w},
                            {info->partBoxMax.x, info->partBoxMax.y, info->partBoxMax.z, info->partBoxMax.w}};
    }
    nodes.clear();
    // One part leaves nothing to split: the tree stays empty and the root of -1 says so.
    if (job.partCount < 2) {
        *root = -1;
        return S_OK;
    }
    BoxSplitTree tree;
    tree.boxCount = job.partCount;
    tree.boxes = boxes.data();
    VM_RETURN_IF_FAILED(buildBoxSplitTree(tree));
    // The nodes keep their order, so the below and above links can be copied as they are.
    nodes.resize(tree.nodes.size());
    for (std::size_t k = 0; k < nodes.size(); ++k)
        nodes[k] = KdNode{tree.nodes[k].axis, tree.nodes[k].split, tree.nodes[k].below, tree.nodes[k].above};
    *root = tree.root;
    return S_OK;
}

// A copy of the result mesh turned into the model's frame, with the same
// records, triangles and source indices: only for assigning triangles.
HRESULT turnedCopy(const MeshDescription& d, const double* origin, const double m[9], ITaggedPartMesh** out)
{
    const std::uint32_t extra = d.vertexTotal - d.owned.count - d.shared.count;
    (void)extra;
    Holder<ITaggedPartMesh> copy;
    // The copy has the same counts and ranges as the result, which keeps each vertex and triangle
    // at its old index.
    VM_RETURN_IF_FAILED(allocateTaggedPartMesh(copy.put(), origin,
                                               makeVertexLayout(d.vertexTotal, d.owned.count, d.shared.count),
                                               makeTriangleLayout(d.triangleTotal, d.ownTriangles.count), 0, 0));
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    VM_RETURN_IF_FAILED(copy->getVertexArrays(&positions, &records, &layout));
    // The matrix is read row by row and there is no shift, as positions are relative to the
    // origin. With the rows (0, 1, 0), (-1, 0, 0), (0, 0, 1) the point (2, 5, 1) becomes (5, -2,
    // 1). The fourth component passes through unchanged.
    for (std::uint32_t v = 0; v < d.vertexTotal; ++v) {
        const Float4& p = d.positions[v];
        const double x = p.x, y = p.y, z = p.z;
        positions[v] = Float4{static_cast<float>(m[0] * x + m[1] * y + m[2] * z),
                              static_cast<float>(m[3] * x + m[4] * y + m[5] * z),
                              static_cast<float>(m[6] * x + m[7] * y + m[8] * z), p.w};
    }
    std::memcpy(records, d.keys, sizeof(VertexRecord) * d.vertexTotal);
    MeshTriangle* triangles = nullptr;
    TriangleLayout tl{};
    VM_RETURN_IF_FAILED(copy->getTriangleArray(&triangles, &tl));
    std::memcpy(triangles, d.triangles, sizeof(MeshTriangle) * d.triangleTotal);
    std::uint32_t tagCount = 0;
    std::uint32_t* tags = nullptr;
    VM_RETURN_IF_FAILED(copy->getTriangleTags(&tagCount, &tags));
    // These tags are source indices among the group's working triangles. The blocks that come back
    // from the iterator also carry tags, but those name triangles of the result, so the two must
    // not be mixed up.
    for (std::uint32_t t = 0; t < tagCount; ++t)
        tags[t] = d.triangleTags ? d.triangleTags[t] : kNoTag;
    *out = copy.detach();
    return S_OK;
}

// The block as a plain part mesh about the result's origin, every vertex
// at its result position: block corner k of triangle i is result corner k
// of the triangle i came from.
HRESULT blockPartMesh(ITaggedPartMesh* block, const MeshDescription& result, const double* origin,
                      const double inverse[9], IPartMesh** out)
{
    Float4* bp = nullptr;
    VertexRecord* br = nullptr;
    VertexLayout vl{};
    VM_RETURN_IF_FAILED(block->getVertexArrays(&bp, &br, &vl));
    MeshTriangle* bt = nullptr;
    TriangleLayout tl{};
    VM_RETURN_IF_FAILED(block->getTriangleArray(&bt, &tl));
    std::uint32_t tagCount = 0;
    std::uint32_t* tags = nullptr;
    VM_RETURN_IF_FAILED(block->getTriangleTags(&tagCount, &tags));
    CameraVertexList* lists = nullptr;
    std::uint32_t listCount = 0;
    VM_RETURN_IF_FAILED(block->getCameraVertexLists(&lists, &listCount));
    std::uint32_t* indices = nullptr;
    std::uint32_t indexCount = 0;
    VM_RETURN_IF_FAILED(block->getIndexList(&indices, &indexCount));

    Holder<IPartMesh> mesh;
    // Taking over the block's layouts lets its records and triangles be copied without
    // renumbering.
    VM_RETURN_IF_FAILED(allocatePartMesh(mesh.put(), origin, vl, tl, listCount, indexCount));
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &layout));
    MeshTriangle* triangles = nullptr;
    TriangleLayout tl2{};
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &tl2));
    std::memcpy(records, br, sizeof(VertexRecord) * vl.words[0]);
    std::memcpy(triangles, bt, sizeof(MeshTriangle) * tl.words[0]);
    // Turning back from floats that were already rounded once does not give the old bits. This
    // pass gives each vertex a usable position, and the next loop replaces those that a tagged
    // triangle reaches.
    for (std::uint32_t v = 0; v < vl.words[0]; ++v) {
        const Float4& p = bp[v];
        const double x = p.x, y = p.y, z = p.z;
        positions[v] = Float4{static_cast<float>(inverse[0] * x + inverse[1] * y + inverse[2] * z),
                              static_cast<float>(inverse[3] * x + inverse[4] * y + inverse[5] * z),
                              static_cast<float>(inverse[6] * x + inverse[7] * y + inverse[8] * z), p.w};
    }
    for (std::uint32_t i = 0; i < tagCount && i < tl.words[0]; ++i) {
        const std::uint32_t s = tags[i];
        // A tag outside the result names no source triangle, and such corners keep the position
        // turned back above.
        if (s >= result.triangleTotal)
            continue;
        for (int k = 0; k < 3; ++k) {
            // Corner 2 of triangle 4 is entry 14 of the flat index array. The match by k holds
            // only while the iterator leaves the corner order of a triangle alone.
            const std::uint32_t b = bt[i].v[k], r = result.triangles[3 * s + k];
            // Parts that share a seam vertex must hold equal bits for it, so the position is
            // copied from the result instead of computed.
            if (b < vl.words[0] && r < result.vertexTotal)
                positions[b] = result.positions[r];
        }
    }
    // Copied as whole records in the block's order; an empty list is left out together with its
    // getter.
    if (listCount) {
        CameraVertexList* targetLists = nullptr;
        std::uint32_t n = 0;
        VM_RETURN_IF_FAILED(mesh->getCameraVertexLists(&targetLists, &n));
        std::memcpy(targetLists, lists, sizeof(CameraVertexList) * listCount);
    }
    if (indexCount) {
        std::uint32_t* targetIndices = nullptr;
        std::uint32_t n = 0;
        VM_RETURN_IF_FAILED(mesh->getIndexList(&targetIndices, &n));
        std::memcpy(targetIndices, indices, sizeof(std::uint32_t) * indexCount);
    }
    *out = mesh.detach();
    return S_OK;
}

// Whether an own triangle of the block uses a vertex at or past its
// shared range's start.
bool cornerPastOwned(const MeshDescription& block)
{
    // This is the same test on a corner that registerOpenBorderVertices makes before it looks at
    // the border marks. If one changes, the other has to follow.
    for (std::uint64_t c = 0; c < 3 * std::uint64_t(block.ownTriangles.count); ++c)
        if (block.triangles[c] >= block.shared.start)
            return true;
    return false;
}

// Per owned or shared vertex of the result whether it lies on an edge of
// one own triangle with an owned endpoint.
HRESULT markOpenBorder(const MeshDescription& result, std::vector<std::uint8_t>& openBorder)
{
    // With 100 owned and 20 shared vertices starting at 100 this is 120. Vertices from there on
    // get no mark.
    const std::uint32_t used = result.shared.start + result.shared.count;
    // The edge table over the vertex indices; a corner outside them is
    // counted through the hash table.
    CornerEdges cornerEdges;
    EdgeUseCounts edges;
    const HRESULT built = cornerEdges.build(result.triangles, result.ownTriangles.count, result.vertexTotal,
                                            /*partners=*/false);
    VM_RETURN_IF_FAILED(built);
    // A success code other than S_OK passes the check above but leaves no usable corner table, so
    // the edges are then counted by the hash table.
    const bool indexed = built == S_OK;
    if (!indexed) {
        VM_RETURN_IF_FAILED(edges.reserve(3 * std::uint64_t(result.ownTriangles.count)));
        // Each corner stands for the edge to the next corner of its triangle. For corner 5 the
        // second index is 3 + (2 + 1) % 3 = 3, which closes the triangle of corners 3, 4 and 5.
        for (std::uint32_t c = 0; c < 3 * result.ownTriangles.count; ++c)
            edges.add(result.triangles[c], result.triangles[3 * (c / 3) + (c % 3 + 1) % 3]);
    }
    openBorder.assign(used, 0);
    // A second pass is needed because a use count is final only after the edges of all own
    // triangles have been added.
    for (std::uint32_t c = 0; c < 3 * result.ownTriangles.count; ++c) {
        const std::uint32_t a = result.triangles[c], b = result.triangles[3 * (c / 3) + (c % 3 + 1) % 3];
        const std::uint32_t uses = indexed ? cornerEdges.uses(c) : edges.count(a, b);
        // A single use makes the edge open. If neither end is owned, the edge marks nothing, even
        // when it is used once.
        if (uses == 1 && (a < result.owned.count || b < result.owned.count)) {
            if (a < used)
                openBorder[a] = 1;
            if (b < used)
                openBorder[b] = 1;
        }
    }
    return S_OK;
}

HRESULT storeEmptyPart(ModelProcessor& processor, std::uint32_t part, const ModelPartInfo& info)
{
    // There are no vertices to measure, so the part keeps the origin and bounds it had before.
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(
        allocatePartMesh(mesh.put(), info.origin, makeVertexLayout(0, 0, 0), makeTriangleLayout(0, 0), 0, 0));
    Holder<IPartVertexColours> colours;
    VM_RETURN_IF_FAILED(createVertexColours(colours.put(), 0));
    const PartBox bounds{info.boundsMin, info.boundsMax};
    return updatePart(processor, part, bounds, mesh.get(), colours.get(), nullptr);
}

// Registers for the part the block's shared vertices that stand on the
// result's open border, under the registry's lock.
HRESULT registerOpenBorderVertices(const GroupWriteBack& job, std::uint32_t part, const MeshDescription& result,
                                   const MeshDescription& bd, std::uint32_t used,
                                   const std::vector<std::uint8_t>& openBorder)
{
    std::lock_guard<std::mutex> guard(job.registry->lock());
    for (std::uint32_t i = 0; i < bd.ownTriangles.count; ++i) {
        // A block without tags yields kNoTag, which has to be at or above the triangle count to be
        // dropped by the next check.
        const std::uint32_t s = bd.triangleTags ? bd.triangleTags[i] : kNoTag;
        if (s >= result.triangleTotal)
            continue;
        for (int k = 0; k < 3; ++k) {
            // r counts in the result and b in the block; both name the same corner of the same
            // triangle.
            const std::uint32_t r = result.triangles[3 * s + k], b = bd.triangles[3 * i + k];
            // The order of the tests matters. The marks are empty until a block has a corner at or
            // past its shared start, so openBorder may be read only after b has passed.
            if (r < used && b >= bd.shared.start && openBorder[r]) {
                std::uint32_t id = 0;
                // A vertex is met once for each triangle around it, so the same key can be
                // registered for the part several times.
                VM_RETURN_IF_FAILED(job.registry->registerVertex(part, bd.keys[b], 1, &id, 0));
            }
        }
    }
    return S_OK;
}

// The block's colours, each corner's from the result triangle it came from.
HRESULT blockColours(const MeshDescription& result, const Float4* colourData, const MeshDescription& bd,
                     Holder<IPartVertexColours>& colours)
{
    // Sized for all vertices of the block; those no tagged triangle reaches keep what the new
    // colour object holds.
    VM_RETURN_IF_FAILED(createVertexColours(colours.put(), bd.vertexTotal));
    Float4* target = nullptr;
    std::uint32_t n = 0;
    VM_RETURN_IF_FAILED(colours->getColours(&target, &n));
    for (std::uint32_t i = 0; i < bd.ownTriangles.count; ++i) {
        const std::uint32_t s = bd.triangleTags ? bd.triangleTags[i] : kNoTag;
        if (s >= result.triangleTotal)
            continue;
        for (int k = 0; k < 3; ++k)
            target[bd.triangles[3 * i + k]] = colourData[result.triangles[3 * s + k]];
    }
    return S_OK;
}

} // namespace

// The group, the tree and the result arrays are checked before the loop stores anything, because a
// failure inside the loop leaves some parts new and others old.
HRESULT writeBackPartGroup(const GroupWriteBack& job, IUnknown* resultMesh, IPartVertexColours* resultColours)
{
    if (!job.processor || !job.registry || !job.parts || !job.partTriangleCounts || job.partCount == 0)
        return E_INVALIDARG;
    IReconstruction* model = job.processor->source.get();
    if (!model)
        return E_FAIL;
    Holder<IModelData> modelData;
    VM_RETURN_IF_FAILED(model->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(modelData.put())));
    // The vectors here and in the helpers throw when memory runs out, so the whole body runs
    // inside this wrapper.
    return answerOutOfMemory([&] {
        std::vector<KdNode> nodes;
        std::int32_t root = -1;
        VM_RETURN_IF_FAILED(buildGroupPartTree(job, model, nodes, &root));
        ModelFrame frame{};
        // Ends the call when the model's parts have no common origin; only the outcome matters
        // here.
        VM_RETURN_IF_FAILED(getModelFrame(model, &frame));

        MeshDescription result;
        VM_RETURN_IF_FAILED(readPartMeshArrays(resultMesh, result));
        const double* origin = partMeshOrigin(resultMesh);
        // The border marks treat owned and shared vertices as one run from 0, which is true only
        // if the shared range starts where the owned one ends.
        if (!origin || result.shared.start != result.owned.count)
            return E_INVALIDARG;
        Float4* colourData = nullptr;
        std::uint32_t colourCount = 0;
        if (resultColours) {
            VM_RETURN_IF_FAILED(resultColours->getColours(&colourData, &colourCount));
            // blockColours indexes the colours by result vertex without a check, so there must be
            // at least one for each vertex.
            if (colourCount < result.vertexTotal)
                return E_INVALIDARG;
        }
        // A rotation is undone by its transpose, so no matrix has to be inverted.
        double m[9], inverse[9];
        model->getRegionRotation(m);
        model->getRegionRotationTransposed(inverse);
        Holder<ITaggedPartMesh> turned;
        VM_RETURN_IF_FAILED(turnedCopy(result, origin, m, turned.put()));

        const PartBox cellBox = unionPartBoxes(model);
        const Box cell{{cellBox.min.x, cellBox.min.y, cellBox.min.z, cellBox.min.w},
                       {cellBox.max.x, cellBox.max.y, cellBox.max.z, cellBox.max.w}};
        Holder<IBlockIterator> blocks;
        // The counts divide the source indices into ranges in list order. With counts {10, 5} a
        // triangle with source index 12 lies in the range 10 to 14 and goes back to the second
        // part.
        VM_RETURN_IF_FAILED(createBlockPartitionIterator(blocks.put(), job.partCount, job.partTriangleCounts,
                                                         static_cast<std::uint32_t>(nodes.size()), nodes.data(), root,
                                                         &cell, turned.get()));

        // Vertices on an open edge with an owned endpoint, marked when the
        // first block with a corner past its owned vertices needs them.
        const std::uint32_t used = result.shared.start + result.shared.count;
        std::vector<std::uint8_t> openBorder;
        bool borderMarked = false;

        // Indexed by position in job.parts, like the index the iterator returns.
        std::vector<std::uint8_t> written(job.partCount, 0);
        while (true) {
            std::uint32_t index = 0;
            Holder<ITaggedPartMesh> block;
            const HRESULT hr = blocks->Next(&index, nullptr, nullptr, block.put(), nullptr, nullptr);
            VM_RETURN_IF_FAILED(hr);
            // The end is told by this index and not by the return code, so it has to be tested
            // before the range check below, which would take it for an error.
            if (index == 0xFFFFFFFFu)
                break;
            if (index >= job.partCount || !block)
                return E_UNEXPECTED;
            const std::uint32_t part = job.parts[index];
            Holder<IPartMesh> mesh;
            VM_RETURN_IF_FAILED(blockPartMesh(block.get(), result, origin, inverse, mesh.put()));
            PartBox bounds{};
            // Measured after the exact positions are in place, so the bounds fit the mesh that is
            // stored.
            VM_RETURN_IF_FAILED(modelData->computeRotatedBounds(mesh.get(), &bounds));
            MeshDescription bd;
            VM_RETURN_IF_FAILED(readPartMeshArrays(block.get(), bd));
            // The marks belong to the whole result, so they are made at most once and serve the
            // later blocks too.
            if (!borderMarked && cornerPastOwned(bd)) {
                VM_RETURN_IF_FAILED(markOpenBorder(result, openBorder));
                borderMarked = true;
            }
            VM_RETURN_IF_FAILED(registerOpenBorderVertices(job, part, result, bd, used, openBorder));
            Holder<IPartVertexColours> colours;
            if (resultColours)
                VM_RETURN_IF_FAILED(blockColours(result, colourData, bd, colours));
            VM_RETURN_IF_FAILED(updatePart(*job.processor, part, bounds, mesh.get(), colours.get(), nullptr));
            written[index] = 1;
        }
        // Without this pass a part that lost all its triangles would keep its old mesh beside the
        // new ones of its neighbours.
        for (std::uint32_t i = 0; i < job.partCount; ++i) {
            if (written[i])
                continue;
            const ModelPartInfo* info = model->getModelInfo(job.parts[i]);
            if (!info)
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(storeEmptyPart(*job.processor, job.parts[i], *info));
        }
        return S_OK;
    });
}

} // namespace vm
