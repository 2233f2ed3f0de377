// Lens-model source windows: for a window rectangle of an ideal view of a
// camera, the axis-aligned rectangle of the camera's real (distorted)
// photograph that the rectangle's outline projects into, in pixels and
// clamped to the image. One stateless object per camera model serves
// every camera and window of that model, from any number of threads.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/lens/camera_intrinsics.h"

#include <cstdint>

namespace vm {

struct ILensWindowProjector : IUnknown {
    static constexpr IID IID_ = makeGuid("B8E15BF1-303A-42E0-8955-5F8B5C2B6C34");
    // `matrix` (nine doubles, by rows) takes a camera ray to homogeneous
    // window coordinates; only lanes 0 and 1 of the rectangle corners are
    // read. The window's lanes 0 and 1 get the bound of the outline's 16
    // projected points, each clamped to [0, width] x [0, height]. A matrix
    // that cannot be inverted gives the empty window (0, 0, 0, 0).
    virtual void computeSourceWindow(std::uint32_t width, std::uint32_t height, const double matrix[9],
                                     const CameraIntrinsics& intrinsics, const float rectMin[4], const float rectMax[4],
                                     float windowMin[4], float windowMax[4]) = 0;
};

// The 16 outline points of a rectangle: the corners (x0, y0), (x1, y0),
// (x1, y1), (x0, y1), then for each edge from corner k to corner k + 1 the
// points at one, two and three quarters, stepped in float.
void lensWindowOutline(const float rectMin[4], const float rectMax[4], float points[16][2]);

// The projector of a camera-model code. E_POINTER for a null out,
// E_INVALIDARG for a code without a projector, E_OUTOFMEMORY.
HRESULT createLensWindowProjector(std::uint32_t modelCode, ILensWindowProjector** out);

} // namespace vm
