// Ray routines of picking: where a ray meets a triangle, and the point of a
// segment nearest to a ray. Points and directions are read as their first
// three floats, so both three- and four-float vectors can be passed.
#pragma once

namespace vm {

// Moller-Trumbore. A triangle whose plane is parallel to the ray (|det|
// below 1.0e-8) or that the ray's line misses answers false with `distance`
// untouched. Otherwise the ray parameter of the crossing is written and the
// answer is whether it lies in front of the origin (t > 0): a triangle
// behind the origin gets its distance written and still answers false.
bool intersectRayTriangle(const float origin[3], const float direction[3], const float a[3], const float b[3],
                          const float c[3], float* distance);

// The point of the segment start-end nearest to the ray's line, clamped to
// the segment's ends, written to `point`. False (nothing written) for a
// segment parallel to the ray or of zero length.
bool closestPointOnSegment(const float origin[3], const float direction[3], const float start[3], const float end[3],
                           float point[3]);

} // namespace vm
