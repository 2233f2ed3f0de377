// One part of the region meshed on a worker-pool thread: the part geometry
// run inside its working context, the mesh turned into a model object with
// shaded vertex colours and added to the model, optionally a binary PLY
// copy of the mesh for inspection, and progress. The wrapping of the
// geometry and the turning of a mesh into a model serve the preview paths
// too.
//
// Intermediate PLY files (little-endian): the ASCII header with the
// interior + boundary vertex count V and the interior triangle count F,
// then V times float x, y, z (relative to the mesh origin, which the file
// does not carry), then F times uchar 3 and three int32 indices.
//
// Threads: part jobs run at the same time; they share the depth-sample
// object, the model storage, the model (whose addModel locks it) and the
// counters, which they change atomically. Each job is handed its share of
// the team: the parallel loops of its geometry run on that share.
#pragma once

#include "applications/core/tasks/parallel.h"
#include "applications/core/pools/pool_task.h"
#include "applications/core/properties/property_set.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mvs/model/part_geometry_calls.h"

#include <cstdint>

namespace vm {

// The shading set-up at the start of the colouring settings record.
struct ColouringLightSet {
    Float4 directions[4];
    Float4 colours[4];
    Float4 ambient;
};
static_assert(sizeof(ColouringLightSet) == 144);

inline const ColouringLightSet* colouringLightSet(const ColouringParams* settings)
{
    return reinterpret_cast<const ColouringLightSet*>(settings);
}

// The settings key of the folder that receives the intermediate part meshes.
inline constexpr char16_t kIntermediateResultsPathKey[] = u"MvsGeometryIntermediateResultsPath";

// What a part job needs; the job holds a reference to every interface.
// The counters are shared with the driver and the other jobs.
struct PartJobRecord {
    const RegionInFrame* meshingBounds = nullptr;
    const MvsParameters* parameters = nullptr;
    IMeshPart* part = nullptr;
    IDepthSampleSource* depthSamples = nullptr;
    IFileDiskCache* modelStorage = nullptr;
    IGuidValue* regionKey = nullptr;
    IReconstruction* reconstruction = nullptr;
    std::uint32_t* finished = nullptr;
    std::uint32_t* started = nullptr;
    std::uint32_t partCount = 0;
    ICameraImageSource* cameraTable = nullptr;
    const ColouringParams* colouringSettings = nullptr;
    IPropertySet* settings = nullptr;
    std::uint32_t* failed = nullptr;
    // The threads the job's loops may use (the jobs running at once share
    // the whole team).
    ParallelTeam team = ParallelTeam::one();
};

// A job over the record. E_POINTER for a null out, E_INVALIDARG for a record
// without parameters, part, depth-sample object, model, storage or counters.
HRESULT createPartJob(IPoolTask** out, const PartJobRecord& record);

// The job's work (its Invoke): the part geometry, the model, the optional
// PLY copy and the progress. A failed geometry is counted in the failed
// counter and the job succeeds; creating or storing the model fails it.
HRESULT processMeshPart(const PartJobRecord& job, IProgressReportCallback* sink);

// The part geometry into a new mesh. E_INVALIDARG for null parameters, part
// or depth-sample object; E_POINTER for a null out; the geometry's failure.
HRESULT computePartGeometry(const RegionInFrame* meshingBounds, const MvsGeometryParams* params, IMeshPart* part,
                            IDepthSampleSource* depthSamples, IProgressReportCallback* progress,
                            IPartMesh** out);
// The same for one sample set of the whole region.
HRESULT computePreviewPartGeometry(const RegionInFrame* meshingBounds, const MvsGeometryParams* params,
                                   ISampleSet* samples, IDepthSampleSource* depthSamples,
                                   IProgressReportCallback* progress, IPartMesh** out);

// One colour per vertex slot (seam-only ones included), shaded from the
// vertex normals with the lights of the settings; the mesh's origin.
// E_POINTER for a null out, E_INVALIDARG for a null mesh or settings.
HRESULT createPartVertexColours(IPartMesh* mesh, const ColouringParams* settings, IPartVertexColours** out);

// A new model object of the mesh: part index, box, the mesh's origin and
// the storage; the mesh stored with the model's rotated bounds, then the
// colours; the object added to the model.
HRESULT addMeshAsModel(IReconstruction* reconstruction, IFileDiskCache* storage, std::int32_t partIndex,
                       const PartBox& box, IPartMesh* mesh, IPartVertexColours* colours);

// The end of a whole-region preview: when the mesh (null: nothing was
// meshed) has interior triangles, it becomes the model's one part (index 0,
// its rotated bounds as box) with the colours that `makeColours` gives for
// it; then, unless the run is cancelled (E_ABORT), an empty part tree.
HRESULT addPreviewModel(IReconstruction* reconstruction, IFileDiskCache* storage, IPartMesh* mesh,
                        FunctionRef<HRESULT(IPartVertexColours**)> makeColours, IProgressReportCallback* progress);

// The mesh as a binary PLY file, written as `path`.tmp and moved over
// `path`; the temporary is removed when a write fails. E_INVALIDARG for a
// null path or mesh; E_FAIL for a short write.
HRESULT writeIntermediatePly(const char16_t* path, IPartMesh* mesh);

// `folder` joined with part_INDEX.ply.
std::u16string intermediatePlyPath(const char16_t* folder, std::uint32_t partIndex);

} // namespace vm
