// Hole filling by ear clipping: the closed border loops of a mesh whose
// vertices are all owned are filled, shortest diagonal first; no vertex is
// made or moved. A loop with as many edges as the maximum or more stays
// open, and so does every loop when the maximum is below 4 (a negative
// maximum among them). Vertices where two fans meet (two holes touching,
// or a hole touching the outer border at one vertex) start no loop.
//
// Corner h = 3t + k is the half-edge of triangle t from corner k to
// corner (k + 1) mod 3.
#pragma once

#include "applications/core/geometry/mesh_triangle.h"
#include "applications/mesh/structures/mesh_description.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vm {

// A walk around a vertex did not end within the triangle count.
inline constexpr HRESULT kFanWalkUnbounded = makeHresult(0x86000009u);

// Half-edge twins in pages of 65536 corners; -1 for an open edge.
class CornerTwinTable {
public:
    static constexpr std::uint32_t kPageBits = 16;
    static constexpr std::uint32_t kPageSize = 1u << kPageBits;

    // Over the owned and shared vertices and the mesh's own triangles: the
    // first corner of an edge is its representative, every later corner of
    // the same edge is paired with it. E_INVALIDARG for a corner outside
    // those vertices; E_OUTOFMEMORY.
    HRESULT build(const MeshDescription& mesh);
    // Room for three more corners; the triangle count grows by one.
    HRESULT addTriangle();

    std::int32_t twin(std::uint32_t h) const { return pages_[h >> kPageBits][h & (kPageSize - 1)].twin; }
    void setTwin(std::uint32_t h, std::int32_t t) { pages_[h >> kPageBits][h & (kPageSize - 1)].twin = t; }
    std::uint8_t representative(std::uint32_t h) const
    {
        return pages_[h >> kPageBits][h & (kPageSize - 1)].representative;
    }
    void setRepresentative(std::uint32_t h, std::uint8_t r)
    {
        pages_[h >> kPageBits][h & (kPageSize - 1)].representative = r;
    }
    std::uint32_t triangleCount() const { return triangles_; }
    std::uint32_t pageCount() const { return static_cast<std::uint32_t>(pages_.size()); }

private:
    struct Entry {
        std::int32_t twin;
        std::uint8_t representative;
    };
    HRESULT reserve(std::uint64_t corners);
    std::vector<std::unique_ptr<Entry[]>> pages_;
    std::uint32_t triangles_ = 0;
};

class HoleFiller {
public:
    // E_INVALIDARG without a table; E_OUTOFMEMORY.
    HRESULT init(std::int32_t maximumHoleSize, const MeshDescription& mesh, CornerTwinTable* twins);
    HRESULT fillHoles();

    const std::vector<MeshTriangle>& newTriangles() const { return output_; }
    std::uint32_t openCornerCount() const { return openCorners_; }
    // The keys of the owned vertices in new triangles, in index order.
    std::vector<VertexKey> filledVertexKeys() const;

    // Exposed for the tests of the walks.
    HRESULT nextOpenCorner(std::uint32_t h, std::uint32_t* out) const;

private:
    struct Node {
        std::uint32_t vertex;
        std::uint32_t corner;
        std::int32_t heapIndex;
        double key;
        std::uint32_t prev;
        std::uint32_t next;
    };

    std::uint32_t vertexOf(std::uint32_t h) const;
    static std::uint32_t nextCorner(std::uint32_t h) { return 3 * (h / 3) + (h % 3 + 1) % 3; }
    static std::uint32_t prevCorner(std::uint32_t h) { return 3 * (h / 3) + (h % 3 + 2) % 3; }
    bool owned(std::uint32_t v) const { return v < ownedCount_; }
    void excludeMultiFanVertices();
    HRESULT traceHoleLoop(std::uint32_t start, bool* closed);
    HRESULT fillHole(std::uint32_t start);
    bool canClipEar(std::uint32_t h, std::uint32_t x) const;
    HRESULT clipEar(std::uint32_t h, std::uint32_t* newCorner);
    double keyOf(std::uint32_t node) const;
    void heapPush(std::uint32_t node);
    std::uint32_t heapPop();
    void heapUpdate(std::uint32_t node);
    void siftUp(std::uint32_t i);
    void siftDown(std::uint32_t i);

    MeshDescription mesh_;
    CornerTwinTable* twins_ = nullptr;
    std::vector<MeshTriangle> output_;
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> heap_;
    std::vector<std::int32_t> states_;
    std::uint32_t ownedCount_ = 0;
    std::uint32_t baseTriangles_ = 0;
    std::uint32_t openCorners_ = 0;
    std::uint32_t maximumLoop_ = 0;
};

} // namespace vm
