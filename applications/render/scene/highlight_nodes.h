// Two small nodes the renderer draws from their parameters alone: the list
// of highlighted camera frusta (hot and selected cameras) and the highlight
// region, whose centre, radius and colour mark a point of the scene (the
// suggested-point marker). Neither is pickable.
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

// The marker's parameters: [0] the radius of the highlight around the
// centre in scene units, [1] the highlight's shape (0 a ring, any other
// value a falloff), [2] kept for the caller.
inline constexpr std::uint32_t kMarkerParameterCount = 3;

struct IHighlightRegionNode : IUnknown {
    static constexpr IID IID_ = kHighlightRegionKind;
    // x, y, z; null clears the centre.
    virtual HRESULT setPosition(const float* position) = 0;
    // The x, y, z of the centre, null when there is none.
    virtual const float* getPosition() = 0;
    // The three marker parameters; null clears them. A node with
    // parameters shows the highlight at its centre (the origin of its
    // transform when no position is set) with that radius and its colour.
    // Notifies a geometry change.
    virtual HRESULT setParameters(const float* parameters) = 0;
    // The three parameters; E_FAIL (`out` untouched) while none are set,
    // E_POINTER for a null out.
    virtual HRESULT getParameters(float out[kMarkerParameterCount]) = 0;
    // The highlight's colour word 0xAARRGGBB, which parameters draw with;
    // notifies a geometry change.
    virtual HRESULT setColour(std::uint32_t colour) = 0;
    virtual std::uint32_t getColour() = 0;
};

HRESULT createCameraHighlightNode(ICameraHighlightList** out, const char16_t* name);
// No centre and no parameters yet, colour 0xFFFFD700, named
// "suggestedGcpX".
HRESULT createHighlightRegionNode(IHighlightRegionNode** out);

} // namespace vm
