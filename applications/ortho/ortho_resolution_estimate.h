// The pixel size proposed for an ortho projection: the size an image pixel
// covers on the scene, g = h / f for a camera of focal length f (pixels)
// and a point at depth h before it, taken over the tie points inside the
// box (every camera that observes them) and over a 10 x 10 grid on the
// box face nearest the viewer (every camera whose image it falls into),
// at the finest tenth of a 64,000-bin histogram and reduced by 0.7 (then
// multiplied by the depth maps' downscale factor when the model is not
// completely textured).
//
// Tie points whose observation names a camera past the camera count are
// skipped, as are samples that are not finite and positive (a point behind
// a camera).
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/core/math/pinhole_camera.h"
#include "applications/document/ortho/ortho_view_frame.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kResolutionHistogramBins = 64000;
inline constexpr float kResolutionQuantile = 0.1f;
inline constexpr float kResolutionReduction = 0.7f;

// One camera: rows such that (x', y', z', h) = x row0 + y row1 + z row2 +
// row3 (P = K [R | t] with the depth repeated in the fourth lane), the
// image size and 1 / focal length.
struct EstimateCameraRecord {
    float projection[16];
    float width;
    float height;
    float inverseFocal;
};

// A tie point: homogeneous position, flags (bit 1 set: left out) and its
// observations' camera indices `first` to `first + count` of the index list.
struct EstimateTiePoint {
    double position[4];
    std::uint32_t flags;
    std::uint32_t first;
    std::uint32_t count;
};

struct OrthoEstimateInput {
    Matrix4f box{}; // rows: the three half-axes, then (centre, 1)
    float origin[4] = {0, 0, 0, 1}; // the sampled face's corner
    float edgeU[4] = {0, 0, 0, 0};
    float edgeV[4] = {0, 0, 0, 0};
    float offsetW[4] = {0, 0, 0, 0};
    float extentH = 0; // the box's extents along the image axes
    float extentV = 0;
    const EstimateCameraRecord* cameras = nullptr;
    std::uint32_t cameraCount = 0;
    const EstimateTiePoint* points = nullptr;
    std::uint32_t pointCount = 0;
    const std::uint32_t* observations = nullptr; // camera indices
    std::uint64_t observationCount = 0;
};

struct OrthoResolutionEstimate {
    float minimum = 0;
    float maximum = 0;
    float quantile = 0;
    float pixelSize = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The camera's record. E_INVALIDARG as invertCameraMatrices answers it.
HRESULT estimateCameraRecord(const PinholeCamera& camera, std::uint32_t width, std::uint32_t height,
                             EstimateCameraRecord* out);

// The box and the face plane of a view frame: origin c - (su/2) u -
// (sv/2) v + (sw/2) w, edges su u and sv v, offset -sw w (the face grid
// samples origin + l edgeU + m edgeV + offsetW), extents su and sv.
void setEstimateFrame(const Matrix4f& box, const OrthoViewFrame& frame, OrthoEstimateInput& input);

// S_FALSE (nothing written) when no sample lies inside the box and the
// images or all samples are equal. `downscale` is 1 for a completely
// textured model, else the depth maps' downscale factor. E_INVALIDARG for
// an observation range past the index list; E_OUTOFMEMORY.
HRESULT estimateOrthoResolution(const OrthoEstimateInput& input, float downscale, OrthoResolutionEstimate* out);

} // namespace vm
