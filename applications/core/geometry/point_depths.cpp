#include "applications/core/geometry/point_depths.h"

namespace vm {

namespace {

float depthOf(const Vector3& d, const HomogeneousPoint& p)
{
    const double s = p.w == 0.0 ? 1.0 : 1.0 / p.w;
    // The terms are added in this order by every caller's reference values.
    return static_cast<float>(s * p.y * d.y + s * p.z * d.z + s * p.x * d.x);
}

} // namespace

std::uint64_t projectPointsOnDirection(const Vector3& d, const HomogeneousPoint* points, const std::uint32_t* indices,
                                       std::uint64_t n, float* depths)
{
    for (std::uint64_t i = 0; i < n; ++i)
        depths[i] = depthOf(d, points[indices[i]]);
    return n;
}

} // namespace vm
