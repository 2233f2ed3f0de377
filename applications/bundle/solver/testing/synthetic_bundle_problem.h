// A synthetic bundle-adjustment problem of model 0x200 cameras for the
// adjuster's tests and benchmarks: cameras on a ring around the origin
// looking inwards, points in a box around the origin, each seen by a run of
// consecutive cameras, exact observations (optionally with noise), then the
// cameras and points moved off the truth.
//
// Test support only: it uses the standard library freely.
#pragma once

#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/core/math/matrix.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vm::testing_support {

// Index i means the same camera in cameras and truth, and the same point in points and truePoints,
// so a result can be compared entry by entry. The first list of each pair starts off the truth;
// the observations are made from the second. The tracks hold raw pointers to metric, which tie
// them to one particular object.
struct SyntheticBundleProblem {
    std::vector<AdjustedCamera> cameras;
    std::vector<AdjustedCamera> truth;
    std::vector<ImageObservation> observations;
    std::vector<PointTrack> tracks;
    std::vector<AdjustedPoint> points;
    std::vector<AdjustedPoint> truePoints;
    ConstraintRecord metric{};
};

// The track lengths need minTrack <= maxTrack, since the generator takes a random number modulo
// maxTrack - minTrack + 1. With any points requested, cameras must be at least 1, because the
// first camera of a run is also drawn by a modulo.
struct SyntheticOptions {
    std::uint32_t cameras = 6;
    std::uint32_t points = 60;
    std::uint32_t minTrack = 2;
    std::uint32_t maxTrack = 4;
    double radius = 10.0;
    double pixels = 1000.0;        // residualScale
    // Given in pixels and divided by pixels before use: 0.5 with a scale of 1000 shifts a
    // normalised coordinate by about 0.0005.
    double noisePixels = 0.0;      // observation noise (standard deviation)
    double rotationOffset = 1e-3;  // radians
    double positionOffset = 0.01;  // world units
    double pointOffset = 0.01;
    std::uint32_t metric = kMetricSquared;
    float threshold = 2.0f;
    std::uint64_t seed = 1;
};

// Solves R * C + t = 0 as C = -R^T t, which is why the sums run down the columns of r. The
// transpose stands in for the inverse, so the rotation must be orthonormal.
inline Vector3 centreOf(const AdjustedCamera& c)
{
    const Matrix3& r = c.rotation;
    const Vector3& t = c.translation;
    return {-(r(0, 0) * t.x + r(1, 0) * t.y + r(2, 0) * t.z), -(r(0, 1) * t.x + r(1, 1) * t.y + r(2, 1) * t.z),
            -(r(0, 2) * t.x + r(1, 2) * t.y + r(2, 2) * t.z)};
}

// The inverse of centreOf: t = -R * C. It reads the rotation the camera holds now, so set or
// change the rotation first; a later turn with the same translation would move the centre.
inline void setCentre(AdjustedCamera& c, const Vector3& centre)
{
    const Matrix3& r = c.rotation;
    c.translation = {-(r(0, 0) * centre.x + r(0, 1) * centre.y + r(0, 2) * centre.z),
                     -(r(1, 0) * centre.x + r(1, 1) * centre.y + r(1, 2) * centre.z),
                     -(r(2, 0) * centre.x + r(2, 1) * centre.y + r(2, 2) * centre.z)};
}

// Rotation looking from `centre` towards the origin (rows: x, y, z axes of
// the camera in world coordinates).
inline Matrix3 lookAtOrigin(const Vector3& centre)
{
    // The viewing axis is the negated centre at unit length, so the centre must not be the origin.
    double z[3] = {-centre.x, -centre.y, -centre.z};
    const double n = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (double& v : z)
        v /= n;
    const double up[3] = {0.0, 0.0, 1.0};
    // x = up cross z. It vanishes for a centre on the world z axis, where the division below has
    // no valid result. For centre (10, 0, 0), z is (-1, 0, 0) and x becomes (0, -1, 0).
    double x[3] = {up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2], up[0] * z[1] - up[1] * z[0]};
    const double nx = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (double& v : x)
        v /= nx;
    // z cross x needs no normalising, as both are unit vectors at right angles. In the example
    // above y is (0, 0, 1), the world's up direction.
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    Matrix3 r;
    for (int k = 0; k < 3; ++k) {
        r(0, k) = x[k];
        r(1, k) = y[k];
        r(2, k) = z[k];
    }
    return r;
}

// Changes the rotation alone. The translation of the camera it belongs to stays as it was, so
// callers must follow with setCentre to put the centre where they want it.
inline void rotateSmall(Matrix3& r, double ax, double ay, double az)
{
    Matrix3 d;
    eulerToRotation(d, ax, ay, az);
    Matrix3 out;
    multiplyMatrix3(d, r, out);
    r = out;
}

// Points every track at P's own metric record, as a copy of a problem
// needs before it is adjusted on its own.
inline void pointTracksAtOwnMetric(SyntheticBundleProblem& p)
{
    for (PointTrack& t : p.tracks)
        t.metricRecord = &p.metric;
}

