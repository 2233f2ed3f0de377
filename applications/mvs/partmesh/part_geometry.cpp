/*
 * Turns the samples of one part, or of a preview sample set, into an output mesh by running a
 * chain of stages over a shared PartPipelineContext. Samples become tetrahedra in block passes,
 * the tetrahedra are merged, weighted and cut into a surface, and the surface is smoothed and
 * written out. The part chain also waits for overlapping parts, takes over their boundary blocks
 * and stores its own; the preview chain has no seams and no clipping. The stages depend on what
 * earlier ones left in the context, so the first failure ends a chain. Both entry points then call
 * finishPart, whatever the result, and run the chain with rounding set downwards.
 */
#include "applications/mvs/partmesh/part_geometry.h"

#include "applications/core/math/round_down_scope.h"
#include "applications/core/math/rounding_mode_scope.h"
#include "applications/mvs/partmesh/part_output.h"
#include "applications/mvs/tetra/part_point_sources.h"
#include "applications/mvs/tetra/point_set_assembly.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <utility>

namespace vm {

namespace {

// Lets a loop run over the axes by number; it relies on x, y, z and w lying next to each other in
// that order.
float& lane(Vector4f& v, int a) { return (&v.x)[a]; }
float lane(const Vector4f& v, int a) { return (&v.x)[a]; }

// Hands the tetrahedra to the progress callback as a COM object. It borrows the pointer and owns
// nothing, so the result is good only as long as the context's tetrahedra are.
class TetrahedralizationResult final : public ComObject<TetrahedralizationResult, IPartTetrahedralizationResult> {
public:
    const PartTetrahedralization* tetrahedralization() override { return tetra; }
    const PartTetrahedralization* tetra = nullptr;
};

// Opens and closes the stages this file runs, and stands in for any stage
// that the test support makes fail.
struct StageRunner {
    // May be null, in which case stages run without being announced.
    IProgressReportCallback* progress;
    const PartGeometryFailure& failure;
    bool preview;

    // A stage picked this way never runs its work: the runner returns the chosen code instead.
    bool injected(std::uint32_t code) const { return failure.failStage == code; }

    // Still opens and closes the stage, so the callback sees a matching pair although no work was
    // done.
    HRESULT fail(std::uint32_t code)
    {
        if (progress) {
            progress->BeginStage(code, partStageWeight(code, preview));
            progress->EndStage(failure.failCode, nullptr);
        }
        return failure.failCode;
    }

    // Closes the stage with the work's own result on failure as well as on success, so each
    // BeginStage here has its EndStage. The work must therefore report errors by its return value.
    template <class Work>
    HRESULT own(std::uint32_t code, Work&& work)
    {
        if (injected(code))
            return fail(code);
        if (progress)
            progress->BeginStage(code, partStageWeight(code, preview));
        const HRESULT hr = work();
        if (progress)
            progress->EndStage(hr, nullptr);
        return hr;
    }

    // A stage that opens and closes itself.
    template <class Work>
    HRESULT foreign(std::uint32_t code, Work&& work)
    {
        // The work would have announced the stage itself, and as it is skipped here, fail does so
        // in its place.
        if (injected(code))
            return fail(code);
        return work();
    }
};

// Narrows the box in place on three axes and leaves w alone. Boxes that do not meet give a minimum
// above the maximum, which is not reported here.
void intersectBox(Vector4f box[2], const Vector4f& lo, const Vector4f& hi)
{
    for (int a = 0; a < 3; ++a) {
        lane(box[0], a) = std::max(lane(box[0], a), lane(lo, a));
        lane(box[1], a) = std::min(lane(box[1], a), lane(hi, a));
    }
}

// The part's samples as the surface stages read them: a camera's list is
// the camera's image blocks in the part sample store (its samples in every
// part, with their weights); points, radii, pairs and lists are the chunk's.
class ChunkSampleSet final : public ComObject<ChunkSampleSet, ISampleSet> {
public:
    // A reference of its own to the chunk, beside the one in the context.
    Holder<ISampleChunk> chunk;
    Vector4f grid[2]{};

