/*
 * Keeps the table of function pointers for part geometry, with two adapters that fit the pipeline
 * functions to the table's signatures. Each adapter allocates a working context, runs the pipeline
 * on it and frees it on return, whatever the result. The table in force is a single atomic pointer
 * that starts at the built-in table.
 */
#include "applications/mvs/model/part_geometry_calls.h"

#include "applications/mvs/partmesh/part_geometry.h"
#include "applications/mvs/surface/sparse_camera_source.h"

#include <memory>
#include <new>

#include <atomic>

namespace vm {

namespace {

HRESULT runPartGeometry(IPartMesh* mesh, const RegionInFrame* region, const MvsGeometryParams& params,
                        IMeshPart* part, IDepthSampleSource* depthSamples, IProgressReportCallback* progress)
{
    if (!mesh)
        return E_POINTER;
    const auto context = std::unique_ptr<PartPipelineContext>(new (std::nothrow) PartPipelineContext());
    if (!context)
        return E_OUTOFMEMORY;
    // The downcast holds only for meshes that are PartMesh objects; another implementation of
    // IPartMesh must not reach the built-in calls.
    return calculatePartGeometry(*context, *static_cast<PartMesh*>(mesh), region, &params, part, depthSamples,
                                 progress);
}

HRESULT runPreviewPartGeometry(IPartMesh* mesh, const RegionInFrame* region, const MvsGeometryParams& params,
                               ISampleSet* samples, IDepthSampleSource* depthSamples,
                               IProgressReportCallback* progress)
{
    if (!mesh)
        return E_POINTER;
    const auto context = std::unique_ptr<PartPipelineContext>(new (std::nothrow) PartPipelineContext());
    if (!context)
        return E_OUTOFMEMORY;
    return calculatePreviewPartGeometry(*context, *static_cast<PartMesh*>(mesh), region, &params, samples,
                                        depthSamples, progress);
}

constexpr PartGeometryCalls kBuiltIn{runPartGeometry, runPreviewPartGeometry, createSparseCameraSource};

std::atomic<const PartGeometryCalls*> installed{&kBuiltIn};

} // namespace

const PartGeometryCalls& partGeometryCalls() { return *installed.load(); }

namespace testing {
// Only the pointer is kept, so a replacement table must outlive its last use, including references
// already handed out by partGeometryCalls().
void setPartGeometryCalls(const PartGeometryCalls* calls) { installed.store(calls ? calls : &kBuiltIn); }
} // namespace testing

} // namespace vm
