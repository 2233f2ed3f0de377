// The generated sample scene: a textured relief (a wall with blocks and
// recesses over a gentle undulation, coloured by multi-scale value noise and
// soft coloured blobs) seen by eight cameras on an arc, rendered by the
// software rasteriser's textured pass. Everything follows from the seed, so
// the same seed writes the same bytes.
//
// World frame: the wall lies in the x-y plane (x to the right, y up), the
// relief rises towards +z where the cameras stand. A camera is K, R (its
// axes in world coordinates as columns: x right, y down, z forward) and its
// centre C; a world point X appears at the continuous pixel position
// K R^T (X - C), pixel i spanning [i, i + 1).
#pragma once

#include "applications/core/geometry/mesh_triangle.h"
#include "applications/core/math/matrix.h"
#include "platform/hresult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vmsample {

inline constexpr std::uint32_t kViewCount = 8;
inline constexpr std::uint32_t kViewWidth = 800;
inline constexpr std::uint32_t kViewHeight = 600;
// The colour of pixels no surface covers (blue, green, red from the low
// byte up).
inline constexpr std::uint32_t kBackground = 0xFF303030u;

struct SampleCamera {
    double K[9]; // row-major
    double R[9]; // row-major, the camera's axes as columns
    double C[3];
    std::uint32_t width = kViewWidth;
    std::uint32_t height = kViewHeight;
};

// A mesh with one texture coordinate per vertex and one square page of
// texels (blue | green << 8 | red << 16). A texture coordinate (u, v) reads
// texel column u S and row (1 - v) S.
struct SampleScene {
    std::vector<vm::Vector4f> vertices;
    std::vector<vm::MeshTriangle> triangles;
    std::vector<float> uvs; // (u, v) per vertex
    std::uint32_t pageSize = 0;
    std::vector<std::uint32_t> page;
};

// The relief of `seed`.
void buildReliefScene(std::uint64_t seed, SampleScene& out);

// The eight cameras, evenly spread over 60 degrees of an arc around the
// wall and looking at its middle.
std::vector<SampleCamera> sampleCameras();

// Continuous pixel position (u, v) and depth of a world point.
void projectPoint(const SampleCamera& camera, const double X[3], double* u, double* v, double* depth);

// The scene drawn by the textured pass into `pixels` (width x height, rows
// top down, kBackground where nothing is drawn).
HRESULT renderView(const SampleScene& scene, const SampleCamera& camera, std::vector<std::uint32_t>& pixels);

// The camera in the text form of the benchmark cameras: K (three rows),
// three zeros, R (three rows), C, then width and height.
std::string cameraFileText(const SampleCamera& camera);

// The mesh as OBJ text (vertices and faces, 1-based).
std::string objText(const SampleScene& scene);

// DIR/0000.jpg ... DIR/0007.jpg, DIR/truth/NNNN.jpg.camera for each and
// DIR/truth/relief.obj. Files are written under a temporary name and moved
// over their target. `message` receives the reason of a failure.
HRESULT writeSample(const std::string& dir, std::uint64_t seed, std::string& message);

} // namespace vmsample
