/*
 * Solves two line problems, against a triangle and against a segment, with plain vector algebra on
 * a small private Vec3. The functions share no state.
 */
#include "applications/render/scene/ray_geometry.h"

#include <cmath>

namespace vm {

namespace {

struct Vec3 {
    float x, y, z;
};

Vec3 load(const float v[3]) { return {v[0], v[1], v[2]}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

} // namespace

bool intersectRayTriangle(const float origin[3], const float direction[3], const float a[3], const float b[3],
                          const float c[3], float* distance)
{
    const Vec3 dir = load(direction);
    const Vec3 cornerA = load(a);
    const Vec3 e1 = load(b) - cornerA;
    const Vec3 e2 = load(c) - cornerA;
    const Vec3 p = cross(dir, e2);
    const float det = dot(e1, p);
    if (std::fabs(det) < 1.0e-8f)
        return false;
    const Vec3 s = load(origin) - cornerA;
    // Dividing by the signed det makes triangles of either winding count as hits.
    const float u = dot(s, p) / det;
    // The negated form also turns away a NaN u.
    if (!(u >= 0.0f && u <= 1.0f))
        return false;
    const Vec3 q = cross(s, e1);
    const float v = dot(dir, q) / det;
    if (v < 0.0f || u + v > 1.0f)
        return false;
    const float t = dot(e2, q) / det;
    if (distance)
        *distance = t;
    return t > 0.0f;
}

bool closestPointOnSegment(const float origin[3], const float direction[3], const float start[3], const float end[3],
                           float point[3])
{
    const Vec3 from = load(start);
    const Vec3 d = load(end) - from;
    const Vec3 r = from - load(origin);
    const Vec3 a = load(direction);
    const float ad = dot(a, d);
    const float aa = dot(a, a);
    // Never above zero in exact arithmetic; zero means parallel lines or a vector of no length.
    const float den = ad * ad - dot(d, d) * aa;
    if (den == 0.0f)
        return false;
    // The nearest point's place on the segment, 0 at start and 1 at end. For a ray from (0,0,0)
    // along (0,0,1) and the segment (-1,0,5) to (3,0,5), s = -4 / -16 = 0.25, the point (0,0,5).
    float s = (dot(r, d) * aa - dot(a, r) * ad) / den;
    if (std::isnan(s))
        s = 1.0f;
    else if (s < 0.0f)
        s = 0.0f;
    else if (s > 1.0f)
        s = 1.0f;
    point[0] = from.x + s * d.x;
    point[1] = from.y + s * d.y;
    point[2] = from.z + s * d.z;
    return true;
}

} // namespace vm
