// Small scenes for the triangulation and problem tests: cameras of model
// 0x200 in the engine's form (principal point 0, aspect 1, skew 0, pixel
// scale = the larger image side) placed at a centre and looking at a target,
// and exact observations of world points.
#pragma once

#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/records/camera_model_type.h"

#include <cmath>
#include <cstring>

namespace vm::testing {

inline AdjustedCamera lookAtCamera(const double centre[3], const double target[3], double focal = 0.8,
                                   double scale = 3072.0)
{
    AdjustedCamera c;
    std::memset(static_cast<void*>(&c), 0, sizeof c);
    double z[3] = {target[0] - centre[0], target[1] - centre[1], target[2] - centre[2]};
    double n = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (double& v : z)
        v /= n;
    const double up[3] = {0.0, 1.0, 0.0};
    double x[3] = {up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2], up[0] * z[1] - up[1] * z[0]};
    n = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (double& v : x)
        v /= n;
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    for (int j = 0; j < 3; ++j) {
        c.rotation(0, j) = x[j];
        c.rotation(1, j) = y[j];
        c.rotation(2, j) = z[j];
    }
    double t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = -(c.rotation(i, 0) * centre[0] + c.rotation(i, 1) * centre[1] + c.rotation(i, 2) * centre[2]);
    c.translation = {t[0], t[1], t[2]};
    c.intrinsics.focal = focal;
    c.intrinsics.aspect = 1.0;
    c.residualScale = scale;
    c.modelType = getCameraModelType(0x200);
    c.fixFlags = 0;
    return c;
}

// The observation (image units of the block) of a world point.
inline ImageObservation observe(const AdjustedCamera& c, std::uint32_t cameraIndex, const double world[3],
                                std::uint32_t featureIndex = 0xFFFFFFFFu)
{
    const double p[4] = {world[0], world[1], world[2], 1.0};
    double out[3];
    projectPoint(c, p, out);
    ImageObservation o{};
    o.cameraIndex = cameraIndex;
    o.depthIndex = featureIndex;
    o.x = static_cast<float>(out[0]);
    o.y = static_cast<float>(out[1]);
    return o;
}

} // namespace vm::testing
