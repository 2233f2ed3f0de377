// The small scene of the calculation tests: four 640 x 480 cameras (one at
// the origin, three on a ring about the target) looking at a gently waved
// plane ten units ahead, and tie points on that plane that every camera
// observes.
#pragma once

#include "applications/mvs/depthmaps/tests/depth_test_cameras.h"
#include "applications/mvs/depthmaps/tests/view_selection_scene.h"
#include "applications/mvs/records/testing/model_test_support.h"

#include <cmath>

namespace vm::testing {

inline constexpr Point3 kPlaneTarget{0, 0, 10};

// The four cameras, all usable.
inline void addPlaneSceneCameras(FakeCameraTable& table)
{
    table.cameras.push_back(lookAtDescription({0, 0, 0}, kPlaneTarget, 500, 640, 480));
    for (int i = 0; i < 3; ++i)
        table.cameras.push_back(
            lookAtDescription(orbit(kPlaneTarget, 10, 0.26, 2.09 * i), kPlaneTarget, 500, 640, 480));
    table.usages.assign(4, CameraUsage{1, 1, 0, 1.0f, 1.0f, 1});
}

// `count` tie points spread over the plane, each seen by all four cameras.
inline Holder<IPointCameraLists> planeSceneTiePoints(int count)
{
    TieScene scene;
    for (int i = 0; i < count; ++i) {
        const double a = std::fmod(0.6180339887 * (i + 1), 1.0);
        const double b = std::fmod(0.7548776662 * (i + 1) + 0.31, 1.0);
        scene.add({-4 + 8 * a, -3 + 6 * b, 10 + 0.3 * std::sin(7 * a)}, {0, 1, 2, 3});
    }
    return scene.source(4);
}

} // namespace vm::testing
