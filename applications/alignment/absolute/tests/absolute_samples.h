// Noise-free generalized-camera samples for the absolute-orientation solver
// tests: a random similarity (rotation, translation, scale) maps scene points
// into the frame of the rays, and each ray leaves one of a few origins
// towards its transformed point, with a direction of random length.
#pragma once

#include "applications/bundle/solver/ray_point_correspondence.h"
#include "applications/core/math/matrix.h"
#include "applications/core/math/similarity_transform.h"

#include <cmath>
#include <random>

namespace vm::testing {

// Builds four ray and point records that agree with a known transform up to rounding, so a
// solver's answer can be compared with that transform. makeAbsoluteSample draws the rotation
// through randomRotation, pushes each scene point through apply and aims the ray at the result.
// The callers then use allFinite and transformGap on what the solver returned. Randomness comes
// only from the caller's generator, so the seed and the order of calls fix a sample.
inline Matrix3 randomRotation(std::mt19937& rng)
{
    std::normal_distribution<double> normal(0.0, 1.0);
    // Four independent normal values scaled to unit length give a uniformly distributed unit
    // quaternion, so no rotation axis or angle is favoured.
    double q[4];
    double n = 0.0;
    for (double& v : q) {
        v = normal(rng);
        n += v * v;
    }
    n = std::sqrt(n);
    const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
    return {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 2 * (x * y + w * z),
             1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 2 * (x * z - w * y), 2 * (y * z + w * x),
             1 - 2 * (x * x + y * y)}};
}

inline Vector3 apply(const SimilarityTransform& s, const Vector3& p)
{
    Vector3 r;
    multiplyMatrix3Vector(s.rotation, p, r);
    return {s.scale * r.x + s.translation.x, s.scale * r.y + s.translation.y, s.scale * r.z + s.translation.z};
}

struct AbsoluteSample {
    SimilarityTransform truth;
    RayPointCorrespondence records[4];
};

// `origins` distinct ray origins (1 to 4), used in turn by the four rays.
inline AbsoluteSample makeAbsoluteSample(std::mt19937& rng, int origins, bool withScale)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> length(0.3, 3.0);
    AbsoluteSample s{};
    s.truth.rotation = randomRotation(rng);
    s.truth.translation = {3 * unit(rng), 3 * unit(rng), 3 * unit(rng)};
    // The exponential keeps the scale positive, between about 0.37 and 2.72. Without scale it is
    // exactly 1.0, which suits a rigid solver.
    s.truth.scale = withScale ? std::exp(unit(rng)) : 1.0;
    Vector3 centres[4];
    // Four origins are drawn even if fewer are used, so the number of draws does not depend on
    // `origins`.
    for (Vector3& c : centres)
        c = {4 * unit(rng), 4 * unit(rng), 4 * unit(rng) - 8};
    for (int k = 0; k < 4; ++k) {
        RayPointCorrespondence& r = s.records[k];
        const Vector3 x = {2 * unit(rng), 2 * unit(rng), 2 * unit(rng)};
        const Vector3 y = apply(s.truth, x);
        // With 3 origins ray 3 shares the origin of ray 0; with 2, rays 0 and 2 share one and rays
        // 1 and 3 the other.
        r.origin = centres[k % origins];
        const double f = length(rng);
        // f is positive, so the transformed point lies in front of the origin, at origin +
        // direction / f.
        r.direction = {f * (y.x - r.origin.x), f * (y.y - r.origin.y), f * (y.z - r.origin.z)};
        r.point[0] = x.x;
        r.point[1] = x.y;
        r.point[2] = x.z;
        r.point[3] = 1.0;
    }
    return s;
}

// Largest of the scale, rotation and translation differences. The translation part is relative to
// b, so b is the reference: an offset of 0.004 against a translation of length 3 counts as 0.001.
// std::fmax prefers a number to a NaN, so a NaN entry does not raise the gap; allFinite is the
// check for that.
inline double transformGap(const SimilarityTransform& a, const SimilarityTransform& b)
{
    double gap = std::fabs(a.scale - b.scale);
    for (int i = 0; i < 9; ++i)
        gap = std::fmax(gap, std::fabs(a.rotation.m[i] - b.rotation.m[i]));
    const double t[3] = {a.translation.x - b.translation.x, a.translation.y - b.translation.y,
                         a.translation.z - b.translation.z};
    const double size = 1.0 + std::sqrt(b.translation.x * b.translation.x + b.translation.y * b.translation.y +
                                        b.translation.z * b.translation.z);
    for (double v : t)
        gap = std::fmax(gap, std::fabs(v) / size);
    return gap;
}

inline bool allFinite(const SimilarityTransform& s)
{
    for (double v : s.rotation.m)
        if (!std::isfinite(v))
            return false;
    return std::isfinite(s.translation.x) && std::isfinite(s.translation.y) && std::isfinite(s.translation.z) &&
           std::isfinite(s.scale);
}

} // namespace vm::testing
