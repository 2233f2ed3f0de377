// Preview-mode meshing, the meshing stage of a preview-mesh calculation:
// one sample set of the whole region (cached under 4098 with the region
// key) meshed as one part (the mesh cached under 4099, item 0). With a
// vertex limit and no cached sample set, the decimation factor is first
// estimated from the depth samples so that the model keeps about that many
// vertices.
//
// Threads: called on the calculation's thread; the vertex counts run on
// OpenMP teams.
#pragma once

#include "applications/core/tasks/parallel.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/mvs/fusion/sample_set.h"
#include "applications/mvs/records/calculation_context.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/samples/resident_image_table.h"

#include <cstdint>

namespace vm {

// The stage (inside the 0x2030 phase): 0x1020 (estimate, only with a
// limit and no cached sample set), 0x1030 (sample set, weight 0.1 built or
// 0.2 read), 0x1040 (preview mesh), then the model and an empty part tree.
// A null or zero limit runs no estimate.
HRESULT meshPreview(CalculationContext& context, const std::uint32_t* maxVertexCount,
                    const RegionInFrame* meshingBounds, IReconstruction* reconstruction);

// Reads entry 4099 when it opens, otherwise computes the preview mesh and
// stores it.
HRESULT buildPreviewMesh(CalculationContext& context, const RegionInFrame* meshingBounds, ISampleSet* samples,
                         IProgressReportCallback* progress, IPartMesh** out);

// The vertex count a decimation factor would give.
using PreviewVertexCounter = FunctionRef<HRESULT(float decimation, std::uint64_t* count)>;

// The decimation for `maxVertexCount` vertices from the sample total S and
// a counter: d0 = max(1, S / 4 / V), f0 = sqrt(d0), N0 = count(f0) (phase
// 0x1021); f0 when 0.8 V < N0 < 1.2 V; else d1 = max(1, N0 d0 / V),
// N1 = count(sqrt(d1)) (phase 0x1022) and, modelling N(d) = K / (d + c),
// the d at which N = V, when N0 > N1 and it is positive; else sqrt(d1).
// Never below 1. E_INVALIDARG for a limit of 0; E_POINTER for a null
// decimation; the counter's failures.
HRESULT estimateDecimationFromCounts(double sampleTotal, std::uint32_t maxVertexCount, PreviewVertexCounter count,
                                     IProgressReportCallback* progress, float* decimation);

// The estimate over the leaves of the depth-sample object that overlap the
// bounds (or all): S is their sample total, the counts are those of
// countPreviewVertices. E_INVALIDARG for null parameters, object or table;
// E_POINTER for a null decimation.
HRESULT estimateDecimation(const Vector4f* regionBounds, const MvsGeometryParams* params,
                           std::uint32_t maxVertexCount, IDepthSampleSource* depthSamples,
                           IResidentImageTable* table, IProgressReportCallback* progress, float* decimation);

// The vertex count of a decimation factor f: for every selected leaf (on
// all OpenMP threads, one leaf at a time), its depth pixels and scan points
// sampled as the region partition samples them (scan points floored by the
// laser minimal sampling distance alone), sorted into size levels from
// m = max(size(raw minimum x f), minimal distance) up to
// t = max(size(raw maximum x 2f), minimal distance), and kept, level by
// level, when no kept sample lies closer than min(s, t). E_NOTIMPL for data
// of another kind; the first failure, also of the progress report.
HRESULT countPreviewVertices(const Vector4f* bounds, const MvsGeometryParams& params, IDepthSampleSource* depthSamples,
                             IResidentImageTable* table, const std::uint32_t* leaves, std::uint32_t leafCount,
                             float decimation, IProgressReportCallback* progress, std::uint64_t* count);

// Sum of the sample counts of the leaves that overlap the bounds (a leaf
// touching the bounds from outside does not), and their indices.
double selectPreviewLeaves(IDepthSampleSource* depthSamples, const Vector4f* bounds,
                           GrowableArray<std::uint32_t>* leaves);

} // namespace vm
