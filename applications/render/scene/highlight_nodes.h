// Two small nodes the renderer draws from their parameters alone: the list
// of highlighted camera frusta (hot and selected cameras) and the centre of
// the highlight region. Neither is pickable.
#pragma once

#include "applications/render/scene/scene_interfaces.h"

#include <cstddef>
#include <cstdint>

namespace vm {

// One highlighted camera, laid out as the renderer reads it (96 bytes).
struct CameraFrustumRecord {
    // Row-major: rows 0 to 2 the camera's axes (w = 0), row 3 its centre
    // (w = 1).
    float pose[16];
    float zero;
    // Distance of the frustum base from the centre, in multiples of size.
    float depthFactor;
    // Base height over base width.
    float aspect;
    float shift;
    // Base width in scene units.
    float size;
    float extra;
    // Vertex data: bytes red, green, blue, alpha (0xAABBGGRR).
    std::uint32_t colour;
    std::uint32_t padding;
};
static_assert(sizeof(CameraFrustumRecord) == 96);
static_assert(offsetof(CameraFrustumRecord, pose) == 0);
static_assert(offsetof(CameraFrustumRecord, zero) == 64);
static_assert(offsetof(CameraFrustumRecord, depthFactor) == 68);
static_assert(offsetof(CameraFrustumRecord, aspect) == 72);
static_assert(offsetof(CameraFrustumRecord, shift) == 76);
static_assert(offsetof(CameraFrustumRecord, size) == 80);
static_assert(offsetof(CameraFrustumRecord, extra) == 84);
static_assert(offsetof(CameraFrustumRecord, colour) == 88);
static_assert(offsetof(CameraFrustumRecord, padding) == 92);

struct ICameraHighlightList : IUnknown {
    static constexpr IID IID_ = kCameraHighlightListKind;
    // Hands out room for count records for the writer to fill. A new count
    // reallocates (contents not kept); the current count keeps the records.
    virtual HRESULT resize(std::uint32_t count, CameraFrustumRecord** records) = 0;
    // Tells the renderer the records are filled.
    virtual HRESULT commit() = 0;
    virtual HRESULT getRecords(std::uint32_t* count, const CameraFrustumRecord** records) = 0;
};

struct IHighlightRegionNode : IUnknown {
    static constexpr IID IID_ = kHighlightRegionKind;
    // x, y, z; null clears the centre.
    virtual HRESULT setPosition(const float* position) = 0;
    // The x, y, z of the centre, null when there is none.
    virtual const float* getPosition() = 0;
};

HRESULT createCameraHighlightNode(ICameraHighlightList** out, const char16_t* name);
// No centre yet, named "suggestedGcpX".
HRESULT createHighlightRegionNode(IHighlightRegionNode** out);

} // namespace vm
