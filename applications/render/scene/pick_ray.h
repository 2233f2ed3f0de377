// Picking: the ray through a pixel of a view, the hit record prepared and
// carried through the scene, the fallback plane when nothing is hit, and
// the small ray and line tests the interaction code shares.
//
// The view's target is given by its parts: the scene it shows, the view
// object nodes compare against the record's view, its camera and its size
// in pixels. Points and directions are four floats (points with w = 1,
// directions with w = 0); planes are (a, b, c, d) with a x + b y + c z + d
// = 0.
#pragma once

#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/scene/view_camera_node.h"

#include <cstdint>

namespace vm {

// The record a pick starts with: no hit, best depth and best distance
// 1.0e10, every category, lines counting within 6 pixels.
void preparePickRecord(PickRecord* record);

// The ray through the corner of pixel (x, y) of a width x height view
// (x to the right, y down). Its direction is not normalised: its component
// along the viewing axis is 1, so the ray parameter is the view depth.
// Perspective rays start at the camera; parallel rays start in the plane
// of the camera and share its viewing direction. E_POINTER for null
// arguments, E_INVALIDARG for an empty view (outs untouched).
HRESULT rayFromPixel(IViewCamera* camera, std::uint32_t width, std::uint32_t height, float x, float y, float origin[4],
                     float direction[4]);

// Clears the record's hit flags, fills the ray, the pick matrix (a world
// point to pixel offsets from (x, y), x right and y up, times w; third
// output the view depth) and the depth penalty, sets the record's view and
// lets the scene test it. When a node was hit the distance is the record's
// best depth (flag 0x40); otherwise the ray meets the camera's pick plane
// (distance 0 when it runs parallel to it). Either way the hit point is
// origin + distance x direction and flags 0x11 are set. Answers the
// scene's hit test (a null scene hits nothing).
HRESULT pickRay(IRenderScene* scene, IUnknown* view, IViewCamera* camera, std::uint32_t width, std::uint32_t height,
                float x, float y, PickRecord* record);

// x and y only: the distance from b to the segment from p to a.
float pointSegmentDistance2D(const float p[2], const float a[2], const float b[2]);

// The point of line p + t d nearest to line q + u e (x, y, z). E_FAIL for
// parallel lines (out untouched).
HRESULT closestPointOnLine(const float p[3], const float d[3], const float q[3], const float e[3], float out[3]);

// Whether the line through origin along direction meets triangle (a, b, c)
// (x, y, z); `t` gets its parameter, negative ones (behind the origin)
// included.
bool rayTriangle(const float origin[3], const float direction[3], const float a[3], const float b[3], const float c[3],
                 float* t);

// The nearer parameter at which the line meets the sphere (possibly
// negative); E_FAIL when it misses.
HRESULT raySphere(const float origin[3], const float direction[3], const float centre[3], float radius, float* t);

// Where the ray meets the plane; E_FAIL for rays within about 1.15 degrees
// of the plane (|dot4(direction, plane)| < 0.02).
HRESULT rayPlanePoint(const float origin[4], const float direction[4], const float plane[4], float out[4]);
// The ray parameter there; E_FAIL only for nearly parallel rays (below
// 1e-4).
HRESULT rayPlaneDistance(const float origin[4], const float direction[4], const float plane[4], float* t);

// A frame facing the camera's pick plane, at the reference's translation:
// the identity's axes in a fixed view; otherwise row 2 the plane's normal
// n, row 0 the reference's third row crossed with n, row 1 row 0 x n.
HRESULT facingFrame(float out[16], IViewCamera* camera, const float reference[16]);

// The current selection of the registered application context (a
// reference, null when nothing is selected); E_FAIL without a context or
// selection holder.
HRESULT getSelection(IUnknown** out);

} // namespace vm
