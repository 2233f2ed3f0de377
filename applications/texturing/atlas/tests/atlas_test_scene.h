// Cameras and meshes for the atlas tests: a camera set of pinhole cameras
// looking straight down, with fixed depth ranges, and flat grids of
// triangles with planar texture coordinates.
#pragma once

#include "applications/mesh/blocks/tests/cut_mesh_fixture.h"
#include "applications/mvs/colour/image_depth_ranges.h"

#include <cstdint>
#include <vector>

namespace vm::testing_atlas {

struct DownCamera {
    double x, y, height;
};

// Every camera W x H, focal f, principal point at the centre, model code
// `code`, depth range 0.01 to 100; `texturing` 0 for the disabled ones.
class DownCameraSet final : public ComObject<DownCameraSet, IImageDepthRanges> {
public:
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(cameras.size()); }
    HRESULT GetCameraDescription(std::int32_t index, const Vector3*, std::uint32_t, CameraDescription* out) override
    {
        if (index < 0 || static_cast<std::uint32_t>(index) >= cameras.size())
            return E_INVALIDARG;
        const DownCamera& c = cameras[static_cast<std::uint32_t>(index)];
        *out = CameraDescription{};
        const double k[9] = {focal, 0, width / 2.0, 0, focal, height / 2.0, 0, 0, 1};
        const double r[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
        for (int i = 0; i < 9; ++i) {
            out->undistortedMatrix.m[i] = k[i];
            out->rotation.m[i] = r[i];
        }
        // t = -R C
        out->translation = {-c.x, c.y, c.height};
        out->intrinsics.focal = focal;
        out->intrinsics.cx = width / 2.0;
        out->intrinsics.cy = height / 2.0;
        out->intrinsics.aspect = 1.0;
        out->width = width;
        out->height = height;
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t index, CameraUsage* out) override
    {
        *out = CameraUsage{};
        out->texturing = disabled.size() > static_cast<std::uint32_t>(index) ? !disabled[index] : 1;
        return S_OK;
    }
    CameraModelCode GetPixelModelCode() override { return code; }
    HRESULT getDepthRange(std::uint32_t, float* nearDepth, float* farDepth) override
    {
        *nearDepth = 0.01f;
        *farDepth = 100.0f;
        return S_OK;
    }

    std::vector<DownCamera> cameras;
    std::vector<bool> disabled;
    std::uint32_t width = 640, height = 480;
    double focal = 500.0;
    CameraModelCode code = 0x200;
};

inline Holder<DownCameraSet> makeCameras(std::vector<DownCamera> cameras)
{
    Holder<DownCameraSet> set = Holder<DownCameraSet>::adopt(new DownCameraSet());
    set->AddRef();
    set->cameras = std::move(cameras);
    return set;
}

// An n x n grid of squares (two triangles each) over [-1, 1]^2 at z = 0.
inline testing_blocks::MeshSpec gridSpec(int n)
{
    testing_blocks::MeshSpec s;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            s.positions.push_back({-1.0f + 2.0f * i / n, -1.0f + 2.0f * j / n, 0.0f, 1.0f});
    const auto at = [n](int i, int j) { return static_cast<std::uint32_t>(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            s.triangles.push_back({{at(i, j), at(i + 1, j), at(i + 1, j + 1)}});
            s.triangles.push_back({{at(i, j), at(i + 1, j + 1), at(i, j + 1)}});
        }
    return s;
}

// Per vertex ((x + 1) / 2, (y + 1) / 2); corners are the vertex indices.
struct PlanarUv {
    std::vector<float> points;
    std::vector<std::uint32_t> corners;
};
inline PlanarUv planarUv(const testing_blocks::MeshSpec& s)
{
    PlanarUv uv;
    for (const Float4& p : s.positions) {
        uv.points.push_back((p.x + 1.0f) / 2.0f);
        uv.points.push_back((p.y + 1.0f) / 2.0f);
    }
    for (const MeshTriangle& t : s.triangles)
        for (std::uint32_t c : t.v)
            uv.corners.push_back(c);
    return uv;
}

inline Box boundsOf(const testing_blocks::MeshSpec& s)
{
    Box b{{1e30f, 1e30f, 1e30f, 1}, {-1e30f, -1e30f, -1e30f, 1}};
    for (const Float4& p : s.positions) {
        b.min = {std::fmin(b.min.x, p.x), std::fmin(b.min.y, p.y), std::fmin(b.min.z, p.z), 1};
        b.max = {std::fmax(b.max.x, p.x), std::fmax(b.max.y, p.y), std::fmax(b.max.z, p.z), 1};
    }
    return b;
}

} // namespace vm::testing_atlas
