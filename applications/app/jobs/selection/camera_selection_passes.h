// The geometry of the camera selection tools: the camera centres cached
// once per activation as float records, their projection into the pixel
// frame (x right, y down, origin at the viewport's centre), the fan of
// triangles a lasso is folded into, and the rectangle test.
//
// A lasso (p0, p1, ..., pn) is the fan of triangles (p0, p(i-1), p(i)) for
// i = 2..n around the anchor p0. A camera toggles its inside flag once per
// triangle that holds it, so after all triangles exactly the cameras inside
// the polygon by the even-odd rule are flagged. A triangle holds a point
// strictly on its edge through the anchor and p(i-1) (the edge it shares
// with the triangle before it) and inclusively on its other two edges, so
// a point on a fan line is counted once.
//
// Not synchronised: the tools guard these structures with their locks.
#pragma once

#include "applications/render/tools/selection_trackers.h"

#include <cstdint>
#include <vector>

namespace vm {

struct IComponent;
struct ISfmPipeline;

// "No record" in the inside list.
inline constexpr std::uint32_t kNoCameraRecord = 0xFFFFFFFFu;
// Inputs with this flag are not drawn in the camera cloud and never cached.
inline constexpr std::uint32_t kInputNotInCameraCloud = 0x10000;

// A camera centre in the camera cloud node's frame, w = 1. The lasso keeps
// its inside flag and its links in the inside list beside it; the
// rectangle leaves them alone.
struct CameraCentreRecord {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;
    std::uint32_t id = 0;
    std::uint32_t inside = 0;
    std::uint32_t next = kNoCameraRecord;
    std::uint32_t previous = kNoCameraRecord;
};
static_assert(sizeof(CameraCentreRecord) == 32);

// The centre as a row (x, y, z, 1) times `projection`: false when it lies
// behind the view (clip z below 0, or NaN); otherwise the pixel-frame
// position after the division by w.
bool projectCameraCentre(const float projection[16], const CameraCentreRecord& record, float& sx, float& sy);

// The three edge functions L(x, y) = p x + q y + r of a fan triangle:
// 0 through the anchor and a, 1 through the anchor and b, 2 through a and
// b, oriented so that the inside is positive.
struct FanTriangle {
    float p[3] = {};
    float q[3] = {};
    float r[3] = {};
};

// False for a degenerate triangle (anchor, a and b on one line): it holds
// nothing and is skipped.
bool makeFanTriangle(SelectionPoint anchor, SelectionPoint a, SelectionPoint b, FanTriangle& out);
// L0 > 0, L1 >= 0 and L2 >= 0.
bool fanTriangleHolds(const FanTriangle& triangle, float x, float y);

// The cache of the lasso with its inside list (newest entry at the head)
// and the ids of the inside list, head first.
struct CameraLassoCache {
    std::vector<CameraCentreRecord> cameras;
    std::uint32_t head = kNoCameraRecord;
    std::vector<std::uint32_t> ids;
};

// Toggles every camera in front whose projection the triangle holds.
void foldFanTriangle(CameraLassoCache& cache, const float projection[16], const FanTriangle& triangle);
// The ids of the inside list from its head; E_OUTOFMEMORY.
HRESULT collectInsideIds(CameraLassoCache& cache);
// Clears every inside flag on the list and empties it (the ids stay).
void clearInsideList(CameraLassoCache& cache);

// The ids, in cache order, of the cameras in front whose projection lies
// in [x0, x1] x [y0, y1] (edges included); E_OUTOFMEMORY.
HRESULT selectCamerasInRect(const std::vector<CameraCentreRecord>& cameras, const float projection[16],
                            const float rect[4], std::vector<std::uint32_t>& ids);

// The centres of the component's cameras whose inputs (looked up in
// `frontEnd`) lack kInputNotInCameraCloud, in camera order, id = input
// index. E_INVALIDARG without a component or front end; a failing read
// ends the walk with its code, `out` then holding the records stored so
// far; E_OUTOFMEMORY.
HRESULT collectCameraCentres(IComponent* component, ISfmPipeline* frontEnd, std::vector<CameraCentreRecord>& out);

} // namespace vm
