// The geometry of one part of the reconstruction region: the driver that
// turns the part's fused samples into a closed triangle surface in its part
// mesh. It sets the round-down mode, runs the part's stages in a fixed
// order with their progress codes and weights, waits for the overlapping
// parts that reached their seams earlier, takes over their seam data and
// publishes its own, and writes the output.
//
// A part that fails (or is cancelled) at any step is released at its part
// list without a boundary block, so the overlapping parts after it neither
// wait for it nor read its block, and still mesh; a part is released with
// its block only once that block is stored.
//
// The preview variant meshes one sample set of the whole region: no first
// pass over the reach box, no neighbours, no clipping.
//
// Several parts run at the same time, each with its own context; they share
// the part list, the part sample store and the read-only depth samples.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/mvs/fusion/sample_chunk.h"
#include "applications/mvs/fusion/sample_set.h"
#include "applications/mvs/partition/mesh_part_list.h"
#include "applications/mvs/partmesh/mesh_smoothing.h"
#include "applications/mvs/partmesh/part_seams.h"
#include "applications/mvs/records/calculation_records.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/surface/part_surface_stages.h"
#include "applications/mvs/tetra/block_tetrahedra.h"
#include "applications/mvs/tetra/part_geometry_context.h"
#include "applications/mvs/tetra/part_point_source.h"
#include "applications/mvs/tetra/part_tetrahedralization.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// Progress codes of the stages.
inline constexpr std::uint32_t kStageBaseLattice = 0x1041;
inline constexpr std::uint32_t kStageChunkSamples = 0x1042;
inline constexpr std::uint32_t kStageBlockMerge = 0x1043;
inline constexpr std::uint32_t kStageSeamConstraints = 0x1046;
inline constexpr std::uint32_t kStageSeamLabels = 0x1048;
inline constexpr std::uint32_t kStageClipping = 0x104B;
inline constexpr std::uint32_t kStageSmoothing = 0x104C;
inline constexpr std::uint32_t kStageOutput = 0x104D;
// The intermediate result sent after the stages: an IPartTetrahedralizationResult.
inline constexpr std::uint32_t kTetrahedralizationResultCode = 0x10000000;

// The stage weight of the part chain (the weights add up to 1.15, as
// listed) or of the preview chain (they add up to 1.0; 0 for the stages the
// preview does not run).
float partStageWeight(std::uint32_t code, bool preview);

// What the 0x10000000 intermediate result carries: the part's
// tetrahedralisation, valid during the call.
struct IPartTetrahedralizationResult : IUnknown {
    static constexpr IID IID_ = makeGuid("B86F54D7-8885-491F-A058-71D313B5550E");
    virtual const PartTetrahedralization* tetrahedralization() = 0;
};

// Test support: the stage `failStage` (0 = none) fails with `failCode`
// instead of running; it is opened and closed like any failing stage.
struct PartGeometryFailure {
    std::uint32_t failStage = 0;
    HRESULT failCode = E_FAIL;
};

// The working state of one call, created empty by the caller and freed by
// it afterwards.
struct PartPipelineContext {
    PartGeometryContext part;
    BlockGrid blocks;
    PartTetrahedralization tetra;
    PartSurfaceState surface; // holds the surface mesh
    SeamBuilder seams;
    SmoothingState smoothing;
    ClipCounts clip;
    std::uint64_t ownedTriangles = 0;
    std::uint64_t totalTriangles = 0;
    Holder<ISampleChunk> chunk;
    Holder<ISampleSet> samples; // the chunk's samples as a sample set, or the preview's set
    Holder<IPartPointSource> pointSource;
    Holder<IRegionStructure> regions;
    Holder<IPartSampleStore> store;
    Holder<IMeshPartList> owner;
    PartGeometryFailure failure;
    // What the last call did, for tests and probes.
    bool waited = false;
    bool releasedWithBlock = false;
    bool releasedWithoutBlock = false;
};

// The part chain. `region` (may be null) gives the region's box and its
// rotation; `progress` may be null. E_POINTER for a null part, depth-sample
// object or params; otherwise the first failing step's code, unchanged
// (E_ABORT from a cancelled wait included). The caller's floating-point
// state is restored on every path.
HRESULT calculatePartGeometry(PartPipelineContext& context, PartMesh& mesh, const RegionInFrame* region,
                              const MvsGeometryParams* params, IMeshPart* part, IDepthSampleSource* depthSamples,
                              IProgressReportCallback* progress);

// The preview chain over one sample set; only the rounding mode is switched
// and restored.
HRESULT calculatePreviewPartGeometry(PartPipelineContext& context, PartMesh& mesh, const RegionInFrame* region,
                                     const MvsGeometryParams* params, ISampleSet* samples,
                                     IDepthSampleSource* depthSamples, IProgressReportCallback* progress);

} // namespace vm
