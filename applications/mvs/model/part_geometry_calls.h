// The calls through which the model calculation reaches the part geometry
// (one part of the region, or one sample set of the whole region, turned
// into a closed surface) and the camera source of the sparse preview. The
// calculation asks `partGeometryCalls()` for them, so tests can run the
// meshing stages over stand-ins. The built-in calls are the part geometry
// pipeline (each call with a working context of its own) and the sparse
// camera source.
//
// Threads: the table is read by the part jobs on the pool's workers; set it
// only while no calculation runs.
#pragma once

#include "applications/document/modelstore/part_mesh.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/mvs/fusion/sample_set.h"
#include "applications/mvs/partition/mesh_part_list.h"
#include "applications/mvs/records/calculation_records.h"
#include "applications/mvs/samples/depth_sample_object.h"

namespace vm {

struct PartGeometryCalls {
    // The surface of one part into `mesh` (created empty by the caller); the
    // working state lives for the call.
    HRESULT (*calculatePartGeometry)(IPartMesh* mesh, const RegionInFrame* region,
                                     const MvsGeometryParams& params, IMeshPart* part,
                                     IDepthSampleSource* depthSamples, IProgressReportCallback* progress);
    // The surface of one sample set covering the whole region.
    HRESULT (*calculatePreviewPartGeometry)(IPartMesh* mesh, const RegionInFrame* region, const MvsGeometryParams& params,
                                            ISampleSet* samples, IDepthSampleSource* depthSamples,
                                            IProgressReportCallback* progress);
    // The cameras of the table and the sample set's bounds (minimum,
    // maximum) answering the depth-sample interface without samples;
    // `rotation` (three rows of three floats) or null for the identity.
    HRESULT (*createSparseCameraSource)(IDepthSampleSource** out, const Vector4f bounds[2],
                                        ICameraImageSource* cameraTable, const float* rotation);
};

// The calls in force.
const PartGeometryCalls& partGeometryCalls();

namespace testing {
// Replaces the calls (null restores the built-in ones).
void setPartGeometryCalls(const PartGeometryCalls* calls);
} // namespace testing

} // namespace vm
