#include "applications/mesh/clean/fan_splitter.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/geometry/union_find.h"

#include <new>

namespace vm {
namespace {

constexpr std::uint32_t kMaxPasses = 100;

struct Splitter {
    MeshAdjacency adjacency;
    UnionFind fans;
    std::vector<Float4>* vertices = nullptr;
    std::vector<MeshTriangle>* triangles = nullptr;
    FanSplit* split = nullptr;
};

// Moves the triangles at the given incident positions of v to a new copy
// of v. Positions are taken from the highest down, so that the removals
// (the list's last entry moves into the gap) never disturb one still to
// come.
HRESULT moveFanToNewVertex(Splitter& s, std::uint32_t v, std::vector<std::uint32_t>& fan)
{
    if (fan.empty())
        return S_OK;
    std::uint32_t n = 0;
    VM_RETURN_IF_FAILED(appendAdjacencyVertex(s.adjacency, &n));
    const std::uint32_t origin = v < s.split->initialCount ? v : s.split->source[v - s.split->initialCount];
    s.vertices->push_back((*s.vertices)[v]);
    s.split->source.push_back(origin);
    std::vector<std::uint32_t> taken;
    taken.reserve(fan.size());
    const std::uint32_t* row = s.adjacency.vertexTriangles.row(v);
    for (std::uint32_t position : fan)
        taken.push_back(row[position]);
    for (std::uint32_t t : taken) {
        VM_RETURN_IF_FAILED(removeVertexTriangle(s.adjacency, v, t));
        MeshTriangle& triangle = (*s.triangles)[t];
        for (std::uint32_t& corner : triangle.v)
            if (corner == v) {
                corner = n;
                break;
            }
    }
    return S_OK;
}

// Splits v until its remaining triangles form one fan.
HRESULT splitVertexFans(Splitter& s, std::uint32_t v)
{
    std::vector<std::uint32_t> fan;
    while (true) {
        std::uint32_t groups = 0;
        VM_RETURN_IF_FAILED(countFans(s.adjacency, v, s.triangles->data(), s.fans, &groups));
        if (groups <= 1)
            return S_OK;
        // The fan of the first incident triangle stays; the one of the last
        // incident triangle moves.
        const std::uint32_t size = s.adjacency.vertexTriangles.rowSize(v);
        const std::uint32_t root = unionFindRoot(s.fans, size - 1);
        fan.clear();
        for (std::uint32_t k = 0; k < size; ++k)
            if (unionFindRoot(s.fans, k) == root)
                fan.push_back(k);
        VM_RETURN_IF_FAILED(moveFanToNewVertex(s, v, fan));
    }
}

} // namespace

HRESULT splitMultiFanVertices(std::uint32_t first, std::uint32_t count, std::vector<Float4>& vertices,
                              std::vector<MeshTriangle>& triangles, FanSplit& split, bool* nothingSplit)
{
    if (!nothingSplit)
        return E_POINTER;
    if (std::uint64_t(first) + count > vertices.size())
        return E_INVALIDARG;
    split.initialCount = static_cast<std::uint32_t>(vertices.size());
    split.source.clear();
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        Splitter s;
        s.vertices = &vertices;
        s.triangles = &triangles;
        s.split = &split;
        VM_RETURN_IF_FAILED(initMeshAdjacency(s.adjacency, vertices.size(), triangles.data(), triangles.size()));
        for (std::uint32_t pass = 0;; ++pass) {
            if (pass == kMaxPasses)
                return E_FAIL;
            const std::size_t before = vertices.size();
            for (std::uint32_t v = first; v < first + count; ++v)
                VM_RETURN_IF_FAILED(splitVertexFans(s, v));
            if (vertices.size() == before)
                break;
        }
        return S_OK;
    }));
    *nothingSplit = split.source.empty();
    return S_OK;
}

} // namespace vm
