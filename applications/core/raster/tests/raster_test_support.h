// Views, meshes and buffers shared by the rasteriser tests.
#pragma once

#include "applications/core/raster/raster_view.h"

#include <cstdint>
#include <vector>

namespace vm::testing {

inline RasterView orthographicView(std::uint32_t width, std::uint32_t height, float maxDepth = 1000.0f)
{
    RasterView view;
    initRasterView(view, maxDepth, Matrix4f::identity(), Matrix4f::identity(), width, height, 0, nullptr);
    return view;
}

// Pinhole camera looking down +z from the origin: pixel = f (x, y) / z + c,
// depth = camera z, near plane at `near`.
inline RasterView perspectiveView(std::uint32_t width, std::uint32_t height, float f, float near,
                                  float maxDepth)
{
    Matrix4f p{};
    p(0, 0) = f;
    p(1, 1) = f;
    p(2, 0) = 0.5f * static_cast<float>(width);
    p(2, 1) = 0.5f * static_cast<float>(height);
    p(2, 2) = 1.0f;
    p(2, 3) = 1.0f;
    p(3, 2) = -near;
    RasterView view;
    initRasterView(view, maxDepth, Matrix4f::identity(), p, width, height, 0, nullptr);
    return view;
}

struct RasterTestMesh {
    std::vector<Vector4f> vertices;
    std::vector<MeshTriangle> triangles;

    std::uint32_t add(float x, float y, float z)
    {
        vertices.push_back({x, y, z, 7.0f}); // the fourth value is never read
        return static_cast<std::uint32_t>(vertices.size() - 1);
    }
    void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) { triangles.push_back({{a, b, c}}); }
    MeshRecord record() const
    {
        MeshRecord r;
        r.vertices = vertices.data();
        r.vertexCount = vertices.size();
        r.triangles = triangles.data();
        r.triangleCount = static_cast<std::uint32_t>(triangles.size());
        return r;
    }
};

inline constexpr float kFarDepth = 3.4028235e38f;

} // namespace vm::testing
