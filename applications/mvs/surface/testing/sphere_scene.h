// Test support: samples evenly on a sphere seen by a ring of cameras, as a
// sample set (one observation list per camera, keyed by camera index) and a
// fixed camera table. A sample is observed by each camera that faces it and
// sees it inside its image.
#pragma once

#include "applications/mvs/fusion/sample_set.h"
#include "applications/mvs/surface/testing/fixed_camera_table.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace vm::testing {

// Builds a synthetic scene with known geometry: cameras around a sphere, and points on its surface
// with the cameras that see them. SphereScene holds the parameters for both steps. Run
// sphereCameras first, then give its result to sphereSampleSet, which projects each point into
// each camera through projectPoint. A camera's position in that vector is its key in the
// observation lists, so the same vector, in the same order, must also fill the camera table.
struct SphereScene {
    double centre[3] = {0, 0, 0};
    double radius = 1.0;
    std::uint32_t samples = 2500;
    float sampleSize = 0.05f;
    float cellSize = 0.5f;
    double cameraDistance = 4.0;
    std::uint32_t width = 320, height = 240;
    double focal = 250.0;
};

// Eight cameras on the equator, three 55 degrees above and three below,
// each looking at the centre.
inline std::vector<FixedCamera> sphereCameras(const SphereScene& s)
{
    std::vector<FixedCamera> out;
    const double pi = 3.14159265358979323846;
    const auto add = [&](double azimuth, double elevation) {
        FixedCamera c{};
        const double d[3] = {std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
                             std::sin(elevation)};
        for (int a = 0; a < 3; ++a)
            c.C[a] = s.centre[a] + s.cameraDistance * d[a];
        // The viewing axis is the reverse of the direction from the centre to the camera, and is
        // already of unit length.
        const double z[3] = {-d[0], -d[1], -d[2]};
        // x = z x up (up = world z), or world x when looking straight down.
        double x[3] = {z[1], -z[0], 0.0};
        double n = std::sqrt(x[0] * x[0] + x[1] * x[1]);
        // Viewing along world z leaves the cross product with no length to divide by, so x is set
        // by hand. The elevations used below, 0 and 55 degrees either way, do not come here.
        if (n < 1e-9) {
            x[0] = 1;
            x[1] = 0;
            n = 1;
        }
        for (double& v : x)
            v /= n;
        // y = z cross x completes a right-handed frame with y pointing down in the image. At
        // azimuth 0 and elevation 0, z = (-1, 0, 0) and x = (0, 1, 0) give y = (0, 0, -1).
        const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
        for (int a = 0; a < 3; ++a) {
            c.R[a] = x[a];
            c.R[3 + a] = y[a];
            c.R[6 + a] = z[a];
        }
        const double K[9] = {s.focal, 0, 0.5 * s.width, 0, s.focal, 0.5 * s.height, 0, 0, 1};
        for (int i = 0; i < 9; ++i)
            c.K[i] = K[i];
        c.width = s.width;
        c.height = s.height;
        c.weight = 1.0f;
        out.push_back(c);
    };
    for (int i = 0; i < 8; ++i)
        add(2 * pi * i / 8, 0.0);
    // The offsets of 0.3 and 0.9 radians keep the upper and lower cameras from sharing an azimuth.
    for (int i = 0; i < 3; ++i)
        add(2 * pi * i / 3 + 0.3, 55.0 * pi / 180);
    for (int i = 0; i < 3; ++i)
        add(2 * pi * i / 3 + 0.9, -55.0 * pi / 180);
    return out;
}

// Pixel (u, v) and depth of a world point in a camera.
inline void projectPoint(const FixedCamera& c, const double* p, double* u, double* v, double* depth)
{
    // Camera coordinates, R * (p - C). The division by q[2] below is not guarded, so u and v mean
    // something only when the returned depth is positive; the caller has to test it.
    double q[3];
    for (int r = 0; r < 3; ++r)
        q[r] = c.R[3 * r] * (p[0] - c.C[0]) + c.R[3 * r + 1] * (p[1] - c.C[1]) + c.R[3 * r + 2] * (p[2] - c.C[2]);
    *depth = q[2];
    *u = c.K[0] * q[0] / q[2] + c.K[2];
    *v = c.K[4] * q[1] / q[2] + c.K[5];
}

