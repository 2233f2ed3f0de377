// The shared records of the software triangle rasteriser: the raster view
// (camera matrices, target size and clip box), the mesh record a pass draws,
// the clip vertex and clip plane of the polygon clipper, the per-pass
// rasteriser state and the triangle sink that hears every clipped triangle.
//
// Conventions: matrices are 4 x 4 floats stored by rows and applied to row
// vectors, so a point (x, y, z) becomes x row0 + y row1 + z row2 + row3 (its
// fourth value is ignored and taken as 1). The projection maps to pixel
// units: after the division by |w| pixel column i spans [i, i + 1). Screen
// coordinates are shifted by half a pixel so that pixel centres fall on
// integers; depth is the clip z plus the view's z offset (not divided by w),
// smaller is nearer.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/math/matrix.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct RasterView {
    Matrix4f view;
    Matrix4f projection;
    Vector4f clipMin; // (-0.01, -0.01, zOffset, 0)
    Vector4f clipMax; // (width - 0.99, height - 0.99, maxDepth, 0)
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float zOffset = 0.0f; // -projection(3, 2)
    float maxDepth = 0.0f;
    std::uint8_t flag = 1;
};

// Fills `view`; `limit` (two floats, may be null) replaces the x and y of
// clipMax by limit + 0.01. Always S_OK.
HRESULT initRasterView(RasterView& view, float maxDepth, const Matrix4f& viewMatrix, const Matrix4f& projection,
                       std::uint32_t width, std::uint32_t height, std::uint32_t unused, const float* limit);

// The mesh a pass draws: 16-byte vertices (the fourth float is ignored) and
// three vertex indices a triangle. The rasteriser does not check indices.
struct MeshRecord {
    const Vector4f* vertices = nullptr;
    std::uint64_t vertexCount = 0;
    const MeshTriangle* triangles = nullptr;
    std::uint32_t triangleCount = 0;
};

struct alignas(16) ClipVertex {
    Vector4f clip;       // clip-space position
    Vector4f screen;     // (x/|w| - 0.5, y/|w| - 0.5, z + zOffset, w)
    Vector4f attributes; // carried through clipping
    std::int32_t tag;    // plane + 1 where the polygon leaves that plane, else 0
};

struct ClipPlane {
    Vector4f a; // a point of the plane (clip space)
    Vector4f b; // plane vector: the signed distance is dot(clip - a, b)
    std::uint32_t axis; // screen lane tested: 0 x, 1 y, 2 depth, 3 w
    float sign;
    float bound; // inside when (screen[axis] - bound) * sign >= 0
};

// Plane indices of the clip box.
enum ClipPlaneIndex : std::uint32_t {
    kPlaneRight = 0,
    kPlaneBottom = 1,
    kPlaneFar = 2,
    kPlaneLeft = 3,
    kPlaneTop = 4,
    kPlaneNear = 5,
    kPlaneW = 6,
};

inline constexpr int kClipBufferSize = 12;

// Hears every triangle a pass clips: the clipped polygon and its fan count,
// or null and 0 for a triangle that left nothing.
struct ITriangleSink : IUnknown {
    static constexpr IID IID_ = makeGuid("A61A76FD-4C15-4485-8A26-8D18E0F3B40B");
    virtual void onTriangle(std::uint32_t triangle, const ClipVertex* vertices, std::int32_t fanCount) = 0;
};

// A sink that does nothing. E_POINTER for a null `out`, E_OUTOFMEMORY.
HRESULT createNullTriangleSink(ITriangleSink** out);

struct RasterState {
    Vector4f spanMin{0, 0, 0, 0};
    Vector4f spanMax{0, 0, 0, 0};
    void* depthBuffer = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    MeshRecord mesh;
    Vector4f clipMin{};
    Vector4f clipMax{};
    float zOffset = 0.0f;
    float maxDepth = 0.0f;
    std::uint8_t flag = 0;
    std::uint8_t orientation = 0;
    void* context = nullptr;
    ClipPlane planes[7];
    ClipVertex buffers[2][kClipBufferSize];
    Holder<ITriangleSink> sink;
};

// Stores the target description and the sink (one reference; the previous
// one is released) and writes the plane table. The caller then sets the
// span clamp and the buffers.
void setupRasterTarget(RasterState& state, void* context, std::uint8_t flag, float zOffset, float maxDepth,
                       const MeshRecord& mesh, std::uint32_t width, std::uint32_t height, const Vector4f& clipMin,
                       const Vector4f& clipMax, ITriangleSink* sink);

// Span clamp (0, 0) .. (width, height) and the depth target.
void setRasterSpans(RasterState& state, void* depthBuffer);

} // namespace vm
