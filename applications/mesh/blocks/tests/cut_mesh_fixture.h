// Small part meshes for the block and cut tests: positions, owned / shared
// / extra vertex counts, the part's own triangle count, vertex i keyed
// {100, i, 0}, tagged with the triangle indices; and the checks the tests
// share on cut results.
#pragma once

#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/mesh/blocks/part_mesh_arrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vm::testing_blocks {

struct MeshSpec {
    std::vector<Float4> positions;
    std::vector<MeshTriangle> triangles;
    std::uint32_t owned = 0xFFFFFFFFu; // default: all
    std::uint32_t shared = 0; // the rest are extra
    std::uint32_t ownTriangles = 0xFFFFFFFFu;
};

inline Holder<ITaggedPartMesh> makeMesh(const MeshSpec& s)
{
    const auto v = static_cast<std::uint32_t>(s.positions.size());
    const auto t = static_cast<std::uint32_t>(s.triangles.size());
    const std::uint32_t owned = s.owned > v ? v : s.owned;
    const std::uint32_t own = s.ownTriangles > t ? t : s.ownTriangles;
    const double origin[3] = {10, 20, 30};
    Holder<IPartMesh> mesh;
    if (FAILED(allocatePartMesh(mesh.put(), origin, makeVertexLayout(v, owned, s.shared), makeTriangleLayout(t, own), 0,
                                0)))
        return {};
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout vl{};
    MeshTriangle* triangles = nullptr;
    TriangleLayout tl{};
    mesh->getVertexArrays(&positions, &records, &vl);
    mesh->getTriangleArray(&triangles, &tl);
    for (std::uint32_t i = 0; i < v; ++i) {
        positions[i] = s.positions[i];
        records[i] = {100, i, 0.0f};
    }
    for (std::uint32_t i = 0; i < t; ++i)
        triangles[i] = s.triangles[i];
    Holder<ITaggedPartMesh> tagged;
    if (FAILED(wrapPartMeshWithTags(tagged.put(), 1, mesh.get())))
        return {};
    return tagged;
}

inline MeshDescription describe(IUnknown* mesh)
{
    MeshDescription d;
    EXPECT_EQ(readPartMeshArrays(mesh, d), S_OK);
    return d;
}

struct Vec3 {
    double x, y, z;
};
inline Vec3 at(const MeshDescription& d, std::uint32_t v)
{
    return {d.positions[v].x, d.positions[v].y, d.positions[v].z};
}
inline Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double length(Vec3 a) { return std::sqrt(dot(a, a)); }

// Twice the signed area of triangle t along `normal`.
inline double signedArea2(const MeshDescription& d, std::uint32_t t, Vec3 normal)
{
    const std::uint32_t* c = d.triangles + 3 * t;
    return dot(cross(sub(at(d, c[1]), at(d, c[0])), sub(at(d, c[2]), at(d, c[0]))), normal) / length(normal);
}

} // namespace vm::testing_blocks
