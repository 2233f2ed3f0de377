/*
 * Computes an angle from a cosine through a polynomial, and a curve point by blending four
 * neighbouring control points. sampleCurve finds the segment and hands the fraction within it to
 * catmullRom; angleAtPoint reduces to vectorAngle on two differences.
 */
#include "applications/core/math/spline_sampling.h"

#include <algorithm>
#include <cmath>

namespace vm {

float vectorAngle(const Vector4f& a, const Vector4f& b)
{
    // The cosine with full-precision roots and division, so that parallel
    // vectors give exactly +-1.
    const double dot = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
    const double la = std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z);
    const double lb = std::sqrt(double(b.x) * b.x + double(b.y) * b.y + double(b.z) * b.z);
    // Rounding can carry the quotient just past +-1, outside the range of a cosine.
    const float c = std::clamp(static_cast<float>(dot / (la * lb)), -1.0f, 1.0f);
    const float x = std::fabs(c);
    const float root = 1.0f - x < 0.0f ? 0.0f : std::sqrt(1.0f - x);
    const float r =
        (((((((-0.0012624911f * x + 0.00667009f) * x - 0.017088126f) * x + 0.03089188f) * x - 0.050174303f) * x +
           0.08897899f) *
              x -
          0.2145988f) *
             x +
         1.5707963f) *
        root;
    // The fit covers x in [0, 1]; a negative cosine uses acos(-x) = pi - acos(x), so c = -1 has
    // root 0 and gives 3.1415927.
    return c >= 0.0f ? r : 3.1415927f - r;
}

float angleAtPoint(const Vector4f& p, const Vector4f& q, const Vector4f& x)
{
    const Vector4f a{p.x - x.x, p.y - x.y, p.z - x.z, p.w - x.w};
    const Vector4f b{q.x - x.x, q.y - x.y, q.z - x.z, q.w - x.w};
    return vectorAngle(a, b);
}

Vector4f catmullRom(float t, const Vector4f& p0, const Vector4f& p1, const Vector4f& p2, const Vector4f& p3)
{
    const float t2 = t * t;
    const float t3 = t2 * t;
    // The weights sum to 1: t = 0 gives (0, 1, 0, 0), exactly p1, and t = 0.5 gives (-0.0625,
    // 0.5625, 0.5625, -0.0625).
    const float w0 = (2 * t2 - t3 - t) / 2;
    const float w1 = (3 * t3 - 5 * t2 + 2) / 2;
    const float w2 = (4 * t2 - 3 * t3 + t) / 2;
    const float w3 = (t3 - t2) / 2;
    auto lane = [&](float a, float b, float c, float d) { return w1 * b + (w2 * c + w3 * d) + w0 * a; };
    return Vector4f{lane(p0.x, p1.x, p2.x, p3.x), lane(p0.y, p1.y, p2.y, p3.y), lane(p0.z, p1.z, p2.z, p3.z),
                    lane(p0.w, p1.w, p2.w, p3.w)};
}

Vector4f sampleCurve(std::uint64_t count, const Vector4f* points, float s, std::uint64_t* segment)
{
    if (count <= 1) {
        if (segment)
            *segment = 0;
        return count ? points[0] : Vector4f{};
    }
    const float u = s / (1.0f / float(count - 1));
    // With 5 points, s = 0.6 gives u of about 2.4: segment 2, fraction 0.4.
    const std::int64_t i = u > 0 ? static_cast<std::int64_t>(u) : 0;
    const auto last = static_cast<std::int64_t>(count - 1);
    // Repeats the end points for indices outside the array, such as i - 1 = -1 in the first
    // segment.
    auto at = [&](std::int64_t k) { return points[std::clamp<std::int64_t>(k, 0, last)]; };
    if (segment)
        *segment = static_cast<std::uint64_t>(std::min(i, last));
    return catmullRom(u - float(i), at(i - 1), at(i), at(i + 1), at(i + 2));
}

} // namespace vm
