// The coordinate questions about one projection: where a pixel lies in the
// world or in an export frame, where a world point falls in the raster, how
// large a pixel is and which coordinate system applies. The sampler keeps
// the five pixel-to-export matrices the raster exports choose from by the
// centre choice (0 the frame's world, 1 the world less the header offset)
// and the axes choice (0 the world axes, 1 axes from the projection
// direction, 2 the pixel axes, centre 0 only). Read-only once made.
//
// Local coordinates are those of the projection's local frame (its world
// when it is not georeferenced); source coordinates are the program's
// common frame: g = R^T p + origin, then for a georeferenced projection the
// conversion into its coordinate system. A point the system cannot express
// counts as a failure.
#pragma once

#include "applications/document/ortho/ortho_projection.h"

namespace vm {

struct IOrthoSampler : IUnknown {
    static constexpr IID IID_ = makeGuid("2D511A2F-C34D-42B3-8F56-0FFB3EABF911");
    // E_INVALIDARG for axes 2 with centre 1 and for choices outside 0..1
    // (centre) or 0..2 (axes).
    virtual HRESULT GetExportMatrix(std::uint32_t centre, std::uint32_t axes, Matrix4* out) = 0;
    virtual HRESULT PixelToExport(std::uint32_t centre, std::uint32_t axes, const Vector3& in, Vector3* out) = 0;
    // The three point slots report a failure only by a zero point.
    virtual Vector3 WorldToPixel(const Vector3& in) = 0;
    virtual Vector3 PixelToWorld(const Vector3& in) = 0;
    // World units per pixel along the column and row axes.
    virtual HRESULT GetPixelSize(double* x, double* y) = 0;
    virtual HRESULT LocalToSource(const Vector3& in, Vector3* out) = 0;
    // The output is written whatever the conversion answered.
    virtual HRESULT SourceToLocal(const Vector3& in, Vector3* out) = 0;
    virtual Vector3 SourceToPixel(const Vector3& in) = 0;
    // The held system with a reference, or null; S_OK.
    virtual HRESULT GetCoordinateSystem(ICoordinateSystem** out) = 0;
};

HRESULT createOrthoSampler(IOrthoProjection* projection, IOrthoSampler** out);

// The world file's six numbers of an export matrix: x and y per column, x
// and y per row, x and y of pixel position (0, 0). The frame's world is in
// the system's own units (degrees for geographic systems), so nothing is
// converted. E_INVALIDARG for a null sampler; the matrix choice's error.
HRESULT getOrthoGeoTransform(IOrthoSampler* sampler, std::uint32_t centre, std::uint32_t axes, double out[6]);

} // namespace vm
