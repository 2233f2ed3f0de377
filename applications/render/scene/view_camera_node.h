// The camera of a 3-D view: a node named "ViewCamera" that the view keeps
// for itself and never adds to the scene. Its local transform is the pose
// (camera to world: rows right, up, viewing direction, position); its
// parameters describe the projection the view draws and picks with.
#pragma once

#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>

namespace vm {

// Projection types. Every type but perspective projects in parallel; the
// fixed views also replace the pose's axes in the camera matrix.
namespace ViewProjection {
inline constexpr std::uint32_t Perspective = 1;
inline constexpr std::uint32_t Parallel = 2;
inline constexpr std::uint32_t Top = 4097;
inline constexpr std::uint32_t Bottom = 4098;
inline constexpr std::uint32_t Left = 4099;
inline constexpr std::uint32_t Right = 4100;
inline constexpr std::uint32_t Front = 4101;
inline constexpr std::uint32_t Back = 4102;
// The bit every fixed view carries.
inline constexpr std::uint32_t FixedViewBit = 0x1000;
} // namespace ViewProjection

inline constexpr bool isFixedViewProjection(std::uint32_t type)
{
    return type >= ViewProjection::Top && type <= ViewProjection::Back;
}

// How the projection follows the target's size: 0 keeps the width's
// scale, 1 (the default) the height's, 2 scales with the frame aspect over
// the height in pixels.
namespace ViewFitMode {
inline constexpr std::uint32_t Width = 0;
inline constexpr std::uint32_t Height = 1;
inline constexpr std::uint32_t Pixels = 2;
} // namespace ViewFitMode

// A value pair the view's navigation keeps with its camera.
struct ViewPair {
    float value;
    std::int32_t index;
};
static_assert(sizeof(ViewPair) == 8);

inline constexpr float kViewCameraNear = 0.01f;
inline constexpr float kViewCameraParallelNear = -10000.0f;
inline constexpr float kViewCameraFar = 10000.0f;
inline constexpr float kViewCameraFocal = 1.22f;
inline constexpr float kViewCameraFrameAspect = 0.75f;
inline constexpr float kViewCameraOrthoFactor = 0.02f;

// Every setter tells a camera change (0x20) unless said otherwise, and
// answers what the notification answered.
struct IViewCamera : IUnknown {
    static constexpr IID IID_ = kViewCameraKind;
    virtual float getNear() = 0;
    virtual float getFar() = 0;
    virtual float getFocal() = 0;
    virtual HRESULT setFocal(float value) = 0;
    virtual float getOrthoFactor() = 0;
    virtual HRESULT setOrthoFactor(float value) = 0;
    virtual float getFrameAspect() = 0;
    virtual HRESULT setFrameAspect(float value) = 0;
    virtual HRESULT setFitMode(std::uint32_t mode) = 0;
    // E_INVALIDARG for null.
    virtual HRESULT setViewPair(const ViewPair* pair) = 0;
    virtual const ViewPair* getViewPair() = 0;
    // Also puts the planes where the type wants them: far 10000, near 0.01
    // in perspective and -10000 for every parallel type.
    virtual HRESULT setProjectionType(std::uint32_t type) = 0;
    virtual std::uint32_t getProjectionType() = 0;
    // E_POINTER unless all three outs are given; the texels stay the
    // camera's.
    virtual HRESULT getImage(std::uint32_t* width, std::uint32_t* height, std::uint32_t** texels) = 0;
    // A new image of width x height texels (contents not kept) handed out
    // to fill, then an image change (0x8). E_OUTOFMEMORY when the texels
    // cannot be had, the image then being 0 x 0.
    virtual HRESULT setImageSize(std::uint32_t width, std::uint32_t height, std::uint32_t** texels) = 0;
    // The world transform; a fixed view replaces rows 0 to 2 by its axes
    // and keeps the position. The node's own transforms stay as they are.
    virtual HRESULT getCameraMatrix(float out[16]) = 0;
    // The plane picks fall back to, through the origin: (0, 0, 1, 0),
    // except for a camera looking exactly level (row 2 of the camera
    // matrix has z 0), whose plane faces it.
    virtual HRESULT getUpDirection(float out[4]) = 0;
    // The projection for a target of width x height pixels: D3D depth in
    // [0, 1] and a negative x scale (row 0 of the pose shows on the
    // screen's left). E_INVALIDARG with `out` untouched when either size is
    // 0.
    virtual HRESULT getProjectionMatrix(float out[16], std::uint32_t width, std::uint32_t height) = 0;
    // Stores projection x matrix as the node's world transform (no
    // notification) and answers what the projection answered.
    virtual HRESULT computeViewProjection(const float matrix[16], std::uint32_t width, std::uint32_t height) = 0;
    virtual std::uint32_t getFitMode() = 0;
};

// A camera with the initial values above, type perspective, fit mode 1,
// view pair (1, -1), no image, named "ViewCamera".
HRESULT createViewCamera(IViewCamera** out);

} // namespace vm
