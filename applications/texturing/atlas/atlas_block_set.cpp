/*
 * Plans how a source mesh splits into texture blocks and hands the blocks out one by one, each
 * with its image records, a box widened by the gutter and a sub-mesh that also takes in
 * neighbours' faces reaching into that box. init does the planning and fills arrays that share one
 * block order: descriptions, expanded boxes, tight boxes and border face lists. Next walks them
 * with a single cursor and extracts each sub-mesh on demand, while GetBlock and GetTree read
 * stored results without moving it.
 */
#include "applications/texturing/atlas/atlas_block_set.h"

#include "applications/mesh/blocks/box_clipper.h"
#include "applications/mesh/blocks/part_mesh_arrays.h"

#include <cfloat>
#include <cmath>

namespace vm {

namespace {

// Touching boxes count as overlapping, since only a strict gap on x, y or z separates them:
// a.max.x = 2 against b.min.x = 2 still overlaps. w is not compared.
bool overlaps(const Box& a, const Box& b)
{
    return !(a.max.x < b.min.x || b.max.x < a.min.x) && !(a.max.y < b.min.y || b.max.y < a.min.y) &&
           !(a.max.z < b.min.z || b.max.z < a.min.z);
}

void setClipBox(BoxClipper& clipper, const Box& box)
{
    const float lo[4] = {box.min.x, box.min.y, box.min.z, box.min.w};
    const float hi[4] = {box.max.x, box.max.y, box.max.z, box.max.w};
    for (int k = 0; k < 4; ++k) {
        clipper.boxMin[k] = lo[k];
        clipper.boxMax[k] = hi[k];
    }
}

} // namespace

// Gives each block f the faces owned by other blocks that reach into f's expanded box. The box
// test per block pair is a cheap filter before the test per face. A face can land in several
// lists, but at most once per list as long as it has one owner.
HRESULT collectBorderFaces(const MeshDescription& mesh, std::uint32_t blockCount, const OwnedFaceRun* owned,
                           const Box* tightBoxes, const Box* expandedBoxes, GrowableArray<std::uint32_t>* lists)
{
    BoxClipper clipper;
    clipper.positions = mesh.positions;
    clipper.faces = mesh.triangles;
    for (std::uint32_t j = 0; j < blockCount; ++j) {
        if (owned[j].count == 0)
            continue;
        for (std::uint32_t f = 0; f < blockCount; ++f) {
            if (f == j || !overlaps(tightBoxes[j], expandedBoxes[f]))
                continue;
            GrowableArray<std::uint32_t>& list = lists[f];
            // One growth per block pair before the faces go in.
            if (list.capacity() - list.size() < owned[j].count)
                VM_RETURN_IF_FAILED(list.reserve(list.capacity() + 2ull * owned[j].count));
            setClipBox(clipper, expandedBoxes[f]);
            for (std::uint32_t i = 0; i < owned[j].count; ++i) {
                const std::uint32_t u = owned[j].faces[i];
                std::uint32_t mask = 0;
                bool anyInside = false, allInside = false;
                if (!classifyTriangleInBox(clipper, u, clipper.polygon[0], &mask, &anyInside, &allInside))
                    continue;
                // A triangle with a part known to be inside is taken at once. Otherwise it may
                // still cross the box with all its corners outside, so it is clipped and kept only
                // if at least one fan triangle remains.
                if (!anyInside) {
                    PolygonVertex* polygon = nullptr;
                    std::int32_t fan = 0;
                    clipTriangleToBox(clipper, mask, &polygon, &fan);
                    if (fan < 1)
                        continue;
                }
                // A face that reaches in is never dropped: a missing
                // border face would leave a seam in the atlas.
                VM_RETURN_IF_FAILED(list.push(u));
            }
        }
    }
    return S_OK;
}

HRESULT AtlasBlockSet::init(std::uint8_t countSelection, std::uint32_t gutter, const TextureBlockParams& params,
                            const Box& rootBox, IUnknown* sourceModel, IImageDepthRanges* cameras,
                            const TexturePlanUv* uv)
{
    if (!sourceModel || !cameras)
        return E_INVALIDARG;
    countSelection_ = countSelection;
    gutter_ = gutter;
    params_ = params;
    // Replaces whatever the caller's params held in this field, and must precede the planning
    // calls, which read params_.
    params_.shareMeshAccess = countSelection;
    cameras_.retain(cameras);
    source_.retain(sourceModel);

    CameraViewSet views;
    VM_RETURN_IF_FAILED(prepareCameraViews(views, params_, cameras));
    TextureBlockPlan plan;
    VM_RETURN_IF_FAILED(planTextureBlocks(params_, rootBox, sourceModel, uv, views, plan));
    // The plan is local to init, so the tree is copied into the object for GetTree to hand out
    // later.
    VM_RETURN_IF_FAILED(treeNodes_.assign(plan.nodes.data(), plan.nodes.size()));
    treeRoot_ = plan.root;

    // Must run before the descriptions are created: it passes the plan's footprint records on to
    // be grown, and the descriptions are built from those same records.
    VM_RETURN_IF_FAILED(computeExpandedBoxes(views, plan));
    for (const PlannedBlock& b : plan.blocks) {
        Holder<IBlockDescription> d;
        VM_RETURN_IF_FAILED(createBlockDescriptionWithRecords(d.put(), b.index, &b.cell, b.ownedCount, b.faceCount,
                                                              plan.faces.data() + b.firstFace, b.footprintCount,
                                                              plan.footprints.data() + b.firstFootprint));
        VM_RETURN_IF_FAILED(blocks_.push(d));
    }
    // 0xFFFFFFFF marks a set without blocks, so Next reports the end at once.
    currentBlock_ = blocks_.size() > 0 ? 0 : 0xFFFFFFFFu;
    VM_RETURN_IF_FAILED(initBlockSubMeshExtractor(builder_, sourceModel));
    const MeshDescription& mesh = builder_.source;
    // Needs both blocks_ and the extractor's source mesh, so it follows their setup.
    VM_RETURN_IF_FAILED(computeTightBoxes(mesh));

    const auto n = static_cast<std::uint32_t>(plan.blocks.size());
    VM_RETURN_IF_FAILED(borderFaces_.reset(n));
    // These runs point into the local plan and cover only the first ownedCount faces of each
    // block. They serve the call below and must not outlive init.
    CountedBuffer<OwnedFaceRun> owned;
    VM_RETURN_IF_FAILED(owned.reallocate(n));
    for (std::uint32_t i = 0; i < n; ++i)
        owned[i] = {plan.faces.data() + plan.blocks[i].firstFace, plan.blocks[i].ownedCount};
    return collectBorderFaces(mesh, n, owned.data(), tightBoxes_.data(), expandedBoxes_.data(),
                              n ? &borderFaces_[0] : nullptr);
}

HRESULT AtlasBlockSet::computeExpandedBoxes(const CameraViewSet& views, TextureBlockPlan& plan)
{
    VM_RETURN_IF_FAILED(expandedBoxes_.reallocate(plan.blocks.size()));
    for (std::uint64_t i = 0; i < plan.blocks.size(); ++i) {
        const PlannedBlock& b = plan.blocks[i];
        ImageWindowRecord* records = plan.footprints.data() + b.firstFootprint;
        // The box is computed from the records as planned; growing them first would feed already
        // widened windows into the margin.
        expandedBoxes_[i] = expandBoxByPixelMargin(gutter_, b.cell, b.footprintCount, records);
        growCameraFootprints(views, gutter_, b.footprintCount, records, b.cell);
    }
    return S_OK;
}

// Bounds every block by the vertices of its owned faces. The result can stick out of the cell,
// because a face counts with all three corners even where it crosses the border.
HRESULT AtlasBlockSet::computeTightBoxes(const MeshDescription& mesh)
{
    VM_RETURN_IF_FAILED(tightBoxes_.reallocate(blocks_.size()));
    for (std::uint64_t i = 0; i < blocks_.size(); ++i) {
        IBlockDescription* block = blocks_[i];
        std::uint32_t index = 0, ownedCount = 0, faceCount = 0;
        Box cell;
        const std::uint32_t* faces = nullptr;
        VM_RETURN_IF_FAILED(block->GetIndexAndCell(&index, &cell));
        VM_RETURN_IF_FAILED(block->GetFaces(&ownedCount, &faceCount, &faces));
        if (ownedCount == 0) {
            // Without owned faces there is nothing to bound, and the inverted start box must not
            // be stored, so the cell stands in.
            tightBoxes_[i] = cell;
            continue;
        }
        // Starts inverted so that the first vertex sets both ends: x values 3, 1, 2 give min 1 and
        // max 3.
        Box t{{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX}};
        for (std::uint32_t k = 0; k < ownedCount; ++k)
            for (int c = 0; c < 3; ++c) {
                // The 3ull widens the product to 64 bits; face 1,500,000,000 would otherwise wrap
                // at 32 bits.
                const Float4& p = mesh.positions[mesh.triangles[3ull * faces[k] + c]];
                t.min = {std::fmin(t.min.x, p.x), std::fmin(t.min.y, p.y), std::fmin(t.min.z, p.z),
                         std::fmin(t.min.w, p.w)};
                t.max = {std::fmax(t.max.x, p.x), std::fmax(t.max.y, p.y), std::fmax(t.max.z, p.z),
                         std::fmax(t.max.w, p.w)};
            }
        tightBoxes_[i] = t;
    }
    return S_OK;
}

// Returns S_OK with the current block, or S_FALSE with index 0xFFFFFFFF and a null sub-mesh once
// all are served; the other outputs are then left untouched.
HRESULT AtlasBlockSet::Next(std::uint32_t* index, Box* cell, Box* expandedBox, ITaggedPartMesh** subMesh,
                            std::uint32_t* recordCount, const ImageWindowRecord** records)
{
    if (!index || !cell || !expandedBox || !subMesh || !recordCount || !records)
        return E_POINTER;
    *subMesh = nullptr;
    if (currentBlock_ == 0xFFFFFFFFu || currentBlock_ >= blocks_.size()) {
        *index = 0xFFFFFFFFu;
        return S_FALSE;
    }
    Holder<IBlockDescription> block(blocks_[currentBlock_]);
    VM_RETURN_IF_FAILED(block->GetIndexAndCell(index, cell));
    VM_RETURN_IF_FAILED(block->GetRecords(recordCount, records));
    const GrowableArray<std::uint32_t>& extra = borderFaces_[currentBlock_];
    VM_RETURN_IF_FAILED(
        extractBlockSubMesh(builder_, block.get(), static_cast<std::uint32_t>(extra.size()), extra.data(), subMesh));
    *expandedBox = expandedBoxes_[currentBlock_];
    // Advances only after the extraction succeeded, so a failed call can be repeated for the same
    // block.
    ++currentBlock_;
    return S_OK;
}

HRESULT AtlasBlockSet::GetBlock(std::uint32_t index, IBlockDescription** out)
{
    // The index is checked before the pointer, so a bad index returns E_INVALIDARG even for a null
    // out and leaves *out unwritten.
    if (index >= blocks_.size())
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IBlockDescription* block = blocks_[index];
    if (!block)
        return E_FAIL;
    // The caller receives its own reference and must release it.
    block->AddRef();
    *out = block;
    return S_OK;
}

// Lends the stored node array without copying it, so the pointer must not be used after this
// object is gone.
HRESULT AtlasBlockSet::GetTree(const KdNode** nodes, std::uint32_t* nodeCount, std::int32_t* root)
{
    if (!nodes || !nodeCount || !root)
        return E_POINTER;
    *nodes = treeNodes_.data();
    *nodeCount = static_cast<std::uint32_t>(treeNodes_.size());
    *root = treeRoot_;
    return S_OK;
}

HRESULT createAtlasBlockSet(IAtlasBlockSet** out, std::uint8_t countSelection, std::uint32_t gutter,
                            const TextureBlockParams& params, const Box& rootBox, IUnknown* sourceModel,
                            IImageDepthRanges* cameras, const TexturePlanUv* uv)
{
    // Clears the output before creation, then forwards the remaining arguments in the order init
    // takes them.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IAtlasBlockSet, AtlasBlockSet>(out, countSelection, gutter, params, rootBox, sourceModel,
                                                       cameras, uv);
}

} // namespace vm