inline SyntheticBundleProblem makeSyntheticProblem(const SyntheticOptions& options)
{
    SyntheticBundleProblem p;
    // One generator feeds every draw in sequence, so adding, removing or reordering a draw changes
    // all later values for a given seed.
    std::mt19937_64 rng(options.seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    const CameraModelType* type = getCameraModelType(0x200);
    for (std::uint32_t c = 0; c < options.cameras; ++c) {
        AdjustedCamera cam{};
        // The factors of 2 cancel, so the cameras cover half a turn: six cameras stand at 0, 30,
        // 60, 90, 120 and 150 degrees.
        const double angle = 2.0 * 3.14159265358979 * c / (options.cameras * 2.0);
        // The height stays within 0.3 of the plane, so at the default radius no centre comes near
        // the z axis, where lookAtOrigin breaks down.
        const Vector3 centre{options.radius * std::cos(angle), options.radius * std::sin(angle), 0.3 * unit(rng)};
        cam.rotation = lookAtOrigin(centre);
        setCentre(cam, centre);
        cam.intrinsics = CameraIntrinsics{1.0, 0.01, -0.02, 1.0, 0.0, 0, 0, 0, 0, 0, 0};
        cam.focalBlockId = cam.principalPointBlockId = cam.aspectBlockId = cam.skewBlockId =
            cam.distortionBlockId = kUnsharedBlock;
        cam.residualScale = options.pixels;
        cam.modelType = type;
        // Camera 0 is held entirely, camera 1 may only turn, and the rest may turn and move;
        // intrinsics are held for all. The offsets applied further down follow the same split, so
        // nothing that is held starts away from the truth.
        cam.fixFlags = c == 0 ? kFixAll : c == 1 ? (kFixAll & ~kFixRotation) : (kFixAll & ~(kFixRotation | kFixTranslation));
        p.truth.push_back(cam);
    }
    (void)setupRobustLoss(options.metric, options.threshold, &p.metric);
    for (std::uint32_t i = 0; i < options.points; ++i) {
        // Homogeneous coordinates with w = 1, in a cube from -2 to 2 on each axis, which the
        // default radius of 10 leaves well in front of every camera.
        AdjustedPoint point{1.0f, 0.0f, {2.0 * unit(rng), 2.0 * unit(rng), 2.0 * unit(rng), 1.0}};
        p.truePoints.push_back(point);
        const std::uint32_t span = options.maxTrack - options.minTrack + 1;
        // With minTrack 2 and maxTrack 4 the span is 3 and the lengths are 2 to 4. The cap at the
        // camera count keeps a track from seeing one camera twice.
        const std::uint32_t length = std::min(options.cameras, options.minTrack + static_cast<std::uint32_t>(rng() % span));
        const std::uint32_t first = static_cast<std::uint32_t>(rng() % options.cameras);
        // The observation count before this track's observations are added is the index of its
        // first one, so the track must be built ahead of the loop below.
        PointTrack track{0, length, static_cast<std::uint32_t>(p.observations.size()), 1.0f, &p.metric, nullptr};
        p.tracks.push_back(track);
        for (std::uint32_t k = 0; k < length; ++k) {
            // Runs wrap past the last camera: first 5 and length 3 among six cameras give 5, 0, 1.
            const std::uint32_t c = (first + k) % options.cameras;
            double out[3];
            projectPoint(p.truth[c], point.coordinates, out);
            ImageObservation o{};
            o.cameraIndex = c;
            // The normal draw happens even when the noise is zero, so problems that differ only in
            // noisePixels share the same geometry and offsets. Without noise the observation is
            // still rounded to float.
            o.x = static_cast<float>(out[0] + options.noisePixels / options.pixels * normal(rng));
            o.y = static_cast<float>(out[1] + options.noisePixels / options.pixels * normal(rng));
            p.observations.push_back(o);
        }
    }
    p.cameras = p.truth;
    for (std::uint32_t c = 2; c < options.cameras; ++c) {
        const double r = options.rotationOffset;
        rotateSmall(p.cameras[c].rotation, r * unit(rng), r * unit(rng), r * unit(rng));
        // The centre comes from the truth because the rotation in p.cameras has just changed while
        // its translation has not, so centreOf on that camera would give a displaced centre.
        Vector3 centre = centreOf(p.truth[c]);
        centre.x += options.positionOffset * unit(rng);
        centre.y += options.positionOffset * unit(rng);
        centre.z += options.positionOffset * unit(rng);
        setCentre(p.cameras[c], centre);
    }
    if (options.cameras > 1) {
        // The second camera keeps its centre and turns.
        const Vector3 centre = centreOf(p.truth[1]);
        // Fixed angles rather than random ones, so this camera starts off the truth whenever
        // rotationOffset is not zero.
        rotateSmall(p.cameras[1].rotation, options.rotationOffset, -options.rotationOffset, 0.0);
        setCentre(p.cameras[1], centre);
    }
    p.points = p.truePoints;
    for (AdjustedPoint& point : p.points)
        for (int k = 0; k < 3; ++k)
            point.coordinates[k] += options.pointOffset * unit(rng);
    pointTracksAtOwnMetric(p);
    return p;
}

} // namespace vm::testing_support