inline HRESULT sphereSampleSet(const SphereScene& s, const std::vector<FixedCamera>& cameras, ISampleSet** out)
{
    SampleSetData data;
    const std::uint32_t n = s.samples;
    VM_RETURN_IF_FAILED(data.points.reallocate(n));
    VM_RETURN_IF_FAILED(data.radii.reallocate(n));
    // The golden angle, about 2.4 radians: turning by it from one sample to the next keeps
    // neighbouring heights from lining up.
    const double golden = 3.14159265358979323846 * (3.0 - std::sqrt(5.0));
    std::vector<std::vector<ObservationPair>> seen(cameras.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        // Equal steps in z cut the sphere into bands of equal area, which makes the samples even.
        // The half step keeps z off the poles: for n = 2500 it runs from 0.9996 to -0.9996.
        const double z = 1.0 - 2.0 * (i + 0.5) / n;
        const double r = std::sqrt(1.0 - z * z);
        const double nrm[3] = {r * std::cos(golden * i), r * std::sin(golden * i), z};
        const double p[3] = {s.centre[0] + s.radius * nrm[0], s.centre[1] + s.radius * nrm[1],
                             s.centre[2] + s.radius * nrm[2]};
        data.points[i] = Vector4f{float(p[0]), float(p[1]), float(p[2]), s.sampleSize};
        data.radii[i] = s.sampleSize;
        for (std::size_t k = 0; k < cameras.size(); ++k) {
            const FixedCamera& c = cameras[k];
            const double toCamera[3] = {c.C[0] - p[0], c.C[1] - p[1], c.C[2] - p[2]};
            // The sample faces the camera when the angle between its normal and the direction to
            // the camera is below 90 degrees. With radius 1 and distance 4, that holds within
            // about 75.5 degrees of the camera's direction from the centre.
            if (nrm[0] * toCamera[0] + nrm[1] * toCamera[1] + nrm[2] * toCamera[2] <= 0)
                continue;
            double u, v, depth;
            projectPoint(c, p, &u, &v, &depth);
            // A point behind the camera can also project inside the image, hence the depth test.
            if (depth > 0 && u >= 0 && u <= c.width && v >= 0 && v <= c.height)
                seen[k].push_back(ObservationPair{i, 1.0f});
        }
    }
    std::uint64_t pairs = 0;
    for (const auto& list : seen)
        pairs += list.size();
    VM_RETURN_IF_FAILED(data.pairs.reallocate(pairs));
    VM_RETURN_IF_FAILED(data.lists.reallocate(cameras.size()));
    // The pairs of all cameras lie in one array, one run per camera, and next is where the coming
    // run starts. Runs of 3 and 2 pairs start at 0 and 3.
    std::uint32_t next = 0;
    for (std::size_t k = 0; k < cameras.size(); ++k) {
        data.lists[k] = ImageList{std::uint32_t(k), std::uint32_t(k), next, std::uint32_t(seen[k].size())};
        for (const ObservationPair& p : seen[k])
            data.pairs[next++] = p;
    }
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (std::uint32_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) {
            // The bounds come from the stored floats, not the doubles they were rounded from, so
            // no stored point lies outside the box. Indexing from x reads x, y and z in turn and
            // leaves out the size.
            lo[a] = std::fmin(lo[a], (&data.points[i].x)[a]);
            hi[a] = std::fmax(hi[a], (&data.points[i].x)[a]);
        }
    data.min = Vector4f{lo[0], lo[1], lo[2], 0.0f};
    data.max = Vector4f{hi[0], hi[1], hi[2], 0.0f};
    data.origin = Vector4f{0, 0, 0, 0};
    data.cellSize = Vector4f{s.cellSize, s.cellSize, s.cellSize, 0};
    data.partIndex = 0;
    return createSampleSetFromData(out, std::move(data));
}

} // namespace vm::testing
