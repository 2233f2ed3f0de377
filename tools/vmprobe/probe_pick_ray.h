// The probe of picking in the render scene: pixels of a view given by a
// camera file, picked over a project's tie points. The project side (the
// windowless context) and the scene side live in separate files, as the
// context's headers and the render scene's name some interfaces alike.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vmprobe {

// One tie point for the scene's point set.
struct PickRayPoint {
    float x, y, z;
    std::uint32_t colour; // 0xAABBGGRR
    std::uint32_t value; // the tie point's index
};

struct PickRayPoints {
    std::vector<PickRayPoint> points;
    // Names the data in the point set's content key.
    std::uint8_t key[16] = {};
};

int runPickRay(int argc, char** argv);

// Reads the camera file, asks `load` for the points (false: it printed why
// and the probe exits 1), builds the scene and prints the picks; the exit
// code.
int runPickRayScene(const char* cameraPath, std::uint64_t rays, std::uint64_t seed,
                    const std::function<bool(PickRayPoints&)>& load);

} // namespace vmprobe
