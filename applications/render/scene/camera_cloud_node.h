// The camera cloud: every camera of the current component as a small
// frustum with its image thumbnail. The writer fills one record per camera
// and one tile of the shared thumbnail atlas per camera; the renderer draws
// them. The node answers picks itself: a camera is hit through its frustum
// or near its centre.
#pragma once

#include "applications/render/scene/scene_interfaces.h"

#include <cstddef>
#include <cstdint>

namespace vm {

// One camera, laid out as the renderer reads it (112 bytes).
struct alignas(16) CameraCloudRecord {
    // Row-major, node space: rows 0 to 2 the camera's axes (w = 0), row 3
    // its centre (w = 1).
    float pose[16];
    float zero;
    // Distance of the frustum base from the centre, in multiples of size.
    float depthFactor;
    // Base height over base width.
    float aspect;
    // Base width in scene units before the view's camera scale.
    float size;
    // Reported as the hit item.
    std::int32_t identifier;
    std::uint32_t displayMode;
    std::uint32_t cameraIndex;
    // Vertex data: bytes red, green, blue, alpha (0xAABBGGRR); alpha 0
    // makes the camera unpickable.
    std::uint32_t colour;
    std::int32_t group;
    std::uint32_t padding[3];
};
static_assert(sizeof(CameraCloudRecord) == 112);
static_assert(offsetof(CameraCloudRecord, pose) == 0);
static_assert(offsetof(CameraCloudRecord, zero) == 64);
static_assert(offsetof(CameraCloudRecord, depthFactor) == 68);
static_assert(offsetof(CameraCloudRecord, aspect) == 72);
static_assert(offsetof(CameraCloudRecord, size) == 76);
static_assert(offsetof(CameraCloudRecord, identifier) == 80);
static_assert(offsetof(CameraCloudRecord, displayMode) == 84);
static_assert(offsetof(CameraCloudRecord, cameraIndex) == 88);
static_assert(offsetof(CameraCloudRecord, colour) == 92);
static_assert(offsetof(CameraCloudRecord, group) == 96);

// The grey every atlas texel starts as: each byte 0x80.
inline constexpr std::uint32_t kEmptyThumbnailTexel = 0x80808080;

struct ICameraCloud : IUnknown {
    static constexpr IID IID_ = kCameraCloudKind;
    // Hands out the records to fill. A new count reallocates the records
    // (contents not kept) and lays out a fresh grey atlas with a spare tile;
    // the current count keeps both.
    virtual HRESULT resizeCameras(std::uint32_t count, CameraCloudRecord** records) = 0;
    // Tells the renderer the records are filled.
    virtual HRESULT commitCameras() = 0;
    virtual HRESULT getCameras(std::uint32_t* count, CameraCloudRecord** records) = 0;
    // Square tiles of tileSize texels, laid out row by row over a square
    // atlas of atlasSide texels; camera i has column i mod (atlasSide /
    // tileSize) and row i div (atlasSide / tileSize).
    virtual HRESULT getThumbnailAtlas(std::uint32_t* tileSize, std::uint32_t* atlasSide,
                                      const std::uint32_t** texels) = 0;
    // Scales a width x height image (32-bit texels, rows top to bottom, at
    // least 2 x 2) bilinearly into the camera's tile, opaque.
    virtual HRESULT setThumbnail(std::uint32_t index, std::uint32_t width, std::uint32_t height,
                                 const std::uint32_t* pixels) = 0;
};

// An empty cloud named "cameraCloud".
HRESULT createCameraCloudNode(ICameraCloud** out);

} // namespace vm
