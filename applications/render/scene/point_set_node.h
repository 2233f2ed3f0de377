// Point sets and mesh parts: the bulk geometry of the scene. Both answer
// picks through octrees that the object cache keeps per content key
// (spatial_index.h): the nearest point to the cursor in rings of 4 pixels,
// and among equally near points the one nearest to the viewer.
#pragma once

#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>

namespace vm {

// One point of a point set; the colour's bytes are red, green, blue and
// alpha in memory (the value 0xAABBGGRR).
struct ScenePoint {
    float x, y, z;
    std::uint32_t colour;
};
static_assert(sizeof(ScenePoint) == 16);

// The part's number within its model, in front of the model-part kinds.
struct IPartIndex : IUnknown {
    static constexpr IID IID_ = makeGuid("E57E6FD7-61DE-4C5D-A6A8-E1AB411F4225");
    virtual HRESULT setPartIndex(std::uint32_t index) = 0;
    virtual std::uint32_t getPartIndex() = 0;
};

struct IScenePointSet : IUnknown {
    static constexpr IID IID_ = kPointSetKind;
    // Reallocates when the count differs (contents not kept) and hands out
    // the buffer to fill.
    virtual HRESULT resizePoints(std::uint32_t count, ScenePoint** out) = 0;
    // Recomputes the bounds over the points and notifies a geometry change.
    virtual HRESULT commitPoints() = 0;
    virtual HRESULT resizePointValues(std::uint32_t count, std::uint32_t** out) = 0;
    virtual HRESULT reservedPointOperation() = 0;
    virtual HRESULT getPoints(std::uint32_t* count, const ScenePoint** out) = 0;
    virtual HRESULT getPointValues(std::uint32_t* count, const std::uint32_t** out) = 0;
};

// The largest point count a point set takes: the renderer sizes its
// buffers in 32-bit bytes, so larger arrays could never be drawn.
inline constexpr std::uint32_t kMaxScenePoints = 0x0FFFFFFF;

HRESULT createPointSetNode(IScenePointSet** out, const char16_t* name);
// A point set with IPartIndex in front (part index 0).
HRESULT createPartPointSetNode(IScenePointSet** out, const char16_t* name);

// Told when data a mesh part was asked for is ready or cannot be had; a
// mesh part answers at once, a streamed overlay later from its loader.
struct IDataRequestSink : IUnknown {
    static constexpr IID IID_ = makeGuid("2D9ACF47-7F32-44F3-95BE-BB5B98D5A2DC");
    virtual HRESULT onDataFailed(std::uint32_t index, HRESULT result) = 0;
    virtual HRESULT onDataReady(std::uint32_t index, IUnknown* object) = 0;
};

// The data slots of a mesh part. Slots 0, 9 and 10 hold element buffers
// (element_buffer.h): the vertex positions (count, stride as element size,
// x, y and z first in each element), the triangle indices (three u32 a
// triangle; count x element size is the byte size) and an optional u32
// value a vertex that the overlay filters pass to the mask sources.
namespace MeshDataSlot {
inline constexpr std::uint32_t Vertices = 0;
inline constexpr std::uint32_t TriangleIndices = 9;
inline constexpr std::uint32_t VertexValues = 10;
inline constexpr std::uint32_t Count = 15;
} // namespace MeshDataSlot

struct IMeshGeometry : IUnknown {
    static constexpr IID IID_ = kMeshPartKind;
    virtual HRESULT setUserValue(std::uint32_t value) = 0;
    virtual std::uint32_t getUserValue() = 0;
    // Null clears the matrix.
    virtual HRESULT setMeshTransform(const float matrix[16]) = 0;
    // E_FAIL when no matrix is set.
    virtual HRESULT getMeshTransform(float out[16]) = 0;
    virtual HRESULT setTextureId(const GUID& id) = 0;
    virtual HRESULT getTextureId(GUID* out) = 0;
    virtual HRESULT setShadingMode(std::uint32_t mode) = 0;
    // The mode set; without one 2 for a textured part, else 1.
    virtual std::uint32_t getShadingMode() = 0;
    // E_FAIL for an empty slot, E_INVALIDARG for a slot beyond the last.
    virtual HRESULT getData(std::uint32_t index, IUnknown** out) = 0;
    // Null clears the slot; notifies a geometry change.
    virtual HRESULT setData(std::uint32_t index, IUnknown* object) = 0;
    // No notification.
    virtual HRESULT clearData(std::uint32_t index) = 0;
    // getData, then the sink's onDataReady; getData's failure is returned.
    virtual HRESULT requestData(std::uint32_t index, IDataRequestSink* sink) = 0;
};

// A mesh part with IPartIndex in front: empty slots, no matrix, no
// texture, shading mode 0.
HRESULT createMeshPartNode(IMeshGeometry** out, const char16_t* name);

} // namespace vm
