// The surface stages of a part as the part pipeline runs them, after the
// block merge: the camera ray votes, the facet weights, the graph cut with
// its clean-up, the surface extraction with the vertex camera lists and the
// non-manifold repair. Each stage opens and closes its progress stage
// (BeginStage / EndStage) on the sink when one is given; runPartSurfaceStages
// runs them in order and stops at the first failure.
//
// Call under the part pipeline's round-down mode (RoundDownScope).
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/mvs/fusion/sample_set.h"
#include "applications/mvs/records/calculation_records.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/surface/graph_cut.h"
#include "applications/mvs/surface/non_manifold_split.h"
#include "applications/mvs/surface/ray_votes.h"
#include "applications/mvs/surface/surface_mesh.h"
#include "applications/mvs/tetra/part_geometry_context.h"
#include "applications/mvs/tetra/part_tetrahedralization.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kStageRayVotes = 0x1044;
inline constexpr std::uint32_t kStageFacetWeights = 0x1045;
inline constexpr std::uint32_t kStageGraphCut = 0x1047;
inline constexpr std::uint32_t kStageSurfaceExtraction = 0x1049;
inline constexpr std::uint32_t kStageNonManifold = 0x104A;

// The progress weight each of these stages opens with (the same in the
// part chain and the preview).
float surfaceStageWeight(std::uint32_t code);

// The minimal component size of the clean-up after the cut; a value of 0
// or below keeps every component.
inline std::uint32_t minComponentSize(const MvsGeometryParams& params)
{
    return params.minComponentFaces > 0 ? std::uint32_t(params.minComponentFaces) : 0u;
}

// What the stages share: the borrowed inputs and what each leaves.
struct PartSurfaceState {
    PartGeometryContext* part = nullptr;       // samples, position hash, camera lists
    PartTetrahedralization* tetra = nullptr;
    ISampleSet* samples = nullptr;             // the part's samples (chunk or sample set)
    IDepthSampleSource* depthSamples = nullptr; // or a sparse camera source
    const MvsGeometryParams* params = nullptr;
    IProgressReportCallback* progress = nullptr; // may be null
    Vector4f gridOrigin{}, cellSize{};
    bool preview = false;    // stage weights of the preview chain
    std::uint32_t minComponentSize = kMinComponentSize;

    RayVoteContext votes;
    std::int64_t flow = 0;
    PartSurfaceMesh mesh;
    NonManifoldSplitState split;
};

// Fills the state's borrowed pointers and the clean-up minimum (from params).
void preparePartSurfaceState(PartSurfaceState& state, PartGeometryContext& part, PartTetrahedralization& tetra,
                             ISampleSet* samples, IDepthSampleSource* depthSamples, const MvsGeometryParams& params,
                             const Vector4f& gridOrigin, const Vector4f& cellSize, IProgressReportCallback* progress,
                             bool preview);

// Stage 0x1044: buildRayVoteContext and castCameraRayVotes; then the
// position hash of the part is freed.
HRESULT runRayVoteStage(PartSurfaceState& state);
// Stage 0x1045: weightFacetsForCut with the image-triangle centroids.
HRESULT runFacetWeightStage(PartSurfaceState& state);
// Stage 0x1047: cutTetrahedralization, then the clean-up with the state's
// minimum.
HRESULT runGraphCutStage(PartSurfaceState& state);
// Stage 0x1049: extractSurface, then buildVertexCameraLists from the
// samples' observations (and, when applySeams, applySeamCameraLists).
HRESULT runSurfaceExtractionStage(PartSurfaceState& state, bool applySeams);
// Stage 0x104A: splitNonManifoldVertices with the pass limit of 10.
HRESULT runNonManifoldStage(PartSurfaceState& state);

// 0x1044, 0x1045, 0x1047, 0x1049 (without seams), 0x104A in order.
HRESULT runPartSurfaceStages(PartSurfaceState& state);

} // namespace vm
