/*
 * Runs the surface steps of one part, each wrapped by runStage, which checks the shared state and
 * brackets the work with progress calls. preparePartSurfaceState lends the inputs and has to come
 * first. The vote, weight and cut stages work in turn on the same tetrahedralization, extraction
 * turns it into state.mesh, and the last stage repairs that mesh in place. Each stage builds on
 * what the earlier ones left behind, so the order is fixed.
 */
#include "applications/mvs/surface/part_surface_stages.h"

#include "applications/mvs/surface/surface_extraction.h"
#include "applications/mvs/surface/vertex_camera_lists.h"

namespace vm {
namespace {

// Work runs only once part and tetra are set, so the lambdas dereference both unchecked.
// VM_RETURN_IF_FAILED inside a lambda leaves just the lambda, so a stage that was opened is closed
// with the failure code as well.
template <class Work>
HRESULT runStage(PartSurfaceState& state, std::uint32_t code, Work&& work)
{
    if (!state.part || !state.tetra)
        return E_UNEXPECTED;
    if (state.progress)
        state.progress->BeginStage(code, surfaceStageWeight(code));
    const HRESULT hr = work();
    if (state.progress)
        state.progress->EndStage(hr, nullptr);
    return hr;
}

} // namespace

float surfaceStageWeight(std::uint32_t code)
{
    switch (code) {
    case kStageRayVotes: return 0.2f;
    case kStageFacetWeights: return 0.1f;
    case kStageGraphCut: return 0.2f;
    // Surface extraction and the non-manifold repair land here; the five stages together weigh
    // 0.6.
    default: return 0.05f;
    }
}

void preparePartSurfaceState(PartSurfaceState& state, PartGeometryContext& part, PartTetrahedralization& tetra,
                             ISampleSet* samples, IDepthSampleSource* depthSamples, const MvsGeometryParams& params,
                             const Vector4f& gridOrigin, const Vector4f& cellSize, IProgressReportCallback* progress,
                             bool preview)
{
    // Addresses are kept, not copies, so part, tetra and params must outlive the stages run on
    // this state.
    state.part = &part;
    state.tetra = &tetra;
    state.samples = samples;
    state.depthSamples = depthSamples;
    state.params = &params;
    state.progress = progress;
    state.gridOrigin = gridOrigin;
    state.cellSize = cellSize;
    state.preview = preview;
    state.minComponentSize = minComponentSize(params);
}

HRESULT runRayVoteStage(PartSurfaceState& state)
{
    const HRESULT hr = runStage(state, kStageRayVotes, [&]() -> HRESULT {
        // runStage does not check params, and the calls below dereference it.
        if (!state.params)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(buildRayVoteContext(state.votes, kGraphCutConstants, *state.params, state.depthSamples,
                                                state.samples, *state.tetra, *state.part, state.gridOrigin,
                                                state.cellSize, state.progress));
        return castCameraRayVotes(state.votes, kGraphCutConstants, *state.params, state.depthSamples);
    });
    // The rays find their vertices through this hash, so it can go only after the casting. It is
    // freed when the stage fails, too.
    if (state.part)
        state.part->pointHash.free();
    return hr;
}

HRESULT runFacetWeightStage(PartSurfaceState& state)
{
    return runStage(state, kStageFacetWeights, [&] {
        return weightFacetsForCut(state.progress, *state.tetra, kGraphCutConstants,
                                  &state.tetra->imageTriangleCentroids);
    });
}

HRESULT runGraphCutStage(PartSurfaceState& state)
{
    return runStage(state, kStageGraphCut, [&] {
        return cutTetrahedralization(state.progress, *state.tetra, state.minComponentSize, &state.flow);
    });
}

HRESULT runSurfaceExtractionStage(PartSurfaceState& state, bool applySeams)
{
    return runStage(state, kStageSurfaceExtraction, [&]() -> HRESULT {
        VM_RETURN_IF_FAILED(extractSurface(state.progress, *state.tetra, state.part->samples, state.mesh));
        // Without a sample set the mesh is still extracted, but its vertices get no camera lists
        // here.
        if (state.samples) {
            const Vector4f* points = nullptr;
            std::uint64_t count = 0;
            VM_RETURN_IF_FAILED(state.samples->getPoints(&points, &count));
            VM_RETURN_IF_FAILED(buildVertexCameraLists(*state.part, state.mesh, count, state.samples));
        }
        if (applySeams)
            applySeamCameraLists(*state.part, state.mesh);
        return S_OK;
    });
}

HRESULT runNonManifoldStage(PartSurfaceState& state)
{
    return runStage(state, kStageNonManifold, [&] {
        state.split.progress = state.progress;
        return splitNonManifoldVertices(state.split, kNonManifoldPassLimit, state.mesh);
    });
}

HRESULT runPartSurfaceStages(PartSurfaceState& state)
{
    VM_RETURN_IF_FAILED(runRayVoteStage(state));
    VM_RETURN_IF_FAILED(runFacetWeightStage(state));
    VM_RETURN_IF_FAILED(runGraphCutStage(state));
    VM_RETURN_IF_FAILED(runSurfaceExtractionStage(state, false));
    return runNonManifoldStage(state);
}

} // namespace vm