    std::uint32_t partIndex() override { return chunk->partIndex(); }
    bool hasList(std::uint32_t key) override { return chunk->hasImageBlocks(key); }
    // The unnamed second key is ignored. Points and weights go straight into the caller's arrays,
    // while the block descriptions pass through a temporary buffer, since their layout differs
    // from the list headers.
    HRESULT getList(std::uint32_t key, std::uint32_t, std::uint32_t expectedCount, std::uint32_t listCount,
                    Vector4f* outPoints, float* outWeights, SampleListHeader* outHeader) override
    {
        if (!outPoints || !outWeights || !outHeader)
            return E_POINTER;
        // Refused before the buffer is allocated, so the read below is always asked for at least
        // one block.
        if (listCount == 0)
            return E_INVALIDARG;
        CountedBuffer<ImageBlockInfo> infos;
        VM_RETURN_IF_FAILED(infos.reallocate(listCount));
        VM_RETURN_IF_FAILED(
            chunk->readImageBlocks(key, nullptr, expectedCount, listCount, outPoints, outWeights, infos.data()));
        for (std::uint32_t i = 0; i < listCount; ++i)
            outHeader[i] = SampleListHeader{infos[i].lower, infos[i].upper, infos[i].pointCount, {0, 0, 0}};
        return S_OK;
    }
    HRESULT getListCount(std::uint32_t key, std::uint32_t, std::uint32_t* outCount, std::uint32_t* outBlocks) override
    {
        if (!outCount || !outBlocks)
            return E_POINTER;
        return chunk->countImageBlocks(key, nullptr, outCount, outBlocks);
    }
    HRESULT getPoints(const Vector4f** outData, std::uint64_t* outCount) override
    {
        return chunk->getPoints(outData, outCount);
    }
    HRESULT getPointsAndRadii(const Vector4f** outPoints, const float** outRadii, std::uint64_t* outCount) override
    {
        return chunk->getPointsAndRadii(outPoints, outRadii, outCount);
    }
    HRESULT getPairs(const ObservationPair** outData, std::uint64_t* outCount) override
    {
        return chunk->getPairs(outData, outCount);
    }
    HRESULT getLists(const ImageList** outData, std::uint64_t* outCount) override
    {
        return chunk->getLists(outData, outCount);
    }
    HRESULT reserved() override { return E_NOTIMPL; }
    // The first argument must have room for two vectors, the origin and the cell. Asking for
    // bounds as well ends in E_NOTIMPL, though the grid has been written by then; the preview
    // chain, which does ask for bounds, puts the question to its caller's sample set.
    HRESULT getGrid(Vector4f* outOriginAndCell, Vector4f* outBounds) override
    {
        if (!outOriginAndCell)
            return E_POINTER;
        outOriginAndCell[0] = grid[0];
        outOriginAndCell[1] = grid[1];
        if (outBounds)
            return E_NOTIMPL;
        return S_OK;
    }
    HRESULT writeSampleSet(IStream*) override { return E_NOTIMPL; }
};

bool smoothingWanted(float weight)
{
    // A NaN weight skips the smoothing like 0: it would make every factor
    // and so every smoothed vertex NaN.
    return weight != 0.0f && !std::isnan(weight);
}

HRESULT smoothStage(PartPipelineContext& c, const MvsGeometryParams& params, IProgressReportCallback* progress,
                    const GeometryBox* clipBox)
{
    // Skipping leaves the mesh wholly untouched: rough vertices are not evened out and seam
    // vertices are not moved onto their anchors either.
    if (!smoothingWanted(params.smoothingWeight))
        return S_OK;
    PartSurfaceMesh& mesh = c.surface.mesh;
    // Resets the settings and the progress count on each run, as the state lives in the context.
    initSmoothingState(c.smoothing, progress, params.smoothingDiscontinuity, params.smoothingWeight);
    SmoothingMesh m;
    m.vertexCount = mesh.positions.size();
    m.positions = mesh.positions.data();
    m.vertices = mesh.vertices.data();
    m.triangleCount = mesh.triangles.size(); // those the clipping moved behind the total too
    m.triangles = mesh.triangles.data();
    m.cameraIndices = c.part.cameraIndexList.data();
    m.cameraIndexCount = c.part.cameraIndexList.size();
    m.clipBox = clipBox;
    m.anchors = c.seams.anchors.data();
    m.anchorCount = c.seams.anchors.size();
    // The result is kept until the work arrays are freed, so a failed smoothing gives its memory
    // back too. The mesh itself is borrowed and was changed in place.
    const HRESULT hr = smoothPartMesh(c.smoothing, m);
    c.smoothing.a.free();
    c.smoothing.b.free();
    c.smoothing.neighbours.free();
    c.smoothing.records.free();
    c.smoothing.rough.free();
    return hr;
}

// Gathers borrowed pointers and counts into one input record. The owned and total triangle counts
// come from the context, not from the mesh, so the chain has to set them before this stage.
HRESULT writeOutput(PartPipelineContext& c, const RegionInFrame* region, PartMesh& mesh)
{
    const PartSurfaceMesh& s = c.surface.mesh;
    PartOutputInput in;
    in.vertexCount = s.positions.size();
    in.positions = s.positions.data();
    in.vertices = s.vertices.data();
    in.triangles = s.triangles.data();
    in.ownedTriangles = c.ownedTriangles;
    in.totalTriangles = c.totalTriangles;
    in.cameraEntries = c.part.cameraEntries.data();
    in.cameraEntryCount = c.part.cameraEntries.size();
    in.cameraIndices = c.part.cameraIndexList.data();
    in.cameraIndexCount = c.part.cameraIndexList.size();
    return writePartOutput(in, region, mesh);
}

// Step 21: the intermediate result and the frees (the caller restores the
// floating-point state).
void finishPart(PartPipelineContext& c, IProgressReportCallback* progress)
{
    if (progress) {
        // If the allocation fails, the intermediate result is simply not reported; the part's own
        // result does not depend on it.
        Holder<TetrahedralizationResult> result(new (std::nothrow) TetrahedralizationResult());
        if (result) {
            result->tetra = &c.tetra;
            IUnknown* unknown = result->primary();
            progress->ReportIntermediateResult(kTetrahedralizationResultCode, unknown);
        }
    }
    c.part.pointHash.free();
    // Already done after a successful merge, but a chain that failed earlier arrives here with
    // blocks and states still held.
    c.blocks.freeBlocks();
    c.blocks.freeStates();
    // Null in a preview run, or when the part failed before its chunk was loaded. The point data
    // is dropped explicitly, because the sample set holds the chunk too.
    if (c.chunk)
        c.chunk->releasePointData();
    c.chunk = nullptr;
    c.samples = nullptr;
}

// The boxes of one part: the global grid (origin, cell), the region, the
// part's grid and sample bounds, its reach, its own box and the working box.
struct PartBoxes {
    // The global and part grids are pairs of origin and cell size, the others pairs of lower and
    // upper corner.
    Vector4f global[2], R[2], partGrid[2], L[2], K[2], P[2], W[2];
};

// 3 and 4: the part's boxes and objects, reach and region cut to the
// region given, and the working box on the lattice of C / 64.
HRESULT readPartBoxes(PartPipelineContext& c, IMeshPart* part, const RegionInFrame* region, PartBoxes& b)
{
    VM_RETURN_IF_FAILED(part->getGridBoxes(b.global, b.R));
    VM_RETURN_IF_FAILED(part->getPartGrid(b.partGrid, b.L));
    VM_RETURN_IF_FAILED(part->getReachBox(b.K));
    VM_RETURN_IF_FAILED(part->getPartBox(b.P));
    VM_RETURN_IF_FAILED(part->getRegionStructure(c.regions.put()));
    VM_RETURN_IF_FAILED(part->getSeamExchange(c.store.put()));
    VM_RETURN_IF_FAILED(part->getOwner(c.owner.put()));
    // A call may succeed and still hand back nothing, and the later steps use these three without
    // testing them.
    if (!c.regions || !c.store || !c.owner)
        return E_UNEXPECTED;
    // Done before the working box is computed, which takes the narrowed reach as input. The part's
    // own box is not cut.
    if (region) {
        intersectBox(b.K, region->min, region->max);
        intersectBox(b.R, region->min, region->max);
    }
    partWorkingBox(b.global[0], b.global[1], b.partGrid[1], b.P, b.K, b.W);
    return S_OK;
}

// The samples of the part's chunk.
struct ChunkPoints {
    // These point into data held by the chunk, so they must not be used after finishPart has
    // released it.
    const Vector4f* points = nullptr;
    const float* radii = nullptr;
    std::uint64_t n = 0;
};

// 5 and 6: the context, the chunk, the position hash and the block
// threads' states.
HRESULT preparePartContext(PartPipelineContext& c, IMeshPart* part, const PartBoxes& b,
                           IDepthSampleSource* depthSamples, IProgressReportCallback* progress, ChunkPoints& chunk)
{
    PartGeometryContext& ctx = c.part;
    ctx.partIndex = part->index();
    ctx.globalGrid = {b.global[0], b.global[1]};
    ctx.region = {b.R[0], b.R[1]};
    ctx.partGrid = {b.partGrid[0], b.partGrid[1]};
    ctx.sampleBounds = {b.L[0], b.L[1]};
    ctx.reach = {b.K[0], b.K[1]};
    ctx.partBox = {b.P[0], b.P[1]};
    ctx.work = {b.W[0], b.W[1]};
    // Takes the regions and the store that readPartBoxes fetched, so it cannot come earlier.
    VM_RETURN_IF_FAILED(createPartPointSource(c.pointSource.put(), c.regions.get(), c.store.get(), depthSamples));
    ctx.source = c.pointSource.get();
    VM_RETURN_IF_FAILED(part->loadSampleChunk(c.chunk.put()));
    if (!c.chunk)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(c.chunk->getPointsAndRadii(&chunk.points, &chunk.radii, &chunk.n));
    // Sized from the sample count, a quarter of it: 1000 samples ask for 250.
    VM_RETURN_IF_FAILED(ctx.pointHash.init(chunk.n / 4));
    c.seams.progress = progress;
    return prepareBlockThreadStates(c.blocks, progress);
}

// 7 to 9: the tetrahedra of the part, the block threads' memory released
// after the merge.
HRESULT tetrahedralisePart(PartPipelineContext& c, StageRunner& run, const PartBoxes& b, const ChunkPoints& chunk,
                           IProgressReportCallback* progress)
{
    PartGeometryContext& ctx = c.part;
    const Vector4f& O = b.global[0];
    const Vector4f& C = b.global[1];
    // 7: lattice, assembly, first block pass over K.
    VM_RETURN_IF_FAILED(run.own(kStageBaseLattice, [&]() -> HRESULT {
        // The lattice goes into ctx.samples first; assemblePartPoints then hands back the list of
        // records that the block pass inserts.
        VM_RETURN_IF_FAILED(layBaseLattice(c.blocks, O, C, b.K[0], b.K[1], b.R[0], b.R[1], ctx.samples));
        SampleRecord* added = nullptr;
        VM_RETURN_IF_FAILED(assemblePartPoints(ctx, &added));
        VM_RETURN_IF_FAILED(buildBlockGrid(c.blocks, O, C, b.K[0], b.K[1]));
        return runBlockPass(c.blocks, added);
    }));
    // 8: the chunk samples in W and the second pass on the part's grid.
    VM_RETURN_IF_FAILED(run.own(kStageChunkSamples, [&]() -> HRESULT {
        SampleRecord* list = nullptr;
        Vector4f bMin{}, bMax{}, qMin{}, qMax{};
        // Takes the chunk's samples within the working box and returns the new records as a list,
        // together with the bounds used below to find the affected tetrahedra.
        VM_RETURN_IF_FAILED(addChunkSamples(ctx, b.W[0], b.W[1], ctx.partIndex, chunk.n, chunk.points, chunk.radii,
                                            &list, &bMin, &bMax));
        // The votes and the camera lists read the samples through a sample
        // set; the vertex camera lists still need the chunk's point count,
        // so its point data is released at the end.
        Holder<ChunkSampleSet> set(new (std::nothrow) ChunkSampleSet());
        if (!set)
            return E_OUTOFMEMORY;
        // From here on the set keeps the chunk alive by itself, and the later stages reach the
        // samples through c.samples alone.
        set->chunk = c.chunk;
        set->grid[0] = O;
        set->grid[1] = C;
        // Moves the single reference from the local holder to the context, so nothing is counted
        // twice or lost.
        c.samples.attach(set.detach());
        // The second pass needs a block grid just over the tetrahedra that the new samples touch.
        // Their extent, not the samples' own bounds, sets the box, and the blocks are rebuilt on
        // the part's grid.
        collectOverlappingTetrahedra(c.blocks, bMin, bMax, &qMin, &qMax);
        VM_RETURN_IF_FAILED(buildBlockGrid(c.blocks, b.partGrid[0], b.partGrid[1], qMin, qMax));
        return runBlockPass(c.blocks, list);
    }));
    // 9.
    VM_RETURN_IF_FAILED(run.own(kStageBlockMerge, [&]() -> HRESULT {
        // Set before the merge, which gets the tetrahedra's state as its argument.
        c.tetra.progress = progress;
        return mergeBlockTetrahedra(c.tetra, c.blocks, b.K[0], b.K[1], b.W[0], b.W[1]);
    }));
    // Reached only when all three stages succeeded; after a failure finishPart does the same.
    c.blocks.freeBlocks();
    c.blocks.freeStates();
    return S_OK;
}

// 10 to 17: votes and facet weights, the neighbours that reached this point
// earlier (once released), the seam constraints, the cut and the surface.
HRESULT labelPartSurface(PartPipelineContext& c, StageRunner& run, IMeshPart* part, const PartBoxes& b,
                         const MvsGeometryParams& params, IDepthSampleSource* depthSamples,
                         IProgressReportCallback* progress)
{
    // Needs c.samples, which the chunk sample stage has filled. The last argument marks a preview
    // and is true in the other chain.
    preparePartSurfaceState(c.surface, c.part, c.tetra, c.samples.get(), depthSamples, params, b.global[0], b.global[1],
                            progress, false);
    VM_RETURN_IF_FAILED(run.foreign(kStageRayVotes, [&] { return runRayVoteStage(c.surface); }));
    VM_RETURN_IF_FAILED(run.foreign(kStageFacetWeights, [&] { return runFacetWeightStage(c.surface); }));

    Holder<IPartIndexList> earlier;
    // Set before the call, so the context shows that the wait was begun even if it fails.
    c.waited = true;
    VM_RETURN_IF_FAILED(c.owner->waitForOverlappingParts(part->node(), progress, earlier.put()));
    if (!earlier)
        return E_UNEXPECTED;
    // Runs before the seam constraints, which work on the same seam state. Only parts on the
    // returned list are asked for.
    VM_RETURN_IF_FAILED(importNeighbourBlocks(c.seams, c.store.get(), earlier.get()));

    const GeometryBox partBox{b.P[0], b.P[1]};
    // The constraints must be in place before the cut, and the seam labels can be collected only
    // once the cut has decided them.
    VM_RETURN_IF_FAILED(run.own(kStageSeamConstraints, [&] { return fixSeamTetrahedra(c.seams, c.tetra, partBox); }));
    VM_RETURN_IF_FAILED(run.foreign(kStageGraphCut, [&] { return runGraphCutStage(c.surface); }));
    VM_RETURN_IF_FAILED(run.own(kStageSeamLabels, [&] { return collectSeamTetrahedra(c.seams, c.tetra, partBox); }));
    VM_RETURN_IF_FAILED(
        run.foreign(kStageSurfaceExtraction, [&] { return runSurfaceExtractionStage(c.surface, true); }));
    return run.foreign(kStageNonManifold, [&] { return runNonManifoldStage(c.surface); });
}

HRESULT partChain(PartPipelineContext& c, PartMesh& mesh, const RegionInFrame* region, const MvsGeometryParams& params,
                  IMeshPart* part, IDepthSampleSource* depthSamples, IProgressReportCallback* progress)
{
    StageRunner run{progress, c.failure, false};
    PartBoxes b;
    VM_RETURN_IF_FAILED(readPartBoxes(c, part, region, b));
    // With a part cell of 0.5 and a global cell of 1, the margin is min(0.5, 0.25) = 0.25, and the
    // clipping below gets a quarter of that, 0.0625.
    const float margin = std::min(b.partGrid[1].x, 0.25f * b.global[1].x);
    ChunkPoints chunk;
    VM_RETURN_IF_FAILED(preparePartContext(c, part, b, depthSamples, progress, chunk));
    VM_RETURN_IF_FAILED(tetrahedralisePart(c, run, b, chunk, progress));
    VM_RETURN_IF_FAILED(labelPartSurface(c, run, part, b, params, depthSamples, progress));

    PartGeometryContext& ctx = c.part;
    const GeometryBox partBox{b.P[0], b.P[1]};
    // 18: clipping and seam triangles.
    VM_RETURN_IF_FAILED(run.own(kStageClipping, [&]() -> HRESULT {
        clipToPartBox(c.surface.mesh, partBox, ctx.region, ctx.neighbourBoxes.data(), ctx.neighbourBoxes.size(),
                      ctx.partIndex, 0.25f * margin, &c.clip);
        // Recorded for the output stage. The seam matching then takes the triangles between the
        // inside count and the seam end, so it has to follow the clipping.
        c.ownedTriangles = c.clip.owned;
        c.totalTriangles = c.clip.seamEnd;
        return matchSeamTriangles(c.seams, c.surface.mesh, c.clip.inside, c.clip.seamEnd);
    }));
    // 19.
    const GeometryBox reach{b.K[0], b.K[1]};
    // The reach serves as the clip box, so vertices with a negative code on or beyond its faces
    // stay fixed. It was already narrowed to the region in readPartBoxes.
    VM_RETURN_IF_FAILED(run.own(kStageSmoothing, [&] { return smoothStage(c, params, progress, &reach); }));
    // 20: the block, the release with it, the output.
    return run.own(kStageOutput, [&]() -> HRESULT {
        // The order matters: the block is stored before the part is released, because a part that
        // was waiting may read it straight away. The output comes afterwards, so other parts need
        // not wait for it, and an error there leaves the stored block in place.
        VM_RETURN_IF_FAILED(exportBoundaryBlock(c.seams, c.surface.mesh, c.store.get(), ctx.partIndex));
        part->boundaryBlockStored();
        part->release();
        // Tells calculatePartGeometry not to release the part a second time. If the export fails
        // this stays false, and the part is released there without a block.
        c.releasedWithBlock = true;
        return writeOutput(c, region, mesh);
    });
}

HRESULT previewChain(PartPipelineContext& c, PartMesh& mesh, const RegionInFrame* region,
                     const MvsGeometryParams& params, ISampleSet* samples, IDepthSampleSource* depthSamples,
                     IProgressReportCallback* progress)
{
    StageRunner run{progress, c.failure, true};
    // Without a region the limits are so wide that they cut off nothing in practice.
    Vector4f clip[2] = {{-1e38f, -1e38f, -1e38f, -1e38f}, {1e38f, 1e38f, 1e38f, 1e38f}};
    if (region) {
        clip[0] = region->min;
        clip[1] = region->max;
    }
    c.samples.retain(samples);
    PartGeometryContext& ctx = c.part;
    // Filled inside the first stage but used after it, so they live outside the lambda.
    Vector4f grid[2], bounds[2], Q[2];
    VM_RETURN_IF_FAILED(run.own(kStageChunkSamples, [&]() -> HRESULT {
        VM_RETURN_IF_FAILED(samples->getGrid(grid, bounds));
        const Vector4f& O = grid[0];
        const Vector4f& C = grid[1];
        const Vector4f* points = nullptr;
        const float* radii = nullptr;
        std::uint64_t n = 0;
        VM_RETURN_IF_FAILED(samples->getPointsAndRadii(&points, &radii, &n));
        VM_RETURN_IF_FAILED(ctx.pointHash.init(n / 4));
        SampleRecord* list = nullptr;
        // Unlike the part chain, the samples go in before the lattice, because their bounds decide
        // how far the lattice has to reach.
        VM_RETURN_IF_FAILED(addChunkSamples(ctx, clip[0], clip[1], 0, n, points, radii, &list, &Q[0], &Q[1]));
        previewSampleBox(O, C, clip[0], clip[1], Q);
        ctx.globalGrid = {O, C};
        // A preview has no neighbours and no separate working area, so one box stands for all
        // five.
        ctx.region = ctx.reach = ctx.partBox = ctx.work = ctx.sampleBounds = {Q[0], Q[1]};
        ctx.partGrid = {O, C};
        VM_RETURN_IF_FAILED(prepareBlockThreadStates(c.blocks, progress));
        VM_RETURN_IF_FAILED(layBaseLattice(c.blocks, O, C, Q[0], Q[1], Q[0], Q[1], ctx.samples));
        VM_RETURN_IF_FAILED(buildBlockGrid(c.blocks, O, C, Q[0], Q[1]));
        // A single pass is enough here, since the lattice and samples share one grid.
        return runBlockPass(c.blocks, list);
    }));
    VM_RETURN_IF_FAILED(run.own(kStageBlockMerge, [&]() -> HRESULT {
        c.tetra.progress = progress;
        return mergeBlockTetrahedra(c.tetra, c.blocks, Q[0], Q[1], Q[0], Q[1]);
    }));
    c.blocks.freeBlocks();
    c.blocks.freeStates();

    preparePartSurfaceState(c.surface, ctx, c.tetra, samples, depthSamples, params, grid[0], grid[1], progress, true);
    VM_RETURN_IF_FAILED(run.foreign(kStageRayVotes, [&] { return runRayVoteStage(c.surface); }));
    VM_RETURN_IF_FAILED(run.foreign(kStageFacetWeights, [&] { return runFacetWeightStage(c.surface); }));
    VM_RETURN_IF_FAILED(run.foreign(kStageGraphCut, [&] { return runGraphCutStage(c.surface); }));
    VM_RETURN_IF_FAILED(
        run.foreign(kStageSurfaceExtraction, [&] { return runSurfaceExtractionStage(c.surface, false); }));
    VM_RETURN_IF_FAILED(run.foreign(kStageNonManifold, [&] { return runNonManifoldStage(c.surface); }));
    // Nothing is clipped, so all triangles are owned and the two counts agree. They are read after
    // the non-manifold stage, the last one before smoothing.
    c.ownedTriangles = c.totalTriangles = c.surface.mesh.triangles.size();
    // With no clip box, no vertex is held fixed and those with a negative code are smoothed as
    // rough.
    VM_RETURN_IF_FAILED(run.own(kStageSmoothing, [&] { return smoothStage(c, params, progress, nullptr); }));
    return run.own(kStageOutput, [&] { return writeOutput(c, region, mesh); });
}

} // namespace

// Gives each stage's share of the progress. The stages a preview leaves out weigh 0, and its chunk
// sample stage counts 0.2 instead of 0.1 because it lays the lattice as well.
float partStageWeight(std::uint32_t code, bool preview)
{
    switch (code) {
    case kStageBaseLattice:
        return preview ? 0.0f : 0.1f;
    case kStageChunkSamples:
        return preview ? 0.2f : 0.1f;
    case kStageBlockMerge:
        return 0.1f;
    case kStageRayVotes:
    case kStageFacetWeights:
    case kStageGraphCut:
    case kStageSurfaceExtraction:
    case kStageNonManifold:
        return surfaceStageWeight(code);
    case kStageSeamConstraints:
        return preview ? 0.0f : 0.05f;
    case kStageSeamLabels:
        return preview ? 0.0f : 0.05f;
    case kStageClipping:
        return preview ? 0.0f : 0.05f;
    case kStageSmoothing:
    case kStageOutput:
        return 0.05f;
    default:
        return 0.0f;
    }
}

HRESULT calculatePartGeometry(PartPipelineContext& context, PartMesh& mesh, const RegionInFrame* region,
                              const MvsGeometryParams* params, IMeshPart* part, IDepthSampleSource* depthSamples,
                              IProgressReportCallback* progress)
{
    if (!part || !depthSamples || !params)
        return E_POINTER;
    // Cleared at the start because a context may be used for more than one part, and the release
    // below depends on the second flag.
    context.waited = context.releasedWithBlock = context.releasedWithoutBlock = false;
    // 1.
    mesh.setOrigin(depthSamples->getOrigin());
    HRESULT hr;
    {
        // 2: round-down with every exception masked; 21 restores.
        RoundDownScope roundDown;
        // The result is kept rather than returned at once, so that the release and finishPart
        // follow on failure too, still inside the rounding scope.
        hr = partChain(context, mesh, region, *params, part, depthSamples, progress);
        if (!context.releasedWithBlock) {
            // A failed or cancelled part stores no block: released without
            // it, its overlapping parts neither wait for it nor read it.
            part->release();
            context.releasedWithoutBlock = true;
        }
        finishPart(context, progress);
    }
    return hr;
}

// Has no part to release and so leaves the context's release flags alone. The region may be null,
// while the sample set, the depth samples and the parameters are required.
HRESULT calculatePreviewPartGeometry(PartPipelineContext& context, PartMesh& mesh, const RegionInFrame* region,
                                     const MvsGeometryParams* params, ISampleSet* samples,
                                     IDepthSampleSource* depthSamples, IProgressReportCallback* progress)
{
    if (!samples || !depthSamples || !params)
        return E_POINTER;
    mesh.setOrigin(depthSamples->getOrigin());
    // Holds until the function returns, so finishPart runs under it as well. The smoothing loops
    // pass this mode on to their workers.
    RoundingModeScope roundDown(FE_DOWNWARD);
    const HRESULT hr = previewChain(context, mesh, region, *params, samples, depthSamples, progress);
    finishPart(context, progress);
    return hr;
}

} // namespace vm
