// Synthetic correspondences between image points and 3-D points for the
// pose solver and estimator tests: a random camera with focal length f and
// division coefficient k (normalised image units, so k1 = f^2 k) looks at
// points in front of it; image points are the exact distorted projections.
#pragma once

#include "applications/alignment/absolute/tests/absolute_samples.h"
#include "applications/bundle/solver/pose_correspondence.h"

#include <cmath>
#include <random>
#include <vector>

namespace vm::testing {

struct PoseScene {
    Matrix3 rotation;
    Vector3 translation;
    double focal;
    double k; // division coefficient in normalised image units
    std::vector<PoseCorrespondence> records;
};

// The distorted image point of camera coordinates c; false when the point
// is behind the camera or outside the model's valid range.
inline bool distortedImage(const PoseScene& s, const Vector3& c, double out[2])
{
    if (!(c.z > 0))
        return false;
    const double P = s.focal * c.x, O = s.focal * c.y, M = c.z;
    const double D = M * M - 4.0 * s.k * (P * P + O * O);
    if (D < 0)
        return false;
    const double q = M + std::sqrt(D);
    out[0] = 2 * P / q;
    out[1] = 2 * O / q;
    return true;
}

inline Vector3 cameraPoint(const PoseScene& s, const Vector3& X)
{
    Vector3 c;
    multiplyMatrix3Vector(s.rotation, X, c);
    return {c.x + s.translation.x, c.y + s.translation.y, c.z + s.translation.z};
}

// `count` points at depths `near`..`far` seen inside the image; the camera
// centre lies within a few units of the origin.
inline PoseScene makePoseScene(std::mt19937& rng, int count, double focal, double k, double near = 4.0,
                               double far = 10.0)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> depth(near, far);
    PoseScene s{randomRotation(rng), {unit(rng), unit(rng), unit(rng)}, focal, k, {}};
    while (static_cast<int>(s.records.size()) < count) {
        const double z = depth(rng);
        const Vector3 c = {0.45 * z * unit(rng) / focal, 0.3 * z * unit(rng) / focal, z};
        // X = R^T (c - t)
        Vector3 X;
        rotate3ByMatrix({c.x - s.translation.x, c.y - s.translation.y, c.z - s.translation.z}, s.rotation, X);
        double image[2];
        if (!distortedImage(s, c, image))
            continue;
        PoseCorrespondence r{};
        r.point[0] = X.x;
        r.point[1] = X.y;
        r.point[2] = X.z;
        r.point[3] = 1.0;
        r.image[0] = static_cast<float>(image[0]);
        r.image[1] = static_cast<float>(image[1]);
        r.image[2] = 1.0f;
        s.records.push_back(r);
    }
    return s;
}

inline double rotationGap(const Matrix3& a, const Matrix3& b)
{
    double gap = 0.0;
    for (int i = 0; i < 9; ++i)
        gap = std::fmax(gap, std::fabs(a.m[i] - b.m[i]));
    return gap;
}

inline double determinant3(const Matrix3& r)
{
    const double* m = r.m;
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

} // namespace vm::testing
