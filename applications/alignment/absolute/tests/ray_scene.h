// Synthetic ray-to-point records for the alignment estimator tests. A known
// similarity S maps the point frame into the ray frame. Group-1 records
// carry a ray of the ray frame and a point of the point frame; group-2
// records the other way round (S^-1 maps their point onto their ray).
// Cameras stand on a ring of radius 9 around points near the origin and
// look at the origin, so every camera sees every point; a record's image
// point is its point's projection through the camera of the ray's frame.
#pragma once

#include "applications/alignment/absolute/tests/absolute_samples.h"
#include "applications/bundle/records/bundle_records.h"

#include <cmath>
#include <random>
#include <vector>

namespace vm::testing {

struct RayScene {
    SimilarityTransform truth;
    std::vector<AdjustedCamera> cameras; // first half in the ray frame, second half in the point frame
    std::vector<RayPointCorrespondence> records;
    std::vector<bool> inlier;
};

inline Matrix3 smallRotation(std::mt19937& rng, double angle)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    Matrix3 r;
    eulerToRotation(r, angle * unit(rng), angle * unit(rng), angle * unit(rng));
    return r;
}

inline Vector3 cameraCentre(const AdjustedCamera& c)
{
    Vector3 centre;
    rotate3ByMatrix({-c.translation.x, -c.translation.y, -c.translation.z}, c.rotation, centre);
    return centre;
}

// Projection through the division model with focal f and k1 (normalised
// image units).
inline void projectInto(const AdjustedCamera& c, const Vector3& p, float out[2])
{
    Vector3 q;
    multiplyMatrix3Vector(c.rotation, p, q);
    q = {q.x + c.translation.x, q.y + c.translation.y, q.z + c.translation.z};
    double z = q.z;
    const double d = z * z - 4.0 * c.intrinsics.k1 * (q.x * q.x + q.y * q.y);
    if (d > 0)
        z += std::sqrt(d);
    out[0] = static_cast<float>(c.intrinsics.focal * 2.0 * q.x / z);
    out[1] = static_cast<float>(c.intrinsics.focal * 2.0 * q.y / z);
}

struct RaySceneOptions {
    int count = 300;
    int groupOne = 300;           // records of group 1, first
    double outlierShare = 0.25;   // wrong directions and image points
    double angularNoise = 0.05;   // degrees
    double pixelNoise = 0.5;      // in units of 1 / residualScale
    bool withScale = true;
    bool randomW = true;          // W in {0.5, 1, 2}
    int camerasPerFrame = 11;
};

inline RayScene makeRayScene(std::mt19937& rng, const RaySceneOptions& o, const SimilarityTransform& truth)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    RayScene s;
    s.truth = truth;
    SimilarityTransform inverse;
    invertSimilarity(truth, inverse);
    for (int i = 0; i < 2 * o.camerasPerFrame; ++i) {
        AdjustedCamera c{};
        const double angle = 6.283185307179586 * (i % o.camerasPerFrame) / o.camerasPerFrame + 0.3 * unit(rng);
        const Vector3 centre = {9.0 * std::cos(angle), 2.0 * unit(rng), 9.0 * std::sin(angle)};
        // Rows x, y, z of the rotation: z towards the origin, x level.
        Vector3 z = {-centre.x, -centre.y, -centre.z};
        normalize3(z);
        Vector3 x = {z.z, 0.0, -z.x};
        normalize3(x);
        const Vector3 y = {z.y * x.z - z.z * x.y, z.z * x.x - z.x * x.z, z.x * x.y - z.y * x.x};
        c.rotation = {{x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z}};
        Vector3 t;
        multiplyMatrix3Vector(c.rotation, centre, t);
        c.translation = {-t.x, -t.y, -t.z};
        c.intrinsics.focal = 0.9 + 0.1 * unit(rng);
        c.intrinsics.aspect = 1.0;
        c.intrinsics.k1 = i % 3 == 0 ? -0.05 : 0.0;
        c.residualScale = 3072.0;
        s.cameras.push_back(c);
    }
    const double noise = o.angularNoise * 3.14159265358979 / 180.0;
    for (int i = 0; i < o.count; ++i) {
        const bool groupOne = i < o.groupOne;
        const int camera = (groupOne ? 0 : o.camerasPerFrame) + int(std::uniform_int_distribution<int>(
                                                                    0, o.camerasPerFrame - 1)(rng));
        const AdjustedCamera& c = s.cameras[camera];
        // The point seen, in the frame of the ray, and its partner.
        const Vector3 seen = {3 * unit(rng), 3 * unit(rng), 3 * unit(rng)};
        const Vector3 partner = groupOne ? apply(inverse, seen) : apply(truth, seen);
        RayPointCorrespondence r{};
        r.origin = cameraCentre(c);
        r.camera = static_cast<std::uint32_t>(camera);
        const bool wrong = unit(rng) * 0.5 + 0.5 < o.outlierShare;
        Vector3 d = {seen.x - r.origin.x, seen.y - r.origin.y, seen.z - r.origin.z};
        const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        d = {d.x / len + noise * normal(rng), d.y / len + noise * normal(rng), d.z / len + noise * normal(rng)};
        projectInto(c, seen, r.imagePoint);
        r.imagePoint[0] += static_cast<float>(o.pixelNoise / c.residualScale * normal(rng));
        r.imagePoint[1] += static_cast<float>(o.pixelNoise / c.residualScale * normal(rng));
        if (wrong) {
            d = {0.3 * unit(rng), 0.3 * unit(rng), 1.0};
            Vector3 rd;
            rotate3ByMatrix(d, c.rotation, rd);
            d = rd;
            r.imagePoint[0] = static_cast<float>(0.4 * unit(rng));
            r.imagePoint[1] = static_cast<float>(0.3 * unit(rng));
        }
        const double f = 0.5 + 2.0 * (0.5 * unit(rng) + 0.5);
        r.direction = {f * d.x, f * d.y, f * d.z};
        const double W = o.randomW ? (i % 3 == 0 ? 0.5 : i % 3 == 1 ? 1.0 : 2.0) : 1.0;
        r.point[0] = partner.x * W;
        r.point[1] = partner.y * W;
        r.point[2] = partner.z * W;
        r.point[3] = W;
        s.records.push_back(r);
        s.inlier.push_back(!wrong);
    }
    return s;
}

inline SimilarityTransform makeTruth(std::mt19937& rng, bool withScale)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    SimilarityTransform t;
    t.rotation = randomRotation(rng);
    t.translation = {2 * unit(rng), 2 * unit(rng), 2 * unit(rng)};
    t.scale = withScale ? 1.6 : 1.0;
    return t;
}

inline double rotationAngleDegrees(const Matrix3& a, const Matrix3& b)
{
    Matrix3 d;
    multiplyMatrix3Transposed(a, b, d);
    const double c = std::fmax(-1.0, std::fmin(1.0, 0.5 * (d.m[0] + d.m[4] + d.m[8] - 1.0)));
    return std::acos(c) * 180.0 / 3.14159265358979;
}

} // namespace vm::testing
