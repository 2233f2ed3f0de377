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

// One camera of a component as the camera cloud draws it.
struct ComponentCamera {
    // Row-major: rows 0 to 2 the rotation's rows (the camera's axes), row 3
    // the centre with 1.
    float pose[16];
    // The focal length, normalised as the camera record keeps it.
    float depthFactor;
    // Height over width of the camera's input image.
    float aspect;
    // 0.2 over the component's scene scale.
    float size;
    std::uint32_t index;
};

int runPickRay(int argc, char** argv);

// Opens FILE on a windowless session of its own and reads the component
// with the most cameras: its tie points and its cameras. False when it
// cannot; what failed is printed after "vmprobe PROBE: ".
bool readComponentScene(const char* probe, const char* file, PickRayPoints& points,
                        std::vector<ComponentCamera>& cameras);

// Reads the camera file, asks `load` for the points (false: it printed why
// and the probe exits 1), builds the scene and prints the picks; the exit
// code.
int runPickRayScene(const char* cameraPath, std::uint64_t rays, std::uint64_t seed,
                    const std::function<bool(PickRayPoints&)>& load);

} // namespace vmprobe
