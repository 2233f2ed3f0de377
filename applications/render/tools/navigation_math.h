// The arithmetic of the 3-D views' navigation: the sine and cosine the
// rotations are made with, rotations about an axis, the priority rule the
// navigation handlers share, the orbit and roll pose, the zoom factor, and
// the move of a camera node by a world offset. Plain functions over the
// core's float matrices (row vectors, p' = p x M, translation in row 3), so
// the handlers stay thin and the numbers can be tested without a view.
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/render/scene/view_input.h"

#include <cstdint>

namespace vm {

struct ISceneNode;

// Sine and cosine of one angle by polynomials: the angle is brought to
// [-pi, pi] by the nearest multiple of 2 pi, folded into [-pi/2, pi/2] (the
// cosine changing sign when folded), and the odd degree-11 and even
// degree-10 minimax polynomials are evaluated there. Within a few float
// ulps of the library functions over the folded range; a non-finite angle
// gives NaN for both.
void polynomialSinCos(float angle, float* sine, float* cosine);

// The rotation of row vectors by `angle` radians about the unit `axis`
// (right-handed: p x M turns p anticlockwise seen from the axis' tip), last
// row (0, 0, 0, 1). The axis is taken as given: a zero axis gives the
// cosine times the identity, a NaN axis NaN elements.
Matrix4f rotationAboutAxis(const Vector4f& axis, float angle);

// The priority rule of the navigation handlers, for a handler accepting
// the event kinds `kinds` with the button combinations `maskA` and `maskB`:
// - idle: 0 unless the event's kind shares a bit with `kinds`; then 3000
//   when the modifiers equal a mask, 1000 when they contain one, else 0;
// - active (the handler runs a drag): with maskA 0, 2000 when the kind is
//   one of `kinds`, else 500; otherwise 4000 for equal modifiers, 3000 for
//   modifiers containing a mask, else 0, whatever the kind.
// A mask with bit 31 set (kNavigationNoMask) matches nothing.
std::uint32_t navigationPriority(const ViewInputEvent& event, std::uint32_t kinds, std::uint32_t maskA,
                                 std::uint32_t maskB, bool active);

// A second mask that switches its mode off.
inline constexpr std::uint32_t kNavigationNoMask = 0x80000000u;

// Radians of orbit or roll per pixel of pointer travel.
inline constexpr float kOrbitRadiansPerPixel = 0.005f;

// The camera's world matrix after a drag from `start` by the pointer's
// total offset (dx, dy) = (x - start x, y - start y):
// - orbit: about the world's z axis by -dx x 0.005, then about the start
//   matrix's normalised row 0 (the camera's right axis) by dy x 0.005,
//   both through `centre`;
// - roll: about the start matrix's normalised row 2 (the viewing axis) by
//   -dx x 0.005, through the start matrix's position.
// False, `out` untouched, when any element would not be finite.
bool orbitWorldMatrix(const Matrix4f& start, const Vector4f& centre, bool roll, std::int32_t dx, std::int32_t dy,
                      Matrix4f* out);

// The smallest factor one zoom step may scale a focal or an orthographic
// scale by, so that no step can reach zero or turn the view over.
inline constexpr float kMinimumZoomFactor = 0.05f;

// 1 - step, kept at kMinimumZoomFactor or more (and a NaN step gives the
// minimum too).
float zoomFactor(float step);

// Every element finite.
bool isFiniteMatrix(const float m[16]);
bool isFiniteVector(const float v[4]);

// Moves a node by the world offset `delta` (x, y, z): the offset is turned
// into the parent's frame (times the rotation part of the inverse of the
// parent's world matrix) and added to the translation row of the local
// matrix, which is then set. E_FAIL, the node untouched, when the new
// matrix would not be finite; otherwise what setting it answered.
HRESULT moveNodeByWorldOffset(ISceneNode* node, const float delta[3]);

// Sets a world matrix as the node's pose: times the inverse of the
// parent's world matrix when there is a parent. E_FAIL, the node
// untouched, when the local matrix would not be finite.
HRESULT setNodeWorldMatrix(ISceneNode* node, const Matrix4f& world);

// The point where the ray meets the plane through `point` with normal
// `normal` (x, y, z). False, `out` untouched, when the cosine between the
// normal and the ray's direction is below 0.02 in magnitude (a ray within
// about 1.15 degrees of the plane) or either vector has no length.
bool rayPlaneThroughPoint(const float origin[4], const float direction[4], const float point[4], const float normal[4],
                          float out[4]);

// The smallest cosine magnitude between a plane's normal and a ray that
// still meets it usefully.
inline constexpr float kMinimumPlaneCosine = 0.02f;

} // namespace vm
