#include "mvs/mvsmodel/part_geometry_calls.h"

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

HRESULT sparseSourceMissing(IDepthSampleSource** out, const Vector4f*, ICameraImageSource*, const float*)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

constexpr PartGeometryCalls kBuiltIn{partGeometryMissing, previewGeometryMissing, sparseSourceMissing};

std::atomic<const PartGeometryCalls*> installed{&kBuiltIn};

} // namespace

const PartGeometryCalls& partGeometryCalls() { return *installed.load(); }

namespace testing {
void setPartGeometryCalls(const PartGeometryCalls* calls) { installed.store(calls ? calls : &kBuiltIn); }
} // namespace testing

} // namespace vm
