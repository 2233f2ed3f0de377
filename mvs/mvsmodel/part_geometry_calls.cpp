/*
 * Hands out the part geometry functions through one table of pointers that can be swapped at run
 * time; until then callers get kBuiltIn, whose two geometry calls answer E_NOTIMPL.
 */
#include "mvs/mvsmodel/part_geometry_calls.h"

#include "mvs/mvssurface/sparse_camera_source.h"

#include <atomic>

namespace vm {

namespace {

HRESULT partGeometryMissing(PartGeometryContext&, IPartMesh*, const RegionInFrame*, const MvsGeometryParams&,
                            IMeshPart*, IDepthSampleSource*, IProgressReportCallback*)
{
    return E_NOTIMPL;
}

HRESULT previewGeometryMissing(PartGeometryContext&, IPartMesh*, const RegionInFrame*, const MvsGeometryParams&,
                               ISampleSet*, IDepthSampleSource*, IProgressReportCallback*)
{
    return E_NOTIMPL;
}

constexpr PartGeometryCalls kBuiltIn{partGeometryMissing, previewGeometryMissing, createSparseCameraSource};

std::atomic<const PartGeometryCalls*> installed{&kBuiltIn};

} // namespace

const PartGeometryCalls& partGeometryCalls() { return *installed.load(); }

namespace testing {
// Null brings back the built-in table. Only the pointer is kept, so the caller's table must
// outlive its use.
void setPartGeometryCalls(const PartGeometryCalls* calls) { installed.store(calls ? calls : &kBuiltIn); }
} // namespace testing

} // namespace vm
