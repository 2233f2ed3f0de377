// PointGrid: a width x height grid of 3-D points (one per cell) with the
// single-precision transform that places it in the world relative to a
// double-precision origin. The laser-scan import stores one per cube face
// inside the face file; the depth-map stage makes one per depth map.
//
// Immutable but for its matrix, origin, source index, source group and
// parameter A; those setters are for the creating thread, there is no lock.
//
// Stream form ("TBTH", version 1): a 240-byte header, then the points as a
// count-prefixed array of three f32 each. A stream whose point count is not
// width x height, or larger than the stream, is refused with E_INVALIDARG.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/math/matrix.h"
#include "applications/imaging/scans/range_input.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

struct GridPoint {
    float x;
    float y;
    float z;
};
static_assert(sizeof(GridPoint) == 12);

// What a PointGrid is created from; copied, points included.
struct PointGridDescription {
    Matrix4f matrix; // grid to world, relative to `origin`
    Vector3 origin;
    std::int32_t sourceIndex; // the laser-scan import stores -1
    std::int32_t sourceGroup;
    float parameterA;
    float parameterB;
    float cellWidth;
    float cellHeight;
    std::uint32_t width;
    std::uint32_t height;
    RangeDescriptor descriptor;
    const GridPoint* points; // width x height, row by row
};

// The placement setPose turns into the grid matrix: A [R | t].
struct GridPose {
    Matrix3 a;
    Matrix34 rotationTranslation;
};

struct IPointGrid : IUnknown {
    static constexpr IID IID_ = makeGuid("6AE238C4-B5EA-4F8F-BA6B-68D2EDBE33BB");
    // The matrix with its translation moved from the grid's origin to `o`:
    // each difference in double precision, each sum rounded to single.
    // E_INVALIDARG for a null origin, E_POINTER for a null out.
    virtual HRESULT getMatrixRelativeTo(const Vector3* o, Matrix4f* out) = 0;
    // matrix = inverse of the single-precision A [R | t] extended by
    // (0, 0, 0, 1); origin = `origin` or (0, 0, 0). E_INVALIDARG for a null
    // pose.
    virtual HRESULT setPose(const GridPose* pose, const Vector3* origin) = 0;
    // Matrix translation plus origin.
    virtual Vector3 getPosition() = 0;
    virtual HRESULT getDescriptor(RangeDescriptor* out) = 0;
    virtual float getCellWidth() = 0;
    virtual float getCellHeight() = 0;
    // The largest second component of any point, at least 0.
    virtual float getMaxSecond() = 0;
    virtual float getParameterB() = 0;
    virtual std::uint32_t getWidth() = 0;
    virtual std::uint32_t getHeight() = 0;
    virtual std::int32_t getSourceIndex() = 0;
    virtual std::int32_t getSourceGroup() = 0;
    virtual void setSourceIndex(std::int32_t value) = 0;
    virtual void setSourceGroup(std::int32_t value) = 0;
    virtual float getParameterA() = 0;
    virtual void setParameterA(float value) = 0;
    // width x height points; E_POINTER if any pointer is null.
    virtual HRESULT getSamples(std::uint32_t* width, std::uint32_t* height, const GridPoint** points) = 0;
    // The stream form at the stream's position; the first failure (a short
    // write is E_FAIL).
    virtual HRESULT writePointGrid(IStream* stream) = 0;
};

// E_INVALIDARG when width x height passes 0x0AAAAAAAAAAAAAAA or points are
// missing for a non-empty grid.
HRESULT createPointGrid(IPointGrid** out, const PointGridDescription& description);
// Reads the stream form at the stream's position. E_FAIL for a short read,
// E_INVALIDARG for another tag or version, a null stream or a point count
// that is not width x height or does not fit the stream.
HRESULT readPointGridFromStream(IPointGrid** out, IStream* stream);

} // namespace vm
